// The chain of pieces that plays on without end: each piece is followed by
// the piece of the second at which it ends, release included. A radio and
// the page that start at the same second therefore play the same pieces in
// the same order, whatever either listener does in between.
#ifndef QUINDELIA_CHAIN_PIECE_CHAIN_H_
#define QUINDELIA_CHAIN_PIECE_CHAIN_H_

#include <cstdint>

#include "midi_file/midi_reader.h"

/// How long the last notes of a piece are left to ring before the next one.
constexpr int64_t RELEASE_MICROSECONDS = 2000000;

/// Microseconds from the piece's first tick to the end of its last note, at
/// the file's tempos, rounded up.
int64_t piece_length_microseconds(const ReadPiece& piece);

/// The second whose piece follows a piece that begins at `second` and lasts
/// `length_microseconds`: that second plus the length plus the release,
/// rounded up to a whole second.
int64_t next_piece_second(int64_t second, int64_t length_microseconds);

#endif  // QUINDELIA_CHAIN_PIECE_CHAIN_H_
