// quindelia-radio: an endless chain of pieces as a chained Ogg Opus stream,
// live to an Icecast server (with an MP3 mount beside it, or instead) or,
// for a given number of pieces, to a file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "audio/sound_font.h"
#include "options/command_line.h"
#include "radio/live_radio.h"
#include "radio/radio_file.h"
#include "radio/radio_options.h"
#include "radio/radio_signals.h"
#include "radio/stream_url.h"

#ifndef QUINDELIA_VERSION
// Used only when the build defines no version, so that PROGRAM still has a text for it.
#define QUINDELIA_VERSION "unknown"
#endif

namespace {

constexpr char USAGE[] =
    "usage: quindelia-radio [--password-file FILE] http://HOST:PORT/MOUNT\n"
    "                       [http://HOST:PORT/MOUNT.mp3]\n"
    "       quindelia-radio --pieces N FILE|-\n";
constexpr char HELP[] =
    "Plays romantic piano music without end: the piece of the second it\n"
    "starts, then the piece of the second at which that one's sound has died\n"
    "away and a breath of half a second has passed, and so on, each a new\n"
    "Ogg Opus stream with its own tags.\n"
    "\n"
    "With an address, streams live to that Icecast mount as its source user,\n"
    "at the pace of real time, and prints a line for each piece as it\n"
    "begins. A mount whose name ends in .mp3 gets MP3 at 128 kb/s, with each\n"
    "piece's name as its title; any other, Ogg Opus. Given two addresses, an\n"
    "MP3 mount and an Ogg Opus one, it feeds both from one rendering. The\n"
    "password comes from the environment variable\n"
    "QUINDELIA_RADIO_PASSWORD or the first line of the file given, never\n"
    "from the command line. SIGINT or SIGTERM ends the stream.\n"
    "\n"
    "  --password-file FILE  read the source password from FILE\n"
    "  --pieces N FILE       write the first N pieces of the chain that starts\n"
    "                        now to FILE (- for standard output), as fast as\n"
    "                        they can be made: as MP3 when FILE ends in .mp3,\n"
    "                        else as Ogg Opus\n"
    "  --help                show this help and end\n"
    "  --version             show the version and end\n"
    "  --                    end of options\n";

constexpr ProgramText PROGRAM = {"quindelia-radio", QUINDELIA_VERSION, USAGE, HELP};

}  // namespace

// Checks the command line before it looks for the sound font or the password, then either writes a
// file with write_chain or streams with run_live_radio; the result of either is the exit status.
// Both take the same start second, read once.
int main(int argc, char** argv) {
  // Ignored, so that a write past the file size limit fails with an error that the writer can
  // report, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Likewise, a write to a pipe or socket whose reader has gone returns EPIPE instead of ending
  // the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::string pieces, password_file;
  bool has_pieces = false, has_password_file = false;
  std::vector<std::string> operands;
  int status = 0;
  if (!read_command_line(argc, argv, PROGRAM,
                         {{"--pieces", &pieces, &has_pieces},
                          {"--password-file", &password_file, &has_password_file}},
                         &operands, &status))
    return status;
  // One file with --pieces, else one or two addresses.
  if (operands.empty() || operands.size() > (has_pieces ? 1 : 2)) return usage_error(PROGRAM, "");
  if (has_pieces && has_password_file)
    return usage_error(PROGRAM, "--pieces writes a file and needs no password");

  // One reading of the clock: the chain is that of this second.
  const time_t start = std::time(nullptr);
  // Usage first, so that a wrong command is told as such whatever else is
  // missing.
  int count = 0;
  if (has_pieces && !parse_piece_count(pieces, &count))
    return usage_error(PROGRAM,
                       "--pieces takes a whole number from 1 to " + std::to_string(MAX_PIECES));
  if (has_password_file && password_file.empty())
    return usage_error(PROGRAM, "--password-file needs the name of a file");
  std::vector<StreamUrl> urls;
  std::string why;
  // With --pieces the operand is a file name, so no address is read and urls stays empty.
  for (size_t i = 0; i < operands.size() && !has_pieces; ++i) {
    StreamUrl url;
    if (!parse_stream_url(operands[i], &url, &why)) return usage_error(PROGRAM, why);
    urls.push_back(url);
  }
  // The mounts /a.opus and /a.mp3 pass together; two MP3 mounts or two Ogg Opus mounts do not.
  if (urls.size() == 2 && urls[0].mp3 == urls[1].mp3)
    return usage_error(
        PROGRAM, "two addresses are an Ogg Opus mount and an MP3 mount (its name ending in .mp3)");

  const std::string font = find_sound_font();
  if (font.empty()) {
    std::string places;
    for (const std::string& place : sound_font_places()) places += " " + place;
    std::fprintf(stderr, "quindelia-radio: piano.sf3: not found; looked for%s\n", places.c_str());
    return 1;
  }
  // File mode ends here: the password, the line buffering and the signal set-up below serve only
  // the live stream.
  if (has_pieces) return write_chain(start, count, operands[0], font);

  // Called before the password is read, so that no core dump can hold it.
  forbid_core_dumps();
  std::string password;
  // password_file is empty only when the option was not given, as an empty name was refused above.
  // The pointer from getenv is null when the variable is unset.
  if (!read_password(password_file, std::getenv(PASSWORD_VARIABLE), &password, &why)) {
    std::fprintf(stderr, "quindelia-radio: %s\n", why.c_str());
    // The status is 1 when a password file was named, 2 when the password had to come from the
    // environment.
    return has_password_file ? 1 : 2;
  }
  // Must follow read_password: the pointer from getenv leads into the environment itself, which
  // this call changes.
  erase_password_variable();
  // One line at a time, also into a pipe or the journal.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  set_up_radio_signals();
  return run_live_radio(start, urls, password, font);
}
