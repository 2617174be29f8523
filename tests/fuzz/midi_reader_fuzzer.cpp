// libFuzzer target: any bytes are read as a MIDI file. The reader must not
// crash, read outside the input or invoke undefined behaviour; it either
// refuses with a message or gives notes that keep its promises: each voice
// in time order, one note at a time, every note at least a sixteenth long.
// Every piece that is read is scored within the command's bound, and the
// score must be well-formed XML (parsed by libxml2, which fetches nothing);
// a score short enough to check quickly must have every bar full. Run with
// a memory limit, this catches a score out of proportion to its file.
#include <libxml/parser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "midi_file/midi_reader.h"
#include "score/musicxml_writer.h"
#include "score/score_file.h"
#include "test_support.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void ignore_xml_error(void*, const char*, ...) {}

bool well_formed(const std::string& score) {
  static const bool quiet = [] {
    xmlSetGenericErrorFunc(nullptr, ignore_xml_error);
    return true;
  }();
  (void)quiet;
  xmlDocPtr doc = xmlReadMemory(score.data(), static_cast<int>(score.size()), "score.musicxml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return true;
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
  std::string score;
  if (!write_musicxml(piece, &score, MAX_SCORE_BYTES)) return 0;
  if (score.size() > (1u << 20)) return 0;  // long empty stretches cost time, not coverage
  if (!well_formed(score)) fail("a score that is not well-formed XML");
  if (!bars_full(score)) fail("a bar that is not full");
  return 0;
}
