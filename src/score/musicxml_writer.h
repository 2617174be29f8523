// Writes a piece's notes as a MusicXML 4.0 score (score-partwise, UTF-8):
// one staff per voice, all in one brace, in 4/4 with bars that are exactly
// full, ties across bar lines, beams by the beat, accidentals by the bar, and
// clef changes and octave lines that keep every note within three ledger
// lines.
#ifndef QUINDELIA_SCORE_MUSICXML_WRITER_H_
#define QUINDELIA_SCORE_MUSICXML_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "midi_file/midi_reader.h"

/// The score of `piece`. It depends on nothing but the piece, so the same
/// piece gives the same bytes everywhere.
std::string write_musicxml(const ReadPiece& piece);

/// Writes the score of `piece` into `score`, or returns false, with the
/// score cut short, as soon as it grows past `max_bytes`: a score can be
/// far larger than its file (a few bytes of delta time stand for many empty
/// bars in every staff), and is bounded by this before it is written.
bool write_musicxml(const ReadPiece& piece, std::string* score, size_t max_bytes);

/// What both layouts share: the XML declaration, the work, identification,
/// page and credits of `piece` written to `out`; the bars the piece fills;
/// and a metronome mark with its tempo, `offset` sixteenths after the note
/// or rest it stands before.
void write_score_head(std::string& out, const ReadPiece& piece);
int32_t score_bars(const ReadPiece& piece);
void write_tempo_mark(std::string& out, int32_t microseconds_per_quarter, int32_t offset);

#endif  // QUINDELIA_SCORE_MUSICXML_WRITER_H_
