#include "radio/icecast_source.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <shout/shout.h>

#include "radio/radio_signals.h"

namespace {

// Longest wait for a connection and its login, and for one page to leave.
constexpr int OPEN_TIMEOUT_SECONDS = 10;
constexpr int SEND_TIMEOUT_SECONDS = 10;

// Runs `call` with the signals let through and a timer that interrupts any
// system call it blocks in after `seconds`.
template <typename Call>
int bounded(int seconds, Call call) {
  int result = SHOUTERR_SOCKET;
  if (let_radio_signals_through()) {
    itimerval timer{};
    timer.it_value.tv_sec = seconds;
    setitimer(ITIMER_REAL, &timer, nullptr);
    result = call();
    const int error = errno;
    timer.it_value.tv_sec = 0;
    setitimer(ITIMER_REAL, &timer, nullptr);
    errno = error;
  }
  hold_radio_signals();
  return result;
}

std::string base64(const std::string& text) {
  constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << 16;
    if (i + 1 < text.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
    if (i + 2 < text.size()) group |= static_cast<unsigned char>(text[i + 2]);
    out += DIGITS[group >> 18 & 63];
    out += DIGITS[group >> 12 & 63];
    out += i + 1 < text.size() ? DIGITS[group >> 6 & 63] : '=';
    out += i + 2 < text.size() ? DIGITS[group & 63] : '=';
  }
  return out;
}

// libshout says only that the login failed. Asking again by hand and
// reading the status of the answer tells why: 401 for the password, 403
// for a mount that another source holds. 0 when there is no answer.
int login_status(const StreamUrl& url, const std::string& password) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &found) != 0)
    return 0;
  int status = 0;
  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd >= 0) {
    bounded(OPEN_TIMEOUT_SECONDS, [&] {
      const std::string request = "PUT " + url.mount + " HTTP/1.0\r\n" +
                                  "Authorization: Basic " + base64("source:" + password) +
                                  "\r\nContent-Type: audio/ogg\r\n" +
                                  "User-Agent: quindelia-radio\r\n\r\n";
      if (connect(fd, found->ai_addr, found->ai_addrlen) == 0 &&
          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size())) {
        char answer[64] = "";
        size_t got = 0;
        while (got < sizeof answer - 1) {
          const ssize_t n = recv(fd, answer + got, sizeof answer - 1 - got, 0);
          if (n <= 0) break;
          got += static_cast<size_t>(n);
          if (std::memchr(answer, '\n', got) != nullptr) break;
        }
        answer[got] = '\0';
        // "HTTP/1.0 401 ..." : the three digits after the first space.
        const char* space = std::strchr(answer, ' ');
        if (std::strncmp(answer, "HTTP/", 5) == 0 && space != nullptr &&
            std::isdigit(static_cast<unsigned char>(space[1])) &&
            std::isdigit(static_cast<unsigned char>(space[2])) &&
            std::isdigit(static_cast<unsigned char>(space[3])))
          status = (space[1] - '0') * 100 + (space[2] - '0') * 10 + (space[3] - '0');
      }
      return 0;
    });
    ::close(fd);
  }
  freeaddrinfo(found);
  return status;
}

std::string system_reason(int error) {
  return error == EINTR ? "no answer in time" : std::strerror(error);
}

}  // namespace

IcecastSource::IcecastSource(const StreamUrl& url, const std::string& password)
    : url_(url), password_(password) {
  shout_init();
  where_ = url.host + ":" + std::to_string(url.port) + url.mount;
}

// One libshout object serves every attempt: shout_free of libshout 2.4.6
// leaves the object's memory behind (measured under LeakSanitizer), so that
// a new one for each attempt would grow the radio through a long outage.
bool IcecastSource::set_up() {
  if (shout_ != nullptr) return true;
  shout_ = shout_new();
  if (shout_ == nullptr) return false;
  shout_set_host(shout_, url_.host.c_str());
  shout_set_port(shout_, url_.port);
  shout_set_mount(shout_, url_.mount.c_str());
  shout_set_user(shout_, "source");
  shout_set_password(shout_, password_.c_str());
  shout_set_protocol(shout_, SHOUT_PROTOCOL_HTTP);
  shout_set_tls(shout_, SHOUT_TLS_DISABLED);
  shout_set_content_format(shout_, SHOUT_FORMAT_OGG, SHOUT_USAGE_AUDIO, nullptr);
  shout_set_agent(shout_, "quindelia-radio");
  shout_set_meta(shout_, SHOUT_META_NAME, "quindelia");
  shout_set_meta(shout_, SHOUT_META_DESCRIPTION,
                 "Romantic piano music without end: each piece is followed by the piece "
                 "of the second at which it ends");
  shout_set_meta(shout_, SHOUT_META_GENRE, "Classical");
  shout_set_audio_info(shout_, SHOUT_AI_CHANNELS, "2");
  shout_set_audio_info(shout_, SHOUT_AI_SAMPLERATE, "48000");
  shout_set_audio_info(shout_, SHOUT_AI_BITRATE, "96");
  return true;
}

IcecastSource::~IcecastSource() {
  release();
  shout_shutdown();
}

void IcecastSource::release() {
  if (shout_ == nullptr) return;
  (void)shout_close(shout_);
  shout_free(shout_);
  shout_ = nullptr;
  connected_ = false;
}

IcecastSource::Opened IcecastSource::open(std::string* why) {
  // A failed attempt leaves the object half-connected until shout_close.
  if (shout_ != nullptr) (void)shout_close(shout_);
  connected_ = false;
  if (!set_up()) {
    *why = "out of memory";
    return Opened::failed;
  }
  errno = 0;
  const int result = bounded(OPEN_TIMEOUT_SECONDS, [this] { return shout_open(shout_); });
  const int error = errno;
  if (result == SHOUTERR_SUCCESS) {
    connected_ = true;
    return Opened::ok;
  }
  if (result == SHOUTERR_NOLOGIN) {
    // Only a refused password or a mount held by another source is final;
    // any other answer (a proxy's 502 while Icecast restarts, say) is tried
    // again like a server that cannot be reached.
    const int status = login_status(url_, password_);
    if (status == 401 || status == 403) {
      *why = "the server at " + where_ + " refused the source: " +
             (status == 401 ? "wrong password" : "another source holds the mount");
      return Opened::refused;
    }
    *why = "the server at " + where_ + " did not take the source" +
           (status > 0 ? " (status " + std::to_string(status) + ")" : "");
    return Opened::failed;
  }
  *why = "cannot stream to " + where_ + ": " + shout_get_error(shout_) +
         (error != 0 ? " (" + system_reason(error) + ")" : "");
  return Opened::failed;
}

bool IcecastSource::send(const uint8_t* data, size_t size, std::string* why) {
  errno = 0;
  const int result = bounded(SEND_TIMEOUT_SECONDS, [&] { return shout_send(shout_, data, size); });
  if (result == SHOUTERR_SUCCESS) return true;
  const int error = errno;
  *why = "lost the server at " + where_ + ": " + shout_get_error(shout_) +
         (error != 0 ? " (" + system_reason(error) + ")" : "");
  close();
  return false;
}

void IcecastSource::close() {
  if (connected_) shout_close(shout_);
  connected_ = false;
}
