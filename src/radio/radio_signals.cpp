#include "radio/radio_signals.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "radio/stream_clock.h"

namespace {

// The longest the last words may take, in nanoseconds, and how often the
// socket is looked at meanwhile, in milliseconds.
constexpr int64_t LAST_WORDS_NANOSECONDS = 1000000000;
constexpr int LAST_WORDS_LOOK_MILLISECONDS = 10;

volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t end_at_once = 0;  // inside work that cannot look for it
sigset_t held_signals;     // SIGINT and SIGTERM
sigset_t waiting_signals;  // the mask while waiting: neither held
// What goes to the connection before the process ends at once.
int last_fd = -1;
const uint8_t* last_bytes = nullptr;
size_t last_size = 0;

// Writes the last words within their bound, with calls that a signal
// handler may make.
void say_last_words() {
  if (last_fd < 0) return;
  const int64_t end = monotonic_nanoseconds() + LAST_WORDS_NANOSECONDS;
  size_t done = 0;
  while (done < last_size && monotonic_nanoseconds() < end) {
    const ssize_t n =
        send(last_fd, last_bytes + done, last_size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return;
    } else {
      pollfd watched{last_fd, POLLOUT, 0};
      poll(&watched, 1, LAST_WORDS_LOOK_MILLISECONDS);
    }
  }
}

// Inside a library's long call (FluidSynth loading the piano) nothing can
// look for the flag: the process ends here, as SIGTERM asks, once the
// stream on air is ended. It holds no file to finish; the server sees the
// connection close after the stream's end.
void ask_to_stop(int /*signal_number*/) {
  if (end_at_once) {
    say_last_words();
    _exit(0);
  }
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
  pollfd watched{fd, events, 0};
  wait_for_any(&watched, fd >= 0 ? 1 : 0, seconds);
  return watched.revents;
}

void wait_for_any(pollfd* watched, size_t count, double seconds) {
  for (size_t i = 0; i < count; ++i) watched[i].revents = 0;
  if (stop_signal) return;
  if (seconds < 0) seconds = 0;
  timespec span{};
  span.tv_sec = static_cast<time_t>(seconds);
  span.tv_nsec = static_cast<long>((seconds - static_cast<double>(span.tv_sec)) * 1e9);
  // The signals are let through only inside the wait, so one that comes
  // before it is seen at its start and one that comes during it ends it.
  if (ppoll(count > 0 ? watched : nullptr, count, &span, &waiting_signals) <= 0)
    for (size_t i = 0; i < count; ++i) watched[i].revents = 0;
}

UninterruptedWork::UninterruptedWork(int fd, const std::vector<uint8_t>& last_words) {
  last_fd = last_words.empty() ? -1 : fd;
  last_bytes = last_words.data();
  last_size = last_words.size();
  end_at_once = 1;
  // A signal that is pending arrives here and ends the process at once.
  sigprocmask(SIG_UNBLOCK, &held_signals, nullptr);
}

UninterruptedWork::~UninterruptedWork() {
  sigprocmask(SIG_BLOCK, &held_signals, nullptr);
  end_at_once = 0;
  last_fd = -1;
}
