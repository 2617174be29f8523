// Counts what a reader of the scores of seeds FIRST to LAST (every STEPth,
// when given) would find beyond three ledger lines: the bars that hold such
// a note, the notes, and the most ledger lines any note needs, read from the
// scores as written (clefs and octave lines included).
// Usage: ledger_lines_of_seeds FIRST LAST [STEP]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: ledger_lines_of_seeds FIRST LAST [STEP]\n");
    return 2;
  }
  const long first = std::strtol(argv[1], nullptr, 10), last = std::strtol(argv[2], nullptr, 10);
  const long step = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
  if (step < 1) return 2;
  long scores = 0, scores_over = 0, bars = 0, notes = 0;
  int32_t most = 0;
  for (long seed = first; seed <= last; seed += step) {
    std::string error;
    const std::string score = score_of(piece_bytes(static_cast<int32_t>(seed)), &error);
    if (score.empty()) {
      std::fprintf(stderr, "seed %ld: %s\n", seed, error.c_str());
      return 1;
    }
    const LedgerLines found = ledger_lines_shown(score);
    ++scores;
    if (found.bars_over > 0) ++scores_over;
    bars += found.bars_over;
    notes += found.notes_over;
    most = std::max(most, found.most);
  }
  std::printf("scores %ld, with a note over three ledger lines %ld, bars %ld, notes %ld, most %d\n",
              scores, scores_over, bars, notes, most);
  return 0;
}
