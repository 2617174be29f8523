// Composes every one of the 65,536 pieces and checks the facts that hold
// across the whole seed space.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "compose/composer.h"
#include "compose/event_stream.h"
#include "output/midi_encoder.h"
#include "test_support.h"

namespace {

struct Range {
  long long low = LLONG_MAX;
  long long high = LLONG_MIN;
  void add(long long v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
};

void expect_range(const Range& r, long long low, long long high,
                  const char* what) {
  EXPECT_EQ(r.low, low) << what;
  EXPECT_EQ(r.high, high) << what;
}

int32_t row_length(const int8_t* row) {
  int32_t n = 0;
  while (row[n] != PATTERN_END) ++n;
  return n;
}

}  // namespace

TEST(ComposerAllSeeds, FactsOfTheWholeSeedSpace) {
  Range notes, velocities, roots, phrases, voice_notes, sustained_notes,
      piece_notes, values, draws, lengths;
  int voices_on_the_limit = 0;
  // A piece lasts as long as its longest voice at its tempo, in
  // microseconds; seeds -15778 and 10383 (among others) reach the ends.
  Range duration;
  long long seed_minus_15778 = 0, seed_10383 = 0;
  int malformed = 0;

  for (int32_t seed = -32768; seed <= 32767; ++seed) {
    const PieceChoices choices = compose_piece_from_seed(seed);
    draws.add(draws_since(seed));
    const std::vector<int32_t> stream = drain_stream();
    values.add(static_cast<long long>(stream.size()));
    ParsedPiece piece;
    const std::string error = parse_piece(stream, &piece);
    if (!error.empty() || piece.voices.size() != 9) {
      if (++malformed <= 5) ADD_FAILURE() << "seed " << seed << ": " << error;
      continue;
    }

    int32_t notes_in_piece = 0;
    int32_t longest_voice = 0;
    for (int32_t v = 0; v < VOICE_COUNT; ++v) {
      const VoiceSection& voice = piece.voices[v];
      const int32_t length = voice_length(voice);
      lengths.add(length);
      longest_voice = std::max(longest_voice, length);
      if (length == VOICE_LENGTH_LIMIT) ++voices_on_the_limit;

      std::vector<int32_t> pitches;  // of the sounding notes, in order
      for (const Triple& t : voice.triples) {
        notes.add(t.note);
        if (t.velocity > 0) {
          velocities.add(t.velocity);
          pitches.push_back(t.note);
        }
      }
      const auto count = static_cast<int32_t>(pitches.size());
      voice_notes.add(count);
      if (v >= choices.broken_voice_count) sustained_notes.add(count);
      notes_in_piece += count;

      // A phrase plays its row PHRASE_PASSES times and starts on its root
      // (every row starts at offset 0); a voice past the limit ends with one
      // closing note after its last phrase.
      const int32_t row = choices.pattern_choice[v % choices.pattern_cycle];
      const int32_t per_phrase =
          PHRASE_PASSES * row_length(PATTERN_TABLE[row]);
      const int32_t phrase_notes =
          count - (length > VOICE_LENGTH_LIMIT ? 1 : 0);
      const int32_t phrase_count = (phrase_notes + per_phrase - 1) / per_phrase;
      phrases.add(phrase_count);
      for (int32_t p = 0; p < phrase_count; ++p)
        roots.add(pitches[static_cast<size_t>(p * per_phrase)]);
    }
    piece_notes.add(notes_in_piece);

    // Steps of a sixteenth note: four to the quarter, at the microseconds per
    // quarter note that the file carries.
    const long long microseconds = static_cast<long long>(longest_voice) *
                                   microseconds_per_quarter(choices.tempo) / 4;
    if (seed == -15778) seed_minus_15778 = microseconds;
    if (seed == 10383) seed_10383 = microseconds;
    duration.add(microseconds);
  }

  EXPECT_EQ(malformed, 0);
  EXPECT_EQ(voices_on_the_limit, 3281);
  expect_range(lengths, 1000, 1097, "voice length");
  expect_range(notes, 19, 98, "note numbers");
  expect_range(velocities, 75, 124, "velocities");
  expect_range(roots, 19, 87, "phrase roots");
  expect_range(phrases, 1, 10, "phrases per voice");
  expect_range(voice_notes, 22, 193, "sounding notes per voice");
  expect_range(sustained_notes, 22, 52, "sounding notes per sustained voice");
  expect_range(piece_notes, 223, 788, "sounding notes per piece");
  expect_range(values, 1378, 4777, "stream values");
  expect_range(draws, 249, 833, "draws");
  // From 2 min 24.5 s to 3 min 54.4 s, to the tenth of a second.
  EXPECT_EQ((duration.low + 50000) / 100000, 1445) << duration.low;
  EXPECT_EQ((duration.high + 50000) / 100000, 2344) << duration.high;
  EXPECT_EQ(seed_minus_15778, duration.low);
  EXPECT_EQ(seed_10383, duration.high);
}
