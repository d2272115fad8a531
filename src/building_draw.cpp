// The buildings' drawing (see building_draw.h).
#include "src/building_draw.h"

#include "port/host/engine.h"
#include "src/fixed_math.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

#include <cmath>

namespace {

constexpr int32_t SWITCH_LEVEL = 50;

} // namespace

int32_t heading_between(int32_t x1, int32_t z1, int32_t x2, int32_t z2)
{
    const int32_t dx = x2 - x1, dz = z2 - z1;
    if (dx == 0 && dz == 0)
        return 0;
    const float fx = (float)dx, fz = (float)dz;
    const float length = sqrtf(fx * fx + fz * fz);
    auto arc = [length](int32_t v) {
        return (int32_t)(asin_fraction((uint32_t)engine_round_f2i((float)v / length * 65536.0f)) / 16);
    };
    if (dx >= 0)
        return dz >= 0 ? arc(dx) : arc(-dz) + 1024;
    return dz < 0 ? arc(-dx) + 2048 : arc(dz) + 3072;
}

int32_t level_50_check()
{
    return levelno == SWITCH_LEVEL && !is_level_done(SWITCH_LEVEL);
}
