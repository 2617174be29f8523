// Where an output may go: a name that is free, or that holds a regular file
// (or a link to one, which the output then replaces, leaving its target
// alone). Renaming over anything else would put a file where a device, a
// pipe or a folder stood: /dev/null, say, for a program run as root.
#ifndef QUINDELIA_FILES_OUTPUT_PLACE_H_
#define QUINDELIA_FILES_OUTPUT_PLACE_H_

#include <string>

/// Whether an output may take the name `name`; false with `why` set when
/// something other than a file, or a link to one, stands there.
bool output_can_be_replaced(const std::string& name, std::string* why);

#endif  // QUINDELIA_FILES_OUTPUT_PLACE_H_
