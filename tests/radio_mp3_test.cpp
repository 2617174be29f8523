// The radio's MP3 stream from one piece to the next: a piece that follows
// the one encoded whole goes on in the same encoder, and carries its last
// moments; a piece after one whose rendering was dropped, or one that does
// not follow (a new chain), begins in a new encoder, and its first frames,
// decoded, hold none of the piece before.
#include <gtest/gtest.h>
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/mp3_stream.h"
#include "audio/piano_synth.h"
#include "radio/radio_mp3.h"

namespace {

constexpr int64_t FIRST = 1797169357;  // the old piece's second
constexpr int64_t NEXT = FIRST + 95;   // the second of the piece that follows it

// Writes `frames` frames of a loud tone, or of silence, to `stream`.
void write(Mp3Stream* stream, int64_t frames, bool loud) {
  std::vector<float> block(static_cast<size_t>(frames) * CHANNELS, 0.0F);
  if (loud)
    for (int64_t i = 0; i < frames; ++i)
      block[static_cast<size_t>(i) * CHANNELS] = block[static_cast<size_t>(i) * CHANNELS + 1] =
          0.5F * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
  std::string why;
  ASSERT_TRUE(stream->write(block.data(), static_cast<int>(frames), &why)) << why;
}

// The loudest sample of `mp3` decoded from its first frame on.
int loudest_decoded(const std::vector<uint8_t>& mp3) {
  hip_t decoder = hip_decode_init();
  // A stream taken from its middle refers to bytes before it at first,
  // which the decoder says; they are not this test's business.
  hip_set_errorf(decoder, [](const char*, va_list) {});
  std::vector<short> left(4 * MP3_FRAME_SAMPLES), right(4 * MP3_FRAME_SAMPLES);
  int loudest = 0, decoded = 0;
  for (size_t at = 0; at + MP3_FRAME_BYTES <= mp3.size(); at += MP3_FRAME_BYTES) {
    std::vector<uint8_t> frame(mp3.begin() + static_cast<std::ptrdiff_t>(at),
                               mp3.begin() + static_cast<std::ptrdiff_t>(at + MP3_FRAME_BYTES));
    for (int n = hip_decode1(decoder, frame.data(), frame.size(), left.data(), right.data()); n > 0;
         n = hip_decode1(decoder, nullptr, 0, left.data(), right.data())) {
      decoded += n;
      for (int i = 0; i < n; ++i)
        loudest = std::max({loudest, std::abs(static_cast<int>(left[static_cast<size_t>(i)])),
                            std::abs(static_cast<int>(right[static_cast<size_t>(i)]))});
    }
  }
  hip_decode_exit(decoder);
  EXPECT_GT(decoded, 0) << "no audio decoded";
  return loudest;
}

TEST(RadioMp3, ANewEncoderUnlessThePieceFollowsTheOneEncodedWhole) {
  const struct Case {
    const char* what;
    bool old_done;    // the old piece encoded whole
    int64_t second;   // of the new piece
    bool goes_on;     // the same encoder: the old piece's end in its first frames
  } cases[] = {
      {"the piece that follows", true, NEXT, true},
      {"a new chain after a piece encoded whole", true, NEXT + 3600, false},
      {"the piece that follows one whose rendering was dropped", false, NEXT, false},
      {"a new chain after a dropped rendering", false, FIRST, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RadioMp3 chain;
    std::string why;
    const std::shared_ptr<Mp3Stream> old_stream = chain.begin_piece(FIRST, &why);
    ASSERT_NE(old_stream, nullptr) << why;
    // A loud tone to the end, whatever of it LAME still holds.
    write(old_stream.get(), SAMPLE_RATE / 2 + 123, true);
    old_stream->take();
    if (c.old_done) chain.piece_done(NEXT);
    const std::shared_ptr<Mp3Stream> stream = chain.begin_piece(c.second, &why);
    ASSERT_NE(stream, nullptr) << why;
    EXPECT_EQ(stream == old_stream, c.goes_on);
    // The new piece begins in silence: whatever sounds in its first frames
    // is the old piece's.
    write(stream.get(), SAMPLE_RATE / 4, false);
    const std::vector<uint8_t> mp3 = stream->take();
    ASSERT_GE(mp3.size(), 4 * MP3_FRAME_BYTES);
    const int loudest = loudest_decoded(mp3);
    if (c.goes_on)
      EXPECT_GT(loudest, 1000);
    else
      EXPECT_LT(loudest, 30);
  }
}

}  // namespace
