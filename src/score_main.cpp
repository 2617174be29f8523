// quindelia-score: writes the score of a piece's MIDI file as MusicXML,
// beside it or under the name given, and prints the name it wrote.
#include <cstdio>
#include <string>

#include "score/score_file.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quindelia-score PIECE.mid [SCORE.musicxml]\n");
    return 2;
  }
  const std::string input = argv[1];
  const std::string output = argc == 3 ? argv[2] : score_name_for(input);
  const int status = write_score_file(input, output);
  if (status == 0) std::printf("%s\n", output.c_str());
  return status;
}
