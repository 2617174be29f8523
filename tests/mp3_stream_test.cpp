// The radio's MP3: whole frames of MPEG-1 Layer III at 128 kb/s and
// 48 kHz at every take, each take placed on the piece's audio where its
// frames begin, and all the audio in them once the stream ends.
#include <gtest/gtest.h>
#include <lame/lame.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/mp3_stream.h"
#include "audio/piano_synth.h"

namespace {

// LAME's delay and a decoder's, before the first sample of the audio.
constexpr int64_t DELAY = 576 + 529;

TEST(Mp3Stream, TakesWholeFramesPlacedOnTheAudio) {
  const struct Case {
    int64_t frames;      // of audio
    int block;           // handed to the encoder at a time
    int64_t take_every;  // frames of audio between takes
  } cases[] = {
      {1, 1, 1},
      {960, 960, 960},
      {SAMPLE_RATE + 17, 960, SAMPLE_RATE / 4},
      {3 * SAMPLE_RATE, 4000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames in blocks of " + std::to_string(c.block));
    Mp3Stream stream;
    std::string why;
    ASSERT_TRUE(stream.begin(&why)) << why;
    std::vector<uint8_t> all;
    int64_t written = 0, since_take = 0, expected_begin = 0;
    const auto take = [&] {
      int64_t begin = -1;
      const std::vector<uint8_t> bytes = stream.take(&begin);
      EXPECT_EQ(bytes.size() % MP3_FRAME_BYTES, 0u);
      EXPECT_EQ(begin, std::max<int64_t>(0, expected_begin - DELAY));
      expected_begin += static_cast<int64_t>(bytes.size() / MP3_FRAME_BYTES) * MP3_FRAME_SAMPLES;
      all.insert(all.end(), bytes.begin(), bytes.end());
    };
    std::vector<float> block(static_cast<size_t>(c.block) * CHANNELS);
    while (written < c.frames) {
      const int count = static_cast<int>(std::min<int64_t>(c.block, c.frames - written));
      for (int i = 0; i < count; ++i)
        block[static_cast<size_t>(i) * CHANNELS] = block[static_cast<size_t>(i) * CHANNELS + 1] =
            0.5F * static_cast<float>(std::sin(static_cast<double>(written + i) * 0.05));
      ASSERT_TRUE(stream.write(block.data(), count, &why)) << why;
      written += count;
      since_take += count;
      if (since_take >= c.take_every) {
        take();
        since_take = 0;
      }
    }
    ASSERT_TRUE(stream.finish(&why)) << why;
    take();
    ASSERT_FALSE(all.empty());
    // Every frame's header: MPEG-1 Layer III without CRC (FF FB), 128 kb/s
    // at 48 kHz without padding (94), two channels (a mode other than 11).
    for (size_t at = 0; at < all.size(); at += MP3_FRAME_BYTES) {
      ASSERT_EQ(all[at], 0xFF) << "byte " << at;
      ASSERT_EQ(all[at + 1], 0xFB) << "byte " << at;
      ASSERT_EQ(all[at + 2] & 0xFE, 0x94) << "byte " << at;
      ASSERT_NE(all[at + 3] & 0xC0, 0xC0) << "byte " << at;
    }
    // All the audio, after the delays, in whole frames and no more than
    // two frames beyond.
    const int64_t samples = static_cast<int64_t>(all.size() / MP3_FRAME_BYTES) * MP3_FRAME_SAMPLES;
    EXPECT_GE(samples, c.frames + DELAY);
    EXPECT_LT(samples, c.frames + DELAY + 3 * MP3_FRAME_SAMPLES);
  }
}

// Decoded by LAME's own decoder, a tone of any pitch and level comes out
// at the level it went in (within 0.05 dB): the MP3 is as loud as the
// piece whose audio it holds.
TEST(Mp3Stream, KeepsTheLevelOfItsInput) {
  const struct Case {
    double hertz;
    double amplitude;
  } cases[] = {{100, 0.3}, {440, 0.3}, {3000, 0.1}, {440, 0.85}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hertz) + " Hz at " + std::to_string(c.amplitude));
    Mp3Stream stream;
    std::string why;
    ASSERT_TRUE(stream.begin(&why)) << why;
    const int frames = 3 * SAMPLE_RATE;
    std::vector<float> tone(static_cast<size_t>(frames) * CHANNELS);
    for (int i = 0; i < frames; ++i)
      tone[static_cast<size_t>(i) * CHANNELS] = tone[static_cast<size_t>(i) * CHANNELS + 1] =
          static_cast<float>(c.amplitude * std::sin(2 * M_PI * c.hertz * i / SAMPLE_RATE));
    ASSERT_TRUE(stream.write(tone.data(), frames, &why)) << why;
    ASSERT_TRUE(stream.finish(&why)) << why;
    std::vector<uint8_t> mp3 = stream.take();
    hip_t decoder = hip_decode_init();
    std::vector<short> left(4 * MP3_FRAME_SAMPLES), right(4 * MP3_FRAME_SAMPLES);
    double power = 0;
    int64_t decoded = 0, measured = 0;
    for (size_t at = 0; at + MP3_FRAME_BYTES <= mp3.size(); at += MP3_FRAME_BYTES) {
      for (int n = hip_decode1(decoder, mp3.data() + at, MP3_FRAME_BYTES, left.data(), right.data());
           n > 0; n = hip_decode1(decoder, nullptr, 0, left.data(), right.data())) {
        // The second in the middle, away from the ends.
        for (int i = 0; i < n; ++i, ++decoded) {
          if (decoded < SAMPLE_RATE || decoded >= 2 * SAMPLE_RATE) continue;
          const double sample = left[static_cast<size_t>(i)] / 32768.0;
          power += sample * sample;
          ++measured;
        }
      }
    }
    hip_decode_exit(decoder);
    ASSERT_EQ(measured, SAMPLE_RATE);
    const double level = std::sqrt(power / static_cast<double>(measured)) / (c.amplitude / std::sqrt(2.0));
    EXPECT_NEAR(20 * std::log10(level), 0.0, 0.05);
  }
}

}  // namespace
