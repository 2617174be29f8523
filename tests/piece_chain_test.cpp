#include "chain/piece_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chain/note_decay_table.h"

namespace {

ReadPiece piece_ending_at(int32_t end_step, int32_t microseconds_per_quarter) {
  ReadPiece piece;
  piece.microseconds_per_quarter = microseconds_per_quarter;
  ReadVoice early, late;
  early.notes = {{60, 0, 1}};
  late.notes = {{64, 0, 1}, {67, end_step - 1, 1}};
  piece.voices = {late, early};
  return piece;
}

TEST(PieceChain, LengthRunsToTheLatestEndOfAnyVoice) {
  // 16 sixteenths at 120 quarters a minute: 2 s.
  EXPECT_EQ(piece_length_microseconds(piece_ending_at(16, 500000)), 2000000);
  // 3 sixteenths of 250001 / 4 us each is 187500.75 us: rounded up.
  EXPECT_EQ(piece_length_microseconds(piece_ending_at(3, 250001)), 187501);
  EXPECT_EQ(piece_length_microseconds(ReadPiece()), 0);
  // Twice as fast from step 8, then a change after the end that counts not.
  ReadPiece faster = piece_ending_at(16, 500000);
  faster.tempo_changes = {{8, 250000}, {16, 1000}};
  EXPECT_EQ(piece_length_microseconds(faster), 1500000);
}

// The microseconds of hundredths of a second in the table.
int64_t centiseconds(int value) { return int64_t{value} * 10000; }

TEST(PieceChain, SoundEndsAtTheLatestNoteEndByItsKeyAndVelocity) {
  // At 120 quarters a minute a step is 125000 us. Key 60 held at full
  // velocity dies away in several seconds; released, in about one.
  const int64_t held_loud = centiseconds(HELD_CENTISECONDS[60][DECAY_BANDS - 1]);
  const int64_t held_soft = centiseconds(HELD_CENTISECONDS[60][(75 - 1) / DECAY_VELOCITY_BAND]);
  const int64_t release = centiseconds(RELEASE_CENTISECONDS[60]);
  ASSERT_GT(held_loud, held_soft);
  ASSERT_GT(held_soft, release + 125000);
  const int32_t hold_steps = static_cast<int32_t>(2 * held_loud / 125000);  // past its decay
  const struct {
    const char* what;
    std::vector<std::vector<ReadNote>> voices;
    std::vector<TempoChange> tempos;
    int64_t sound;
  } cases[] = {
      {"no notes", {}, {}, 0},
      {"a short note: its release", {{{60, 0, 1, 127}}}, {}, 125000 + release},
      {"a held note: its decay", {{{60, 0, hold_steps, 127}}}, {}, held_loud},
      {"a softer one dies away sooner", {{{60, 0, hold_steps, 75}}}, {}, held_soft},
      {"the velocity the reader gives by default is the loudest",
       {{{60, 0, hold_steps}}}, {}, held_loud},
      {"from its note-on", {{{60, 8, hold_steps, 127}}}, {}, 8 * 125000 + held_loud},
      {"the latest end of any voice, not the last note",
       {{{60, 0, hold_steps, 127}}, {{60, 0, 1, 127}, {60, 4, 1, 127}}}, {}, held_loud},
      {"a short note after one held past its decay",
       {{{60, 0, hold_steps, 127}, {60, hold_steps, 1, 127}}}, {},
       (hold_steps + 1) * int64_t{125000} + release},
      {"each stretch at its tempo: twice as fast from step 2",
       {{{60, 0, 4, 127}}}, {{2, 250000}}, 2 * 125000 + 2 * 62500 + release},
      {"keys beyond the table are its ends'",
       {{{-3, 0, 1, 127}, {200, 0, 1, 127}}}, {},
       125000 + centiseconds(std::max(RELEASE_CENTISECONDS[0], RELEASE_CENTISECONDS[127]))},
  };
  for (const auto& c : cases) {
    ReadPiece piece;
    piece.microseconds_per_quarter = 500000;
    for (const auto& notes : c.voices) {
      piece.voices.emplace_back();
      piece.voices.back().notes = notes;
    }
    piece.tempo_changes = c.tempos;
    EXPECT_EQ(piece_sound_microseconds(piece), c.sound) << c.what;
  }
}

TEST(PieceChain, NextSecondIsTheSoundWithABreathRoundedUp) {
  const struct {
    int64_t second;
    int64_t sound;
    int64_t next;
  } cases[] = {
      {1000, 0, 1001},
      {1000, 2500000, 1003},         // whole seconds stay
      {1000, 2500001, 1004},         // a microsecond more is a second more
      {1000, 2499999, 1003},
      {-5, 187500000, -5 + 188},     // before 1970 too
      {(int64_t{1} << 40), 1, (int64_t{1} << 40) + 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_piece_second(c.second, c.sound), c.next) << c.second << " + " << c.sound;
}

}  // namespace
