#include "radio/live_radio.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/ogg_pages.h"
#include "audio/piece_audio.h"
#include "radio/icecast_source.h"
#include "radio/radio_file.h"
#include "radio/radio_piece.h"
#include "radio/radio_signals.h"
#include "radio/service_notice.h"
#include "radio/stream_clock.h"
#include "radio/stream_end.h"

namespace {

constexpr int64_t FRAMES_PER_SECOND = SAMPLE_RATE;
// Pieces are rendered in slices of a quarter of a second of audio (a few
// milliseconds of work), between which the radio sends, waits and looks for
// SIGTERM.
constexpr int64_t RENDER_SLICE_FRAMES = SAMPLE_RATE / 4;
// The next piece is all rendered half a minute before the one on air ends.
constexpr int64_t RENDERED_BEFORE_END = int64_t{30} * SAMPLE_RATE;
constexpr double FIRST_RETRY_SECONDS = 1;
constexpr double LONGEST_RETRY_SECONDS = 60;
// A connection that held this long counts as the server being back: the
// next loss waits the first, short time again.
constexpr int64_t HELD_NANOSECONDS = int64_t{60} * 1000000000;
// The longest single wait: the loop looks at its clock and the server at
// least this often.
constexpr double LONGEST_WAIT_SECONDS = 1;
// Pages are handed to the connection while less than this waits in it.
constexpr size_t QUEUE_LIMIT_BYTES = size_t{64} * 1024;
// A link slower than the stream: said once a minute while the stream is
// this far behind the clock; this far behind, it goes on from the moment.
constexpr int64_t LAG_SAID_FRAMES = int64_t{5} * SAMPLE_RATE;
constexpr int64_t LAG_SAID_EVERY_NANOSECONDS = int64_t{60} * 1000000000;
constexpr int64_t LONGEST_LAG_FRAMES = int64_t{60} * SAMPLE_RATE;
// The next page due more than this after the clock: the clock went back.
constexpr int64_t LONGEST_LEAD_FRAMES = int64_t{10} * SAMPLE_RATE;
// The wall clock moved this much against the monotonic one between two
// turns (a pause of the machine, a clock set): the stream follows it.
constexpr double CLOCK_STEP_SECONDS = 1;
// The clock past the piece on air by more than this: a new chain begins at
// the second of the moment, as a radio started then would play, instead of
// composing every piece in between.
constexpr int64_t LONGEST_WALK_FRAMES = int64_t{3600} * SAMPLE_RATE;
constexpr size_t OPUS_HEAD_PRE_SKIP = 10;  // byte offset in the first packet
constexpr size_t HEADER_PAGES = 2;         // OpusHead, then OpusTags
constexpr int REFUSED_STATUS = 1;
constexpr int FAILED_STATUS = 3;

// A piece on air or next: its audio as far as it is rendered, its pages,
// and the frame of each page's first sample.
struct Slot {
  RadioPiece piece;
  int64_t start_frame = 0;  // where it begins on the stream's clock
  std::unique_ptr<PieceAudio> job;
  std::vector<uint8_t> ogg;
  std::vector<OggPage> pages;
  std::vector<int64_t> page_begins;  // from the piece's first frame
  int64_t pre_skip = 0;
  int64_t reached = 0;  // the last granule position seen
  bool ready = false;   // all of it rendered
};

void say_piece(const Slot& slot, int64_t from_frame) {
  const time_t now = std::time(nullptr);
  tm local{};
  char stamp[32] = "";
  if (localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  if (from_frame >= FRAMES_PER_SECOND) {
    const int64_t seconds = from_frame / FRAMES_PER_SECOND;
    std::printf("%s %s (from %lld:%02lld)\n", stamp, slot.piece.name.c_str(),
                static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  } else {
    std::printf("%s %s\n", stamp, slot.piece.name.c_str());
  }
  std::fflush(stdout);
}

// Adds the pages the encoder has made since the last call, each with the
// frame where its audio begins: after the end of the page before that
// carries a position, less the pre-skip.
bool take_pages(Slot* slot, std::string* why) {
  std::vector<uint8_t> bytes = slot->job->take();
  std::vector<OggPage> pages;
  if (!split_ogg_pages(bytes, &pages)) {
    *why = slot->piece.name + ": the encoder's pages cannot be read";
    return false;
  }
  const size_t base = slot->ogg.size();
  slot->ogg.insert(slot->ogg.end(), bytes.begin(), bytes.end());
  for (OggPage page : pages) {
    page.offset += base;
    if (slot->pages.empty()) {
      const size_t packet = page.offset + 27 + slot->ogg[page.offset + 26];
      if (packet + OPUS_HEAD_PRE_SKIP + 1 >= page.offset + page.size) {
        *why = slot->piece.name + ": the encoder's first page holds no Opus head";
        return false;
      }
      slot->pre_skip =
          slot->ogg[packet + OPUS_HEAD_PRE_SKIP] | slot->ogg[packet + OPUS_HEAD_PRE_SKIP + 1] << 8;
    }
    slot->page_begins.push_back(slot->pages.size() < HEADER_PAGES
                                    ? 0
                                    : std::max<int64_t>(0, slot->reached - slot->pre_skip));
    if (page.granule >= 0) slot->reached = page.granule;
    slot->pages.push_back(page);
  }
  return true;
}

// Renders a slice of `slot`, beginning its rendering first if need be.
bool render_slice(Slot* slot, const std::string& font, std::string* why) {
  const UninterruptedWork work;
  if (!slot->job) {
    slot->job = std::make_unique<PieceAudio>();
    if (!slot->job->begin(font, slot->piece.midi, piece_tags(slot->piece.name, slot->piece.piece),
                          serial_of_piece(slot->piece.second, 0), slot->piece.frames, why))
      return false;
  }
  if (!slot->job->advance(RENDER_SLICE_FRAMES, why) || !take_pages(slot, why)) return false;
  if (slot->job->done()) {
    slot->job.reset();
    if (slot->pages.size() <= HEADER_PAGES) {
      *why = slot->piece.name + ": the encoder made no audio";
      return false;
    }
    slot->ready = true;
  }
  return true;
}

class LiveRadio {
 public:
  LiveRadio(time_t start, const StreamUrl& url, const std::string& password,
            const std::string& font)
      : origin_(start), source_(url, password), font_(font) {}

  int run();

 private:
  // What one turn of the loop in run() ends with.
  enum class Turn { go_on, stop, fail };

  int64_t now_frame() const { return frames_since(origin_, wall_clock_now()); }
  bool compose_following(Slot* slot, std::string* why);
  bool begin_chain(int64_t second, std::string* why);
  bool clock_moved(int64_t now);
  bool follow_clock(int64_t now, std::string* why);
  bool seek(int64_t now);
  void end_stream_on_air();
  Turn connect(std::string* why);
  Turn play(std::string* why);
  Turn send_due(int64_t now, std::string* why);
  bool render_ahead(int64_t now, bool* rendered, std::string* why);
  void say_lag(int64_t lag);
  void wait_to_retry(const std::string& reason);
  void wait_after_loss(const std::string& reason);

  int64_t origin_;  // the second the chain began: frame 0 of the stream's clock
  IcecastSource source_;
  std::string font_;
  ServiceNotice notice_;
  Slot current_;
  std::unique_ptr<Slot> upcoming_;
  size_t page_ = 0;      // the next page of current_ to send
  StreamOnAir on_air_;   // the logical stream sent on this connection
  bool seek_ = false;    // page_ is to move to the page of the moment
  bool announce_ = false;  // the piece is to be said with its next page
  bool connected_ = false;
  bool refused_ = false;  // the server refused the password
  double retry_ = FIRST_RETRY_SECONDS;  // the wait before the next attempt
  int64_t retry_at_ = 0;                // on the monotonic clock
  int64_t connected_at_ = 0;
  int64_t lag_said_at_ = 0;
  double clock_gap_ = 0;  // wall clock less monotonic clock, in seconds
  bool clock_gap_known_ = false;
};

// Composes the piece after current_ into `slot`, to begin where current_
// ends.
bool LiveRadio::compose_following(Slot* slot, std::string* why) {
  if (!compose_radio_piece(static_cast<time_t>(current_.piece.next_second), &slot->piece, why))
    return false;
  slot->start_frame = current_.start_frame + current_.piece.frames;
  return true;
}

// Makes current_ the first piece of the chain that begins at `second`.
bool LiveRadio::begin_chain(int64_t second, std::string* why) {
  Slot first;
  if (!compose_radio_piece(static_cast<time_t>(second), &first.piece, why)) return false;
  origin_ = second;
  current_ = std::move(first);
  upcoming_.reset();
  page_ = 0;
  return true;
}

// Whether the clock has moved other than by the passing of time: a step
// of the wall clock against the monotonic one (a pause of the machine, a
// clock set), a stream that has fallen a minute behind, or a next page due
// far ahead (a clock set back).
bool LiveRadio::clock_moved(int64_t now) {
  const timespec wall = wall_clock_now();
  const double gap = static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) / 1e9 -
                     static_cast<double>(monotonic_nanoseconds()) / 1e9;
  const bool stepped = clock_gap_known_ && std::fabs(gap - clock_gap_) > CLOCK_STEP_SECONDS;
  clock_gap_ = gap;
  clock_gap_known_ = true;
  if (stepped) return true;
  if (page_ >= current_.pages.size())
    return now - (current_.start_frame + current_.piece.frames) > LONGEST_LAG_FRAMES;
  const int64_t due = current_.start_frame + current_.page_begins[page_];
  return now - due > LONGEST_LAG_FRAMES || due - now > LONGEST_LEAD_FRAMES;
}

// Brings the stream to the piece of the moment `now`: the pieces of the
// chain in between, or a new chain when the moment is before the piece on
// air, long before the pages already sent or long after it. The page of the
// moment is then sought. A stream left before its end is ended first.
bool LiveRadio::follow_clock(int64_t now, std::string* why) {
  const int64_t end = current_.start_frame + current_.piece.frames;
  // Pages are numbered from 0 in their stream, so the count of pages sent
  // is the next page's number.
  const size_t sent = on_air_.open ? on_air_.next_sequence : 0;
  const bool set_back = sent > HEADER_PAGES && sent < current_.pages.size() &&
                        current_.start_frame + current_.page_begins[sent] - now > LONGEST_LEAD_FRAMES;
  if (now < current_.start_frame || set_back || now - end > LONGEST_WALK_FRAMES) {
    const int64_t second = static_cast<int64_t>(wall_clock_now().tv_sec);
    std::fprintf(stderr,
                 "quindelia-radio: the clock is %+lld s from the end of the piece on air; a new "
                 "chain begins at the second of the moment\n",
                 static_cast<long long>((now - end) / FRAMES_PER_SECOND));
    end_stream_on_air();
    if (!begin_chain(second, why)) return false;
    now = now_frame();
  }
  while (now >= current_.start_frame + current_.piece.frames && !stop_requested()) {
    end_stream_on_air();
    if (upcoming_) {
      current_ = std::move(*upcoming_);
      upcoming_.reset();
    } else {
      Slot next;
      if (!compose_following(&next, why)) return false;
      current_ = std::move(next);
    }
    page_ = 0;
  }
  seek_ = true;
  announce_ = true;
  return true;
}

// Moves page_ to the page whose audio holds the moment `now`. False while
// that page is not rendered yet.
bool LiveRadio::seek(int64_t now) {
  const int64_t into = now - current_.start_frame;
  size_t page = HEADER_PAGES;
  while (page + 1 < current_.pages.size() && current_.page_begins[page + 1] <= into) ++page;
  // A clock set back within the piece on air: the pages already sent are
  // not sent again (a decoder would take them for a broken stream); the
  // stream goes on from the next and waits for the clock.
  const size_t sent = on_air_.open ? on_air_.next_sequence : 0;
  page = std::max(page, sent);
  // The last page made may not be the moment's: the next may begin before
  // it too, unless the piece is all there.
  if (page >= current_.pages.size() || (page + 1 == current_.pages.size() && !current_.ready)) {
    page_ = current_.pages.size();
    return false;
  }
  page_ = page;
  seek_ = false;
  return true;
}

// Ends the logical stream on air when the radio leaves it before its last
// page: its headers if they are not all sent, then a page that ends it, so
// that a listener's decoder sees every stream of the chain end before the
// next begins.
void LiveRadio::end_stream_on_air() {
  if (!connected_ || !on_air_.open) return;
  for (; page_ < HEADER_PAGES && page_ < current_.pages.size(); ++page_) {
    const OggPage& page = current_.pages[page_];
    source_.queue(current_.ogg.data() + page.offset, page.size);
    note_page_sent(&on_air_, page, current_.ogg.data());
  }
  const std::vector<uint8_t> end = stream_end_page(on_air_);
  source_.queue(end.data(), end.size());
  on_air_.open = false;
}

// Says why the server could not be reached or was lost, and when it will
// be tried again; the wait after grows twice as long, up to the longest.
void LiveRadio::wait_to_retry(const std::string& reason) {
  std::fprintf(stderr, "quindelia-radio: %s; trying again in %g s\n", reason.c_str(), retry_);
  notice_.status("waiting for the server: " + reason);
  retry_at_ = monotonic_nanoseconds() + static_cast<int64_t>(retry_ * 1e9);
  retry_ = std::min(retry_ * 2, LONGEST_RETRY_SECONDS);
}

// After a connection is lost: a longer wait next time, unless the
// connection had held long enough to count as back.
void LiveRadio::wait_after_loss(const std::string& reason) {
  if (monotonic_nanoseconds() - connected_at_ >= HELD_NANOSECONDS) retry_ = FIRST_RETRY_SECONDS;
  connected_ = false;
  wait_to_retry(reason);
}

// Connects once the wait for a retry is over; then the stream goes on
// from the piece of the moment, its headers first.
LiveRadio::Turn LiveRadio::connect(std::string* why) {
  const int64_t left = retry_at_ - monotonic_nanoseconds();
  if (left > 0) {
    notice_.alive();
    wait_seconds(std::min(LONGEST_WAIT_SECONDS, static_cast<double>(left) / 1e9));
    return Turn::go_on;
  }
  switch (source_.open(why)) {
    case IcecastSource::Opened::stopped:
      return Turn::stop;
    case IcecastSource::Opened::refused:
      refused_ = true;
      return Turn::fail;
    case IcecastSource::Opened::failed:
      wait_to_retry(*why);
      return Turn::go_on;
    case IcecastSource::Opened::ok:
      break;
  }
  connected_ = true;
  connected_at_ = monotonic_nanoseconds();
  clock_gap_known_ = false;
  std::printf("connected to %s\n", source_.where().c_str());
  notice_.status("on air at " + source_.where());
  // Nothing is on air on a new connection: the piece of the moment begins
  // with its headers.
  on_air_ = StreamOnAir{};
  page_ = 0;
  if (!follow_clock(now_frame(), why)) return Turn::fail;
  return Turn::go_on;
}

// One step of the stream: sends what the clock has reached, renders ahead,
// or waits for the clock or the server.
LiveRadio::Turn LiveRadio::play(std::string* why) {
  if (!source_.pump(why)) {
    wait_after_loss(*why);
    return Turn::go_on;
  }
  notice_.alive();
  int64_t now = now_frame();
  if (clock_moved(now)) {
    if (!follow_clock(now, why)) return Turn::fail;
    now = now_frame();
  }
  if (page_ >= HEADER_PAGES && seek_) seek(now);
  if (page_ >= current_.pages.size()) {
    // The piece on air is not rendered that far (it has only begun, or
    // the clock moved into it), or it has ended.
    if (!current_.ready) return render_slice(&current_, font_, why) ? Turn::go_on : Turn::fail;
    if (!upcoming_) {
      upcoming_ = std::make_unique<Slot>();
      if (!compose_following(upcoming_.get(), why)) return Turn::fail;
    }
    end_stream_on_air();  // its last page carries the end, unless skipped
    current_ = std::move(*upcoming_);
    upcoming_.reset();
    page_ = 0;
    announce_ = true;
    return Turn::go_on;
  }
  return send_due(now, why);
}

// Hands page_ to the connection once the clock reaches it and the
// connection has room; renders ahead or waits meanwhile.
LiveRadio::Turn LiveRadio::send_due(int64_t now, std::string* why) {
  const int64_t due = current_.start_frame + current_.page_begins[page_];
  if (due <= now) {
    // A new stream's headers are sent at once, however late.
    if (page_ >= HEADER_PAGES) say_lag(now - due);
    if (source_.queued() < QUEUE_LIMIT_BYTES) {
      const OggPage& page = current_.pages[page_];
      source_.queue(current_.ogg.data() + page.offset, page.size);
      note_page_sent(&on_air_, page, current_.ogg.data());
      if (announce_ && page_ >= HEADER_PAGES) {
        say_piece(current_, current_.page_begins[page_]);
        announce_ = false;
      }
      ++page_;
      return Turn::go_on;
    }
    // The link takes less than the stream: the radio waits for it.
    wait_for(source_.descriptor(), source_.wanted_events(), LONGEST_WAIT_SECONDS);
    return Turn::go_on;
  }
  bool rendered = false;
  if (!render_ahead(now, &rendered, why)) return Turn::fail;
  if (!rendered)
    wait_for(source_.descriptor(), source_.wanted_events(),
             std::min(LONGEST_WAIT_SECONDS, static_cast<double>(due - now) / FRAMES_PER_SECOND));
  return Turn::go_on;
}

// Ahead of the clock: the rest of the piece on air first, as fast as it
// goes (once, when the radio starts or the clock moved into a piece not yet
// rendered); then the next piece a slice at a time, spread over the piece
// on air, so that the steady work comes in small, even amounts.
bool LiveRadio::render_ahead(int64_t now, bool* rendered, std::string* why) {
  if (!current_.ready) {
    *rendered = true;
    return render_slice(&current_, font_, why);
  }
  if (!upcoming_) {
    upcoming_ = std::make_unique<Slot>();
    if (!compose_following(upcoming_.get(), why)) return false;
  }
  if (upcoming_->ready) return true;
  const int64_t into = std::max<int64_t>(0, now - current_.start_frame);
  const int64_t span = std::max<int64_t>(1, current_.piece.frames - RENDERED_BEFORE_END);
  const double share = std::min(1.0, static_cast<double>(into) / static_cast<double>(span));
  const int64_t target = static_cast<int64_t>(share * static_cast<double>(upcoming_->piece.frames));
  const int64_t done = upcoming_->job ? upcoming_->job->rendered() : 0;
  if (done > target) return true;
  *rendered = true;
  return render_slice(upcoming_.get(), font_, why);
}

// A link slower than the stream, said once a minute while it lags.
void LiveRadio::say_lag(int64_t lag) {
  if (lag < LAG_SAID_FRAMES) return;
  const int64_t now = monotonic_nanoseconds();
  if (lag_said_at_ != 0 && now - lag_said_at_ < LAG_SAID_EVERY_NANOSECONDS) return;
  lag_said_at_ = now;
  std::fprintf(stderr,
               "quindelia-radio: the link to %s is slower than the stream: %lld s behind\n",
               source_.where().c_str(), static_cast<long long>(lag / FRAMES_PER_SECOND));
}

int LiveRadio::run() {
  std::string why;
  // Composing takes milliseconds; the login comes before any rendering,
  // so that a wrong password is told at once.
  if (!begin_chain(origin_, &why)) {
    std::fprintf(stderr, "quindelia-radio: %s\n", why.c_str());
    return FAILED_STATUS;
  }
  notice_.ready();
  Turn turn = Turn::go_on;
  while (turn == Turn::go_on && !stop_requested())
    turn = connected_ ? play(&why) : connect(&why);
  source_.close();
  if (turn != Turn::fail) return 0;
  std::fprintf(stderr, "quindelia-radio: %s\n", why.c_str());
  return refused_ ? REFUSED_STATUS : FAILED_STATUS;
}

}  // namespace

int run_live_radio(time_t start, const StreamUrl& url, const std::string& password,
                   const std::string& font) {
  LiveRadio radio(start, url, password, font);
  return radio.run();
}
