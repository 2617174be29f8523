// The clef of a staff, bar by bar: treble and bass, and the forms an octave
// above and below them for voices that live high or low.
#ifndef QUINDELIA_SCORE_CLEFS_H_
#define QUINDELIA_SCORE_CLEFS_H_

#include <cstddef>
#include <cstdint>

enum class Clef { TREBLE, BASS, TREBLE_OCTAVE_UP, BASS_OCTAVE_DOWN };

/// A bar stays in the staff's clef while no note needs more ledger lines
/// than this.
constexpr int32_t MAX_LEDGER_LINES = 3;

struct ClefSign {
  char sign;
  int32_t line;
  int32_t octave_change;
};

ClefSign clef_sign(Clef clef);

/// Ledger lines that the note at staff step `step` (C4 is 28) needs in `clef`.
int32_t ledger_lines(int32_t step, Clef clef);

/// The clef for a bar whose notes lie on these staff steps: `current` while
/// none needs more than MAX_LEDGER_LINES; otherwise treble or bass,
/// whichever needs fewer, if that is at most MAX_LEDGER_LINES; otherwise the
/// octave form that needs fewer, or failing that the clef that needs fewest.
/// The first bar of a staff passes no current clef (nullptr).
Clef clef_for_bar(const int32_t* steps, size_t count, const Clef* current);

#endif  // QUINDELIA_SCORE_CLEFS_H_
