// The radio's file mode: the first pieces of the chain that starts at a
// second, as fast as they can be made, to a file or to standard output, as
// Ogg Opus or, for a file named so, MP3.
#ifndef QUINDELIA_RADIO_RADIO_FILE_H_
#define QUINDELIA_RADIO_RADIO_FILE_H_

#include <ctime>
#include <string>

/// Writes `count` pieces of the chain that starts at `start` to `target`
/// ("-" for standard output) as one chained Ogg Opus stream, or, to a file
/// whose name ends in .mp3 (in any case), as one MP3 stream from the same
/// rendering. Returns the exit status: 0, or 1 after one line on standard
/// error. A standard output that is closed ends it quietly with 0.
int write_chain(time_t start, int count, const std::string& target, const std::string& font);

/// Whether `target` names an MP3 file: its name ends in .mp3, in any case.
bool names_mp3_file(const std::string& target);

/// The Ogg serial number of the piece of `second` whose audio begins
/// `skipped` frames into it: distinct for the pieces of a chain.
uint32_t serial_of_piece(int64_t second, int64_t skipped);

#endif  // QUINDELIA_RADIO_RADIO_FILE_H_
