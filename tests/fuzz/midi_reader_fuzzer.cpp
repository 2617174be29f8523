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
  const std::string score = write_musicxml(piece);
  int32_t sum = -1;
  for (size_t at = score.find('<'); at != std::string::npos; at = score.find('<', at + 1)) {
    if (score.compare(at, 9, "<measure ") == 0) {
      if (sum != -1 && sum != 16) fail("a bar that is not full");
      sum = 0;
    } else if (score.compare(at, 10, "<duration>") == 0) {
      sum += std::atoi(score.c_str() + at + 10);
    }
  }
  if (sum != 16) fail("a bar that is not full");
  return 0;
}
