// The radio's signals: SIGINT and SIGTERM ask it to stop. They are held back
// except inside its waits, so that one that comes at any other moment is
// seen before the next wait begins, and between the short steps of its work
// (a slice of rendering, a write) the radio looks whether one is pending.
#ifndef QUINDELIA_RADIO_RADIO_SIGNALS_H_
#define QUINDELIA_RADIO_RADIO_SIGNALS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

/// Installs the radio's signal handling: SIGINT and SIGTERM ask it to stop,
/// SIGPIPE is ignored (a server that drops the connection makes a write
/// fail instead of ending the program), and SIGINT and SIGTERM are held
/// back except while the radio waits (see wait_for), so that they always
/// cut a wait short.
void set_up_radio_signals();

/// Whether SIGINT or SIGTERM has asked the radio to stop, delivered or
/// still held back.
bool stop_requested();

/// Waits up to `seconds` (fractions allowed) for `events` on `fd` (none
/// when `fd` is -1), or until SIGINT or SIGTERM. Returns the events that
/// came (0 on a timeout or a signal).
short wait_for(int fd, short events, double seconds);

/// Waits up to `seconds` for the events of any of the `count` descriptors
/// `watched` asks for (their revents set), or until SIGINT or SIGTERM.
void wait_for_any(struct pollfd* watched, size_t count, double seconds);

/// Waits `seconds` or until SIGINT or SIGTERM.
inline void wait_seconds(double seconds) { wait_for(-1, 0, seconds); }

/// While one lives, SIGINT and SIGTERM end the process at once with status
/// 0, once `last_words` are written to the socket `fd` (if not -1), within
/// a second: for work in a library that takes longer than the radio may take
/// to stop (the piano's loading) and cannot be cut short otherwise. The
/// bytes must outlive it.
class UninterruptedWork {
 public:
  UninterruptedWork(int fd, const std::vector<uint8_t>& last_words);
  ~UninterruptedWork();
  UninterruptedWork(const UninterruptedWork&) = delete;
  UninterruptedWork& operator=(const UninterruptedWork&) = delete;
  UninterruptedWork(UninterruptedWork&&) = delete;
  UninterruptedWork& operator=(UninterruptedWork&&) = delete;
};

#endif  // QUINDELIA_RADIO_RADIO_SIGNALS_H_
