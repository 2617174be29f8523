#include "radio/radio_signals.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace {

volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t end_at_once = 0;  // inside work that cannot look for it
sigset_t held_signals;     // SIGINT and SIGTERM
sigset_t waiting_signals;  // the mask while waiting: neither held

// Inside a library's long call (FluidSynth loading the piano, rendering)
// nothing can look for the flag: the process ends here, as SIGTERM asks.
// It holds no file to finish; the server sees the connection close.
void ask_to_stop(int /*signal_number*/) {
  if (end_at_once) _exit(0);
  stop_signal = 1;
}

}  // namespace

void set_up_radio_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = ask_to_stop;  // no SA_RESTART: a blocked call returns
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigemptyset(&held_signals);
  sigaddset(&held_signals, SIGINT);
  sigaddset(&held_signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &held_signals, &waiting_signals);
  sigdelset(&waiting_signals, SIGINT);
  sigdelset(&waiting_signals, SIGTERM);
}

bool stop_requested() {
  if (stop_signal) return true;
  // A signal held back is pending: asked for, but not yet delivered.
  sigset_t pending;
  if (sigpending(&pending) == 0 &&
      (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1))
    stop_signal = 1;
  return stop_signal != 0;
}

short wait_for(int fd, short events, double seconds) {
  if (stop_signal) return 0;
  if (seconds < 0) seconds = 0;
  timespec span{};
  span.tv_sec = static_cast<time_t>(seconds);
  span.tv_nsec = static_cast<long>((seconds - static_cast<double>(span.tv_sec)) * 1e9);
  pollfd watched{fd, events, 0};
  // The signals are let through only inside the wait, so one that comes
  // before it is seen at its start and one that comes during it ends it.
  const int n = ppoll(fd >= 0 ? &watched : nullptr, fd >= 0 ? 1 : 0, &span, &waiting_signals);
  if (n <= 0) return 0;
  return watched.revents;
}

UninterruptedWork::UninterruptedWork() {
  end_at_once = 1;
  // A signal that is pending arrives here and ends the process at once.
  sigprocmask(SIG_UNBLOCK, &held_signals, nullptr);
}

UninterruptedWork::~UninterruptedWork() {
  sigprocmask(SIG_BLOCK, &held_signals, nullptr);
  end_at_once = 0;
}
