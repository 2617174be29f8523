/*
 * Turns a server's reply to a login into a verdict and a sentence that explains it.
 * judge_login_answer takes the status from http_status and classes one address's answer;
 * login_outcome then folds the replies of the addresses tried into a single Login. Both write
 * their explanation only when the login did not succeed, so on ok the caller's string keeps what
 * it held.
 */
#include "radio/icecast_login.h"

#include <algorithm>
#include <cctype>

namespace {

// What Icecast says when it refuses a source with 403.
constexpr char MOUNT_IN_USE[] = "Mountpoint in use";
constexpr char TOO_MANY_SOURCES[] = "too many sources";
constexpr size_t LONGEST_LINE_SAID = 80;

// The first line of `answer`, with what a terminal should not print
// replaced, for a message.
std::string first_line(const std::string& answer) {
  // find gives npos, the largest size_t, for a character that is absent, so the smaller result is
  // the first line break of either kind, or the whole answer when there is none.
  std::string line = answer.substr(0, std::min(answer.find('\r'), answer.find('\n')));
  if (line.size() > LONGEST_LINE_SAID) line.resize(LONGEST_LINE_SAID);
  for (char& c : line)
    if (c < ' ' || c > '~') c = '?';
  return line;
}

}  // namespace

int http_status(const std::string& answer) {
  const size_t space = answer.find(' ');
  // The last test makes sure three characters follow the space: "HTTP/1.0 200" has its space at 8
  // and 12 characters, so index 11 is still in range, while "HTTP/1.0 20" gives 0.
  if (answer.compare(0, 5, "HTTP/") != 0 || space == std::string::npos || space + 3 >= answer.size())
    return 0;
  int status = 0;
  for (size_t i = space + 1; i <= space + 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(answer[i]))) return 0;
    status = status * 10 + (answer[i] - '0');
  }
  return status;
}

AddressReply::Kind judge_login_answer(const std::string& answer, const std::string& mount,
                                      std::string* reason) {
  const int status = http_status(answer);
  if (status == 200) return AddressReply::Kind::ok;
  if (status == 401) {
    *reason = "wrong password";
    return AddressReply::Kind::refused;
  }
  if (status == 403 && answer.find(MOUNT_IN_USE) != std::string::npos) {
    *reason = "the mount " + mount + " is in use (by another source, or by a lost connection "
              "of this radio until the server lets it go)";
  } else if (status == 403 && answer.find(TOO_MANY_SOURCES) != std::string::npos) {
    *reason = "the server has reached its source limit";
  } else if (answer.empty()) {
    *reason = "it closed the connection without an answer";
  } else {
    *reason = "it answered \"" + first_line(answer) + "\"";
  }
  return AddressReply::Kind::failed;
}

Login login_outcome(const std::vector<AddressReply>& tried, const std::string& where,
                    const std::string& host_port, std::string* why) {
  std::string reasons;
  for (const AddressReply& reply : tried) {
    switch (reply.kind) {
      case AddressReply::Kind::ok:
        return Login::ok;
      case AddressReply::Kind::stopped:
        return Login::stopped;
      case AddressReply::Kind::refused:
        *why = "the server at " + where + " refused the source: " + reply.reason;
        return Login::refused;
      case AddressReply::Kind::failed:
        // The address too, when the host is a name.
        *why = "the server at " + where +
               (reply.address == host_port ? "" : " (" + reply.address + ")") +
               " did not take the source: " + reply.reason;
        return Login::failed;
      case AddressReply::Kind::unreachable:
        // Only an unreachable address lets the loop go on. Its reason is kept, because a later
        // address may still settle the login and the list matters only if none does.
        reasons += (reasons.empty() ? "" : "; ") + reply.address + ": " + reply.reason;
        break;
    }
  }
  *why = "cannot connect to " + where + " (" + reasons + ")";
  return Login::failed;
}
