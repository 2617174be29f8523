#include "radio/live_radio.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/ogg_pages.h"
#include "audio/piece_audio.h"
#include "radio/icecast_source.h"
#include "radio/radio_file.h"
#include "radio/radio_piece.h"
#include "radio/radio_signals.h"

namespace {

constexpr int64_t FRAMES_PER_SECOND = SAMPLE_RATE;
// The next piece is rendered in slices of a quarter of a second of audio
// (a few milliseconds of work) between the pages of the one on air.
constexpr int64_t RENDER_SLICE_FRAMES = SAMPLE_RATE / 4;
constexpr int64_t RENDERED_BEFORE_END = int64_t{30} * SAMPLE_RATE;
constexpr double FIRST_RETRY_SECONDS = 1;
constexpr double LONGEST_RETRY_SECONDS = 30;
// A connection that held this long counts as the server being back: the
// next loss waits the first, short time again.
constexpr int64_t HELD_NANOSECONDS = int64_t{60} * 1000000000;
constexpr size_t OPUS_HEAD_PRE_SKIP = 10;  // byte offset in the first packet
constexpr size_t HEADER_PAGES = 2;         // OpusHead, then OpusTags

// A piece on air or next: its audio, its pages, and the frame of each
// page's first sample.
struct Slot {
  RadioPiece piece;
  int64_t start_frame = 0;  // where it begins on the stream's clock
  int64_t skipped = 0;      // frames of the piece before its audio
  std::unique_ptr<PieceAudio> job;
  std::vector<uint8_t> ogg;
  std::vector<OggPage> pages;
  std::vector<int64_t> page_begins;
  bool ready = false;
};

int64_t monotonic_nanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void say_piece(const Slot& slot, int64_t from_frame) {
  const time_t now = std::time(nullptr);
  tm local{};
  char stamp[32] = "";
  if (localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  if (from_frame > FRAMES_PER_SECOND / 2) {
    const int64_t seconds = from_frame / FRAMES_PER_SECOND;
    std::printf("%s %s (from %lld:%02lld)\n", stamp, slot.piece.name.c_str(),
                static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  } else {
    std::printf("%s %s\n", stamp, slot.piece.name.c_str());
  }
  std::fflush(stdout);
}

// The stream's pages and where the audio of each begins: after the end of
// the page before that carries a position, less the pre-skip.
bool index_pages(Slot* slot, std::string* why) {
  if (!split_ogg_pages(slot->ogg, &slot->pages) || slot->pages.size() <= HEADER_PAGES) {
    *why = slot->piece.name + ": the encoder's pages cannot be read";
    return false;
  }
  const OggPage& head = slot->pages[0];
  const size_t packet = head.offset + 27 + slot->ogg[head.offset + 26];
  const int64_t pre_skip =
      slot->ogg[packet + OPUS_HEAD_PRE_SKIP] | slot->ogg[packet + OPUS_HEAD_PRE_SKIP + 1] << 8;
  slot->page_begins.clear();
  int64_t reached = 0;
  for (size_t i = 0; i < slot->pages.size(); ++i) {
    slot->page_begins.push_back(i < HEADER_PAGES ? 0 : std::max<int64_t>(0, reached - pre_skip));
    if (slot->pages[i].granule >= 0) reached = slot->pages[i].granule;
  }
  return true;
}

// Starts rendering the piece of `slot` (composed already).
bool start_rendering(Slot* slot, const std::string& font, std::string* why) {
  slot->job = std::make_unique<PieceAudio>();
  return slot->job->begin(font, slot->piece.midi, piece_tags(slot->piece.name, slot->piece.piece),
                          serial_of_piece(slot->piece.second, slot->skipped), slot->piece.frames,
                          why);
}

// Renders a slice of `slot`; once all of it is there, indexes its pages.
bool render_slice(Slot* slot, int64_t frames, std::string* why) {
  if (!slot->job->advance(frames, why)) return false;
  if (slot->job->done()) {
    slot->ogg = slot->job->take();
    slot->job.reset();
    if (!index_pages(slot, why)) return false;
    slot->ready = true;
  }
  return true;
}

bool render_whole(Slot* slot, const std::string& font, std::string* why) {
  if (!slot->job && !start_rendering(slot, font, why)) return false;
  return render_slice(slot, slot->piece.frames, why);
}

class LiveRadio {
 public:
  LiveRadio(time_t start, const StreamUrl& url, const std::string& password,
            const std::string& font)
      : start_(start), source_(url, password), font_(font) {}

  int run();

 private:
  int64_t now_frame() const {
    return (monotonic_nanoseconds() - origin_) * FRAMES_PER_SECOND / 1000000000;
  }
  bool bring_to_now(std::string* why);
  // How much of the next piece should be rendered by the frame `now`: all
  // of it half a minute before the piece on air ends.
  int64_t render_target(int64_t now) const {
    const int64_t into = std::max<int64_t>(0, now - current_.start_frame);
    const int64_t span = std::max<int64_t>(1, current_.piece.frames - RENDERED_BEFORE_END);
    const double share =
        std::min(1.0, static_cast<double>(into) / static_cast<double>(span));
    return static_cast<int64_t>(share * static_cast<double>(upcoming_->piece.frames));
  }
  bool compose_following(Slot* slot, std::string* why);
  bool compose_upcoming(std::string* why);
  bool next_piece(std::string* why);
  // What one turn of the loop in run() ends with.
  enum class Turn { go_on, stop, fail };
  Turn connect(std::string* why);
  Turn play(std::string* why);
  Turn send_page(std::string* why);
  bool render_ahead(int64_t now, int64_t due, std::string* why);
  void wait_to_retry(const std::string& reason);
  void wait_after_loss(const std::string& reason);
  int fail(const std::string& why) {
    std::fprintf(stderr, "quindelia-radio: %s\n", why.c_str());
    return 1;
  }

  time_t start_;
  IcecastSource source_;
  std::string font_;
  int64_t origin_ = 0;
  Slot current_;
  std::unique_ptr<Slot> upcoming_;
  size_t page_ = 0;  // the next page of current_ to send
  bool connected_ = false;
  double retry_ = FIRST_RETRY_SECONDS;  // the wait before the next attempt
  int64_t connected_at_ = 0;            // on the monotonic clock
};

// Composes the piece after current_ into `slot`, to begin where current_
// ends.
bool LiveRadio::compose_following(Slot* slot, std::string* why) {
  if (!compose_radio_piece(static_cast<time_t>(current_.piece.next_second), &slot->piece, why))
    return false;
  slot->start_frame = current_.start_frame + current_.piece.frames;
  return true;
}

// Makes upcoming_ the piece after current_, composed but not rendered.
bool LiveRadio::compose_upcoming(std::string* why) {
  upcoming_ = std::make_unique<Slot>();
  return compose_following(upcoming_.get(), why);
}

// Makes current_ the piece of the moment, rendered, with page_ at the page
// whose audio the clock has reached.
bool LiveRadio::bring_to_now(std::string* why) {
  const int64_t now = now_frame();
  while (current_.start_frame + current_.piece.frames <= now) {
    if (upcoming_ && upcoming_->start_frame + upcoming_->piece.frames > now) {
      current_ = std::move(*upcoming_);
      upcoming_.reset();
      break;
    }
    upcoming_.reset();
    Slot next;
    if (!compose_following(&next, why)) return false;
    current_ = std::move(next);
  }
  if (!current_.ready && !render_whole(&current_, font_, why)) return false;
  page_ = HEADER_PAGES;
  while (page_ + 1 < current_.pages.size() &&
         current_.start_frame + current_.page_begins[page_ + 1] <= now)
    ++page_;
  return true;
}

// Moves on to the piece after current_, rendering what is left of it.
bool LiveRadio::next_piece(std::string* why) {
  if (!upcoming_ && !compose_upcoming(why)) return false;
  if (!upcoming_->ready && !render_whole(upcoming_.get(), font_, why)) return false;
  current_ = std::move(*upcoming_);
  upcoming_.reset();
  page_ = 0;
  return true;
}

// Says why the server could not be reached or was lost, waits, and makes
// the next wait twice as long, up to the longest.
void LiveRadio::wait_to_retry(const std::string& reason) {
  std::fprintf(stderr, "quindelia-radio: %s; trying again in %g s\n", reason.c_str(), retry_);
  wait_seconds(retry_);
  retry_ = std::min(retry_ * 2, LONGEST_RETRY_SECONDS);
}

// After a connection is lost: the line, the wait, and a longer wait next
// time, unless the connection had held long enough to count as back.
void LiveRadio::wait_after_loss(const std::string& reason) {
  if (monotonic_nanoseconds() - connected_at_ >= HELD_NANOSECONDS) retry_ = FIRST_RETRY_SECONDS;
  connected_ = false;
  wait_to_retry(reason);
}

// Connects to the server and sends the stream's headers, with current_
// brought to the moment; a server that cannot be reached is waited for.
LiveRadio::Turn LiveRadio::connect(std::string* why) {
  if (!bring_to_now(why)) return Turn::fail;
  const IcecastSource::Opened opened = source_.open(why);
  if (stop_requested()) return Turn::stop;
  if (opened == IcecastSource::Opened::refused) return Turn::fail;
  if (opened == IcecastSource::Opened::failed) {
    wait_to_retry(*why);
    return Turn::go_on;
  }
  connected_ = true;
  connected_at_ = monotonic_nanoseconds();
  std::printf("connected to %s\n", source_.where().c_str());
  // The stream's headers first, then the page of the moment.
  for (size_t i = 0; i < HEADER_PAGES && connected_; ++i) {
    const OggPage& page = current_.pages[i];
    connected_ = source_.send(current_.ogg.data() + page.offset, page.size, why);
  }
  if (connected_) {
    say_piece(current_, current_.page_begins[page_]);
  } else if (!stop_requested()) {
    wait_after_loss(*why);
  }
  return Turn::go_on;
}

// Sends the next page once the clock reaches it, rendering the next piece
// meanwhile.
LiveRadio::Turn LiveRadio::play(std::string* why) {
  if (page_ == current_.pages.size()) {
    if (!next_piece(why)) return Turn::fail;
  }
  const int64_t due = current_.start_frame + current_.page_begins[page_];
  const int64_t now = now_frame();
  if (due <= now) return send_page(why);
  if (!render_ahead(now, due, why)) return Turn::fail;
  return Turn::go_on;
}

// Sends page_ of current_, saying the piece as its first page goes.
LiveRadio::Turn LiveRadio::send_page(std::string* why) {
  if (page_ == 0) say_piece(current_, 0);
  const OggPage& page = current_.pages[page_];
  if (!source_.send(current_.ogg.data() + page.offset, page.size, why)) {
    if (stop_requested()) return Turn::stop;
    wait_after_loss(*why);
    return Turn::go_on;
  }
  ++page_;
  return Turn::go_on;
}

// Ahead of the clock: renders the next piece a slice at a time, spread over
// the piece on air so that the work comes in small, even amounts; else
// waits for `due`, the moment of page_.
bool LiveRadio::render_ahead(int64_t now, int64_t due, std::string* why) {
  if (!upcoming_) {
    if (!compose_upcoming(why) || !start_rendering(upcoming_.get(), font_, why)) return false;
  }
  if (!upcoming_->ready && upcoming_->job->rendered() <= render_target(now))
    return render_slice(upcoming_.get(), RENDER_SLICE_FRAMES, why);
  wait_seconds(static_cast<double>(due - now) / FRAMES_PER_SECOND);
  return true;
}

int LiveRadio::run() {
  std::string why;
  if (!compose_radio_piece(start_, &current_.piece, &why) ||
      !render_whole(&current_, font_, &why))
    return fail(why);
  origin_ = monotonic_nanoseconds();
  while (!stop_requested()) {
    const Turn turn = connected_ ? play(&why) : connect(&why);
    if (turn == Turn::fail) return fail(why);
    if (turn == Turn::stop) break;
  }
  source_.close();
  return 0;
}

}  // namespace

int run_live_radio(time_t start, const StreamUrl& url, const std::string& password,
                   const std::string& font) {
  LiveRadio radio(start, url, password, font);
  return radio.run();
}
