// Writes a piece's notes as a piano score in MusicXML 4.0: one part on two
// staves (three where the range demands), laid out as piano_layout says,
// each staff with at most two voices (stems up and down), chords of the
// notes of one onset and length, octave lines over the top staff and under
// the bottom one, and bars, ties, note values and beams as in the open
// score.
#ifndef QUINDELIA_SCORE_PIANO_WRITER_H_
#define QUINDELIA_SCORE_PIANO_WRITER_H_

#include <cstddef>
#include <string>

#include "midi_file/midi_reader.h"

/// The piano score of `piece`; the same piece gives the same bytes.
std::string write_piano_musicxml(const ReadPiece& piece);

/// Writes the piano score of `piece` into `score`, or returns false, with
/// the score cut short, as soon as it grows past `max_bytes`.
bool write_piano_musicxml(const ReadPiece& piece, std::string* score, size_t max_bytes);

#endif  // QUINDELIA_SCORE_PIANO_WRITER_H_
