// The request that sets an MP3 mount's title: what a title or a mount
// holds cannot reach the request line but as %XX, and the credentials are
// the source user's.
#include <gtest/gtest.h>

#include <string>

#include "radio/icecast_metadata.h"
#include "radio/stream_url.h"

namespace {

TEST(IcecastMetadata, EncodesEveryByteButTheUnreserved) {
  const struct Case {
    std::string text;
    const char* encoded;
  } cases[] = {
      {"Piece_Mon_Dec_14_07_53_35_2026", "Piece_Mon_Dec_14_07_53_35_2026"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b&c=d+e?f#g%h/i", "a%20b%26c%3Dd%2Be%3Ff%23g%25h%2Fi"},
      {"\r\nHost: x", "%0D%0AHost%3A%20x"},
      {"Stück", "St%C3%BCck"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(url_encoded(c.text), c.encoded) << c.text;
}

TEST(IcecastMetadata, AsksTheServerForTheTitleAsTheSource) {
  StreamUrl url;
  std::string why;
  ASSERT_TRUE(parse_stream_url("http://[::1]:8000/live&more=x.mp3", &url, &why)) << why;
  // source:hackme, as RFC 7617 writes Aladdin's.
  EXPECT_EQ(source_authorization("hackme"), "Basic c291cmNlOmhhY2ttZQ==");
  EXPECT_EQ(source_authorization("ab"), "Basic c291cmNlOmFi");
  EXPECT_EQ(metadata_request(url, "Basic x", "Piece_Mon_Dec_14_07_53_35_2026 & co\r\n"),
            "GET /admin/metadata?mode=updinfo&mount=%2Flive%26more%3Dx.mp3&charset=UTF-8"
            "&song=Piece_Mon_Dec_14_07_53_35_2026%20%26%20co%0D%0A HTTP/1.0\r\n"
            "Host: [::1]:8000\r\nAuthorization: Basic x\r\n"
            "User-Agent: quindelia-radio/" QUINDELIA_VERSION_TEXT "\r\n\r\n");
}

}  // namespace
