// What the radio is told: how many pieces for a file, or the password of
// the Icecast source, which never comes from the command line (every user
// of the machine can read a program's arguments).
#ifndef QUINDELIA_RADIO_RADIO_OPTIONS_H_
#define QUINDELIA_RADIO_RADIO_OPTIONS_H_

#include <string>

constexpr int MAX_PIECES = 100000;
constexpr char PASSWORD_VARIABLE[] = "QUINDELIA_RADIO_PASSWORD";

/// Reads a count of pieces, 1 to MAX_PIECES, in decimal digits only.
bool parse_piece_count(const std::string& text, int* count);

/// The source password: the first line of the file `file` when one is
/// named (a regular file of at most 4 KiB, not a symbolic link, not
/// readable by every user), else the environment variable.
/// Returns false with `why` set when there is none or it cannot be read.
bool read_password(const std::string& file, const char* variable_value, std::string* password,
                   std::string* why);

/// Makes the process's own copy of the environment variable's value zeros,
/// so that /proc/PID/environ (which shows the environment as the process
/// began, whatever unsetenv does) no longer holds it, then removes it.
void erase_password_variable();

/// Keeps the password out of core dumps: none is written for the radio,
/// and its memory cannot be read by other processes of its user.
void forbid_core_dumps();

#endif  // QUINDELIA_RADIO_RADIO_OPTIONS_H_
