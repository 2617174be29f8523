// The integrated loudness of stereo audio as ITU-R BS.1770-4 and EBU R128
// define it, in plain C++ for the page's WebAssembly, where Debian's
// libebur128 is not at hand: each channel K-weighted (a high shelf and a
// high pass), its mean square taken over blocks of 400 ms every 100 ms, and
// the blocks gated at -70 LUFS and then 10 LU below their own loudness.
// The blocks are kept as a histogram of fine steps of loudness, each with
// the sum of its blocks' mean squares: of fixed size, whatever the length
// of the audio, and exact but for the blocks within a step of the relative
// gate. Held to libebur128 by a test.
#ifndef QUINDELIA_AUDIO_BS1770_METER_H_
#define QUINDELIA_AUDIO_BS1770_METER_H_

#include <array>

class Bs1770Meter {
 public:
  /// A meter for stereo audio at `sample_rate` frames a second.
  explicit Bs1770Meter(int sample_rate);

  /// Measures `frames` more frames (left, right, ...).
  void add(const float* interleaved, int frames);

  /// The integrated loudness so far in LUFS; -HUGE_VAL for silence or
  /// for less than one block.
  double integrated() const;

 private:
  struct Biquad {
    std::array<double, 3> b{};
    std::array<double, 3> a{};  // a[0] is 1
  };
  // The two stages' states, per channel (direct form II).
  using Stages = std::array<std::array<double, 2>, 2>;

  double weigh(double sample, Stages& state) const;

  std::array<Biquad, 2> filter_;
  std::array<Stages, 2> state_{};
  int hop_frames_;
  // The weighted energy (summed over the channels) of the current hop and
  // of the last three whole ones, oldest first.
  double hop_energy_ = 0.0;
  int hop_filled_ = 0;
  std::array<double, 3> previous_hops_{};
  int whole_hops_ = 0;
  // The blocks of four hops above the absolute gate, by their loudness in
  // steps of HISTOGRAM_STEP_LU from it: how many, and their mean squares'
  // sum.
  static constexpr double HISTOGRAM_STEP_LU = 0.02;
  static constexpr int HISTOGRAM_STEPS = 4000;  // up to +10 LUFS (and above, in the last)
  std::array<double, HISTOGRAM_STEPS> block_count_{};
  std::array<double, HISTOGRAM_STEPS> block_sum_{};
};

#endif  // QUINDELIA_AUDIO_BS1770_METER_H_
