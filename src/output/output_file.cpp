#include "output/output_file.h"

#include <cstdio>
#include <cstring>

#include "output/midi_encoder.h"

namespace {

constexpr const char* DAY_NAMES[7] = {"Sun", "Mon", "Tue", "Wed",
                                      "Thu", "Fri", "Sat"};
constexpr const char* MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr",
                                         "May", "Jun", "Jul", "Aug",
                                         "Sep", "Oct", "Nov", "Dec"};

constexpr const char* NAME_PREFIX = "Piece_";
constexpr const char* NAME_SUFFIX = ".mid";
constexpr size_t TIME_TEXT_LENGTH = 25;  // "Thu Jan 02 03:04:05 2003\n"
static_assert(sizeof "Piece_" - 1 + TIME_TEXT_LENGTH < FILE_NAME_LENGTH + 1,
              "the time text is built in the name buffer");

constexpr const char* REPORT =
    "Velmarosse Quindelia - a computer program that composes romantic piano "
    "music.\n"
    "Written by Orsenka Torvek.\n"
    "My new piano piece is in the file %s.\n"
    "I hope you'll like it.\n";
constexpr const char* CLOCK_ERROR = "Error reading the clock.\n";
constexpr const char* OPEN_ERROR = "Error opening file %s.\n";
constexpr const char* WRITE_ERROR = "Error writing file %s.\n";

bool is_ascii_alphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

}  // namespace

bool piece_file_name(time_t t, char (&name)[FILE_NAME_LENGTH + 1]) {
  name[0] = '\0';
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return false;
  // Compared before adding 1900, which could overflow for readings far off.
  if (local->tm_year < 1000 - 1900 || local->tm_year > 9999 - 1900)
    return false;
  const int year = local->tm_year + 1900;

  // "Piece_", the 25-character time text and its terminator fit the name
  // buffer, so the name is built in place.
  std::strcpy(name, NAME_PREFIX);
  char* text = name + std::strlen(NAME_PREFIX);
  const int written = std::snprintf(
      text, TIME_TEXT_LENGTH + 1, "%s %s %02d %02d:%02d:%02d %4d%s",
      DAY_NAMES[local->tm_wday % 7], MONTH_NAMES[local->tm_mon % 12],
      local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec, year,
      "\n");
  if (written != static_cast<int>(TIME_TEXT_LENGTH)) {
    name[0] = '\0';
    return false;
  }

  // Blanks, colons and the newline become underscores; the newline's
  // underscore then makes way for the extension.
  for (char* c = name; *c != '\0'; ++c)
    if (!is_ascii_alphanumeric(*c)) *c = '_';
  name[std::strlen(name) - 1] = '\0';
  std::strcat(name, NAME_SUFFIX);
  return true;
}

int write_piece(time_t now) {
  if (now == static_cast<time_t>(-1)) {
    std::printf("%s", CLOCK_ERROR);
    return 1;
  }
  return write_piece_at(now);
}

int write_piece_at(time_t t) {
  char name[FILE_NAME_LENGTH + 1];
  if (!piece_file_name(t, name)) {
    std::printf("%s", CLOCK_ERROR);
    return 1;
  }
  std::printf(REPORT, name);

  FILE* file = std::fopen(name, "w+b");
  if (file == nullptr) {
    std::printf(OPEN_ERROR, name);
    return 1;
  }
  // A failed write sets the stream's error indicator; it may surface only
  // there, since the close can succeed once the buffer was dropped.
  bool written = encode_midi(file);
  if (std::ferror(file) != 0) written = false;
  if (std::fclose(file) != 0) written = false;
  if (!written) {
    std::printf(WRITE_ERROR, name);
    return -1;
  }
  return 0;
}
