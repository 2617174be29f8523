// libFuzzer target: any bytes are read as a MIDI file. The reader must not
// crash, read outside the input or invoke undefined behaviour; it either
// refuses with a message or gives notes that keep its promises: each voice
// in time order, one note at a time, every note at least a sixteenth long.
// A piece that is read and short enough to score quickly is scored, and
// every bar of its score must be full.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "score/midi_reader.h"
#include "score/musicxml_writer.h"
#include "test_support.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadPiece piece;
  std::string error;
  if (!read_midi(data, size, &piece, &error)) {
    if (error.empty() || error.find('\n') != std::string::npos) fail("refused without one line");
    return 0;
  }
  if (piece.voices.empty()) fail("read with no voices");
  int64_t end = 0;
  for (const ReadVoice& voice : piece.voices) {
    int64_t at = 0;
    for (const ReadNote& note : voice.notes) {
      if (note.length < 1 || note.start < at || note.pitch < 0 || note.pitch > 127)
        fail("a voice overlaps itself or holds an empty note");
      at = static_cast<int64_t>(note.start) + note.length;
    }
    if (at > end) end = at;
  }
  if (end > 200 * 16) return 0;  // long empty stretches cost time, not coverage
  if (!bars_full(write_musicxml(piece))) fail("a bar that is not full");
  return 0;
}
