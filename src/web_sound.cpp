// The page's sound, compiled to WebAssembly apart from the composer and
// importing nothing, so that both the worker that renders a download and
// the player's audio thread can run it: the loudness of a piece's audio
// measured as BS.1770 measures it, the gain to the target, and the same
// true-peak limiter as the native programs', and where a piece's download
// ends and fades, as quindelia-audio's file does. The page hands audio over in
// a buffer of this module's memory, left then right, at most
// SOUND_BUFFER_FRAMES frames at a time.
#include <cmath>
#include <new>
#include <type_traits>

#include "audio/bs1770_meter.h"
#include "audio/loudness_target.h"
#include "audio/piece_end.h"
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

void deinterleave(int frames) {
  for (int i = 0; i < frames; ++i) {
    planes[i] = interleaved[2 * i];
    planes[SOUND_BUFFER_FRAMES + i] = interleaved[2 * i + 1];
  }
}

// The page's whole numbers of frames and microseconds come as doubles
// (exact up to 2^53), which it hands over without BigInt.
int64_t whole(double value) { return static_cast<int64_t>(value); }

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
  deinterleave(frames);
}

// The frames of a piece's download, at 48 kHz, given where its sound and its
// last note end in microseconds: as many as quindelia-audio's file has.
extern "C" __attribute__((export_name("audio_frames"))) double audio_frames(
    double sound_microseconds, double length_microseconds) {
  return static_cast<double>(audio_file_frames(whole(sound_microseconds), whole(length_microseconds)));
}

// The frame of a download of `frames` frames at which its fade ends.
extern "C" __attribute__((export_name("audio_silent_frame"))) double audio_silent_frame(
    double sound_microseconds, double frames) {
  return static_cast<double>(silent_frame(whole(sound_microseconds), whole(frames)));
}

// Fades the first `frames` frames of the buffer, in place, the first of
// them frame `at` of the piece, to nothing at frame `silent`, as
// quindelia-audio fades its file.
extern "C" __attribute__((export_name("fade_process"))) void fade_process(int frames, double at,
                                                                          double silent) {
  frames = bounded(frames);
  interleave(frames);
  fade_out(interleaved, frames, whole(at), whole(silent));
  deinterleave(frames);
}
