// The piano plays what the MIDI reader reads: files that FluidSynth's own
// player would not load (and rendered as silence), notes on the channel
// FluidSynth keeps for drums (silent too), each note at its frame,
// the tempo of any track followed, and events merged from all tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "audio/midi_sequence.h"
#include "audio/piano_synth.h"
#include "midi_file/midi_reader.h"
#include "test_support.h"

namespace {

// A chunk: its kind, its length and its body.
Bytes chunk(const char* kind, const Bytes& body) {
  Bytes out(kind, kind + 4);
  const auto length = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(length >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A header chunk of format 1 at 4 ticks (one sixteenth) per quarter note,
// `extra` bytes longer than the usual six.
Bytes header(int tracks, size_t extra = 0) {
  Bytes body = {0, 1, static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks), 0, 4};
  body.resize(body.size() + extra, 0);
  return chunk("MThd", body);
}

const Bytes END_OF_TRACK = {0x00, 0xFF, 0x2F, 0x00};

// A track: the events given, then its end.
Bytes track(Bytes events) {
  events.insert(events.end(), END_OF_TRACK.begin(), END_OF_TRACK.end());
  return chunk("MTrk", events);
}

// 120 quarter notes a minute: a tick is 125 ms, 6000 frames.
const Bytes TEMPO_TRACK = track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
constexpr int64_t FRAMES_PER_TICK = 6000;

// Middle C on channel 1 from tick 2 (250 ms) for a quarter note.
const Bytes NOTE_TRACK = track({0x02, 0x90, 60, 100, 0x04, 0x80, 60, 0});
// The same on channel 10, General MIDI's percussion, after a General MIDI
// reset, which makes it percussion again.
const Bytes CHANNEL_10_TRACK = track({0x00, 0xF0, 5, 0x7E, 0x7F, 9, 1, 0xF7,  //
                                      0x02, 0x99, 60, 100, 0x04, 0x89, 60, 0});

Bytes joined(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The loudest sample of `audio` (interleaved stereo) within frames [from, to).
float peak(const std::vector<float>& audio, int64_t from, int64_t to) {
  float loudest = 0;
  for (int64_t i = from * CHANNELS; i < to * CHANNELS; ++i)
    loudest = std::max(loudest, std::fabs(audio[static_cast<size_t>(i)]));
  return loudest;
}

}  // namespace

TEST(AudioPiano, PlaysEachNoteAtItsFrameWhereverTheFileAllowsItsTracksToStand) {
  Bytes many_tracks = header(130);
  many_tracks = joined({many_tracks, TEMPO_TRACK});
  for (int k = 0; k < 128; ++k) many_tracks = joined({many_tracks, track({})});
  many_tracks = joined({many_tracks, NOTE_TRACK});  // the 130th track
  const struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"two tracks", joined({header(2), TEMPO_TRACK, NOTE_TRACK})},
      {"130 tracks, the note in the last", many_tracks},
      {"a header of 8 bytes", joined({header(2, 2), TEMPO_TRACK, NOTE_TRACK})},
      {"another chunk before the first track",
       joined({header(2), chunk("XFIH", {1, 2, 3, 4}), TEMPO_TRACK, NOTE_TRACK})},
      {"the note on channel 10", joined({header(2), TEMPO_TRACK, CHANNEL_10_TRACK})},
  };
  for (const Case& c : cases) {
    ReadPiece piece;
    std::string why;
    ASSERT_TRUE(read_midi(c.file.data(), c.file.size(), &piece, &why)) << c.name << ": " << why;
    PianoSynth piano;
    ASSERT_TRUE(piano.start(QUINDELIA_PIANO, c.file, &why)) << c.name << ": " << why;
    // Rendered in uneven slices, as the encoder asks for them.
    std::vector<float> audio(static_cast<size_t>(6 * FRAMES_PER_TICK) * CHANNELS);
    for (int64_t done = 0, slice = 700; done < 6 * FRAMES_PER_TICK; done += slice) {
      slice = std::min<int64_t>(slice, 6 * FRAMES_PER_TICK - done);
      ASSERT_TRUE(piano.render(audio.data() + done * CHANNELS, static_cast<int>(slice), &why));
    }
    // Silence until the note's frame (FluidSynth starts it at its next
    // block of 64 frames), then the piano.
    EXPECT_LT(peak(audio, 0, 2 * FRAMES_PER_TICK), 1e-4F) << c.name;
    EXPECT_GT(peak(audio, 2 * FRAMES_PER_TICK, 2 * FRAMES_PER_TICK + 64 + 480), 0.01F) << c.name;
    EXPECT_GT(peak(audio, 3 * FRAMES_PER_TICK, 4 * FRAMES_PER_TICK), 0.01F) << c.name;
  }
}

// FluidSynth decodes the piano's samples in an OpenMP team that is, unless
// asked otherwise, a thread for each processor, kept for the life of the
// program: a service with a task limit failed on a machine of many. The
// piano loads and plays on the calling thread alone, on any machine of two
// processors or more (where a team of OpenMP's default would show).
TEST(AudioPiano, LoadsAndPlaysOnTheCallingThreadAlone) {
  const auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
  };
  ASSERT_EQ(threads(), 1);
  const Bytes file = joined({header(2), TEMPO_TRACK, NOTE_TRACK});
  PianoSynth piano;
  std::string why;
  ASSERT_TRUE(piano.start(QUINDELIA_PIANO, file, &why)) << why;
  std::vector<float> audio(static_cast<size_t>(6 * FRAMES_PER_TICK) * CHANNELS);
  ASSERT_TRUE(piano.render(audio.data(), 6 * FRAMES_PER_TICK, &why)) << why;
  EXPECT_EQ(threads(), 1);
}

TEST(AudioPiano, MergesTheTracksAndFollowsTempoChangesFromAnyOfThem) {
  // The tempo halves at tick 4 in the first track; the second track's
  // events at ticks 4 and 8 fall at 500 ms and 750 ms.
  const Bytes file = joined({header(2),
                             track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  //
                                    0x04, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  //
                                    0x00, 0xB0, 7, 100}),
                             track({0x00, 0xB1, 7, 90, 0x04, 0x91, 60, 80, 0x04, 0x81, 60, 0})});
  MidiSequence sequence;
  std::string why;
  ASSERT_TRUE(sequence.start(file, &why)) << why;
  struct Expected {
    int64_t frame;
    uint8_t status;
  } expected[] = {
      {0, 0xFF},      {0, 0xB1},      // tick 0: the first track's event, then the second's
      {24000, 0xFF},  {24000, 0xB0},  // tick 4: the first track's in file order
      {24000, 0xFF},  {24000, 0x91},  // its end, then the second track's note
      {36000, 0x81},  {36000, 0xFF},  // tick 8 at the new tempo
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(sequence.next_frame(), e.frame);
    TrackEvent event;
    ASSERT_TRUE(sequence.next(&event, &why)) << why;
    EXPECT_EQ(event.status, e.status) << "at frame " << e.frame;
  }
  EXPECT_EQ(sequence.next_frame(), std::numeric_limits<int64_t>::max());

  // Delta times of years at the slowest tempo, thousands of times over:
  // frames in time order up to one beyond any rendering, never an overflow.
  Bytes far_events;
  for (int i = 0; i < 4096; ++i) far_events.insert(far_events.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xB0, 7, 1});
  const Bytes far = joined({header(2), track({0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}), track(far_events)});
  ASSERT_TRUE(sequence.start(far, &why)) << why;
  int64_t last = 0;
  int events = 0;
  for (; sequence.next_frame() != std::numeric_limits<int64_t>::max() && events < 5000; ++events) {
    ASSERT_GE(sequence.next_frame(), last);
    last = sequence.next_frame();
    TrackEvent event;
    ASSERT_TRUE(sequence.next(&event, &why)) << why;
  }
  EXPECT_GT(last, int64_t{48000} * 3600 * 24 * 365 * 1000);
  EXPECT_LT(events, 4096);
}
