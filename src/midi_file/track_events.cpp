#include "midi_file/track_events.h"

#include <cstdio>

namespace {

// Data bytes that follow each channel status, by its high nibble 0x8 .. 0xE.
constexpr int CHANNEL_DATA_BYTES[7] = {2, 2, 2, 2, 1, 1, 2};

bool fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// A variable-length quantity of at most four bytes.
bool read_quantity(TrackCursor& c, uint32_t* value, const char* what, std::string* error) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (c.pos >= c.end)
      return fail(error, where(c) + what + " runs past the end of the track");
    const uint8_t byte = c.data[c.pos++];
    v = (v << 7) | (byte & 0x7Fu);
    if ((byte & 0x80) == 0) {
      *value = v;
      return true;
    }
  }
  return fail(error, where(c) + what + " is longer than four bytes");
}

// An event's delta time, which moves the cursor's tick on.
bool read_delta_time(TrackCursor& c, std::string* error) {
  uint32_t delta = 0;
  if (!read_quantity(c, &delta, "a delta time", error)) return false;
  c.tick += delta;
  return true;
}

// An event's status: its own byte, or the running status before a data byte.
bool read_status(TrackCursor& c, uint8_t* status, std::string* error) {
  if (c.pos >= c.end)
    return fail(error, where(c) + "an event runs past the end of the track");
  *status = c.data[c.pos];
  if (*status < 0x80) {
    if (c.running_status == 0)
      return fail(error, where(c) + "a data byte where an event should start");
    *status = c.running_status;
  } else {
    ++c.pos;
  }
  return true;
}

// The `length` bytes that follow, as the event's body.
bool take_body(TrackCursor& c, uint32_t length, const char* what, TrackEvent* event,
               std::string* error) {
  if (length > c.end - c.pos)
    return fail(error, where(c) + what + " runs past the end of the track");
  event->body = c.data + c.pos;
  event->length = length;
  c.pos += length;
  return true;
}

// A meta event after its status byte: its type, length and body.
bool read_meta_event(TrackCursor& c, TrackEvent* event, std::string* error) {
  if (c.pos >= c.end)
    return fail(error, where(c) + "a meta event runs past the end of the track");
  event->meta_type = c.data[c.pos++];
  uint32_t length = 0;
  return read_quantity(c, &length, "a meta event's length", error) &&
         take_body(c, length, "a meta event's length", event, error);
}

// A system exclusive event after its status byte: its length and body.
bool read_sysex_event(TrackCursor& c, TrackEvent* event, std::string* error) {
  uint32_t length = 0;
  return read_quantity(c, &length, "a system exclusive length", error) &&
         take_body(c, length, "a system exclusive length", event, error);
}

// A channel event's data bytes, each below 0x80.
bool read_channel_data(TrackCursor& c, TrackEvent* event, std::string* error) {
  const int data_bytes = CHANNEL_DATA_BYTES[(event->status >> 4) - 8];
  if (static_cast<size_t>(data_bytes) > c.end - c.pos)
    return fail(error, where(c) + "an event runs past the end of the track");
  event->body = c.data + c.pos;
  event->length = static_cast<uint32_t>(data_bytes);
  for (int i = 0; i < data_bytes; ++i)
    if (c.data[c.pos++] >= 0x80)
      return fail(error, where(c) + "a status byte where a data byte belongs");
  return true;
}

}  // namespace

std::string where(const TrackCursor& c) {
  return "track " + std::to_string(c.track) + ", tick " + std::to_string(c.tick) + ": ";
}

bool read_track_event(TrackCursor& c, TrackEvent* event, std::string* error) {
  *event = TrackEvent();
  if (!read_delta_time(c, error) || !read_status(c, &event->status, error)) return false;
  if (event->status == META_EVENT) {
    c.running_status = 0;
    return read_meta_event(c, event, error);
  }
  if (event->status == SYSEX_EVENT || event->status == SYSEX_ESCAPE) {
    c.running_status = 0;
    return read_sysex_event(c, event, error);
  }
  if (event->status >= 0xF0) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", event->status);
    return fail(error, where(c) + "the status byte " + hex + " has no place in a file");
  }
  c.running_status = event->status;
  return read_channel_data(c, event, error);
}

int32_t tempo_of(const TrackEvent& event) {
  if (event.status != META_EVENT || event.meta_type != META_SET_TEMPO || event.length != 3)
    return 0;
  const uint8_t* p = event.body;
  return static_cast<int32_t>((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
}
