#include "audio/piece_tags.h"

#include <cstring>

namespace {

constexpr char COMPOSER_PREFIX[] = "By ";

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool ends_with_ignoring_case(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() <= n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

Tags piece_tags(const std::string& name, const ReadPiece& piece) {
  Tags tags = {{"TITLE", name}};
  for (const std::string& text : piece.texts) {
    const std::string value = trimmed(text);
    if (value.empty()) continue;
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
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const char* extension : {".mid", ".midi"})
    if (ends_with_ignoring_case(base, extension))
      return base.substr(0, base.size() - std::strlen(extension));
  return base;
}
