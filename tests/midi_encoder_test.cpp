#include "output/midi_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compose/event_stream.h"
#include "test_support.h"

namespace {

Bytes encode(const std::vector<int32_t>& values, bool* encoded = nullptr) {
  push_all(values);
  Bytes bytes = encode_to_bytes(encoded);
  drain_stream();  // values the encoder left unread must not reach the next test
  return bytes;
}

Bytes slice(const Bytes& b, size_t offset, size_t n) {
  if (offset + n > b.size()) return {};
  return Bytes(b.begin() + static_cast<long>(offset),
               b.begin() + static_cast<long>(offset + n));
}

// A file of one voice with the single note 60 at velocity 100: its voice
// track starts at 169 and its note event at 208.
constexpr size_t ONE_VOICE_TRACK = 169;
constexpr size_t ONE_VOICE_BODY = 208;
// The same for two voices: the first voice's length at 183, its body at 215.
constexpr size_t TWO_VOICE_LENGTH = 183;
constexpr size_t TWO_VOICE_BODY = 215;

}  // namespace

TEST(MidiEncoder, ByteOf) {
  const struct {
    int32_t value;
    uint16_t n;
    uint8_t byte;
  } cases[] = {
      {0x12345678, 0, 0x78}, {0x12345678, 1, 0x56}, {0x12345678, 2, 0x34},
      {0x12345678, 3, 0x12}, {-1, 3, 0xFF},         {-2, 0, 0xFE},
      {-32768, 1, 0x80},     {-32768, 2, 0xFF},     {206, 1, 0x00},
  };
  for (const auto& c : cases)
    EXPECT_EQ(byte_of(c.value, c.n), c.byte) << c.value << " byte " << c.n;
}

TEST(MidiEncoder, SeedZeroFile) {
  const Bytes file = piece_bytes(0);
  EXPECT_EQ(stream_pop(), STREAM_EMPTY);
  ASSERT_EQ(file.size(), 4800u);
  EXPECT_EQ(check_midi_file(file, 10), "");
  EXPECT_EQ(slice(file, 0, 22),
            (Bytes{0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 0x0A, 0, 0xC0,
                   0x4D, 0x54, 0x72, 0x6B, 0, 0, 0, 0xCE}));
  EXPECT_EQ(std::string(file.begin() + 26, file.begin() + 35), "*Lirema**");
  EXPECT_EQ(std::string(file.begin() + 60, file.begin() + 94),
            "Copyright (c) 2026 Orsenka Torvek.");
  EXPECT_EQ(std::string(file.begin() + 98, file.begin() + 117),
            "Free to use & share");
  for (size_t k = 0; k < 9; ++k)
    EXPECT_EQ(slice(file, 153 + 7 * k, 7),
              (Bytes{0, 0xFF, 0x51, 3, 0x0B, 0x96, 0xC5}));
  EXPECT_EQ(slice(file, 216, 12),
            (Bytes{0, 0xFF, 0x58, 4, 4, 2, 0x18, 8, 0, 0xFF, 0x2F, 0}));
  EXPECT_EQ(slice(file, 264, 18),
            (Bytes{0x90, 0x24, 0x6B, 0x81, 0x40, 0x90, 0x24, 0, 0, 0x90, 0x28,
                   0x6E, 0x81, 0x40, 0x90, 0x28, 0, 0}));

  // Voice track k: named Staff-(k+1), every event on channel k.
  size_t track = 228;
  for (uint8_t k = 0; k < 9; ++k) {
    ASSERT_LT(track + 36, file.size());
    const size_t end = track + 8 + read_u32(file, track + 4);
    EXPECT_EQ(slice(file, track + 8, 28),
              (Bytes{0, 0xFF, 0x21, 1, 0, 0, 0xFF, 3, 7, 'S', 't', 'a', 'f',
                     'f', '-', static_cast<uint8_t>('1' + k), 0,
                     static_cast<uint8_t>(0xB0 + k), 7, 0x7F, 0,
                     static_cast<uint8_t>(0xB0 + k), 0x0A, 0x40, 0,
                     static_cast<uint8_t>(0xC0 + k), 0, 0}));
    for (size_t at = track + 36; at < end - 3;) {
      ASSERT_EQ(file[at], 0x90 + k) << "track of voice " << int(k);
      at += 3;
      while (file[at] & 0x80) ++at;
      ++at;
    }
    track = end;
  }
  EXPECT_EQ(track, file.size());
}

TEST(MidiEncoder, EncodingTwiceGivesTheSameBytes) {
  const Bytes first = piece_bytes(0);
  piece_bytes(4321);
  EXPECT_EQ(piece_bytes(0), first);
}

TEST(MidiEncoder, TempoBytes) {
  const struct {
    int32_t tempo;
    Bytes bytes;
  } cases[] = {
      {70, {0x0D, 0x14, 0x36}},  {79, {0x0B, 0x96, 0xC5}},
      {100, {0x09, 0x27, 0xC0}}, {109, {0x08, 0x66, 0x3A}},
      {4, {0xE4, 0xE1, 0xC0}},   // 15,000,000 still fits three bytes
      // Outside the limits: the slowest and fastest tempo that fit.
      {3, {0xFF, 0xFF, 0xFF}},   {0, {0xFF, 0xFF, 0xFF}},
      {-70, {0xFF, 0xFF, 0xFF}}, {2147483647, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    const Bytes file = encode({1, 4, 4, c.tempo, 0, END_OF_VOICE});
    EXPECT_EQ(slice(file, 153, 7),
              (Bytes{0, 0xFF, 0x51, 3, c.bytes[0], c.bytes[1], c.bytes[2]}))
        << "tempo " << c.tempo;
    EXPECT_EQ(check_midi_file(file, 2), "") << "tempo " << c.tempo;
  }
}

TEST(MidiEncoder, DeltaTimes) {
  const struct {
    int32_t delay;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},       {1, {0x30}},       {2, {0x60}},
      {3, {0x81, 0x10}}, {4, {0x81, 0x40}}, {49, {0x92, 0x30}},
      {341, {0xFF, 0x70}},
      // Outside the two-byte range: the longer standard encoding, capped at
      // four bytes; a negative delay cannot go back in time.
      {342, {0x81, 0x80, 0x20}},
      {2147483647, {0xFF, 0xFF, 0xFF, 0x7F}},
      {-5, {0x00}},
  };
  for (const auto& c : cases) {
    const Bytes file = encode({1, 4, 4, 100, 0, 60, 100, c.delay, END_OF_VOICE});
    Bytes expected = {0x90, 60, 100};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    expected.insert(expected.end(), {0xFF, 0x2F, 0x00});
    EXPECT_EQ(slice(file, ONE_VOICE_BODY, expected.size()), expected)
        << "delay " << c.delay;
    EXPECT_EQ(file.size(), ONE_VOICE_BODY + expected.size());
    EXPECT_EQ(read_u32(file, ONE_VOICE_TRACK + 7), 31 + 3 + c.bytes.size());
    EXPECT_EQ(check_midi_file(file, 2), "") << "delay " << c.delay;
  }
}

TEST(MidiEncoder, DenominatorAsPowerOfTwo) {
  const struct {
    int32_t denominator;
    uint8_t power;
  } cases[] = {{2, 1}, {4, 2}, {8, 3}, {16, 4}, {3, 2}, {32, 2}, {0, 2}};
  for (const auto& c : cases) {
    const Bytes file = encode({0, 3, c.denominator, 100});
    EXPECT_EQ(slice(file, 153, 9),
              (Bytes{0, 0xFF, 0x58, 4, 3, c.power, 0x18, 8, 0}))
        << "denominator " << c.denominator;
  }
}

TEST(MidiEncoder, NoVoicesGivesTheConductorTrackAlone) {
  const Bytes file = encode({0, 4, 4, 100});
  ASSERT_EQ(file.size(), 165u);
  EXPECT_EQ(check_midi_file(file, 1), "");
  EXPECT_EQ(read_u32(file, 18), 143u);
  EXPECT_EQ(slice(file, 153, 12),
            (Bytes{0, 0xFF, 0x58, 4, 4, 2, 0x18, 8, 0, 0xFF, 0x2F, 0}));
}

TEST(MidiEncoder, VoiceWithoutNotes) {
  const Bytes file = encode({2, 4, 4, 100, 5, END_OF_VOICE, 0, 60, 90, 1,
                             END_OF_VOICE});
  EXPECT_EQ(check_midi_file(file, 3), "");
  const size_t first = 165 + 14;
  EXPECT_EQ(read_u32(file, first + 4), 31u);
  EXPECT_EQ(file[first + 33], 0xC0);
  EXPECT_EQ(file[first + 34], 5);  // its program
  EXPECT_EQ(slice(file, first + 36, 3), (Bytes{0xFF, 0x2F, 0}));
}

TEST(MidiEncoder, RestIsASilentNoteOn) {
  const Bytes file = encode({1, 4, 4, 100, 0, 60, 0, 1, END_OF_VOICE});
  EXPECT_EQ(slice(file, ONE_VOICE_BODY, 4), (Bytes{0x90, 0x3C, 0, 0x30}));
}

TEST(MidiEncoder, EndOfVoiceInsideATripleEndsTheVoice) {
  // After the note number and after the velocity: the voice ends there and
  // the next voice follows with its own track.
  const Bytes after_note = encode({2, 4, 4, 100, 0, 60, END_OF_VOICE,
                                   0, 62, 90, 1, END_OF_VOICE});
  EXPECT_EQ(slice(after_note, TWO_VOICE_BODY, 5),
            (Bytes{0x90, 60, 0xFF, 0x2F, 0}));
  EXPECT_EQ(read_u32(after_note, TWO_VOICE_LENGTH), 33u);
  const Bytes after_velocity = encode({2, 4, 4, 100, 0, 60, 90, END_OF_VOICE,
                                       0, 62, 90, 1, END_OF_VOICE});
  EXPECT_EQ(slice(after_velocity, TWO_VOICE_BODY, 6),
            (Bytes{0x90, 60, 90, 0xFF, 0x2F, 0}));
  EXPECT_EQ(read_u32(after_velocity, TWO_VOICE_LENGTH), 34u);
  EXPECT_EQ(after_velocity.size(), after_note.size() + 1);
}

TEST(MidiEncoder, StreamRunningDryStopsWriting) {
  const std::vector<int32_t> piece = {2, 4, 4, 100, 0, 60, 90, 4, 60, 0, 0,
                                      END_OF_VOICE, 0, 62, 91, 2, END_OF_VOICE};
  const Bytes whole = encode(piece);
  ASSERT_EQ(whole.size(), 270u);
  ASSERT_EQ(check_midi_file(whole, 3), "");

  const struct {
    size_t values;       // how many values of `piece` the stream holds
    size_t size;         // bytes written
    size_t placeholder;  // offset of a length left unpatched, or 0
    const char* what;
  } cases[] = {
      {0, 0, 0, "empty stream"},
      {1, 0, 0, "voice count only"},
      {3, 0, 0, "tempo missing"},
      {4, 176, 0, "program of the first voice missing"},
      {6, 217, TWO_VOICE_LENGTH, "inside the first voice, after a note"},
      {7, 218, TWO_VOICE_LENGTH, "after a velocity"},
      {8, 220, TWO_VOICE_LENGTH, "after a whole triple"},
      {12, 224, 0, "program of the second voice missing"},
      {15, 266, 231, "inside the second voice"},
  };
  for (const auto& c : cases) {
    // Running dry is no failure of the file: the encoder stops and says so
    // only through what it wrote, leaving the close to report the rest.
    bool encoded = false;
    const Bytes file = encode(
        std::vector<int32_t>(piece.begin(), piece.begin() + c.values), &encoded);
    EXPECT_TRUE(encoded) << c.what;
    // Everything written matches the whole file, but for the length of a
    // track cut short, which keeps its placeholder 00 00 03 3C.
    Bytes expected = slice(whole, 0, c.size);
    if (c.placeholder != 0) {
      const Bytes placeholder = {0, 0, 3, 0x3C};
      std::copy(placeholder.begin(), placeholder.end(),
                expected.begin() + static_cast<long>(c.placeholder));
    }
    EXPECT_EQ(file, expected) << c.what;
  }
}

TEST(MidiEncoder, ValuesOutsideTheLimitsStillGiveAWellFormedFile) {
  // Data bytes are held to 0 .. 127, so none can pass for a status byte.
  const Bytes file = encode({1, 4, 4, 100, 300, 200, 128, 1, -7, -9, 1,
                             END_OF_VOICE});
  EXPECT_EQ(check_midi_file(file, 2), "");
  EXPECT_EQ(file[ONE_VOICE_TRACK + 37], 127);  // program
  EXPECT_EQ(slice(file, ONE_VOICE_BODY, 8),
            (Bytes{0x90, 127, 127, 0x30, 0x90, 0, 0, 0x30}));

  // More voices than track names with one digit: the first nine are written
  // and the rest of the stream is left unread.
  std::vector<int32_t> many = {12, 4, 4, 100};
  for (int v = 0; v < 12; ++v) many.insert(many.end(), {0, 60, 90, 1, END_OF_VOICE});
  push_all(many);
  const Bytes nine = encode_to_bytes();
  EXPECT_EQ(check_midi_file(nine, 10), "");
  EXPECT_EQ(drain_stream().size(), 3u * 5);

  // A negative voice count writes the conductor track alone.
  EXPECT_EQ(encode({-3, 4, 4, 100}).size(), 165u);
}
