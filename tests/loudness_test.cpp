// A piece's loudness measured and the gain to the target, and the true-peak
// limiter that holds the peaks the gain raises.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "audio/bs1770_meter.h"
#include "audio/loudness.h"
#include "audio/piano_synth.h"
#include "audio/series_math.h"
#include "audio/true_peak_limiter.h"

namespace {

constexpr double PI = 3.14159265358979323846;

using Signal = std::function<double(int frame)>;

std::vector<float> stereo(const Signal& signal, int frames) {
  std::vector<float> audio(static_cast<size_t>(frames) * CHANNELS);
  for (int i = 0; i < frames; ++i)
    audio[2 * i] = audio[2 * i + 1] = static_cast<float>(signal(i));
  return audio;
}

double decibels(double linear) { return 20.0 * std::log10(linear); }

// The true peak as libebur128 measures it, in dBTP.
double true_peak(const std::vector<float>& audio) {
  ebur128_state* state = ebur128_init(CHANNELS, SAMPLE_RATE, EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(state, audio.data(), audio.size() / CHANNELS);
  double peak = 0.0;
  for (unsigned channel = 0; channel < CHANNELS; ++channel) {
    double value = 0.0;
    ebur128_true_peak(state, channel, &value);
    peak = std::max(peak, value);
  }
  ebur128_destroy(&state);
  return decibels(peak);
}

std::vector<float> limited(const std::vector<float>& in, double gain, double ceiling) {
  TruePeakLimiter limiter(gain, ceiling);
  std::vector<float> out(in.size());
  // In blocks of uneven sizes, as the render hands them over.
  for (size_t at = 0, block = 1; at < in.size() / CHANNELS; at += block, block = block * 3 % 1000 + 1) {
    const size_t count = std::min(block, in.size() / CHANNELS - at);
    limiter.process(in.data() + at * CHANNELS, out.data() + at * CHANNELS, static_cast<int>(count));
  }
  return out;
}

}  // namespace

TEST(Loudness, MeasuresAToneAndGivesTheGainToTheTarget) {
  // EBU Tech 3341's first case: a 1 kHz tone at -23 dBFS in both channels
  // is -23 LUFS.
  const double amplitude = std::pow(10.0, -23.0 / 20.0);
  const std::vector<float> tone =
      stereo([&](int i) { return amplitude * std::sin(2 * PI * 1000.0 * i / SAMPLE_RATE); },
             20 * SAMPLE_RATE);
  LoudnessMeter meter;
  ASSERT_TRUE(meter.ok());
  for (size_t at = 0; at < tone.size(); at += 960 * CHANNELS)
    meter.add(tone.data() + at, 960);
  EXPECT_NEAR(meter.integrated(), -23.0, 0.1);

  struct Case {
    double lufs;
    double gain_db;
  };
  const Case cases[] = {
      {-23.0, 7.0 + AIM_ABOVE_TARGET_LU},
      {-12.0, -4.0 + AIM_ABOVE_TARGET_LU},
      {TARGET_LUFS, AIM_ABOVE_TARGET_LU},
      {-70.0, LARGEST_GAIN_DB},      // near silence: no more than the largest gain
      {-HUGE_VAL, LARGEST_GAIN_DB},  // silence
  };
  for (const Case& c : cases)
    EXPECT_NEAR(decibels(normalizing_gain(c.lufs)), c.gain_db, 1e-9) << c.lufs << " LUFS";
  EXPECT_EQ(LoudnessMeter().integrated(), -HUGE_VAL);
}

// The page's meter, which cannot use libebur128, measures as it does: on
// tones the K-weighting shapes (a low one its high pass takes down, a high
// one its shelf lifts), on channels of their own, on loud and quiet parts
// that the relative gate separates, at the two rates a browser plays at.
TEST(Bs1770Meter, MeasuresAsLibebur128Does) {
  struct Case {
    std::string name;
    std::function<double(int frame, int channel, int rate)> signal;
  };
  const auto tone = [](double hz, double amplitude) {
    return [=](int i, int, int rate) { return amplitude * std::sin(2 * PI * hz * i / rate); };
  };
  const Case cases[] = {
      {"a tone of 1 kHz", tone(1000.0, 0.3)},
      {"a tone of 40 Hz", tone(40.0, 0.5)},
      {"a tone of 8 kHz", tone(8000.0, 0.1)},
      {"a tone in the left channel alone",
       [](int i, int channel, int rate) { return channel == 0 ? 0.4 * std::sin(2 * PI * 300.0 * i / rate) : 0.0; }},
      {"loud and quiet parts",
       [](int i, int channel, int rate) {
         const double level = (i / (rate * 3 / 2)) % 3 == 0 ? 0.5 : 0.01;
         return level * std::sin(2 * PI * (channel == 0 ? 220.0 : 660.0) * i / rate + 0.001 * (i % 7));
       }},
  };
  for (const int rate : {SAMPLE_RATE, 44100}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " at " + std::to_string(rate));
      const int frames = 9 * rate + rate / 7;
      std::vector<float> audio(static_cast<size_t>(frames) * CHANNELS);
      for (int i = 0; i < frames; ++i)
        for (int channel = 0; channel < CHANNELS; ++channel)
          audio[static_cast<size_t>(i) * CHANNELS + channel] = static_cast<float>(c.signal(i, channel, rate));
      ebur128_state* state = ebur128_init(CHANNELS, static_cast<unsigned long>(rate), EBUR128_MODE_I);
      ASSERT_NE(state, nullptr);
      ebur128_add_frames_float(state, audio.data(), static_cast<size_t>(frames));
      double expected = 0.0;
      ebur128_loudness_global(state, &expected);
      ebur128_destroy(&state);
      Bs1770Meter meter(rate);
      // In blocks of uneven sizes, as the page hands them over.
      for (int at = 0, block = 1; at < frames; at += block, block = block * 7 % 5000 + 1)
        meter.add(audio.data() + static_cast<size_t>(at) * CHANNELS, std::min(block, frames - at));
      EXPECT_NEAR(meter.integrated(), expected, 0.1);
    }
  }
  Bs1770Meter silent(SAMPLE_RATE);
  const std::vector<float> silence(static_cast<size_t>(SAMPLE_RATE) * CHANNELS, 0.0F);
  silent.add(silence.data(), SAMPLE_RATE);
  EXPECT_EQ(silent.integrated(), -HUGE_VAL);
}

// The series that set up the limiter's interpolation and the page's meter
// agree with the C library over the values they are given, and beyond.
TEST(SeriesTrigonometry, AgreesWithTheLibrary) {
  for (double x = -7.0; x <= 7.0; x += 0.001) {
    ASSERT_NEAR(series_sin(x), std::sin(x), 1e-13) << x;
    ASSERT_NEAR(series_cos(x), std::cos(x), 1e-13) << x;
    ASSERT_NEAR(series_exp(x) / std::exp(x), 1.0, 1e-14) << x;
  }
  for (double db : {-60.0, -3.0, 0.0, 4.0, 24.0})
    EXPECT_NEAR(gain_of_decibels(db) / std::pow(10.0, db / 20.0), 1.0, 1e-14) << db;
}

TEST(TruePeakLimiter, PassesWhatStaysBelowTheCeilingOnlyLateAndGained) {
  const std::vector<float> in =
      stereo([](int i) { return 0.2 * std::sin(2 * PI * 440.0 * i / SAMPLE_RATE); }, SAMPLE_RATE);
  const std::vector<float> out = limited(in, 2.0, 0.5);
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t late = static_cast<size_t>(LIMITER_LATENCY) * CHANNELS;
    const double expected = i < late ? 0.0 : 2.0 * in[i - late];
    ASSERT_NEAR(out[i], expected, 1e-6) << "sample " << i;
  }
}

TEST(TruePeakLimiter, HoldsTruePeaksAtTheCeilingWithAGainThatFallsAheadAndRecoversSlowly) {
  const int loud_from = SAMPLE_RATE / 2;
  const int loud_until = SAMPLE_RATE / 2 + SAMPLE_RATE / 20;
  struct Case {
    std::string name;
    Signal loud;  // what sounds for 50 ms after half a second of a quiet tone
  };
  const Case cases[] = {
      // Samples at 0.71 of a peak of 1 that lies between them.
      {"a tone at a quarter of the rate", [](int i) { return std::sin(PI * i / 2 + PI / 4); }},
      {"a low chord",
       [](int i) {
         return 0.4 * std::sin(2 * PI * 110.0 * i / SAMPLE_RATE) +
                0.4 * std::sin(2 * PI * 138.6 * i / SAMPLE_RATE) +
                0.3 * std::sin(2 * PI * 164.8 * i / SAMPLE_RATE);
       }},
      {"a click", [&](int i) { return i == loud_from + 7 ? 1.0 : 0.0; }},
  };
  const double gain = 3.0;
  const double ceiling = std::pow(10.0, -3.0 / 20.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signal quiet = [](int i) { return 0.05 * std::sin(2 * PI * 523.25 * i / SAMPLE_RATE); };
    const std::vector<float> in = stereo(
        [&](int i) { return i >= loud_from && i < loud_until ? c.loud(i) : quiet(i); },
        3 * SAMPLE_RATE);
    const std::vector<float> out = limited(in, gain, ceiling);
    EXPECT_LE(true_peak(out), -3.0 + 0.1);
    // The gain of each frame, where the quiet tone shows it.
    std::vector<double> gains;
    for (int i = LIMITER_LATENCY; i < 3 * SAMPLE_RATE; ++i) {
      const int frame = i - LIMITER_LATENCY;
      const double sample = in[static_cast<size_t>(frame) * CHANNELS];
      gains.push_back(std::fabs(sample) > 0.02 && (frame < loud_from || frame >= loud_until)
                          ? out[static_cast<size_t>(i) * CHANNELS] / sample
                          : NAN);
    }
    const auto gain_at = [&](int frame) { return gains[static_cast<size_t>(frame)]; };
    // Untouched until the look-ahead before the loud part; then falling
    // no faster than over the look-ahead.
    double largest_step = 0.0;  // a frame's fall, over the frames it took
    int previous = -1;
    for (int frame = 0; frame < loud_from; ++frame) {
      if (std::isnan(gain_at(frame))) continue;
      if (frame < loud_from - LOOK_AHEAD_FRAMES) {
        ASSERT_NEAR(gain_at(frame), gain, 1e-4) << "frame " << frame;
      }
      if (previous >= 0)
        largest_step = std::max(largest_step,
                                (gain_at(previous) - gain_at(frame)) / (frame - previous));
      previous = frame;
    }
    EXPECT_GT(largest_step, 0.0);  // it does fall before the loud part
    EXPECT_LE(largest_step, gain * 1.01 / LOOK_AHEAD_FRAMES);
    // Recovering over the release: 0.1 s after, still held down; 2 s
    // after, back to the gain.
    const auto held_at = [&](int frame) {
      double found = NAN;
      for (int f = frame; f < frame + 200 && std::isnan(found); ++f) found = gain_at(f);
      return found;
    };
    EXPECT_LT(held_at(loud_until + SAMPLE_RATE / 10), gain * 0.97);
    EXPECT_NEAR(held_at(loud_until + 2 * SAMPLE_RATE), gain, gain * 0.01);
  }
}
