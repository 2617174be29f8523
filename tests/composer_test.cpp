/*
 * Composes pieces from chosen seeds and checks their choices, raw stream values and parsed voices
 * against fixed results and against rules that tie neighbouring notes and voices together. Most
 * tests go through one helper, which composes into the shared event stream, drains it and parses
 * the values into voices of note, velocity and delay triples. The stream outlives a piece, so it
 * must be emptied before the next composing, or leftovers would be read as part of it. The last
 * two tests call the rest and root steps directly.
 */
#include "compose/composer.h"

#include <gtest/gtest.h>

#include <vector>

#include "compose/event_stream.h"
#include "test_support.h"

namespace {

struct Composed {
  PieceChoices choices;
  std::vector<int32_t> values;
  ParsedPiece piece;
  int draws;
};

// Draining takes the values out of the shared stream, so a test can hold two pieces side by side.
// A parse error is recorded with EXPECT, since a fatal ASSERT cannot stand in a function that
// returns a value.
Composed compose(int32_t seed) {
  Composed c;
  c.choices = compose_piece_from_seed(seed);
  c.draws = draws_since(seed);
  c.values = drain_stream();
  const std::string error = parse_piece(c.values, &c.piece);
  EXPECT_EQ(error, "") << "seed " << seed;
  return c;
}

// The caller keeps `n` within the array behind `begin`.
std::vector<int32_t> vec(const int32_t* begin, size_t n) {
  return std::vector<int32_t>(begin, begin + n);
}

// Sounding notes of a voice, opening rest and releases left out.
std::vector<Triple> sounding(const VoiceSection& voice) {
  std::vector<Triple> notes;
  for (const Triple& t : voice.triples)
    if (t.velocity > 0) notes.push_back(t);
  return notes;
}

}  // namespace

TEST(Composer, SeedZeroPiece) {
  const Composed c = compose(0);
  EXPECT_EQ(c.choices.tempo, 79);
  EXPECT_EQ(c.choices.broken_voice_count, 2);
  EXPECT_EQ(c.choices.pattern_cycle, 4);
  EXPECT_EQ(c.choices.key_offset, 26);
  EXPECT_EQ(vec(c.choices.pattern_choice, 4),
            (std::vector<int32_t>{5, 6, 7, 0}));
  EXPECT_EQ(vec(c.choices.hold_length, 9),
            (std::vector<int32_t>{29, 44, 37, 34, 27, 34, 23, 32, 21}));

  // After four header values, with 9 voices first and tempo 79 last, comes voice 0's program 0,
  // then its triples: 36, 107, 4 sounds note 36 for 4 steps and 36, 0, 0 releases it. The fourth
  // note lasts 29 steps, which is hold_length[0].
  const std::vector<int32_t> opening = {
      9,  4,   4, 79, 0,  36, 107, 4, 36, 0,  0,  40, 110, 4, 40,
      0,  0,   43, 117, 4, 43, 0,  0,  40, 118, 29, 40, 0,  0};
  ASSERT_GE(c.values.size(), opening.size());
  EXPECT_EQ(std::vector<int32_t>(c.values.begin(),
                                 c.values.begin() + opening.size()),
            opening);
  EXPECT_EQ(c.values.size(), 2893u);
  EXPECT_EQ(c.draws, 512);

  std::vector<int32_t> lengths;
  for (const VoiceSection& v : c.piece.voices) lengths.push_back(voice_length(v));
  EXPECT_EQ(lengths, (std::vector<int32_t>{1030, 1056, 1073, 1054, 1030, 1061,
                                           1042, 1061, 1034}));

  // Voice 7 plays row 0, a single root, five times per phrase.
  const std::vector<Triple> notes = sounding(c.piece.voices[7]);
  // Voice 7 takes choice 7 % 4 = 3, which is row 0. From 76 the root drops by 41 to 35, then
  // climbs 7 semitones a phrase.
  std::vector<int32_t> roots;
  for (size_t i = 0; i < notes.size(); i += PHRASE_PASSES)
    roots.push_back(notes[i].note);
  EXPECT_EQ(roots, (std::vector<int32_t>{76, 35, 42, 49, 56, 63, 70}));
}

TEST(Composer, EveryNoteIsReleasedAtOnce) {
  const Composed c = compose(0);
  for (const VoiceSection& voice : c.piece.voices) {
    EXPECT_EQ(voice.program, 0);
    for (size_t i = 0; i < voice.triples.size(); ++i) {
      const Triple& t = voice.triples[i];
      if (t.velocity == 0) continue;
      // Fatal, because the next line reads the triple at i + 1.
      ASSERT_LT(i + 1, voice.triples.size());
      const Triple& release = voice.triples[i + 1];
      EXPECT_EQ(release.note, t.note);
      EXPECT_EQ(release.velocity, 0);
      EXPECT_EQ(release.delay, 0);
    }
  }
}

TEST(Composer, VoiceEndingOnTheLimitHasNoClosingNote) {
  // Seed 64: voice 1's last phrase ends exactly at 1000 steps.
  const Composed c = compose(64);
  const VoiceSection& voice = c.piece.voices[1];
  EXPECT_EQ(voice_length(voice), VOICE_LENGTH_LIMIT);
  // Without a closing note the last sounding note is a phrase's own last
  // note, held for the voice's hold length.
  const std::vector<Triple> notes = sounding(voice);
  EXPECT_EQ(notes.back().delay, c.choices.hold_length[1]);
}

// Seed -32768 shares its 15 low bits with seed 0, so the structure and tempo agree; only a sign
// that survives can move the key offset from 26 to 18.
TEST(Composer, HighBitSeedKeepsItsSign) {
  const Composed low = compose(0);
  const Composed high = compose(-32768);
  EXPECT_EQ(high.choices.key_offset, 18);
  EXPECT_EQ(high.values.size(), 2920u);
  EXPECT_EQ(high.choices.tempo, low.choices.tempo);
  EXPECT_EQ(high.choices.broken_voice_count, low.choices.broken_voice_count);
  EXPECT_EQ(high.choices.pattern_cycle, low.choices.pattern_cycle);
}

TEST(Composer, LowThreeBitsDecideTheStructure) {
  const struct {
    int32_t broken_voice_count;
    int32_t pattern_cycle;
    std::vector<int32_t> pattern_choice;
  } by_low_bits[8] = {
      {2, 4, {5, 6, 7, 0}}, {3, 1, {6, 7, 0, 1}}, {4, 2, {7, 0, 1, 2}},
      {5, 3, {0, 1, 2, 3}}, {6, 4, {1, 2, 3, 4}}, {7, 1, {2, 3, 4, 5}},
      {0, 2, {3, 4, 5, 6}}, {1, 3, {4, 5, 6, 7}},
  };
  // Each base is a multiple of 8, negative ones included, so `low` is the seed's low three bits:
  // -8 + 3 = -5 must give 5 broken voices, a cycle of 3 and rows 0 to 3.
  for (const int32_t base : {0, 8, 4096, -32768, -8}) {
    for (int32_t low = 0; low < 8; ++low) {
      const int32_t seed = base + low;
      const Composed c = compose(seed);
      const auto& expected = by_low_bits[low];
      EXPECT_EQ(c.choices.broken_voice_count, expected.broken_voice_count)
          << "seed " << seed;
      EXPECT_EQ(c.choices.pattern_cycle, expected.pattern_cycle)
          << "seed " << seed;
      EXPECT_EQ(vec(c.choices.pattern_choice, 4), expected.pattern_choice)
          << "seed " << seed;
      // Voice 0 opens with a one-step rest on note 60 exactly for odd seeds.
      const Triple& first = c.piece.voices[0].triples[0];
      if (low % 2 == 1) {
        EXPECT_EQ(first.note, 60);
        EXPECT_EQ(first.velocity, 0);
        EXPECT_EQ(first.delay, 1);
      } else {
        EXPECT_GT(first.velocity, 0) << "seed " << seed;
      }
    }
  }
}

TEST(Composer, OpeningRestNamesThePreviousVoicesLastPitch) {
  for (const int32_t seed : {0, 1, 777, -32768}) {
    const Composed c = compose(seed);
    for (size_t v = 1; v < c.piece.voices.size(); ++v) {
      const Triple& first = c.piece.voices[v].triples[0];
      // A release follows its note, so a silent first triple can only be a rest.
      if (first.velocity != 0) continue;
      const std::vector<Triple> before = sounding(c.piece.voices[v - 1]);
      EXPECT_EQ(first.note, before.back().note) << "seed " << seed;
    }
  }
}

TEST(Composer, ComposingAgainGivesTheSamePiece) {
  // Seed 1235 opens its first voice with a rest, which names the last pitch:
  // 60 at the start of every piece, whatever the piece before ended on.
  const Composed first = compose(1235);
  const Triple& rest = first.piece.voices[0].triples[0];
  ASSERT_EQ(rest.velocity, 0) << "the first voice must open with a rest";
  EXPECT_EQ(rest.note, INITIAL_LAST_PITCH);
  const Composed other = compose(-4321);
  // If the piece between ended on the initial pitch too, a pitch carried over from it would go
  // unnoticed.
  ASSERT_NE(other.piece.voices.back().triples.back().note, INITIAL_LAST_PITCH);
  const Composed again = compose(1235);
  EXPECT_EQ(again.values, first.values);
}

TEST(Composer, RestOfZeroPushesNothing) {
  play_rest(0);
  EXPECT_EQ(stream_pop(), STREAM_EMPTY);
}

// A fifth is 7 semitones. With key offset 26 the ceiling is 74: 67 + 7 = 74 stays, while 74 + 7 =
// 81 passes it and falls four octaves to 33.
TEST(Composer, RootWalksUpByFifthsUnderTheCeiling) {
  const struct {
    int32_t root, key_offset, next;
  } cases[] = {
      {26, 26, 33},  // far below the ceiling
      {67, 26, 74},  // lands on the ceiling, which is still played
      {74, 26, 33},  // past the ceiling: 41 semitones lower
      {76, 26, 35},  // a voice starting above the ceiling
      {84, 26, 43},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_root(c.root, c.key_offset), c.next) << "root " << c.root;
}
