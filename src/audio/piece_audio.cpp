#include "audio/piece_audio.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/piece_end.h"
#include "chain/piece_chain.h"
#include "midi_file/midi_reader.h"

namespace {

// Frames handed from the synthesizer to the meter or the encoder at a time.
constexpr int BLOCK_FRAMES = 960;

}  // namespace

bool PieceAudio::begin(const std::string& font, std::vector<uint8_t> midi, const Tags& tags,
                       uint32_t serial, int64_t frames, std::string* why) {
  frames_ = frames;
  ReadPiece piece;
  if (!read_midi(midi.data(), midi.size(), &piece, why)) return false;
  if (frames <= 0) {
    *why = "it has no audio to render";
    return false;
  }
  // Faded out where its sound ends (piece_end.h): a quieter piece, which its
  // gain makes louder than the rule's table has it, ends there too; a piece
  // none of whose notes the table hears is not faded at all.
  silent_ = silent_frame(piece_sound_microseconds(piece), frames);
  block_.assign(static_cast<size_t>(BLOCK_FRAMES) * CHANNELS, 0.0F);
  if (!meter_.ok()) {
    *why = "the loudness meter cannot be set up";
    return false;
  }
  midi_ = midi;
  return synth_.start(font, std::move(midi), why) && stream_.begin(tags, serial, why);
}

bool PieceAudio::advance(int64_t frames, std::string* why) {
  if (measured_ < frames_) return measure(frames, why);
  return encode(frames, why);
}

// The first play: the piece's loudness; then the piano starts it again,
// with the limiter's look-ahead taken in before the first frame goes out.
bool PieceAudio::measure(int64_t frames, std::string* why) {
  const int64_t until = std::min(frames_, measured_ + frames);
  while (measured_ < until) {
    const int count = static_cast<int>(std::min<int64_t>(BLOCK_FRAMES, until - measured_));
    if (!synth_.render(block_.data(), count, why)) return false;
    meter_.add(block_.data(), count);
    measured_ += count;
  }
  if (measured_ < frames_) return true;
  loudness_ = meter_.integrated();
  limiter_ = std::make_unique<TruePeakLimiter>(normalizing_gain(loudness_),
                                               std::pow(10.0, LIMIT_CEILING_DBTP / 20.0));
  if (!synth_.play(midi_, why)) return false;
  for (int primed = 0; primed < LIMITER_LATENCY;) {
    const int count = std::min(BLOCK_FRAMES, LIMITER_LATENCY - primed);
    if (!synth_.render(block_.data(), count, why)) return false;
    limiter_->process(block_.data(), block_.data(), count);
    primed += count;
  }
  return frames_ > 0 || encode(0, why);
}

// The second play, through the gain and the limiter into the encoder.
bool PieceAudio::encode(int64_t frames, std::string* why) {
  const int64_t until = std::min(frames_, encoded_ + frames);
  while (encoded_ < until) {
    const int count = static_cast<int>(std::min<int64_t>(BLOCK_FRAMES, until - encoded_));
    if (!synth_.render(block_.data(), count, why)) return false;
    limiter_->process(block_.data(), block_.data(), count);
    if (encoded_ + count > silent_ - FADE_FRAMES) fade_out(block_.data(), count, encoded_, silent_);
    if (ogg_ && !stream_.write(block_.data(), count, why)) return false;
    if (mp3_ != nullptr) {
      if (mp3_start_ < 0) mp3_start_ = mp3_->written();
      if (!mp3_->write(block_.data(), count, why)) return false;
    }
    encoded_ += count;
  }
  if (encoded_ == frames_ && !finished_) {
    if (ogg_ && !stream_.finish(why)) return false;
    finished_ = true;
  }
  return true;
}

std::vector<uint8_t> PieceAudio::take_mp3(int64_t* begin) {
  *begin = 0;
  if (mp3_ == nullptr) return {};
  int64_t at = 0;
  std::vector<uint8_t> bytes = mp3_->take(&at);
  if (mp3_start_ >= 0) *begin = std::max<int64_t>(0, at - mp3_start_);
  return bytes;
}

bool render_piece(const std::string& font, const std::vector<uint8_t>& midi, const Tags& tags,
                  uint32_t serial, int64_t frames, std::vector<uint8_t>* ogg, std::string* why) {
  PieceAudio audio;
  if (!audio.begin(font, midi, tags, serial, frames, why)) return false;
  while (!audio.done())
    if (!audio.advance(frames, why)) return false;
  *ogg = audio.take();
  return true;
}
