// The radio's login to Icecast judged without a socket: the server's answer
// read as a verdict in its own words, and a login over the addresses of a
// name settled by the first that answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "radio/icecast_login.h"

namespace {

using Kind = AddressReply::Kind;

// Each answer is judged on its status first. In these cases only 200 gives ok and only 401 gives
// refused; the rest give failed. A 403 is told apart by its body: "Mountpoint in use" and "too
// many sources connected" get their own reasons, and other wording falls back to quoting the
// status line.
TEST(IcecastLogin, JudgesTheServersAnswer) {
  const struct Case {
    std::string answer;
    Kind kind;
    // A quoted status line ends at the line break, even a bare \n, and holds at most 80
    // characters: "HTTP/1.0 404 " is 13, so 67 of the 200 x's remain. Replacement goes byte by
    // byte, so the two bytes \xc3\xa9 become two question marks.
    std::string reason;  // empty for ok
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", Kind::ok, ""},
      {"HTTP/1.1 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n", Kind::ok, ""},
      // Icecast's refusal of the password, as 2.4 words it and as others may.
      {"HTTP/1.0 401 Authentication Required\r\n\r\nYou need to authenticate\r\n", Kind::refused,
       "wrong password"},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n\r\n",
       Kind::refused, "wrong password"},
      {"HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<b>Mountpoint in use</b>\r\n",
       Kind::failed,
       "the mount /radio.opus is in use (by another source, or by a lost connection of this "
       "radio until the server lets it go)"},
      {"HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<b>too many sources "
       "connected</b>\r\n",
       Kind::failed, "the server has reached its source limit"},
      {"HTTP/1.0 403 Forbidden\r\n\r\nContent-type not supported\r\n", Kind::failed,
       "it answered \"HTTP/1.0 403 Forbidden\""},
      {"HTTP/1.0 500 Internal Server Error\r\n\r\n", Kind::failed,
       "it answered \"HTTP/1.0 500 Internal Server Error\""},
      {"", Kind::failed, "it closed the connection without an answer"},
      // Not HTTP, or a status that is not three digits: no status at all.
      {"ICY 401 Unauthorized\r\n\r\n", Kind::failed, "it answered \"ICY 401 Unauthorized\""},
      {"HTTP/1.0 4O1 Unauthorized\r\n\r\n", Kind::failed, "it answered \"HTTP/1.0 4O1 Unauthorized\""},
      {"HTTP/1.0 20", Kind::failed, "it answered \"HTTP/1.0 20\""},
      // What a terminal should not print is replaced, and a long line cut.
      {"HTTP/1.0 502 \x1b[31mBad\x7f\xc3\xa9\nGateway", Kind::failed,
       "it answered \"HTTP/1.0 502 ?[31mBad???\""},
      {"HTTP/1.0 404 " + std::string(200, 'x'), Kind::failed,
       "it answered \"HTTP/1.0 404 " + std::string(67, 'x') + "\""},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that an ok, which expects an empty reason, is not compared with text
    // left by the case before.
    std::string reason;
    // The mount is passed in because the "in use" reason names it.
    EXPECT_EQ(judge_login_answer(c.answer, "/radio.opus", &reason), c.kind) << c.answer;
    EXPECT_EQ(reason, c.reason) << c.answer;
  }
}

// Zero stands for no status. The three digits must follow exactly one space after the version, and
// the text may end right after them: "HTTP/1.0 403" gives 403, "HTTP/1.0 40" gives 0. The protocol
// name is matched with its case.
TEST(IcecastLogin, ReadsTheStatusOfAnAnswer) {
  const struct Case {
    const char* answer;
    int status;
  } cases[] = {
      {"HTTP/1.0 401 Authentication Required", 401}, {"HTTP/1.1 200 OK\r\n", 200},
      {"HTTP/1.0 403", 403}, {"HTTP/1.0 40", 0}, {"HTTP/1.0  200 OK", 0},
      {"HTTP/1.0 2x0 OK", 0}, {"http/1.0 200 OK", 0}, {"HTTP/", 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(http_status(c.answer), c.status) << c.answer;
}

// Unreachable replies are passed over and the first reply of another kind decides the login. Only
// when every address was unreachable does the message list them all, each with its own reason,
// joined by "; ".
TEST(IcecastLogin, IsSettledByTheFirstAddressThatAnswers) {
  const std::string where = "both.test:8000/radio.opus";
  const std::string name = "both.test:8000";
  const AddressReply six_unreachable{Kind::unreachable, "[::1]:8000", "Connection refused"};
  const AddressReply four_unreachable{Kind::unreachable, "127.0.0.1:8000", "no answer within 10 s"};
  const struct Case {
    const char* what;
    std::vector<AddressReply> tried;
    std::string host_port;
    Login login;
    // Stays empty for ok and for stopped, even when an earlier address was unreachable.
    std::string why;
  } cases[] = {
      {"a wrong password on the first address", {{Kind::refused, "[::1]:8000", "wrong password"}},
       name, Login::refused, "the server at " + where + " refused the source: wrong password"},
      {"a wrong password on the second address",
       {six_unreachable, {Kind::refused, "127.0.0.1:8000", "wrong password"}}, name,
       Login::refused, "the server at " + where + " refused the source: wrong password"},
      {"a mount held on the second address",
       {six_unreachable, {Kind::failed, "127.0.0.1:8000", "the mount is in use"}}, name,
       Login::failed,
       "the server at " + where + " (127.0.0.1:8000) did not take the source: the mount is in use"},
      {"a failure at an address named as such",
       {{Kind::failed, "127.0.0.1:8000", "the mount is in use"}}, "127.0.0.1:8000", Login::failed,
       "the server at " + where + " did not take the source: the mount is in use"},
      {"no address reached", {six_unreachable, four_unreachable}, name, Login::failed,
       "cannot connect to " + where +
           " ([::1]:8000: Connection refused; 127.0.0.1:8000: no answer within 10 s)"},
      {"on air from the second address", {six_unreachable, {Kind::ok, "127.0.0.1:8000", ""}}, name,
       Login::ok, ""},
      {"stopped while logging in", {six_unreachable, {Kind::stopped, "127.0.0.1:8000", ""}}, name,
       Login::stopped, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(login_outcome(c.tried, where, c.host_port, &why), c.login) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
}

}  // namespace
