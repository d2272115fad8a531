// Prints draws of the game's two random generators for a script to check:
//   mq_random_draws SEED A B COUNT
// Line 1: COUNT draws of random_range(A, B) with the first state set to SEED.
// Line 2: COUNT draws of random_range2(A, B) after seed_random2.
// Each line holds the draws separated by spaces.
#include "src/utils2.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s SEED A B COUNT\n", argv[0]);
        return 2;
    }
    uint32_t seed = static_cast<uint32_t>(strtoul(argv[1], nullptr, 0));
    int32_t a = static_cast<int32_t>(strtol(argv[2], nullptr, 0));
    int32_t b = static_cast<int32_t>(strtol(argv[3], nullptr, 0));
    int count = atoi(argv[4]);
    randomSeed = seed;
    for (int i = 0; i < count; i++)
        printf(i ? " %d" : "%d", random_range(a, b));
    printf("\n");
    seed_random2();
    for (int i = 0; i < count; i++)
        printf(i ? " %d" : "%d", random_range2(a, b));
    printf("\n");
    return 0;
}
