// How each note of a staff is shown: in the treble or the bass clef, or one
// of them an octave away (the octave clefs), under an octave line or not, so
// that no note needs more than three ledger lines and the reader has as few
// changes to follow as that allows.
#ifndef QUINDELIA_SCORE_CLEFS_H_
#define QUINDELIA_SCORE_CLEFS_H_

#include <cstdint>
#include <vector>

/// The treble and the bass clef, and the octave clefs for a staff that
/// stays an octave away for longer than an octave line should run: the
/// treble clef with a small 8 above (an octave higher) and the bass clef
/// with a small 8 below (an octave lower).
enum class Clef { TREBLE, BASS, TREBLE_8VA, BASS_8VB };

/// No note is shown with more ledger lines than this.
constexpr int32_t MAX_LEDGER_LINES = 3;

/// An octave line spans at most this many bars, from the bar of its first
/// note to the bar where its last note ends: a longer stay takes an octave
/// clef.
constexpr int32_t MAX_LINE_BARS = 8;

/// A clef as MusicXML writes it: the sign, the staff line it stands on
/// (from the bottom) and the octaves that its notes sound above what the
/// plain clef shows.
struct ClefSign {
  char sign;
  int32_t line;
  int32_t octave_change;
};

ClefSign clef_sign(Clef clef);

/// Ledger lines that a note shown at staff step `step` (C4 is 28) needs in
/// `clef`.
int32_t ledger_lines(int32_t step, Clef clef);

/// A note of a staff: its staff step as spelt, and when it sounds, in
/// sixteenths from the start of the piece.
struct StaffNote {
  int32_t step;
  int32_t start;
  int32_t end;
};

/// How a note is shown. `octaves` counts the octaves that the note shows
/// below its pitch: 1 under an 8va line, -1 under 8vb, 0 with no line.
struct Reading {
  Clef clef;
  int32_t octaves;
  bool line_starts;  // an octave line begins at this note
  bool line_ends;    // and ends with it (with its last tied piece)
};

/// The readings of a staff's notes, in time order: the notes of one voice,
/// one at a time. A clef (treble, bass, or one of the octave clefs) and
/// octave lines (8va over the treble staff, 8vb under the bass staff, on
/// the plain clefs only, each within MAX_LINE_BARS), chosen over the whole
/// staff to keep every note within MAX_LEDGER_LINES (or, for pitches beyond
/// what the octave clefs reach, G0 to F7, as near as can be) at the least
/// cost: a clef change costs most, less at a bar line or a beat; an octave
/// line costs less to begin, and more for each beat it runs; every note
/// costs a little for each ledger line. An octave line ends at a clef
/// change and at a rest of a bar or more.
std::vector<Reading> read_staff(const std::vector<StaffNote>& notes);

/// Where a clef change before a note that starts at `start` goes, when the
/// note before it ends at `previous_end`: the first bar line in between,
/// else the first beat, else the note itself.
int32_t clef_change_time(int32_t previous_end, int32_t start);

#endif  // QUINDELIA_SCORE_CLEFS_H_
