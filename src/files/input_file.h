// Reading a file that someone hands in: a regular file only (a pipe or a
// device is refused unread), bounded in size, and known by its identity so
// that another name or link of it is still recognised.
#ifndef QUINDELIA_FILES_INPUT_FILE_H_
#define QUINDELIA_FILES_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The largest input read: far above any piece of music on a
/// sixteenth-note grid.
constexpr size_t MAX_INPUT_BYTES = size_t{64} * 1024 * 1024;

/// A file as the system knows it (device and inode; on Windows the volume
/// and file index), whatever name or link leads to it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool known = false;
};

/// Whether `a` and `b` are known and are one file.
bool same_file(const FileIdentity& a, const FileIdentity& b);

/// Reads the regular file `name` whole, at most `max_bytes`, and its
/// identity. Returns false with `why` set (the system's reason, why the file
/// is refused, or `too_large` for a file over the bound) when it cannot or
/// must not. The default says why the bound suits MIDI files.
bool read_input_file(const std::string& name, std::vector<uint8_t>* bytes,
                     FileIdentity* identity, std::string* why,
                     size_t max_bytes = MAX_INPUT_BYTES, const char* too_large = nullptr);

/// The identity of whatever `name` leads to, links followed; not known when
/// nothing is there.
FileIdentity identity_of(const std::string& name);

#ifdef _WIN32
/// The system's text for the Windows error `code`, without its full stop.
std::string windows_error_text(unsigned long code);
#endif

/// The name of a file made from the MIDI file `midi_path`: its .mid or .midi
/// extension (in any case) replaced by `extension`, or `extension` added.
std::string name_beside(const std::string& midi_path, const char* extension);

#endif  // QUINDELIA_FILES_INPUT_FILE_H_
