/*
 * Turns a clock second into a piece held in memory. The second gives the name and the seed, the
 * composed piece is encoded into a byte buffer, and those bytes are parsed again. What follows the
 * piece and how long it lasts on air are worked out from the parsed copy.
 */
#include "radio/radio_piece.h"

#include <cstdio>

#include "audio/piano_synth.h"
#include "chain/piece_chain.h"
#include "compose/composer.h"
#include "compose/random_source.h"
#include "output/midi_encoder.h"
#include "output/output_file.h"

namespace {

// Far above the largest piece's file (a few tens of kilobytes).
constexpr size_t MIDI_BUFFER_BYTES = 1U << 20;

bool encode_to_memory(std::vector<uint8_t>* bytes) {
  bytes->assign(MIDI_BUFFER_BYTES, 0);
  FILE* file = fmemopen(bytes->data(), bytes->size(), "w+b");
  if (file == nullptr) return false;
  const bool encoded = encode_midi(file);
  const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
  const long end = std::ftell(file);
  std::fclose(file);
  // A file that fills the buffer counts as cut short: an end at 1048575 passes, one at 1048576
  // does not.
  if (!encoded || !flushed || end <= 0 || static_cast<size_t>(end) >= bytes->size())
    return false;
  bytes->resize(static_cast<size_t>(end));
  return true;
}

}  // namespace

bool second_has_name(time_t second) {
  char file_name[FILE_NAME_LENGTH + 1];
  return piece_file_name(second, file_name);
}

bool compose_radio_piece(time_t second, RadioPiece* piece, std::string* why) {
  char file_name[FILE_NAME_LENGTH + 1];
  if (!piece_file_name(second, file_name)) {
    *why = "the second " + std::to_string(static_cast<long long>(second)) +
           " has no name with a four-digit year";
    return false;
  }
  piece->second = second;
  piece->name.assign(file_name, FILE_NAME_LENGTH - 4);  // without ".mid"
  // Must come before encoding, which is handed only the output file and not the piece.
  compose_piece_from_seed(seed_of_clock(second));
  if (!encode_to_memory(&piece->midi)) {
    *why = "the piece of " + piece->name + " cannot be encoded";
    return false;
  }
  std::string error;
  if (!read_midi(piece->midi.data(), piece->midi.size(), &piece->piece, &error)) {
    *why = piece->name + ": " + error;
    return false;
  }
  piece->next_second = next_piece_second(second, piece_sound_microseconds(piece->piece));
  // Counted in whole seconds up to the next piece, so a next second 200 later gives 200 *
  // SAMPLE_RATE frames.
  piece->frames = (piece->next_second - second) * SAMPLE_RATE;
  return true;
}
