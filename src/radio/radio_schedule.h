// The radio's policy on air, without I/O: which page of the chain is due
// and when, what to render next, how long to wait and for what, when to
// connect again, what to say, and when to stop. It is told the readings of
// the clocks, what became of the connection and the pages each slice of
// rendering made, and answers each with a step for the radio's shell to
// carry out (see radio_loop). The pieces of the chain come from a
// ChainPieces; their audio is rendered by the shell, as data to it: Ogg
// Opus pages, which set the stream's pace, and for an MP3 mount the MP3
// frames of the same rendering, handed to that mount beside the page that
// holds the same moment of the audio. Two mounts are two connections, each
// connected, lost and tried again on its own: the pages keep the pace of
// the clock while either is on air.
#ifndef QUINDELIA_RADIO_RADIO_SCHEDULE_H_
#define QUINDELIA_RADIO_RADIO_SCHEDULE_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "audio/ogg_pages.h"
#include "radio/icecast_login.h"
#include "radio/radio_piece.h"
#include "radio/stream_end.h"

/// The two clocks, read together: the wall clock places the stream on the
/// chain's seconds, the monotonic one (nanoseconds) times waits and spans.
struct RadioClocks {
  timespec wall{};
  int64_t monotonic = 0;
};

/// What became of composing a piece: made; or its second has no name (a
/// year beyond four digits), where the chain can go no further; or it
/// could not be made.
enum class Composed { made, nameless, failed };

/// The pieces of the chain, composed from their seconds; and whether the
/// radio is asked to stop, looked at between the pieces of a long walk
/// along the chain.
class ChainPieces {
 public:
  ChainPieces() = default;
  virtual ~ChainPieces() = default;
  ChainPieces(const ChainPieces&) = delete;
  ChainPieces& operator=(const ChainPieces&) = delete;
  ChainPieces(ChainPieces&&) = delete;
  ChainPieces& operator=(ChainPieces&&) = delete;

  virtual Composed compose(int64_t second, RadioPiece* piece, std::string* why) = 0;
  virtual bool stop_requested() = 0;
};

/// A piece's rendering under way, made and used by the shell; the schedule
/// only keeps it with its piece, and drops it when it drops the piece.
class RenderJob {
 public:
  RenderJob() = default;
  virtual ~RenderJob() = default;
  RenderJob(const RenderJob&) = delete;
  RenderJob& operator=(const RenderJob&) = delete;
  RenderJob(RenderJob&&) = delete;
  RenderJob& operator=(RenderJob&&) = delete;
};

/// A slice of a piece rendered: the Ogg pages it made, the MP3 frames it
/// made (none without an MP3 mount) and the frame of the piece where their
/// audio begins, the frames rendered so far, and whether that was all of
/// them (the stream ended).
struct RenderedSlice {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> mp3;
  int64_t mp3_begin = 0;
  int64_t rendered = 0;
  bool done = false;
};

/// A line for standard output or error, without its newline, or a word
/// for systemd's notify socket.
struct Said {
  enum class To {
    out,     // standard output
    piece,   // standard output, after the local time: a piece begins
    err,     // standard error
    ready,   // READY=1
    status,  // STATUS=text
    alive,   // WATCHDOG=1, as often as the watchdog wants it
    title,   // the MP3 mount's title (its ICY StreamTitle): a piece begins
  };
  To to = To::out;
  std::string text;
};

/// What the shell is to do: hand `send` to the connection (the Ogg Opus
/// mount's), `send_mp3` to the MP3 mount's, and say `said`, in that order,
/// then what `then` names.
struct Step {
  enum class Then {
    turn,                // the next turn: pump the connection or, without one, ask idle()
    wait,                // wait `seconds`, for nothing but a signal
    wait_on_connection,  // wait `seconds`, or until the connection can be pumped
    open,                // go on connecting mount `mount` and logging in for up to
                         // `seconds` (an attempt begun if none is under way), and
                         // tell opened()
    render,              // render `frames` more of `piece`, and tell rendered()
    stop,                // give the connection up to `seconds` to take what it was
                         // handed, close it, and end with `status`
  };
  std::vector<uint8_t> send;
  std::vector<uint8_t> send_mp3;
  std::vector<Said> said;
  // With render: what ends the stream on air, for the shell to send should
  // it have to end in the middle of the step (a signal while the piano
  // loads).
  std::vector<uint8_t> last_words;
  Then then = Then::turn;
  double seconds = 0;
  const RadioPiece* piece = nullptr;
  std::unique_ptr<RenderJob>* job = nullptr;  // the piece's rendering; empty before its first slice
  int64_t frames = 0;
  int status = 0;
  size_t mount = 0;  // with open
};

/// A mount the radio feeds, as the messages name it (host:port/mount), and
/// what it carries: the Ogg Opus pages, the MP3 frames, or both (one mount
/// alone is handed both, and takes the one it streams).
struct RadioMount {
  std::string where;
  bool ogg = true;
  bool mp3 = true;
};

/// A slice's MP3 frames among a piece's: where they lie in its `mp3`, and
/// the frame of the piece where their audio begins.
struct Mp3Chunk {
  size_t offset = 0;
  size_t size = 0;
  int64_t begin = 0;
};

/// A piece on air or next: its audio as far as it is rendered, its pages,
/// the frame of each page's first sample, and its MP3 frames.
struct ScheduledPiece {
  RadioPiece piece;
  int64_t start_frame = 0;  // where it begins on the stream's clock
  std::unique_ptr<RenderJob> job;
  std::vector<uint8_t> ogg;
  std::vector<OggPage> pages;
  std::vector<int64_t> page_begins;  // from the piece's first frame
  int64_t pre_skip = 0;
  std::vector<uint8_t> mp3;
  std::vector<Mp3Chunk> mp3_chunks;
  int64_t reached = 0;   // the last granule position seen
  int64_t rendered = 0;  // frames rendered so far
  bool ready = false;    // all of it rendered
};

/// The exit statuses: the server refused the password; a piece could not
/// be made; the clock has reached a second without a name (from the year
/// 10000 on, or before 1000), where the chain ends, once its last piece
/// with a name has been played.
constexpr int REFUSED_STATUS = 1;
constexpr int FAILED_STATUS = 3;
constexpr int NAMELESS_STATUS = 4;

class RadioSchedule {
 public:
  /// The chain that begins at the second `start`, streamed to `where`
  /// (host:port/mount, as the messages name the server).
  RadioSchedule(int64_t start, std::string where, ChainPieces* pieces);

  /// The same to each of `mounts` (one or two), each connected, lost and
  /// tried again on its own: the stream goes on while any is on air.
  RadioSchedule(int64_t start, std::vector<RadioMount> mounts, ChainPieces* pieces);

  /// The first piece composed, systemd told the radio is ready, and the
  /// first slice of the piece rendered before the radio connects: the
  /// chain's clock starts once its first audio pages exist (see
  /// start_clock), so that the stream begins with the piece's beginning
  /// however long the first slice takes (the whole piece is measured for
  /// its loudness before its first page is made).
  const Step& start();

  /// A turn without a mount on air: wait for a retry, or connect.
  const Step& idle(const RadioClocks& clocks);

  /// What became of connecting the mount the open step named; `why` says
  /// why not.
  const Step& opened(Login login, const std::string& why, const RadioClocks& clocks);

  /// A turn on air, the mounts on air pumped, with `queued` bytes still
  /// waiting in each (0 for a mount off air). The mount of the Ogg pages
  /// sets the pace: the radio waits for it when it takes less than the
  /// stream. An MP3 mount of its own that does is passed the MP3 frames
  /// it has no room for, so that it never holds the other back. A mount
  /// off air is connected again in the waits of the others.
  const Step& on_air(const std::vector<size_t>& queued, const RadioClocks& clocks);

  /// The connection of `mount` was lost (the shell has closed it), for
  /// `why`; the others stream on.
  const Step& lost(size_t mount, const std::string& why, const RadioClocks& clocks);

  /// The slice asked for was rendered; or it could not be, for `why`.
  const Step& rendered(RenderedSlice slice);
  const Step& render_failed(const std::string& why);

  /// Asked to stop (SIGINT, SIGTERM): the stream on air ended with its own
  /// page, then the end, with status 0.
  const Step& stopping();

  /// Whether any mount is on air, and whether `mount` is.
  bool connected() const;
  bool connected(size_t mount) const { return mounts_[mount].connected; }
  size_t mounts() const { return mounts_.size(); }

 private:
  Step& begin_step();
  Step& end_with(int status);
  Step& stop(int status, const std::string& why);
  Step& fail(const std::string& why) { return stop(failure_, why); }
  bool compose(int64_t second, RadioPiece* piece, std::string* why);
  std::vector<uint8_t> stream_end() const;
  Step& render(ScheduledPiece* slot);
  void wait(Step::Then then, double seconds);
  void queue(const ScheduledPiece& slot, size_t page);
  void queue_mp3(const ScheduledPiece& slot, int64_t until);
  void from_first_page();
  int64_t now_frame(const RadioClocks& clocks) const;
  void start_clock(const RadioClocks& clocks);
  bool compose_following(ScheduledPiece* slot, std::string* why);
  bool begin_chain(int64_t second, std::string* why);
  bool clock_moved(int64_t now, const RadioClocks& clocks);
  bool follow_clock(int64_t now, const RadioClocks& clocks, std::string* why);
  bool seek(int64_t now);
  void end_stream_on_air();
  void send_due(int64_t now, const RadioClocks& clocks);
  bool render_ahead(int64_t now, ScheduledPiece** slot, std::string* why);
  void say_lag(int64_t lag, int64_t monotonic);
  void say_piece(const ScheduledPiece& slot, int64_t from_frame);
  void wait_to_retry(size_t mount, const std::string& reason, int64_t monotonic);
  void wait_on_air(double seconds);
  void open_next(bool streaming, int64_t monotonic);
  bool carries_ogg() const;
  bool carries_mp3() const;

  // A mount's connection: on air, or being connected, or waiting to be
  // tried again, the wait growing at each failure.
  struct MountState {
    RadioMount name;
    bool connected = false;
    bool connecting = false;   // an attempt under way
    double retry = 0;          // the wait before the next attempt, in seconds
    int64_t retry_at = 0;      // on the monotonic clock
    int64_t connected_at = 0;
  };

  int64_t origin_;  // the second the chain began: frame 0 of the stream's clock
  std::string where_;  // every mount, as the messages name them together
  std::vector<MountState> mounts_;
  size_t opening_ = 0;  // the mount of the open step
  int64_t monotonic_ = 0;  // the monotonic clock of the turn on air
  ChainPieces* pieces_;
  Step step_;
  ScheduledPiece current_;
  std::unique_ptr<ScheduledPiece> upcoming_;
  ScheduledPiece* rendering_ = nullptr;  // the piece whose slice the shell renders
  size_t page_ = 0;        // the next page of current_ to send
  size_t mp3_chunk_ = 0;   // the next MP3 chunk of current_ to send
  size_t queued_ = 0;      // bytes waiting in the mount of the Ogg pages, this turn's too
  size_t mp3_queued_ = 0;  // and in an MP3 mount of its own
  bool mp3_apart_ = false;  // an MP3 mount of its own is on air
  StreamOnAir on_air_;     // the logical stream sent on this connection
  bool seek_ = false;      // page_ is to move to the page of the moment
  bool clock_waits_ = false;  // the chain's clock starts with its first audio page
  bool announce_ = false;  // the piece is to be said with its next page
  bool chain_ends_ = false;  // the piece after the one on air has no name
  int failure_ = FAILED_STATUS;  // the status of the last piece that could not be composed
  int64_t lag_said_at_ = 0;
  double clock_gap_ = 0;  // wall clock less monotonic clock, in seconds
  bool clock_gap_known_ = false;
};

#endif  // QUINDELIA_RADIO_RADIO_SCHEDULE_H_
