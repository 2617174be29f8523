/*
 * Loads a regular file whole into a byte vector, through Windows calls or POSIX ones. Both readers
 * follow the same path: open, refuse what is not a regular file, take the identity, then read in
 * chunks until a read yields nothing. The identity comes from the open file rather than from its
 * name, so it belongs to the very bytes that were read. A lookup by name alone gives an identity
 * that can be compared with it later.
 */
#include "files/input_file.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Read straight into the file's bytes, a chunk at a time: the page's
// WebAssembly build has a stack of 64 KB for everything.
constexpr size_t READ_CHUNK = 65536;

constexpr const char* NOT_REGULAR = "not a regular file";
constexpr const char* TOO_LARGE =
    "larger than 64 MB, far more than any piece of music on a sixteenth-note grid";

bool ends_with_ignoring_case(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // A name that is nothing but the suffix does not count, so ".mid" keeps its name and gets the
  // new extension added behind it.
  if (s.size() <= n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    // Only `s` is lowered, so `suffix` must be given in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

#ifdef _WIN32

bool identity_of_handle(HANDLE handle, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id->device = info.dwVolumeSerialNumber;
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined; high 1 and low 2
  // give 0x100000002.
  id->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id->known = true;
  return true;
}

#endif

}  // namespace

// Two failed lookups both hold device 0 and index 0; requiring `known` keeps them from matching.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.index == b.index;
}

#ifdef _WIN32

std::string windows_error_text(unsigned long code) {
  char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
  // A code without a system text comes out as its number, such as "error 12345".
  return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}

bool read_input_file(const std::string& name, std::vector<uint8_t>* bytes,
                     FileIdentity* identity, std::string* why, size_t max_bytes,
                     const char* too_large) {
  if (too_large == nullptr) too_large = TOO_LARGE;
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = windows_error_text(GetLastError());
    return false;
  }
  bool ok = true;
  if (GetFileType(file) != FILE_TYPE_DISK || !identity_of_handle(file, identity)) {
    *why = NOT_REGULAR;
    ok = false;
  }
  bytes->clear();
  while (ok) {
    const size_t at = bytes->size();
    bytes->resize(at + READ_CHUNK);
    DWORD got = 0;
    ok = ReadFile(file, bytes->data() + at, READ_CHUNK, &got, nullptr) != 0;
    // Cut back to what was really read; after a failed read, the earlier chunks remain in `bytes`.
    bytes->resize(at + (ok ? got : 0));
    if (!ok) {
      *why = windows_error_text(GetLastError());
    } else if (bytes->size() > max_bytes) {
      *why = too_large;
      ok = false;
    } else if (got == 0) {
      break;
    }
  }
  CloseHandle(file);
  return ok;
}

FileIdentity identity_of(const std::string& name) {
  FileIdentity identity;
  // No access rights are asked for, as only the identity is wanted; the backup flag lets a folder
  // be opened too.
  HANDLE file = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return identity;
  identity_of_handle(file, &identity);
  CloseHandle(file);
  return identity;
}

#else

bool read_input_file(const std::string& name, std::vector<uint8_t>* bytes,
                     FileIdentity* identity, std::string* why, size_t max_bytes,
                     const char* too_large) {
  if (too_large == nullptr) too_large = TOO_LARGE;
  // Opened without waiting, so that a pipe with no writer cannot hold the
  // program before it sees that it is not a file.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  if (!ok) *why = std::strerror(errno);
  if (ok && !S_ISREG(info.st_mode)) {
    *why = NOT_REGULAR;
    ok = false;
  }
  // Refuses by the reported size before reading anything. The loop checks again, since a file can
  // grow while it is read. Exactly `max_bytes` is still accepted.
  if (ok && static_cast<uint64_t>(info.st_size) > max_bytes) {
    *why = too_large;
    ok = false;
  }
  if (ok) {
    identity->device = static_cast<uint64_t>(info.st_dev);
    identity->index = static_cast<uint64_t>(info.st_ino);
    identity->known = true;
  }
  bytes->clear();
  while (ok) {
    const size_t at = bytes->size();
    bytes->resize(at + READ_CHUNK);
    const ssize_t got = read(fd, bytes->data() + at, READ_CHUNK);
    bytes->resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
    // The resize above has already dropped the unused chunk, so the retry goes on at the same
    // offset.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = std::strerror(errno);
      ok = false;
    } else if (bytes->size() > max_bytes) {
      *why = too_large;
      ok = false;
    } else if (got == 0) {
      break;
    }
  }
  close(fd);
  return ok;
}

FileIdentity identity_of(const std::string& name) {
  FileIdentity identity;
  struct stat info {};
  if (stat(name.c_str(), &info) == 0) {
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.index = static_cast<uint64_t>(info.st_ino);
    identity.known = true;
  }
  return identity;
}

#endif

std::string name_beside(const std::string& midi_path, const char* extension) {
  // The order is free: "a.midi" ends in "midi", not ".mid". With ".wav", "SONG.MID" becomes
  // "SONG.wav" and "song.txt" becomes "song.txt.wav".
  for (const char* midi : {".mid", ".midi"})
    if (ends_with_ignoring_case(midi_path, midi))
      return midi_path.substr(0, midi_path.size() - std::strlen(midi)) + extension;
  return midi_path + extension;
}
