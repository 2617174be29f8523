#include "audio/piece_audio.h"

#include <algorithm>
#include <utility>

namespace {

// Frames handed from the synthesizer to the encoder at a time.
constexpr int BLOCK_FRAMES = 960;

}  // namespace

bool PieceAudio::begin(const std::string& font, std::vector<uint8_t> midi, const Tags& tags,
                       uint32_t serial, int64_t frames, std::string* why) {
  frames_ = frames;
  block_.assign(static_cast<size_t>(BLOCK_FRAMES) * CHANNELS, 0.0F);
  return synth_.start(font, std::move(midi), why) && stream_.begin(tags, serial, why);
}

bool PieceAudio::add_mp3(std::string* why) {
  mp3_ = std::make_unique<Mp3Stream>();
  return mp3_->begin(why);
}

bool PieceAudio::advance(int64_t frames, std::string* why) {
  const int64_t until = std::min(frames_, rendered_ + frames);
  while (rendered_ < until) {
    const int count = static_cast<int>(std::min<int64_t>(BLOCK_FRAMES, until - rendered_));
    if (!synth_.render(block_.data(), count, why)) return false;
    if (!stream_.write(block_.data(), count, why)) return false;
    if (mp3_ && !mp3_->write(block_.data(), count, why)) return false;
    rendered_ += count;
  }
  if (rendered_ == frames_ && !finished_) {
    if (!stream_.finish(why)) return false;
    if (mp3_ && !mp3_->finish(why)) return false;
    finished_ = true;
  }
  return true;
}

std::vector<uint8_t> PieceAudio::take_mp3(int64_t* begin) {
  *begin = 0;
  return mp3_ ? mp3_->take(begin) : std::vector<uint8_t>{};
}

bool render_piece(const std::string& font, const std::vector<uint8_t>& midi, const Tags& tags,
                  uint32_t serial, int64_t frames, std::vector<uint8_t>* ogg, std::string* why) {
  PieceAudio audio;
  if (!audio.begin(font, midi, tags, serial, frames, why) || !audio.advance(frames, why))
    return false;
  *ogg = audio.take();
  return true;
}
