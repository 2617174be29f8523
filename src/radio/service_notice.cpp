/*
 * Passes short state messages as datagrams to a Unix socket whose name is read from the
 * environment once, at construction. Every message goes through send, which opens and closes its
 * own descriptor and drops failures, so callers never learn of them.
 */
#include "radio/service_notice.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "radio/stream_clock.h"

ServiceNotice::ServiceNotice() {
  // A name that fills sun_path is refused: send copies it there unchecked.
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path != nullptr && (path[0] == '/' || path[0] == '@') &&
      std::strlen(path) < sizeof(sockaddr_un::sun_path))
    socket_ = path;
  // The watchdog is meant for this process only when WATCHDOG_PID, if set,
  // names it.
  const char* pid = std::getenv("WATCHDOG_PID");
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (usec != nullptr && (pid == nullptr || *pid == '\0' || std::strtoll(pid, nullptr, 10) == getpid())) {
    const long long value = std::strtoll(usec, nullptr, 10);
    // Text that is no number parses as 0 and leaves the watchdog off; the upper bound keeps the
    // product within 64 bits.
    if (value > 0 && value < 1000LL * 1000 * 1000 * 3600) watchdog_nanoseconds_ = value * 1000;
  }
}

bool watchdog_due(int64_t sent_at, int64_t now, int64_t interval) {
  // With an interval of 30 s, the next is due 15 s after the last.
  return sent_at == 0 || now - sent_at >= interval / 2;
}

void ServiceNotice::ready() { send("READY=1"); }

void ServiceNotice::status(const std::string& text) { send("STATUS=" + text); }

void ServiceNotice::alive() {
  if (watchdog_nanoseconds_ == 0) return;
  const int64_t now = monotonic_nanoseconds();
  if (!watchdog_due(alive_at_, now, watchdog_nanoseconds_)) return;
  alive_at_ = now;
  send("WATCHDOG=1");
}

void ServiceNotice::send(const std::string& message) {
  if (socket_.empty()) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_.data(), socket_.size());
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // an abstract name
  // The length leaves out the closing zero, which would count as part of an abstract name.
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The socket calls take every family's address as a sockaddr.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  const auto* target = reinterpret_cast<const sockaddr*>(&address);
  (void)sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, target, length);
  ::close(fd);
}
