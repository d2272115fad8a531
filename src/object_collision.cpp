// The movable objects' collision passes (see object_collision.h).
#include "src/object_collision.h"

#include "src/building_draw.h"
#include "src/collision.h"
#include "src/game_seams.h"
#include "src/ground.h"

#include <cstdlib>

namespace {

constexpr int32_t PROBE_RISE = 120;

} // namespace

int32_t nearestSurfaceOwner;

void heading_to(int32_t x1, int32_t z1, int32_t x2, int32_t z2)
{
    const int32_t h = heading_between(x1, z1, x2, z2);
    set_deflection_window(h + 1024, h - 1024);
}

int32_t point_in_triangle_xz(int32_t x, int32_t z, int32_t x0, int32_t z0, int32_t x1, int32_t z1, int32_t x2,
                             int32_t z2)
{
    return point_in_triangle_float(x, z, x0, z0, x1, z1, x2, z2);
}

int32_t nearest_surface_height(int32_t x, int32_t z, int32_t y)
{
    const int32_t probe = y + PROBE_RISE;
    uint8_t surface = 0;
    uint8_t key = 0;
    int32_t terrain = 0;
    const uint8_t *hit = nullptr, *cell = nullptr;
    const int32_t floor = find_floor_height(x, z, probe, 0, &surface);
    const int32_t top = find_object_top_height(x, z, probe, 0, &key);
    const int32_t found = find_terrain_height(x, z, probe, &terrain, &surface, &hit, &cell);
    const int64_t df = std::llabs((int64_t)floor - probe), dt = std::llabs((int64_t)terrain - probe),
                  dob = std::llabs((int64_t)top - probe);
    int32_t result;
    nearestSurfaceOwner = 0;
    if (found && !(dob < dt) && !(df < dt)) {
        result = terrain;
    } else if (!found && floor == NO_HEIGHT && top == NO_HEIGHT) {
        result = y;
    } else if (dob < df) {
        result = top;
        nearestSurfaceOwner = key;
    } else {
        result = floor;
    }
    return result < 0 ? 0 : result;
}
