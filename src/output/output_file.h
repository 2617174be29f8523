// Names the output file after the local time, reports it on standard output,
// and writes the composed piece into it.
#ifndef QUINDELIA_OUTPUT_OUTPUT_FILE_H_
#define QUINDELIA_OUTPUT_OUTPUT_FILE_H_

#include <cstddef>
#include <ctime>

// A 32-bit time_t ends in January 2038, well within the years that a file
// name can carry. The build asks for 64-bit time wherever the platform offers
// it; a platform that still gives 32 bits must not build a program that will
// stop working.
static_assert(sizeof(time_t) >= 8,
              "time_t is narrower than 64 bits: clock readings after "
              "2038-01-19 would fail. Build with 64-bit time (glibc: "
              "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64; mingw-w64: "
              "-D__MINGW_USE_VC2005_COMPAT).");

/// "Piece_Thu_Jan_02_03_04_05_2003.mid": 34 characters.
constexpr size_t FILE_NAME_LENGTH = 34;

/// Writes into `name` the file name for the clock reading `t` in local time,
/// with English day and month names whatever the locale. Returns false, with
/// `name` empty, when the reading cannot be converted to a local time with a
/// four-digit year.
bool piece_file_name(time_t t, char (&name)[FILE_NAME_LENGTH + 1]);

/// Writes the event stream into a new file named after the clock reading
/// `now`, in which (time_t)-1 stands for a failed reading, and reports it on
/// standard output. Returns the exit status: 0 on success, 1 when the clock
/// cannot be read or the file cannot be opened, -1 when writing or closing
/// the file failed.
int write_piece(time_t now);

/// As write_piece, for a reading `t` that did not come from a clock that can
/// fail (the page names its second), so that the second before 1970,
/// (time_t)-1, is a piece like any other.
int write_piece_at(time_t t);

#endif  // QUINDELIA_OUTPUT_OUTPUT_FILE_H_
