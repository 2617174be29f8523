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

std::string read_text(const std::string& path) { return text_of(read_file(path)); }

// Runs the program in `dir` under TZ=UTC with `arguments`, with the
// variables of `environment` ("NAME=value ...") set for it alone.
ProgramRun run_quindelia(const TempDir& dir, const std::string& arguments,
                         const std::string& environment = "") {
  return run_program(QUINDELIA_PROGRAM, dir, arguments, "TZ=UTC " + environment);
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
  const time_t started = std::time(nullptr);
  const ProgramRun run = run_quindelia(dir, "");
  const time_t ended = std::time(nullptr);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  const std::vector<std::string> entries = dir.entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string& name = entries[0];
  EXPECT_EQ(run.output, expected_report(name));

  time_t named = 0;
  for (time_t t = started; t <= ended; ++t)
    if (name_at(t) == name) named = t;
  ASSERT_NE(named, 0) << name << " is not a time of the run";
  const Bytes file = read_file(dir.path() + "/" + name);
  EXPECT_EQ(check_midi_file(file, 10), "");
  EXPECT_EQ(file, piece_bytes(seed_of_clock(named)))
      << name << " does not hold the piece of its second";
}

#ifdef STEPPING_CLOCK

// With the clock at one second, a run with arguments is a run without: the
// same name, report and piece.
TEST_F(ProgramTest, ArgumentsChangeNothing) {
  const std::string name = name_at(THURSDAY_2_JANUARY_2003);
  for (const char* arguments : {"--help", "-o other.mid", "'' x y z", "/"}) {
    TempDir dir;
    const ProgramRun run = run_quindelia(dir, arguments, stepping_clock_at(THURSDAY_2_JANUARY_2003));
    EXPECT_EQ(run.status, 0) << arguments;
    EXPECT_EQ(run.output, expected_report(name)) << arguments;
    EXPECT_EQ(run.errors, "") << arguments;
    ASSERT_EQ(dir.entries(), std::vector<std::string>{name}) << arguments;
    EXPECT_EQ(read_file(dir.path() + "/" + name), piece_bytes(seed_of_clock(THURSDAY_2_JANUARY_2003)))
        << arguments;
  }
}

TEST_F(ProgramTest, OneClockReadingNamesAndMakesThePiece) {
  // With a clock that moves at every read, a second reading would name the
  // file after a later second than the one whose piece it holds.
  for (const long long start :
       {static_cast<long long>(THURSDAY_2_JANUARY_2003),
        65536LL * 26000 - 1,  // the last second of seed -1; seed 0 follows
        (1LL << 31) - 1, 1LL << 31, 1LL << 32, 4102444800LL}) {
    TempDir dir;
    const ProgramRun run = run_quindelia(dir, "", stepping_clock_at(start));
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
  const ProgramRun run = run_quindelia(dir, "", stepping_clock_at(-1));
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
        run_quindelia(dir, "", stepping_clock_at(THURSDAY_2_JANUARY_2003));
    EXPECT_EQ(run.status, c.status & 0xFF) << c.what;  // -1 exits as 255
    EXPECT_EQ(run.output, expected_report(name) + c.last_line) << c.what;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name}) << c.what;
  }
}

// Runs the program in `dir` under TZ=UTC with the stepping clock at `start`,
// with its files allowed to grow to `limit` bytes only: the disk "fills up"
// at that byte. prlimit sets the limit, and with SIGXFSZ ignored, writes past
// it fail with EFBIG. The report goes through a pipe, which the limit does
// not touch, and the status through a file written by the shell.
ProgramRun run_with_file_size_limit(const TempDir& dir, long long start,
                                    size_t limit) {
  const std::string n = std::to_string(limit);
  const std::string out = dir.path() + ".out";
  const std::string status = dir.path() + ".status";
  const std::string command =
      "cd '" + dir.path() + "' && trap '' XFSZ && { prlimit --fsize=" + n +
      ":" + n + " env TZ=UTC " + stepping_clock_at(start) + " '" +
      QUINDELIA_PROGRAM + "' </dev/null; echo $? >'" + status + "'; } | cat >'" +
      out + "'";
  ProgramRun run;
  if (std::system(command.c_str()) != 0) return run;
  run.output = read_text(out);
  run.status = std::stoi("0" + read_text(status));
  std::remove(out.c_str());
  std::remove(status.c_str());
  return run;
}

// Wherever the disk fills, the run ends in the write error with status 255.
// A short piece sits in the stdio buffer until a seek or the close writes it
// out, so a cut near its end shows only in the result of the close.
TEST_F(ProgramTest, AFullDiskIsCaughtAtEveryByte) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prlimit (util-linux) is not installed";
  for (const int32_t seed : {-15778, 10383}) {  // the shortest, the longest
    // A second of the year 2019 whose piece is that of `seed`.
    const long long start = 65536LL * 24000 + (seed & 0xFFFF);
    ASSERT_EQ(seed_of_clock(static_cast<time_t>(start)), seed);
    const std::string name = name_at(static_cast<time_t>(start));
    const Bytes whole = piece_bytes(seed);
    ASSERT_EQ(check_midi_file(whole, 10), "");

    std::vector<size_t> cuts = {0, 1, 10};  // nothing, one byte, in the header
    // The length field of each voice track, which a seek back patches.
    for (size_t track = 14 + 8 + read_u32(whole, 18); track < whole.size();
         track += 8 + read_u32(whole, track + 4))
      cuts.push_back(track + 4);
    ASSERT_EQ(cuts.size(), 3u + 9u);
    cuts.push_back(whole.size() - 1);  // only the end of track is missing

    for (const size_t cut : cuts) {
      TempDir dir;
      const ProgramRun run = run_with_file_size_limit(dir, start, cut);
      EXPECT_EQ(run.status, 255) << "seed " << seed << ", cut at byte " << cut;
      EXPECT_EQ(run.output,
                expected_report(name) + "Error writing file " + name + ".\n")
          << "seed " << seed << ", cut at byte " << cut;
      EXPECT_LE(read_file(dir.path() + "/" + name).size(), cut);
    }
    // Room for the whole file: the limit itself breaks nothing.
    TempDir dir;
    const ProgramRun run = run_with_file_size_limit(dir, start, whole.size());
    EXPECT_EQ(run.status, 0) << "seed " << seed;
    EXPECT_EQ(run.output, expected_report(name));
    EXPECT_EQ(read_file(dir.path() + "/" + name), whole) << "seed " << seed;
  }
}

#endif  // STEPPING_CLOCK

#endif  // _WIN32
