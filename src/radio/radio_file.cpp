/*
 * Renders a fixed number of consecutive pieces to a file or, for the target "-", to standard
 * output. Each piece is composed, rendered whole in memory and written before the next, whose
 * starting second it supplies. The first failure ends the run with status 1.
 */
#include "radio/radio_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/piece_audio.h"
#include "files/output_place.h"
#include "files/temporary_output.h"
#include "radio/radio_piece.h"

namespace {

int refuse(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "quindelia-radio: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

}  // namespace

uint32_t serial_of_piece(int64_t second, int64_t skipped) {
  // The product is taken before the XOR: second 1000 with skipped 0 gives 1000, with skipped 1 it
  // gives 0x9E377A59. Only the low 32 bits of either number count.
  return static_cast<uint32_t>(second) ^ static_cast<uint32_t>(skipped) * 0x9E3779B1U;
}

int write_chain(time_t start, int count, const std::string& target, const std::string& font) {
  const bool to_standard_output = target == "-";
  TemporaryOutput file;
  std::string why;
  // Known before the work of rendering: where the chain cannot go.
  if (!to_standard_output && !output_can_be_replaced(target, &why)) return refuse(target, why);
  if (!to_standard_output && !file.open(target, &why)) return refuse(target, why);
  time_t second = start;
  for (int i = 0; i < count; ++i) {
    RadioPiece piece;
    if (!compose_radio_piece(second, &piece, &why)) return refuse("the chain", why);
    std::vector<uint8_t> ogg;
    if (!render_piece(font, piece.midi, piece_tags(piece.name, piece.piece),
                      serial_of_piece(piece.second, 0), piece.frames, &ogg, &why))
      return refuse(piece.name, why);
    if (to_standard_output) {
      if (!write_all(STDOUT_FILENO, ogg.data(), ogg.size())) {
        // A reader that has gone (a pipe to head, say) wants no more.
        if (errno == EPIPE) return 0;
        return refuse("standard output", std::string("cannot be written: ") + std::strerror(errno));
      }
    } else if (!file.write(ogg.data(), ogg.size(), &why)) {
      return refuse(target, why);
    }
    second = static_cast<time_t>(piece.next_second);
  }
  // Reached only once all pieces are written, so a chain that fails midway is never committed to
  // the target.
  if (!to_standard_output && !file.commit(&why)) return refuse(target, why);
  return 0;
}
