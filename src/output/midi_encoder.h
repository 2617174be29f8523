// Encodes the event stream as a format-1 Standard MIDI File: a conductor
// track and one track per voice, written front to back in one pass.
#ifndef QUINDELIA_OUTPUT_MIDI_ENCODER_H_
#define QUINDELIA_OUTPUT_MIDI_ENCODER_H_

#include <cstdint>
#include <cstdio>

constexpr int32_t TICKS_PER_QUARTER = 192;
constexpr int32_t TICKS_PER_STEP = TICKS_PER_QUARTER / 4;  // a sixteenth note

// Limits that keep every file well-formed whatever values the stream holds,
// as long as each voice ends where a note number would stand.
constexpr int32_t MAX_VOICES = 9;  // track names carry a single digit
constexpr int32_t MAX_DATA_BYTE = 127;
constexpr int32_t MAX_DELTA_TIME = 0x0FFFFFFF;     // four-byte delta time
constexpr int32_t MAX_MICROSECONDS = 0xFFFFFF;     // three-byte tempo

/// Byte `n` (0 for the least significant) of `value`.
uint8_t byte_of(int32_t value, uint16_t n);

/// Microseconds per quarter note for `tempo` quarter notes per minute, kept
/// within the 1 .. 0xFFFFFF that a set-tempo event can carry.
int32_t microseconds_per_quarter(int32_t tempo);

/// Pops the event stream and writes the MIDI file to `file`, which must be
/// open for update and empty. Stops early, leaving the file incomplete, when
/// the stream runs dry. An END_OF_VOICE after a note number or a velocity
/// ends the voice there, after a note event without its velocity or delta
/// time: the track is closed and its length is right, but the file is not a
/// well-formed MIDI file. Returns false when a length patch could not seek,
/// which leaves the file unusable; write errors show in ferror(file).
bool encode_midi(FILE* file);

#endif  // QUINDELIA_OUTPUT_MIDI_ENCODER_H_
