// The radio's clock: where the stream stands, in frames of 48 kHz audio
// counted from the second its chain began, read from the wall clock. The
// arithmetic holds for any reading a 64-bit clock can give: seconds and
// nanoseconds are scaled apart, so that no product can overflow, and the
// wall clock (not the time the process has run) keeps the stream on the
// chain's seconds after a pause of the machine.
#ifndef QUINDELIA_RADIO_STREAM_CLOCK_H_
#define QUINDELIA_RADIO_STREAM_CLOCK_H_

#include <cstdint>
#include <ctime>

/// Frames from the beginning of the second `origin` to the moment `now`;
/// negative before it. Saturates (far beyond any span a radio meets)
/// instead of overflowing.
int64_t frames_since(int64_t origin, const timespec& now);

/// The wall clock's reading.
timespec wall_clock_now();

/// Nanoseconds on the monotonic clock, for spans (a deadline, a rate):
/// counted from a second before the program began, so always above 0.
/// Safe in a signal handler.
int64_t monotonic_nanoseconds();

#endif  // QUINDELIA_RADIO_STREAM_CLOCK_H_
