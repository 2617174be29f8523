#include "radio/radio_file.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "audio/mp3_stream.h"
#include "audio/piece_audio.h"
#include "files/output_place.h"
#include "files/temporary_output.h"
#include "radio/radio_piece.h"

namespace {

constexpr char MP3_SUFFIX[] = ".mp3";

int refuse(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "quindelia-radio: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

// Renders the piece: its Ogg Opus stream into `ogg` or, with `mp3`, its
// MP3 frames made so far, alone, into `mp3_frames` (the stream goes on
// into the next piece).
bool render_into(const std::string& font, const RadioPiece& piece, Mp3Stream* mp3,
                 std::vector<uint8_t>* ogg, std::vector<uint8_t>* mp3_frames, std::string* why) {
  PieceAudio audio;
  if (!audio.begin(font, piece.midi, piece_tags(piece.name, piece.piece),
                   serial_of_piece(piece.second, 0), piece.frames, why))
    return false;
  if (mp3 != nullptr) {
    audio.add_mp3(mp3);
    audio.mp3_only();
  }
  while (!audio.done())
    if (!audio.advance(piece.frames, why)) return false;
  *ogg = audio.take();
  if (mp3 != nullptr) *mp3_frames = mp3->take();
  return true;
}

}  // namespace

bool names_mp3_file(const std::string& target) {
  const size_t length = sizeof MP3_SUFFIX - 1;
  if (target.size() <= length) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(target[target.size() - length + i])) !=
        MP3_SUFFIX[i])
      return false;
  return true;
}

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
  // An MP3 file is one MP3 stream through the chain, as the radio's MP3
  // mount has it, from the same rendering.
  Mp3Stream mp3;
  const bool as_mp3 = !to_standard_output && names_mp3_file(target);
  if (as_mp3 && !mp3.begin(&why)) return refuse(target, why);
  time_t second = start;
  for (int i = 0; i <= count; ++i) {
    std::vector<uint8_t> bytes;
    if (i == count) {
      if (!as_mp3) break;
      // What LAME holds of the last piece.
      if (!mp3.finish(&why)) return refuse(target, why);
      bytes = mp3.take();
    } else {
      RadioPiece piece;
      if (!compose_radio_piece(second, &piece, &why)) return refuse("the chain", why);
      std::vector<uint8_t> ogg, mp3_frames;
      if (!render_into(font, piece, as_mp3 ? &mp3 : nullptr, &ogg, &mp3_frames, &why))
        return refuse(piece.name, why);
      bytes = as_mp3 ? std::move(mp3_frames) : std::move(ogg);
      second = static_cast<time_t>(piece.next_second);
    }
    if (to_standard_output) {
      if (!write_all(STDOUT_FILENO, bytes.data(), bytes.size())) {
        // A reader that has gone (a pipe to head, say) wants no more.
        if (errno == EPIPE) return 0;
        return refuse("standard output", std::string("cannot be written: ") + std::strerror(errno));
      }
    } else if (!file.write(bytes.data(), bytes.size(), &why)) {
      return refuse(target, why);
    }
  }
  if (!to_standard_output && !file.commit(&why)) return refuse(target, why);
  return 0;
}
