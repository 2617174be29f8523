/*
 * Sorts the arguments in one pass from left to right into requests that end the run, options with
 * their values, and operands. Values and operands are stored as they are met, so those before a
 * wrong argument have already reached the caller when false is returned.
 */
#include "options/command_line.h"

#include <cstdio>

#include "files/standard_output.h"

namespace {

// Exit status of a wrong command.
constexpr int USAGE_STATUS = 2;

const ValueOption* value_option_named(const std::vector<ValueOption>& options,
                                      const std::string& name) {
  for (const ValueOption& option : options)
    if (name == option.name) return &option;
  return nullptr;
}

}  // namespace

bool read_command_line(int argc, char** argv, const ProgramText& program,
                       const std::vector<ValueOption>& value_options,
                       std::vector<std::string>* operands, int* status) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Once "--" has been met the lookup is skipped, so a later "--pieces" is an operand.
    const ValueOption* value_option =
        options ? value_option_named(value_options, argument) : nullptr;
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--help") {
      std::fputs(program.usage, stdout);
      std::fputs(program.help, stdout);
      *status = finish_standard_output(program.name, 0);
      return false;
    } else if (options && argument == "--version") {
      std::printf("%s %s\n", program.name, program.version);
      *status = finish_standard_output(program.name, 0);
      return false;
    } else if (value_option != nullptr) {
      // The next argument is the value whatever it looks like: "--pieces -- 3" stores "--", and 3
      // becomes an operand.
      if (i + 1 == argc) {
        *status = usage_error(program, argument + " needs a value");
        return false;
      }
      *value_option->value = argv[++i];
      *value_option->given = true;
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      *status = usage_error(program, "unknown option " + argument);
      return false;
    } else {
      // A lone "-" and an empty argument also land here.
      operands->push_back(argument);
    }
  }
  return true;
}

// Does not exit; the status travels back through the caller.
int usage_error(const ProgramText& program, const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "%s: %s\n", program.name, why.c_str());
  std::fputs(program.usage, stderr);
  return USAGE_STATUS;
}
