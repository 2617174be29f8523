// The entry of the web page: the same composer and output as the program,
// compiled to WebAssembly and run by the page through WASI calls that it
// provides, with an in-memory directory as the current one.
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "compose/composer.h"
#include "output/output_file.h"

// The visitor's offset from UTC in seconds at the clock reading `t`, from
// the page, which knows the browser's time zone and its daylight saving.
__attribute__((import_module("quindelia"), import_name("utc_offset")))
int32_t utc_offset_at(int64_t t);

// WASI's C library knows no time zones: its localtime is UTC. This one,
// linked in its place, gives the visitor's local time, so that the file is
// named as the program would name it on the visitor's computer.
extern "C" std::tm* localtime(const time_t* t) {
  static std::tm local;
  const time_t shifted = *t + utc_offset_at(*t);
  return gmtime_r(&shifted, &local);
}

// Does what main does for the clock reading `now`, which the page passes in
// (seconds since 1970): composes the piece, writes it and prints the
// report. Returns the exit status that the program would have.
extern "C" __attribute__((export_name("compose_and_write"))) int
compose_and_write(int64_t now) {
  compose_piece(static_cast<time_t>(now));
  const int status = write_piece(static_cast<time_t>(now));
  std::fflush(stdout);
  return status;
}
