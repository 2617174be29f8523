// Encodes every one of the 65,536 pieces and checks that each is a complete,
// well-formed MIDI file within the sizes the composer's pieces can reach, and
// that every byte of every piece is what it has always been.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "compose/event_stream.h"
#include "test_support.h"

TEST(MidiEncoderAllSeeds, EveryPieceIsAWellFormedFile) {
  size_t smallest = SIZE_MAX, largest = 0;
  uint32_t shortest_track = UINT32_MAX, longest_track = 0;
  int failures = 0;
  // 64-bit FNV-1a over the bytes of all files in seed order.
  uint64_t hash = 0xcbf29ce484222325u;
  uint64_t total_bytes = 0;

  for (int32_t seed = -32768; seed <= 32767; ++seed) {
    const Bytes file = piece_bytes(seed);
    for (const uint8_t byte : file) hash = (hash ^ byte) * 0x100000001b3u;
    total_bytes += file.size();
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
  // Computed independently of this program. Any change to any byte of any
  // piece changes it.
  EXPECT_EQ(total_bytes, 292670349u);
  EXPECT_EQ(hash, 0x29e2c357cb8afac5u) << std::hex << hash;
  EXPECT_EQ(smallest, 2614u);
  EXPECT_EQ(largest, 7483u);
  EXPECT_EQ(shortest_track, 229u);
  EXPECT_EQ(longest_track, 1673u);
}
