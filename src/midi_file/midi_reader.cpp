#include "midi_file/midi_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "midi_file/track_events.h"

namespace {

constexpr uint8_t META_TEXT = 0x01;
constexpr uint8_t META_COPYRIGHT = 0x02;
constexpr uint8_t META_TRACK_NAME = 0x03;
constexpr uint8_t META_TIME_SIGNATURE = 0x58;

constexpr int32_t STEPS_PER_QUARTER = 4;
constexpr int32_t CHANNELS = 16;
constexpr size_t HEADER_LENGTH = 6;
constexpr size_t CHUNK_HEAD = 8;
// A longer piece would make a score out of all proportion to its file: a
// few bytes of delta time can stand for hours of empty bars.
constexpr int64_t MAX_STEPS = int64_t{10000} * 16;  // ten thousand bars of 4/4

// Sixteen bytes: a file's largest track can hold some twenty million.
struct NoteEvent {
  int64_t tick;
  uint32_t order;  // place in the track, to keep the sort stable
  uint8_t pitch;
  bool on;
  uint8_t velocity;  // a note-on's
};

struct VoiceEvents {
  std::vector<NoteEvent> events;
  int32_t program = 0;
  bool noted = false;  // a note has begun: later program changes don't count
};

struct TempoEvent {
  int64_t tick;
  int32_t microseconds_per_quarter;
};

uint32_t big_endian(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

bool fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// A copy of the text, bounded by the event that holds it.
std::string text_of(const uint8_t* p, uint32_t length) { return std::string(p, p + length); }

bool on_grid(int64_t tick, int32_t ticks_per_step) {
  return tick % ticks_per_step == 0;
}

// A meta event: texts and tempo into `piece`, the track's name into
// `track_name`; `end_of_track` is set at the track's end.
bool use_meta_event(const TrackCursor& c, const TrackEvent& event, bool first_track,
                    ReadPiece* piece, std::vector<TempoEvent>* tempos, std::string* track_name,
                    bool* end_of_track, std::string* error) {
  const uint8_t* body = event.body;
  const uint32_t length = event.length;
  switch (event.meta_type) {
    case META_END_OF_TRACK:
      *end_of_track = true;
      break;
    case META_TRACK_NAME:
      if (track_name->empty()) *track_name = text_of(body, length);
      break;
    case META_TEXT:
      if (first_track) piece->texts.push_back(text_of(body, length));
      break;
    case META_COPYRIGHT:
      piece->copyrights.push_back(text_of(body, length));
      break;
    case META_SET_TEMPO:
      if (const int32_t us = tempo_of(event)) tempos->push_back({c.tick, us});
      break;
    case META_TIME_SIGNATURE:
      if (length < 2 || body[0] != 4 || body[1] != 2) {
        std::string metre = "?";
        if (length >= 2 && body[1] < 31)
          metre = std::to_string(body[0]) + "/" + std::to_string(1u << body[1]);
        return fail(error, where(c) + "the time signature is " + metre +
                               "; only 4/4 can be read");
      }
      break;
    default:
      break;
  }
  return true;
}

// A channel event: note events into the channel's events, numbered by
// `order`, and its program until its first note.
void use_channel_event(const TrackCursor& c, const TrackEvent& event,
                       VoiceEvents (&channels)[CHANNELS], uint32_t* order) {
  VoiceEvents& channel = channels[event.status & 0x0F];
  const uint8_t* data = event.body;
  switch (event.status >> 4) {
    case 0x8:
      channel.events.push_back({c.tick, (*order)++, data[0], false, 0});
      break;
    case 0x9:
      channel.events.push_back({c.tick, (*order)++, data[0], data[1] != 0, data[1]});
      channel.noted = channel.noted || data[1] != 0;
      break;
    case 0xC:
      if (!channel.noted) channel.program = data[0];
      break;
    default:
      break;  // controllers, pressure and pitch bend leave the notes alone
  }
}

// Room in each channel for its note events, counted ahead, so that a track
// of millions of notes takes their 16 bytes each and no more. A malformed
// event ends the count; reading the track says what is wrong with it.
void reserve_note_events(TrackCursor c, VoiceEvents (&channels)[CHANNELS]) {
  size_t counts[CHANNELS] = {};
  std::string ignored;
  TrackEvent event;
  while (c.pos < c.end && read_track_event(c, &event, &ignored)) {
    if (event.status == META_EVENT && event.meta_type == META_END_OF_TRACK) break;
    if ((event.status >> 4) == 0x8 || (event.status >> 4) == 0x9) ++counts[event.status & 0x0F];
  }
  for (int32_t k = 0; k < CHANNELS; ++k) channels[k].events.reserve(counts[k]);
}

// Reads one track chunk's events: texts and tempo into `piece`, note events
// into the track's sixteen channels.
bool read_track(TrackCursor c, bool first_track, ReadPiece* piece,
                std::vector<TempoEvent>* tempos, std::string* track_name,
                VoiceEvents (&channels)[CHANNELS], std::string* error) {
  uint32_t order = 0;
  while (c.pos < c.end) {
    TrackEvent event;
    if (!read_track_event(c, &event, error)) return false;
    if (event.status == META_EVENT) {
      bool end_of_track = false;
      if (!use_meta_event(c, event, first_track, piece, tempos, track_name, &end_of_track, error))
        return false;
      if (end_of_track) return true;
    } else if (event.status != SYSEX_EVENT && event.status != SYSEX_ESCAPE) {
      use_channel_event(c, event, channels, &order);
    }
  }
  return true;
}

// Takes out notes of no length: a note released at the tick it starts, later
// in the file, sounds not at all. Its release stays, since it also ends a
// note of that pitch that was sounding before.
void drop_empty_notes(std::vector<NoteEvent>& events) {
  constexpr size_t NONE = SIZE_MAX;
  size_t started[128];  // the unreleased note-on of each pitch
  std::fill(std::begin(started), std::end(started), NONE);
  std::vector<bool> dropped(events.size(), false);
  for (size_t i = 0; i < events.size(); ++i) {
    const NoteEvent& e = events[i];
    size_t& on = started[e.pitch & 0x7F];
    if (e.on) {
      on = i;
    } else {
      if (on != NONE && events[on].tick == e.tick) dropped[on] = true;
      on = NONE;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < events.size(); ++i)
    if (!dropped[i]) events[kept++] = events[i];
  events.resize(kept);
}

// Turns one channel's note events into notes on the grid. At one tick,
// releases come before new notes, whatever their order in the file; a
// release of a note that is not sounding is a rest's silent carrier.
bool make_notes(VoiceEvents& channel, int track, int32_t ticks_per_step,
                ReadVoice* voice, std::string* error) {
  drop_empty_notes(channel.events);
  // Room for a note at each note-on, and no more: what is kept of a large
  // file stays within twice its size.
  voice->notes.reserve(static_cast<size_t>(std::count_if(
      channel.events.begin(), channel.events.end(), [](const NoteEvent& e) { return e.on; })));
  std::sort(channel.events.begin(), channel.events.end(),
            [](const NoteEvent& a, const NoteEvent& b) {
              if (a.tick != b.tick) return a.tick < b.tick;
              if (a.on != b.on) return !a.on;
              return a.order < b.order;
            });
  int32_t sounding = -1;
  int64_t started = 0;
  int32_t velocity = 0;
  for (const NoteEvent& e : channel.events) {
    // The message's head, made only for a message.
    auto at = [&] {
      return where(TrackCursor{nullptr, 0, 0, track, e.tick}) + "note " + std::to_string(e.pitch);
    };
    if (!e.on) {
      if (e.pitch != sounding) continue;
      if (!on_grid(e.tick, ticks_per_step))
        return fail(error, at() + " ends off the sixteenth-note grid");
      if (e.tick / ticks_per_step > MAX_STEPS)
        return fail(error, at() + " ends after ten thousand bars: too long for a score");
      if (e.tick > started)
        voice->notes.push_back({sounding, static_cast<int32_t>(started / ticks_per_step),
                                static_cast<int32_t>((e.tick - started) / ticks_per_step),
                                velocity});
      sounding = -1;
      continue;
    }
    if (sounding >= 0)
      return fail(error, at() + " starts while note " + std::to_string(sounding) +
                             " still sounds: two notes at once in one voice");
    if (!on_grid(e.tick, ticks_per_step))
      return fail(error, at() + " starts off the sixteenth-note grid");
    if (e.tick / ticks_per_step > MAX_STEPS)
      return fail(error, at() + " starts after ten thousand bars: too long for a score");
    sounding = e.pitch;
    started = e.tick;
    velocity = e.velocity;
  }
  if (sounding >= 0) {
    TrackCursor at{nullptr, 0, 0, track, started};
    return fail(error, where(at) + "note " + std::to_string(sounding) + " never ends");
  }
  return true;
}

// The tempo at the start and its later changes, from the set-tempo events
// of every track in time order (at one tick, the later in the file holds).
void set_tempos(std::vector<TempoEvent>& tempos, int32_t ticks_per_step, ReadPiece* piece) {
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
  for (const TempoEvent& t : tempos) {
    const int64_t step = t.tick / ticks_per_step;
    if (step > MAX_STEPS) break;  // after any bar of the score
    std::vector<TempoChange>& changes = piece->tempo_changes;
    if (step == 0) {
      piece->microseconds_per_quarter = t.microseconds_per_quarter;
      continue;
    }
    if (!changes.empty() && changes.back().step == step) changes.pop_back();
    const int32_t before = changes.empty() ? piece->microseconds_per_quarter
                                           : changes.back().microseconds_per_quarter;
    if (t.microseconds_per_quarter != before)
      changes.push_back({static_cast<int32_t>(step), t.microseconds_per_quarter});
  }
}

}  // namespace

bool read_midi(const uint8_t* data, size_t size, ReadPiece* piece, std::string* error) {
  *piece = ReadPiece();
  if (size < 4 || std::memcmp(data, "MThd", 4) != 0)
    return fail(error, "not a MIDI file: it does not begin with MThd");
  if (size < CHUNK_HEAD + HEADER_LENGTH)
    return fail(error, "truncated: the file ends within its header");
  const uint32_t header_length = big_endian(data + 4, 4);
  if (header_length < HEADER_LENGTH)
    return fail(error, "not a MIDI file: its header is " + std::to_string(header_length) +
                           " bytes long, not 6");
  if (header_length > size - CHUNK_HEAD)
    return fail(error, "truncated: the file ends within its header");
  const uint32_t format = big_endian(data + 8, 2);
  const uint32_t tracks = big_endian(data + 10, 2);
  const uint32_t division = big_endian(data + 12, 2);
  if (format > 1)
    return fail(error, "format " + std::to_string(format) +
                           ": only formats 0 and 1 can be read");
  if (division & 0x8000)
    return fail(error, "the division counts SMPTE frames; only ticks per quarter note can be read");
  if (division == 0 || division % STEPS_PER_QUARTER != 0)
    return fail(error, "the division of " + std::to_string(division) +
                           " ticks per quarter note is not a multiple of 4");
  const auto ticks_per_step = static_cast<int32_t>(division / STEPS_PER_QUARTER);

  size_t pos = CHUNK_HEAD + header_length;
  std::vector<TempoEvent> tempos;
  uint32_t track = 0;
  while (track < tracks) {
    if (size - pos < CHUNK_HEAD)
      return fail(error, "truncated: the header announces " + std::to_string(tracks) +
                             " tracks and the file holds " + std::to_string(track));
    const uint32_t length = big_endian(data + pos + 4, 4);
    const bool is_track = std::memcmp(data + pos, "MTrk", 4) == 0;
    pos += CHUNK_HEAD;
    if (length > size - pos)
      return fail(error, "truncated: " +
                             (is_track ? "track " + std::to_string(track + 1) : std::string("a chunk")) +
                             " is " + std::to_string(length) + " bytes long and " +
                             std::to_string(size - pos) + " are left");
    if (!is_track) {  // chunks of other kinds are skipped, as the standard asks
      pos += length;
      continue;
    }
    TrackCursor cursor{data, pos + length, pos, static_cast<int>(track + 1), 0};
    VoiceEvents channels[CHANNELS];
    reserve_note_events(cursor, channels);
    std::string name;
    if (!read_track(cursor, track == 0, piece, &tempos, &name, channels, error))
      return false;
    if (track == 0) piece->title = name;
    int voices_here = 0;
    for (const VoiceEvents& channel : channels)
      voices_here += std::any_of(channel.events.begin(), channel.events.end(),
                                 [](const NoteEvent& e) { return e.on; });
    for (int32_t k = 0; k < CHANNELS; ++k) {
      ReadVoice voice;
      voice.channel = k;
      voice.program = channels[k].program;
      if (!make_notes(channels[k], static_cast<int>(track + 1), ticks_per_step, &voice, error))
        return false;
      if (voice.notes.empty()) continue;
      const std::string channel_name = "Channel " + std::to_string(k + 1);
      if (track == 0 || name.empty()) {
        voice.name = channel_name;
      } else if (voices_here == 1) {
        voice.name = name;
      } else {
        voice.name = name;
        voice.name.append(" (").append(channel_name).append(")");
      }
      piece->voices.push_back(std::move(voice));
    }
    pos += length;
    ++track;
  }
  if (piece->voices.empty()) return fail(error, "the file holds no notes");
  set_tempos(tempos, ticks_per_step, piece);
  return true;
}
