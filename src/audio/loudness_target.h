// The loudness every piece is delivered at, and the gain that brings a
// measured piece there: the same for the native programs and the page.
#ifndef QUINDELIA_AUDIO_LOUDNESS_TARGET_H_
#define QUINDELIA_AUDIO_LOUDNESS_TARGET_H_

// Every piece is delivered at this integrated loudness (AES TD1008 and
// Apple Music's -16 LUFS).
constexpr double TARGET_LUFS = -16.0;
// The gain aims this much above it: the limiter that holds the peaks and
// the encoder take 0.1 to 0.45 LU from a piece (0.2 on average, measured on
// 82 pieces), which then lands within 0.35 LU of the target (-16.32 to
// -15.91 LUFS as decoded, on the same pieces).
constexpr double AIM_ABOVE_TARGET_LU = 0.2;
// The gain never exceeds this, which only a piece of near silence would
// ask for (pieces measure -27 to -20 LUFS).
constexpr double LARGEST_GAIN_DB = 24.0;

/// The linear gain that brings a piece of `integrated_lufs` to TARGET_LUFS
/// (aimed AIM_ABOVE_TARGET_LU above it), at most LARGEST_GAIN_DB (and so
/// for silence).
double normalizing_gain(double integrated_lufs);

#endif  // QUINDELIA_AUDIO_LOUDNESS_TARGET_H_
