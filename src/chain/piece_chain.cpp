#include "chain/piece_chain.h"

namespace {

constexpr int64_t MICROSECONDS_PER_SECOND = 1000000;
constexpr int64_t STEPS_PER_QUARTER = 4;

}  // namespace

int64_t piece_length_microseconds(const ReadPiece& piece) {
  int64_t end = 0;  // in steps
  for (const ReadVoice& voice : piece.voices)
    for (const ReadNote& note : voice.notes)
      if (note.start + note.length > end) end = note.start + note.length;
  // In quarter-microseconds, each stretch at its own tempo; rounded up at
  // the end, so that the next second, rounded up from it, is the same as if
  // it were rounded up from the exact length.
  int64_t total = 0, at = 0, tempo = piece.microseconds_per_quarter;
  for (const TempoChange& change : piece.tempo_changes) {
    if (change.step >= end) break;
    total += (change.step - at) * tempo;
    at = change.step;
    tempo = change.microseconds_per_quarter;
  }
  total += (end - at) * tempo;
  return (total + STEPS_PER_QUARTER - 1) / STEPS_PER_QUARTER;
}

int64_t next_piece_second(int64_t second, int64_t length_microseconds) {
  const int64_t until_next = length_microseconds + RELEASE_MICROSECONDS;
  return second + (until_next + MICROSECONDS_PER_SECOND - 1) / MICROSECONDS_PER_SECOND;
}
