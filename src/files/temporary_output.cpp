#include "files/temporary_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "files/input_file.h"
#include "files/output_place.h"
#include "files/signal_cleanup.h"

namespace {

// Names tried beside the output for its temporary file: OUT.part, OUT.part1 ..
constexpr int TEMPORARY_NAMES = 1000;

#ifdef _WIN32
// Bytes handed to one WriteFile, whose count is a DWORD.
constexpr size_t WRITE_CHUNK_BYTES = size_t{1} << 20;
#endif

std::string temporary_name(const std::string& name, int n) {
  return name + ".part" + (n ? std::to_string(n) : "");
}

#ifdef _WIN32

std::string cannot_write(DWORD error) { return "cannot be written: " + windows_error_text(error); }

#else

std::string cannot_write(int error) { return std::string("cannot be written: ") + std::strerror(error); }

#endif

}  // namespace

TemporaryOutput::~TemporaryOutput() { discard(); }

#ifdef _WIN32

bool TemporaryOutput::open(const std::string& name, std::string* why) {
  name_ = name;
  for (int n = 0; n < TEMPORARY_NAMES; ++n) {
    const std::string candidate = temporary_name(name, n);
    HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = file;
      temporary_ = candidate;
      remove_on_signal(temporary_);
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      *why = cannot_write(error);
      return false;
    }
  }
  *why = "no free name beside it to write to";
  return false;
}

bool TemporaryOutput::write(const uint8_t* data, size_t size, std::string* why) {
  size_t done = 0;
  while (done < size) {
    const size_t chunk = size - done < WRITE_CHUNK_BYTES ? size - done : WRITE_CHUNK_BYTES;
    DWORD wrote = 0;
    if (!WriteFile(handle_, data + done, static_cast<DWORD>(chunk), &wrote, nullptr) ||
        wrote == 0) {
      *why = cannot_write(GetLastError());
      return false;
    }
    done += wrote;
  }
  return true;
}

bool TemporaryOutput::commit(std::string* why) {
  HANDLE file = handle_;
  handle_ = nullptr;
  bool ok = true;
  if (!FlushFileBuffers(file)) {
    *why = cannot_write(GetLastError());
    ok = false;
  }
  if (!CloseHandle(file) && ok) {
    *why = cannot_write(GetLastError());
    ok = false;
  }
  if (!ok || !output_can_be_replaced(name_, why)) return false;
  if (!MoveFileExA(temporary_.c_str(), name_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = cannot_write(GetLastError());
    return false;
  }
  temporary_.clear();
  keep_on_signal();
  return true;
}

void TemporaryOutput::discard() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
  temporary_.clear();
  keep_on_signal();
}

#else

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;  // no progress and no reason given
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool TemporaryOutput::open(const std::string& name, std::string* why) {
  name_ = name;
  for (int n = 0; n < TEMPORARY_NAMES; ++n) {
    const std::string candidate = temporary_name(name, n);
    // Exclusive and not through a link: a name that someone made ready
    // (a file, or a link to one of ours) is passed over, never written.
    const int fd = ::open(candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      descriptor_ = fd;
      temporary_ = candidate;
      remove_on_signal(temporary_);
      return true;
    }
    if (errno != EEXIST) {
      *why = cannot_write(errno);
      return false;
    }
  }
  *why = "no free name beside it to write to";
  return false;
}

bool TemporaryOutput::write(const uint8_t* data, size_t size, std::string* why) {
  if (write_all(descriptor_, data, size)) return true;
  *why = cannot_write(errno);
  return false;
}

bool TemporaryOutput::commit(std::string* why) {
  const int fd = descriptor_;
  descriptor_ = -1;
  // On disk before it takes the final name, so that a crash cannot leave an
  // empty file where the rename already happened. File systems that cannot
  // sync say so with EINVAL, which is no fault of the output.
  if (fsync(fd) != 0 && errno != EINVAL) {
    *why = cannot_write(errno);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    *why = cannot_write(errno);
    return false;
  }
  if (!output_can_be_replaced(name_, why)) return false;
  if (std::rename(temporary_.c_str(), name_.c_str()) != 0) {
    *why = cannot_write(errno);
    return false;
  }
  temporary_.clear();
  keep_on_signal();
  return true;
}

void TemporaryOutput::discard() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  keep_on_signal();
}

#endif
