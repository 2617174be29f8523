// Runs quindelia-radio as a user does, for what needs no server: its usage,
// the password that must not come from the command line, and its file mode
// to a standard output that is closed. CI runs it live against Icecast.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "radio/radio_file.h"
#include "radio/radio_options.h"
#include "test_support.h"

namespace {

ProgramRun run_radio(const TempDir& dir, const std::string& arguments, const std::string& before = "",
                      const std::string& after = "") {
  return run_program(QUINDELIA_RADIO_PROGRAM, dir, arguments, before, after);
}

constexpr char USAGE[] =
    "usage: quindelia-radio [--password-file FILE] http://HOST:PORT/MOUNT\n"
    "       quindelia-radio --pieces N FILE|-\n";

}  // namespace

TEST(RadioProgram, RefusesWhatItCannotUse) {
  TempDir dir;
  {
    FILE* f = std::fopen((dir.path() + "/empty").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  {
    FILE* f = std::fopen((dir.path() + "/big").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string line(5000, 'x');
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
  // A password file is the owner's alone (or its group's); one that every
  // user can read, or a link, is refused.
  ASSERT_EQ(chmod((dir.path() + "/empty").c_str(), 0600), 0);
  ASSERT_EQ(chmod((dir.path() + "/big").c_str(), 0640), 0);
  {
    FILE* f = std::fopen((dir.path() + "/world").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("s3cret\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(chmod((dir.path() + "/world").c_str(), 0604), 0);
  ASSERT_EQ(symlink("empty", (dir.path() + "/link").c_str()), 0);
  const std::string url = "http://127.0.0.1:9/radio.opus";
  struct Case {
    std::string arguments;
    std::string message;
    int status;
  } cases[] = {
      {"", USAGE, 2},
      {"a b", USAGE, 2},
      {"--loud " + url, std::string("quindelia-radio: unknown option --loud\n") + USAGE, 2},
      {"--pieces", std::string("quindelia-radio: --pieces needs a value\n") + USAGE, 2},
      {"--pieces 0 -", std::string("quindelia-radio: --pieces takes a whole number from 1 to 100000\n") + USAGE, 2},
      {"--pieces 3x -", std::string("quindelia-radio: --pieces takes a whole number from 1 to 100000\n") + USAGE, 2},
      {"--pieces 2 --password-file empty -",
       std::string("quindelia-radio: --pieces writes a file and needs no password\n") + USAGE, 2},
      {"ftp://h/x", std::string("quindelia-radio: the address must begin with http://\n") + USAGE, 2},
      {"http://source:hackme@127.0.0.1:9/radio.opus",
       std::string("quindelia-radio: no user or password in the address: the password comes "
                   "from QUINDELIA_RADIO_PASSWORD or --password-file\n") + USAGE, 2},
      {url, "quindelia-radio: no password: set QUINDELIA_RADIO_PASSWORD or name a file that "
            "holds it with --password-file\n", 2},
      {"--password-file missing " + url,
       "quindelia-radio: missing: No such file or directory\n", 1},
      {"--password-file empty " + url, "quindelia-radio: empty: its first line is empty\n", 1},
      {"--password-file . " + url, "quindelia-radio: .: not a regular file\n", 1},
      {"--password-file big " + url,
       "quindelia-radio: big: larger than 4 KiB, too large for a password\n", 1},
      {"--password-file world " + url,
       "quindelia-radio: world: readable by every user, refused for a password: chmod o-r "
       "world\n", 1},
      {"--password-file link " + url,
       "quindelia-radio: link: a symbolic link, refused for a password: name the file itself\n",
       1},
      {"--password-file '' " + url,
       std::string("quindelia-radio: --password-file needs the name of a file\n") + USAGE, 2},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_radio(dir, c.arguments, "unset QUINDELIA_RADIO_PASSWORD;");
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.errors, c.message) << c.arguments;
    EXPECT_EQ(run.output, "") << c.arguments;
    EXPECT_EQ(dir.entries().size(), 4u) << c.arguments;
  }
}

TEST(RadioProgram, AnswersHelpAndVersion) {
  TempDir dir;
  ProgramRun run = run_radio(dir, "--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.rfind(USAGE, 0), 0u);
  run = run_radio(dir, "--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, std::string("quindelia-radio ") + QUINDELIA_VERSION_TEXT + "\n");
  // A standard output that cannot take the text is a failure.
  const std::string err = dir.path() + ".err";
  const int raw = std::system(("'" + std::string(QUINDELIA_RADIO_PROGRAM) + "' --help >/dev/full 2>'" +
                               err + "'").c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
  EXPECT_EQ(text_of(read_file(err)), "quindelia-radio: standard output: No space left on device\n");
  std::remove(err.c_str());
}

// A copy of the program in a folder of its own finds no piano beside it;
// a wrong command is still told as a usage error.
TEST(RadioProgram, TellsAUsageErrorBeforeAMissingPiano) {
  TempDir dir;
  const std::string copy = dir.path() + "/quindelia-radio";
  ASSERT_EQ(std::system(("cp '" + std::string(QUINDELIA_RADIO_PROGRAM) + "' '" + copy + "'").c_str()), 0);
  auto run = [&](const std::string& arguments) {
    const std::string command = "'" + copy + "' " + arguments + " >/dev/null 2>&1 </dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  if (run("--pieces 1 " + dir.path() + "/a.opus") != 1) GTEST_SKIP() << "a piano is installed";
  EXPECT_EQ(run("--pieces 0 -"), 2);
  EXPECT_EQ(run("ftp://h/x"), 2);
  EXPECT_EQ(run("--password-file '' http://127.0.0.1:9/radio.opus"), 2);
}

TEST(RadioProgram, AClosedStandardOutputEndsTheFileModeQuietly) {
  TempDir dir;
  const ProgramRun run = run_radio(dir, "--pieces 2 -", "", "| head -c 100");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output.substr(0, 4), "OggS");
  EXPECT_EQ(dir.entries().size(), 0u);
}

TEST(RadioOptions, ReadsACountOfPiecesAndThePassword) {
  int count = 0;
  EXPECT_TRUE(parse_piece_count("1", &count));
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(parse_piece_count("100000", &count));
  EXPECT_EQ(count, 100000);
  for (const char* wrong : {"", "0", "100001", "-1", "+3", "1e3", "999999999999"})
    EXPECT_FALSE(parse_piece_count(wrong, &count)) << wrong;

  TempDir dir;
  const std::string file = dir.path() + "/password";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("s3cret\r\nsecond line\n", f);
  std::fclose(f);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  std::string password, why;
  EXPECT_TRUE(read_password(file, "from the environment", &password, &why));
  EXPECT_EQ(password, "s3cret");
  EXPECT_TRUE(read_password("", "from the environment", &password, &why));
  EXPECT_EQ(password, "from the environment");
  EXPECT_FALSE(read_password("", "", &password, &why));
  EXPECT_FALSE(read_password("", nullptr, &password, &why));
}

TEST(RadioFile, GivesEachPieceOfAChainItsOwnSerialNumber) {
  EXPECT_NE(serial_of_piece(1797169357, 0), serial_of_piece(1797169511, 0));
  EXPECT_NE(serial_of_piece(1797169357, 0), serial_of_piece(1797169357, 48000));
  EXPECT_EQ(serial_of_piece(1797169357, 0), serial_of_piece(1797169357, 0));
}
