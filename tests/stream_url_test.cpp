// The radio's reading of an Icecast address.
#include <gtest/gtest.h>

#include <string>

#include "radio/stream_url.h"

// Each row holds an address and the parts it must give. The row without a port expects 80, the
// bracketed IPv6 host comes back without its brackets, and the mount keeps its leading slash and
// its capitals.
TEST(StreamUrl, ReadsHostPortAndMount) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
    const char* mount;
    // True where the mount ends in .mp3, in capitals or not: /Live.MP3 counts, while /a.mp3/b,
    // /mp3 and /.mp3x do not.
    bool mp3;
  } cases[] = {
      {"http://127.0.0.1:8000/quindelia.opus", "127.0.0.1", 8000, "/quindelia.opus", false},
      {"HTTP://radio.example.org/live", "radio.example.org", 80, "/live", false},
      {"http://[::1]:8001/a/b.ogg", "::1", 8001, "/a/b.ogg", false},
      {"http://my_host:65535/x", "my_host", 65535, "/x", false},
      {"http://h:1/x", "h", 1, "/x", false},
      {"http://127.0.0.1:8000/quindelia.mp3", "127.0.0.1", 8000, "/quindelia.mp3", true},
      {"http://h:8000/Live.MP3", "h", 8000, "/Live.MP3", true},
      {"http://h:8000/a.mp3/b", "h", 8000, "/a.mp3/b", false},
      {"http://h:8000/mp3", "h", 8000, "/mp3", false},
      {"http://h:8000/.mp3x", "h", 8000, "/.mp3x", false},
  };
  for (const Case& c : cases) {
    StreamUrl url;
    std::string why;
    // An assertion, since the fields of a refused address would say nothing; it ends the test at
    // that row.
    ASSERT_TRUE(parse_stream_url(c.text, &url, &why)) << c.text << ": " << why;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.mount, c.mount) << c.text;
    EXPECT_EQ(url.mp3, c.mp3) << c.text;
  }
}

// The messages are compared word for word, so a change of wording in the parser has to be made
// here too.
TEST(StreamUrl, RefusesWhatIsNotAnAddressOfAMount) {
  struct Case {
    // A std::string, unlike the table above, because the last row is built at run time: 1100
    // letters after the host pass the limit of 1024.
    std::string text;
    const char* why;
  } cases[] = {
      {"https://h:8000/x", "the address must begin with http://"},
      {"h:8000/x", "the address must begin with http://"},
      {"http://source:secret@h:8000/x",
       "no user or password in the address: the password comes from "
       "QUINDELIA_RADIO_PASSWORD or --password-file"},
      {"http://:8000/x", "the address has no host, or a host with characters a host name cannot have"},
      {"http://h st:8000/x", "the address has no host, or a host with characters a host name cannot have"},
      {"http://[::1/x", "the address has an IPv6 host without its closing ]"},
      {"http://[::1]x/x", "the address has no host, or a host with characters a host name cannot have"},
      {"http://h:0/x", "the port must be a number from 1 to 65535"},
      {"http://h:65536/x", "the port must be a number from 1 to 65535"},
      {"http://h:/x", "the port must be a number from 1 to 65535"},
      {"http://h:80a/x", "the port must be a number from 1 to 65535"},
      {"http://h:8000", "the address names no mount, as in http://localhost:8000/quindelia.opus"},
      {"http://h:8000/", "the address names no mount, as in http://localhost:8000/quindelia.opus"},
      {"http://h:8000/a b", "the mount may hold only visible characters, without ? # % \" or \\"},
      {"http://h:8000/a?b=c", "the mount may hold only visible characters, without ? # % \" or \\"},
      {"http://h:8000/" + std::string(1100, 'a'), "the address is longer than 1024 characters"},
  };
  for (const Case& c : cases) {
    StreamUrl url;
    // A mark that a refusal must leave alone: the parser may not fill in the host before it knows
    // that the whole address is good.
    url.host = "unchanged";
    std::string why;
    EXPECT_FALSE(parse_stream_url(c.text, &url, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
    EXPECT_EQ(url.host, "unchanged") << c.text;
  }
}
