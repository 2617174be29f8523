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
#include <unistd.h>
#endif

#include "files/input_file.h"
#include "files/output_place.h"
#include "files/signal_cleanup.h"
#include "score/musicxml_writer.h"

namespace {

// Names tried beside the score for its temporary file: OUT.part, OUT.part1 ..
constexpr int TEMPORARY_NAMES = 1000;

constexpr const char* SAME_FILE = "the score would replace the MIDI file it is made from";

int refuse(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "quindelia-score: %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

#ifdef _WIN32

// Creates the temporary file and writes the score into it. Returns false
// with `why` set; `created` tells whether a file was made that must go.
bool write_temporary(const std::string& name, const std::string& score, bool* exists,
                     bool* created, std::string* why) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    *why = windows_error_text(error);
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
      *why = windows_error_text(GetLastError());
      ok = false;
    }
    done += wrote;
  }
  if (ok && !FlushFileBuffers(file)) {
    *why = windows_error_text(GetLastError());
    ok = false;
  }
  if (!CloseHandle(file) && ok) {
    *why = windows_error_text(GetLastError());
    ok = false;
  }
  return ok;
}

bool replace_file(const std::string& from, const std::string& to, std::string* why) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *why = windows_error_text(GetLastError());
  return false;
}

void remove_file(const std::string& name) { DeleteFileA(name.c_str()); }

#else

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
  remove_on_signal(name);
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
  if (std::rename(from.c_str(), to.c_str()) == 0) {
    keep_on_signal();
    return true;
  }
  *why = std::strerror(errno);
  return false;
}

void remove_file(const std::string& name) {
  unlink(name.c_str());
  keep_on_signal();
}

#endif

bool read_piece_bytes(const std::string& name, ReadPiece* piece, FileIdentity* id,
                      std::string* why) {
  std::vector<uint8_t> bytes;
  return read_input_file(name, &bytes, id, why) &&
         read_midi(bytes.data(), bytes.size(), piece, why);
}

}  // namespace

bool read_piece_file(const std::string& name, ReadPiece* piece, std::string* why) {
  FileIdentity id;
  return read_piece_bytes(name, piece, &id, why);
}

std::string score_name_for(const std::string& midi_path) {
  return name_beside(midi_path, ".musicxml");
}

int write_score_file(const std::string& input, const std::string& output) {
  ReadPiece piece;
  FileIdentity input_id;
  std::string why;
  if (!read_piece_bytes(input, &piece, &input_id, &why)) return refuse(input, why);
  // By identity, so that another name or a hard link of the piece counts.
  if (same_file(identity_of(output), input_id)) return refuse(input, SAME_FILE);
  if (!output_can_be_replaced(output, &why)) return refuse(output, why);
  std::string score;
  if (!write_musicxml(piece, &score, MAX_SCORE_BYTES))
    return refuse(input, "its score would be larger than 64 MB: too large to write");

  for (int n = 0; n < TEMPORARY_NAMES; ++n) {
    const std::string temporary = output + ".part" + (n ? std::to_string(n) : "");
    bool exists = false, created = false;
    if (write_temporary(temporary, score, &exists, &created, &why)) {
      // Again, for what may have come to stand there meanwhile.
      if (!output_can_be_replaced(output, &why)) {
        remove_file(temporary);
        return refuse(output, why);
      }
      if (replace_file(temporary, output, &why)) return 0;
      remove_file(temporary);
      return refuse(output, "cannot be written: " + why);
    }
    if (created) remove_file(temporary);
    if (!exists) return refuse(output, "cannot be written: " + why);
  }
  return refuse(output, "no free name beside it to write to");
}
