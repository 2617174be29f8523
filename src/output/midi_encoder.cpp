#include "output/midi_encoder.h"

#include <cstring>

#include "compose/event_stream.h"

namespace {

// The header chunk, the head of the conductor track and its five text events.
// Bytes 11 (track count), 12-13 (ticks per quarter note) and 20-21
// (conductor track length) are patched.
constexpr char HEADER_TEMPLATE[] =
    "MThd" "\0\0\0\6" "\0\1" "\0\12" "\0\0"
    "MTrk" "\0\0\0\316"
    "\0\377\3\11" "*Lirema**"
    "\0\377\1\21" "By Orsenka Torvek"
    "\0\377\2\42" "Copyright (c) 2026 Orsenka Torvek."
    "\0\377\2\23" "Free to use & share"
    "\0\377\1\40" "Velmarosse Quindelia O. Torvek  ";
constexpr size_t HEADER_SIZE = sizeof HEADER_TEMPLATE - 1;
static_assert(HEADER_SIZE == 153, "header template size");

// Set tempo at delta 0; bytes 4-6 are patched to the microseconds per quarter.
constexpr uint8_t TEMPO_EVENT[7] = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00};

// The time signature at delta 0 and the delta time of the conductor track's
// end of track. Element 4 is patched to the numerator, element 5 to the
// denominator's power of two.
constexpr int32_t TIME_SIGNATURE_EVENT[9] = {0, -1, 88, 4, 4, 2, 24, 8, 0};

// Ends the track before and opens a voice track up to its first note event.
// The length at 7-10 is a placeholder until the voice is complete; byte 26
// is the track-name digit, 28, 32 and 36 carry the channel and 37 the program.
constexpr char TRACK_PROLOGUE[] =
    "\377\57\0"
    "MTrk" "\0\0\3\74"
    "\0\377\41\1\0"
    "\0\377\3\7" "Staff-1"
    "\0\260\7\177"
    "\0\260\12\100"
    "\0\300\0"
    "\0";
constexpr size_t PROLOGUE_SIZE = sizeof TRACK_PROLOGUE - 1;
static_assert(PROLOGUE_SIZE == 39, "track prologue size");

constexpr uint8_t END_OF_TRACK[3] = {0xFF, 0x2F, 0x00};

// Bytes of a voice track behind its length field up to the first note event.
constexpr int32_t PROLOGUE_AFTER_LENGTH = 28;
constexpr int32_t LENGTH_FIELD_SIZE = 4;

void put_bytes(FILE* file, const void* bytes, size_t count) {
  std::fwrite(bytes, 1, count, file);
}

void put_byte(FILE* file, int32_t byte) { std::fputc(byte & 0xFF, file); }

// Note numbers, velocities and program numbers are MIDI data bytes; a value
// of 128 or more would be read as a status byte.
int32_t data_byte(int32_t value) {
  if (value < 0) return 0;
  return value > MAX_DATA_BYTE ? MAX_DATA_BYTE : value;
}

// Writes the delta time of `delay` steps as a variable-length quantity and
// returns its size: one byte below 128 ticks, two below 16,384.
int32_t put_delta_time(FILE* file, int32_t delay) {
  int64_t ticks = static_cast<int64_t>(delay) * TICKS_PER_STEP;
  if (ticks < 0) ticks = 0;
  if (ticks > MAX_DELTA_TIME) ticks = MAX_DELTA_TIME;
  const auto t = static_cast<uint32_t>(ticks);
  int32_t size = 1;
  while (size < 4 && (t >> (7 * size)) != 0) ++size;
  for (int32_t group = size - 1; group > 0; --group)
    put_byte(file, static_cast<int32_t>(0x80 | ((t >> (7 * group)) & 0x7F)));
  put_byte(file, static_cast<int32_t>(t & 0x7F));
  return size;
}

int32_t denominator_power(int32_t denominator, int32_t unchanged) {
  switch (denominator) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return unchanged;
  }
}

// Writes the note events of one voice until END_OF_VOICE and returns the
// size of its body, or -1 when the stream ran dry first.
int32_t put_voice_body(FILE* file, int32_t note_on_status) {
  int32_t body_length = 0;
  for (;;) {
    const int32_t note = stream_pop();
    if (note == STREAM_EMPTY) return -1;
    if (note == END_OF_VOICE) return body_length;
    put_byte(file, note_on_status);
    put_byte(file, data_byte(note));
    body_length += 2;

    const int32_t velocity = stream_pop();
    if (velocity == STREAM_EMPTY) return -1;
    if (velocity == END_OF_VOICE) return body_length;
    put_byte(file, data_byte(velocity));
    body_length += 1;

    const int32_t delay = stream_pop();
    if (delay == STREAM_EMPTY) return -1;
    if (delay == END_OF_VOICE) return body_length;
    body_length += put_delta_time(file, delay);
  }
}

// Overwrites the placeholder length of the voice track just written. The
// track length counts the end of track that the next write brings.
bool patch_track_length(FILE* file, int32_t body_length) {
  const long back = body_length + PROLOGUE_AFTER_LENGTH + LENGTH_FIELD_SIZE;
  if (std::fseek(file, -back, SEEK_CUR) != 0) return false;
  const int32_t length = body_length + PROLOGUE_AFTER_LENGTH + 3;
  for (uint16_t n = 4; n-- > 0;) put_byte(file, byte_of(length, n));
  return std::fseek(file, body_length + PROLOGUE_AFTER_LENGTH, SEEK_CUR) == 0;
}

}  // namespace

uint8_t byte_of(int32_t value, uint16_t n) {
  // Shifting the unsigned pattern keeps the same low byte as an arithmetic
  // shift for every n of 0 .. 3.
  if (n > 3) return value < 0 ? 0xFF : 0x00;
  return static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * n));
}

int32_t microseconds_per_quarter(int32_t tempo) {
  if (tempo * int64_t{MAX_MICROSECONDS} < 60000000) return MAX_MICROSECONDS;
  const int32_t microseconds = 60000000 / tempo;
  return microseconds < 1 ? 1 : microseconds;
}

bool encode_midi(FILE* file) {
  // The templates stay untouched; each encoding patches copies of them.
  uint8_t header[HEADER_SIZE];
  std::memcpy(header, HEADER_TEMPLATE, HEADER_SIZE);
  uint8_t tempo_event[sizeof TEMPO_EVENT];
  std::memcpy(tempo_event, TEMPO_EVENT, sizeof TEMPO_EVENT);
  int32_t time_signature[9];
  std::memcpy(time_signature, TIME_SIGNATURE_EVENT, sizeof time_signature);
  uint8_t prologue[PROLOGUE_SIZE];
  std::memcpy(prologue, TRACK_PROLOGUE, PROLOGUE_SIZE);

  // Nothing is written before the four header values are in hand.
  int32_t voice_count = stream_pop();
  if (voice_count == STREAM_EMPTY) return true;
  if (voice_count < 0) voice_count = 0;
  if (voice_count > MAX_VOICES) voice_count = MAX_VOICES;
  const int32_t conductor_length = 143 + 7 * voice_count;
  header[11] = byte_of(voice_count + 1, 0);
  header[12] = byte_of(TICKS_PER_QUARTER, 1);
  header[13] = byte_of(TICKS_PER_QUARTER, 0);
  header[20] = byte_of(conductor_length, 1);
  header[21] = byte_of(conductor_length, 0);

  const int32_t numerator = stream_pop();
  if (numerator == STREAM_EMPTY) return true;
  time_signature[4] = numerator;
  const int32_t denominator = stream_pop();
  if (denominator == STREAM_EMPTY) return true;
  time_signature[5] = denominator_power(denominator, time_signature[5]);
  const int32_t tempo = stream_pop();
  if (tempo == STREAM_EMPTY) return true;
  const int32_t microseconds = microseconds_per_quarter(tempo);
  tempo_event[4] = byte_of(microseconds, 2);
  tempo_event[5] = byte_of(microseconds, 1);
  tempo_event[6] = byte_of(microseconds, 0);

  // The conductor track; its end of track comes with the next write.
  put_bytes(file, header, HEADER_SIZE);
  for (int32_t voice = 0; voice < voice_count; ++voice)
    put_bytes(file, tempo_event, sizeof tempo_event);
  for (const int32_t element : time_signature) put_byte(file, element);

  int32_t note_on_status = 0x90;
  for (int32_t voice = 0; voice < voice_count; ++voice) {
    const int32_t program = stream_pop();
    if (program == STREAM_EMPTY) return true;
    prologue[37] = static_cast<uint8_t>(data_byte(program));
    put_bytes(file, prologue, PROLOGUE_SIZE);
    const int32_t body_length = put_voice_body(file, note_on_status);
    if (body_length < 0) return true;
    if (!patch_track_length(file, body_length)) return false;
    // The next voice: track-name digit, channel of the three status bytes.
    ++prologue[26];
    ++prologue[28];
    ++prologue[32];
    ++prologue[36];
    ++note_on_status;
  }
  put_bytes(file, END_OF_TRACK, sizeof END_OF_TRACK);
  return true;
}
