// A true-peak limiter with look-ahead for a piece's audio: the audio times
// a fixed gain, with the peaks between its samples (estimated at four times
// the rate) held at or below a ceiling. Ahead of a peak the gain falls
// smoothly over the look-ahead, so that it has fallen far enough when the
// peak arrives; after it, it recovers slowly, so that a run of loud chords
// is held at one level rather than pumped. Both channels take the same
// gain, which keeps the stereo image.
#ifndef QUINDELIA_AUDIO_TRUE_PEAK_LIMITER_H_
#define QUINDELIA_AUDIO_TRUE_PEAK_LIMITER_H_

#include <array>
#include <cstddef>

// The level no true peak of the output exceeds, in dBTP. It lies below the
// delivered ceiling of -1 dBTP by what lossy encoding adds to the peaks of
// a piece (Opus at 96 kb/s: up to some 1.5 dB on the piano, measured).
constexpr double LIMIT_CEILING_DBTP = -3.0;
// Over how long the gain falls before a peak: 10 ms, long enough that the
// fall is not heard as a click, short enough that the note before keeps
// its level.
constexpr int LOOK_AHEAD_FRAMES = 480;
// The time constant of the recovery after a peak.
constexpr double RELEASE_SECONDS = 0.3;
// The interpolation between samples looks this many samples ahead.
constexpr int INTERPOLATION_HALF = 6;
// Frames by which the output lags the input.
constexpr int LIMITER_LATENCY = INTERPOLATION_HALF + LOOK_AHEAD_FRAMES - 1;

class TruePeakLimiter {
 public:
  /// Limits the audio times `gain` to `ceiling` (linear, of full scale).
  TruePeakLimiter(double gain, double ceiling);

  /// Takes `frames` frames of stereo (left, right, ...) from `in` and puts
  /// as many, LIMITER_LATENCY frames later, in `out` (the first such frames
  /// out are silence); `in` and `out` may be the same.
  void process(const float* in, float* out, int frames);

  /// Changes the gain from the next frame on; the peaks already looked
  /// ahead at were judged at the gain before, so a change is to be made in
  /// steps much smaller than the headroom to the ceiling.
  void set_gain(double gain) { gain_ = gain; }

 private:
  static constexpr int INTERPOLATION_TAPS = 2 * INTERPOLATION_HALF;
  static constexpr int PHASES = 3;  // the points between two samples
  static constexpr int DELAY = LIMITER_LATENCY;

  double peak_at_centre() const;
  double gain_for(double peak) const;
  void push_minimum(long long index, double required);

  double gain_;
  double ceiling_;
  double release_step_;
  std::array<std::array<double, INTERPOLATION_TAPS>, PHASES> taps_{};
  // The last INTERPOLATION_TAPS frames in, oldest first, per channel.
  std::array<std::array<float, INTERPOLATION_TAPS>, 2> recent_{};
  // Held in the object, of fixed sizes, so that the page's WebAssembly
  // needs no allocator:
  // the frames in, until they go out DELAY frames later;
  std::array<float, static_cast<std::size_t>(DELAY + 1) * 2> delayed_{};
  // the gains each peak asks for, as a queue whose front is the smallest
  // of the look-ahead (indices and values rising from front to back);
  std::array<long long, LOOK_AHEAD_FRAMES + 2> minimum_index_{};
  std::array<double, LOOK_AHEAD_FRAMES + 2> minimum_value_{};
  size_t minimum_front_ = 0;
  size_t minimum_back_ = 0;
  // the released gains of the look-ahead, and their sum.
  std::array<double, LOOK_AHEAD_FRAMES> released_{};
  double released_sum_ = LOOK_AHEAD_FRAMES;
  double release_ = 1.0;
  long long frames_in_ = 0;
};

#endif  // QUINDELIA_AUDIO_TRUE_PEAK_LIMITER_H_
