// How each note of a staff is shown: in the treble or the bass clef, under
// an octave line or not, so that no note needs more than three ledger lines
// and the reader has as few changes to follow as that allows.
#ifndef QUINDELIA_SCORE_CLEFS_H_
#define QUINDELIA_SCORE_CLEFS_H_

#include <cstdint>
#include <vector>

/// The two clefs of a staff. There are no octave clefs (a treble clef with
/// a small 8 above, a bass clef with a small 8 below): the small 8 is easily
/// missed, and pianists read octave lines.
enum class Clef { TREBLE, BASS };

/// No note is shown with more ledger lines than this.
constexpr int32_t MAX_LEDGER_LINES = 3;

/// Octave lines of one kind on one staff less than this many sixteenths
/// apart (two bars) are one line; a rest this long ends a line.
constexpr int32_t LINE_GAP = 32;

/// A clef as MusicXML writes it: the sign and the staff line it stands on
/// (from the bottom).
struct ClefSign {
  char sign;
  int32_t line;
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
/// one at a time. A clef and octave lines (8va over the treble staff, 8vb
/// under the bass staff, as long as a passage needs), chosen over the whole
/// staff to keep every note within MAX_LEDGER_LINES (G0 to F7) at the least
/// cost: a clef change costs most, less at a bar line or a beat; an octave
/// line costs less to begin and a little for each note; every note costs a
/// little for each ledger line. Beyond that, a line begins and ends only
/// between notes that no beam joins (ties join the pieces of one note); a
/// clef changes before the notes that it shows with fewer ledger lines than
/// the clef before, never after one of them; lines of one kind less than
/// LINE_GAP apart are one line where the notes between fit under it; and
/// a rest of LINE_GAP or more ends a line. Where a voice leaps further
/// within a beam than one clef and line hold, the ledger lines come first.
std::vector<Reading> read_staff(const std::vector<StaffNote>& notes);

/// Where a clef change before a note that starts at `start` goes, when the
/// note before it ends at `previous_end`: the first bar line in between,
/// else the first beat, else the note itself.
int32_t clef_change_time(int32_t previous_end, int32_t start);

#endif  // QUINDELIA_SCORE_CLEFS_H_
