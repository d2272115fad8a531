// The integer distances: 32-bit differences, 64-bit sums, a single-precision
// square root truncated.
#include "src/utils2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(Utils2Distance, TwoAndThreeDimensions)
{
    const struct {
        int32_t a[3], b[3];
        int32_t d3, d2;  // d2 over x and z
    } rows[] = {
        {{0, 0, 0}, {3, 0, 4}, 5, 5},
        {{1, 1, 1}, {2, 2, 2}, 1, 1},
        {{0, 0, 0}, {100000, 0, 100000}, 141421, 141421},
        {{-5, 7, 9}, {-5, 7, 9}, 0, 0},
        {{0, 0, 0}, {0, 12, 0}, 12, 0},
        // The difference wraps in 32 bits: MAX - MIN is -1.
        {{std::numeric_limits<int32_t>::min(), 0, 0}, {std::numeric_limits<int32_t>::max(), 0, 0}, 1, 1},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(distance_3d(row.a[0], row.a[1], row.a[2], row.b[0], row.b[1], row.b[2]), row.d3);
        EXPECT_EQ(distance_2d(row.a[0], row.a[2], row.b[0], row.b[2]), row.d2);
    }
}

} // namespace
