// The chain of pieces that plays on without end: each piece is followed by
// the piece of the second at which its sound has ended and a breath has
// passed. Where its sound ends is worked out from the notes alone, from a
// table of how long each key of the piano sounds (note_decay_table.h), so
// that a radio and the page that start at the same second play the same
// pieces in the same order, whatever either listener does in between.
#ifndef QUINDELIA_CHAIN_PIECE_CHAIN_H_
#define QUINDELIA_CHAIN_PIECE_CHAIN_H_

#include <cstdint>

#include "midi_file/midi_reader.h"

/// The pause after a piece's sound has ended before the next may begin;
/// the rounding up to a whole second adds less than one more.
constexpr int64_t BREATH_MICROSECONDS = 500000;

/// Microseconds from the piece's first tick to the end of its last note, at
/// the file's tempos, rounded up.
int64_t piece_length_microseconds(const ReadPiece& piece);

/// Microseconds from the piece's first tick to the moment its sound stays
/// below -50 dBFS, at the gain of the median piece: for each
/// note the earlier of its note-off and the release of its key, and its
/// note-on and the time its key at its velocity takes to die away held; the
/// latest of those. 0 for a piece without notes.
int64_t piece_sound_microseconds(const ReadPiece& piece);

/// The second whose piece follows a piece that begins at `second` and
/// sounds for `sound_microseconds`: that second plus the sound plus the
/// breath, rounded up to a whole second.
int64_t next_piece_second(int64_t second, int64_t sound_microseconds);

#endif  // QUINDELIA_CHAIN_PIECE_CHAIN_H_
