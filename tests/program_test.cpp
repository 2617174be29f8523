// Runs the quindelia program as a user does, in a fresh directory, and
// checks what it prints, the file it writes and its exit status.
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

// Runs the program in `dir` under TZ=UTC with `arguments`.
ProgramRun run_program(const TempDir& dir, const std::string& arguments) {
  ProgramRun run;
  const std::string command = "cd '" + dir.path() + "' && TZ=UTC '" +
                              QUINDELIA_PROGRAM + "' " + arguments +
                              " >'" + dir.path() + ".out' 2>'" +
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

// The file name that the report's third line gives.
std::string reported_name(const std::string& output) {
  const std::string lead = "My new piano piece is in the file ";
  const size_t start = output.find(lead);
  if (start == std::string::npos) return "";
  return output.substr(start + lead.size(), FILE_NAME_LENGTH);
}

// Prepares `make` at the names of every second a run may take, so that the
// program meets it whenever its clock reading falls.
template <typename Make>
void stand_in_the_way(const TempDir& dir, Make make) {
  const time_t now = std::time(nullptr);
  for (time_t t = now - 1; t <= now + 30; ++t)
    ASSERT_EQ(make(dir.path() + "/" + name_at(t)), 0);
}

}  // namespace

class ProgramTest : public testing::Test {
 protected:
  ScopedTimeZone tz_{"UTC"};
};

TEST_F(ProgramTest, WritesAPieceNamedAfterTheClock) {
  // The piece comes from a first clock reading and the name from a second;
  // when a second boundary falls between them, run again.
  bool matched = false;
  for (int attempt = 0; attempt < 5 && !matched; ++attempt) {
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
    matched = file == piece_bytes(seed_of_clock(named));
  }
  EXPECT_TRUE(matched) << "the file is not the piece of its clock reading";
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

TEST_F(ProgramTest, DirectoryInTheWay) {
  TempDir dir;
  stand_in_the_way(dir, [](const std::string& p) { return mkdir(p.c_str(), 0755); });
  const ProgramRun run = run_program(dir, "");
  EXPECT_EQ(run.status, 1);
  const std::string name = reported_name(run.output);
  ASSERT_EQ(name.size(), FILE_NAME_LENGTH) << run.output;
  EXPECT_EQ(run.output, expected_report(name) + "Error opening file " + name + ".\n");
  struct stat info {};
  ASSERT_EQ(stat((dir.path() + "/" + name).c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(ProgramTest, FullDeviceIsAnError) {
  TempDir dir;
  stand_in_the_way(dir, [](const std::string& p) {
    return symlink("/dev/full", p.c_str());
  });
  const ProgramRun run = run_program(dir, "");
  EXPECT_EQ(run.status, 255);
  const std::string name = reported_name(run.output);
  ASSERT_EQ(name.size(), FILE_NAME_LENGTH) << run.output;
  EXPECT_EQ(run.output, expected_report(name) + "Error writing file " + name + ".\n");
}
