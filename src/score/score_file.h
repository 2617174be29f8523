// The score command's files: a MIDI file read whole, and its score written
// under a temporary name created beside it and renamed into place, so that a
// failure never leaves part of a score under the final name and never writes
// through a link or into a file that someone else put there.
#ifndef QUINDELIA_SCORE_SCORE_FILE_H_
#define QUINDELIA_SCORE_SCORE_FILE_H_

#include <cstddef>
#include <string>

#include "midi_file/midi_reader.h"

/// The largest score written: far above the program's own (under 1 MB) and
/// the long orchestral works that other software saves, and small enough to
/// be held in memory. A score that would pass it is refused before anything
/// is written.
constexpr size_t MAX_SCORE_BYTES = size_t{64} * 1024 * 1024;

/// Reads the MIDI file `name` whole and then as a piece. Returns false with
/// `why` set (the system's reason, or the reader's line) when it cannot.
/// Only a regular file is read: a pipe or a device is refused unread.
bool read_piece_file(const std::string& name, ReadPiece* piece, std::string* why);

/// The score's name for the MIDI file `midi_path`: its .mid or .midi
/// extension (in any case) replaced by .musicxml, or .musicxml added.
std::string score_name_for(const std::string& midi_path);

/// The two layouts of a score: the open score, a staff for each voice, and
/// the piano score, on two or three staves.
enum class ScoreLayout { OPEN, PIANO };

/// Reads the MIDI file `input` and writes its score in `layout` to `output`. Returns 0,
/// or 1 after one line on standard error that names the file and the fault.
/// A file size limit must not end the process (SIGXFSZ ignored) for the
/// temporary file to be removed when it is reached.
int write_score_file(const std::string& input, const std::string& output,
                     ScoreLayout layout = ScoreLayout::OPEN);

#endif  // QUINDELIA_SCORE_SCORE_FILE_H_
