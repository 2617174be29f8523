// Preloaded into the program by its tests (LD_PRELOAD): a calendar clock
// that starts at STEPPING_CLOCK_START seconds and moves forward one second at
// every read, through any of the calls a C library offers for it. A program that
// read the clock twice would name its file after a later second than the one
// its piece comes from. With STEPPING_CLOCK_STEP=0 it stands still at its
// start: a frozen clock for a program whose libraries read the clock too
// (faketime's preload hangs a program built with AddressSanitizer).
// STEPPING_CLOCK_MONOTONIC_START sets where the other clocks begin, in
// seconds (0 by default): far on, as faketime sets the monotonic clock
// beside a calendar far on.
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

namespace {

long long next_second() {
  static long long now = [] {
    const char* start = std::getenv("STEPPING_CLOCK_START");
    return start != nullptr ? std::atoll(start) : 0LL;
  }();
  static const long long step = [] {
    const char* step = std::getenv("STEPPING_CLOCK_STEP");
    return step != nullptr ? std::atoll(step) : 1LL;
  }();
  const long long second = now;
  now += step;
  return second;
}

}  // namespace

// With 64-bit time on a 32-bit system the C library's headers rename these
// to their 64-bit entry points, so the definitions take those names too.
extern "C" {

time_t time(time_t* t) noexcept {
  const auto now = static_cast<time_t>(next_second());
  if (t != nullptr) *t = now;
  return now;
}

// Only the calendar clocks step. The others (a sanitizer's runtime reads the
// monotonic clock before main) move on by a microsecond per read, which
// keeps them monotonic.
int clock_gettime(clockid_t clock, timespec* ts) noexcept {
  if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
    ts->tv_sec = static_cast<time_t>(next_second());
    ts->tv_nsec = 0;
  } else {
    static long long microseconds = [] {
      const char* start = std::getenv("STEPPING_CLOCK_MONOTONIC_START");
      return start != nullptr ? std::atoll(start) * 1000000 : 0LL;
    }();
    ++microseconds;
    ts->tv_sec = static_cast<time_t>(microseconds / 1000000);
    ts->tv_nsec = static_cast<long>(microseconds % 1000000 * 1000);
  }
  return 0;
}

int gettimeofday(timeval* tv, void* /*zone*/) noexcept {
  tv->tv_sec = static_cast<time_t>(next_second());
  tv->tv_usec = 0;
  return 0;
}

}  // extern "C"
