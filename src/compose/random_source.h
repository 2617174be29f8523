// The one pseudo-random generator of the process: a 32-bit linear
// congruential generator whose state is seeded once from the clock.
#ifndef QUINDELIA_COMPOSE_RANDOM_SOURCE_H_
#define QUINDELIA_COMPOSE_RANDOM_SOURCE_H_

#include <cstdint>
#include <ctime>

constexpr uint32_t RANDOM_MULTIPLIER = 5377;
constexpr uint32_t RANDOM_INCREMENT = 13849;

/// The seed for a clock reading in seconds: its low 16 bits read as a signed
/// 16-bit number and widened with their sign (0x8000 gives -32768).
int32_t seed_of_clock(time_t t);

/// Replaces the generator state with `seed`.
void seed_random(int32_t seed);

/// Advances the state one step and returns the new state, read as unsigned,
/// modulo `n`. `n` must be at least 1.
int32_t random_below(uint32_t n);

/// The current generator state, as the 32-bit pattern it holds.
uint32_t random_state();

#endif  // QUINDELIA_COMPOSE_RANDOM_SOURCE_H_
