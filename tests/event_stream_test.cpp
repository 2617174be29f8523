#include "compose/event_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

TEST(EventStream, FreshStreamIsEmptyOnEveryPop) {
  EXPECT_EQ(stream_pop(), STREAM_EMPTY);
  EXPECT_EQ(stream_pop(), STREAM_EMPTY);
}

TEST(EventStream, ValuesComeOutInTheOrderTheyWentIn) {
  const std::vector<int32_t> values = {9, END_OF_VOICE, 0, -7, 2147483647,
                                       -2147483647 - 1, 4};
  push_all(values);
  EXPECT_EQ(drain_stream(), values);
  EXPECT_EQ(stream_pop(), STREAM_EMPTY);
  EXPECT_EQ(stream_pop(), STREAM_EMPTY);
}

TEST(EventStream, DrainedStreamTakesNewValues) {
  push_all({1, 2});
  EXPECT_EQ(stream_pop(), 1);
  EXPECT_EQ(stream_pop(), 2);
  EXPECT_EQ(stream_pop(), STREAM_EMPTY);
  // The tail still names the freed node; a push must not link behind it.
  stream_push(3);
  EXPECT_EQ(stream_pop(), 3);
  EXPECT_EQ(stream_pop(), STREAM_EMPTY);
  push_all({4, 5, 6});
  EXPECT_EQ(stream_pop(), 4);
  stream_push(7);
  EXPECT_EQ(drain_stream(), (std::vector<int32_t>{5, 6, 7}));
}

TEST(EventStream, OrderHoldsAcrossBlocksWithPushesAndPopsInterleaved) {
  // Runs of sizes around the block size, so that the stream empties and
  // refills on, just before and just after block boundaries.
  int32_t next_in = 0, next_out = 0;
  for (const int run : {1, NODES_PER_BLOCK - 1, NODES_PER_BLOCK,
                        NODES_PER_BLOCK + 1, 3 * NODES_PER_BLOCK + 7}) {
    for (int i = 0; i < run; ++i) stream_push(next_in++);
    for (int i = 0; i < run / 2; ++i) ASSERT_EQ(stream_pop(), next_out++);
    for (int i = 0; i < run; ++i) stream_push(next_in++);
    while (next_out < next_in) ASSERT_EQ(stream_pop(), next_out++);
    ASSERT_EQ(stream_pop(), STREAM_EMPTY);
  }
}
