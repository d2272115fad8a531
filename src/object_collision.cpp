// The movable objects' collision passes (see object_collision.h).
#include "src/object_collision.h"

#include "src/building_draw.h"
#include "src/collision.h"
#include "src/ground.h"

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
