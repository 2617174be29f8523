// The temporary output on POSIX systems: a replaced file's permissions kept,
// and the temporary files of runs that died taken back, while a live run's
// file, a link, a file with another name and anything not a file are left.
#include "files/temporary_output.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Writes `text` to `name` through a temporary output; "" when it worked,
// else why not.
std::string write_through(const std::string& name, const std::string& text) {
  TemporaryOutput file;
  std::string why;
  const Bytes bytes(text.begin(), text.end());
  if (!file.open(name, &why) || !file.write(bytes.data(), bytes.size(), &why) || !file.commit(&why))
    return why.empty() ? "failed" : why;
  return "";
}

mode_t mode_of(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(TemporaryOutput, AReplacedFileKeepsItsPermissions) {
  const mode_t umask_before = umask(022);
  TempDir dir;
  const std::string out = dir.path() + "/out";
  // A new file takes the usual permissions, the umask's.
  EXPECT_EQ(write_through(out, "new"), "");
  EXPECT_EQ(mode_of(out), 0644u);
  // A set-user-ID bit is not passed on to what replaces the file.
  for (const mode_t mode : {0640, 0600, 0755, 0604, 0664, 04755}) {
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    EXPECT_EQ(write_through(out, "again"), "") << std::oct << mode;
    EXPECT_EQ(mode_of(out), mode & 0777) << std::oct << mode;
    EXPECT_EQ(text_of(read_file(out)), "again");
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
  umask(umask_before);
}

TEST(TemporaryOutput, TakesBackTheTemporaryFileOfARunThatDied) {
  TempDir dir;
  const std::string out = dir.path() + "/out";
  const std::string part = out + ".part";
  // What a killed run leaves: its temporary file, half written, unlocked.
  ASSERT_TRUE(write_file(part, Bytes{'h', 'a', 'l', 'f'}));
  ASSERT_TRUE(write_file(out + ".part1", Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(write_through(out, "whole"), "");
  EXPECT_EQ(text_of(read_file(out)), "whole");
  // Its name is used again, and the next run's too: no .part2 for ever.
  EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"out", "out.part1"}));
  EXPECT_EQ(write_through(out, "again"), "");
  EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"out", "out.part1"}));
}

TEST(TemporaryOutput, LeavesALiveRunsFileALinkAndWhatIsNotAFileOfItsOwn) {
  TempDir dir;
  const std::string out = dir.path() + "/out";
  const std::string part = out + ".part";
  const std::string target = dir.path() + "/target";
  ASSERT_TRUE(write_file(target, Bytes{'t'}));
  struct Case {
    const char* what;
    bool (*make)(const std::string& part, const std::string& target);
  } cases[] = {
      {"a link to a file of ours",
       [](const std::string& p, const std::string& t) { return symlink(t.c_str(), p.c_str()) == 0; }},
      {"a file with another name too",
       [](const std::string& p, const std::string& t) { return link(t.c_str(), p.c_str()) == 0; }},
      {"a folder", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0755) == 0; }},
      {"a pipe", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0644) == 0; }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.make(part, target)) << c.what;
    EXPECT_EQ(write_through(out, c.what), "") << c.what;
    EXPECT_EQ(text_of(read_file(out)), c.what);
    // Passed over and left as it was; the output went through .part1.
    struct stat info {};
    EXPECT_EQ(lstat(part.c_str(), &info), 0) << c.what;
    EXPECT_EQ(text_of(read_file(target)), "t") << c.what;
    EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"out", "out.part", "target"})) << c.what;
    ASSERT_EQ(remove(part.c_str()), 0);
  }

  // Another run's file, locked while it is written: left to it, here by an
  // output of this process that is still being written.
  TemporaryOutput live;
  std::string why;
  ASSERT_TRUE(live.open(out, &why)) << why;
  EXPECT_EQ(write_through(out, "second"), "");
  const Bytes first = {'f', 'i', 'r', 's', 't'};
  ASSERT_TRUE(live.write(first.data(), first.size(), &why)) << why;
  ASSERT_TRUE(live.commit(&why)) << why;
  EXPECT_EQ(text_of(read_file(out)), "first");
  EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"out", "target"}));

  // A lock held by something else on a file of ours at that name.
  ASSERT_TRUE(write_file(part, Bytes{'x'}));
  const int held = open(part.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_EQ(write_through(out, "third"), "");
  EXPECT_EQ(text_of(read_file(part)), "x");
  close(held);
}
