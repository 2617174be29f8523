/*
 * Makes a MusicXML file from a MIDI file in steps that stop at the first failure: read and parse,
 * check the output name, build the whole score in memory, then write it out. Failures up to a
 * refused output name or an oversized score come before any output is opened.
 */
#include "score/score_file.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "files/input_file.h"
#include "files/output_place.h"
#include "files/temporary_output.h"
#include "score/musicxml_writer.h"
#include "score/piano_writer.h"

namespace {

constexpr const char* SAME_FILE = "the score would replace the MIDI file it is made from";

// Returns 1 so that a caller can report and fail in one statement.
int refuse(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "quindelia-score: %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

bool read_piece_bytes(const std::string& name, ReadPiece* piece, FileIdentity* id,
                      std::string* why) {
  std::vector<uint8_t> bytes;
  // When reading fails, && skips the parser, so `why` keeps the reading error.
  return read_input_file(name, &bytes, id, why) &&
         read_midi(bytes.data(), bytes.size(), piece, why);
}

}  // namespace

bool read_piece_file(const std::string& name, ReadPiece* piece, std::string* why) {
  // Required by the shared helper and dropped here, as nothing is written.
  FileIdentity id;
  return read_piece_bytes(name, piece, &id, why);
}

std::string score_name_for(const std::string& midi_path) {
  return name_beside(midi_path, ".musicxml");
}

int write_score_file(const std::string& input, const std::string& output, ScoreLayout layout) {
  ReadPiece piece;
  FileIdentity input_id;
  std::string why;
  if (!read_piece_bytes(input, &piece, &input_id, &why)) return refuse(input, why);
  // By identity, so that another name or a hard link of the piece counts.
  if (same_file(identity_of(output), input_id)) return refuse(input, SAME_FILE);
  // Checked before the score is built, but opening can still fail later.
  if (!output_can_be_replaced(output, &why)) return refuse(output, why);
  std::string score;
  if (!(layout == ScoreLayout::PIANO ? write_piano_musicxml(piece, &score, MAX_SCORE_BYTES)
                                      : write_musicxml(piece, &score, MAX_SCORE_BYTES)))
    return refuse(input, "its score would be larger than 64 MB: too large to write");

  TemporaryOutput file;
  // Commit comes last, so a failed open or write leaves the final name untouched. The cast passes
  // through void because static_cast cannot turn char pointers into uint8_t pointers directly.
  if (!file.open(output, &why) ||
      !file.write(static_cast<const uint8_t*>(static_cast<const void*>(score.data())),
                  score.size(), &why) ||
      !file.commit(&why))
    return refuse(output, why);
  return 0;
}
