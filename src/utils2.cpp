#include "src/utils2.h"

#include "port/host/engine.h"
#include "port/sdk/os.h"
#include "src/game_seams.h"

#include <cmath>

uint32_t randomSeed;
uint32_t randomSeed2;

namespace {

constexpr uint32_t kRandomMultiplier = 1103515245u;
constexpr uint32_t kRandomIncrement = 12345u;
constexpr uint32_t kRandom2Seed = 637453u;

// Steps a state; the draw is a + (b - a) x f in single precision, f the low
// 31 bits over 2^31, rounded half up in double and truncated toward zero.
int32_t random_draw(uint32_t *state, int32_t a, int32_t b)
{
    *state = *state * kRandomMultiplier + kRandomIncrement;
    float f = static_cast<float>(*state & 0x7FFFFFFFu) * (1.0f / 2147483648.0f);
    int32_t span = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
    float v = static_cast<float>(a) + static_cast<float>(span) * f;
    return static_cast<int32_t>(static_cast<double>(v) + 0.5);
}

} // namespace

void seed_random()
{
    randomSeed = osGetCount();
    replay_note_reseed();
}

void seed_random2()
{
    randomSeed2 = kRandom2Seed;
}

int32_t random_range(int32_t a, int32_t b)
{
    return random_draw(&randomSeed, a, b);
}

int32_t random_range2(int32_t a, int32_t b)
{
    return random_draw(&randomSeed2, a, b);
}

namespace {

int32_t distance_of(int64_t sum)
{
    return engine_trunc_f2i(sqrtf(static_cast<float>(sum)));
}

int64_t square(int32_t a, int32_t b)
{
    int64_t d = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    return d * d;
}

} // namespace

int32_t distance_3d(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2)
{
    return distance_of(square(x1, x2) + square(y1, y2) + square(z1, z2));
}

int32_t distance_2d(int32_t x1, int32_t z1, int32_t x2, int32_t z2)
{
    return distance_of(square(x1, x2) + square(z1, z2));
}
