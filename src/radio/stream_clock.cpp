#include "radio/stream_clock.h"

#include <limits>

#include "audio/piano_synth.h"

namespace {

constexpr int64_t FRAMES_PER_SECOND = SAMPLE_RATE;
constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;
// The most seconds whose frames a 64-bit count holds (six million years).
constexpr int64_t MAX_SECONDS = std::numeric_limits<int64_t>::max() / FRAMES_PER_SECOND - 1;

timespec monotonic_now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// The second before the monotonic clock's first reading, read before main:
// spans are counted from there, so that no reading is 0 (which the fields
// that keep a moment take for "never") and none overflows, however far on
// the clock stands (faketime moves it with the calendar: at the year 9999,
// some 2.5e11 s, whose nanoseconds a 64-bit count does not hold).
const int64_t monotonic_origin = static_cast<int64_t>(monotonic_now().tv_sec) - 1;

}  // namespace

int64_t frames_since(int64_t origin, const timespec& now) {
  const int64_t second = static_cast<int64_t>(now.tv_sec);
  // second - origin itself overflows for readings of opposite sign near
  // the ends of the range: compared first.
  int64_t seconds = 0;
  if (origin < 0 && second > std::numeric_limits<int64_t>::max() + origin) {
    seconds = MAX_SECONDS;
  } else if (origin > 0 && second < std::numeric_limits<int64_t>::min() + origin) {
    seconds = -MAX_SECONDS;
  } else {
    seconds = second - origin;
  }
  if (seconds > MAX_SECONDS) seconds = MAX_SECONDS;
  if (seconds < -MAX_SECONDS) seconds = -MAX_SECONDS;
  // tv_nsec is below a second: its product stays below 4.8e13.
  const int64_t nanoseconds = static_cast<int64_t>(now.tv_nsec) % NANOSECONDS_PER_SECOND;
  return seconds * FRAMES_PER_SECOND + nanoseconds * FRAMES_PER_SECOND / NANOSECONDS_PER_SECOND;
}

timespec wall_clock_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

int64_t monotonic_nanoseconds() {
  const timespec now = monotonic_now();
  // Seconds since the origin times 1e9 overflow only after 292 years.
  return (static_cast<int64_t>(now.tv_sec) - monotonic_origin) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}
