// Runs the quindelia program as a user does, in a fresh directory, and
// checks what it prints, the file it writes and its exit status.
#ifdef _WIN32

#include <gtest/gtest.h>

TEST(Program, RunsOnlyOnPosixSystems) {
  GTEST_SKIP() << "these tests start the program through a POSIX shell, read "
                  "its wait status and preload a clock into it; the Windows "
                  "program is run under wine by the CI script instead";
}

#else

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "compose/random_source.h"
#include "output/output_file.h"
#include "test_support.h"

namespace {

struct ProgramRun {
  int status = -1;
  std::string output;
  std::string errors;
  time_t started = 0;
  time_t ended = 0;
};

std::string read_text(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the program in `dir` under TZ=UTC with `arguments`, with the
// variables of `environment` ("NAME=value ...") set for it alone.
ProgramRun run_program(const TempDir& dir, const std::string& arguments,
                       const std::string& environment = "") {
  ProgramRun run;
  const std::string command = "cd '" + dir.path() + "' && TZ=UTC " +
                              environment + " '" + QUINDELIA_PROGRAM + "' " +
                              arguments + " >'" + dir.path() + ".out' 2>'" +
                              dir.path() + ".err' </dev/null";
  run.started = std::time(nullptr);
  const int raw = std::system(command.c_str());
  run.ended = std::time(nullptr);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.output = read_text(dir.path() + ".out");
  run.errors = read_text(dir.path() + ".err");
  std::remove((dir.path() + ".out").c_str());
  std::remove((dir.path() + ".err").c_str());
  return run;
}

std::string name_at(time_t t) {
  char name[FILE_NAME_LENGTH + 1];
  return piece_file_name(t, name) ? name : "";
}

#ifdef STEPPING_CLOCK
// The environment that gives the program a clock starting at `start` and
// moving one second at every read.
std::string stepping_clock_at(long long start) {
  return "LD_PRELOAD='" STEPPING_CLOCK "' STEPPING_CLOCK_START=" +
         std::to_string(start);
}
#endif

constexpr time_t THURSDAY_2_JANUARY_2003 = 1041476645;  // 03:04:05 UTC

}  // namespace

class ProgramTest : public testing::Test {
 protected:
  ScopedTimeZone tz_{"UTC"};
};

TEST_F(ProgramTest, WritesThePieceOfTheSecondItsNameGives) {
  TempDir dir;
  const ProgramRun run = run_program(dir, "");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  const std::vector<std::string> entries = dir.entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string& name = entries[0];
  EXPECT_EQ(run.output, expected_report(name));

  time_t named = 0;
  for (time_t t = run.started; t <= run.ended; ++t)
    if (name_at(t) == name) named = t;
  ASSERT_NE(named, 0) << name << " is not a time of the run";
  const Bytes file = read_file(dir.path() + "/" + name);
  EXPECT_EQ(check_midi_file(file, 10), "");
  EXPECT_EQ(file, piece_bytes(seed_of_clock(named)))
      << name << " does not hold the piece of its second";
}

TEST_F(ProgramTest, ArgumentsChangeNothing) {
  for (const char* arguments : {"--help", "-o other.mid", "'' x y z", "/"}) {
    TempDir dir;
    const ProgramRun run = run_program(dir, arguments);
    EXPECT_EQ(run.status, 0) << arguments;
    const std::vector<std::string> entries = dir.entries();
    ASSERT_EQ(entries.size(), 1u) << arguments;
    EXPECT_EQ(run.output, expected_report(entries[0])) << arguments;
    EXPECT_EQ(check_midi_file(read_file(dir.path() + "/" + entries[0]), 10), "");
  }
}

#ifdef STEPPING_CLOCK

TEST_F(ProgramTest, OneClockReadingNamesAndMakesThePiece) {
  // With a clock that moves at every read, a second reading would name the
  // file after a later second than the one whose piece it holds.
  for (const long long start :
       {static_cast<long long>(THURSDAY_2_JANUARY_2003),
        65536LL * 26000 - 1,  // the last second of seed -1; seed 0 follows
        (1LL << 31) - 1, 1LL << 31, 1LL << 32, 4102444800LL}) {
    TempDir dir;
    const ProgramRun run = run_program(dir, "", stepping_clock_at(start));
    const std::string name = name_at(static_cast<time_t>(start));
    ASSERT_EQ(run.status, 0) << start;
    EXPECT_EQ(run.output, expected_report(name)) << start;
    ASSERT_EQ(dir.entries(), std::vector<std::string>{name}) << start;
    EXPECT_EQ(read_file(dir.path() + "/" + name),
              piece_bytes(seed_of_clock(static_cast<time_t>(start))))
        << name << " does not hold the piece of its second";
  }
}

TEST_F(ProgramTest, FailedClockReadingWritesNothing) {
  TempDir dir;
  const ProgramRun run = run_program(dir, "", stepping_clock_at(-1));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Error reading the clock.\n");
  EXPECT_TRUE(dir.entries().empty());
}

TEST_F(ProgramTest, FailuresAreReportedWithTheirStatus) {
  const std::string name = name_at(THURSDAY_2_JANUARY_2003);
  for (const FailureCase& c : failure_cases(name)) {
    TempDir dir;
    ASSERT_EQ(c.prepare(dir.path() + "/" + name), 0) << c.what;
    const ProgramRun run =
        run_program(dir, "", stepping_clock_at(THURSDAY_2_JANUARY_2003));
    EXPECT_EQ(run.status, c.status & 0xFF) << c.what;  // -1 exits as 255
    EXPECT_EQ(run.output, expected_report(name) + c.last_line) << c.what;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name}) << c.what;
  }
}

#endif  // STEPPING_CLOCK

#endif  // _WIN32
