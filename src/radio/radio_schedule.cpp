#include "radio/radio_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "audio/piano_synth.h"
#include "radio/stream_clock.h"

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
// A mount off air is connected again in spans of at most this long, taken
// from the waits of the mounts on air, so that their streams go on meanwhile.
constexpr double OPEN_BESIDE_SECONDS = 0.1;
constexpr double SHORTEST_OPEN_SECONDS = 0.001;
// At a stop, the connection gets this long to take what it was handed (the
// end of the stream on air): a server that takes nothing holds the exit no
// longer.
constexpr double FINISH_SECONDS = 1;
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
constexpr char PROGRAM[] = "quindelia-radio: ";

// Adds the pages of `bytes`, made by the encoder since the last slice, each
// with the frame where its audio begins: after the end of the page before
// that carries a position, less the pre-skip.
bool take_pages(ScheduledPiece* slot, std::vector<uint8_t> bytes, std::string* why) {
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

}  // namespace

RadioSchedule::RadioSchedule(int64_t start, std::string where, ChainPieces* pieces)
    : RadioSchedule(start, std::vector<RadioMount>{{std::move(where), true, true}}, pieces) {}

RadioSchedule::RadioSchedule(int64_t start, std::vector<RadioMount> mounts, ChainPieces* pieces)
    : origin_(start), pieces_(pieces) {
  for (RadioMount& mount : mounts) {
    where_ += (where_.empty() ? "" : " and ") + mount.where;
    MountState state;
    state.name = std::move(mount);
    state.retry = FIRST_RETRY_SECONDS;
    mounts_.push_back(std::move(state));
  }
}

bool RadioSchedule::connected() const {
  return std::any_of(mounts_.begin(), mounts_.end(),
                     [](const MountState& mount) { return mount.connected; });
}

// Whether a mount that takes the Ogg Opus pages, or the MP3 frames, is on air.
bool RadioSchedule::carries_ogg() const {
  return std::any_of(mounts_.begin(), mounts_.end(),
                     [](const MountState& mount) { return mount.connected && mount.name.ogg; });
}

bool RadioSchedule::carries_mp3() const {
  return std::any_of(mounts_.begin(), mounts_.end(),
                     [](const MountState& mount) { return mount.connected && mount.name.mp3; });
}

Step& RadioSchedule::begin_step() {
  step_.send.clear();
  step_.send_mp3.clear();
  step_.said.clear();
  step_.last_words.clear();
  step_.then = Step::Then::turn;
  step_.seconds = 0;
  step_.piece = nullptr;
  step_.job = nullptr;
  step_.frames = 0;
  step_.status = 0;
  step_.mount = 0;
  return step_;
}

// Ends with `status`, the stream on air ended first.
Step& RadioSchedule::end_with(int status) {
  end_stream_on_air();
  step_.then = Step::Then::stop;
  step_.status = status;
  step_.seconds = FINISH_SECONDS;
  return step_;
}

Step& RadioSchedule::stop(int status, const std::string& why) {
  step_.said.push_back({Said::To::err, PROGRAM + why});
  return end_with(status);
}

// Composes the piece of `second`; on a failure, fail() ends with the
// status that fits it.
bool RadioSchedule::compose(int64_t second, RadioPiece* piece, std::string* why) {
  const Composed composed = pieces_->compose(second, piece, why);
  failure_ = composed == Composed::nameless ? NAMELESS_STATUS : FAILED_STATUS;
  if (composed == Composed::nameless) *why = "the chain ends: " + *why;
  return composed == Composed::made;
}

// Asks for a slice of `slot`, which rendered() then takes.
Step& RadioSchedule::render(ScheduledPiece* slot) {
  rendering_ = slot;
  step_.then = Step::Then::render;
  step_.piece = &slot->piece;
  step_.job = &slot->job;
  step_.frames = RENDER_SLICE_FRAMES;
  step_.last_words = stream_end();
  return step_;
}

void RadioSchedule::wait(Step::Then then, double seconds) {
  step_.then = then;
  step_.seconds = seconds;
}

// Hands page `page` of `slot` to the connection, and with an audio page
// the MP3 frames whose audio begins before the page's ends (all that are
// left with the last page).
void RadioSchedule::queue(const ScheduledPiece& slot, size_t page) {
  const OggPage& at = slot.pages[page];
  if (carries_ogg()) {
    step_.send.insert(step_.send.end(), slot.ogg.begin() + static_cast<std::ptrdiff_t>(at.offset),
                      slot.ogg.begin() + static_cast<std::ptrdiff_t>(at.offset + at.size));
    queued_ += at.size;
    note_page_sent(&on_air_, at, slot.ogg.data());
  }
  if (page < HEADER_PAGES) return;
  if (page + 1 == slot.pages.size() && slot.ready)
    queue_mp3(slot, -1);
  else
    queue_mp3(slot, at.granule >= 0 ? at.granule - slot.pre_skip : slot.page_begins[page]);
}

// Hands the MP3 frames of `slot` not yet sent whose audio begins before the
// frame `until` of the piece (all of them when it is negative) to the MP3
// mount; while it is off air, they are passed by, so that it goes on from
// the moment once it is back.
void RadioSchedule::queue_mp3(const ScheduledPiece& slot, int64_t until) {
  const bool sending = carries_mp3();
  for (; mp3_chunk_ < slot.mp3_chunks.size(); ++mp3_chunk_) {
    const Mp3Chunk& chunk = slot.mp3_chunks[mp3_chunk_];
    if (until >= 0 && chunk.begin >= until) break;
    // An MP3 mount of its own that takes less than the stream is passed
    // the frames it has no room for.
    if (!sending || (mp3_apart_ && mp3_queued_ >= QUEUE_LIMIT_BYTES)) continue;
    mp3_queued_ += chunk.size;
    const auto from = slot.mp3.begin() + static_cast<std::ptrdiff_t>(chunk.offset);
    step_.send_mp3.insert(step_.send_mp3.end(), from, from + static_cast<std::ptrdiff_t>(chunk.size));
  }
}

// The piece on air is to be sent from its first page, and its MP3 frames
// from their first.
void RadioSchedule::from_first_page() {
  page_ = 0;
  mp3_chunk_ = 0;
}

int64_t RadioSchedule::now_frame(const RadioClocks& clocks) const {
  return frames_since(origin_, clocks.wall);
}

// Starts the clock of a chain just begun once its first piece's first
// audio page exists: the piece begins at that moment rather than at the
// chain's second, which the rendering of its first slice (the measure of
// the whole piece first) may have passed by seconds; a stream joining it
// then begins with its first page. The pieces and their order are the
// chain's all the same; the stream is behind the chain's seconds by that
// much from then on.
void RadioSchedule::start_clock(const RadioClocks& clocks) {
  if (!clock_waits_ || current_.pages.size() <= HEADER_PAGES) return;
  current_.start_frame = std::max(current_.start_frame, now_frame(clocks));
  clock_waits_ = false;
}

// Composes the piece after current_ into `slot`, to begin where current_
// ends.
bool RadioSchedule::compose_following(ScheduledPiece* slot, std::string* why) {
  if (!compose(current_.piece.next_second, &slot->piece, why)) return false;
  slot->start_frame = current_.start_frame + current_.piece.frames;
  return true;
}

// Makes current_ the first piece of the chain that begins at `second`.
bool RadioSchedule::begin_chain(int64_t second, std::string* why) {
  ScheduledPiece first;
  if (!compose(second, &first.piece, why)) return false;
  origin_ = second;
  chain_ends_ = false;
  clock_waits_ = true;
  current_ = std::move(first);
  upcoming_.reset();
  from_first_page();
  return true;
}

const Step& RadioSchedule::start() {
  begin_step();
  std::string why;
  if (!begin_chain(origin_, &why)) return fail(why);
  step_.said.push_back({Said::To::ready, ""});
  return render(&current_);
}

// Whether the clock has moved other than by the passing of time: a step
// of the wall clock against the monotonic one (a pause of the machine, a
// clock set), a stream that has fallen a minute behind, or a next page due
// far ahead (a clock set back).
bool RadioSchedule::clock_moved(int64_t now, const RadioClocks& clocks) {
  const double gap = static_cast<double>(clocks.wall.tv_sec) +
                     static_cast<double>(clocks.wall.tv_nsec) / 1e9 -
                     static_cast<double>(clocks.monotonic) / 1e9;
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
bool RadioSchedule::follow_clock(int64_t now, const RadioClocks& clocks, std::string* why) {
  const int64_t end = current_.start_frame + current_.piece.frames;
  // Pages are numbered from 0 in their stream, so the count of pages sent
  // is the next page's number.
  const size_t sent = on_air_.open ? on_air_.next_sequence : 0;
  const bool set_back = sent > HEADER_PAGES && sent < current_.pages.size() &&
                        current_.start_frame + current_.page_begins[sent] - now > LONGEST_LEAD_FRAMES;
  if (now < current_.start_frame || set_back || now - end > LONGEST_WALK_FRAMES) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "%sthe clock is %+lld s from the end of the piece on air; a new chain begins at "
                  "the second of the moment",
                  PROGRAM, static_cast<long long>((now - end) / FRAMES_PER_SECOND));
    step_.said.push_back({Said::To::err, line});
    end_stream_on_air();
    if (!begin_chain(static_cast<int64_t>(clocks.wall.tv_sec), why)) return false;
    now = now_frame(clocks);
  }
  while (now >= current_.start_frame + current_.piece.frames && !pieces_->stop_requested()) {
    end_stream_on_air();
    if (upcoming_) {
      current_ = std::move(*upcoming_);
      upcoming_.reset();
    } else {
      ScheduledPiece next;
      if (!compose_following(&next, why)) return false;
      current_ = std::move(next);
    }
    from_first_page();
  }
  seek_ = true;
  announce_ = true;
  return true;
}

// Moves page_ to the page whose audio holds the moment `now`. False while
// that page is not rendered yet.
bool RadioSchedule::seek(int64_t now) {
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
  // The MP3 frames from the chunk that holds the page's first moment.
  const std::vector<Mp3Chunk>& chunks = current_.mp3_chunks;
  const int64_t from = current_.page_begins[page];
  while (mp3_chunk_ + 1 < chunks.size() && chunks[mp3_chunk_ + 1].begin <= from) ++mp3_chunk_;
  return true;
}

// Ends the logical stream on air when the radio leaves it before its last
// page: its headers if they are not all sent, then a page that ends it, so
// that a listener's decoder sees every stream of the chain end before the
// next begins.
void RadioSchedule::end_stream_on_air() {
  const std::vector<uint8_t> end = stream_end();
  if (end.empty()) return;
  step_.send.insert(step_.send.end(), end.begin(), end.end());
  queued_ += end.size();
  on_air_.open = false;
  page_ = std::max(page_, std::min(HEADER_PAGES, current_.pages.size()));
}

// The bytes that end the stream on air (none when none is open): its
// headers not yet sent, then its end page.
std::vector<uint8_t> RadioSchedule::stream_end() const {
  std::vector<uint8_t> end;
  if (!carries_ogg() || !on_air_.open) return end;
  StreamOnAir stream = on_air_;
  for (size_t page = page_; page < HEADER_PAGES && page < current_.pages.size(); ++page) {
    const OggPage& at = current_.pages[page];
    end.insert(end.end(), current_.ogg.begin() + static_cast<std::ptrdiff_t>(at.offset),
               current_.ogg.begin() + static_cast<std::ptrdiff_t>(at.offset + at.size));
    note_page_sent(&stream, at, current_.ogg.data());
  }
  const std::vector<uint8_t> page = stream_end_page(stream);
  end.insert(end.end(), page.begin(), page.end());
  return end;
}

// Says why the server could not be reached or was lost, and when it will
// be tried again; the wait after grows twice as long, up to the longest.
void RadioSchedule::wait_to_retry(size_t mount, const std::string& reason, int64_t monotonic) {
  MountState& state = mounts_[mount];
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", state.retry);
  step_.said.push_back({Said::To::err, PROGRAM + reason + "; trying again in " + seconds + " s"});
  step_.said.push_back({Said::To::status, "waiting for the server: " + reason});
  state.retry_at = monotonic + static_cast<int64_t>(state.retry * 1e9);
  state.retry = std::min(state.retry * 2, LONGEST_RETRY_SECONDS);
}

// Waits on air for `seconds`, or spends them connecting a mount that is
// off air, when one is being connected or its retry is due.
void RadioSchedule::wait_on_air(double seconds) {
  for (size_t m = 0; m < mounts_.size(); ++m) {
    MountState& mount = mounts_[m];
    if (mount.connected || (!mount.connecting && mount.retry_at > monotonic_)) continue;
    mount.connecting = true;
    opening_ = m;
    step_.mount = m;
    wait(Step::Then::open,
         std::max(SHORTEST_OPEN_SECONDS, std::min(seconds, OPEN_BESIDE_SECONDS)));
    return;
  }
  wait(Step::Then::wait_on_connection, seconds);
}

// Connects once the wait for a retry is over, a span at a time: the
// watchdog is told the radio is alive at each turn of an attempt, however
// long its lookup and addresses take within their deadlines.
const Step& RadioSchedule::idle(const RadioClocks& clocks) {
  begin_step();
  step_.said.push_back({Said::To::alive, ""});
  start_clock(clocks);
  // An attempt under way goes on; else the first mount whose retry is due
  // is tried.
  size_t chosen = mounts_.size();
  for (size_t m = 0; m < mounts_.size() && chosen == mounts_.size(); ++m)
    if (mounts_[m].connecting) chosen = m;
  int64_t soonest = -1;
  for (size_t m = 0; m < mounts_.size() && chosen == mounts_.size(); ++m) {
    const int64_t left = mounts_[m].retry_at - clocks.monotonic;
    if (left <= 0) chosen = m;
    else if (soonest < 0 || left < soonest) soonest = left;
  }
  if (chosen == mounts_.size()) {
    wait(Step::Then::wait, std::min(LONGEST_WAIT_SECONDS, static_cast<double>(soonest) / 1e9));
    return step_;
  }
  mounts_[chosen].connecting = true;
  opening_ = chosen;
  step_.mount = chosen;
  wait(Step::Then::open, LONGEST_WAIT_SECONDS);
  return step_;
}

// Connected, the stream goes on from the piece of the moment, its headers
// first.
const Step& RadioSchedule::opened(Login login, const std::string& why, const RadioClocks& clocks) {
  begin_step();
  MountState& mount = mounts_[opening_];
  mount.connecting = login == Login::pending;
  switch (login) {
    case Login::pending:  // the next turn goes on with it
      return step_;
    case Login::stopped:
      return end_with(0);
    case Login::refused:
      return stop(REFUSED_STATUS, why);
    case Login::failed:
      wait_to_retry(opening_, why, clocks.monotonic);
      return step_;
    case Login::ok:
      break;
  }
  const bool streaming = connected();  // another mount is on air
  const bool mp3_on_air = carries_mp3();
  mount.connected = true;
  mount.connected_at = clocks.monotonic;
  step_.said.push_back({Said::To::out, "connected to " + mount.name.where});
  std::string streaming_to;
  for (const MountState& each : mounts_)
    if (each.connected) streaming_to += (streaming_to.empty() ? "" : " and ") + each.name.where;
  step_.said.push_back({Said::To::status, "on air at " + streaming_to});
  if (streaming && !mount.name.ogg) {
    // An MP3 mount back beside the Ogg Opus one goes on from the moment,
    // under the name of the piece on air.
    step_.said.push_back({Said::To::title, current_.piece.name});
    return step_;
  }
  open_next(streaming, clocks.monotonic);
  // Nothing is on air on a new connection: the piece of the moment begins
  // with its headers (the MP3 frames of a mount still on air go on).
  on_air_ = StreamOnAir{};
  if (mp3_on_air)
    page_ = 0;
  else
    from_first_page();
  if (!streaming) {
    clock_gap_known_ = false;
    queued_ = 0;
  }
  start_clock(clocks);
  std::string failure;
  if (!follow_clock(now_frame(clocks), clocks, &failure)) return fail(failure);
  return step_;
}

// Once a mount is on air, another whose attempt is due follows at once, as
// at the start: within the span of a wait while the stream was already on
// air, or of a first connection when it was not.
void RadioSchedule::open_next(bool streaming, int64_t monotonic) {
  for (size_t m = 0; m < mounts_.size(); ++m) {
    MountState& other = mounts_[m];
    if (other.connected || (!other.connecting && other.retry_at > monotonic)) continue;
    other.connecting = true;
    opening_ = m;
    step_.mount = m;
    wait(Step::Then::open, streaming ? OPEN_BESIDE_SECONDS : LONGEST_WAIT_SECONDS);
    return;
  }
}

// After a connection is lost: a longer wait next time, unless the
// connection had held long enough to count as back.
const Step& RadioSchedule::lost(size_t mount, const std::string& why, const RadioClocks& clocks) {
  begin_step();
  MountState& state = mounts_[mount];
  if (clocks.monotonic - state.connected_at >= HELD_NANOSECONDS) state.retry = FIRST_RETRY_SECONDS;
  state.connected = false;
  // No Ogg stream is on air once its mount is off: it begins again with
  // its headers when the mount is back.
  if (state.name.ogg) on_air_.open = false;
  wait_to_retry(mount, why, clocks.monotonic);
  return step_;
}

// One step of the stream: sends what the clock has reached, renders ahead,
// or waits for the clock or the server.
const Step& RadioSchedule::on_air(const std::vector<size_t>& queued, const RadioClocks& clocks) {
  begin_step();
  queued_ = mp3_queued_ = 0;
  for (size_t m = 0; m < mounts_.size() && m < queued.size(); ++m) {
    if (!mounts_[m].connected) continue;
    if (mounts_[m].name.ogg)
      queued_ = std::max(queued_, queued[m]);
    else
      mp3_queued_ = std::max(mp3_queued_, queued[m]);
  }
  mp3_apart_ = std::any_of(mounts_.begin(), mounts_.end(), [](const MountState& mount) {
    return mount.connected && !mount.name.ogg;
  });
  monotonic_ = clocks.monotonic;
  step_.said.push_back({Said::To::alive, ""});
  start_clock(clocks);
  int64_t now = now_frame(clocks);
  std::string why;
  if (clock_moved(now, clocks)) {
    if (!follow_clock(now, clocks, &why)) return fail(why);
    now = now_frame(clocks);
  }
  if (page_ >= HEADER_PAGES && seek_) seek(now);
  if (page_ >= current_.pages.size()) {
    // The piece on air is not rendered that far (it has only begun, or
    // the clock moved into it), or it has ended.
    if (!current_.ready) return render(&current_);
    // The last piece of a chain that ends: the radio ends once it is sent.
    if (!upcoming_) {
      upcoming_ = std::make_unique<ScheduledPiece>();
      if (!compose_following(upcoming_.get(), &why)) return fail(why);
    }
    end_stream_on_air();  // its last page carries the end, unless skipped
    current_ = std::move(*upcoming_);
    upcoming_.reset();
    from_first_page();
    announce_ = true;
    return step_;
  }
  send_due(now, clocks);
  return step_;
}

// Hands page_ to the connection once the clock reaches it and the
// connection has room; renders ahead or waits meanwhile.
void RadioSchedule::send_due(int64_t now, const RadioClocks& clocks) {
  const int64_t due = current_.start_frame + current_.page_begins[page_];
  if (due <= now) {
    // A new stream's headers are sent at once, however late.
    if (page_ >= HEADER_PAGES) say_lag(now - due, clocks.monotonic);
    if (queued_ < QUEUE_LIMIT_BYTES) {
      queue(current_, page_);
      if (announce_ && page_ >= HEADER_PAGES) {
        say_piece(current_, current_.page_begins[page_]);
        announce_ = false;
      }
      ++page_;
      return;
    }
    // The link takes less than the stream: the radio waits for it.
    wait_on_air(LONGEST_WAIT_SECONDS);
    return;
  }
  ScheduledPiece* slot = nullptr;
  std::string why;
  if (!render_ahead(now, &slot, &why)) {
    fail(why);
  } else if (slot != nullptr) {
    render(slot);
  } else {
    wait_on_air(std::min(LONGEST_WAIT_SECONDS, static_cast<double>(due - now) / FRAMES_PER_SECOND));
  }
}

// Ahead of the clock: the rest of the piece on air first, as fast as it
// goes (once, when the radio starts or the clock moved into a piece not yet
// rendered); then the next piece a slice at a time, spread over the piece
// on air, so that the steady work comes in small, even amounts. `slot` is
// left empty when nothing is to be rendered now. A next piece without a
// name leaves the piece on air the chain's last, played to its end.
bool RadioSchedule::render_ahead(int64_t now, ScheduledPiece** slot, std::string* why) {
  if (!current_.ready) {
    *slot = &current_;
    return true;
  }
  if (!upcoming_) {
    if (chain_ends_) return true;
    auto next = std::make_unique<ScheduledPiece>();
    if (!compose_following(next.get(), why)) {
      if (failure_ != NAMELESS_STATUS) return false;
      chain_ends_ = true;
      return true;
    }
    upcoming_ = std::move(next);
  }
  if (upcoming_->ready) return true;
  const int64_t into = std::max<int64_t>(0, now - current_.start_frame);
  const int64_t span = std::max<int64_t>(1, current_.piece.frames - RENDERED_BEFORE_END);
  const double share = std::min(1.0, static_cast<double>(into) / static_cast<double>(span));
  const int64_t target = static_cast<int64_t>(share * static_cast<double>(upcoming_->piece.frames));
  if (upcoming_->rendered > target) return true;
  *slot = upcoming_.get();
  return true;
}

const Step& RadioSchedule::rendered(RenderedSlice slice) {
  begin_step();
  ScheduledPiece* slot = rendering_;
  rendering_ = nullptr;
  std::string why;
  if (slot == nullptr) return stop(FAILED_STATUS, "a slice was rendered that was not asked for");
  if (!take_pages(slot, std::move(slice.bytes), &why)) return stop(FAILED_STATUS, why);
  if (!slice.mp3.empty()) {
    slot->mp3_chunks.push_back({slot->mp3.size(), slice.mp3.size(), slice.mp3_begin});
    slot->mp3.insert(slot->mp3.end(), slice.mp3.begin(), slice.mp3.end());
  }
  slot->rendered = slice.rendered;
  if (slice.done) {
    slot->job.reset();
    if (slot->pages.size() <= HEADER_PAGES)
      return stop(FAILED_STATUS, slot->piece.name + ": the encoder made no audio");
    slot->ready = true;
  }
  return step_;
}

const Step& RadioSchedule::render_failed(const std::string& why) {
  begin_step();
  rendering_ = nullptr;
  return stop(FAILED_STATUS, why);
}

const Step& RadioSchedule::stopping() {
  begin_step();
  return end_with(0);
}

// A link slower than the stream, said once a minute while it lags.
void RadioSchedule::say_lag(int64_t lag, int64_t monotonic) {
  if (lag < LAG_SAID_FRAMES) return;
  if (lag_said_at_ != 0 && monotonic - lag_said_at_ < LAG_SAID_EVERY_NANOSECONDS) return;
  lag_said_at_ = monotonic;
  step_.said.push_back({Said::To::err, PROGRAM + ("the link to " + where_) +
                                           " is slower than the stream: " +
                                           std::to_string(lag / FRAMES_PER_SECOND) + " s behind"});
}

// The piece on air, said as its first audio goes out: from where, when the
// stream joins it past its first second; its name is the MP3 mount's title.
void RadioSchedule::say_piece(const ScheduledPiece& slot, int64_t from_frame) {
  step_.said.push_back({Said::To::title, slot.piece.name});
  if (from_frame < FRAMES_PER_SECOND) {
    step_.said.push_back({Said::To::piece, slot.piece.name});
    return;
  }
  const int64_t seconds = from_frame / FRAMES_PER_SECOND;
  char from[48];
  std::snprintf(from, sizeof from, " (from %lld:%02lld)", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  step_.said.push_back({Said::To::piece, slot.piece.name + from});
}
