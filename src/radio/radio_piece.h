// A piece of the radio's chain in memory: composed from its second,
// encoded as its MIDI file, read back as the score reader reads it, and
// named as the program names it.
#ifndef QUINDELIA_RADIO_RADIO_PIECE_H_
#define QUINDELIA_RADIO_RADIO_PIECE_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "midi_file/midi_reader.h"

struct RadioPiece {
  int64_t second = 0;          // the clock reading it is composed from
  std::string name;            // "Piece_…", local time, without .mid
  std::vector<uint8_t> midi;   // the MIDI file's bytes, as quindelia writes them
  ReadPiece piece;             // the file as read back
  int64_t next_second = 0;     // the second whose piece follows it
  int64_t frames = 0;          // its audio: until the next piece begins
};

/// Composes the piece of `second`. Returns false with `why` set when the
/// second has no name (a year beyond four digits) or the file cannot be
/// made.
bool compose_radio_piece(time_t second, RadioPiece* piece, std::string* why);

/// Whether `second` has a name with a four-digit year (in the local time).
bool second_has_name(time_t second);

#endif  // QUINDELIA_RADIO_RADIO_PIECE_H_
