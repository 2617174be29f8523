/*
 * Hands stereo audio to libebur128 and asks it for the gated loudness; without a state, audio is
 * ignored and the answer is -HUGE_VAL.
 */
#include "audio/loudness.h"

#include <ebur128.h>

#include <cmath>

#include "audio/piano_synth.h"

LoudnessMeter::LoudnessMeter()
    : state_(ebur128_init(CHANNELS, SAMPLE_RATE, EBUR128_MODE_I)) {}

LoudnessMeter::~LoudnessMeter() {
  if (state_ != nullptr) ebur128_destroy(&state_);
}

void LoudnessMeter::add(const float* interleaved, int frames) {
  // A negative count would turn huge in the cast to size_t.
  if (state_ != nullptr && frames > 0) ebur128_add_frames_float(state_, interleaved, static_cast<size_t>(frames));
}

double LoudnessMeter::integrated() const {
  double lufs = -HUGE_VAL;
  if (state_ == nullptr || ebur128_loudness_global(state_, &lufs) != EBUR128_SUCCESS)
    return -HUGE_VAL;
  return lufs;
}
