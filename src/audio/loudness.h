// The loudness of a piece, measured as EBU R128 and ITU-R BS.1770 measure
// it (Debian's libebur128: K-weighting, gated integration); the gain that
// brings it to the loudness music streams are delivered at is in
// loudness_target.h.
#ifndef QUINDELIA_AUDIO_LOUDNESS_H_
#define QUINDELIA_AUDIO_LOUDNESS_H_

#include <ebur128.h>

#include "audio/loudness_target.h"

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

#endif  // QUINDELIA_AUDIO_LOUDNESS_H_
