// Writes the piece of one seed to a file, for comparing the program's output
// on other platforms with this build's: piece_of_seed SEED FILE.
#include <cstdio>
#include <cstdlib>

#include "compose/composer.h"
#include "output/midi_encoder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: piece_of_seed SEED FILE\n");
    return 2;
  }
  compose_piece_from_seed(static_cast<int32_t>(std::strtol(argv[1], nullptr, 10)));
  FILE* file = std::fopen(argv[2], "w+b");
  if (file == nullptr) return 1;
  const bool written = encode_midi(file);
  return std::fclose(file) == 0 && written ? 0 : 1;
}
