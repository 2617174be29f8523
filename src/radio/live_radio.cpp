#include "radio/live_radio.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/piece_audio.h"
#include "radio/icecast_metadata.h"
#include "radio/icecast_source.h"
#include "radio/radio_file.h"
#include "radio/radio_loop.h"
#include "radio/radio_mp3.h"
#include "radio/radio_piece.h"
#include "radio/radio_schedule.h"
#include "radio/radio_signals.h"
#include "radio/service_notice.h"
#include "radio/stream_clock.h"

namespace {

// A piece being rendered on the piano and encoded.
class PieceRender : public RenderJob {
 public:
  std::shared_ptr<Mp3Stream> mp3;  // declared first: it outlives the audio's use of it
  PieceAudio audio;
};

// How long the request that sets the MP3 mount's title may take, carried
// on at the radio's turns meanwhile.
constexpr double TITLE_SECONDS = 2;

// The radio's world on air: Icecast (an Ogg Opus mount, an MP3 mount or
// both, each a connection of its own to the schedule), the machine's
// clocks, the piano, the terminal or the journal, and systemd.
class LiveWorld : public RadioWorld {
 public:
  LiveWorld(const std::vector<StreamUrl>& urls, const std::string& password, std::string font)
      : authorization_(source_authorization(password)), font_(std::move(font)) {
    for (const StreamUrl& url : urls) {
      (url.mp3 ? mp3_url_ : opus_url_) = url;
      (url.mp3 ? mp3_ : opus_) = std::make_unique<IcecastSource>(url, password);
    }
    const bool both = opus_ && mp3_;
    for (IcecastSource* source : sources())
      mounts_.push_back({source->where(), !both || source == opus_.get(),
                         !both || source == mp3_.get()});
  }

  // The mounts, as the schedule knows them: one alone is handed both the
  // Ogg pages and the MP3 frames, and sends the ones it streams.
  const std::vector<RadioMount>& mounts() const { return mounts_; }

  Composed compose(int64_t second, RadioPiece* piece, std::string* why) override {
    if (compose_radio_piece(static_cast<time_t>(second), piece, why)) return Composed::made;
    return second_has_name(static_cast<time_t>(second)) ? Composed::failed : Composed::nameless;
  }
  bool stop_requested() override { return ::stop_requested(); }
  RadioClocks clocks() override { return {wall_clock_now(), monotonic_nanoseconds()}; }
  Login open(size_t mount, double seconds, std::string* why) override;
  bool pump(size_t mount, std::string* why) override;
  size_t queued(size_t mount) override { return sources()[mount]->queued(); }
  void send(const std::vector<uint8_t>& bytes) override {
    if (opus_ && opus_->on_air()) opus_->queue(bytes.data(), bytes.size());
  }
  void send_mp3(const std::vector<uint8_t>& bytes) override {
    if (mp3_ && mp3_->on_air()) mp3_->queue(bytes.data(), bytes.size());
  }
  void wait(double seconds, bool on_connection) override;
  bool render(const RadioPiece& piece, int64_t frames, std::unique_ptr<RenderJob>* job,
              const std::vector<uint8_t>& last_words, RenderedSlice* slice,
              std::string* why) override;
  void say(const Said& said) override;
  void finish(double seconds) override;
  void close() override {
    title_.close();
    for (IcecastSource* source : sources()) source->close();
  }

 private:
  // The mounts, the Ogg Opus one first: it carries the stream's last words.
  std::vector<IcecastSource*> sources() const {
    std::vector<IcecastSource*> all;
    if (opus_) all.push_back(opus_.get());
    if (mp3_) all.push_back(mp3_.get());
    return all;
  }
  void set_title(const std::string& title);
  void advance_title();
  void title_failed(const std::string& why);

  std::unique_ptr<IcecastSource> opus_, mp3_;
  // The MP3 mount's stream through the chain, which each piece's rendering
  // goes on with when it follows the piece before (the pieces are rendered
  // one after another).
  RadioMp3 mp3_chain_;
  StreamUrl opus_url_, mp3_url_;
  std::string authorization_;  // for the requests that set the MP3 mount's title
  TitleRequest title_;         // the one under way
  std::vector<RadioMount> mounts_;
  std::string font_;
  ServiceNotice notice_;
};

// Connects one mount within the span the schedule gives; one that fails
// is closed, and tried again on its own, the other streaming on.
Login LiveWorld::open(size_t mount, double seconds, std::string* why) {
  IcecastSource* source = sources()[mount];
  const Login login = source->open(seconds, why);
  if (login != Login::ok && login != Login::pending) source->close();
  return login;
}

bool LiveWorld::pump(size_t mount, std::string* why) {
  IcecastSource* source = sources()[mount];
  if (source == mp3_.get()) advance_title();
  if (source->pump(why)) return true;
  if (source == mp3_.get()) title_.close();
  source->close();
  return false;
}

void LiveWorld::wait(double seconds, bool on_connection) {
  if (!on_connection) {
    wait_seconds(seconds);
    return;
  }
  std::vector<pollfd> watched;
  for (IcecastSource* source : sources())
    if (source->on_air()) watched.push_back({source->descriptor(), source->wanted_events(), 0});
  if (title_.descriptor() >= 0) watched.push_back({title_.descriptor(), title_.wanted_events(), 0});
  wait_for_any(watched.data(), watched.size(), seconds);
}

void LiveWorld::finish(double seconds) {
  const int64_t until = monotonic_nanoseconds() + static_cast<int64_t>(seconds * 1e9);
  for (IcecastSource* source : sources())
    if (source->on_air())
      source->finish(std::max(0.0, static_cast<double>(until - monotonic_nanoseconds()) / 1e9));
}

// The MP3 mount's title, on a request of its own to the server, begun
// here and carried on at each turn (see advance_title); a title before the
// last was answered gives it up. One that fails is said, and the stream
// goes on.
void LiveWorld::set_title(const std::string& title) {
  if (!mp3_ || !mp3_->on_air()) return;
  std::string why;
  if (!title_.begin(mp3_->descriptor(), metadata_request(mp3_url_, authorization_, title),
                    monotonic_nanoseconds(), TITLE_SECONDS, &why))
    title_failed(why);
}

void LiveWorld::advance_title() {
  std::string why;
  if (title_.advance(monotonic_nanoseconds(), &why) == TitleRequest::State::failed)
    title_failed(why);
}

void LiveWorld::title_failed(const std::string& why) {
  std::fprintf(stderr, "quindelia-radio: the title of %s was not set: %s\n",
               mp3_->where().c_str(), why.c_str());
}

// A slice takes milliseconds, after which the loop sees a signal that came
// meanwhile; the piano's loading, at the beginning of each piece, cannot be
// cut short, and a signal then ends the process at once, after the bytes
// that the connection holds and `last_words`.
bool LiveWorld::render(const RadioPiece& piece, int64_t frames, std::unique_ptr<RenderJob>* job,
                       const std::vector<uint8_t>& last_words, RenderedSlice* slice,
                       std::string* why) {
  if (!*job) {
    auto begun = std::make_unique<PieceRender>();
    const IcecastSource& first = *sources().front();
    std::vector<uint8_t> farewell = first.queued_bytes();
    if (opus_) farewell.insert(farewell.end(), last_words.begin(), last_words.end());
    const UninterruptedWork work(first.descriptor(), farewell);
    if (!begun->audio.begin(font_, piece.midi, piece_tags(piece.name, piece.piece),
                            serial_of_piece(piece.second, 0), piece.frames, why))
      return false;
    if (mp3_) {
      begun->mp3 = mp3_chain_.begin_piece(piece.second, why);
      if (!begun->mp3) return false;
      begun->audio.add_mp3(begun->mp3.get());
    }
    *job = std::move(begun);
  }
  PieceAudio& audio = dynamic_cast<PieceRender&>(**job).audio;
  if (!audio.advance(frames, why)) return false;
  slice->bytes = audio.take();
  slice->mp3 = audio.take_mp3(&slice->mp3_begin);
  slice->rendered = audio.rendered();
  slice->done = audio.done();
  if (slice->done) mp3_chain_.piece_done(piece.next_second);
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
    case Said::To::title:
      set_title(said.text);
      break;
  }
}

}  // namespace

int run_live_radio(time_t start, const std::vector<StreamUrl>& urls, const std::string& password,
                   const std::string& font) {
  LiveWorld world(urls, password, font);
  RadioSchedule schedule(start, world.mounts(), &world);
  return run_radio_loop(&schedule, &world);
}
