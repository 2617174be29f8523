// The radio on air in a fake world: clocks that move only while the radio
// waits, renders or connects (and leap when a test says so), a server
// scripted connection by connection, and a chain of pieces of its own,
// rendered as small Ogg pages of a quarter second each. Minutes on air take
// milliseconds, through the same loop and schedule as the radio's. Every
// run is checked for what must always hold (no page twice or early, every
// stream ended before the next begins, each piece said with its first audio
// page, no turn without time passing), each scenario for its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/ogg_pages.h"
#include "radio/icecast_login.h"
#include "radio/radio_loop.h"
#include "radio/radio_schedule.h"
#include "radio/service_notice.h"
#include "radio/stream_clock.h"
#include "radio/stream_end.h"

namespace {

constexpr int64_t MS = 1000000;  // nanoseconds
constexpr int64_t SECOND = 1000 * MS;
constexpr int64_t START = 1797169357;  // 2026-12-13 13:42:37 UTC
constexpr int64_t UPTIME = 5000 * SECOND;  // the monotonic clock at the start
constexpr int64_t RATE = 48000;
constexpr size_t AUDIO_BYTES = 3000;  // a quarter second of a 96 kbit/s stream
constexpr int PRE_SKIP = 312;
constexpr uint8_t FLAG_FIRST = 0x02;
constexpr uint8_t FLAG_LAST = 0x04;
constexpr size_t END_PAGE_BYTES = 29;  // stream_end_page: one packet of one byte
constexpr char WHERE[] = "radio.test:8000/radio.opus";
constexpr char MP3_WHERE[] = "radio.test:8000/radio.mp3";
// Turns at one moment beyond this: the radio spins without waiting.
constexpr int TURNS_WITHOUT_TIME = 10000;

// What one attempt to connect meets.
struct Link {
  Login login = Login::ok;
  std::string why;                // of a login that fails
  int64_t bytes_per_second = -1;  // what the server takes: -1 all at once, 0 nothing
  size_t reset_after = 0;         // bytes taken, after which it resets the connection
  int64_t closes_after = 0;       // time on air after which it closes the connection
  int64_t connecting = MS;        // how long the attempt takes, within its deadlines
  int64_t overrun = 0;            // a step of the attempt that takes this long, whatever it is given
};

// The clocks moved at `at` (time passed in the run), or once `pages` pages
// are sent: the wall clock by `wall`, the monotonic one by `monotonic`.
struct ClockMove {
  int64_t at;
  int64_t wall;
  int64_t monotonic;
  size_t pages = 0;
};

struct SentPage {
  size_t connection;
  uint32_t serial;
  uint32_t sequence;
  int64_t granule;
  bool first;
  bool last;
  size_t size;
  int64_t at;     // time passed in the run when it was handed to the connection
  timespec wall;  // the wall clock then
};

struct Line {
  Said::To to;
  std::string text;
  int64_t at;    // time passed in the run
  size_t pages;  // pages handed to connections by then
  timespec wall;
  bool ogg_on_air;  // the mount of the Ogg pages on air then
};

// MP3 handed to the MP3 mount: each slice's chunk is the piece's serial
// and the frame where its audio begins, 12 bytes, then zeros to the size
// of a quarter second of 128 kbit/s.
struct SentMp3 {
  size_t connection;
  std::vector<uint8_t> bytes;
  int64_t at;
  timespec wall;
};
constexpr size_t MP3_CHUNK_BYTES = 4000;
// The encoder's delay: a chunk's audio begins this long before its slice.
constexpr int64_t MP3_DELAY = 1105;
constexpr int64_t SLICE = RATE / 4;

// A piece's rendering, known to its world for as long as the schedule
// keeps it.
struct FakeJob : RenderJob {
  explicit FakeJob(std::set<const FakeJob*>* alive) : alive_(alive) { alive_->insert(this); }
  ~FakeJob() override { alive_->erase(this); }
  FakeJob(const FakeJob&) = delete;
  FakeJob& operator=(const FakeJob&) = delete;
  FakeJob(FakeJob&&) = delete;
  FakeJob& operator=(FakeJob&&) = delete;

  int64_t rendered = 0;
  uint32_t sequence = 0;
  int slices = 0;

 private:
  std::set<const FakeJob*>* alive_;
};

uint32_t read_le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void append_page(std::vector<uint8_t>* out, uint8_t flags, int64_t granule, uint32_t serial,
                 uint32_t sequence, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, flags};
  for (int i = 0; i < 8; ++i)
    page.push_back(static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * i)));
  for (int i = 0; i < 4; ++i) page.push_back(static_cast<uint8_t>(serial >> (8 * i)));
  for (int i = 0; i < 4; ++i) page.push_back(static_cast<uint8_t>(sequence >> (8 * i)));
  for (int i = 0; i < 4; ++i) page.push_back(0);
  const size_t segments = body.size() / 255 + 1;
  page.push_back(static_cast<uint8_t>(segments));
  for (size_t i = 0; i + 1 < segments; ++i) page.push_back(255);
  page.push_back(static_cast<uint8_t>(body.size() % 255));
  page.insert(page.end(), body.begin(), body.end());
  const uint32_t sum = ogg_checksum(page.data(), page.size());
  for (int i = 0; i < 4; ++i) page[22 + static_cast<size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
  out->insert(out->end(), page.begin(), page.end());
}

std::vector<uint8_t> opus_head() {
  std::vector<uint8_t> body = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2,
                               PRE_SKIP & 0xff, PRE_SKIP >> 8, 0x80, 0xbb, 0, 0, 0, 0, 0};
  return body;
}

std::vector<uint8_t> opus_tags(const std::string& title) {
  const std::string tag = "TITLE=" + title;
  std::vector<uint8_t> body = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 1, 0, 0, 0};
  body.push_back(static_cast<uint8_t>(tag.size()));
  body.insert(body.end(), {0, 0, 0});
  body.insert(body.end(), tag.begin(), tag.end());
  return body;
}

class FakeWorld : public RadioWorld {
 public:
  // The scenario.
  std::vector<Link> links{Link{}};  // one for each attempt; the last repeats
  std::vector<ClockMove> moves;
  int64_t stop_at = 8 * 60 * SECOND;
  int64_t last_second = std::numeric_limits<int64_t>::max();  // none composed after it
  int64_t fails_at_second = -1;  // the second whose piece cannot be made
  int render_fails_at = -1;  // the slice of a piece whose rendering fails
  bool no_audio = false;     // the encoder makes headers only
  bool bad_pages = false;    // the encoder's bytes are not whole pages
  size_t stop_after_pages = 0;   // stop asked for once this many pages are sent
  int64_t load = 0;              // the piano's loading, at each piece's first slice
  int64_t stop_in_load_after = -1;  // stop asked for in the first loading after this
  bool mp3_mount = false;        // the encoder makes MP3 frames too
  // With links of its own, the MP3 frames go to a second mount, which is
  // connected, lost and tried again on its own (one for each attempt; the
  // last repeats): only a lost connection or a failed login.
  std::vector<Link> mp3_links;

  // What came of it.
  int status = -1;
  std::vector<std::vector<uint8_t>> connections;  // the bytes handed to each
  std::vector<SentPage> pages;
  std::vector<Line> lines;
  std::vector<int64_t> opens;  // when each attempt began
  std::map<uint32_t, std::string> names;  // of the pieces by their serial
  std::map<uint32_t, int64_t> seconds;
  std::map<std::pair<uint32_t, uint32_t>, int64_t> begins;  // frame of each audio page
  bool spinning = false;
  int deaf_waits = 0;  // waits on air that do not watch the connection, or off air that do
  int interleaved = 0;  // slices of a piece while another kept is not all rendered
  int64_t stop_seen = -1;  // when stop_requested first said yes
  int64_t ended = -1;      // when the radio closed to end
  bool ended_at_once = false;   // in the middle of the piano's loading, after its last words
  std::vector<size_t> received;  // the bytes each connection's server took
  std::vector<SentMp3> mp3;
  std::vector<int64_t> mp3_opens;  // when each attempt of the second mount began
  size_t mp3_connections = 0;

  // The chain's rule here: a piece of 75 to 115 s, followed by the piece
  // of the second at which it ends.
  static int64_t length_of(int64_t second) { return 75 + second % 5 * 10; }

  int run() {
    RadioSchedule schedule = mp3_links.empty()
                                 ? RadioSchedule(START, WHERE, this)
                                 : RadioSchedule(START,
                                                 std::vector<RadioMount>{{WHERE, true, false},
                                                                         {MP3_WHERE, false, true}},
                                                 this);
    try {
      status = run_radio_loop(&schedule, this);
    } catch (const EndedAtOnce&) {
      status = 0;  // as the signal's handler ends the process
    }
    return status;
  }

  Composed compose(int64_t second, RadioPiece* piece, std::string* why) override {
    if (second > last_second) {
      *why = "the second " + std::to_string(second) + " has no name with a four-digit year";
      return Composed::nameless;
    }
    if (second == fails_at_second) {
      *why = "the piece of " + std::to_string(second) + " cannot be encoded";
      return Composed::failed;
    }
    piece->second = second;
    piece->name = "Piece_" + std::to_string(second);
    piece->next_second = second + length_of(second);
    piece->frames = length_of(second) * RATE;
    return Composed::made;
  }

  bool stop_requested() override {
    const bool stop = elapsed_ >= stop_at || spinning ||
                      (stop_after_pages > 0 && pages.size() >= stop_after_pages);
    if (stop && stop_seen < 0) stop_seen = elapsed_;
    return stop;
  }

  RadioClocks clocks() override {
    for (ClockMove& move : moves) {
      if (move.at >= 0 && (move.pages > 0 ? pages.size() >= move.pages : move.at <= elapsed_)) {
        wall_shift_ += move.wall;
        monotonic_shift_ += move.monotonic;
        move.at = -1;  // done
      }
    }
    if (elapsed_ != looked_at_) {
      looked_at_ = elapsed_;
      looks_ = 0;
    } else if (++looks_ > TURNS_WITHOUT_TIME) {
      spinning = true;
    }
    RadioClocks clocks;
    clocks.wall = wall();
    clocks.monotonic = UPTIME + elapsed_ + monotonic_shift_;
    return clocks;
  }

  // An attempt takes its link's time, in the spans the radio asks for.
  Login open(size_t mount, double seconds, std::string* why) override {
    if (mount == 1) return open_mp3(seconds, why);
    if (attempt_left_ == 0) {
      opens.push_back(elapsed_);
      attempt_left_ = links[std::min(opens.size(), links.size()) - 1].connecting;
    }
    const Link& link = links[std::min(opens.size(), links.size()) - 1];
    if (link.overrun > 0 && attempt_left_ == link.connecting) pass(link.overrun);
    const int64_t span = std::min(attempt_left_, static_cast<int64_t>(seconds * SECOND));
    pass(span);
    attempt_left_ -= span;
    if (attempt_left_ > 0) return Login::pending;
    if (link.login != Login::ok) {
      *why = link.why;
      return link.login;
    }
    link_ = link;
    on_air_ = true;
    on_since_ = progress_at_ = pumped_at_ = elapsed_;
    credit_ = 0;
    taken_ = 0;
    pending_.clear();
    connections.emplace_back();
    received.push_back(0);
    return Login::ok;
  }

  bool pump(size_t mount, std::string* why) override {
    if (mount == 1) {
      if (!mp3_on_air_) ADD_FAILURE() << "the MP3 mount pumped off air";
      const Link& link = mp3_links[std::min(mp3_opens.size(), mp3_links.size()) - 1];
      // It takes all at once, or nothing.
      if (link.bytes_per_second != 0) mp3_pending_ = 0;
      if (mp3_pending_ == 0) mp3_progress_at_ = elapsed_;
      const char* reason = nullptr;
      if (link.closes_after > 0 && elapsed_ - mp3_since_ >= link.closes_after)
        reason = "the server closed the connection";
      if (elapsed_ - mp3_progress_at_ > 10 * SECOND) reason = "it has taken none of the stream for 10 s";
      if (reason == nullptr) return true;
      *why = std::string("lost the server at ") + MP3_WHERE + ": " + reason;
      mp3_on_air_ = false;
      mp3_pending_ = 0;
      return false;
    }
    if (!on_air_) ADD_FAILURE() << "the Ogg Opus mount pumped off air";
    const double span = static_cast<double>(elapsed_ - pumped_at_) / SECOND;
    pumped_at_ = elapsed_;
    size_t take = pending_.size();
    if (link_.bytes_per_second >= 0) {
      credit_ = std::min(credit_ + span * static_cast<double>(link_.bytes_per_second),
                         static_cast<double>(link_.bytes_per_second));
      take = std::min(take, static_cast<size_t>(credit_));
      credit_ -= static_cast<double>(take);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
    taken_ += take;
    received.back() += take;
    if (take > 0 || pending_.empty()) progress_at_ = elapsed_;
    if (link_.reset_after > 0 && taken_ >= link_.reset_after)
      return lose("the connection was reset", why);
    if (link_.closes_after > 0 && elapsed_ - on_since_ >= link_.closes_after)
      return lose("the server closed the connection", why);
    if (elapsed_ - progress_at_ > 10 * SECOND)
      return lose("it has taken none of the stream for 10 s", why);
    return true;
  }

  size_t queued(size_t mount) override { return mount == 1 ? mp3_pending_ : pending_.size(); }

  void send_mp3(const std::vector<uint8_t>& bytes) override {
    if (!mp3_links.empty()) {
      if (!mp3_on_air_) ADD_FAILURE() << "MP3 sent without the MP3 mount on air";
      mp3.push_back({mp3_connections - 1, bytes, elapsed_, wall()});
      mp3_pending_ += bytes.size();
      return;
    }
    if (!on_air_) ADD_FAILURE() << "MP3 sent without a connection";
    mp3.push_back({connections.size() - 1, bytes, elapsed_, wall()});
  }

  void send(const std::vector<uint8_t>& bytes) override {
    if (!on_air_) {
      ADD_FAILURE() << "bytes sent without a connection";
      return;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    connections.back().insert(connections.back().end(), bytes.begin(), bytes.end());
    std::vector<OggPage> split;
    ASSERT_TRUE(split_ogg_pages(bytes, &split)) << "the radio sent what is not whole pages";
    for (const OggPage& page : split)
      pages.push_back({connections.size() - 1, read_le32(&bytes[page.offset + 14]),
                       read_le32(&bytes[page.offset + 18]), page.granule, page.first, page.last,
                       page.size, elapsed_, wall()});
  }

  // A wait ends a millisecond late, as a busy machine's do.
  void wait(double seconds, bool on_connection) override {
    if (on_connection != (on_air_ || mp3_on_air_)) ++deaf_waits;
    pass(static_cast<int64_t>(seconds * SECOND) + MS);
  }

  // A slice takes 2 ms; its audio is one page. A signal in the piano's
  // loading ends the radio at once, after its last words.
  bool render(const RadioPiece& piece, int64_t frames, std::unique_ptr<RenderJob>* job,
              const std::vector<uint8_t>& last_words, RenderedSlice* slice,
              std::string* why) override {
    if (!*job && load > 0) {
      pass(load);
      if (stop_in_load_after >= 0 && elapsed_ > stop_in_load_after) {
        stop_seen = elapsed_;
        if (!last_words.empty()) send(last_words);
        if (on_air_) pump(0, why);
        ended_at_once = true;
        ended = elapsed_;
        throw EndedAtOnce{};
      }
    }
    pass(2 * MS);
    if (!*job) *job = std::make_unique<FakeJob>(&jobs_);
    auto& fake = dynamic_cast<FakeJob&>(**job);
    // One piece at a time: the MP3 stream goes on from one to the next.
    if (last_job_ != nullptr && last_job_ != &fake && jobs_.count(last_job_) > 0 &&
        last_job_->rendered < last_frames_)
      ++interleaved;
    last_job_ = &fake;
    last_frames_ = piece.frames;
    if (fake.slices++ == render_fails_at) {
      *why = piece.name + ": the piano cannot play";
      return false;
    }
    const auto serial = static_cast<uint32_t>(piece.second);
    names[serial] = piece.name;
    seconds[serial] = piece.second;
    if (fake.sequence == 0) {
      append_page(&slice->bytes, FLAG_FIRST, 0, serial, fake.sequence++, opus_head());
      append_page(&slice->bytes, 0, 0, serial, fake.sequence++, opus_tags(piece.name));
    }
    const int64_t begin = fake.rendered;
    fake.rendered += std::min(frames, piece.frames - fake.rendered);
    slice->rendered = fake.rendered;
    slice->done = fake.rendered == piece.frames;
    if (!no_audio) {
      begins[{serial, fake.sequence}] = begin;
      append_page(&slice->bytes, slice->done ? FLAG_LAST : 0, PRE_SKIP + fake.rendered, serial,
                  fake.sequence++, std::vector<uint8_t>(AUDIO_BYTES, static_cast<uint8_t>(begin)));
    }
    if (mp3_mount && !no_audio) {
      slice->mp3_begin = std::max<int64_t>(0, begin - MP3_DELAY);
      for (int i = 0; i < 4; ++i) slice->mp3.push_back(static_cast<uint8_t>(serial >> (8 * i)));
      for (int i = 0; i < 8; ++i)
        slice->mp3.push_back(static_cast<uint8_t>(static_cast<uint64_t>(slice->mp3_begin) >> (8 * i)));
      slice->mp3.resize(MP3_CHUNK_BYTES);
    }
    if (bad_pages) slice->bytes.pop_back();
    return true;
  }

  void say(const Said& said) override {
    lines.push_back({said.to, said.text, elapsed_, pages.size(), wall(), on_air_});
  }

  // What the server takes within the bound, a few milliseconds at a time.
  void finish(double seconds) override {
    const int64_t end = elapsed_ + static_cast<int64_t>(seconds * SECOND);
    std::string why;
    while (on_air_ && !pending_.empty() && elapsed_ < end) {
      pass(std::min(10 * MS, end - elapsed_));
      if (!pump(0, &why)) break;
    }
    ended = elapsed_;
  }

  void close() override {
    on_air_ = false;
    mp3_on_air_ = false;
    pending_.clear();
  }

  std::vector<std::string> said(Said::To to) const {
    std::vector<std::string> found;
    for (const Line& line : lines)
      if (line.to == to) found.push_back(line.text);
    return found;
  }

 private:
  timespec wall() const {
    const int64_t now = START * SECOND + elapsed_ + wall_shift_;
    timespec wall{};
    wall.tv_sec = static_cast<time_t>(now / SECOND);
    wall.tv_nsec = static_cast<long>(now % SECOND);
    return wall;
  }

  void pass(int64_t span) { elapsed_ += span; }

  // The second mount's attempt, as open()'s.
  Login open_mp3(double seconds, std::string* why) {
    if (mp3_on_air_) ADD_FAILURE() << "the MP3 mount opened while on air";
    if (mp3_attempt_left_ == 0) {
      mp3_opens.push_back(elapsed_);
      mp3_attempt_left_ = mp3_links[std::min(mp3_opens.size(), mp3_links.size()) - 1].connecting;
    }
    const Link& link = mp3_links[std::min(mp3_opens.size(), mp3_links.size()) - 1];
    const int64_t span = std::min(mp3_attempt_left_, static_cast<int64_t>(seconds * SECOND));
    pass(span);
    mp3_attempt_left_ -= span;
    if (mp3_attempt_left_ > 0) return Login::pending;
    if (link.login != Login::ok) {
      *why = link.why;
      return link.login;
    }
    mp3_on_air_ = true;
    mp3_since_ = mp3_progress_at_ = elapsed_;
    mp3_pending_ = 0;
    ++mp3_connections;
    return Login::ok;
  }

  bool lose(const std::string& reason, std::string* why) {
    *why = std::string("lost the server at ") + WHERE + ": " + reason;
    on_air_ = false;  // the Ogg Opus mount's connection alone
    pending_.clear();
    return false;
  }

  struct EndedAtOnce {};

  int64_t elapsed_ = 0;
  int64_t attempt_left_ = 0;
  int64_t mp3_attempt_left_ = 0;
  bool mp3_on_air_ = false;
  int64_t mp3_since_ = 0;
  int64_t mp3_progress_at_ = 0;
  size_t mp3_pending_ = 0;  // bytes the MP3 mount has not taken
  int64_t wall_shift_ = 0;
  int64_t monotonic_shift_ = 0;
  int64_t looked_at_ = -1;
  int looks_ = 0;
  Link link_;
  bool on_air_ = false;
  int64_t on_since_ = 0;
  int64_t pumped_at_ = 0;
  int64_t progress_at_ = 0;
  double credit_ = 0;
  size_t taken_ = 0;
  std::vector<uint8_t> pending_;
  std::set<const FakeJob*> jobs_;  // the renderings the schedule keeps
  const FakeJob* last_job_ = nullptr;
  int64_t last_frames_ = 0;
};

bool is_end_page(const SentPage& page) { return page.last && page.size == END_PAGE_BYTES; }
bool is_audio(const SentPage& page) { return page.sequence >= 2 && !is_end_page(page); }

// An announcement: the piece's second and the second it is said from.
struct Announced {
  int64_t second = 0;
  int64_t from = 0;
  bool ok = false;
};

Announced read_announcement(const std::string& text) {
  static const std::regex PATTERN(R"(Piece_(\d+)(?: \(from (\d+):(\d\d)\))?)");
  std::smatch match;
  Announced announced;
  if (!std::regex_match(text, match, PATTERN)) return announced;
  announced.second = std::stoll(match[1]);
  if (match[2].matched) announced.from = std::stoll(match[2]) * 60 + std::stoll(match[3]);
  announced.ok = true;
  return announced;
}

// Seconds of the wall clock `wall` into the piece of `second`.
double position(const timespec& wall, int64_t second) {
  return static_cast<double>(frames_since(second, wall)) / RATE;
}

// What must hold of every run: the bytes of each connection a chained Ogg
// stream whose streams each begin with their headers and end (the one on
// air when the connection ends aside) before the next begins, no page sent
// twice, a stream left early ended by a page of its own; no page sent
// before its audio is due; each piece said once its first audio page is
// sent, from where that page begins; time passing at every turn; the
// pieces rendered one after another, as the MP3 stream goes on from each
// to the next.
void expect_sound(const FakeWorld& world) {
  EXPECT_FALSE(world.spinning) << "the radio turned " << TURNS_WITHOUT_TIME
                               << " times without waiting";
  EXPECT_EQ(world.deaf_waits, 0);
  EXPECT_EQ(world.interleaved, 0) << "a piece rendered before the one begun before it was done";
  std::map<std::pair<size_t, uint32_t>, const SentPage*> last_of;  // by connection and serial
  const SentPage* open = nullptr;
  size_t connection = 0;
  for (size_t i = 0; i < world.pages.size(); ++i) {
    const SentPage& page = world.pages[i];
    const std::string where = "page " + std::to_string(i) + " (stream " +
                              std::to_string(page.serial) + ", number " +
                              std::to_string(page.sequence) + ")";
    if (page.connection != connection) open = nullptr;
    connection = page.connection;
    const SentPage*& last = last_of[{page.connection, page.serial}];
    if (page.first) {
      EXPECT_EQ(open, nullptr) << where << " begins before stream " << open->serial << " ended";
      EXPECT_EQ(page.sequence, 0u) << where;
      open = &page;
    } else {
      ASSERT_NE(last, nullptr) << where << " without its stream's first page";
      EXPECT_GT(page.sequence, last->sequence) << where << " after number " << last->sequence;
      EXPECT_FALSE(last->last) << where << " after its stream's end";
      if (page.sequence >= 2 || is_end_page(page)) {
        EXPECT_GE(last->sequence, 1u) << where << " before the headers";
      }
    }
    if (is_end_page(page)) {
      // The stream left early ends on the page after the last one sent.
      EXPECT_EQ(page.sequence, last->sequence + 1) << where;
      EXPECT_EQ(page.granule, std::max<int64_t>(0, last->granule) + 960) << where;
    } else if (is_audio(page)) {
      const int64_t begin = world.begins.at({page.serial, page.sequence});
      EXPECT_GE(frames_since(world.seconds.at(page.serial), page.wall), begin)
          << where << " sent before its audio is due";
    }
    if (page.last) open = nullptr;
    last = &page;
  }
  // Each piece said with an audio page, from where that page begins; each
  // stream said with its first audio page on a connection.
  std::map<size_t, bool> said_with;
  for (const Line& line : world.lines) {
    // A piece begun while only the MP3 mount is on air has no page.
    if (line.to != Said::To::piece || !line.ogg_on_air) continue;
    ASSERT_GT(line.pages, 0u) << line.text << " said before any page";
    const SentPage& page = world.pages[line.pages - 1];
    EXPECT_TRUE(is_audio(page)) << line.text << " said with page " << page.sequence;
    const Announced announced = read_announcement(line.text);
    ASSERT_TRUE(announced.ok) << line.text;
    EXPECT_EQ(line.text.substr(0, world.names.at(page.serial).size()), world.names.at(page.serial))
        << line.text << " said with a page of " << world.names.at(page.serial);
    if (is_audio(page)) {
      EXPECT_EQ(announced.from, world.begins.at({page.serial, page.sequence}) / RATE) << line.text;
    }
    said_with[line.pages - 1] = true;
  }
  std::map<std::pair<size_t, uint32_t>, bool> heard;
  for (size_t i = 0; i < world.pages.size(); ++i) {
    const SentPage& page = world.pages[i];
    if (page.first) heard[{page.connection, page.serial}] = false;
    if (!is_audio(page) || heard[{page.connection, page.serial}]) continue;
    heard[{page.connection, page.serial}] = true;
    EXPECT_TRUE(said_with[i]) << world.names.at(page.serial) << "'s first audio page, page " << i
                              << ", not said";
  }
}

// The pieces said, in order.
std::vector<Announced> announcements(const FakeWorld& world) {
  std::vector<Announced> found;
  for (const std::string& text : world.said(Said::To::piece)) found.push_back(read_announcement(text));
  return found;
}

TEST(RadioSchedule, StreamsTheChainAtThePaceOfTheClock) {
  FakeWorld world;
  EXPECT_EQ(world.run(), 0);
  expect_sound(world);
  EXPECT_EQ(world.said(Said::To::err), std::vector<std::string>{});
  EXPECT_EQ(world.said(Said::To::out), std::vector<std::string>{std::string("connected to ") + WHERE});
  EXPECT_EQ(world.opens.size(), 1u);
  // The chain from its first second, each piece once, from its beginning,
  // each sent whole and on time.
  std::vector<int64_t> said, chain;
  for (const Announced& announced : announcements(world)) {
    said.push_back(announced.second);
    EXPECT_EQ(announced.from, 0);
  }
  for (int64_t second = START; second < START + 8 * 60; second += FakeWorld::length_of(second))
    chain.push_back(second);
  EXPECT_EQ(said, chain);
  std::map<uint32_t, uint32_t> next;
  for (const SentPage& page : world.pages) {
    EXPECT_EQ(page.sequence, next[page.serial]++) << "a page skipped on a steady clock";
    EXPECT_FALSE(is_end_page(page) && &page != &world.pages.back())
        << "a stream ended early on a steady clock";
    if (is_audio(page)) {
      const double late = position(page.wall, world.seconds.at(page.serial)) -
                          static_cast<double>(world.begins.at({page.serial, page.sequence})) / RATE;
      EXPECT_LT(late, 0.05) << "page " << page.sequence << " of " << world.names.at(page.serial);
    }
  }
  // systemd: ready, on air, and alive while it is.
  ASSERT_FALSE(world.lines.empty());
  EXPECT_EQ(world.lines.front().to, Said::To::ready);
  EXPECT_EQ(world.said(Said::To::status), std::vector<std::string>{std::string("on air at ") + WHERE});
  EXPECT_GT(world.said(Said::To::alive).size(), 8u * 60);
}

TEST(RadioSchedule, FollowsTheClockWhereverItGoes) {
  const int64_t YEARS = int64_t{3155760000};  // a hundred years
  const struct Case {
    const char* what;
    std::vector<ClockMove> moves;
    int new_chains;  // said
  } cases[] = {
      {"both clocks leap 55.6 h, then 100 years",
       {{40 * SECOND, 200000 * SECOND, 200000 * SECOND}, {60 * SECOND, YEARS * SECOND, YEARS * SECOND}},
       2},
      {"both clocks leap 10 minutes: the chain walked", {{60 * SECOND, 600 * SECOND, 600 * SECOND}}, 0},
      {"the wall clock steps 15 s, then back 4 s within the piece",
       {{40 * SECOND, 15 * SECOND, 0}, {60 * SECOND, -4 * SECOND, 0}},
       0},
      {"the wall clock set back a minute", {{60 * SECOND, -60 * SECOND, 0}}, 1},
      {"both clocks set back a minute", {{60 * SECOND, -60 * SECOND, -60 * SECOND}}, 1},
      {"both clocks leap 55.6 h between the first piece's headers",
       {{0, 200000 * SECOND, 200000 * SECOND, 1}},
       1},
      {"the wall clock steps 50 minutes past the piece", {{60 * SECOND, 3000 * SECOND, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    world.moves = c.moves;
    world.stop_at = 100 * SECOND;
    EXPECT_EQ(world.run(), 0);
    expect_sound(world);
    int new_chains = 0;
    for (const std::string& line : world.said(Said::To::err)) {
      EXPECT_NE(line.find("a new chain begins at the second of the moment"), std::string::npos)
          << line;
      ++new_chains;
    }
    EXPECT_EQ(new_chains, c.new_chains);
    // Within seconds of each move, the piece of the moment is said: the
    // chain's (that of the new chain's first second, once one began), from
    // where the clock stands.
    for (const ClockMove& move : c.moves) {
      const Line* after = nullptr;
      for (const Line& line : world.lines)
        if (line.to == Said::To::piece && line.at >= move.at && after == nullptr) after = &line;
      ASSERT_NE(after, nullptr) << "nothing said after the move at " << move.at / SECOND << " s";
      EXPECT_LT(after->at - move.at, 5 * SECOND) << after->text;
      const Announced announced = read_announcement(after->text);
      const double at = position(after->wall, announced.second);
      EXPECT_GE(at, announced.from) << after->text;
      EXPECT_LT(at, announced.from + 2) << after->text;
      EXPECT_LT(at, FakeWorld::length_of(announced.second)) << after->text;
      int64_t first = START;  // the second of the chain on air
      for (const Line& line : world.lines)
        if (line.to == Said::To::err && line.at <= after->at) first = line.wall.tv_sec;
      bool in_chain = false;
      for (int64_t second = first; second <= announced.second; second += FakeWorld::length_of(second))
        in_chain = in_chain || second == announced.second;
      EXPECT_TRUE(in_chain) << after->text << " is not of the chain of " << first;
    }
    // And the stream goes on, page by page, to the end.
    size_t audio_after = 0;
    for (const SentPage& page : world.pages)
      if (is_audio(page) && page.at > world.stop_at - 30 * SECOND) ++audio_after;
    EXPECT_GE(audio_after, 4u * 29);
  }
}

// A chain's first piece whose first slice takes 2.5 s (the whole piece
// measured for its loudness before its first page is made), at the start
// and after a leap of the clocks: the stream still begins with the piece's
// first audio page, said from its beginning, and sends every page of it.
TEST(RadioSchedule, BeginsAChainWithItsFirstPieceWholeHoweverLongItsFirstSliceTakes) {
  const struct Case {
    const char* what;
    std::vector<ClockMove> moves;
  } cases[] = {
      {"the radio starting", {}},
      {"a new chain after both clocks leap 55.6 h", {{40 * SECOND, 200000 * SECOND, 200000 * SECOND}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    world.load = 2500 * MS;
    world.moves = c.moves;
    world.stop_at = 100 * SECOND;
    EXPECT_EQ(world.run(), 0);
    expect_sound(world);
    // The second of the chain on air last: the radio's, or the moment the
    // new chain began.
    int64_t first = START;
    for (const Line& line : world.lines)
      if (line.to == Said::To::err) first = line.wall.tv_sec;
    EXPECT_EQ(first != START, !c.moves.empty());
    const std::vector<Announced> said = announcements(world);
    const auto piece = std::find_if(said.begin(), said.end(),
                                    [&](const Announced& a) { return a.second == first; });
    ASSERT_NE(piece, said.end()) << "the chain's first piece not said";
    EXPECT_EQ(piece->from, 0);
    // Its pages all sent, in order, from its headers on.
    uint32_t next = 0;
    for (const SentPage& page : world.pages) {
      if (page.serial != static_cast<uint32_t>(first) || is_end_page(page)) continue;
      if (page.sequence != next) break;
      ++next;
    }
    EXPECT_GT(next, 4u * 50) << "page " << next << " of the chain's first piece skipped";
  }
}

TEST(RadioSchedule, ALinkSlowerThanTheStreamIsSaidAndLeftAMinuteBehind) {
  FakeWorld world;
  world.links = {Link{Login::ok, "", 4000}};  // a third of the stream
  world.stop_at = 6 * 60 * SECOND;
  EXPECT_EQ(world.run(), 0);
  expect_sound(world);
  const std::regex LAG(std::string("quindelia-radio: the link to ") + WHERE +
                       R"( is slower than the stream: (\d+) s behind)");
  std::vector<int64_t> said_at;
  for (const Line& line : world.lines) {
    if (line.to != Said::To::err) continue;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line.text, match, LAG)) << line.text;
    EXPECT_GE(std::stoll(match[1]), 5) << line.text;
    EXPECT_LE(std::stoll(match[1]), 60) << line.text;
    if (!said_at.empty()) {
      EXPECT_GE(line.at - said_at.back(), 60 * SECOND) << line.text;
    }
    said_at.push_back(line.at);
  }
  ASSERT_GE(said_at.size(), 2u);
  // A minute behind, the stream goes on from the moment: said from where
  // the clock stands, and its next pages are due within seconds.
  bool went_on = false;
  for (const Line& line : world.lines) {
    const Announced announced = read_announcement(line.text);
    if (line.to != Said::To::piece || line.at < said_at.front() || announced.from == 0) continue;
    const double at = position(line.wall, announced.second);
    EXPECT_LT(at - static_cast<double>(announced.from), 3) << line.text;
    went_on = true;
  }
  EXPECT_TRUE(went_on);
}

TEST(RadioSchedule, ComesBackAfterALostOrRefusingServerWaitingLongerEachTime) {
  const std::string held = "the server did not take the source: the mount is in use";
  const std::string limit = "the server did not take the source: its source limit";
  const std::string none = "cannot connect (no answer within 10 s)";
  const Link failed_held{Login::failed, held};
  const Link failed_limit{Login::failed, limit};
  const Link failed_none{Login::failed, none};
  const Link reset{Login::ok, "", -1, 20000};
  const Link stalls{Login::ok, "", 0};
  const Link holds_30s{Login::ok, "", -1, 0, 30 * SECOND};
  const Link holds_61s{Login::ok, "", -1, 0, 61 * SECOND};
  const Link holds_90s{Login::ok, "", -1, 0, 90 * SECOND};
  const std::string lost = std::string("lost the server at ") + WHERE + ": ";
  const struct Case {
    const char* what;
    std::vector<Link> links;
    std::vector<std::string> reasons;  // said, each with its wait
    std::vector<int> waits;            // seconds
  } cases[] = {
      {"a reset, a mount still held and a source limit",
       {reset, failed_held, failed_limit, Link{}},
       {lost + "the connection was reset", held, limit},
       {1, 2, 4}},
      {"a server that takes none of the stream", {stalls, Link{}},
       {lost + "it has taken none of the stream for 10 s"}, {1}},
      {"no server for ten minutes",
       {failed_none, failed_none, failed_none, failed_none, failed_none, failed_none, failed_none,
        failed_none, failed_none, failed_none, Link{}},
       std::vector<std::string>(10, none),
       {1, 2, 4, 8, 16, 32, 60, 60, 60, 60}},
      // A connection that held a minute counts as the server back.
      {"connections that hold half a minute, then a minute",
       {failed_none, failed_none, holds_30s, holds_61s, holds_30s, Link{}},
       {none, none, lost + "the server closed the connection",
        lost + "the server closed the connection", lost + "the server closed the connection"},
       {1, 2, 4, 1, 2}},
      // Back on air in the next piece (the first ends at 95 s), nothing
      // sent of the first.
      {"a server gone as a piece ends",
       {holds_90s, failed_none, failed_none, failed_none, Link{}},
       {lost + "the server closed the connection", none, none, none},
       {1, 2, 4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    world.links = c.links;
    world.stop_at = 12 * 60 * SECOND;
    EXPECT_EQ(world.run(), 0);
    expect_sound(world);
    std::vector<std::string> expected, statuses;
    for (size_t i = 0; i < c.reasons.size(); ++i)
      expected.push_back("quindelia-radio: " + c.reasons[i] + "; trying again in " +
                         std::to_string(c.waits[i]) + " s");
    EXPECT_EQ(world.said(Said::To::err), expected);
    // Each attempt after the wait said, from the failure or the loss.
    ASSERT_EQ(world.opens.size(), c.links.size());
    std::vector<int64_t> failures;
    for (const Line& line : world.lines)
      if (line.to == Said::To::err) failures.push_back(line.at);
    ASSERT_EQ(failures.size(), c.waits.size());
    for (size_t i = 0; i < c.waits.size(); ++i) {
      const int64_t waited = world.opens[i + 1] - failures[i];
      EXPECT_GE(waited, c.waits[i] * SECOND) << "attempt " << i + 1;
      EXPECT_LE(waited, c.waits[i] * SECOND + c.waits[i] * 2 * MS + 10 * MS) << "attempt " << i + 1;
      // Slept, looking at the clock (and telling the watchdog) once a second.
      const auto alive = std::count_if(world.lines.begin(), world.lines.end(), [&](const Line& line) {
        return line.to == Said::To::alive && line.at >= failures[i] && line.at < world.opens[i + 1];
      });
      EXPECT_GE(alive, c.waits[i]) << "attempt " << i + 1;
      EXPECT_LE(alive, c.waits[i] + 1) << "attempt " << i + 1;
    }
    // On air again from the piece of the moment, its headers first.
    size_t on_air = 0;
    for (const Link& link : c.links) on_air += link.login == Login::ok ? 1 : 0;
    EXPECT_EQ(world.said(Said::To::out),
              std::vector<std::string>(on_air, std::string("connected to ") + WHERE));
    ASSERT_EQ(world.connections.size(), on_air);
    std::vector<bool> begun(on_air, false);
    for (const SentPage& page : world.pages) {
      if (begun[page.connection]) continue;
      begun[page.connection] = true;
      const double at = position(page.wall, world.seconds.at(page.serial));
      EXPECT_TRUE(page.first && at >= 0 && at < FakeWorld::length_of(world.seconds.at(page.serial)))
          << "connection " << page.connection << " begins with " << world.names.at(page.serial)
          << " at " << at << " s into it";
    }
    size_t audio_last = 0;
    for (const SentPage& page : world.pages)
      if (page.connection + 1 == on_air && is_audio(page)) ++audio_last;
    EXPECT_GT(audio_last, 40u);
    for (const std::string& status : world.said(Said::To::status))
      statuses.push_back(status.substr(0, status.find(':')));
    EXPECT_EQ(statuses.back(), "on air at radio.test");
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "waiting for the server"),
              static_cast<long>(c.waits.size()));
  }
}

TEST(RadioSchedule, EndsAtOnceOnAWrongPassword) {
  const std::string why = std::string("the server at ") + WHERE + " refused the source: wrong password";
  FakeWorld world;
  world.links = {Link{Login::refused, why}};
  EXPECT_EQ(world.run(), REFUSED_STATUS);
  EXPECT_EQ(world.said(Said::To::err), std::vector<std::string>{"quindelia-radio: " + why});
  EXPECT_EQ(world.opens.size(), 1u);
  EXPECT_TRUE(world.pages.empty());
  EXPECT_TRUE(world.said(Said::To::out).empty());
}

TEST(RadioSchedule, EndsWithOneLineWhenAPieceCannotBeMade) {
  const struct Case {
    const char* what;
    std::function<void(FakeWorld*)> set_up;
    std::string said;
  } cases[] = {
      {"the first piece", [](FakeWorld* w) { w->fails_at_second = START; },
       "the piece of 1797169357 cannot be encoded"},
      {"the piece after it", [](FakeWorld* w) { w->fails_at_second = START + 95; },
       "the piece of 1797169452 cannot be encoded"},
      {"the piano", [](FakeWorld* w) { w->render_fails_at = 0; },
       "Piece_1797169357: the piano cannot play"},
      {"a slice", [](FakeWorld* w) { w->render_fails_at = 30; },
       "Piece_1797169357: the piano cannot play"},
      {"no audio", [](FakeWorld* w) { w->no_audio = true; },
       "Piece_1797169357: the encoder made no audio"},
      {"the encoder's pages", [](FakeWorld* w) { w->bad_pages = true; },
       "Piece_1797169357: the encoder's pages cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    c.set_up(&world);
    EXPECT_EQ(world.run(), FAILED_STATUS);
    EXPECT_EQ(world.said(Said::To::err), std::vector<std::string>{"quindelia-radio: " + c.said});
  }
}

// The largest gap between the moments of `at` (nanoseconds into the run),
// from the start of the run to its end.
int64_t largest_gap(const std::vector<int64_t>& at, int64_t end) {
  int64_t gap = 0, before = 0;
  for (const int64_t moment : at) {
    gap = std::max(gap, moment - before);
    before = moment;
  }
  return std::max(gap, end - before);
}

TEST(RadioSchedule, KeepsTheWatchdogFedWhileItConnects) {
  // The unit's watchdog; the radio's notices paced as ServiceNotice paces
  // them.
  constexpr int64_t WATCHDOG = 60 * SECOND;
  const std::string none = "cannot connect to " + std::string(WHERE) +
                           " (four addresses: no answer within 10 s each)";
  const struct Case {
    const char* what;
    std::vector<Link> links;
    int64_t alive_within;  // the largest gap between the radio's turns that say so
    bool fed;              // the watchdog's largest gap under its interval
  } cases[] = {
      {"four addresses that never answer, 10 s each, twice, then the server",
       {Link{Login::failed, none, -1, 0, 0, 40 * SECOND}, Link{Login::failed, none, -1, 0, 0, 40 * SECOND},
        Link{}},
       SECOND + 10 * MS, true},
      // A step that overruns its deadlines by far (a call stuck in the
      // system) starves the watchdog, which then does its work.
      {"a step of the attempt stuck for 70 s",
       {Link{Login::failed, none, -1, 0, 0, SECOND, 70 * SECOND}, Link{}}, 71 * SECOND, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    world.links = c.links;
    world.stop_at = 3 * 60 * SECOND;
    EXPECT_EQ(world.run(), 0);
    expect_sound(world);
    std::vector<int64_t> alive, notices;
    int64_t sent_at = 0;
    for (const Line& line : world.lines) {
      if (line.to != Said::To::alive) continue;
      alive.push_back(line.at);
      if (watchdog_due(sent_at, UPTIME + line.at, WATCHDOG)) {
        sent_at = UPTIME + line.at;
        notices.push_back(line.at);
      }
    }
    EXPECT_LE(largest_gap(alive, world.ended), c.alive_within);
    const int64_t gap = largest_gap(notices, world.ended);
    if (c.fed) {
      EXPECT_LE(gap, WATCHDOG / 2 + 2 * SECOND) << "the watchdog's largest gap";
    } else {
      EXPECT_GT(gap, WATCHDOG) << "the watchdog's largest gap";
    }
    // And on air in the end, once the attempts are over.
    EXPECT_EQ(world.opens.size(), c.links.size());
    EXPECT_EQ(world.said(Said::To::out), std::vector<std::string>{std::string("connected to ") + WHERE});
  }
}

TEST(RadioSchedule, EndsTheStreamOnAirWhenAskedToStop) {
  const struct Case {
    const char* what;
    std::function<void(FakeWorld*)> set_up;
    bool on_air;          // a stream on air when the stop comes
    bool received;        // the server receives its end
  } cases[] = {
      {"waiting for the next page", [](FakeWorld* w) { w->stop_at = 30 * SECOND; }, true, true},
      {"rendering the piece on air at the start", [](FakeWorld* w) { w->stop_at = 100 * MS; },
       true, true},
      {"its first header sent", [](FakeWorld* w) { w->stop_after_pages = 1; }, true, true},
      {"its headers sent", [](FakeWorld* w) { w->stop_after_pages = 2; }, true, true},
      {"loading the piano for the next piece (the radio ends at once after its last words)",
       [](FakeWorld* w) {
         w->load = 200 * MS;
         w->stop_in_load_after = 500 * MS;
       },
       true, true},
      {"the pieces of a chain walked after a leap of the clock",
       [](FakeWorld* w) {
         w->moves = {{40 * SECOND, 600 * SECOND, 600 * SECOND}};
         w->stop_at = 40 * SECOND + 2 * MS;
       },
       true, true},
      // The server stopped reading 2 s into the stream: the exit waits
      // for it a second at most.
      {"sending to a server that stopped reading",
       [](FakeWorld* w) {
         w->links = {Link{Login::ok, "", 0}};
         w->stop_at = 5 * SECOND;
       },
       true, false},
      {"connecting", [](FakeWorld* w) {
         w->links = {Link{Login::failed, "no answer", -1, 0, 0, 40 * SECOND}};
         w->stop_at = 15 * SECOND;
       },
       false, false},
      {"waiting to retry", [](FakeWorld* w) {
         w->links = {Link{Login::failed, "no answer"}};
         w->stop_at = 500 * MS;
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    c.set_up(&world);
    EXPECT_EQ(world.run(), 0);
    expect_sound(world);
    ASSERT_GE(world.stop_seen, 0);
    // Within a second of the signal, a server that reads or not.
    EXPECT_LE(world.ended - world.stop_seen, SECOND + 10 * MS);
    ASSERT_EQ(!world.connections.empty(), c.on_air);
    if (!c.on_air) continue;
    // The last stream of the last connection ends: its headers, then a page
    // of its own after the last one sent, the last bytes handed over.
    ASSERT_GE(world.pages.size(), 3u);
    const SentPage& end = world.pages.back();
    EXPECT_TRUE(is_end_page(end)) << "the last page, number " << end.sequence << ", is no end";
    size_t of_stream = 0;
    for (const SentPage& page : world.pages) of_stream += page.serial == end.serial ? 1 : 0;
    EXPECT_EQ(of_stream, end.sequence + 1) << "a page of the stream on air missing";
    EXPECT_EQ(world.received.back() == world.connections.back().size(), c.received);
  }
}

TEST(RadioSchedule, EndsOnceWhenTheClockPassesTheLastSecondWithAName) {
  // The chain from START: pieces of 95, 95 and 85 s. Past the second of
  // the second piece the seconds have no name, as from the year 10000 on.
  const int64_t LAST = START + 95;
  const Link held_150s{Login::ok, "", -1, 0, 150 * SECOND};
  const Link none{Login::failed, "cannot connect (no answer within 10 s)"};
  const struct Case {
    const char* what;
    int64_t last_second;
    int64_t nameless;  // the first second without a name met
    std::vector<Link> links;
    std::vector<int64_t> played;  // the pieces said
    int64_t ends_within[2];       // the moment it ends, in seconds of the run
  } cases[] = {
      {"as the last piece with a name ends", LAST, LAST + 95, {Link{}}, {START, LAST}, {189, 191}},
      {"at the start", START - 1, START, {Link{}}, {}, {0, 0}},
      {"off air as the last piece ends: once back", LAST, LAST + 95,
       {held_150s, none, none, none, none, none, Link{}}, {START, LAST}, {213, 214}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    world.last_second = c.last_second;
    world.links = c.links;
    EXPECT_EQ(world.run(), NAMELESS_STATUS);
    expect_sound(world);
    const std::vector<std::string> errors = world.said(Said::To::err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "quindelia-radio: the chain ends: the second " +
                                 std::to_string(c.nameless) +
                                 " has no name with a four-digit year");
    EXPECT_EQ(world.opens.size(), c.played.empty() ? 0 : c.links.size());
    std::vector<int64_t> played;
    for (const Announced& announced : announcements(world)) played.push_back(announced.second);
    EXPECT_EQ(played, c.played);
    EXPECT_GE(world.ended, c.ends_within[0] * SECOND);
    EXPECT_LE(world.ended, c.ends_within[1] * SECOND);
    if (c.links.size() == 1 && !c.played.empty()) {
      // The last piece whole, ended by the encoder's own last page.
      size_t audio = 0;
      for (const SentPage& page : world.pages) audio += page.serial == LAST && is_audio(page) ? 1 : 0;
      EXPECT_EQ(audio, 95u * 4);
      EXPECT_TRUE(world.pages.back().last && !is_end_page(world.pages.back()));
    }
  }
}

// The MP3 chunks handed to the MP3 mount: each chunk's piece, the frame
// where its audio begins, and when it was sent.
struct Mp3Chunk {
  size_t connection;
  uint32_t serial;
  int64_t begin;
  timespec wall;
  int64_t at;  // time passed in the run
};

std::vector<Mp3Chunk> mp3_chunks(const FakeWorld& world) {
  std::vector<Mp3Chunk> chunks;
  for (const SentMp3& sent : world.mp3) {
    EXPECT_EQ(sent.bytes.size() % MP3_CHUNK_BYTES, 0u) << "MP3 sent that is not whole chunks";
    for (size_t at = 0; at + MP3_CHUNK_BYTES <= sent.bytes.size(); at += MP3_CHUNK_BYTES) {
      int64_t begin = 0;
      for (int i = 7; i >= 0; --i) begin = begin << 8 | sent.bytes[at + 4 + static_cast<size_t>(i)];
      chunks.push_back({sent.connection, read_le32(&sent.bytes[at]), begin, sent.wall, sent.at});
    }
  }
  return chunks;
}

// The MP3 mount fed from the same rendering as the Ogg Opus one, beside
// it: the Opus stream the same bytes, said the same, as without MP3; each
// piece's MP3 chunks in order, none twice, none more than a slice before
// its audio is due, each piece's first from the moment its first Opus
// audio page holds (with `whole`, every chunk after it, each within a slice
// of its moment); each piece's name the MP3 mount's title as it begins.
TEST(RadioSchedule, FeedsAnMp3MountFromTheSameRenderingBesideTheOpusOne) {
  const Link holds_30s{Login::ok, "", -1, 0, 30 * SECOND};
  Link late;  // the first connection made 37.4 s into the first piece
  late.connecting = 37400 * MS;
  const struct Case {
    const char* what;
    std::vector<Link> links;
    std::vector<ClockMove> moves;
    bool whole;
  } cases[] = {
      {"on air from the start", {Link{}}, {}, true},
      {"connected late, into the first piece", {late, Link{}}, {}, true},
      {"a server lost after half a minute, back", {holds_30s, Link{}}, {}, true},
      {"the wall clock steps 15 s, then back 4 s",
       {Link{}},
       {{40 * SECOND, 15 * SECOND, 0}, {60 * SECOND, -4 * SECOND, 0}},
       false},
      {"both clocks leap 55.6 h", {Link{}}, {{40 * SECOND, 200000 * SECOND, 200000 * SECOND}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld opus_only, both;
    for (FakeWorld* world : {&opus_only, &both}) {
      world->links = c.links;
      world->moves = c.moves;
      world->stop_at = 5 * 60 * SECOND;
      world->mp3_mount = world == &both;
      EXPECT_EQ(world->run(), 0);
      expect_sound(*world);
    }
    EXPECT_EQ(both.connections, opus_only.connections);
    for (const Said::To to : {Said::To::out, Said::To::piece, Said::To::err})
      EXPECT_EQ(both.said(to), opus_only.said(to));
    EXPECT_TRUE(opus_only.mp3.empty());

    std::vector<std::string> titles;
    for (const std::string& text : both.said(Said::To::piece))
      titles.push_back(text.substr(0, text.find(' ')));
    EXPECT_EQ(both.said(Said::To::title), titles);

    // The first Opus audio page of each piece on each connection.
    std::map<std::pair<size_t, uint32_t>, const SentPage*> first_audio;
    for (const SentPage& page : both.pages)
      if (is_audio(page) && first_audio.count({page.connection, page.serial}) == 0)
        first_audio[{page.connection, page.serial}] = &page;
    const std::vector<Mp3Chunk> chunks = mp3_chunks(both);
    ASSERT_FALSE(chunks.empty());
    std::map<std::pair<size_t, uint32_t>, int64_t> last;  // the begin of the last chunk sent
    for (const Mp3Chunk& chunk : chunks) {
      const std::string where = both.names.at(chunk.serial) + "'s MP3 from frame " +
                                std::to_string(chunk.begin) + " on connection " +
                                std::to_string(chunk.connection);
      // The slice the chunk was made with, which its audio begins before.
      const int64_t due = chunk.begin == 0 ? 0 : chunk.begin + MP3_DELAY;
      const int64_t at = frames_since(both.seconds.at(chunk.serial), chunk.wall);
      EXPECT_GE(at, due - SLICE) << where << " sent early";
      const auto key = std::make_pair(chunk.connection, chunk.serial);
      const auto before = last.find(key);
      if (before == last.end()) {
        ASSERT_EQ(first_audio.count(key), 1u) << where << " sent without its piece's audio";
        const int64_t page = both.begins.at({chunk.serial, first_audio[key]->sequence});
        EXPECT_EQ(due, page) << where << ": not the chunk of the moment the stream joins";
      } else {
        EXPECT_GT(chunk.begin, before->second) << where << " after frame " << before->second;
        if (c.whole) {
          EXPECT_EQ(due, (before->second == 0 ? 0 : before->second + MP3_DELAY) + SLICE)
              << where << " after frame " << before->second;
        }
      }
      if (c.whole) {
        EXPECT_LE(at, due + SLICE) << where << " sent late";
      }
      last[key] = chunk.begin;
    }
  }
}

// Two mounts, each a connection of its own: a break of one, or a login it
// is refused, leaves the other streaming as if alone. The Ogg Opus mount's
// bytes are those of a radio without an MP3 mount while the MP3 one comes
// and goes; the MP3 mount's chunks, on one connection, are those of a run
// where nothing broke, each within a slice of its moment, while the Ogg
// Opus one comes and goes. A mount that comes back goes on from the moment:
// the MP3 one with the chunk of that moment, the Ogg Opus one with the
// headers of the piece on air; each is tried again on its own, a second
// after it failed.
TEST(RadioSchedule, EachMountComesBackOnItsOwnWhileTheOtherStreamsOn) {
  const Link holds_40s{Login::ok, "", -1, 0, 40 * SECOND};
  const Link in_use{Login::failed, "the mount is in use", -1, 0, 0};
  const Link stalls{Login::ok, "", 0, 0, 0};  // takes nothing, until it is given up
  const struct Case {
    const char* what;
    std::vector<Link> opus;
    std::vector<Link> mp3;
    bool opus_breaks;  // else the MP3 mount breaks
    size_t opus_connections, mp3_connections;
    int64_t held;  // by the first connection of the mount that breaks
  } cases[] = {
      {"the MP3 mount lost after 40 s", {Link{}}, {holds_40s, Link{}}, false, 1, 2, 40 * SECOND},
      {"the MP3 mount in use twice at first", {Link{}}, {in_use, in_use, Link{}}, false, 1, 1, 0},
      {"the MP3 mount's server stops reading", {Link{}}, {stalls, Link{}}, false, 1, 2,
       10 * SECOND},
      {"the Ogg Opus mount lost after 40 s", {holds_40s, Link{}}, {Link{}}, true, 2, 1,
       40 * SECOND},
      {"the Ogg Opus mount in use twice at first", {in_use, in_use, Link{}}, {Link{}}, true, 1, 1,
       0},
  };
  // Both mounts streaming, nothing broken: the MP3 chunks to expect.
  FakeWorld steady;
  steady.mp3_mount = true;
  steady.mp3_links = {Link{}};
  steady.stop_at = 3 * 60 * SECOND;
  EXPECT_EQ(steady.run(), 0);
  expect_sound(steady);
  const std::vector<Mp3Chunk> steady_chunks = mp3_chunks(steady);
  ASSERT_FALSE(steady_chunks.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld alone, both;
    alone.links = both.links = c.opus;
    both.mp3_links = c.mp3;
    both.mp3_mount = true;
    alone.stop_at = both.stop_at = steady.stop_at;
    EXPECT_EQ(alone.run(), 0);
    EXPECT_EQ(both.run(), 0);
    expect_sound(both);
    EXPECT_EQ(both.connections.size(), c.opus_connections);
    EXPECT_EQ(both.mp3_connections, c.mp3_connections);
    const std::vector<Mp3Chunk> chunks = mp3_chunks(both);
    ASSERT_FALSE(chunks.empty());
    if (!c.opus_breaks) {
      // The Ogg Opus stream as if there were no MP3 mount, each page sent
      // when it was without it, within the spans taken to connect the MP3
      // mount.
      EXPECT_EQ(both.connections, alone.connections);
      EXPECT_EQ(both.opens, alone.opens);
      ASSERT_EQ(both.pages.size(), alone.pages.size());
      int64_t latest = 0;
      for (size_t i = 0; i < both.pages.size(); ++i)
        latest = std::max(latest, std::abs(both.pages[i].at - alone.pages[i].at));
      EXPECT_LE(latest, 200 * MS) << "an Ogg Opus page sent that much later or earlier";
      // The MP3 mount tried again a second after each failure, and back
      // with the chunk of the moment: none sent twice, none left out but
      // those of its absence.
      ASSERT_EQ(both.mp3_opens.size(), c.mp3.size());
      size_t next = 0;  // in steady_chunks
      for (size_t i = 0; i < chunks.size(); ++i) {
        const Mp3Chunk& chunk = chunks[i];
        while (next < steady_chunks.size() && (steady_chunks[next].serial != chunk.serial ||
                                               steady_chunks[next].begin != chunk.begin))
          ++next;
        ASSERT_LT(next, steady_chunks.size())
            << "chunk " << i << " of " << both.names.at(chunk.serial) << " from frame "
            << chunk.begin << " not in order, or not of the steady stream";
        const int64_t due = chunk.begin == 0 ? 0 : chunk.begin + MP3_DELAY;
        const int64_t at = frames_since(both.seconds.at(chunk.serial), chunk.wall);
        EXPECT_LE(at, due + SLICE) << "chunk " << i << " sent late";
        if (i > 0 && chunks[i - 1].connection != chunk.connection) {
          EXPECT_LT(chunk.at - both.mp3_opens.back(), SECOND) << "the MP3 mount back, silent";
        }
        ++next;
      }
      // Back on air, the MP3 mount's title is the piece of the moment again.
      if (c.mp3_connections > 1) {
        const auto back = std::find_if(chunks.begin(), chunks.end(), [&](const Mp3Chunk& chunk) {
          return chunk.connection == c.mp3_connections - 1;
        });
        ASSERT_NE(back, chunks.end());
        const auto title = std::find_if(both.lines.begin(), both.lines.end(), [&](const Line& line) {
          return line.to == Said::To::title && line.at >= both.mp3_opens.back();
        });
        ASSERT_NE(title, both.lines.end()) << "no title once the MP3 mount is back";
        EXPECT_EQ(title->text, both.names.at(back->serial));
      }
      for (size_t i = 1; i < both.mp3_opens.size(); ++i)
        EXPECT_LE(both.mp3_opens[i], both.mp3_opens[i - 1] + c.held + 3 * SECOND);
    } else {
      // The MP3 stream as if nothing broke, on its one connection.
      EXPECT_EQ(chunks.size(), steady_chunks.size());
      for (size_t i = 0; i < std::min(chunks.size(), steady_chunks.size()); ++i) {
        EXPECT_EQ(chunks[i].serial, steady_chunks[i].serial) << "chunk " << i;
        EXPECT_EQ(chunks[i].begin, steady_chunks[i].begin) << "chunk " << i;
        const int64_t due = chunks[i].begin == 0 ? 0 : chunks[i].begin + MP3_DELAY;
        const int64_t at = frames_since(both.seconds.at(chunks[i].serial), chunks[i].wall);
        EXPECT_LE(at, due + SLICE) << "chunk " << i << " sent late";
        EXPECT_GE(at, due - SLICE) << "chunk " << i << " sent early";
      }
      // The Ogg Opus mount back, its stream from the headers of the piece
      // on air (expect_sound holds each connection to that), tried again a
      // second after each failure.
      ASSERT_EQ(both.opens.size(), c.opus.size());
      for (size_t i = 1; i < both.opens.size(); ++i)
        EXPECT_LE(both.opens[i], both.opens[i - 1] + c.held + 3 * SECOND);
      ASSERT_FALSE(both.pages.empty());
      EXPECT_EQ(both.pages.back().connection + 1, c.opus_connections);
    }
  }
}

}  // namespace
