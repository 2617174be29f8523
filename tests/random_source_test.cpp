/*
 * Pins the random source to exact numbers: how a clock reading becomes a seed, and how each draw
 * steps one shared 32-bit state and returns a remainder of it. The state outlives a call, so each
 * drawing test seeds first.
 */
#include "compose/random_source.h"

#include <gtest/gtest.h>

#include <vector>

TEST(RandomSource, SeedKeepsLowSixteenBitsWithTheirSign) {
  const struct {
    long long clock;
    int32_t seed;
  } cases[] = {
      {0, 0},           {1, 1},
      {0x7FFF, 32767},  {0x8000, -32768},
      {0xFFFF, -1},     {0x10000, 0},
      {0x18000, -32768}, {65536LL * 26000 + 5, 5},
      {-1, -1},         {1796860799, -5249},
      {0x7FFFFFFFFFFFFFFFLL, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(seed_of_clock(static_cast<time_t>(c.clock)), c.seed)
        << "clock " << c.clock;
}

TEST(RandomSource, ReadingsAPieceApartGiveTheSameSeed) {
  for (time_t t = 1700000000; t < 1700000000 + 200; t += 7)
    EXPECT_EQ(seed_of_clock(t), seed_of_clock(t + 65536 * 3));
}

// The listed states fit state * 5377 + 13849 modulo 2^32: seed 1 gives 19226, and seed -1 gives
// 8472.
TEST(RandomSource, StatesAndDrawsFollowTheGenerator) {
  const struct {
    int32_t seed;
    std::vector<uint32_t> states;  // after each draw
    // Must be as long as `states`, as must `draws`: the loop indexes all three by its size.
    std::vector<uint32_t> bounds;
    std::vector<int32_t> draws;
  } cases[] = {
      {0,
       {13849, 74479922, 1046595915, 1139091044, 269193341},
       {40, 8, 4, 12, 8},
       {9, 2, 3, 1139091044 % 12, 269193341 % 8}},
      {1, {19226}, {40}, {26}},
      {0x7FFF, {176202008}, {40}, {8}},
      // The top bit is set: the unsigned remainder is 9, a signed one -7.
      {-32768, {4118787609u}, {40}, {9}},
      {-1, {8472}, {40}, {32}},
  };
  for (const auto& c : cases) {
    seed_random(c.seed);
    // Seeding makes no draw, and a negative seed is sign-extended: -1 becomes 0xFFFFFFFF.
    EXPECT_EQ(random_state(), static_cast<uint32_t>(c.seed));
    for (size_t i = 0; i < c.states.size(); ++i) {
      // Draw before reading the state: the result comes from the new state, 13849 % 40 = 9.
      EXPECT_EQ(random_below(c.bounds[i]), c.draws[i])
          << "seed " << c.seed << ", draw " << i;
      EXPECT_EQ(random_state(), c.states[i]) << "seed " << c.seed;
    }
  }
}

TEST(RandomSource, BoundOfOneStillAdvances) {
  seed_random(0);
  EXPECT_EQ(random_below(1), 0);
  EXPECT_EQ(random_state(), 13849u);
  EXPECT_EQ(random_below(1), 0);
  EXPECT_EQ(random_state(), 74479922u);
}

// Multiplier and increment both leave 1 modulo 8, so each step adds 1 to the low bits, and 7 wraps
// to 0.
TEST(RandomSource, LowThreeBitsCountUpWithEveryDraw) {
  for (const int32_t seed : {0, 1, 6, 12345, -32768, -1}) {
    seed_random(seed);
    int32_t previous = random_below(8);
    for (int i = 0; i < 20; ++i) {
      const int32_t next = random_below(8);
      EXPECT_EQ(next, (previous + 1) % 8) << "seed " << seed;
      previous = next;
    }
  }
}
