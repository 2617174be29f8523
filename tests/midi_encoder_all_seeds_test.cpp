// Encodes every one of the 65,536 pieces and checks that each is a complete,
// well-formed MIDI file within the sizes the composer's pieces can reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "compose/event_stream.h"
#include "test_support.h"

TEST(MidiEncoderAllSeeds, EveryPieceIsAWellFormedFile) {
  size_t smallest = SIZE_MAX, largest = 0;
  uint32_t shortest_track = UINT32_MAX, longest_track = 0;
  int failures = 0;

  for (int32_t seed = -32768; seed <= 32767; ++seed) {
    const Bytes file = piece_bytes(seed);
    const std::string error = check_midi_file(file, 10);
    const bool drained = stream_pop() == STREAM_EMPTY;
    if ((!error.empty() || !drained) && ++failures <= 5)
      ADD_FAILURE() << "seed " << seed << ": "
                    << (error.empty() ? "stream not drained" : error);
    if (!error.empty()) continue;
    smallest = std::min(smallest, file.size());
    largest = std::max(largest, file.size());
    // The voice tracks follow the 228 bytes of header and conductor track.
    for (size_t track = 228; track < file.size();) {
      const uint32_t length = read_u32(file, track + 4);
      shortest_track = std::min(shortest_track, length);
      longest_track = std::max(longest_track, length);
      track += 8 + length;
    }
  }

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(smallest, 2614u);
  EXPECT_EQ(largest, 7483u);
  EXPECT_EQ(shortest_track, 229u);
  EXPECT_EQ(longest_track, 1673u);
}
