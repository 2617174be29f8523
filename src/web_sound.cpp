// The page's sound, compiled to WebAssembly apart from the composer and
// importing nothing, so that both the worker that renders a download and
// the player's audio thread can run it: the loudness of a piece's audio
// measured as BS.1770 measures it, the gain to the target, and the same
// true-peak limiter as the native programs'. The page hands audio over in
// a buffer of this module's memory, left then right, at most
// SOUND_BUFFER_FRAMES frames at a time.
#include <cmath>
#include <new>
#include <type_traits>

#include "audio/bs1770_meter.h"
#include "audio/loudness_target.h"
#include "audio/series_math.h"
#include "audio/true_peak_limiter.h"

static_assert(std::is_trivially_destructible<Bs1770Meter>::value, "made anew over the old one");
static_assert(std::is_trivially_destructible<TruePeakLimiter>::value, "made anew over the old one");

namespace {

constexpr int SOUND_BUFFER_FRAMES = 8192;

float planes[2 * SOUND_BUFFER_FRAMES];
float interleaved[2 * SOUND_BUFFER_FRAMES];
// The meter and the limiter, made anew in place in storage of their own:
// the module needs no allocator (both are of fixed size and trivially
// destroyed).
alignas(Bs1770Meter) unsigned char meter_storage[sizeof(Bs1770Meter)];
alignas(TruePeakLimiter) unsigned char limiter_storage[sizeof(TruePeakLimiter)];
Bs1770Meter* meter = nullptr;
TruePeakLimiter* limiter = nullptr;

int bounded(int frames) { return frames < 0 ? 0 : frames > SOUND_BUFFER_FRAMES ? SOUND_BUFFER_FRAMES : frames; }

void interleave(int frames) {
  for (int i = 0; i < frames; ++i) {
    interleaved[2 * i] = planes[i];
    interleaved[2 * i + 1] = planes[SOUND_BUFFER_FRAMES + i];
  }
}

}  // namespace

// The buffer: SOUND_BUFFER_FRAMES frames of the left channel, then as many
// of the right.
extern "C" __attribute__((export_name("sound_buffer"))) float* sound_buffer() { return planes; }

extern "C" __attribute__((export_name("sound_buffer_frames"))) int sound_buffer_frames() {
  return SOUND_BUFFER_FRAMES;
}

// Starts measuring afresh, at `sample_rate` frames a second.
extern "C" __attribute__((export_name("meter_start"))) void meter_start(int sample_rate) {
  meter = new (meter_storage) Bs1770Meter(sample_rate);
}

// Measures the first `frames` frames of the buffer.
extern "C" __attribute__((export_name("meter_add"))) void meter_add(int frames) {
  if (!meter) return;
  frames = bounded(frames);
  interleave(frames);
  meter->add(interleaved, frames);
}

// The integrated loudness measured so far in LUFS (-inf for silence).
extern "C" __attribute__((export_name("meter_integrated"))) double meter_integrated() {
  return meter ? meter->integrated() : -HUGE_VAL;
}

// The linear gain that brings audio of `integrated_lufs` to the target.
extern "C" __attribute__((export_name("gain_to_target"))) double gain_to_target(double integrated_lufs) {
  return normalizing_gain(integrated_lufs);
}

// Frames by which the limiter's output lags its input.
extern "C" __attribute__((export_name("limiter_latency"))) int limiter_latency() { return LIMITER_LATENCY; }

// Starts a limiter afresh for audio times `gain`, its ceiling the native
// programs' (which leaves room for what an encoder adds to the peaks).
extern "C" __attribute__((export_name("limiter_start"))) void limiter_start(double gain) {
  limiter = new (limiter_storage) TruePeakLimiter(gain, gain_of_decibels(LIMIT_CEILING_DBTP));
}

// Sets the gain of the limiter under way, keeping what it holds: the player
// glides to a new gain in small steps this way.
extern "C" __attribute__((export_name("limiter_set_gain"))) void limiter_set_gain(double gain) {
  if (limiter) limiter->set_gain(gain);
}

// Limits the first `frames` frames of the buffer, in place.
extern "C" __attribute__((export_name("limiter_process"))) void limiter_process(int frames) {
  if (!limiter) return;
  frames = bounded(frames);
  interleave(frames);
  limiter->process(interleaved, interleaved, frames);
  for (int i = 0; i < frames; ++i) {
    planes[i] = interleaved[2 * i];
    planes[SOUND_BUFFER_FRAMES + i] = interleaved[2 * i + 1];
  }
}
