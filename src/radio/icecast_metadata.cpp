/*
 * Sets a mount's title through a small HTTP exchange that is driven in steps. The text functions
 * build the request; TitleRequest then carries it through connecting, sending and reading, with
 * phase_ deciding which socket event to wait for. The caller calls begin once, then watches
 * descriptor() for wanted_events() and calls advance until it returns done or failed. Both ends go
 * through close, which puts the object back to idle for the next begin.
 */
#include "radio/icecast_metadata.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "radio/icecast_login.h"
#include "radio/name_lookup.h"

#ifndef QUINDELIA_VERSION
#define QUINDELIA_VERSION "unknown"
#endif

namespace {

// The most of the server's answer that is read: its status line is enough.
constexpr size_t MAX_ANSWER_BYTES = 4096;

// Each three bytes become 24 bits, cut into four 6-bit digits: "sou" gives 28, 54, 61, 53, which
// is "c291". A last group of one or two bytes is filled with zero bits, and = replaces the digits
// that hold no input: "s" gives "cw==".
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

}  // namespace

std::string url_encoded(const std::string& text) {
  constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, since a byte from 0x80 up could be negative as a char and would index HEX out of
    // range; é in UTF-8 becomes %C3%A9.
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

bool TitleRequest::begin(int fd, std::string request, int64_t now, double seconds,
                         std::string* why) {
  close();
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // The socket calls take every family's address as a sockaddr.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  auto* peer = reinterpret_cast<sockaddr*>(&address);
  if (fd < 0 || getpeername(fd, peer, &length) != 0) {
    *why = "not connected";
    return false;
  }
  fd_ = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *why = std::string("no socket for the request: ") + std::strerror(errno);
    return false;
  }
  // A connection still in progress is the usual result on a non-blocking socket; advance finds out
  // how it ended. One that succeeds at once takes the same path.
  if (connect(fd_, peer, length) != 0 && errno != EINPROGRESS) {
    *why = std::string("the connection failed: ") + std::strerror(errno);
    close();
    return false;
  }
  request_ = std::move(request);
  sent_ = 0;
  answer_.clear();
  deadline_ = now + static_cast<int64_t>(seconds * 1e9);
  seconds_ = seconds;
  phase_ = Phase::connecting;
  return true;
}

short TitleRequest::wanted_events() const {
  switch (phase_) {
    case Phase::connecting:
    case Phase::sending:
      return POLLOUT;
    case Phase::reading:
      return POLLIN;
    case Phase::idle:
      break;
  }
  return 0;
}

TitleRequest::State TitleRequest::fail(const std::string& reason, std::string* why) {
  *why = reason;
  // The phase is idle from here on, so a failure is reported once and the next advance returns
  // idle.
  close();
  return State::failed;
}

TitleRequest::State TitleRequest::advance(int64_t now, std::string* why) {
  if (phase_ == Phase::idle) return State::idle;
  if (phase_ == Phase::connecting) {
    pollfd watched{fd_, POLLOUT, 0};
    // A zero timeout only asks, without waiting. A refused connection wakes the poll too, so
    // SO_ERROR has to tell success from failure before anything is sent.
    if (poll(&watched, 1, 0) > 0) {
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error != 0) return fail(std::string("the connection failed: ") + std::strerror(error), why);
      phase_ = Phase::sending;
    }
  }
  while (phase_ == Phase::sending) {
    const ssize_t n = send(fd_, request_.data() + sent_, request_.size() - sent_, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (n < 0) return fail(std::string("the connection was lost: ") + std::strerror(errno), why);
    sent_ += static_cast<size_t>(n);
    if (sent_ == request_.size()) phase_ = Phase::reading;
  }
  while (phase_ == Phase::reading) {
    char chunk[512];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (n < 0) return fail(std::string("the connection was lost: ") + std::strerror(errno), why);
    if (n > 0) answer_.append(chunk, static_cast<size_t>(n));
    // Reading goes on until the status line is complete or the limit is reached. At end of file (n
    // is 0) the bytes at hand are judged as they are, so a 200 counts even without its line break.
    if (n > 0 && answer_.find("\r\n") == std::string::npos && answer_.size() < MAX_ANSWER_BYTES)
      continue;
    const int status = http_status(answer_);
    if (status == 200) {
      close();
      return State::done;
    }
    if (status != 0) return fail("the server answered " + std::to_string(status), why);
    return fail("the server closed the connection without an answer", why);
  }
  // Checked after the socket work, so an answer already waiting still counts when the turn comes
  // late.
  if (now >= deadline_) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", seconds_);
    return fail(std::string(phase_ == Phase::connecting ? "no connection" : "no answer") +
                    " within " + seconds + " s",
                why);
  }
  return State::under_way;
}

void TitleRequest::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  phase_ = Phase::idle;
}
