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
/// named (a regular file of at most 4 KiB), else the environment variable.
/// Returns false with `why` set when there is none or it cannot be read.
bool read_password(const std::string& file, const char* variable_value, std::string* password,
                   std::string* why);

#endif  // QUINDELIA_RADIO_RADIO_OPTIONS_H_
