// Names the output file after the local time, reports it on standard output,
// and writes the composed piece into it.
#ifndef QUINDELIA_OUTPUT_OUTPUT_FILE_H_
#define QUINDELIA_OUTPUT_OUTPUT_FILE_H_

#include <cstddef>
#include <ctime>

/// "Piece_Thu_Jan_02_03_04_05_2003.mid": 34 characters.
constexpr size_t FILE_NAME_LENGTH = 34;

/// Writes into `name` the file name for the clock reading `t` in local time,
/// with English day and month names whatever the locale. Returns false, with
/// `name` empty, when the reading cannot be converted to a local time with a
/// four-digit year.
bool piece_file_name(time_t t, char (&name)[FILE_NAME_LENGTH + 1]);

/// Reads the clock and writes the event stream into a new file named after
/// it. Returns the exit status: 0 on success, 1 when the clock cannot be read
/// or the file cannot be opened, -1 when writing or closing the file failed.
int write_piece();

/// write_piece for the clock reading `now`; (time_t)-1 is a failed reading.
int write_piece_at(time_t now);

#endif  // QUINDELIA_OUTPUT_OUTPUT_FILE_H_
