#include "radio/icecast_metadata.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "radio/icecast_login.h"
#include "radio/name_lookup.h"
#include "radio/stream_clock.h"

#ifndef QUINDELIA_VERSION
#define QUINDELIA_VERSION "unknown"
#endif

namespace {

// The most of the server's answer that is read: its status line is enough.
constexpr size_t MAX_ANSWER_BYTES = 4096;

std::string base64(const std::string& text) {
  constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << 16;
    if (i + 1 < text.size())
      group |= static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
    if (i + 2 < text.size()) group |= static_cast<unsigned char>(text[i + 2]);
    out += DIGITS[group >> 18 & 63];
    out += DIGITS[group >> 12 & 63];
    out += i + 1 < text.size() ? DIGITS[group >> 6 & 63] : '=';
    out += i + 2 < text.size() ? DIGITS[group & 63] : '=';
  }
  return out;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Waits for `events` on `fd` until `deadline` on the monotonic clock.
bool wait_until(int fd, short events, int64_t deadline) {
  const int64_t left = deadline - monotonic_nanoseconds();
  if (left <= 0) return false;
  pollfd watched{fd, events, 0};
  return poll(&watched, 1, static_cast<int>(left / 1000000) + 1) > 0;
}

}  // namespace

std::string url_encoded(const std::string& text) {
  constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    }
  }
  return out;
}

std::string source_authorization(const std::string& password) {
  return "Basic " + base64("source:" + password);
}

std::string metadata_request(const StreamUrl& url, const std::string& authorization,
                             const std::string& title) {
  return "GET /admin/metadata?mode=updinfo&mount=" + url_encoded(url.mount) +
         "&charset=UTF-8&song=" + url_encoded(title) + " HTTP/1.0\r\nHost: " +
         host_and_port(url.host, url.port) + "\r\nAuthorization: " + authorization +
         "\r\nUser-Agent: quindelia-radio/" QUINDELIA_VERSION "\r\n\r\n";
}

bool send_metadata_request(int fd, const std::string& request, double seconds, std::string* why) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // The socket calls take every family's address as a sockaddr.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  auto* peer = reinterpret_cast<sockaddr*>(&address);
  if (fd < 0 || getpeername(fd, peer, &length) != 0) {
    *why = "not connected";
    return false;
  }
  const int64_t deadline = monotonic_nanoseconds() + static_cast<int64_t>(seconds * 1e9);
  const int socket_fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = false;
  if (connect(socket_fd, peer, length) != 0 && errno != EINPROGRESS) {
    *why = std::strerror(errno);
  } else {
    std::string answer;
    size_t sent = 0;
    bool closed = false;
    while (!closed && answer.find("\r\n") == std::string::npos &&
           answer.size() < MAX_ANSWER_BYTES) {
      const short events = sent < request.size() ? POLLOUT : POLLIN;
      if (!wait_until(socket_fd, events, deadline)) break;
      if (events == POLLOUT) {
        const ssize_t n =
            send(socket_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        else if (errno != EAGAIN && errno != EINTR) closed = true;
      } else {
        char chunk[512];
        const ssize_t n = recv(socket_fd, chunk, sizeof chunk, 0);
        if (n > 0) answer.append(chunk, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed = true;
      }
    }
    const int status = http_status(answer);
    ok = status == 200;
    if (!ok)
      *why = status != 0 ? "the server answered " + std::to_string(status)
                         : "no answer within " + std::to_string(static_cast<int>(seconds)) + " s";
  }
  ::close(socket_fd);
  return ok;
}
