// Note values in a bar of 4/4 counted in sixteenths (0 .. 16): how a note or
// rest is split so that the values show the beats, and what each is called.
#ifndef QUINDELIA_SCORE_NOTE_VALUES_H_
#define QUINDELIA_SCORE_NOTE_VALUES_H_

#include <cstdint>

constexpr int32_t STEPS_PER_BAR = 16;
constexpr int32_t STEPS_PER_BEAT = 4;

/// Splits the span [start, end) of one bar into note values, written to
/// `lengths` (room for STEPS_PER_BAR); returns how many. A note's span
/// within one beat is one value; rests take no dotted values.
int32_t split_into_values(int32_t start, int32_t end, bool rest, int32_t* lengths);

/// MusicXML's name for the undotted value of a length of 1, 2, 3, 4, 6, 8,
/// 12 or 16 sixteenths ("16th" .. "whole"), and whether it is dotted.
const char* value_type(int32_t length);
bool value_dotted(int32_t length);

/// Whether a beam joins a note of [first_start, first_end) and the note
/// that follows it from `second_start`: eighths and sixteenths of one beat
/// with no rest between them are beamed together, so they are when the
/// second starts where the first ends, off the beat, and the first's last
/// value is shorter than a beat (the second's first value then is too).
bool joined_by_beam(int32_t first_start, int32_t first_end, int32_t second_start);

#endif  // QUINDELIA_SCORE_NOTE_VALUES_H_
