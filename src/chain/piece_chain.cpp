#include "chain/piece_chain.h"

#include <algorithm>
#include <vector>

#include "chain/note_decay_table.h"

namespace {

constexpr int64_t MICROSECONDS_PER_SECOND = 1000000;
constexpr int64_t MICROSECONDS_PER_CENTISECOND = 10000;
constexpr int64_t STEPS_PER_QUARTER = 4;
constexpr int32_t KEYS = 128;

// Where each stretch of one tempo begins, in steps and in
// quarter-microseconds (a step is a quarter of a quarter note).
struct Stretch {
  int64_t step;
  int64_t at;
  int64_t tempo;
};

std::vector<Stretch> stretches_of(const ReadPiece& piece) {
  std::vector<Stretch> stretches = {{0, 0, piece.microseconds_per_quarter}};
  for (const TempoChange& change : piece.tempo_changes) {
    const Stretch& last = stretches.back();
    if (change.step < last.step) continue;
    stretches.push_back({change.step, last.at + (change.step - last.step) * last.tempo,
                         change.microseconds_per_quarter});
  }
  return stretches;
}

// The step's time in quarter-microseconds, each stretch at its own tempo.
int64_t quarter_microseconds_at(const std::vector<Stretch>& stretches, int64_t step) {
  // The last stretch that begins at or before the step.
  const auto after = std::upper_bound(stretches.begin(), stretches.end(), step,
                                      [](int64_t s, const Stretch& t) { return s < t.step; });
  const Stretch& in = *(after - 1);
  return in.at + (step - in.step) * in.tempo;
}

int64_t microseconds_rounded_up(int64_t quarter_microseconds) {
  return (quarter_microseconds + STEPS_PER_QUARTER - 1) / STEPS_PER_QUARTER;
}

// Where one note's sound ends, in microseconds from the first tick, given
// its note-on and note-off in microseconds.
int64_t note_sound_end(const ReadNote& note, int64_t on, int64_t off) {
  const int32_t key = std::clamp(note.pitch, 0, KEYS - 1);
  const int32_t band = std::clamp((note.velocity - 1) / DECAY_VELOCITY_BAND, 0, DECAY_BANDS - 1);
  const int64_t held = on + HELD_CENTISECONDS[key][band] * MICROSECONDS_PER_CENTISECOND;
  const int64_t released = off + RELEASE_CENTISECONDS[key] * MICROSECONDS_PER_CENTISECOND;
  return std::min(held, released);
}

}  // namespace

int64_t piece_length_microseconds(const ReadPiece& piece) {
  int64_t end = 0;  // in steps
  for (const ReadVoice& voice : piece.voices)
    for (const ReadNote& note : voice.notes)
      if (note.start + note.length > end) end = note.start + note.length;
  // Rounded up at the end only, from the exact length.
  return microseconds_rounded_up(quarter_microseconds_at(stretches_of(piece), end));
}

int64_t piece_sound_microseconds(const ReadPiece& piece) {
  const std::vector<Stretch> stretches = stretches_of(piece);
  int64_t end = 0;
  for (const ReadVoice& voice : piece.voices)
    for (const ReadNote& note : voice.notes) {
      const int64_t on = microseconds_rounded_up(quarter_microseconds_at(stretches, note.start));
      const int64_t off = microseconds_rounded_up(
          quarter_microseconds_at(stretches, int64_t{note.start} + note.length));
      end = std::max(end, note_sound_end(note, on, off));
    }
  return end;
}

int64_t next_piece_second(int64_t second, int64_t sound_microseconds) {
  const int64_t until_next = sound_microseconds + BREATH_MICROSECONDS;
  return second + (until_next + MICROSECONDS_PER_SECOND - 1) / MICROSECONDS_PER_SECOND;
}
