// The radio's connection to Icecast, as its source user: an HTTP PUT on a
// socket of its own that never blocks. Every step that waits on the network
// (the lookup of the name, the connection, the login, the stream's bytes)
// has a deadline and ends early on SIGINT or SIGTERM, so that neither a
// server that stops reading nor a signal leaves the radio stuck in it. A
// connection is made in spans of the radio's choosing, between which it
// goes on with its turns (and tells the watchdog it is alive) however long
// the lookup and the addresses of a name take. The server's answer to the
// login is read whole, so that its refusal is told in its own words (see
// icecast_login): a wrong password, a mount still held, a source limit.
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

  /// Goes on connecting for up to `seconds`, beginning an attempt when
  /// none is under way: looks up the host, connects to each of its
  /// addresses in turn until one answers, and logs in, each step within
  /// its deadline. `pending` while the attempt goes on; `why` says why not.
  Login open(double seconds, std::string* why);

  /// Adds `size` bytes of the stream to those waiting to go out.
  void queue(const uint8_t* data, size_t size);

  /// Bytes queued and not yet taken by the socket.
  size_t queued() const { return pending_.size() - sent_; }
  /// Those bytes.
  std::vector<uint8_t> queued_bytes() const {
    return {pending_.begin() + static_cast<std::ptrdiff_t>(sent_), pending_.end()};
  }

  /// Hands the socket what it takes now, without waiting, and reads what
  /// the server says. False with `why` set when the connection is lost or
  /// the server has taken none of the bytes sent for the deadline; the
  /// connection is then closed.
  bool pump(std::string* why);

  /// Hands the socket what is queued until the server has received all of
  /// it, for at most `seconds`: the end of a stream before the connection
  /// closes. A server that takes nothing holds it no longer.
  void finish(double seconds);

  /// The socket and the events to wait for on it (-1 when not connected).
  int descriptor() const { return fd_; }
  short wanted_events() const;

  void close();

  /// Whether the login is done and the stream may be sent.
  bool on_air() const { return phase_ == Phase::on_air; }

  /// host:port/mount, as the messages name the server.
  const std::string& where() const { return where_; }

 private:
  enum class Phase { idle, looking_up, connecting, logging_in, on_air };

  void begin_address();
  bool advance_address(int64_t until, AddressReply* reply);
  bool lost(const std::string& reason, std::string* why);

  StreamUrl url_;
  std::string where_;
  std::string request_;  // the PUT that logs in
  Phase phase_ = Phase::idle;
  NameLookup lookup_;
  std::vector<ServerAddress> addresses_;
  std::vector<AddressReply> tried_;  // of addresses_, in order
  int64_t deadline_ = 0;             // of the address tried
  size_t request_sent_ = 0;
  std::string answer_;
  bool answer_closed_ = false;       // the server closed before answering in full
  int address_error_ = 0;            // why no connection could be begun
  int fd_ = -1;
  std::vector<uint8_t> pending_;
  size_t sent_ = 0;             // bytes of pending_ the socket has taken
  uint64_t written_ = 0;        // bytes the socket has taken since connecting
  uint64_t acknowledged_ = 0;   // of those, bytes the server has received
  int64_t moved_at_ = 0;        // when the server last received or had all
  int64_t checked_at_ = 0;      // when that was last looked at
};

#endif  // QUINDELIA_RADIO_ICECAST_SOURCE_H_
