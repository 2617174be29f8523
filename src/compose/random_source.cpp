#include "compose/random_source.h"

namespace {

// Kept unsigned so that the multiply and add wrap modulo 2^32 without
// overflow; the bits are the same as those of a signed state.
uint32_t state = 1;

}  // namespace

int32_t seed_of_clock(time_t t) {
  // The conversion to unsigned is taken modulo 2^64, so negative readings keep
  // their two's complement low bits on every platform.
  const auto low = static_cast<int32_t>(static_cast<uint64_t>(t) & 0xFFFFu);
  return low >= 0x8000 ? low - 0x10000 : low;
}

void seed_random(int32_t seed) { state = static_cast<uint32_t>(seed); }

int32_t random_below(uint32_t n) {
  state = state * RANDOM_MULTIPLIER + RANDOM_INCREMENT;
  return static_cast<int32_t>(state % n);
}

uint32_t random_state() { return state; }
