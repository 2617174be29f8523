#include "radio/radio_options.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
  // Never through a link: one that points elsewhere could hand the radio
  // a file that its owner did not mean as a password, or show whether one
  // exists where the radio's user may look and the link's maker may not.
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = file + ": " +
           (errno == ELOOP ? "a symbolic link, refused for a password: name the file itself"
                           : std::strerror(errno));
    return false;
  }
  struct stat status {};
  std::string line, error;
  if (fstat(fd, &status) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    error = "not a regular file";
  } else if ((status.st_mode & S_IROTH) != 0) {
    // Every user of the machine could read the password and take the mount.
    error = "readable by every user, refused for a password: chmod o-r " + file;
  } else {
    char bytes[MAX_PASSWORD_FILE_BYTES + 1];
    size_t got = 0;
    ssize_t n = 0;
    while (got < sizeof bytes && (n = read(fd, bytes + got, sizeof bytes - got)) != 0) {
      if (n > 0) got += static_cast<size_t>(n);
      else if (errno != EINTR) break;
    }
    if (n < 0) error = std::strerror(errno);
    else if (got > MAX_PASSWORD_FILE_BYTES) error = "larger than 4 KiB, too large for a password";
    else line.assign(bytes, got);
    explicit_bzero(bytes, sizeof bytes);
  }
  close(fd);
  if (!error.empty()) {
    *why = file + ": " + error;
    return false;
  }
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

void erase_password_variable() {
  char* value = std::getenv(PASSWORD_VARIABLE);
  if (value != nullptr) explicit_bzero(value, std::strlen(value));
  unsetenv(PASSWORD_VARIABLE);
}

void forbid_core_dumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // Also makes /proc/PID/mem and environ readable by root alone.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
