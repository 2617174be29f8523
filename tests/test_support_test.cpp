// The MIDI structure checker is the oracle of the encoder tests and of the
// all-pieces test: each broken file here must be rejected for its own reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/event_stream.h"
#include "test_support.h"

namespace {

// One voice: note 60 at velocity 100 for one step, then its release. The
// file ends with the voice track's body 90 3C 64 30 90 3C 00 00 and its end
// of track FF 2F 00; the voice track's length field is at 176.
Bytes one_note_file() {
  push_all({1, 4, 4, 100, 0, 60, 100, 1, 60, 0, 0, END_OF_VOICE});
  return encode_to_bytes();
}

constexpr size_t VOICE_LENGTH_FIELD = 176;

// Adds `delta` to the big-endian length field at `offset`.
void change_length(Bytes& b, size_t offset, int delta) {
  const uint32_t length = read_u32(b, offset) + static_cast<uint32_t>(delta);
  for (size_t i = 0; i < 4; ++i)
    b[offset + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
}

// Removes the byte `back` places before the end, and keeps the voice
// track's length true to its bytes.
void remove_from_voice(Bytes& b, size_t back) {
  b.erase(b.end() - static_cast<long>(back));
  change_length(b, VOICE_LENGTH_FIELD, -1);
}

}  // namespace

TEST(MidiChecker, AcceptsTheEncodersFile) {
  const Bytes file = one_note_file();
  ASSERT_EQ(file.size(), 219u);
  EXPECT_EQ(check_midi_file(file, 2), "");
  EXPECT_EQ(Bytes(file.end() - 11, file.end()),
            (Bytes{0x90, 0x3C, 0x64, 0x30, 0x90, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST(MidiChecker, RejectsEachKindOfBrokenFile) {
  const struct {
    const char* what;
    void (*damage)(Bytes& b);
    int tracks;
    const char* reason;
  } cases[] = {
      {"a chunk length one short",
       [](Bytes& b) { change_length(b, VOICE_LENGTH_FIELD, -1); }, 2,
       "track 1: truncated meta event"},
      {"a chunk length one long",
       [](Bytes& b) { change_length(b, VOICE_LENGTH_FIELD, 1); }, 2,
       "track 1 runs past the file"},
      {"a conductor length that swallows the next chunk",
       [](Bytes& b) { change_length(b, 18, 4); }, 2,
       "track 0: events after the end of track"},
      {"no end of track",
       [](Bytes& b) {
         for (int i = 0; i < 3; ++i) remove_from_voice(b, 1);
       },
       2, "track 1: track without end of track"},
      {"a byte after the last chunk", [](Bytes& b) { b.push_back(0); }, 2,
       "bytes after the last track"},
      {"a velocity with its top bit set", [](Bytes& b) { b[b.size() - 9] = 0xE4; },
       2, "track 1: data byte with its top bit set"},
      {"running status: the release without its status byte",
       [](Bytes& b) { remove_from_voice(b, 7); }, 2,
       "track 1: missing status byte"},
      {"a delta time cut short by the end of the track",
       [](Bytes& b) {
         for (int i = 0; i < 3; ++i) remove_from_voice(b, 1);
         b.back() = 0x81;
       },
       2, "track 1: bad delta time"},
      {"a delta time of five bytes",
       [](Bytes& b) {
         b[b.size() - 4] = 0x81;
         for (int i = 0; i < 4; ++i) {
           b.insert(b.end() - 3, 0x80);
           change_length(b, VOICE_LENGTH_FIELD, 1);
         }
       },
       2, "track 1: bad delta time"},
      {"a header counting three tracks for two", [](Bytes&) {}, 3,
       "bad track count"},
      {"a header whose count says three", [](Bytes& b) { b[11] = 3; }, 2,
       "bad track count"},
      {"a missing track", [](Bytes& b) { b[11] = 3; }, 3, "missing track 2"},
  };
  const Bytes good = one_note_file();
  for (const auto& c : cases) {
    Bytes broken = good;
    c.damage(broken);
    EXPECT_EQ(check_midi_file(broken, c.tracks), c.reason) << c.what;
  }
}
