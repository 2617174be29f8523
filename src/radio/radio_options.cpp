#include "radio/radio_options.h"

#include <cstdint>
#include <vector>

#include "files/input_file.h"

namespace {

constexpr size_t MAX_PASSWORD_FILE_BYTES = 4096;

}  // namespace

bool parse_piece_count(const std::string& text, int* count) {
  if (text.empty() || text.size() > 6) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > MAX_PIECES) return false;
  *count = value;
  return true;
}

bool read_password(const std::string& file, const char* variable_value, std::string* password,
                   std::string* why) {
  if (file.empty()) {
    if (variable_value == nullptr || *variable_value == '\0') {
      *why = std::string("no password: set ") + PASSWORD_VARIABLE +
             " or name a file that holds it with --password-file";
      return false;
    }
    *password = variable_value;
    return true;
  }
  std::vector<uint8_t> bytes;
  FileIdentity identity;
  std::string reason;
  if (!read_input_file(file, &bytes, &identity, &reason, MAX_PASSWORD_FILE_BYTES,
                       "larger than 4 KiB, too large for a password")) {
    *why = file + ": " + reason;
    return false;
  }
  std::string line(bytes.begin(), bytes.end());
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    *why = file + ": its first line is empty";
    return false;
  }
  *password = line;
  return true;
}
