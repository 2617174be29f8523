/*
 * Converts times to frame counts and fades samples by each frame's position in the piece, so a
 * fade can span several blocks with no state kept between calls.
 */
#include "audio/piece_end.h"

#include <algorithm>

int64_t frames_of_microseconds(int64_t microseconds) {
  // One microsecond gives 1047999 / 1000000, so 1 frame, while 0 stays 0.
  return (microseconds * SAMPLE_RATE + 999999) / 1000000;
}

int64_t audio_file_frames(int64_t sound_microseconds, int64_t length_microseconds) {
  return frames_of_microseconds(sound_microseconds > 0 ? sound_microseconds
                                                       : length_microseconds + UNHEARD_RELEASE_MICROSECONDS);
}

int64_t silent_frame(int64_t sound_microseconds, int64_t frames) {
  const int64_t sound = frames_of_microseconds(sound_microseconds);
  return sound > 0 ? std::min(frames, sound) : frames;
}

void fade_out(float* block, int count, int64_t at, int64_t silent) {
  for (int i = 0; i < count; ++i) {
    const int64_t left = silent - (at + i);
    if (left >= FADE_FRAMES) continue;
    // With 12000 frames left the gain is 0.5; without the zero case, frames past the end would
    // come back inverted.
    const float gain = left <= 0 ? 0.0F : static_cast<float>(left) / FADE_FRAMES;
    for (int c = 0; c < CHANNELS; ++c) block[i * CHANNELS + c] *= gain;
  }
}
