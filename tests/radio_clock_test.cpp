// The radio's clock: frames from the second its chain began, for readings
// of the wall clock from the chain's first second to far beyond any uptime
// (the product of nanoseconds and the sample rate overflowed a signed
// 64-bit count after 53.4 hours).
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include "radio/stream_clock.h"

TEST(StreamClock, CountsFramesWithoutOverflowForAnySpan) {
  constexpr int64_t start = 1797169357;  // 2026-12-13 13:42:37 UTC
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  const struct Case {
    int64_t origin;
    int64_t second;
    long nanosecond;
    int64_t frames;
  } cases[] = {
      {start, start, 0, 0},
      {start, start, 999999999, 47999},  // the last frame of the first second
      {start, start, 500000000, 24000},
      {start, start + 1, 20833, 48000},  // just short of 1/48000 s
      {start, start + 1, 20834, 48001},
      {start, start - 1, 0, -48000},     // before the chain began
      {start, start - 1, 999999999, -1},
      // The moments the old arithmetic broke at: 2^63 / 48000 ns of uptime
      // (192,154 s), a day later, and a hundred years on.
      {start, start + 192154, 0, int64_t{192154} * 48000},
      {start, start + 192155, 250000000, int64_t{192155} * 48000 + 12000},
      {start, start + 3155760000, 0, int64_t{3155760000} * 48000},
      {0, 0, 0, 0},
      // At the ends of the clock's range the count saturates, never wraps.
      {0, max, 0, (max / 48000 - 1) * 48000},
      {min, max, 999999999, (max / 48000 - 1) * 48000 + 47999},
      {max, min, 0, -(max / 48000 - 1) * 48000},
  };
  for (const Case& c : cases) {
    timespec now{};
    now.tv_sec = static_cast<time_t>(c.second);
    now.tv_nsec = c.nanosecond;
    EXPECT_EQ(frames_since(c.origin, now), c.frames) << c.origin << " " << c.second << "."
                                                      << c.nanosecond;
  }
}

TEST(StreamClock, NeverGoesBackAsTheNanosecondsRun) {
  timespec now{};
  now.tv_sec = 1797169357 + 192154;
  int64_t last = frames_since(1797169357, now);
  for (long ns = 0; ns < 1000000000; ns += 999) {
    now.tv_nsec = ns;
    const int64_t frames = frames_since(1797169357, now);
    ASSERT_GE(frames, last) << ns;
    last = frames;
  }
  now.tv_sec += 1;
  now.tv_nsec = 0;
  EXPECT_EQ(frames_since(1797169357, now), last + 1);
}
