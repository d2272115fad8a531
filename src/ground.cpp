// Ground contact (see ground.h).
#include "src/ground.h"

namespace {

// The cross product of the edge (ax, az) -> (bx, bz) with the point.
float edge_cross(float ax, float az, float bx, float bz, float px, float pz)
{
    return (bx - ax) * (pz - az) - (bz - az) * (px - ax);
}

bool same_side(float point, float inner)
{
    return point == 0.0f || (point > 0.0f && inner > 0.0f) || (point < 0.0f && inner < 0.0f);
}

} // namespace

int32_t point_on_inner_side(float px, float pz, float ax, float az, float bx, float bz, float cx, float cz,
                            float u, float v)
{
    return same_side(edge_cross(ax, az, bx, bz, px, pz), edge_cross(ax, az, bx, bz, u, v)) &&
           same_side(edge_cross(ax, az, cx, cz, px, pz), edge_cross(ax, az, cx, cz, u, v)) &&
           same_side(edge_cross(bx, bz, cx, cz, px, pz), edge_cross(bx, bz, cx, cz, u, v));
}

int32_t point_in_triangle_float(int32_t x, int32_t z, int32_t x1, int32_t z1, int32_t x2, int32_t z2, int32_t x3,
                                int32_t z3)
{
    const float ax = (float)x1, az = (float)z1, bx = (float)x2, bz = (float)z2, cx = (float)x3, cz = (float)z3;
    const float u = ((bx + cx) / 2.0f + ax) / 2.0f, v = ((bz + cz) / 2.0f + az) / 2.0f;
    return point_on_inner_side((float)x, (float)z, ax, az, bx, bz, cx, cz, u, v);
}
