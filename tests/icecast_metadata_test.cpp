// The request that sets an MP3 mount's title: what a title or a mount
// holds cannot reach the request line but as %XX, and the credentials are
// the source user's; sent without waiting to a server on 127.0.0.1 that
// this test plays, it tells what became of it in the server's own terms.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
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

// A socket of this test's, closed with it.
struct Socket {
  int fd = -1;
  explicit Socket(int descriptor) : fd(descriptor) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&&) = delete;
  Socket& operator=(Socket&&) = delete;
};

// Advances `request` until it is no longer under way, or until it waits for
// the answer when `until_reading`, waiting on its socket between (never for
// long: the server here is in this process and has answered, or will not).
TitleRequest::State advance_until(TitleRequest* request, bool until_reading, std::string* why) {
  TitleRequest::State state = TitleRequest::State::under_way;
  for (int turn = 0; turn < 1000; ++turn) {
    state = request->advance(0, why);
    if (state != TitleRequest::State::under_way) return state;
    if (until_reading && request->wanted_events() == POLLIN) return state;
    pollfd watched{request->descriptor(), request->wanted_events(), 0};
    poll(&watched, 1, 100);
  }
  return state;
}

TEST(IcecastMetadata, TellsWhatBecameOfTheRequestWithoutWaitingForIt) {
  const std::string request = "GET /admin/metadata?song=x HTTP/1.0\r\n\r\n";
  const struct Case {
    const char* what;
    bool listening;      // a server takes the request's connection
    const char* answer;  // what it answers; null: it closes the connection
    bool answers;        // it answers at all
    TitleRequest::State state;
    const char* why;
  } cases[] = {
      {"set", true, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n", true,
       TitleRequest::State::done, ""},
      {"a wrong password", true, "HTTP/1.0 401 Authentication Required\r\n\r\n", true,
       TitleRequest::State::failed, "the server answered 401"},
      {"closed unanswered", true, nullptr, true, TitleRequest::State::failed,
       "the server closed the connection without an answer"},
      {"no answer by the deadline", true, "", false, TitleRequest::State::failed,
       "no answer within 2 s"},
      {"refused", false, nullptr, false, TitleRequest::State::failed,
       "the connection failed: Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The server, and the source's connection to it.
    auto listener = std::make_unique<Socket>(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    auto* any = reinterpret_cast<sockaddr*>(&address);
    ASSERT_EQ(bind(listener->fd, any, length), 0);
    ASSERT_EQ(listen(listener->fd, 4), 0);
    ASSERT_EQ(getsockname(listener->fd, any, &length), 0);
    const Socket source(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(source.fd, any, length), 0);
    const Socket source_end(accept(listener->fd, nullptr, nullptr));
    if (!c.listening) listener.reset();  // the port refuses from now on

    TitleRequest title;
    std::string why;
    if (!title.begin(source.fd, request, 0, 2, &why)) {
      // A refusal may be told at once.
      EXPECT_FALSE(c.listening);
      EXPECT_EQ(why, c.why);
      continue;
    }
    EXPECT_GE(title.descriptor(), 0);
    if (c.listening) {
      const Socket server(accept(listener->fd, nullptr, nullptr));
      ASSERT_GE(server.fd, 0);
      ASSERT_EQ(advance_until(&title, true, &why), TitleRequest::State::under_way) << why;
      std::string received;
      char chunk[256];
      while (received.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(server.fd, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        received.append(chunk, static_cast<size_t>(n));
      }
      EXPECT_EQ(received, request);
      if (c.answer != nullptr && c.answers) {
        ASSERT_EQ(send(server.fd, c.answer, std::string(c.answer).size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(std::string(c.answer).size()));
      }
      if (!c.answers) {
        // Nothing comes: under way until the deadline, then given up.
        EXPECT_EQ(title.advance(int64_t{1999} * 1000000, &why), TitleRequest::State::under_way);
        EXPECT_EQ(title.advance(int64_t{2000} * 1000000, &why), c.state);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(title.descriptor(), -1);
        continue;
      }
      if (c.answer == nullptr) shutdown(server.fd, SHUT_RDWR);
      why.clear();
      EXPECT_EQ(advance_until(&title, false, &why), c.state);
    } else {
      EXPECT_EQ(advance_until(&title, false, &why), c.state);
    }
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(title.descriptor(), -1) << "the request's socket left open";
  }
}

}  // namespace
