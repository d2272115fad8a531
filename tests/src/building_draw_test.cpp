// The heading between two points in each quadrant and at its edges, and the
// level-50 rule. Expected headings from a Python model of the rule (numpy
// single precision, the arcsine table built from its definition).
#include "src/building_draw.h"

#include "src/level_frame.h"

#include <gtest/gtest.h>

namespace {

TEST(HeadingBetween, Quadrants)
{
    struct Case {
        int32_t x1, z1, x2, z2, heading;
    } cases[] = {
        {0, 0, 300, 400, 419},   {0, 0, 400, -300, 1443}, {0, 0, -300, -400, 2467},
        {0, 0, -400, 300, 3491}, {0, 0, 0, 5, 0},        {0, 0, 0, -5, 2019},
        {0, 0, -5, 0, 3072},     {0, 0, 1, 1, 511},
        {100, 100, 100, 100, 0}, // equal points
        // A full ratio of 1 reads the arcsine's fine table at 0 (65536 & 63).
        {0, 0, 5, 0, 995},
        {1000, 2000, 1300, 2400, 419},
    };
    for (const Case &c : cases)
        EXPECT_EQ(heading_between(c.x1, c.z1, c.x2, c.z2), c.heading) << c.x2 << "," << c.z2;
}

TEST(Level50Check, OnlyLevel50)
{
    levelno = 49;
    EXPECT_EQ(level_50_check(), 0);
    levelno = 50;
    EXPECT_EQ(level_50_check(), 1); // no player has completed it
    levelno = 0;
}

} // namespace
