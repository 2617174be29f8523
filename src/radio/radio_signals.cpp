#include "radio/radio_signals.h"

#include <poll.h>

#include <csignal>
#include <ctime>

namespace {

volatile sig_atomic_t stop_signal = 0;
sigset_t held_signals;     // SIGINT, SIGTERM and SIGALRM
sigset_t waiting_signals;  // the mask while waiting: none of them held

void ask_to_stop(int /*signal_number*/) { stop_signal = 1; }
void interrupt(int /*signal_number*/) {}

}  // namespace

void set_up_radio_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = ask_to_stop;  // no SA_RESTART: a blocked call returns
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = interrupt;
  sigaction(SIGALRM, &action, nullptr);
  sigemptyset(&held_signals);
  sigaddset(&held_signals, SIGINT);
  sigaddset(&held_signals, SIGTERM);
  sigaddset(&held_signals, SIGALRM);
  sigprocmask(SIG_BLOCK, &held_signals, &waiting_signals);
  sigdelset(&waiting_signals, SIGINT);
  sigdelset(&waiting_signals, SIGTERM);
  sigdelset(&waiting_signals, SIGALRM);
}

bool stop_requested() { return stop_signal != 0; }

void wait_seconds(double seconds) {
  if (seconds <= 0 || stop_signal) return;
  timespec span{};
  span.tv_sec = static_cast<time_t>(seconds);
  span.tv_nsec = static_cast<long>((seconds - static_cast<double>(span.tv_sec)) * 1e9);
  // The signals are let through only inside the wait, so one that comes
  // before it is seen at its start and one that comes during it ends it.
  ppoll(nullptr, 0, &span, &waiting_signals);
}

bool let_radio_signals_through() {
  sigprocmask(SIG_SETMASK, &waiting_signals, nullptr);
  return !stop_signal;
}

void hold_radio_signals() { sigprocmask(SIG_BLOCK, &held_signals, nullptr); }
