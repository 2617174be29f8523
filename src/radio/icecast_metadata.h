// The title of an MP3 mount, as Icecast's listeners see it in the stream
// (ICY StreamTitle): set by a request of its own to the server's
// /admin/metadata with the source's credentials, while the source streams.
// The request is made apart from the socket, so that what goes into it is
// tested: the title and the mount are URL-encoded, whatever they hold; it
// is sent and its answer read a step at a time, never waiting.
#ifndef QUINDELIA_RADIO_ICECAST_METADATA_H_
#define QUINDELIA_RADIO_ICECAST_METADATA_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "radio/stream_url.h"

/// `text` with every byte but A-Z a-z 0-9 - . _ ~ written as %XX.
std::string url_encoded(const std::string& text);

/// "Basic …": the source user's credentials for an HTTP request.
std::string source_authorization(const std::string& password);

/// The request that makes `title` the title of the mount of `url`, with
/// the credentials `authorization` (see source_authorization).
std::string metadata_request(const StreamUrl& url, const std::string& authorization,
                             const std::string& title);

/// A request for a title on a socket of its own, to the server the
/// source's socket is connected to, that never blocks: it is begun, then
/// advanced at the radio's turns (its socket watched beside the source's)
/// until the server answers or its deadline passes, so that a slow server
/// holds neither mount's stream.
class TitleRequest {
 public:
  enum class State { idle, under_way, done, failed };

  TitleRequest() = default;
  ~TitleRequest() { close(); }
  TitleRequest(const TitleRequest&) = delete;
  TitleRequest& operator=(const TitleRequest&) = delete;
  TitleRequest(TitleRequest&&) = delete;
  TitleRequest& operator=(TitleRequest&&) = delete;

  /// Begins sending `request` to the peer of the connected socket `fd` at
  /// `now` on the monotonic clock, to be answered within `seconds`; one
  /// under way is given up. False with `why` set when no connection can be
  /// begun.
  bool begin(int fd, std::string request, int64_t now, double seconds, std::string* why);

  /// Goes on with what the socket allows now, without waiting, at `now` on
  /// the monotonic clock: `done` once the server answers 200, `failed`
  /// with `why` saying what happened (the connection refused or lost, the
  /// server's status, no answer by the deadline), else `under_way` (or
  /// `idle` when none was begun). The request's socket is closed once it
  /// is done or failed.
  State advance(int64_t now, std::string* why);

  /// The socket and the events to wait for on it (-1 when none is under way).
  int descriptor() const { return fd_; }
  short wanted_events() const;

  void close();

 private:
  enum class Phase { idle, connecting, sending, reading };
  State fail(const std::string& reason, std::string* why);

  Phase phase_ = Phase::idle;
  int fd_ = -1;
  std::string request_;
  size_t sent_ = 0;
  std::string answer_;
  int64_t deadline_ = 0;
  double seconds_ = 0;
};

#endif  // QUINDELIA_RADIO_ICECAST_METADATA_H_
