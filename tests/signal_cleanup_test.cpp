// The temporary file that a signal removes before it ends the program: each
// case runs in a child process that is then sent the signal.
#include "files/signal_cleanup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// The child tells it is ready, then waits for a byte; it answers that byte
// once it has read it, and ends when its end of the socket closes. A signal
// sent before the byte is pending by the time the byte is read, and is acted
// on before the child's read returns: an answer shows it survived the
// signal, and the end of the socket without one that it did not. Nothing
// waits for a time.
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
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ends[0]);
      const struct rlimit no_core = {0, 0};  // SIGQUIT would dump one
      setrlimit(RLIMIT_CORE, &no_core);
      if (c.ignored_at_start) std::signal(c.signal_number, SIG_IGN);
      remove_on_signal(name);
      if (c.kept) keep_on_signal();
      char byte = 'r';
      if (write(ends[1], &byte, 1) == 1 && read(ends[1], &byte, 1) == 1 &&
          write(ends[1], &byte, 1) == 1)
        (void)!read(ends[1], &byte, 1);  // until the parent closes its end
      _exit(0);
    }
    close(ends[1]);
    char byte = 0;
    ASSERT_EQ(read(ends[0], &byte, 1), 1);
    ASSERT_EQ(kill(child, c.signal_number), 0);
    // MSG_NOSIGNAL: the child may be gone, and its socket with it.
    const bool asked = send(ends[0], "?", 1, MSG_NOSIGNAL) == 1;
    const bool survived = asked && read(ends[0], &byte, 1) == 1;
    EXPECT_EQ(survived, !c.killed);
    if (survived) kill(child, SIGKILL);
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.killed ? c.signal_number : SIGKILL);
    EXPECT_EQ(exists(name), !c.removed);
  }
}

}  // namespace
