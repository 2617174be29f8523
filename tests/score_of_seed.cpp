// For the checks in CI: writes the MIDI file and the score of each seed from
// FIRST to LAST (every STEPth, when given) into DIRECTORY as SEED.mid and
// SEED.musicxml, and prints one digest of all the scores it wrote, in seed
// order, so that CI can pin the scores of every piece. With --piano first,
// the score is the piano score, SEED.piano.musicxml.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

int main(int argc, char** argv) {
  const bool piano = argc > 1 && std::string(argv[1]) == "--piano";
  if (piano) {
    --argc;
    ++argv;
  }
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: score_of_seed [--piano] FIRST LAST DIRECTORY [STEP]\n");
    return 2;
  }
  const long first = std::strtol(argv[1], nullptr, 10), last = std::strtol(argv[2], nullptr, 10);
  const long step = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 1;
  if (step < 1) return 2;
  uint64_t digest = 0;
  for (long seed = first; seed <= last; seed += step) {
    const Bytes file = piece_bytes(static_cast<int32_t>(seed));
    std::string error;
    const std::string score = piano ? piano_score_of(file, &error) : score_of(file, &error);
    if (score.empty()) {
      std::fprintf(stderr, "seed %ld: %s\n", seed, error.c_str());
      return 1;
    }
    const std::string base = std::string(argv[3]) + "/" + std::to_string(seed);
    FILE* midi = std::fopen((base + ".mid").c_str(), "wb");
    FILE* xml = std::fopen((base + (piano ? ".piano.musicxml" : ".musicxml")).c_str(), "wb");
    if (!midi || !xml) return 1;
    std::fwrite(file.data(), 1, file.size(), midi);
    std::fwrite(score.data(), 1, score.size(), xml);
    if (std::fclose(midi) != 0 || std::fclose(xml) != 0) return 1;
    digest = add_to_digest(digest, score);
  }
  std::printf("%016" PRIx64 "\n", digest);
  return 0;
}
