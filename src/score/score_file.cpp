#include "score/score_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "score/musicxml_writer.h"

namespace {

// Far above any piece that fits ten thousand bars of notes; a larger file
// is not read into memory at all.
constexpr long MAX_INPUT_BYTES = 64L * 1024 * 1024;

int refuse(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "quindelia-score: %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

bool ends_with_ignoring_case(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool read_whole(const std::string& name, std::vector<uint8_t>* bytes, std::string* why) {
  FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) {
    *why = std::strerror(errno);
    return false;
  }
  uint8_t buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (bytes->size() + got > static_cast<size_t>(MAX_INPUT_BYTES)) {
      std::fclose(file);
      *why = "larger than 64 MB, far more than any piece of music on a sixteenth-note grid";
      return false;
    }
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) *why = "cannot be read";
  return !failed;
}

// Moves `from` over `to`, replacing a file that is there.
bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

bool read_piece_file(const std::string& name, ReadPiece* piece, std::string* why) {
  std::vector<uint8_t> bytes;
  return read_whole(name, &bytes, why) && read_midi(bytes.data(), bytes.size(), piece, why);
}

std::string score_name_for(const std::string& midi_path) {
  for (const char* extension : {".mid", ".midi"})
    if (ends_with_ignoring_case(midi_path, extension) &&
        midi_path.size() > std::strlen(extension))
      return midi_path.substr(0, midi_path.size() - std::strlen(extension)) + ".musicxml";
  return midi_path + ".musicxml";
}

int write_score_file(const std::string& input, const std::string& output) {
  if (input == output) return refuse(output, "the score would replace the MIDI file it is made from");
  ReadPiece piece;
  std::string why;
  if (!read_piece_file(input, &piece, &why)) return refuse(input, why);
  const std::string score = write_musicxml(piece);

  // A name beside the score that nothing else holds.
  std::string temporary;
  for (int n = 0; n < 1000 && temporary.empty(); ++n) {
    const std::string candidate = output + ".part" + (n ? std::to_string(n) : "");
    FILE* existing = std::fopen(candidate.c_str(), "rb");
    if (existing)
      std::fclose(existing);
    else
      temporary = candidate;
  }
  if (temporary.empty()) return refuse(output, "no free name beside it to write to");
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return refuse(output, std::string("cannot be written: ") + std::strerror(errno));
  const bool written = std::fwrite(score.data(), 1, score.size(), file) == score.size();
  const int flushed = std::fflush(file);
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || flushed != 0 || !closed) {
    std::remove(temporary.c_str());
    return refuse(output, std::string("cannot be written: ") + std::strerror(error ? error : EIO));
  }
  if (!replace_file(temporary, output)) {
    const int rename_error = errno;
    std::remove(temporary.c_str());
#ifdef _WIN32
    (void)rename_error;
    return refuse(output, "cannot be written: another file or a folder is in the way");
#else
    return refuse(output, std::string("cannot be written: ") + std::strerror(rename_error));
#endif
  }
  return 0;
}
