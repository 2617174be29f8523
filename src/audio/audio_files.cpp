#include "audio/audio_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/signal_cleanup.h"

namespace {

constexpr int TEMPORARY_NAMES = 1000;

std::string system_reason(int error) { return std::strerror(error); }

}  // namespace

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string audio_name_for(const std::string& midi_path) {
  return name_beside(midi_path, ".opus");
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& name, std::string* why) {
  name_ = name;
  for (int n = 0; n < TEMPORARY_NAMES; ++n) {
    const std::string candidate = name + ".part" + (n ? std::to_string(n) : "");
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
      *why = "cannot be written: " + system_reason(errno);
      return false;
    }
  }
  *why = "no free name beside it to write to";
  return false;
}

bool OutputFile::write(const uint8_t* data, size_t size, std::string* why) {
  if (write_all(descriptor_, data, size)) return true;
  *why = "cannot be written: " + system_reason(errno);
  return false;
}

bool OutputFile::commit(std::string* why) {
  const int fd = descriptor_;
  descriptor_ = -1;
  // On disk before it takes the final name, so that a crash cannot leave an
  // empty file where the rename already happened. File systems that cannot
  // sync say so with EINVAL, which is no fault of the output.
  if (fsync(fd) != 0 && errno != EINVAL) {
    *why = "cannot be written: " + system_reason(errno);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    *why = "cannot be written: " + system_reason(errno);
    return false;
  }
  if (!output_can_be_replaced(name_, why)) return false;
  if (std::rename(temporary_.c_str(), name_.c_str()) != 0) {
    *why = "cannot be written: " + system_reason(errno);
    return false;
  }
  temporary_.clear();
  keep_on_signal();
  return true;
}

void OutputFile::discard() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  keep_on_signal();
}
