// The addresses of the server's host name, looked up with a deadline of the
// radio's own: getaddrinfo runs in a thread of its own, which the radio
// leaves behind when the name server does not answer in time or when it is
// asked to stop, so that neither waits on a resolver.
#ifndef QUINDELIA_RADIO_NAME_LOOKUP_H_
#define QUINDELIA_RADIO_NAME_LOOKUP_H_

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

struct ServerAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = 0;
  std::string text;  // 127.0.0.1:8000 or [::1]:8000
};

enum class LookedUp { found, failed, stopped };

/// The TCP addresses of `host` at `port`, in the order the resolver gives
/// them. `failed` with `why` in words when the name has no address or the
/// name server does not answer within `seconds`; `stopped` on SIGINT or
/// SIGTERM.
LookedUp look_up(const std::string& host, uint16_t port, double seconds,
                 std::vector<ServerAddress>* found, std::string* why);

/// host:port as a URL writes it: an IPv6 address in brackets.
std::string host_and_port(const std::string& host, uint16_t port);

#endif  // QUINDELIA_RADIO_NAME_LOOKUP_H_
