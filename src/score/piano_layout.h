// The piano score's layout: which staff and which of its two voices each
// note of a piece goes to, and how each staff is read bar by bar. Hands go
// by register (the upper staff in the treble clef, the lower in the bass
// clef, a middle one, in either clef bar by bar, only where no split of a
// bar between two staves keeps every note within three ledger lines or a
// staff would hold three notes of one pitch at once), notes of
// one onset and length on one staff make a chord, and chords of other
// rhythms that overlap go to the staff's second voice.
#ifndef QUINDELIA_SCORE_PIANO_LAYOUT_H_
#define QUINDELIA_SCORE_PIANO_LAYOUT_H_

#include <cstdint>
#include <vector>

#include "score/clefs.h"

/// A note to lay out: its pitch (MIDI numbers), its staff step as spelt (C4
/// is 28), and when it sounds, in sixteenths from the start of the piece.
struct PianoNote {
  int32_t pitch;
  int32_t step;
  int32_t start;
  int32_t end;
};

/// Where a note goes: a staff (0 at the top) and a voice of it (0, stems
/// up, or 1, stems down).
struct Placement {
  int32_t staff;
  int32_t voice;
};

/// How a staff is read in a bar: its clef, and the octaves its notes show
/// below their pitch (1 under an 8va line, -1 under 8vb, else 0).
struct StaffWay {
  Clef clef;
  int32_t octaves;
};

struct PianoLayout {
  int32_t staves = 2;                 // 2 or 3
  std::vector<Placement> placements;  // one per note, in the notes' order
  /// For each staff from the top, for each bar: the top staff is in the
  /// treble clef, with 8va lines; the bottom one in the bass clef, with 8vb
  /// lines; a middle one in either clef, with no lines.
  std::vector<std::vector<StaffWay>> ways;
};

/// Lays out `notes` over `bars` bars of STEPS_PER_BAR (every note ends by
/// then). Each note stays on the staff of the bar it begins in; each bar is
/// split by register, the split chosen, with each staff's reading, so that
/// every note sounding in the bar is within MAX_LEDGER_LINES, near middle
/// C, and keeping the bar before's readings where they still hold.
PianoLayout lay_out_piano(const std::vector<PianoNote>& notes, int32_t bars);

#endif  // QUINDELIA_SCORE_PIANO_LAYOUT_H_
