// What the radio tells systemd when it runs as a service (Type=notify):
// that it is ready, what it is doing, and, while it makes progress, that it
// is alive (the watchdog), through the socket named by NOTIFY_SOCKET. Does
// nothing when that is not set.
#ifndef QUINDELIA_RADIO_SERVICE_NOTICE_H_
#define QUINDELIA_RADIO_SERVICE_NOTICE_H_

#include <cstdint>
#include <string>

/// Whether WATCHDOG=1 is due at `now`, the last sent at `sent_at` (0: none
/// yet), for a watchdog of `interval` (nanoseconds all): at most twice in an
/// interval. A radio that says it is alive at least once a second is heard
/// within half an interval and a second.
bool watchdog_due(int64_t sent_at, int64_t now, int64_t interval);

class ServiceNotice {
 public:
  /// Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID.
  ServiceNotice();

  /// READY=1, once the radio has started.
  void ready();

  /// STATUS=`text`, shown by systemctl status.
  void status(const std::string& text);

  /// WATCHDOG=1, when watchdog_due: to be called at each turn of the radio
  /// (a page sent, a slice rendered, a second of a wait for a retry or of a
  /// connection's attempt within its deadlines).
  void alive();

 private:
  void send(const std::string& message);

  std::string socket_;             // the notify socket's path, '@' for abstract
  int64_t watchdog_nanoseconds_ = 0;
  int64_t alive_at_ = 0;            // on the monotonic clock
};

#endif  // QUINDELIA_RADIO_SERVICE_NOTICE_H_
