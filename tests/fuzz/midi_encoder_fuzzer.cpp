// libFuzzer target: any sequence of signed 32-bit values (little-endian, four
// bytes each) is pushed into the event stream and encoded to a memory file.
// STREAM_EMPTY is never pushed, since a consumer takes it for the end of the
// stream: the values end where it stands.
// The encoder must never crash or invoke undefined behaviour, must leave no
// value behind that it was meant to read, and whenever the values are laid out
// as a piece (header, then voices of whole triples, each closed by
// END_OF_VOICE) the file must be a well-formed MIDI file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compose/event_stream.h"
#include "output/midi_encoder.h"
#include "test_support.h"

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
  drain_stream();

  ParsedPiece piece;
  if (parse_piece(values, &piece).empty() &&
      piece.header[0] >= 0 && piece.header[0] <= MAX_VOICES) {
    const std::string error = check_midi_file(file, piece.header[0] + 1);
    if (!error.empty()) {
      std::fprintf(stderr, "malformed file: %s\n", error.c_str());
      std::abort();
    }
  }
  return 0;
}
