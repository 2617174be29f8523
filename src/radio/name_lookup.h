// The addresses of the server's host name, looked up with a deadline of the
// radio's own: getaddrinfo runs in a thread of its own, which the radio
// leaves behind when the name server does not answer in time or when it is
// asked to stop, so that neither waits on a resolver. The radio waits for
// the answer in short spans, between which it goes on with its turns (and
// tells the watchdog it is alive).
#ifndef QUINDELIA_RADIO_NAME_LOOKUP_H_
#define QUINDELIA_RADIO_NAME_LOOKUP_H_

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ServerAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = 0;
  std::string text;  // 127.0.0.1:8000 or [::1]:8000
};

/// `pending` while the name server has not answered and the lookup's
/// deadline is not past.
enum class LookedUp { found, failed, stopped, pending };

struct LookupState;  // shared with the lookup's thread

/// A lookup of the TCP addresses of a host.
class NameLookup {
 public:
  /// Begins looking up `host` at `port`, with `seconds` for the name server
  /// to answer. False with `why` in words when it cannot begin.
  bool begin(const std::string& host, uint16_t port, double seconds, std::string* why);

  /// Waits up to `seconds` for the answer. `found` with the addresses in the
  /// order the resolver gives them; `failed` with `why` in words when the
  /// name has no address or the name server has not answered by the
  /// deadline; `stopped` on SIGINT or SIGTERM; `pending` otherwise.
  LookedUp wait(double seconds, std::vector<ServerAddress>* found, std::string* why);

  /// Leaves the lookup under way, if any, to its thread.
  void abandon() { state_.reset(); }

 private:
  std::shared_ptr<LookupState> state_;
  double seconds_ = 0;
  int64_t deadline_ = 0;  // on the monotonic clock
};

/// host:port as a URL writes it: an IPv6 address in brackets.
std::string host_and_port(const std::string& host, uint16_t port);

#endif  // QUINDELIA_RADIO_NAME_LOOKUP_H_
