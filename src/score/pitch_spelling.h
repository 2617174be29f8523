// Spells MIDI note numbers as letters with at most one sharp or flat. The
// piece is read in spans of one major key each, a bar or part of one, found
// from the notes of all the staves together, and a pitch class sounding on
// several staves at once is spelt one way on all of them.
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

/// `pitch` spelled in `key`: as the key's scale spells it; a note outside
/// the scale is a natural where a white key plays it, otherwise a sharp in a
/// key of sharps (and C) and a flat in a key of flats.
SpelledPitch spell(int32_t pitch, int32_t key);

/// Position on the staff: seven steps to the octave, C4 is 28.
int32_t staff_step(const SpelledPitch& p);

/// A stretch of the piece spelt in one key, in sixteenths from its start.
struct HarmonicSpan {
  int32_t start;
  int32_t end;
  int32_t key;
  int32_t side;  // what its notes demand: -1 flats, 1 sharps, 0 either
};

/// The harmony of the piece, all staves together, as spans of one key each:
/// a bar whose notes fit one key is one span, a bar that fits none its
/// halves, a half that fits none its beats. The keys are those that, in
/// all, leave the fewest sixteenths of sounding notes outside their span's
/// key and change least from sharps to flats and back; where every key that
/// holds a span's notes is of flats, the span is spelt in flats, and in
/// sharps where all are of sharps.
std::vector<HarmonicSpan> harmonic_spans(const std::vector<ReadVoice>& voices);

/// The spelling of every note of every voice: each note in the key of the
/// span where it is struck, kept when it is held over; then one spelling for
/// the notes of one pitch class that sound at once on different staves (and
/// the notes that sound with those): the natural where any of them is one,
/// else the sharp or the flat that most of them have, the first struck's
/// between equals.
std::vector<std::vector<SpelledPitch>> spell_piece(const std::vector<ReadVoice>& voices);

#endif  // QUINDELIA_SCORE_PITCH_SPELLING_H_
