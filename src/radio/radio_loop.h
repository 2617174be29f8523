// The radio's turns: a RadioSchedule's steps carried out in a RadioWorld,
// the connection, the clocks, the rendering and the printing behind one
// small interface, so that the same loop runs on air and under a test's
// fake world.
#ifndef QUINDELIA_RADIO_RADIO_LOOP_H_
#define QUINDELIA_RADIO_RADIO_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "radio/icecast_login.h"
#include "radio/radio_piece.h"
#include "radio/radio_schedule.h"

class RadioWorld : public ChainPieces {
 public:
  virtual RadioClocks clocks() = 0;
  /// Goes on connecting `mount` (of the schedule's mounts) and logging in
  /// for up to `seconds`, beginning an attempt when none is under way;
  /// `pending` while it goes on, and `why` says why not. A mount that fails
  /// is closed.
  virtual Login open(size_t mount, double seconds, std::string* why) = 0;
  /// Hands the connection of `mount`, on air, what it takes now; false with
  /// `why` set when it is lost (and then closed).
  virtual bool pump(size_t mount, std::string* why) = 0;
  /// Bytes handed to `mount`, on air, that it has not taken yet.
  virtual size_t queued(size_t mount) = 0;
  virtual void send(const std::vector<uint8_t>& bytes) = 0;
  /// Hands MP3 frames to the MP3 mount's connection.
  virtual void send_mp3(const std::vector<uint8_t>& bytes) = 0;
  /// Waits `seconds`, on the connection too when `on_connection`, or until
  /// a signal asks the radio to stop.
  virtual void wait(double seconds, bool on_connection) = 0;
  /// Renders up to `frames` more of `piece`, beginning `job` when it is
  /// empty; false with `why` set on a failure. Should the radio have to end
  /// in the middle of it, `last_words` go to the connection after what it
  /// holds.
  virtual bool render(const RadioPiece& piece, int64_t frames, std::unique_ptr<RenderJob>* job,
                      const std::vector<uint8_t>& last_words, RenderedSlice* slice,
                      std::string* why) = 0;
  virtual void say(const Said& said) = 0;
  /// Gives the mounts on air up to `seconds` to take what they were handed.
  virtual void finish(double seconds) = 0;
  virtual void close() = 0;
};

/// Runs `schedule` in `world` until it stops or the world is asked to stop
/// (status 0, the stream on air ended first); returns the exit status.
int run_radio_loop(RadioSchedule* schedule, RadioWorld* world);

#endif  // QUINDELIA_RADIO_RADIO_LOOP_H_
