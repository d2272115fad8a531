// Kind 7, the rail vehicle: level 13's line (z to x, single precision,
// rounded) and the bounce off either end (values from the level's line and
// the bounce rule).
#include "src/digger7.h"

#include "src/objectives.h"

#include <gtest/gtest.h>

namespace {

TEST(Digger7, Level13LineGivesXForZ)
{
    objectives = ObjectivesState{};
    set_level_ramp(13);
    ASSERT_TRUE(objectives.rampFlag);
    struct Case {
        int32_t z, x;
    } cases[] = {{1359, 203360}, {2000, 197849}, {3000, 189253}, {4750, 174208}, {8141, 145056}};
    for (const Case &c : cases)
        EXPECT_EQ(digger7_line_x(c.z * 32), c.x) << c.z;
    set_level_ramp(10);
    EXPECT_FALSE(objectives.rampFlag);
    objectives = ObjectivesState{};
}

TEST(Digger7, BounceOffEitherEnd)
{
    struct Case {
        const char *what;
        int16_t speed;
        int32_t back, front;
        int32_t sinceBack, sinceFront;
        int16_t result;
        int32_t backAfter, frontAfter;
    } cases[] = {
        {"front hit at 60", 60, 0, 1, 999999, 999999, -40, 999999, 0},
        {"back hit at -40", -40, 1, 0, 999999, 999999, 40, 0, 999999},
        {"front within 5 frames of a back stop", 60, 0, 1, 5, 999999, 0, 5, 0},
        {"front 6 frames after a back stop", 60, 0, 1, 6, 999999, -40, 6, 0},
        {"back within 5 frames of a front stop", -60, 1, 0, 999999, 5, 0, 0, 5},
        {"both spheres", 60, 1, 1, 999999, 999999, 0, 999999, 999999},
        {"neither sphere", 60, 0, 0, 3, 3, 60, 3, 3},
    };
    for (const Case &c : cases) {
        int32_t back = c.sinceBack, front = c.sinceFront;
        EXPECT_EQ(digger7_bounce(c.speed, c.back, c.front, &back, &front), c.result) << c.what;
        EXPECT_EQ(back, c.backAfter) << c.what;
        EXPECT_EQ(front, c.frontAfter) << c.what;
    }
}

} // namespace
