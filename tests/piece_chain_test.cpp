#include "chain/piece_chain.h"

#include <gtest/gtest.h>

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

TEST(PieceChain, NextSecondIsTheEndWithItsReleaseRoundedUp) {
  const struct {
    int64_t second;
    int64_t length;
    int64_t next;
  } cases[] = {
      {1000, 0, 1002},
      {1000, 3000000, 1005},         // whole seconds stay
      {1000, 3000001, 1006},         // a microsecond more is a second more
      {1000, 2999999, 1005},
      {-5, 187500000, -5 + 190},     // before 1970 too
      {(int64_t{1} << 40), 1, (int64_t{1} << 40) + 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_piece_second(c.second, c.length), c.next) << c.second << " + " << c.length;
}

}  // namespace
