// The ground-plane point-in-triangle test: inside, outside, on an edge and
// at a vertex, either winding.
#include "src/ground.h"

#include <gtest/gtest.h>

namespace {

TEST(PointInTriangleFloat, EdgesCountAsInside)
{
    struct Case {
        int32_t x, z, in;
    } cases[] = {
        {10, 10, 1}, {50, 50, 1}, {0, 0, 1}, {100, 0, 1}, {0, 30, 1}, {51, 50, 0}, {-1, 0, 0}, {20, -1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(point_in_triangle_float(c.x, c.z, 0, 0, 100, 0, 0, 100), c.in) << c.x << "," << c.z;
        EXPECT_EQ(point_in_triangle_float(c.x, c.z, 0, 100, 100, 0, 0, 0), c.in) << c.x << "," << c.z;
    }
}

} // namespace
