// The events of one track chunk of a Standard MIDI File, one at a time:
// each with its tick, its status (running status resolved) and its bytes,
// read without ever going past the chunk. The reader and the piano's player
// both walk tracks with it, so that what one accepts the other plays.
#ifndef QUINDELIA_MIDI_FILE_TRACK_EVENTS_H_
#define QUINDELIA_MIDI_FILE_TRACK_EVENTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint8_t META_EVENT = 0xFF;
constexpr uint8_t SYSEX_EVENT = 0xF0;
constexpr uint8_t SYSEX_ESCAPE = 0xF7;
constexpr uint8_t META_END_OF_TRACK = 0x2F;
constexpr uint8_t META_SET_TEMPO = 0x51;

/// Where reading stands in one track, and where a message says it stands.
struct TrackCursor {
  const uint8_t* data = nullptr;
  size_t end = 0;  // the end of the chunk's events in `data`
  size_t pos = 0;
  int track = 0;   // 1 for the first track
  int64_t tick = 0;
  uint8_t running_status = 0;
};

/// One event. For a channel event `body` holds its one or two data bytes;
/// for a meta event (`status` META_EVENT, of `meta_type`) and a system
/// exclusive event, the bytes that follow its length.
struct TrackEvent {
  uint8_t status = 0;
  uint8_t meta_type = 0;
  const uint8_t* body = nullptr;
  uint32_t length = 0;
};

/// "track T, tick N: ", the head of a message about where `c` stands.
std::string where(const TrackCursor& c);

/// Reads the event at the cursor (which must be before the chunk's end) and
/// moves the cursor and its tick past it. Returns false with `error` set to
/// one line, beginning with where it stands, when the event is malformed.
bool read_track_event(TrackCursor& c, TrackEvent* event, std::string* error);

/// The tempo of a set-tempo event's body, in microseconds per quarter note,
/// or 0 when the event gives none that can be used.
int32_t tempo_of(const TrackEvent& event);

#endif  // QUINDELIA_MIDI_FILE_TRACK_EVENTS_H_
