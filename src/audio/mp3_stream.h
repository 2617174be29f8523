// One MP3 stream in memory, for the radio's MP3 mount: 48 kHz joint stereo
// at a constant 128 kb/s, encoded by LAME at the level of its input (see
// FLOAT_INPUT_SCALE), without tags (Icecast sends a
// stream's titles as ICY metadata, not in the audio). The radio's is one
// stream through its chain, piece after piece, so that the encoder's delay
// and padding come once and the MP3 keeps the pace of the audio exactly.
// An MP3 stream is only frames, and a listener may join at any.
#ifndef QUINDELIA_AUDIO_MP3_STREAM_H_
#define QUINDELIA_AUDIO_MP3_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/piano_synth.h"

constexpr int MP3_BITRATE_KBPS = 128;
// Samples of one channel in an MPEG-1 Layer III frame, and the bytes of
// each frame at that rate and SAMPLE_RATE: 384, every one (no padding byte).
constexpr int64_t MP3_FRAME_SAMPLES = 1152;
constexpr size_t MP3_FRAME_BYTES = 144 * MP3_BITRATE_KBPS * 1000 / SAMPLE_RATE;
static_assert(144 * MP3_BITRATE_KBPS * 1000 % SAMPLE_RATE == 0, "MP3 frames of one size");

class Mp3Stream {
 public:
  Mp3Stream() = default;
  ~Mp3Stream();
  Mp3Stream(const Mp3Stream&) = delete;
  Mp3Stream& operator=(const Mp3Stream&) = delete;
  Mp3Stream(Mp3Stream&&) = delete;
  Mp3Stream& operator=(Mp3Stream&&) = delete;

  bool begin(std::string* why);

  /// Encodes `frames` frames of interleaved stereo.
  bool write(const float* interleaved, int frames, std::string* why);

  /// Ends the stream: the frames LAME holds back are written.
  bool finish(std::string* why);

  /// Samples of each channel written so far.
  int64_t written() const { return written_; }

  /// The whole MP3 frames written since the last take (LAME hands out its
  /// bytes as they come, a frame's often in two parts); a stream may begin
  /// at any of them. `begin`, when given, is set to the sample written
  /// where the first of them begins, once a decoder's and the encoder's
  /// delay are taken off (0 for the first frames, which hold that delay).
  std::vector<uint8_t> take(int64_t* begin = nullptr);

 private:
  struct lame_global_struct* lame_ = nullptr;
  std::vector<uint8_t> bytes_;
  int64_t taken_frames_ = 0;  // MP3 frames handed out by take()
  int64_t written_ = 0;
};

#endif  // QUINDELIA_AUDIO_MP3_STREAM_H_
