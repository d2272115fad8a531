// The game's shared utilities: its two random generators.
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
