#include "score/clefs.h"

#include <initializer_list>

namespace {

// Each clef by its sign and its staff: the steps of the bottom and top
// lines (C4 is 28), in the order preferred when two need as few ledgers.
struct ClefShape {
  Clef clef;
  ClefSign sign;
  int32_t bottom_line;
  int32_t top_line;
};

constexpr ClefShape CLEFS[] = {
    {Clef::TREBLE, {'G', 2, 0}, 30, 38},             // E4 .. F5
    {Clef::BASS, {'F', 4, 0}, 18, 26},               // G2 .. A3
    {Clef::TREBLE_OCTAVE_UP, {'G', 2, 1}, 37, 45},   // E5 .. F6
    {Clef::BASS_OCTAVE_DOWN, {'F', 4, -1}, 11, 19},  // G1 .. A2
};

const ClefShape& shape_of(Clef clef) {
  for (const ClefShape& c : CLEFS)
    if (c.clef == clef) return c;
  return CLEFS[0];
}

int32_t most_ledger_lines(const int32_t* steps, size_t count, Clef clef) {
  int32_t most = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t n = ledger_lines(steps[i], clef);
    if (n > most) most = n;
  }
  return most;
}

}  // namespace

ClefSign clef_sign(Clef clef) { return shape_of(clef).sign; }

int32_t ledger_lines(int32_t step, Clef clef) {
  const ClefShape& c = shape_of(clef);
  if (step > c.top_line) return (step - c.top_line) / 2;
  if (step < c.bottom_line) return (c.bottom_line - step) / 2;
  return 0;
}

Clef clef_for_bar(const int32_t* steps, size_t count, const Clef* current) {
  if (current && most_ledger_lines(steps, count, *current) <= MAX_LEDGER_LINES)
    return *current;
  // The plain clefs where one will do, then their octave forms, then
  // whichever needs fewest.
  Clef best = CLEFS[0].clef;
  int32_t fewest = -1;
  for (const bool octave_forms : {false, true}) {
    for (const ClefShape& c : CLEFS) {
      if ((c.sign.octave_change != 0) != octave_forms) continue;
      const int32_t n = most_ledger_lines(steps, count, c.clef);
      if (fewest < 0 || n < fewest) {
        best = c.clef;
        fewest = n;
      }
    }
    if (fewest <= MAX_LEDGER_LINES) return best;
  }
  return best;
}
