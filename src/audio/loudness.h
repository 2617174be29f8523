// The loudness of a piece, measured as EBU R128 and ITU-R BS.1770 measure
// it (Debian's libebur128: K-weighting, gated integration), and the gain
// that brings it to the loudness music streams are delivered at.
#ifndef QUINDELIA_AUDIO_LOUDNESS_H_
#define QUINDELIA_AUDIO_LOUDNESS_H_

#include <ebur128.h>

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

class LoudnessMeter {
 public:
  LoudnessMeter();
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;
  LoudnessMeter(LoudnessMeter&&) = delete;
  LoudnessMeter& operator=(LoudnessMeter&&) = delete;

  /// Whether the meter could be made (it holds buffers of its own).
  bool ok() const { return state_ != nullptr; }

  /// Measures `frames` more frames of 48 kHz stereo (left, right, ...).
  void add(const float* interleaved, int frames);

  /// The integrated loudness so far in LUFS; -HUGE_VAL for silence.
  double integrated() const;

 private:
  ebur128_state* state_;
};

/// The linear gain that brings a piece of `integrated_lufs` to TARGET_LUFS
/// (aimed AIM_ABOVE_TARGET_LU above it), at most LARGEST_GAIN_DB (and so
/// for silence).
double normalizing_gain(double integrated_lufs);

#endif  // QUINDELIA_AUDIO_LOUDNESS_H_
