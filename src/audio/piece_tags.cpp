/*
 * Turns a piece's name and the texts of its file into tags, and derives such a name from a path.
 * Texts are converted and trimmed before they are sorted, so blank ones are dropped and leading
 * spaces do not hide the composer prefix.
 */
#include "audio/piece_tags.h"

#include <cstring>

#include "files/input_file.h"
#include "midi_file/file_text.h"

namespace {

constexpr char COMPOSER_PREFIX[] = "By ";

// Opus tags are UTF-8: a text of the file is read as the score reads it.
std::string trimmed(const std::string& raw) {
  const std::string text = text_as_utf8(raw);
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

Tags piece_tags(const std::string& name, const ReadPiece& piece) {
  Tags tags = {{"TITLE", text_as_utf8(name)}};
  for (const std::string& text : piece.texts) {
    const std::string value = trimmed(text);
    if (value.empty()) continue;
    // The match is case-sensitive. A text of the prefix alone has lost its space to trimming, so
    // it becomes a COMMENT.
    if (value.compare(0, std::strlen(COMPOSER_PREFIX), COMPOSER_PREFIX) == 0 &&
        value.size() > std::strlen(COMPOSER_PREFIX)) {
      const std::string composer = trimmed(value.substr(std::strlen(COMPOSER_PREFIX)));
      tags.emplace_back("ARTIST", composer);
      tags.emplace_back("COMPOSER", composer);
    } else {
      tags.emplace_back("COMMENT", value);
    }
  }
  for (const std::string& notice : piece.copyrights) {
    const std::string value = trimmed(notice);
    if (!value.empty()) tags.emplace_back("COPYRIGHT", value);
  }
  return tags;
}

std::string piece_name_of_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The directory is cut off first: songs/etude.MID gives etude, and a path without a slash is
  // used whole.
  return name_beside(slash == std::string::npos ? path : path.substr(slash + 1), "");
}
