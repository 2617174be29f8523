#include "audio/true_peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "audio/piano_synth.h"
#include "audio/series_math.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// A windowed sinc (Hann) reaching INTERPOLATION_HALF samples each side.
double interpolation_tap(double at, double half) {
  if (std::fabs(at) >= half) return 0.0;
  // sin(pi at), from the fraction of `at` alone: the series is exact near 0.
  const double whole = std::floor(at);
  const double sine = (static_cast<long long>(whole) % 2 == 0 ? 1.0 : -1.0) * series_sin(PI * (at - whole));
  const double sinc = at == 0.0 ? 1.0 : sine / (PI * at);
  return sinc * 0.5 * (1.0 + series_cos(PI * at / half));
}

}  // namespace

TruePeakLimiter::TruePeakLimiter(double gain, double ceiling)
    : gain_(gain),
      ceiling_(ceiling),
      release_step_(1.0 - series_exp(-1.0 / (RELEASE_SECONDS * SAMPLE_RATE))) {
  static_assert(CHANNELS == 2, "the delay holds two channels");
  released_.fill(1.0);
  // Tap t of phase p weighs recent_[t] for the point p + 1 quarters after
  // the centre sample, recent_[INTERPOLATION_HALF - 1].
  for (int phase = 0; phase < PHASES; ++phase) {
    const double after = (phase + 1) / 4.0;
    for (int t = 0; t < INTERPOLATION_TAPS; ++t)
      taps_[phase][t] = interpolation_tap(after - (t - (INTERPOLATION_HALF - 1)), INTERPOLATION_HALF);
  }
}

// The largest magnitude, over both channels, of the centre sample and of
// the three points between it and the next.
double TruePeakLimiter::peak_at_centre() const {
  double peak = 0.0;
  for (const auto& channel : recent_) {
    peak = std::max(peak, std::fabs(static_cast<double>(channel[INTERPOLATION_HALF - 1])));
    for (const auto& phase : taps_) {
      double sum = 0.0;
      for (int t = 0; t < INTERPOLATION_TAPS; ++t) sum += phase[t] * channel[t];
      peak = std::max(peak, std::fabs(sum));
    }
  }
  return peak;
}

double TruePeakLimiter::gain_for(double peak) const {
  const double level = peak * gain_;
  return level > ceiling_ ? ceiling_ / level : 1.0;
}

// Adds the gain that the peak at `index` asks for to the queue, and drops
// what lies before the look-ahead that ends there.
void TruePeakLimiter::push_minimum(long long index, double required) {
  const size_t size = minimum_index_.size();
  while (minimum_back_ != minimum_front_ &&
         minimum_value_[(minimum_back_ + size - 1) % size] >= required)
    minimum_back_ = (minimum_back_ + size - 1) % size;
  minimum_index_[minimum_back_] = index;
  minimum_value_[minimum_back_] = required;
  minimum_back_ = (minimum_back_ + 1) % size;
  while (minimum_index_[minimum_front_] <= index - LOOK_AHEAD_FRAMES)
    minimum_front_ = (minimum_front_ + 1) % size;
}

void TruePeakLimiter::process(const float* in, float* out, int frames) {
  const size_t slots = delayed_.size() / CHANNELS;
  for (int i = 0; i < frames; ++i, ++frames_in_) {
    const size_t slot = static_cast<size_t>(frames_in_ % static_cast<long long>(slots));
    for (int c = 0; c < CHANNELS; ++c) {
      const float sample = in[static_cast<ptrdiff_t>(i) * CHANNELS + c];
      std::copy(recent_[c].begin() + 1, recent_[c].end(), recent_[c].begin());
      recent_[c][INTERPOLATION_TAPS - 1] = sample;
      delayed_[slot * CHANNELS + c] = sample;
    }
    // The peak at centre, and the smallest gain asked for from frame `k`
    // to the end of the look-ahead from it.
    const long long centre = frames_in_ - INTERPOLATION_HALF;
    push_minimum(centre, gain_for(peak_at_centre()));
    const long long k = centre - LOOK_AHEAD_FRAMES + 1;
    // Recovering slowly, but never above that smallest gain; then averaged
    // over the look-ahead, which at a peak holds only gains at or below
    // the one it asks for.
    release_ = std::min(minimum_value_[minimum_front_], release_ + (1.0 - release_) * release_step_);
    const size_t at = static_cast<size_t>((k % LOOK_AHEAD_FRAMES + LOOK_AHEAD_FRAMES) % LOOK_AHEAD_FRAMES);
    released_sum_ += release_ - released_[at];
    released_[at] = release_;
    const double gain = gain_ * released_sum_ / LOOK_AHEAD_FRAMES;
    // Frame k went in DELAY frames ago.
    const size_t from = static_cast<size_t>((frames_in_ + 1) % static_cast<long long>(slots));
    for (int c = 0; c < CHANNELS; ++c) {
      const double sample = k < 0 ? 0.0 : delayed_[from * CHANNELS + c];
      out[static_cast<ptrdiff_t>(i) * CHANNELS + c] = static_cast<float>(sample * gain);
    }
  }
}
