// Reads a piano score as a reader does and finds the first fault in it.
#ifndef QUINDELIA_TESTS_PIANO_SCORE_CHECK_H_
#define QUINDELIA_TESTS_PIANO_SCORE_CHECK_H_

#include <cstdint>
#include <string>

#include "midi_file/midi_reader.h"

/// What a piano score holds, as read: its staves, the most voices on one
/// staff, the most ledger lines of any note (under any octave line), and
/// the most notes of one chord, and the octave lines' starts and stops
/// that fall inside a note tied on across them on their staff (where
/// readers, MuseScore among them, strike the note again, its written
/// pitches an octave apart), and the clef changes that come after a note
/// the new clef shows with fewer ledger lines than the old (the last such
/// note before the change, in the order written, that either clef shows
/// better).
struct PianoScoreShape {
  int32_t staves = 0;
  int32_t most_voices = 0;
  int32_t most_ledger_lines = 0;
  int32_t largest_chord = 0;
  int32_t line_ends_in_ties = 0;
  int32_t late_clefs = 0;
};

/// The first fault of the piano score `score` of `piece`, or "", its staves
/// those of all its parts: a note of
/// the piece missing or written more often than it sounds (pitch, onset and
/// length, tied pieces as one note, in any staff and voice), a note that
/// is not the piece's, a voice of a bar that does not fill it, a tie left
/// open, a step back past the bar line, more than two voices on a staff, an octave clef, a note beyond
/// three ledger lines as shown under any octave line of its staff, or a
/// piece tied over a bar line that begins before a piece of its pitch tied
/// on in the same bar in the staff's other voice (which Verovio takes the
/// tie to). `shape`,
/// when given, gets what the score holds.
std::string piano_score_fault(const std::string& score, const ReadPiece& piece,
                              PianoScoreShape* shape = nullptr);

#endif  // QUINDELIA_TESTS_PIANO_SCORE_CHECK_H_
