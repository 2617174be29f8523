/*
 * Checks an Icecast mount address part by part and splits it into host, port, mount and format.
 * The character tests and parse_port judge single parts, while parse_stream_url cuts the text and
 * gives each refusal its message. The parts gather in a local StreamUrl that is copied out only
 * after the last check, so a refused address leaves the caller's value untouched.
 */
#include "radio/stream_url.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr char SCHEME[] = "http://";
constexpr size_t SCHEME_LENGTH = sizeof SCHEME - 1;
constexpr size_t MAX_URL_LENGTH = 1024;
constexpr unsigned MAX_PORT = 65535;

// The cast matters: isalnum is undefined for a negative char, which a byte above 0x7F can be.
bool is_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

bool is_ipv6_char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

// What Icecast takes in a mount name: visible ASCII but for the characters
// that end a path or need escaping in a request line.
bool is_mount_char(char c) {
  return c > ' ' && c < 0x7F && c != '?' && c != '#' && c != '%' && c != '"' && c != '\\';
}

// Only text is lowered, so prefix must already be in lower case.
bool lower_equal(const std::string& text, const char* prefix, size_t n) {
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool parse_port(const std::string& digits, uint16_t* port) {
  // Five digits at most keep value within 99999, so the sum cannot overflow before the range
  // check.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > MAX_PORT) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool parse_stream_url(const std::string& text, StreamUrl* url, std::string* why) {
  if (text.size() > MAX_URL_LENGTH) {
    *why = "the address is longer than 1024 characters";
    return false;
  }
  if (!lower_equal(text, SCHEME, SCHEME_LENGTH)) {
    *why = "the address must begin with http://";
    return false;
  }
  // The search starts past the scheme's own slashes: with localhost:8000 after the scheme, the
  // slash stands at 7 + 14 = 21.
  const size_t slash = text.find('/', SCHEME_LENGTH);
  const std::string authority =
      text.substr(SCHEME_LENGTH, slash == std::string::npos ? std::string::npos : slash - SCHEME_LENGTH);
  if (authority.find('@') != std::string::npos) {
    *why = "no user or password in the address: the password comes from "
           "QUINDELIA_RADIO_PASSWORD or --password-file";
    return false;
  }
  StreamUrl parsed;
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      *why = "the address has an IPv6 host without its closing ]";
      return false;
    }
    parsed.host = authority.substr(1, close - 1);
    // After the bracket may come nothing, or a colon and a port; anything else clears the host,
    // which the empty-host check below then refuses.
    const std::string rest = authority.substr(close + 1);
    if (!std::all_of(parsed.host.begin(), parsed.host.end(), is_ipv6_char) ||
        (!rest.empty() && rest[0] != ':'))
      parsed.host.clear();
    if (!rest.empty()) port = rest.substr(1);
    // A colon with nothing after it would pass for no port at all and get 80; the x makes
    // parse_port refuse it.
    if (rest == ":") port = "x";
  } else {
    const size_t colon = authority.find(':');
    parsed.host = authority.substr(0, colon);
    if (!std::all_of(parsed.host.begin(), parsed.host.end(), is_host_char)) parsed.host.clear();
    if (colon != std::string::npos) port = authority.substr(colon + 1).empty() ? "x" : authority.substr(colon + 1);
  }
  if (parsed.host.empty()) {
    *why = "the address has no host, or a host with characters a host name cannot have";
    return false;
  }
  if (!port.empty() && !parse_port(port, &parsed.port)) {
    *why = "the port must be a number from 1 to 65535";
    return false;
  }
  parsed.mount = slash == std::string::npos ? "" : text.substr(slash);
  // Catches both an address without a slash and a bare / after the host.
  if (parsed.mount.size() < 2) {
    *why = "the address names no mount, as in http://localhost:8000/quindelia.opus";
    return false;
  }
  if (!std::all_of(parsed.mount.begin(), parsed.mount.end(), is_mount_char)) {
    *why = "the mount may hold only visible characters, without ? # % \" or \\";
    return false;
  }
  constexpr char MP3_SUFFIX[] = ".mp3";
  constexpr size_t SUFFIX_LENGTH = sizeof MP3_SUFFIX - 1;
  // Case does not count, so a mount /a.MP3 gets MP3 too.
  parsed.mp3 = parsed.mount.size() > SUFFIX_LENGTH &&
               lower_equal(parsed.mount.substr(parsed.mount.size() - SUFFIX_LENGTH), MP3_SUFFIX,
                           SUFFIX_LENGTH);
  *url = parsed;
  return true;
}
