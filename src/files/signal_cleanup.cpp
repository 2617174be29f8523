#include "files/signal_cleanup.h"

#if defined(_WIN32) || defined(__wasi__)

void remove_on_signal(const std::string&) {}
void keep_on_signal() {}

#else

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

// SIGQUIT too: it still dumps core, after the file is gone.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The file's name as a plain array: a signal handler may only read memory
// that nothing reallocates.
char pending_name[4096];
volatile sig_atomic_t name_pending = 0;

void remove_and_end(int signal_number) {
  if (name_pending) unlink(pending_name);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void remove_on_signal(const std::string& name) {
  if (name.size() >= sizeof pending_name) return;
  name_pending = 0;
  std::memcpy(pending_name, name.c_str(), name.size() + 1);
  name_pending = 1;
  for (const int signal_number : CLEANUP_SIGNALS) {
    // A signal that was ignored when the program started (nohup, or a job
    // in the background of a script) stays ignored.
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

void keep_on_signal() { name_pending = 0; }

#endif
