// Counts what a pianist would stumble on in the spelling of the scores of
// the seeds named: for each, the black keys spelt against the only side
// (sharps or flats) their bar's notes fit, against the side their harmony
// demands (all of them, and those that no note sounding with them on
// another staff accounts for), and the respellings of a pitch
// class on one staff from one bar to the next (all of them, the most on one
// staff, and those where the two bars' notes fit one key), as
// count_spelling counts them; and the sums over all the seeds.
// Usage: spelling_of_seeds SEED...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "midi_file/midi_reader.h"
#include "score/pitch_spelling.h"
#include "test_support.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: spelling_of_seeds SEED...\n");
    return 2;
  }
  auto print = [](const char* what, const SpellingCounts& c) {
    std::printf("%s: against the bar's side %d, against the side %d (alone %d), ", what,
                c.against_bar_side, c.against_side, c.against_side_alone);
    std::printf("respellings %d (most on a staff %d, unmoved %d)\n", c.respellings,
                c.most_on_a_staff, c.unmoved);
  };
  SpellingCounts sum;
  for (int a = 1; a < argc; ++a) {
    const int32_t seed = static_cast<int32_t>(std::strtol(argv[a], nullptr, 10));
    const Bytes file = piece_bytes(seed);
    ReadPiece piece;
    std::string error;
    if (!read_midi(file.data(), file.size(), &piece, &error)) {
      std::fprintf(stderr, "seed %d: %s\n", seed, error.c_str());
      return 1;
    }
    const SpellingCounts c = count_spelling(piece.voices, spell_piece(piece.voices));
    print(("seed " + std::to_string(seed)).c_str(), c);
    sum.against_bar_side += c.against_bar_side;
    sum.against_side += c.against_side;
    sum.against_side_alone += c.against_side_alone;
    sum.respellings += c.respellings;
    sum.unmoved += c.unmoved;
    if (c.most_on_a_staff > sum.most_on_a_staff) sum.most_on_a_staff = c.most_on_a_staff;
  }
  print("all", sum);
  return 0;
}
