// quindelia-score: writes the score of a piece's MIDI file as MusicXML,
// beside it or under the name given, and prints the name it wrote: the open
// score, or with --piano the piano score.
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "files/standard_output.h"
#include "options/command_line.h"
#include "score/score_file.h"

namespace {

constexpr const char* USAGE = "usage: quindelia-score [--piano] [--] PIECE.mid [SCORE.musicxml]\n";
// After the usage and a blank line.
constexpr const char* HELP =
    "\n"
    "Writes the score of a MIDI file as MusicXML 4.0: beside it, with .mid or\n"
    ".midi replaced by .musicxml, or under the name given; prints the name.\n"
    "\n"
    "  --piano    a piano score, on two staves (three where the range demands),\n"
    "             in place of the open score's staff for each voice\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options: a file name that begins with a dash follows\n";
constexpr ProgramText PROGRAM = {"quindelia-score", QUINDELIA_VERSION, USAGE, HELP};

// Takes --piano out of the arguments before any "--", the one option that
// takes no value besides --help and --version; returns whether it was there.
bool take_piano_option(std::vector<char*>* arguments) {
  bool piano = false;
  for (size_t i = 1; i < arguments->size();) {
    const std::string argument = (*arguments)[i];
    if (argument == "--") break;
    if (argument == "--piano") {
      piano = true;
      arguments->erase(arguments->begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return piano;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file size limit a write then fails with EFBIG, and the partly
  // written temporary file is removed, instead of the process being killed
  // with the file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::vector<char*> arguments(argv, argv + argc);
  const bool piano = take_piano_option(&arguments);
  std::vector<std::string> files;
  int status = 0;
  if (!read_command_line(static_cast<int>(arguments.size()), arguments.data(), PROGRAM, {},
                         &files, &status))
    return status;
  if (files.empty() || files.size() > 2) return usage_error(PROGRAM, "");
  const std::string& input = files[0];
  const std::string output = files.size() == 2 ? files[1] : score_name_for(input);
  status = write_score_file(input, output, piano ? ScoreLayout::PIANO : ScoreLayout::OPEN);
  if (status == 0) std::printf("%s\n", output.c_str());
  return finish_standard_output("quindelia-score", status);
}
