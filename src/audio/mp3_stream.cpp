#include "audio/mp3_stream.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstddef>

#include "audio/piano_synth.h"

namespace {

// A decoder's own delay, beside the encoder's, before the first sample of
// the audio comes out (LAME's documentation: 528 samples and one).
constexpr int64_t DECODER_DELAY = 529;
// LAME takes float samples at 0.95 of their level (a tone comes out of
// its decoder, and any other, 0.45 dB below what went in); its own input
// scale undoes that, so that the MP3 is as loud as the piece.
constexpr float FLOAT_INPUT_SCALE = 1.0F / 0.95F;
// LAME's bound on the output of `frames` frames of input, in bytes.
size_t output_bound(int frames) { return static_cast<size_t>(frames) * 5 / 4 + 7200; }

}  // namespace

Mp3Stream::~Mp3Stream() {
  if (lame_ != nullptr) lame_close(lame_);
}

bool Mp3Stream::begin(std::string* why) {
  lame_ = lame_init();
  if (lame_ == nullptr || lame_set_in_samplerate(lame_, SAMPLE_RATE) < 0 ||
      lame_set_out_samplerate(lame_, SAMPLE_RATE) < 0 ||
      lame_set_num_channels(lame_, CHANNELS) < 0 ||
      lame_set_mode(lame_, JOINT_STEREO) < 0 || lame_set_brate(lame_, MP3_BITRATE_KBPS) < 0 ||
      lame_set_VBR(lame_, vbr_off) < 0 || lame_set_quality(lame_, 5) < 0 ||
      lame_set_bWriteVbrTag(lame_, 0) < 0 || lame_set_scale(lame_, FLOAT_INPUT_SCALE) < 0) {
    *why = "the MP3 encoder cannot be set up";
    return false;
  }
  lame_set_write_id3tag_automatic(lame_, 0);
  if (lame_init_params(lame_) < 0) {
    *why = "the MP3 encoder cannot be set up";
    return false;
  }
  return true;
}

bool Mp3Stream::write(const float* interleaved, int frames, std::string* why) {
  const size_t size = bytes_.size();
  bytes_.resize(size + output_bound(frames));
  const int made = lame_encode_buffer_interleaved_ieee_float(
      lame_, interleaved, frames, bytes_.data() + size, static_cast<int>(bytes_.size() - size));
  if (made < 0) {
    bytes_.resize(size);
    *why = "the audio cannot be encoded as MP3 (LAME's error " + std::to_string(made) + ")";
    return false;
  }
  bytes_.resize(size + static_cast<size_t>(made));
  written_ += frames;
  return true;
}

bool Mp3Stream::finish(std::string* why) {
  const size_t size = bytes_.size();
  bytes_.resize(size + output_bound(0));
  const int made =
      lame_encode_flush(lame_, bytes_.data() + size, static_cast<int>(bytes_.size() - size));
  if (made < 0) {
    bytes_.resize(size);
    *why = "the audio cannot be encoded as MP3 (LAME's error " + std::to_string(made) + ")";
    return false;
  }
  bytes_.resize(size + static_cast<size_t>(made));
  return true;
}

std::vector<uint8_t> Mp3Stream::take(int64_t* begin) {
  if (begin != nullptr) {
    const int64_t delay = lame_get_encoder_delay(lame_) + DECODER_DELAY;
    *begin = std::max<int64_t>(0, taken_frames_ * MP3_FRAME_SAMPLES - delay);
  }
  const size_t whole = bytes_.size() / MP3_FRAME_BYTES * MP3_FRAME_BYTES;
  std::vector<uint8_t> taken(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(whole));
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(whole));
  taken_frames_ += static_cast<int64_t>(whole / MP3_FRAME_BYTES);
  return taken;
}
