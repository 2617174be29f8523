// An output written under a temporary name made exclusively beside it
// (OUT.part, OUT.part1 ..), never through a link, and renamed into place
// only once all of it is on disk, so that no failure leaves part of it under
// any name: the score's, the audio's and the radio's file. A file it
// replaces passes on its permissions (640 stays 640). On POSIX systems the
// temporary file is locked while it is written, and a temporary file that
// a run left when it was killed (no lock held, a regular file of this user
// with one name) is removed and its name used again.
#ifndef QUINDELIA_FILES_TEMPORARY_OUTPUT_H_
#define QUINDELIA_FILES_TEMPORARY_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

/// An output file under construction. Every message it sets in `why` is
/// one to print after the output's name.
class TemporaryOutput {
 public:
  TemporaryOutput() = default;
  ~TemporaryOutput();  // removes the temporary file unless committed
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  TemporaryOutput(TemporaryOutput&&) = delete;
  TemporaryOutput& operator=(TemporaryOutput&&) = delete;

  /// Creates the temporary file beside `name`. While it exists, SIGINT,
  /// SIGTERM, SIGHUP and SIGQUIT remove it before they end the program.
  bool open(const std::string& name, std::string* why);

  /// Appends `size` bytes.
  bool write(const uint8_t* data, size_t size, std::string* why);

  /// Puts the temporary file on disk, closes it and renames it to the name
  /// given to open. Refuses when something other than a regular file, or a
  /// link to one, stands there.
  bool commit(std::string* why);

 private:
  void discard();
  std::string name_;
  std::string temporary_;
#ifdef _WIN32
  void* handle_ = nullptr;  // the temporary file's HANDLE while it is open
#else
  int descriptor_ = -1;
  int replaced_mode_ = -1;  // the permissions of the file replaced, or -1
#endif
};

#ifndef _WIN32
/// Writes all `size` bytes to the descriptor `fd`, going on after
/// interruptions. Returns false with errno set on a failure.
bool write_all(int fd, const uint8_t* data, size_t size);
#endif

#endif  // QUINDELIA_FILES_TEMPORARY_OUTPUT_H_
