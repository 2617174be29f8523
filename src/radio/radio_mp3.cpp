/*
 * Keeps or replaces the encoder at each piece's start.
 */
#include "radio/radio_mp3.h"

std::shared_ptr<Mp3Stream> RadioMp3::begin_piece(int64_t second, std::string* why) {
  const bool goes_on = stream_ && follows_ >= 0 && second == follows_;
  follows_ = -1;  // until this piece is done
  if (goes_on) return stream_;
  stream_.reset();
  auto stream = std::make_shared<Mp3Stream>();
  if (!stream->begin(why)) return nullptr;
  // Set only on success: after a failure the next call begins anew.
  stream_ = stream;
  return stream_;
}
