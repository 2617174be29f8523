// Spells MIDI note numbers as letters with at most one sharp or flat. Each
// bar of a staff is read in one major key, the one that holds most of the
// notes struck in it, and a pitch class sounding on several staves at once
// is spelt one way on all of them.
#ifndef QUINDELIA_SCORE_PITCH_SPELLING_H_
#define QUINDELIA_SCORE_PITCH_SPELLING_H_

#include <cstdint>
#include <vector>

#include "midi_file/midi_reader.h"

/// Keys are counted in fifths from C major: -5 (D-flat) .. 6 (F-sharp),
/// one for each of the twelve tonics.
constexpr int32_t FLATTEST_KEY = -5;
constexpr int32_t SHARPEST_KEY = 6;

struct SpelledPitch {
  char step;       // 'A' .. 'G'
  int32_t alter;   // -1, 0 or 1
  int32_t octave;  // scientific pitch notation: middle C is C4
};

/// The key for a bar whose struck notes have these pitch-class counts: the
/// one holding most of them; then one of at most four sharps or flats; then
/// the one nearest `previous_key` on the circle of fifths; then the one with
/// fewer sharps or flats; then the sharper one.
int32_t key_for_bar(const int32_t (&pitch_class_count)[12], int32_t previous_key);

/// `pitch` spelled in `key`: as the key's scale spells it; a note outside
/// the scale is a natural where a white key plays it, otherwise a sharp in a
/// key of sharps (and C) and a flat in a key of flats.
SpelledPitch spell(int32_t pitch, int32_t key);

/// Position on the staff: seven steps to the octave, C4 is 28.
int32_t staff_step(const SpelledPitch& p);

/// The spelling of each note of a voice: each bar in the key for the notes
/// struck in it (the key of the bar before while it holds none), a note in
/// the key of the bar where it is struck, which it keeps when tied over.
std::vector<SpelledPitch> spell_voice(const std::vector<ReadNote>& notes);

/// The spelling of every note of every voice: each voice as spell_voice
/// spells it, then one spelling for the notes of one pitch class that sound
/// at once on different staves (and the notes that sound with those): the
/// natural where any of them is one, else the sharp or the flat that most of
/// them have, the first struck's between equals.
std::vector<std::vector<SpelledPitch>> spell_piece(const std::vector<ReadVoice>& voices);

#endif  // QUINDELIA_SCORE_PITCH_SPELLING_H_
