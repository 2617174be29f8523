/*
 * Collects the output of libopusenc in memory: the encoder calls write_page, which passes each
 * page to append on the stream given as user data, and take moves out what has gathered. The order
 * is a successful begin, then the write calls, then finish, which flushes the audio the encoder
 * still holds. A last take after finish is needed to get the closing pages.
 */
#include "audio/opus_stream.h"

#include <opus/opusenc.h>

#include "audio/piano_synth.h"

namespace {

// Half a second of audio per Ogg page at most: a radio sends the stream a
// page at a time, and a listener then waits at most that long for the next.
constexpr int MUXING_DELAY_FRAMES = SAMPLE_RATE / 2;

// Returning 0 tells the library that the page was accepted.
int write_page(void* user_data, const unsigned char* data, opus_int32 size) {
  static_cast<OpusStream*>(user_data)->append(data, static_cast<size_t>(size));
  return 0;
}

int close_stream(void* /*user_data*/) { return 0; }

const OpusEncCallbacks CALLBACKS = {write_page, close_stream};

std::string reason(const char* what, int error) {
  return std::string(what) + ": " + ope_strerror(error);
}

}  // namespace

OpusStream::~OpusStream() {
  if (encoder_ != nullptr) ope_encoder_destroy(encoder_);
}

bool OpusStream::begin(const Tags& tags, uint32_t serial, std::string* why) {
  OggOpusComments* comments = ope_comments_create();
  if (comments == nullptr) {
    *why = "the encoder cannot be set up";
    return false;
  }
  for (const auto& tag : tags)
    ope_comments_add(comments, tag.first.c_str(), tag.second.c_str());
  int error = OPE_OK;
  // The encoder keeps the address of this object for its callbacks, so the object must not move
  // while the encoder lives.
  encoder_ = ope_encoder_create_callbacks(&CALLBACKS, this, comments, SAMPLE_RATE, CHANNELS,
                                          0, &error);
  // Released before the result is checked, so that the failure path does not leak the comments.
  ope_comments_destroy(comments);
  if (encoder_ == nullptr) {
    *why = reason("the encoder cannot be set up", error);
    return false;
  }
  // Serial numbers are 32-bit patterns; the library takes them as an int.
  const int serial_bits = static_cast<int>(serial);
  // The chain stops at the first setting refused, so error holds that call's code for the message.
  // The encoder is then left to the destructor.
  if ((error = ope_encoder_ctl(encoder_, OPUS_SET_BITRATE(OPUS_BITRATE))) != OPE_OK ||
      (error = ope_encoder_ctl(encoder_, OPE_SET_SERIALNO(serial_bits))) != OPE_OK ||
      (error = ope_encoder_ctl(encoder_, OPE_SET_MUXING_DELAY(MUXING_DELAY_FRAMES))) != OPE_OK ||
      (error = ope_encoder_ctl(encoder_, OPE_SET_COMMENT_PADDING(0))) != OPE_OK) {
    *why = reason("the encoder cannot be set up", error);
    return false;
  }
  return true;
}

bool OpusStream::write(const float* interleaved, int frames, std::string* why) {
  const int error = ope_encoder_write_float(encoder_, interleaved, frames);
  if (error != OPE_OK) *why = reason("the audio cannot be encoded", error);
  return error == OPE_OK;
}

bool OpusStream::finish(std::string* why) {
  const int error = ope_encoder_drain(encoder_);
  if (error != OPE_OK) *why = reason("the audio cannot be encoded", error);
  return error == OPE_OK;
}

std::vector<uint8_t> OpusStream::take() {
  std::vector<uint8_t> taken;
  // Swapping with an empty vector hands the pages over without copying them.
  taken.swap(bytes_);
  return taken;
}

void OpusStream::append(const unsigned char* data, size_t size) {
  bytes_.insert(bytes_.end(), data, data + size);
}
