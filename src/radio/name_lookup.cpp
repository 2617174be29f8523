/*
 * Resolves a host name into socket addresses without letting the resolver hold up the caller.
 * NameLookup::begin starts a detached thread that runs getaddrinfo and writes a byte to a pipe.
 * NameLookup::wait, called after begin and as often as needed, polls that pipe in spans until
 * there is an answer, a stop request or the deadline. Both sides share one LookupState, so either
 * may let go of it first.
 */
#include "radio/name_lookup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "radio/radio_signals.h"
#include "radio/stream_clock.h"

// What the lookup thread hands back, shared with it: it may outlive the
// radio's wait, and the last of the two to let go frees it.
struct LookupState {
  std::string host, port;
  int status = 0;
  addrinfo* found = nullptr;
  int pipe[2] = {-1, -1};  // the thread writes a byte once it is done
  LookupState() = default;
  LookupState(const LookupState&) = delete;
  LookupState& operator=(const LookupState&) = delete;
  LookupState(LookupState&&) = delete;
  LookupState& operator=(LookupState&&) = delete;
  // Runs in whichever thread lets go last. The lookup thread holds its share until after its
  // write, so the pipe cannot be closed under it, nor its descriptor number be reused.
  ~LookupState() {
    if (found != nullptr) freeaddrinfo(found);
    for (const int fd : pipe)
      if (fd >= 0) close(fd);
  }
};

namespace {

std::string reason_of(int status, const std::string& host) {
  switch (status) {
    case EAI_NONAME:
      return "the name " + host + " is not known to the name server";
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_ADDRFAMILY:
      return "the name " + host + " has no address";
    case EAI_AGAIN:
      return "the name server gave no answer for " + host + " (it may be down or out of reach)";
    case EAI_FAIL:
      return "the name server failed to look up " + host;
    case EAI_MEMORY:
      return "out of memory looking up " + host;
    case EAI_SYSTEM:
      return "cannot look up " + host + ": " + std::strerror(errno);
    default:
      return "cannot look up " + host + ": " + gai_strerror(status);
  }
}

// The address as a URL writes it, read from a copy of its bytes in the
// structure of its family.
std::string address_text(const ServerAddress& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.family == AF_INET6) {
    sockaddr_in6 six{};
    std::memcpy(&six, &address.address, sizeof six);
    inet_ntop(AF_INET6, &six.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(six.sin6_port));
  }
  sockaddr_in four{};
  std::memcpy(&four, &address.address, sizeof four);
  inet_ntop(AF_INET, &four.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(four.sin_port));
}

}  // namespace

std::string host_and_port(const std::string& host, uint16_t port) {
  // Only an IPv6 address has a colon in it: "::1" with 8000 gives "[::1]:8000", a plain name
  // "localhost:8000".
  const bool six = host.find(':') != std::string::npos;
  return (six ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool NameLookup::begin(const std::string& host, uint16_t port, double seconds, std::string* why) {
  auto lookup = std::make_shared<LookupState>();
  lookup->host = host;
  lookup->port = std::to_string(port);
  if (pipe2(lookup->pipe, O_CLOEXEC) != 0) {
    *why = std::string("cannot look up ") + host + ": " + std::strerror(errno);
    return false;
  }
  try {
    // The thread is made with SIGINT and SIGTERM held (the radio holds
    // them outside its waits), so they always reach the waiting thread.
    std::thread([lookup] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      // Without a socket type, getaddrinfo would list each address once per type.
      hints.ai_socktype = SOCK_STREAM;
      lookup->status = getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints,
                                   &lookup->found);
      // Written last: the byte tells the waiting side that status and found are final, and it
      // reads neither before.
      const char done = 1;
      (void)!write(lookup->pipe[1], &done, 1);
    }).detach();
  } catch (const std::exception&) {
    *why = "cannot look up " + host + ": no thread for the lookup";
    return false;
  }
  // Replaced only now that the thread runs, so a begin that fails leaves an earlier lookup as it
  // was; one that succeeds leaves the earlier one to its thread.
  state_ = std::move(lookup);
  seconds_ = seconds;
  // Set once for the whole lookup: with 10 seconds, waits of 1 second each return pending until
  // the 10 are used up.
  deadline_ = monotonic_nanoseconds() + static_cast<int64_t>(seconds * 1e9);
  return true;
}

LookedUp NameLookup::wait(double seconds, std::vector<ServerAddress>* found, std::string* why) {
  if (!state_) {
    *why = "no lookup under way";
    return LookedUp::failed;
  }
  // A copy, since the messages after the loop need the name when state_ has been emptied.
  const std::string host = state_->host;
  const int64_t until = monotonic_nanoseconds() + static_cast<int64_t>(seconds * 1e9);
  for (;;) {
    // The lookup stays under way here; abandon lets it go.
    if (stop_requested()) return LookedUp::stopped;
    const int64_t now = monotonic_nanoseconds();
    // Looked at before the span's end, so that when both are past the result is failed, not
    // pending.
    if (deadline_ - now <= 0) {
      *why = "the name server did not answer for " + host + " within " +
             std::to_string(static_cast<int>(seconds_)) + " s";
      abandon();
      return LookedUp::failed;
    }
    if (until - now <= 0) return LookedUp::pending;
    // The nearer of the two ends: with 0.3 s to the deadline and a span of 1 s, it waits 0.3 s.
    // Waking without POLLIN goes round again, to the checks above.
    const int64_t left = std::min(deadline_, until) - now;
    if (wait_for(state_->pipe[0], POLLIN, static_cast<double>(left) / 1e9) & POLLIN) break;
  }
  // Empties state_, so this lookup is over whatever its result, and another wait needs a new
  // begin. The local share keeps the address list alive while it is copied.
  const std::shared_ptr<LookupState> lookup = std::move(state_);
  if (lookup->status != 0) {
    *why = reason_of(lookup->status, host);
    return LookedUp::failed;
  }
  found->clear();
  for (const addrinfo* one = lookup->found; one != nullptr; one = one->ai_next) {
    // Keeps the copy below within the bounds of address.
    if (one->ai_addrlen > sizeof(sockaddr_storage)) continue;
    if (one->ai_family != AF_INET && one->ai_family != AF_INET6) continue;
    ServerAddress address;
    std::memcpy(&address.address, one->ai_addr, one->ai_addrlen);
    address.length = one->ai_addrlen;
    address.family = one->ai_family;
    address.text = address_text(address);
    found->push_back(address);
  }
  if (found->empty()) {
    *why = "the name " + host + " has no address";
    return LookedUp::failed;
  }
  return LookedUp::found;
}
