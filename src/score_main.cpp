// quindelia-score: writes the score of a piece's MIDI file as MusicXML,
// beside it or under the name given, and prints the name it wrote.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/standard_output.h"
#include "score/score_file.h"

namespace {

constexpr const char* USAGE = "usage: quindelia-score [--] PIECE.mid [SCORE.musicxml]\n";
constexpr const char* HELP =
    "Writes the score of a MIDI file as MusicXML 4.0: beside it, with .mid or\n"
    ".midi replaced by .musicxml, or under the name given; prints the name.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options: a file name that begins with a dash follows\n";

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file size limit a write then fails with EFBIG, and the partly
  // written temporary file is removed, instead of the process being killed
  // with the file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::vector<std::string> files;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
    } else if (options && std::strcmp(arg, "--help") == 0) {
      std::printf("%s\n%s", USAGE, HELP);
      return finish_standard_output("quindelia-score", 0);
    } else if (options && std::strcmp(arg, "--version") == 0) {
      std::printf("quindelia-score %s\n", QUINDELIA_VERSION);
      return finish_standard_output("quindelia-score", 0);
    } else if (options && arg[0] == '-' && arg[1] != '\0') {
      std::fprintf(stderr, "quindelia-score: unknown option %s\n%s", arg, USAGE);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() || files.size() > 2) {
    std::fprintf(stderr, "%s", USAGE);
    return 2;
  }
  const std::string& input = files[0];
  const std::string output = files.size() == 2 ? files[1] : score_name_for(input);
  const int status = write_score_file(input, output);
  if (status == 0) std::printf("%s\n", output.c_str());
  return finish_standard_output("quindelia-score", status);
}
