// libFuzzer target: any bytes are read as the radio's server address. The
// reader must not crash or read outside the text; it either refuses with one
// line or gives an address that keeps its promises: a host of the characters
// a host may have, a port from 1, a mount that begins with '/' and holds
// only what a request line can carry, all of it taken from the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "radio/stream_url.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  StreamUrl url;
  std::string why;
  if (!parse_stream_url(text, &url, &why)) {
    if (why.empty() || why.find('\n') != std::string::npos) fail("refused without one line");
    return 0;
  }
  if (url.host.empty() || text.find(url.host) == std::string::npos) fail("a host not in the text");
  if (url.port == 0) fail("port 0");
  if (url.mount.size() < 2 || url.mount[0] != '/') fail("a mount without its slash");
  if (text.compare(text.size() - url.mount.size(), url.mount.size(), url.mount) != 0)
    fail("a mount that does not end the text");
  auto visible = [](char c) {
    return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7F;
  };
  for (const char c : url.mount)
    if (!visible(c) || c == '?' || c == '#') fail("a mount that a request line cannot carry");
  for (const char c : url.host)
    if (!visible(c) || c == '@' || c == '/') fail("a host with a user, a path or a blank in it");
  return 0;
}
