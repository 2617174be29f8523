// The radio's connection to Icecast, as its source user, through libshout
// in blocking mode. Each call that waits on the network is bounded in time
// and ends early when a signal arrives, so that neither a server that stops
// answering nor SIGTERM leaves the radio stuck in it.
#ifndef QUINDELIA_RADIO_ICECAST_SOURCE_H_
#define QUINDELIA_RADIO_ICECAST_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "radio/stream_url.h"

class IcecastSource {
 public:
  enum class Opened { ok, refused, failed };

  IcecastSource(const StreamUrl& url, const std::string& password);
  ~IcecastSource();
  IcecastSource(const IcecastSource&) = delete;
  IcecastSource& operator=(const IcecastSource&) = delete;
  IcecastSource(IcecastSource&&) = delete;
  IcecastSource& operator=(IcecastSource&&) = delete;

  /// Connects and logs in. `refused` is the server's no: a wrong password,
  /// or a mount that another source holds; `failed` is anything that may
  /// pass (no server, no answer). `why` says which.
  Opened open(std::string* why);

  /// Sends `size` bytes of the stream. False with `why` set when the
  /// connection is lost; the source is then closed.
  bool send(const uint8_t* data, size_t size, std::string* why);

  void close();

  /// host:port/mount, as the messages name the server.
  const std::string& where() const { return where_; }

 private:
  bool set_up();
  void release();

  StreamUrl url_;
  std::string password_;
  struct shout* shout_ = nullptr;
  std::string where_;  // host:port/mount, for the messages
  bool connected_ = false;
};

#endif  // QUINDELIA_RADIO_ICECAST_SOURCE_H_
