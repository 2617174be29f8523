/*
 * Each call of add() runs both channels through two filters in turn and sums their squares into
 * 100 ms hops; as a hop fills, the block of the last four is filed in a histogram if it passes the
 * absolute gate. Filter states and the part-filled hop carry over between calls, so the audio may
 * be split anywhere. integrated() walks the histogram twice, to find the relative gate and then to
 * average from it up, and changes nothing, so measuring can go on.
 */
#include "audio/bs1770_meter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "audio/series_math.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// The K-weighting's two stages, as BS.1770 gives them at 48 kHz, as a
// centre frequency, gain and quality from which any rate's coefficients
// follow (the bilinear transform).
constexpr double SHELF_HZ = 1681.974450955533;
constexpr double SHELF_DB = 3.999843853973347;
constexpr double SHELF_Q = 0.7071752369554196;
constexpr double SHELF_BAND_POWER = 0.4996667741545416;
constexpr double HIGH_PASS_HZ = 38.13547087602444;
constexpr double HIGH_PASS_Q = 0.5003270373238773;
// Blocks of four hops of 100 ms.
constexpr int HOPS_PER_BLOCK = 4;
constexpr double ABSOLUTE_GATE_LUFS = -70.0;
constexpr double RELATIVE_GATE_LU = -10.0;
constexpr double LOUDNESS_OFFSET = -0.691;

double tangent(double x) { return series_sin(x) / series_cos(x); }

double loudness_of(double mean_square) { return LOUDNESS_OFFSET + 10.0 * std::log10(mean_square); }

}  // namespace

Bs1770Meter::Bs1770Meter(int sample_rate) : hop_frames_(sample_rate / 10) {
  const double rate = static_cast<double>(sample_rate);
  double k = tangent(PI * SHELF_HZ / rate);
  const double vh = gain_of_decibels(SHELF_DB);
  const double vb = gain_of_decibels(SHELF_DB * SHELF_BAND_POWER);  // vh to that power
  double a0 = 1.0 + k / SHELF_Q + k * k;
  filter_[0].b = {(vh + vb * k / SHELF_Q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                  (vh - vb * k / SHELF_Q + k * k) / a0};
  filter_[0].a = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / SHELF_Q + k * k) / a0};
  k = tangent(PI * HIGH_PASS_HZ / rate);
  a0 = 1.0 + k / HIGH_PASS_Q + k * k;
  // Not divided by a0, unlike the shelf's, since the standard gives this numerator as it stands.
  // It sums to zero, which removes a constant offset.
  filter_[1].b = {1.0, -2.0, 1.0};
  filter_[1].a = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / HIGH_PASS_Q + k * k) / a0};
}

double Bs1770Meter::weigh(double sample, Stages& state) const {
  for (size_t s = 0; s < filter_.size(); ++s) {
    const Biquad& f = filter_[s];
    auto& z = state[s];
    const double w = sample - f.a[1] * z[0] - f.a[2] * z[1];
    sample = f.b[0] * w + f.b[1] * z[0] + f.b[2] * z[1];
    z[1] = z[0];
    z[0] = w;
  }
  return sample;
}

void Bs1770Meter::add(const float* interleaved, int frames) {
  for (int i = 0; i < frames; ++i) {
    for (size_t c = 0; c < state_.size(); ++c) {
      const double y = weigh(interleaved[static_cast<ptrdiff_t>(i) * 2 + static_cast<ptrdiff_t>(c)], state_[c]);
      hop_energy_ += y * y;
    }
    if (++hop_filled_ < hop_frames_) continue;
    // This hop is already counted, so the first block comes with the fourth hop and shorter audio
    // files none.
    if (++whole_hops_ >= HOPS_PER_BLOCK) {
      double sum = hop_energy_;
      for (double e : previous_hops_) sum += e;
      // Divided by frames and not by channels: left and right each count with weight one.
      const double mean_square = sum / (static_cast<double>(HOPS_PER_BLOCK) * hop_frames_);
      const double above_gate = mean_square > 0.0 ? loudness_of(mean_square) - ABSOLUTE_GATE_LUFS : -1.0;
      if (above_gate >= 0.0) {
        // A mean square of 0.01 is -20.691 LUFS, 49.309 LU above the gate, and lands in step 2465.
        const int step = std::min(HISTOGRAM_STEPS - 1, static_cast<int>(above_gate / HISTOGRAM_STEP_LU));
        block_count_[static_cast<size_t>(step)] += 1.0;
        block_sum_[static_cast<size_t>(step)] += mean_square;
      }
    }
    previous_hops_ = {previous_hops_[1], previous_hops_[2], hop_energy_};
    hop_energy_ = 0.0;
    hop_filled_ = 0;
  }
}

double Bs1770Meter::integrated() const {
  double sum = 0.0;
  double count = 0.0;
  for (int step = 0; step < HISTOGRAM_STEPS; ++step) {
    sum += block_sum_[static_cast<size_t>(step)];
    count += block_count_[static_cast<size_t>(step)];
  }
  if (count == 0.0) return -HUGE_VAL;
  // The relative gate's step, and every block from it up.
  const double gate = loudness_of(sum / count) + RELATIVE_GATE_LU - ABSOLUTE_GATE_LUFS;
  // An ungated -20.691 LUFS puts the gate at 39.309, step 1965, which counts whole: blocks less
  // than 0.02 LU under the gate may still get in.
  const int from = gate <= 0.0 ? 0 : std::min(HISTOGRAM_STEPS - 1, static_cast<int>(gate / HISTOGRAM_STEP_LU));
  sum = 0.0;
  count = 0.0;
  for (int step = from; step < HISTOGRAM_STEPS; ++step) {
    sum += block_sum_[static_cast<size_t>(step)];
    count += block_count_[static_cast<size_t>(step)];
  }
  return loudness_of(sum / count);
}
