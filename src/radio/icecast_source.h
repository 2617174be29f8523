// The radio's connection to Icecast, as its source user: an HTTP PUT on a
// socket of its own that never blocks. Every step that waits on the network
// (the lookup of the name, the connection, the login, the stream's bytes)
// has a deadline and ends early on SIGINT or SIGTERM, so that neither a
// server that stops reading nor a signal leaves the radio stuck in it. The
// server's answer to the login is read whole, so that its refusal is told
// in its own words (see icecast_login): a wrong password, a mount still
// held, a source limit.
#ifndef QUINDELIA_RADIO_ICECAST_SOURCE_H_
#define QUINDELIA_RADIO_ICECAST_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "radio/icecast_login.h"
#include "radio/name_lookup.h"
#include "radio/stream_url.h"

/// How long a step on the network may take: a lookup, a connection, a
/// login, and a server that takes none of the stream's bytes.
constexpr int NETWORK_DEADLINE_SECONDS = 10;

class IcecastSource {
 public:
  IcecastSource(const StreamUrl& url, const std::string& password);
  ~IcecastSource();
  IcecastSource(const IcecastSource&) = delete;
  IcecastSource& operator=(const IcecastSource&) = delete;
  IcecastSource(IcecastSource&&) = delete;
  IcecastSource& operator=(IcecastSource&&) = delete;

  /// Looks up the host, connects to each of its addresses in turn until
  /// one answers, and logs in. `why` says why not.
  Login open(std::string* why);

  /// Adds `size` bytes of the stream to those waiting to go out.
  void queue(const uint8_t* data, size_t size);

  /// Bytes queued and not yet taken by the socket.
  size_t queued() const { return pending_.size() - sent_; }

  /// Hands the socket what it takes now, without waiting, and reads what
  /// the server says. False with `why` set when the connection is lost or
  /// the server has taken none of the bytes sent for the deadline; the
  /// connection is then closed.
  bool pump(std::string* why);

  /// The socket and the events to wait for on it (-1 when not connected).
  int descriptor() const { return fd_; }
  short wanted_events() const;

  void close();

  /// host:port/mount, as the messages name the server.
  const std::string& where() const { return where_; }

 private:
  AddressReply::Kind try_address(const ServerAddress& address, std::string* why);
  bool lost(const std::string& reason, std::string* why);

  StreamUrl url_;
  std::string authorization_;  // "Basic ..." for source:password
  std::string where_;
  int fd_ = -1;
  std::vector<uint8_t> pending_;
  size_t sent_ = 0;             // bytes of pending_ the socket has taken
  uint64_t written_ = 0;        // bytes the socket has taken since connecting
  uint64_t acknowledged_ = 0;   // of those, bytes the server has received
  int64_t moved_at_ = 0;        // when the server last received or had all
  int64_t checked_at_ = 0;      // when that was last looked at
};

#endif  // QUINDELIA_RADIO_ICECAST_SOURCE_H_
