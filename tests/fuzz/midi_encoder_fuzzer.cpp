// libFuzzer target: any sequence of signed 32-bit values (little-endian, four
// bytes each) is pushed into the event stream and encoded to a memory file.
// STREAM_EMPTY is never pushed, since a consumer takes it for the end of the
// stream: the values end where it stands.
//
// For every input the encoder must not crash or invoke undefined behaviour,
// must read exactly the values its layout asks for and leave the rest, and
// the harness leaves the stream empty for the next input. Whenever every
// voice the encoder reads is whole (END_OF_VOICE only where a note number
// would stand), the file must be well-formed, whatever the values are: the
// encoder holds them within the format's limits.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compose/event_stream.h"
#include "output/midi_encoder.h"
#include "test_support.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// Walks `values` as the encoder reads them. Returns how many it reads, and
// tells whether every voice it reads is whole and how many tracks the file
// then has.
struct Layout {
  size_t read = 0;
  bool whole = false;
  int tracks = 0;
};

Layout layout_of(const std::vector<int32_t>& values) {
  Layout layout;
  if (values.size() < 4) {
    layout.read = values.size();
    return layout;
  }
  const int32_t voices = std::min(std::max(values[0], 0), MAX_VOICES);
  layout.tracks = voices + 1;
  size_t at = 4;
  bool whole = true;
  for (int32_t voice = 0; voice < voices; ++voice) {
    if (at >= values.size()) {  // no program number
      layout.read = at;
      return layout;
    }
    ++at;
    for (int position = 0;; position = (position + 1) % 3) {
      if (at >= values.size()) {  // ran dry inside the voice
        layout.read = at;
        return layout;
      }
      if (values[at++] == END_OF_VOICE) {
        if (position != 0) whole = false;  // inside a triple
        break;
      }
    }
  }
  layout.read = at;
  layout.whole = whole;
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<int32_t> values;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t v = 0;
    std::memcpy(&v, data + i, 4);
    if (static_cast<int32_t>(v) == STREAM_EMPTY) break;
    values.push_back(static_cast<int32_t>(v));
  }
  push_all(values);
  const Bytes file = encode_to_bytes();
  const std::vector<int32_t> left = drain_stream();

  const Layout layout = layout_of(values);
  if (!std::equal(left.begin(), left.end(),
                  values.begin() + static_cast<long>(layout.read),
                  values.end()) ||
      left.size() != values.size() - layout.read)
    fail("the encoder read " + std::to_string(values.size() - left.size()) +
         " values where its layout asks for " + std::to_string(layout.read));
  if (layout.whole) {
    const std::string error = check_midi_file(file, layout.tracks);
    if (!error.empty()) fail("malformed file: " + error);
  }
  return 0;
}
