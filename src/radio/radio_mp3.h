// The radio's one MP3 stream through its chain: LAME's encoder goes on from
// a piece into the next, so that its delay and padding come once, but only
// into the piece that follows the one it encoded whole. A piece whose
// rendering was dropped (the clock moved), or a piece that does not follow
// (a new chain, pieces skipped), begins a new encoder, so that the 25-50 ms
// of audio LAME still holds are never heard in front of another piece.
#ifndef QUINDELIA_RADIO_RADIO_MP3_H_
#define QUINDELIA_RADIO_RADIO_MP3_H_

#include <cstdint>
#include <memory>
#include <string>

#include "audio/mp3_stream.h"

class RadioMp3 {
 public:
  /// The stream to encode the piece of `second` into, from its first
  /// frame: the one that goes on when the last piece begun was encoded
  /// whole and its next second is `second`, else a new one (a rendering
  /// still kept keeps the stream it was given). Null with `why` set when
  /// the encoder cannot be set up.
  std::shared_ptr<Mp3Stream> begin_piece(int64_t second, std::string* why);

  /// The piece begun last was encoded whole; the piece of `next_second`
  /// follows it.
  void piece_done(int64_t next_second) { follows_ = next_second; }

 private:
  std::shared_ptr<Mp3Stream> stream_;
  int64_t follows_ = -1;  // the second the stream goes on into; -1: none
};

#endif  // QUINDELIA_RADIO_RADIO_MP3_H_
