#include "output/output_file.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <regex>
#include <string>

#include "compose/composer.h"
#include "compose/random_source.h"
#include "test_support.h"

namespace {

std::string name_for(time_t t) {
  char name[FILE_NAME_LENGTH + 1];
  if (!piece_file_name(t, name)) return "(none)";
  return name;
}

constexpr time_t THURSDAY_2_JANUARY_2003 = 1041476645;  // 03:04:05 UTC
constexpr int32_t SEED_OF_THAT_THURSDAY = -21467;        // its low 16 bits

struct WriteResult {
  int status;
  std::string output;
};

// Composes the piece of `seed` and writes it as at clock reading `now`, in
// `dir`, capturing what it prints.
WriteResult write_in(const TempDir& dir, int32_t seed, time_t now) {
  ScopedWorkingDirectory cwd(dir.path());
  compose_piece_from_seed(seed);
  WriteResult run{};
  run.output = standard_output_of([&] { run.status = write_piece(now); });
  drain_stream();  // a failed open leaves the piece unread
  return run;
}

}  // namespace

TEST(OutputFile, NamesFromLocalTime) {
  const struct {
    const char* tz;
    time_t t;
    const char* name;
  } cases[] = {
      {"UTC", THURSDAY_2_JANUARY_2003, "Piece_Thu_Jan_02_03_04_05_2003.mid"},
      {"EST5", THURSDAY_2_JANUARY_2003, "Piece_Wed_Jan_01_22_04_05_2003.mid"},
      {"UTC", 1796860799, "Piece_Wed_Dec_09_23_59_59_2026.mid"},
      {"JST-9", 1796860799, "Piece_Thu_Dec_10_08_59_59_2026.mid"},
      {"UTC", 1709208000, "Piece_Thu_Feb_29_12_00_00_2024.mid"},
      {"UTC", 0, "Piece_Thu_Jan_01_00_00_00_1970.mid"},
      // Past the end of 32-bit time: 2^31 and 2^32 seconds, and 2100.
      {"UTC", 2147483648, "Piece_Tue_Jan_19_03_14_08_2038.mid"},
      {"UTC", 4294967296, "Piece_Sun_Feb_07_06_28_16_2106.mid"},
      {"UTC", 4102444800, "Piece_Fri_Jan_01_00_00_00_2100.mid"},
      {"UTC", 32535215999, "Piece_Wed_Dec_31_23_59_59_3000.mid"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(name_for(c.t), c.name) << c.tz << " " << c.t;
  }
}

TEST(OutputFile, EveryNameHasTheSameShape) {
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::regex shape(
      "Piece_[A-Z][a-z]{2}_[A-Z][a-z]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_"
      "[0-9]{4}\\.mid");
  // Over nine years in steps that visit every day, hour and second field.
  for (time_t t = 1500000000; t < 1790000000; t += 86400 * 3 + 3607) {
    const std::string name = name_for(t);
    ASSERT_EQ(name.size(), FILE_NAME_LENGTH) << name;
    ASSERT_TRUE(std::regex_match(name, shape)) << name;
  }
}

TEST(OutputFile, NamesStayEnglishInAnotherLocale) {
  ScopedTimeZone tz("UTC");
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
    GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed; to run this test, install a "
                    "German locale, or make one with `localedef -i de_DE -f UTF-8 "
                    "DIR/de_DE.UTF-8` and name its folder with LOCPATH=DIR, as CI does";
  const std::string name = name_for(1796860799);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(name, "Piece_Wed_Dec_09_23_59_59_2026.mid");
}

// The Windows C runtime converts readings from 1970 up to its _MAX__TIME64_T,
// 3001-01-01 07:59:59 UTC, only. Beyond that a name would need a conversion
// of our own, which could disagree with the platform's time zone; the clock
// error says honestly that no name can be made. Elsewhere names run from the
// first second of the year 1000 to the last of 9999; the seconds just
// outside are in NoNameForReadingsWithoutAFourDigitYear.
TEST(OutputFile, ReadingsBeyondTheYear3000AndBefore1970) {
  ScopedTimeZone tz("UTC");
  const struct {
    long long t;
    const char* name;
  } cases[] = {
      {32535244800, "Piece_Thu_Jan_01_08_00_00_3001.mid"},
      {253402300799, "Piece_Fri_Dec_31_23_59_59_9999.mid"},
      {-30610224000, "Piece_Wed_Jan_01_00_00_00_1000.mid"},
      {-31536000, "Piece_Wed_Jan_01_00_00_00_1969.mid"},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(name_for(static_cast<time_t>(c.t)), "(none)") << c.t;
#else
    EXPECT_EQ(name_for(static_cast<time_t>(c.t)), c.name) << c.t;
#endif
  }
}

TEST(OutputFile, NoNameForReadingsWithoutAFourDigitYear) {
  ScopedTimeZone tz("UTC");
  // The first second of 10000, the last of 999, and two far off. The last is
  // the last second whose year an int can hold: adding 1900 to its tm_year
  // would overflow.
  for (const long long t : {253402300800LL, -30610224001LL,
                            0x7FFFFFFFFFFFFFFFLL, 67768036191676799LL}) {
    char name[FILE_NAME_LENGTH + 1] = "unchanged";
    EXPECT_FALSE(piece_file_name(static_cast<time_t>(t), name)) << t;
    EXPECT_STREQ(name, "") << t;
  }
}

TEST(OutputFile, WritesThePieceAndReportsIt) {
  ScopedTimeZone tz("UTC");
  const std::string name = "Piece_Thu_Jan_02_03_04_05_2003.mid";
  TempDir dir;
  // An older file of the same name is replaced, not appended to.
  std::FILE* old = std::fopen((dir.path() + "/" + name).c_str(), "wb");
  ASSERT_NE(old, nullptr);
  for (int i = 0; i < 10000; ++i) std::fputc('x', old);
  std::fclose(old);

  const WriteResult run = write_in(dir, SEED_OF_THAT_THURSDAY, THURSDAY_2_JANUARY_2003);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, expected_report(name));
  EXPECT_EQ(read_file(dir.path() + "/" + name), piece_bytes(SEED_OF_THAT_THURSDAY));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
}

TEST(OutputFile, WritesPiecesPastTheEndOf32BitTime) {
  ScopedTimeZone tz("UTC");
  const struct {
    long long t;
    const char* name;
  } cases[] = {
      {2147483647, "Piece_Tue_Jan_19_03_14_07_2038.mid"},
      {2147483648, "Piece_Tue_Jan_19_03_14_08_2038.mid"},
      {4294967296, "Piece_Sun_Feb_07_06_28_16_2106.mid"},
      {4102444800, "Piece_Fri_Jan_01_00_00_00_2100.mid"},
  };
  for (const auto& c : cases) {
    const auto t = static_cast<time_t>(c.t);
    TempDir dir;
    const WriteResult run = write_in(dir, seed_of_clock(t), t);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.output, expected_report(c.name));
    ASSERT_EQ(dir.entries(), std::vector<std::string>{c.name});
    EXPECT_EQ(read_file(dir.path() + "/" + c.name), piece_bytes(seed_of_clock(t)))
        << c.name;
  }
}

#ifndef _WIN32
// A pipe at the name: "w+b" opens it for reading too, which never waits for
// a reader. An open for writing alone would wait for ever; the alarm turns
// that wait into a failure.
extern "C" void opening_the_pipe_blocked(int /*signal*/) {
  const char message[] = "the output file's open blocked on a pipe\n";
  if (write(2, message, sizeof message - 1) < 0) _exit(2);
  _exit(1);
}
#endif

TEST(OutputFile, FailuresAreReportedWithTheirStatus) {
  ScopedTimeZone tz("UTC");
  const std::string name = "Piece_Thu_Jan_02_03_04_05_2003.mid";
  for (const FailureCase& c : failure_cases(name)) {
    TempDir dir;
    ASSERT_EQ(c.prepare(dir.path() + "/" + name), 0) << c.what;
#ifndef _WIN32
    signal(SIGALRM, opening_the_pipe_blocked);
    alarm(10);
#endif
    const WriteResult run = write_in(dir, 0, THURSDAY_2_JANUARY_2003);
#ifndef _WIN32
    alarm(0);
#endif
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.output, expected_report(name) + c.last_line) << c.what;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name}) << c.what;
  }
#ifdef _WIN32
  GTEST_SKIP() << "checked a directory in the way only: Windows has no "
                  "/dev/full to fill and no named pipe in a directory";
#endif
}

TEST(OutputFile, FailedClockReadingWritesNothing) {
  TempDir dir;
  const WriteResult run = write_in(dir, 0, static_cast<time_t>(-1));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Error reading the clock.\n");
  EXPECT_TRUE(dir.entries().empty());

  ScopedTimeZone tz("UTC");
  const WriteResult far = write_in(dir, 0, static_cast<time_t>(253402300800LL));
  EXPECT_EQ(far.status, 1);
  EXPECT_EQ(far.output, "Error reading the clock.\n");
  EXPECT_TRUE(dir.entries().empty());
}
