/*
 * Lists the paths where the piano may lie and picks the first that is a readable regular file.
 * Places relative to the running program come before the configured data directory, so a copy
 * beside the program wins.
 */
#include "audio/sound_font.h"

#include <sys/stat.h>
#include <unistd.h>

#ifndef QUINDELIA_DATA_DIR
#define QUINDELIA_DATA_DIR "/usr/local/share/quindelia"
#endif

namespace {

constexpr char FONT_NAME[] = "piano.sf3";

// The directory of the running program, from the kernel's link to it.
std::string program_directory() {
  char path[4096];
  // readlink does not end the path with a zero byte, so the string is built from the length
  // returned.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string program(path, static_cast<size_t>(length));
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? "" : program.substr(0, slash);
}

}  // namespace

std::vector<std::string> sound_font_places() {
  std::vector<std::string> places;
  const std::string directory = program_directory();
  if (!directory.empty()) {
    places.push_back(directory + "/" + FONT_NAME);
    places.push_back(directory + "/../share/quindelia/" + FONT_NAME);
  }
  places.push_back(std::string(QUINDELIA_DATA_DIR) + "/" + FONT_NAME);
  return places;
}

std::string find_sound_font() {
  for (const std::string& place : sound_font_places()) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts too.
    if (stat(place.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(place.c_str(), R_OK) == 0)
      return place;
  }
  return "";
}
