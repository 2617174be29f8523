/*
 * Turns lost output into a failing exit status.
 */
#include "files/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int finish_standard_output(const char* program, int status) {
  // If only an earlier write failed, this stays 0 and the message falls back to "write error".
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int error = errno;
  std::fprintf(stderr, "%s: standard output: %s\n", program,
               error != 0 ? std::strerror(error) : "write error");
  return 1;
}
