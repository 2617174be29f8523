/*
 * Merges a MIDI file's tracks into one stream of events in time order. Each track holds one event
 * decoded ahead, and a heap of track indices picks the one due first. start checks the chunks,
 * sets a cursor on each track and fills the heap; next then hands out the front event, moves the
 * clock to it and reads ahead in the same track. Call next only while next_frame is not INT64_MAX,
 * since pop needs a heap that is not empty.
 */
#include "audio/midi_sequence.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr size_t HEADER_LENGTH = 6;
constexpr size_t CHUNK_HEAD = 8;
constexpr int64_t FAR = std::numeric_limits<int64_t>::max();
// Frames per microsecond at 48 kHz: 48000 / 1000000, in lowest terms.
constexpr int64_t FRAMES_PER = 6;
constexpr int64_t MICROSECONDS_PER = 125;

uint32_t big_endian(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

bool fail(std::string* why, const std::string& message) {
  *why = message;
  return false;
}

// `units` plus `ticks` at `tempo`, or FAR where that passes what int64_t holds:
// a time no rendering reaches.
int64_t units_after(int64_t units, int64_t ticks, int64_t tempo) {
  // Dividing the room left, rather than multiplying the ticks, keeps the check itself from
  // overflowing. A time already at FAR has no room left and stays there.
  if (ticks > (FAR - units) / tempo) return FAR;
  return units + ticks * tempo;
}

}  // namespace

bool MidiSequence::start(std::vector<uint8_t> midi, std::string* why) {
  bytes_ = std::move(midi);
  const uint8_t* data = bytes_.data();
  const size_t size = bytes_.size();
  if (size < CHUNK_HEAD + HEADER_LENGTH || std::memcmp(data, "MThd", 4) != 0)
    return fail(why, "not a MIDI file");
  const uint32_t header_length = big_endian(data + 4, 4);
  if (header_length < HEADER_LENGTH || header_length > size - CHUNK_HEAD)
    return fail(why, "a MIDI header of " + std::to_string(header_length) + " bytes");
  const uint32_t format = big_endian(data + 8, 2);
  const uint32_t tracks = big_endian(data + 10, 2);
  division_ = big_endian(data + 12, 2);
  if (format > 1) return fail(why, "MIDI format " + std::to_string(format));
  // Zero is refused along with the SMPTE form because next_frame divides by the division.
  if (division_ == 0 || (division_ & 0x8000) != 0) return fail(why, "a division in SMPTE frames");

  // The tracks as the reader takes them: the first `tracks` track chunks,
  // chunks of other kinds passed over.
  size_t pos = CHUNK_HEAD + header_length;
  tracks_.clear();
  // The header's track count is only a claim, so the chunk heads that could still fit cap the
  // reservation: 65535 tracks claimed with 80 bytes left reserve 10.
  tracks_.reserve(std::min<size_t>(tracks, (size - pos) / CHUNK_HEAD));
  while (tracks_.size() < tracks) {
    // pos never passes size, so this unsigned subtraction cannot wrap; the length checks keep it
    // so.
    if (size - pos < CHUNK_HEAD) return fail(why, "a MIDI file cut short");
    const uint32_t length = big_endian(data + pos + 4, 4);
    const bool is_track = std::memcmp(data + pos, "MTrk", 4) == 0;
    pos += CHUNK_HEAD;
    if (length > size - pos) return fail(why, "a MIDI file cut short");
    if (is_track) {
      Track track{};
      // The cursor points into bytes_, which must stay unchanged while the tracks are being read.
      track.cursor = TrackCursor{data, pos + length, pos, static_cast<int>(tracks_.size() + 1), 0};
      tracks_.push_back(track);
    }
    pos += length;
  }
  heap_.clear();
  tick_ = 0;
  units_ = 0;
  tempo_ = 500000;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    // An empty track has no event to read ahead and never enters the heap.
    if (tracks_[t].cursor.pos == tracks_[t].cursor.end) continue;
    if (!read_ahead(t, why)) return false;
    push(t);
  }
  return true;
}

int64_t MidiSequence::next_frame() const {
  if (heap_.empty()) return FAR;
  const int64_t units = units_after(units_, tracks_[heap_.front()].cursor.tick - tick_, tempo_);
  if (units == FAR) return FAR;
  // units * 6 / (125 * division), without the product's overflow.
  const int64_t per = MICROSECONDS_PER * division_;
  // One quarter note at division 480 and tempo 500000 is 240000000 units; per is 60000, which
  // gives 4000 * 6 = 24000 frames, half a second. Fractions of a frame are dropped.
  return units / per * FRAMES_PER + units % per * FRAMES_PER / per;
}

bool MidiSequence::next(TrackEvent* event, std::string* why) {
  const size_t t = pop();
  const Track& track = tracks_[t];
  *event = track.event;
  // The clock reaches this event at the old tempo before the event can change it, as a new tempo
  // counts only for the ticks after it.
  units_ = units_after(units_, track.cursor.tick - tick_, tempo_);
  tick_ = track.cursor.tick;
  // A result of 0 leaves the tempo alone, which also keeps units_after from dividing by zero.
  if (const int32_t tempo = tempo_of(*event)) tempo_ = tempo;
  const bool ended = event->status == META_EVENT && event->meta_type == META_END_OF_TRACK;
  if (ended || track.cursor.pos == track.cursor.end) return true;
  if (!read_ahead(t, why)) return false;
  push(t);
  return true;
}

bool MidiSequence::read_ahead(size_t track, std::string* why) {
  return read_track_event(tracks_[track].cursor, &tracks_[track].event, why);
}

// The heap puts the earliest event first, and of events at one tick the
// first track's, as a player goes through its tracks in order.
bool MidiSequence::later(size_t a, size_t b) const {
  // The standard heap keeps its greatest element in front, so later counts as greater. With tracks
  // 0 and 2 both at tick 96, later(2, 0) is true and track 0 comes out first.
  const int64_t ta = tracks_[a].cursor.tick;
  const int64_t tb = tracks_[b].cursor.tick;
  return ta != tb ? ta > tb : a > b;
}

void MidiSequence::push(size_t track) {
  heap_.push_back(track);
  std::push_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return later(a, b); });
}

// Takes the front track off before its cursor moves: the order is computed from the cursors, so
// advancing a track still in the heap would spoil it.
size_t MidiSequence::pop() {
  std::pop_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return later(a, b); });
  const size_t track = heap_.back();
  heap_.pop_back();
  return track;
}
