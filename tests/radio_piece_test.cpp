// The radio's pieces: each composed from its second, as its MIDI file, read
// back, named, and followed by the piece of the second at which it ends.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "chain/piece_chain.h"
#include "radio/radio_piece.h"
#include "test_support.h"

TEST(RadioPiece, IsThePieceOfItsSecondWithItsNameAndItsFollower) {
  ScopedTimeZone utc("UTC");
  // 2026-12-13 13:42:37 UTC, and seeds on both sides of the sign.
  for (const time_t second : {static_cast<time_t>(1797169357), static_cast<time_t>(0),
                              static_cast<time_t>(32768)}) {
    RadioPiece piece;
    std::string why;
    ASSERT_TRUE(compose_radio_piece(second, &piece, &why)) << why;
    const int32_t low = static_cast<int32_t>(second & 0xFFFF);
    EXPECT_EQ(piece.midi, piece_bytes(low >= 0x8000 ? low - 0x10000 : low)) << second;
    EXPECT_EQ(piece.next_second,
              next_piece_second(second, piece_sound_microseconds(piece.piece)));
    EXPECT_EQ(piece.frames, (piece.next_second - second) * 48000);
  }
  RadioPiece piece;
  std::string why;
  ASSERT_TRUE(compose_radio_piece(1797169357, &piece, &why));
  EXPECT_EQ(piece.name, "Piece_Sun_Dec_13_13_42_37_2026");
  // A second whose year has five digits has no name.
  EXPECT_FALSE(compose_radio_piece(static_cast<time_t>(253402300800), &piece, &why));
  EXPECT_EQ(why, "the second 253402300800 has no name with a four-digit year");
}
