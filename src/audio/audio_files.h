// The files of the audio programs: a MIDI file read whole (a regular file
// only, bounded in size), and an output written under a temporary name made
// exclusively beside it, never through a link, then renamed into place, so
// that no failure leaves part of it under any name.
#ifndef QUINDELIA_AUDIO_AUDIO_FILES_H_
#define QUINDELIA_AUDIO_AUDIO_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/input_file.h"
#include "files/output_place.h"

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
