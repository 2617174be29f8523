// The score command's files: a MIDI file read whole, and its score written
// beside a temporary name and renamed into place, so that a failure never
// leaves part of a score under the final name.
#ifndef QUINDELIA_SCORE_SCORE_FILE_H_
#define QUINDELIA_SCORE_SCORE_FILE_H_

#include <string>

#include "score/midi_reader.h"

/// Reads the MIDI file `name` whole and then as a piece. Returns false with
/// `why` set (the system's reason, or the reader's line) when it cannot.
bool read_piece_file(const std::string& name, ReadPiece* piece, std::string* why);

/// The score's name for the MIDI file `midi_path`: its .mid or .midi
/// extension (in any case) replaced by .musicxml, or .musicxml added.
std::string score_name_for(const std::string& midi_path);

/// Reads the MIDI file `input` and writes its score to `output`. Returns 0,
/// or 1 after one line on standard error that names the file and the fault.
int write_score_file(const std::string& input, const std::string& output);

#endif  // QUINDELIA_SCORE_SCORE_FILE_H_
