// The end of what a program prints: a standard output that could not take
// it (a full disk, a closed descriptor) is a failure to tell, not to hide.
#ifndef QUINDELIA_FILES_STANDARD_OUTPUT_H_
#define QUINDELIA_FILES_STANDARD_OUTPUT_H_

/// Flushes standard output. Returns `status`, or 1 after a line on standard
/// error that begins with `program` when the output was lost.
int finish_standard_output(const char* program, int status);

#endif  // QUINDELIA_FILES_STANDARD_OUTPUT_H_
