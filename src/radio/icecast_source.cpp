#include "radio/icecast_source.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "audio/mp3_stream.h"
#include "audio/opus_stream.h"
#include "radio/icecast_metadata.h"
#include "radio/radio_signals.h"
#include "radio/stream_clock.h"

#ifndef QUINDELIA_VERSION
#define QUINDELIA_VERSION "unknown"
#endif

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;
constexpr int64_t DEADLINE_NANOSECONDS = int64_t{NETWORK_DEADLINE_SECONDS} * NANOSECONDS_PER_SECOND;
// Two looks at the connection further apart than this: what happened in
// between is not known. The radio looks at least once a second; a machine
// that is very busy may make that a few seconds, a clock that leaps or a
// machine that slept far more.
constexpr int64_t UNWATCHED_NANOSECONDS = int64_t{30} * NANOSECONDS_PER_SECOND;
// The kernel's buffer for the stream: a few seconds of it, so that a link
// slower than the stream soon holds back the radio's writes, where its lag
// shows, instead of hiding minutes of it in the socket.
constexpr int SEND_BUFFER_BYTES = 32 * 1024;
// The most of the server's answer to the login that is read.
constexpr size_t MAX_ANSWER_BYTES = 4096;
// How often the end of a stream is looked at while the server receives it.
constexpr double FINISH_LOOK_SECONDS = 0.01;

std::string reason_of(int error) {
  switch (error) {
    case ECONNRESET:
      return "the connection was reset";
    case EPIPE:
      return "the server closed the connection";
    default:
      return std::strerror(error);
  }
}

// Seconds left before `deadline` on the monotonic clock; 0 once past.
double seconds_left(int64_t deadline) {
  const int64_t left = deadline - monotonic_nanoseconds();
  return left > 0 ? static_cast<double>(left) / 1e9 : 0;
}

}  // namespace

IcecastSource::IcecastSource(const StreamUrl& url, const std::string& password)
    : url_(url), where_(host_and_port(url.host, url.port) + url.mount) {
  // The content type tells Icecast the stream's format; into audio/mpeg it
  // puts the mount's title (ICY metadata) for listeners who ask for it.
  const char* type = url_.mp3 ? "audio/mpeg" : "audio/ogg";
  const std::string bitrate = std::to_string(url_.mp3 ? MP3_BITRATE_KBPS : OPUS_BITRATE / 1000);
  request_ = "PUT " + url_.mount + " HTTP/1.1\r\n" + "Host: " + host_and_port(url_.host, url_.port) +
             "\r\nAuthorization: " + source_authorization(password) + "\r\n" +
             "User-Agent: quindelia-radio/" QUINDELIA_VERSION "\r\n"
             "Content-Type: " + type + "\r\n"
             "Ice-Public: 0\r\n"
             "Ice-Name: quindelia\r\n"
             "Ice-Description: Romantic piano music without end: each piece is followed by the "
             "piece of the second at which it ends\r\n"
             "Ice-Genre: Classical\r\n"
             "Ice-Audio-Info: channels=2;samplerate=48000;bitrate=" + bitrate + "\r\n\r\n";
}

IcecastSource::~IcecastSource() { close(); }

Login IcecastSource::open(double seconds, std::string* why) {
  const int64_t until = monotonic_nanoseconds() + static_cast<int64_t>(seconds * 1e9);
  if (phase_ == Phase::idle || phase_ == Phase::on_air) {
    close();
    if (!lookup_.begin(url_.host, url_.port, NETWORK_DEADLINE_SECONDS, why)) {
      *why = "cannot stream to " + where_ + ": " + *why;
      return Login::failed;
    }
    phase_ = Phase::looking_up;
  }
  if (phase_ == Phase::looking_up) {
    switch (lookup_.wait(seconds_left(until), &addresses_, why)) {
      case LookedUp::pending:
        return Login::pending;
      case LookedUp::stopped:
        close();
        return Login::stopped;
      case LookedUp::failed:
        close();
        *why = "cannot stream to " + where_ + ": " + *why;
        return Login::failed;
      case LookedUp::found:
        break;
    }
    tried_.clear();
    begin_address();
  }
  // Each address in turn, until one answers: a name may have an IPv6
  // address where nothing listens before the IPv4 one of the server.
  for (;;) {
    AddressReply reply;
    reply.address = addresses_[tried_.size()].text;
    if (!advance_address(until, &reply)) return Login::pending;
    tried_.push_back(std::move(reply));
    if (tried_.back().kind != AddressReply::Kind::unreachable || tried_.size() == addresses_.size())
      break;
    begin_address();
  }
  const Login login = login_outcome(tried_, where_, host_and_port(url_.host, url_.port), why);
  if (login != Login::ok) close();
  return login;
}

// Begins connecting to the next address of addresses_, with its deadline
// for the connection and the login.
void IcecastSource::begin_address() {
  const ServerAddress& address = addresses_[tried_.size()];
  if (fd_ >= 0) ::close(fd_);
  phase_ = Phase::connecting;
  deadline_ = monotonic_nanoseconds() + DEADLINE_NANOSECONDS;
  request_sent_ = 0;
  answer_.clear();
  answer_closed_ = false;
  address_error_ = 0;
  fd_ = socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    address_error_ = errno;
    return;
  }
  const int buffer = SEND_BUFFER_BYTES;
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // The socket calls take every family's address as a sockaddr.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  const auto* target = reinterpret_cast<const sockaddr*>(&address.address);
  if (connect(fd_, target, address.length) == 0) {
    phase_ = Phase::logging_in;
  } else if (errno != EINPROGRESS) {
    address_error_ = errno;
    ::close(fd_);
    fd_ = -1;
  }
}

// Goes on with the address begun until `until`: false while it goes on;
// otherwise `reply` says what it made of the login, `unreachable` when no
// connection was made (the next address may do better).
bool IcecastSource::advance_address(int64_t until, AddressReply* reply) {
  if (fd_ < 0) {
    reply->kind = AddressReply::Kind::unreachable;
    reply->reason = std::strerror(address_error_);
    return true;
  }
  while (phase_ == Phase::connecting) {
    if (stop_requested()) {
      reply->kind = AddressReply::Kind::stopped;
      return true;
    }
    const double left = seconds_left(deadline_);
    if (left <= 0) {
      reply->kind = AddressReply::Kind::unreachable;
      reply->reason = "no answer within " + std::to_string(NETWORK_DEADLINE_SECONDS) + " s";
      return true;
    }
    const double span = std::min(left, seconds_left(until));
    if (span <= 0) return false;
    if (wait_for(fd_, POLLOUT, span) == 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      reply->kind = AddressReply::Kind::unreachable;
      reply->reason = std::strerror(error);
      return true;
    }
    phase_ = Phase::logging_in;
  }
  // The request out, then the answer's head in; a refusal's body too (the
  // server closes after it), where Icecast says why it refuses.
  while (!answer_closed_ && answer_.size() < MAX_ANSWER_BYTES) {
    if (stop_requested()) {
      reply->kind = AddressReply::Kind::stopped;
      return true;
    }
    const size_t head_end = answer_.find("\r\n\r\n");
    if (head_end != std::string::npos && http_status(answer_) == 200) break;
    const double left = seconds_left(deadline_);
    if (left <= 0) {
      if (head_end != std::string::npos) break;
      reply->kind = AddressReply::Kind::failed;
      reply->reason =
          "no answer to the login within " + std::to_string(NETWORK_DEADLINE_SECONDS) + " s";
      return true;
    }
    const double span = std::min(left, seconds_left(until));
    if (span <= 0) return false;
    const short events = wait_for(fd_, request_sent_ < request_.size() ? POLLOUT : POLLIN, span);
    if (events & POLLOUT) {
      const ssize_t n = ::send(fd_, request_.data() + request_sent_,
                               request_.size() - request_sent_, MSG_NOSIGNAL);
      if (n > 0) request_sent_ += static_cast<size_t>(n);
      else if (errno != EAGAIN && errno != EINTR) answer_closed_ = true;
    } else if (events & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[1024];
      const ssize_t n =
          recv(fd_, chunk, std::min(sizeof chunk, MAX_ANSWER_BYTES - answer_.size()), 0);
      if (n > 0) answer_.append(chunk, static_cast<size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) answer_closed_ = true;
    }
  }
  reply->kind = judge_login_answer(answer_, url_.mount, &reply->reason);
  if (reply->kind == AddressReply::Kind::ok) {
    phase_ = Phase::on_air;
    pending_.clear();
    sent_ = 0;
    written_ = acknowledged_ = 0;
    moved_at_ = checked_at_ = monotonic_nanoseconds();
  }
  return true;
}

void IcecastSource::queue(const uint8_t* data, size_t size) {
  if (sent_ == pending_.size()) {
    pending_.clear();
    sent_ = 0;
  }
  pending_.insert(pending_.end(), data, data + size);
}

short IcecastSource::wanted_events() const { return POLLIN | (queued() > 0 ? POLLOUT : 0); }

bool IcecastSource::pump(std::string* why) {
  if (phase_ != Phase::on_air) return lost("not connected", why);
  while (queued() > 0) {
    const ssize_t n = ::send(fd_, pending_.data() + sent_, queued(), MSG_NOSIGNAL);
    if (n > 0) {
      sent_ += static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    if (errno == EINTR) continue;
    return lost(reason_of(errno), why);
  }
  // Icecast says nothing to its source; an end of file or an error here
  // is the connection's end.
  char chunk[512];
  for (;;) {
    const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return lost("the server closed the connection", why);
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    if (errno == EINTR) continue;
    return lost(reason_of(errno), why);
  }
  // What the kernel still holds is what the server has not received: a
  // server that has received nothing new for the deadline while bytes wait
  // has stopped reading, however much the buffers still take.
  int unsent = 0;
  const int64_t now = monotonic_nanoseconds();
  // A check long after the last (a clock that leapt, a machine that slept)
  // cannot tell what the server did in between: the span starts anew.
  if (now - checked_at_ > UNWATCHED_NANOSECONDS) moved_at_ = now;
  checked_at_ = now;
  if (ioctl(fd_, SIOCOUTQ, &unsent) == 0 && unsent >= 0) {
    const uint64_t received = written_ - static_cast<uint64_t>(unsent);
    if (received > acknowledged_ || (unsent == 0 && queued() == 0)) moved_at_ = now;
    acknowledged_ = received;
  }
  if (now - moved_at_ > DEADLINE_NANOSECONDS)
    return lost("it has taken none of the stream for " + std::to_string(NETWORK_DEADLINE_SECONDS) +
                    " s",
                why);
  return true;
}

void IcecastSource::finish(double seconds) {
  const int64_t until = monotonic_nanoseconds() + static_cast<int64_t>(seconds * 1e9);
  std::string why;
  while (phase_ == Phase::on_air && pump(&why)) {
    int unsent = 0;
    if (queued() == 0 && (ioctl(fd_, SIOCOUTQ, &unsent) != 0 || unsent <= 0)) return;
    const double left = seconds_left(until);
    if (left <= 0) return;
    // SIGINT and SIGTERM stay held here (the radio is ending already): a
    // second one does not cut short the bound. What the server has yet to
    // acknowledge is looked at every few milliseconds.
    pollfd watched{fd_, static_cast<short>(queued() > 0 ? POLLOUT : 0), 0};
    poll(&watched, 1, static_cast<int>(std::min(left, FINISH_LOOK_SECONDS) * 1000) + 1);
  }
}

bool IcecastSource::lost(const std::string& reason, std::string* why) {
  *why = "lost the server at " + where_ + ": " + reason;
  close();
  return false;
}

void IcecastSource::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  phase_ = Phase::idle;
  lookup_.abandon();
  pending_.clear();
  sent_ = 0;
}
