// The files of the audio programs: a MIDI file read whole (a regular file
// only, bounded in size), and an output written under a temporary name made
// exclusively beside it, never through a link, then renamed into place, so
// that no failure leaves part of it under any name.
#ifndef QUINDELIA_AUDIO_AUDIO_FILES_H_
#define QUINDELIA_AUDIO_AUDIO_FILES_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

/// A file's identity: two names of one file have the same.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};

/// Reads the regular file `name` whole (up to 64 MB). Returns false with
/// `why` set when it cannot or must not.
bool read_input_file(const std::string& name, std::vector<uint8_t>* bytes,
                     FileIdentity* identity, std::string* why);

/// The identity of whatever `name` leads to, links followed; unknown when
/// nothing is there.
FileIdentity identity_of(const std::string& name);

/// Whether `name` is free or holds a file or a link that an output may
/// replace; false with `why` set when something else (a folder) stands there.
bool output_can_be_replaced(const std::string& name, std::string* why);

/// The audio's name for the MIDI file `midi_path`: its .mid or .midi
/// extension (in any case) replaced by .opus, or .opus added.
std::string audio_name_for(const std::string& midi_path);

/// An output file under construction.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&&) = delete;
  OutputFile& operator=(OutputFile&&) = delete;

  /// Creates the temporary file beside `name`. While it exists, SIGINT,
  /// SIGTERM and SIGHUP remove it before they end the program.
  bool open(const std::string& name, std::string* why);

  /// Appends `size` bytes.
  bool write(const uint8_t* data, size_t size, std::string* why);

  /// Closes the temporary file and renames it to the name given to open.
  /// Refuses when something other than a regular file stands there.
  bool commit(std::string* why);

 private:
  void discard();
  std::string name_;
  std::string temporary_;
  int descriptor_ = -1;
};

/// Writes all `size` bytes to the descriptor `fd`, going on after
/// interruptions. Returns false with errno set on a failure.
bool write_all(int fd, const uint8_t* data, size_t size);

#endif  // QUINDELIA_AUDIO_AUDIO_FILES_H_
