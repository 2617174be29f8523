#include "radio/live_radio.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/piece_audio.h"
#include "radio/icecast_source.h"
#include "radio/radio_file.h"
#include "radio/radio_loop.h"
#include "radio/radio_piece.h"
#include "radio/radio_schedule.h"
#include "radio/radio_signals.h"
#include "radio/service_notice.h"
#include "radio/stream_clock.h"

namespace {

// A piece being rendered on the piano and encoded.
class PieceRender : public RenderJob {
 public:
  PieceAudio audio;
};

// The radio's world on air: Icecast, the machine's clocks, the piano, the
// terminal or the journal, and systemd.
class LiveWorld : public RadioWorld {
 public:
  LiveWorld(const StreamUrl& url, const std::string& password, std::string font)
      : source_(url, password), font_(std::move(font)) {}

  const std::string& where() const { return source_.where(); }

  Composed compose(int64_t second, RadioPiece* piece, std::string* why) override {
    if (compose_radio_piece(static_cast<time_t>(second), piece, why)) return Composed::made;
    return second_has_name(static_cast<time_t>(second)) ? Composed::failed : Composed::nameless;
  }
  bool stop_requested() override { return ::stop_requested(); }
  RadioClocks clocks() override { return {wall_clock_now(), monotonic_nanoseconds()}; }
  Login open(double seconds, std::string* why) override { return source_.open(seconds, why); }
  bool pump(std::string* why) override { return source_.pump(why); }
  size_t queued() override { return source_.queued(); }
  void send(const std::vector<uint8_t>& bytes) override {
    source_.queue(bytes.data(), bytes.size());
  }
  void wait(double seconds, bool on_connection) override {
    if (on_connection)
      wait_for(source_.descriptor(), source_.wanted_events(), seconds);
    else
      wait_seconds(seconds);
  }
  bool render(const RadioPiece& piece, int64_t frames, std::unique_ptr<RenderJob>* job,
              const std::vector<uint8_t>& last_words, RenderedSlice* slice,
              std::string* why) override;
  void say(const Said& said) override;
  void finish(double seconds) override { source_.finish(seconds); }
  void close() override { source_.close(); }

 private:
  IcecastSource source_;
  std::string font_;
  ServiceNotice notice_;
};

// A slice takes milliseconds, after which the loop sees a signal that came
// meanwhile; the piano's loading, at the beginning of each piece, cannot be
// cut short, and a signal then ends the process at once, after the bytes
// that the connection holds and `last_words`.
bool LiveWorld::render(const RadioPiece& piece, int64_t frames, std::unique_ptr<RenderJob>* job,
                       const std::vector<uint8_t>& last_words, RenderedSlice* slice,
                       std::string* why) {
  if (!*job) {
    auto begun = std::make_unique<PieceRender>();
    std::vector<uint8_t> farewell = source_.queued_bytes();
    farewell.insert(farewell.end(), last_words.begin(), last_words.end());
    const UninterruptedWork work(source_.descriptor(), farewell);
    if (!begun->audio.begin(font_, piece.midi, piece_tags(piece.name, piece.piece),
                            serial_of_piece(piece.second, 0), piece.frames, why))
      return false;
    *job = std::move(begun);
  }
  PieceAudio& audio = dynamic_cast<PieceRender&>(**job).audio;
  if (!audio.advance(frames, why)) return false;
  slice->bytes = audio.take();
  slice->rendered = audio.rendered();
  slice->done = audio.done();
  return true;
}

void LiveWorld::say(const Said& said) {
  switch (said.to) {
    case Said::To::out:
      std::printf("%s\n", said.text.c_str());
      break;
    case Said::To::piece: {
      const time_t now = std::time(nullptr);
      tm local{};
      char stamp[32] = "";
      if (localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
      std::printf("%s %s\n", stamp, said.text.c_str());
      std::fflush(stdout);
      break;
    }
    case Said::To::err:
      std::fprintf(stderr, "%s\n", said.text.c_str());
      break;
    case Said::To::ready:
      notice_.ready();
      break;
    case Said::To::status:
      notice_.status(said.text);
      break;
    case Said::To::alive:
      notice_.alive();
      break;
  }
}

}  // namespace

int run_live_radio(time_t start, const StreamUrl& url, const std::string& password,
                   const std::string& font) {
  LiveWorld world(url, password, font);
  RadioSchedule schedule(start, world.where(), &world);
  return run_radio_loop(&schedule, &world);
}
