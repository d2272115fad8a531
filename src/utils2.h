// The game's shared utilities: its two random generators and its integer
// distances.
#pragma once

#include <cstdint>

// The first generator's state: the game's random state (the digest and the
// replay read and set it).
extern uint32_t randomSeed;
// The second generator's state.
extern uint32_t randomSeed2;

// At every mode reset, in this order: the first state from the count
// register (the replay may then replace it), the second to 637453.
void seed_random();
void seed_random2();

// One step of the generator, then an integer in a..b (the upper end is
// reached only when the step's low 31 bits round up to 1.0).
int32_t random_range(int32_t a, int32_t b);
int32_t random_range2(int32_t a, int32_t b);

// Integer distances: differences in 32 bits, squares summed in 64 bits, the
// sum's single-precision square root truncated.
int32_t distance_3d(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2);
int32_t distance_2d(int32_t x1, int32_t z1, int32_t x2, int32_t z2);
