// A piece made audio: its MIDI file played on the piano and encoded as one
// Ogg Opus logical stream of an exact number of frames, at the loudness
// music streams are delivered at. The piano plays the piece twice: once to
// measure its loudness, then again through the gain that brings it to
// TARGET_LUFS and a true-peak limiter, into the encoder; its sound fades
// out where the chain's rule says it has ended (piece_sound_microseconds),
// and is silent after it. The work can be
// done a slice at a time, so that a radio renders the next piece between
// the pages of the one on air.
#ifndef QUINDELIA_AUDIO_PIECE_AUDIO_H_
#define QUINDELIA_AUDIO_PIECE_AUDIO_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/loudness.h"
#include "audio/mp3_stream.h"
#include "audio/opus_stream.h"
#include "audio/piano_synth.h"
#include "audio/piece_tags.h"
#include "audio/true_peak_limiter.h"

class PieceAudio {
 public:
  /// Starts the piece `midi` on the piano `font`, for `frames` frames from
  /// its first tick, tagged with `tags`, as the Ogg stream `serial`.
  bool begin(const std::string& font, std::vector<uint8_t> midi, const Tags& tags,
             uint32_t serial, int64_t frames, std::string* why);

  /// Also encodes the piece as MP3, from the same rendering, into `mp3`,
  /// which goes on from the piece before and on into the next: the stream
  /// of the radio's chain (after begin, before the first advance; it must
  /// outlive this piece's work).
  void add_mp3(Mp3Stream* mp3) { mp3_ = mp3; }

  /// Encodes the piece as MP3 alone, no Ogg Opus beside it (after add_mp3,
  /// before the first advance): for a file of MP3.
  void mp3_only() { ogg_ = false; }

  /// Measures, or renders and encodes, up to `frames` more frames; ends
  /// the stream after the last. Returns false with `why` set on a failure.
  bool advance(int64_t frames, std::string* why);

  /// Whether every frame is encoded and the stream ended.
  bool done() const { return encoded_ == frames_ && finished_; }

  /// The work done so far, in frames of the piece: half of the frames
  /// measured and half of those encoded, so that it grows evenly from 0 to
  /// the piece's frames over both plays.
  int64_t rendered() const { return (measured_ + encoded_) / 2; }

  /// The piece's integrated loudness as measured, in LUFS, once measured.
  double loudness() const { return loudness_; }

  /// The Ogg pages made so far; taking them empties the store.
  std::vector<uint8_t> take() { return stream_.take(); }

  /// The MP3 frames made since the last take, and the frame of the piece
  /// where the first of them begins (0 for the end of the piece before,
  /// which the encoder still held); none without add_mp3.
  std::vector<uint8_t> take_mp3(int64_t* begin);

 private:
  bool measure(int64_t frames, std::string* why);
  bool encode(int64_t frames, std::string* why);

  PianoSynth synth_;
  OpusStream stream_;
  Mp3Stream* mp3_ = nullptr;
  int64_t mp3_start_ = -1;  // the MP3 stream's sample where the piece begins
  std::vector<uint8_t> midi_;  // played again after it is measured
  LoudnessMeter meter_;
  std::unique_ptr<TruePeakLimiter> limiter_;
  int64_t frames_ = 0;
  int64_t silent_ = 0;  // the frame from which it is silent, by the chain's rule
  int64_t measured_ = 0;
  int64_t encoded_ = 0;
  double loudness_ = 0.0;
  bool finished_ = false;
  bool ogg_ = true;  // the Ogg Opus stream is made
  std::vector<float> block_;
};

/// Renders the whole piece at once: its Ogg Opus stream, or false.
bool render_piece(const std::string& font, const std::vector<uint8_t>& midi, const Tags& tags,
                  uint32_t serial, int64_t frames, std::vector<uint8_t>* ogg, std::string* why);

#endif  // QUINDELIA_AUDIO_PIECE_AUDIO_H_
