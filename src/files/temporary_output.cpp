#include "files/temporary_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The permissions a replaced file passes on; its set-user-ID, set-group-ID
// and sticky bits are not passed on.
constexpr mode_t KEPT_MODE = 0777;

std::string cannot_write(int error) { return std::string("cannot be written: ") + std::strerror(error); }

// The permissions of the regular file at `name` (not of a link's target),
// or -1 when no regular file stands there.
int mode_there(const std::string& name) {
  struct stat there {};
  if (lstat(name.c_str(), &there) != 0 || !S_ISREG(there.st_mode)) return -1;
  return static_cast<int>(there.st_mode & KEPT_MODE);
}

// Gives the open file `fd` the permissions `mode`, if not -1. A file system
// without permissions (FAT) refuses them: no fault of the output. WASI has
// none at all.
bool give_permissions(int fd, int mode) {
#ifdef __wasi__
  (void)fd;
  (void)mode;
  return true;
#else
  return mode < 0 || fchmod(fd, static_cast<mode_t>(mode)) == 0 || errno == EPERM ||
         errno == EOPNOTSUPP;
#endif
}

// Removes the temporary file `name` when it was left by a run that ended
// without removing it (killed, crashed, a power cut): a regular file, not a
// link, of this user, with no other name, that no live run holds. Every
// run locks its temporary file from the moment it makes it until it is
// renamed, so a file that can be locked is nobody's. It is removed only
// while locked and while `name` still leads to it, so that it is the file
// examined that goes, never one put there since. Returns whether it went.
bool remove_leftover(const std::string& name) {
#ifdef __wasi__
  // WASI knows no users: nothing is taken for a file of this one.
  (void)name;
  return false;
#else
  struct stat there {};
  if (lstat(name.c_str(), &there) != 0 || !S_ISREG(there.st_mode) || there.st_nlink != 1 ||
      there.st_uid != geteuid())
    return false;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held {};
  bool removed = false;
  if (fstat(fd, &held) == 0 && held.st_dev == there.st_dev && held.st_ino == there.st_ino &&
      held.st_nlink == 1 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat still {};
    removed = lstat(name.c_str(), &still) == 0 && still.st_dev == held.st_dev &&
              still.st_ino == held.st_ino && unlink(name.c_str()) == 0;
  }
  ::close(fd);
  return removed;
#endif
}

// Makes the temporary file `name` exclusively, not through a link, and
// locks it for as long as it is open. Returns the descriptor, or -1 with
// errno set; EEXIST also when another run took the new file for a
// leftover in the moment before it was locked, and removes it.
int make_temporary(const std::string& name, mode_t mode) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  // A file system without locks gives another error than EWOULDBLOCK: there
  // no run can take a file for a leftover either.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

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
  // A file replaced passes its permissions on. Until then the new one is
  // readable by its owner only, never by more people than the old one.
  replaced_mode_ = mode_there(name);
  const mode_t mode = replaced_mode_ >= 0 ? 0600 : 0666;
  for (int n = 0; n < TEMPORARY_NAMES; ++n) {
    const std::string candidate = temporary_name(name, n);
    // Exclusive and not through a link: a name that someone made ready
    // (a file, or a link to one of ours) is passed over, never written;
    // a leftover of a run that died is removed and its name used again.
    int fd = make_temporary(candidate, mode);
    if (fd < 0 && errno == EEXIST) {
      if (remove_leftover(candidate))
        fd = make_temporary(candidate, mode);
      else
        errno = EEXIST;  // the name stays taken, whatever looking at it met
    }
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
  // The permissions of the file replaced, as they are now, or as they were
  // when the output was begun if it has gone since.
  const int there = mode_there(name_);
  const int mode = there >= 0 ? there : replaced_mode_;
  if (!give_permissions(descriptor_, mode)) {
    *why = cannot_write(errno);
    return false;
  }
  // On disk before it takes the final name, so that a crash cannot leave an
  // empty file where the rename already happened. File systems that cannot
  // sync say so with EINVAL, which is no fault of the output.
  if (fsync(descriptor_) != 0 && errno != EINVAL) {
    *why = cannot_write(errno);
    return false;
  }
  if (!output_can_be_replaced(name_, why)) return false;
  // Renamed while still open, and so still locked: no other run takes it
  // for a leftover in between.
  if (std::rename(temporary_.c_str(), name_.c_str()) != 0) {
    *why = cannot_write(errno);
    return false;
  }
  temporary_.clear();
  keep_on_signal();
  // Every byte is on disk (fsync above): closing can lose nothing now.
  ::close(descriptor_);
  descriptor_ = -1;
  return true;
}

void TemporaryOutput::discard() {
  // Removed before it is closed, while still locked: once unlocked, its
  // name could be another run's.
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  keep_on_signal();
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

#endif
