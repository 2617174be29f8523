// The temporary file that a signal removes before it ends the program: each
// case runs in a child process that is then sent the signal.
#include "files/signal_cleanup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "test_support.h"

namespace {

bool exists(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0;
}

struct Case {
  const char* what;
  int signal_number;
  bool ignored_at_start;  // the parent ran it with the signal ignored
  bool kept;              // keep_on_signal() was called before the signal
  bool removed;           // the file is gone afterwards
  bool killed;            // the child died of the signal
};

constexpr Case CASES[] = {
    {"SIGTERM removes the file", SIGTERM, false, false, true, true},
    {"SIGINT removes the file", SIGINT, false, false, true, true},
    {"SIGHUP removes the file", SIGHUP, false, false, true, true},
    {"SIGQUIT removes the file", SIGQUIT, false, false, true, true},
    {"a file given up is left", SIGTERM, false, true, false, true},
    {"an ignored signal stays ignored", SIGTERM, true, false, false, false},
};

TEST(SignalCleanup, RemovesTheFileAndEndsAsTheSignalWould) {
#ifdef QUINDELIA_UNDER_EMULATOR
  // qemu-user runs no guest code in a child forked without an exec: it hangs.
  GTEST_SKIP() << "a forked child does not run under qemu-user";
#endif
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string name = dir.path() + "/piece.mid.part";
    std::FILE* file = std::fopen(name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const struct rlimit no_core = {0, 0};  // SIGQUIT would dump one
      setrlimit(RLIMIT_CORE, &no_core);
      if (c.ignored_at_start) std::signal(c.signal_number, SIG_IGN);
      remove_on_signal(name);
      if (c.kept) keep_on_signal();
      (void)!write(ready[1], "x", 1);
      for (int i = 0; i < 50; ++i) usleep(100000);  // 5 s at most
      _exit(0);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, c.signal_number);
    if (c.ignored_at_start) {
      usleep(200000);
      kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.killed ? c.signal_number : SIGKILL);
    EXPECT_EQ(exists(name), !c.removed);
  }
}

}  // namespace
