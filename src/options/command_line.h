// The command line of quindelia-score, quindelia-audio and quindelia-radio:
// --help, --version, options that take a value, -- and operands, with one
// way of telling a wrong command (exit status 2).
#ifndef QUINDELIA_OPTIONS_COMMAND_LINE_H_
#define QUINDELIA_OPTIONS_COMMAND_LINE_H_

#include <string>
#include <vector>

/// What a program says of itself.
struct ProgramText {
  const char* name;     // as the messages begin: "quindelia-score"
  const char* version;  // printed after the name by --version
  const char* usage;    // on a wrong command, and first in the help
  const char* help;     // after the usage in the help
};

/// An option followed by its value, as in "--pieces 3"; a later one
/// replaces an earlier one.
struct ValueOption {
  const char* name;    // "--pieces"
  std::string* value;  // set to the argument after it
  bool* given;         // set to true when it is there
};

/// Reads the arguments of `argv`. Returns true with `operands` filled when
/// the program is to go on; false with `status` set when it is done: after
/// the help or the version on standard output (0, or 1 when standard
/// output failed), or after a wrong command (2), told on standard error
/// with the usage.
bool read_command_line(int argc, char** argv, const ProgramText& program,
                       const std::vector<ValueOption>& value_options,
                       std::vector<std::string>* operands, int* status);

/// Tells a wrong command: "NAME: WHY" when `why` says something, then the
/// usage, on standard error. Returns the exit status, 2.
int usage_error(const ProgramText& program, const std::string& why);

#endif  // QUINDELIA_OPTIONS_COMMAND_LINE_H_
