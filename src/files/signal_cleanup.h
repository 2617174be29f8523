// A temporary file that SIGINT, SIGTERM, SIGHUP and SIGQUIT remove before
// they end the program, so that an interrupted write leaves nothing behind.
// One file at a time; on Windows and in WebAssembly nothing is watched.
#ifndef QUINDELIA_FILES_SIGNAL_CLEANUP_H_
#define QUINDELIA_FILES_SIGNAL_CLEANUP_H_

#include <string>

/// From now on, the signals above remove `name` (a file this program has
/// just created) and then end the program as they would have. A signal
/// that was ignored when the program started stays ignored.
void remove_on_signal(const std::string& name);

/// The file is no longer this program's to remove: renamed or removed.
void keep_on_signal();

#endif  // QUINDELIA_FILES_SIGNAL_CLEANUP_H_
