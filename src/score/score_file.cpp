#include "score/score_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "score/musicxml_writer.h"

namespace {

// Far above any piece that fits ten thousand bars of notes; a larger file
// is not read into memory at all.
constexpr size_t MAX_INPUT_BYTES = size_t{64} * 1024 * 1024;
// Names tried beside the score for its temporary file: OUT.part, OUT.part1 ..
constexpr int TEMPORARY_NAMES = 1000;
// Read straight into the file's bytes, a chunk at a time: the page's
// WebAssembly build has a stack of 64 KB for everything.
constexpr size_t READ_CHUNK = 65536;

constexpr const char* SAME_FILE = "the score would replace the MIDI file it is made from";
constexpr const char* NOT_REGULAR = "not a regular file";
constexpr const char* TOO_LARGE_INPUT =
    "larger than 64 MB, far more than any piece of music on a sixteenth-note grid";

// A file as the system knows it, whatever name or link leads to it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity& o) const { return device == o.device && index == o.index; }
};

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

#ifdef _WIN32

std::string system_error(DWORD code) {
  char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
  return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}

bool identity_of(HANDLE handle, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id->device = info.dwVolumeSerialNumber;
  id->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool read_whole(const std::string& name, std::vector<uint8_t>* bytes, FileIdentity* id,
                std::string* why) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = system_error(GetLastError());
    return false;
  }
  bool ok = true;
  if (GetFileType(file) != FILE_TYPE_DISK || !identity_of(file, id)) {
    *why = NOT_REGULAR;
    ok = false;
  }
  while (ok) {
    const size_t at = bytes->size();
    bytes->resize(at + READ_CHUNK);
    DWORD got = 0;
    ok = ReadFile(file, bytes->data() + at, READ_CHUNK, &got, nullptr) != 0;
    bytes->resize(at + (ok ? got : 0));
    if (!ok) {
      *why = system_error(GetLastError());
    } else if (bytes->size() > MAX_INPUT_BYTES) {
      *why = TOO_LARGE_INPUT;
      ok = false;
    } else if (got == 0) {
      break;
    }
  }
  CloseHandle(file);
  return ok;
}

// The identity of the file that `name` leads to; false when there is none.
bool existing_identity(const std::string& name, FileIdentity* id) {
  HANDLE file = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = identity_of(file, id);
  CloseHandle(file);
  return known;
}

// Creates the temporary file and writes the score into it. Returns false
// with `why` set; `created` tells whether a file was made that must go.
bool write_temporary(const std::string& name, const std::string& score, bool* exists,
                     bool* created, std::string* why) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    *why = system_error(error);
    return false;
  }
  *created = true;
  size_t done = 0;
  bool ok = true;
  while (ok && done < score.size()) {
    const size_t chunk = score.size() - done < (1u << 20) ? score.size() - done : (1u << 20);
    DWORD wrote = 0;
    if (!WriteFile(file, score.data() + done, static_cast<DWORD>(chunk), &wrote, nullptr) ||
        wrote == 0) {
      *why = system_error(GetLastError());
      ok = false;
    }
    done += wrote;
  }
  if (ok && !FlushFileBuffers(file)) {
    *why = system_error(GetLastError());
    ok = false;
  }
  if (!CloseHandle(file) && ok) {
    *why = system_error(GetLastError());
    ok = false;
  }
  return ok;
}

bool replace_file(const std::string& from, const std::string& to, std::string* why) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *why = system_error(GetLastError());
  return false;
}

void remove_file(const std::string& name) { DeleteFileA(name.c_str()); }

#else

bool read_whole(const std::string& name, std::vector<uint8_t>* bytes, FileIdentity* id,
                std::string* why) {
  // Opened without waiting, so that a pipe with no writer cannot hold the
  // command before it sees that it is not a file.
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
  if (ok) {
    id->device = static_cast<uint64_t>(info.st_dev);
    id->index = static_cast<uint64_t>(info.st_ino);
  }
  while (ok) {
    const size_t at = bytes->size();
    bytes->resize(at + READ_CHUNK);
    const ssize_t got = read(fd, bytes->data() + at, READ_CHUNK);
    bytes->resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = std::strerror(errno);
      ok = false;
    } else if (bytes->size() > MAX_INPUT_BYTES) {
      *why = TOO_LARGE_INPUT;
      ok = false;
    } else if (got == 0) {
      break;
    }
  }
  close(fd);
  return ok;
}

bool existing_identity(const std::string& name, FileIdentity* id) {
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) return false;
  id->device = static_cast<uint64_t>(info.st_dev);
  id->index = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool write_temporary(const std::string& name, const std::string& score, bool* exists,
                     bool* created, std::string* why) {
  // A new file or nothing: never one that is there already, nor the target
  // of a link planted under this name.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *exists = errno == EEXIST;
    *why = std::strerror(errno);
    return false;
  }
  *created = true;
  size_t done = 0;
  bool ok = true;
  while (ok && done < score.size()) {
    const ssize_t wrote = write(fd, score.data() + done, score.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      *why = std::strerror(wrote < 0 ? errno : EIO);
      ok = false;
    } else {
      done += static_cast<size_t>(wrote);
    }
  }
  // On disk before it takes the final name, so that a crash cannot leave an
  // empty score where the rename already happened. File systems that cannot
  // sync say so with EINVAL, which is no fault of the score.
  if (ok && fsync(fd) != 0 && errno != EINVAL) {
    *why = std::strerror(errno);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *why = std::strerror(errno);
    ok = false;
  }
  return ok;
}

bool replace_file(const std::string& from, const std::string& to, std::string* why) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *why = std::strerror(errno);
  return false;
}

void remove_file(const std::string& name) { unlink(name.c_str()); }

#endif

bool read_piece_bytes(const std::string& name, ReadPiece* piece, FileIdentity* id,
                      std::string* why) {
  std::vector<uint8_t> bytes;
  return read_whole(name, &bytes, id, why) && read_midi(bytes.data(), bytes.size(), piece, why);
}

}  // namespace

bool read_piece_file(const std::string& name, ReadPiece* piece, std::string* why) {
  FileIdentity id;
  return read_piece_bytes(name, piece, &id, why);
}

std::string score_name_for(const std::string& midi_path) {
  for (const char* extension : {".mid", ".midi"})
    if (ends_with_ignoring_case(midi_path, extension) &&
        midi_path.size() > std::strlen(extension))
      return midi_path.substr(0, midi_path.size() - std::strlen(extension)) + ".musicxml";
  return midi_path + ".musicxml";
}

int write_score_file(const std::string& input, const std::string& output) {
  ReadPiece piece;
  FileIdentity input_id, output_id;
  std::string why;
  if (!read_piece_bytes(input, &piece, &input_id, &why)) return refuse(input, why);
  // By identity, so that another name or a hard link of the piece counts.
  if (existing_identity(output, &output_id) && output_id == input_id)
    return refuse(input, SAME_FILE);
  std::string score;
  if (!write_musicxml(piece, &score, MAX_SCORE_BYTES))
    return refuse(input, "its score would be larger than 64 MB: too large to write");

  for (int n = 0; n < TEMPORARY_NAMES; ++n) {
    const std::string temporary = output + ".part" + (n ? std::to_string(n) : "");
    bool exists = false, created = false;
    if (write_temporary(temporary, score, &exists, &created, &why)) {
      if (replace_file(temporary, output, &why)) return 0;
      remove_file(temporary);
      return refuse(output, "cannot be written: " + why);
    }
    if (created) remove_file(temporary);
    if (!exists) return refuse(output, "cannot be written: " + why);
  }
  return refuse(output, "no free name beside it to write to");
}
