// One Ogg Opus logical stream in memory: 48 kHz stereo at 96 kb/s, with the
// piece's tags, encoded by libopusenc. Streams written one after another
// make a chained Ogg stream, as internet radio sends.
#ifndef QUINDELIA_AUDIO_OPUS_STREAM_H_
#define QUINDELIA_AUDIO_OPUS_STREAM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "audio/piece_tags.h"

constexpr int OPUS_BITRATE = 96000;

class OpusStream {
 public:
  OpusStream() = default;
  ~OpusStream();
  OpusStream(const OpusStream&) = delete;
  OpusStream& operator=(const OpusStream&) = delete;
  OpusStream(OpusStream&&) = delete;
  OpusStream& operator=(OpusStream&&) = delete;

  /// Starts the stream with `tags` and the Ogg serial number `serial`.
  bool begin(const Tags& tags, uint32_t serial, std::string* why);

  /// Encodes `frames` frames of interleaved stereo.
  bool write(const float* interleaved, int frames, std::string* why);

  /// Ends the stream: its last page carries the exact end.
  bool finish(std::string* why);

  /// The pages written so far; taking them empties the store.
  std::vector<uint8_t> take();

  /// Called by the encoder with each page.
  void append(const unsigned char* data, size_t size);

 private:
  struct OggOpusEnc* encoder_ = nullptr;
  std::vector<uint8_t> bytes_;
};

#endif  // QUINDELIA_AUDIO_OPUS_STREAM_H_
