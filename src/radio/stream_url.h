// The address of an Icecast mount, http://HOST[:PORT]/MOUNT, read strictly:
// it comes from the command line, and a password in it would be readable by
// every user of the machine. A mount whose name ends in .mp3 gets MP3, any
// other Ogg Opus.
#ifndef QUINDELIA_RADIO_STREAM_URL_H_
#define QUINDELIA_RADIO_STREAM_URL_H_

#include <cstdint>
#include <string>

struct StreamUrl {
  std::string host;   // a name or an IPv4 address, or an IPv6 address without brackets
  uint16_t port = 80;
  std::string mount;  // begins with '/'
  bool mp3 = false;   // the mount's name ends in .mp3: it gets MP3, not Ogg Opus
};

/// Reads `text`. Returns false with `why` set when it is not such an address.
bool parse_stream_url(const std::string& text, StreamUrl* url, std::string* why);

#endif  // QUINDELIA_RADIO_STREAM_URL_H_
