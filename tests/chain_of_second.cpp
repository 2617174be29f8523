// The chain's rule as the native programs apply it, for the page's tests to
// compare the module's with: chain_of_second SECOND prints, for the piece of
// that second, where its sound ends (in microseconds) and the second whose
// piece follows it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chain/piece_chain.h"
#include "midi_file/midi_reader.h"
#include "test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: chain_of_second SECOND\n");
    return 2;
  }
  const long long second = std::strtoll(argv[1], nullptr, 10);
  const int32_t low = static_cast<int32_t>(second & 0xFFFF);
  const Bytes bytes = piece_bytes(low >= 0x8000 ? low - 0x10000 : low);
  ReadPiece piece;
  std::string why;
  if (!read_midi(bytes.data(), bytes.size(), &piece, &why)) {
    std::fprintf(stderr, "chain_of_second: %s\n", why.c_str());
    return 1;
  }
  const int64_t sound = piece_sound_microseconds(piece);
  std::printf("%lld %lld\n", static_cast<long long>(sound),
              static_cast<long long>(next_piece_second(second, sound)));
  return 0;
}
