// What the radio makes of its login to Icecast, without a socket: the
// server's answer read as a verdict in the server's own words, and the
// outcome of a login over the addresses of a name, tried in turn.
#ifndef QUINDELIA_RADIO_ICECAST_LOGIN_H_
#define QUINDELIA_RADIO_ICECAST_LOGIN_H_

#include <string>
#include <vector>

/// The outcome of a login. `refused` is final: the server refused the
/// password. `failed` may pass (no server, no answer, a mount still held,
/// a source limit). `pending`: still under way (a lookup, a connection or
/// a login within its deadline).
enum class Login { ok, refused, failed, stopped, pending };

/// What one address of the server made of the login: `unreachable` when no
/// connection was made (the next address may do better).
struct AddressReply {
  enum class Kind { ok, refused, failed, stopped, unreachable };
  Kind kind = Kind::unreachable;
  std::string address;  // 127.0.0.1:8000 or [::1]:8000
  std::string reason;   // why not, in words
};

/// The status of an HTTP answer ("HTTP/1.0 401 ..."): the three digits
/// after the first space, or 0.
int http_status(const std::string& answer);

/// What the server's answer to the source's PUT on `mount` says: ok (200),
/// refused (401, a wrong password) or failed, with `reason` set to why in
/// the server's own words (a mount still held, a source limit, no answer,
/// or the first line of any other answer, made printable).
AddressReply::Kind judge_login_answer(const std::string& answer, const std::string& mount,
                                      std::string* reason);

/// The outcome of a login to the server `where` (host:port/mount) whose
/// name `host_port` has the addresses tried in `tried`, in order: the last
/// settles it unless it was unreachable like all before it. `why` says why
/// not, naming the address that did not take the source when the host is a
/// name rather than that address.
Login login_outcome(const std::vector<AddressReply>& tried, const std::string& where,
                    const std::string& host_port, std::string* why);

#endif  // QUINDELIA_RADIO_ICECAST_LOGIN_H_
