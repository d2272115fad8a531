// The picture's aspect and margin rules, and the target choice without a
// margin.
#include "port/host/gfx_wide.h"

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/port.h"

#include <gtest/gtest.h>

namespace {

TEST(GfxWideTest, AspectFollowsTheWindowOrTheFixedValueWithinLimits)
{
    struct Case {
        const char *name;
        float fixed;
        int w, h;
        float expected;
    };
    const Case cases[] = {
        {"a 4:3 window", -1.0f, 640, 480, 1.3333334f},
        {"just above 4:3 still reads 4:3", -1.0f, 13343, 10000, 1.3333334f},
        {"a 16:9 window", -1.0f, 1280, 720, 1280.0f / 720.0f},
        {"no height", -1.0f, 640, 0, 1.3333334f},
        {"wider than 32:9", -1.0f, 5000, 1000, 3.5555556f},
        {"headless and deterministic: 0 reads 4:3", 0.0f, 1280, 720, 1.3333334f},
        {"a fixed 21:9 ignores the window", 2.3333333f, 640, 480, 2.3333333f},
    };
    for (const Case &c : cases) {
        port_settings.aspect = c.fixed;
        EXPECT_FLOAT_EQ(gfx_wide_aspect(c.w, c.h), c.expected) << c.name;
    }
    port_settings.aspect = 0.0f;
}

TEST(GfxWideTest, MarginIsTheNearestWholeColumnCount)
{
    EXPECT_EQ(gfx_wide_margin(1.3333334f), 0);
    EXPECT_EQ(gfx_wide_margin(1.7777778f), 53);
    EXPECT_EQ(gfx_wide_margin(2.3333333f), 120);
    EXPECT_EQ(gfx_wide_margin(3.5555556f), 267);
    EXPECT_EQ(gfx_wide_margin(1.0f), 0);
}

TEST(GfxWideTest, WithoutMarginDrawsGoToTheConsoleImage)
{
    gfx_reset();
    gfx_wide_reset();
    gfx_backend_set(&gfx_null_backend);
    GfxState &s = gfx_machine.state;
    s.color_image = 0x1000;
    s.color_size = 2;
    s.color_width = 320;
    s.depth_image = 0x2000;
    gfx_wide_select_target();
    EXPECT_EQ(gfx_wide.target, nullptr);
    EXPECT_NE(gfx_wide.depth, nullptr);
    EXPECT_EQ(gfx_wide.depth_width, 320);
    EXPECT_EQ(gfx_wide.depth_offset, 0);
    s.color_width = 640;
    gfx_wide_select_target();
    EXPECT_EQ(gfx_wide.depth_width, 640);
    // A margin makes a 320-wide 16-bit image's depth rows wide.
    gfx_wide_set_margin(53);
    EXPECT_EQ(gfx_wide.depth_width, 640);
    s.color_width = 320;
    gfx_wide_select_target();
    EXPECT_EQ(gfx_wide.depth_width, 426);
    EXPECT_EQ(gfx_wide.depth_offset, 53);
    gfx_wide_reset();
}

}  // namespace
