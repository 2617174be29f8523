// Measures how long single notes of the piano sound, as the audio programs
// render them (the piano font through FluidSynth and the room), at the gain
// of a piece of middling loudness: for each key, the time from its note-on,
// held, until it stays below the threshold, and the time from its note-off,
// soon after the attack, until it does. tools/measure_note_decay.py runs it
// over the keyboard and writes src/chain/note_decay_table.h.
// Usage: note_decay FONT VELOCITY FIRST_KEY LAST_KEY; prints one line a key:
// "key held_ms release_ms".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/piano_synth.h"

namespace {

// The gain that brings a piece of -25.7 LUFS as rendered, the median of 24
// pieces on this font (-26.9 to -24.9), to -16 LUFS, 0.2 LU above. A louder
// piece is given less and its notes die away sooner than the table says; a
// quieter one more, and the fade at the end of its audio (piece_audio.cpp)
// brings its last sound down. Measure the pieces again with a new font.
constexpr double TABLE_GAIN_DB = -16.0 + 0.2 - (-25.7);
constexpr double THRESHOLD_DBFS = -50.0;
constexpr int WINDOW_FRAMES = SAMPLE_RATE / 100;  // 10 ms
constexpr int HELD_SECONDS = 40;
// The note-offs a release is measured after: the latest sound of them.
constexpr int RELEASE_AFTER_MS[] = {20, 100, 300};
constexpr int RELEASE_SECONDS = 8;
constexpr int TICKS_PER_QUARTER = 480;  // at 120 quarters a minute: 960 a second

void put_number(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_delta(std::vector<uint8_t>* out, uint32_t ticks) {
  uint8_t parts[5];
  int count = 0;
  do {
    parts[count++] = static_cast<uint8_t>(ticks & 0x7F);
    ticks >>= 7;
  } while (ticks != 0);
  while (count-- > 0) out->push_back(static_cast<uint8_t>(parts[count] | (count ? 0x80 : 0)));
}

// A MIDI file of one note of `key` at `velocity`, released after `ms`.
std::vector<uint8_t> one_note(int key, int velocity, int ms) {
  std::vector<uint8_t> track;
  put_delta(&track, 0);
  track.insert(track.end(), {0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)});
  put_delta(&track, static_cast<uint32_t>(ms) * 960 / 1000);
  track.insert(track.end(), {0x80, static_cast<uint8_t>(key), 0});
  put_delta(&track, 0);
  track.insert(track.end(), {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
  put_number(&file, 6, 4);
  put_number(&file, 0, 2);
  put_number(&file, 1, 2);
  put_number(&file, TICKS_PER_QUARTER, 2);
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  put_number(&file, static_cast<uint32_t>(track.size()), 4);
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

// The end, in ms from the first frame, of the last 10 ms window whose peak
// at the gain reaches the threshold; 0 for none.
bool last_sound_ms(PianoSynth* synth, const std::vector<uint8_t>& midi, int seconds, int* ms) {
  std::string why;
  if (!synth->play(midi, &why)) {
    std::fprintf(stderr, "note_decay: %s\n", why.c_str());
    return false;
  }
  const double threshold = std::pow(10.0, (THRESHOLD_DBFS - TABLE_GAIN_DB) / 20.0);
  std::vector<float> block(static_cast<size_t>(WINDOW_FRAMES) * CHANNELS);
  *ms = 0;
  for (int window = 0; window < seconds * 100; ++window) {
    if (!synth->render(block.data(), WINDOW_FRAMES, &why)) {
      std::fprintf(stderr, "note_decay: %s\n", why.c_str());
      return false;
    }
    float peak = 0.0F;
    for (float sample : block) peak = std::fmax(peak, std::fabs(sample));
    if (peak >= threshold) *ms = (window + 1) * 10;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: note_decay FONT VELOCITY FIRST_KEY LAST_KEY\n");
    return 2;
  }
  const int velocity = std::atoi(argv[2]), first = std::atoi(argv[3]), last = std::atoi(argv[4]);
  PianoSynth synth;
  std::string why;
  if (!synth.start(argv[1], one_note(60, 1, 10), &why)) {
    std::fprintf(stderr, "note_decay: %s\n", why.c_str());
    return 1;
  }
  for (int key = first; key <= last; ++key) {
    int held = 0;
    if (!last_sound_ms(&synth, one_note(key, velocity, HELD_SECONDS * 1000), HELD_SECONDS, &held))
      return 1;
    int release = 0;
    for (int after : RELEASE_AFTER_MS) {
      int end = 0;
      if (!last_sound_ms(&synth, one_note(key, velocity, after), RELEASE_SECONDS, &end)) return 1;
      if (end - after > release) release = end - after;
    }
    std::printf("%d %d %d\n", key, held, release);
    std::fflush(stdout);
  }
  return 0;
}
