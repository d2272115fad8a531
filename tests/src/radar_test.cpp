// The radar and the target arrow: directions by quadrant, the radar's zoom
// by the carrier's distance, the blips' windows, the needle without a
// target, and the arrow's absence without one.
#include "src/radar.h"

#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "tests/support/building_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(AngleBetween, DegreesByQuadrant)
{
    struct Case {
        int16_t bx, bz;
        float degrees;
    } cases[] = {
        {0, 0, 0.0f},      {0, 10, 0.0f},     {10, 10, 45.0f},    {10, 0, 90.0f},  {10, -10, 135.0f},
        {0, -10, 180.0f},  {-10, -10, 225.0f}, {-10, 0, 270.0f},  {-10, 10, 315.0f},
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(angle_between(100, 200, static_cast<int16_t>(100 + c.bx), static_cast<int16_t>(200 + c.bz)),
                    c.degrees, 0.1f)
            << c.bx << "," << c.bz;
    }
}

class Radar : public testing::Test {
protected:
    GfxCommand list_[256];
    long n_ = 0;
    void SetUp() override
    {
        building_fixture::reset_level();
        levelState.carrierPresent = 1;
        chaseCamera.yaw = 540.0f; // the disc unturned
        hudAlpha = 255;
        radar_reset();
    }
    void TearDown() override
    {
        levelState.carrierPresent = 0;
        chaseCamera.yaw = 0.0f;
        hudAlpha = 0;
        buildingCounters = BuildingCounters{};
        radar_reset();
    }
    void draw(int32_t carrier_x)
    {
        n_ = draw_radar(list_, &gfxFrames[0], 0, 0, 0, carrier_x, 0) - list_;
    }
    uint64_t zoom_word() const
    {
        for (long i = 0; i < n_; i++) {
            if (list_[i].w0 == 0xF5600900u)
                return list_[i].w1;
        }
        return 0;
    }
    int quads_of(const void *v) const
    {
        int k = 0;
        for (long i = 0; i < n_; i++)
            k += list_[i].w0 == 0x04300040u && list_[i].w1 == gfx_host_address(v);
        return k;
    }
};

TEST_F(Radar, TheZoomFollowsTheCarriersDistance)
{
    struct Case {
        int32_t distance;
        int32_t carrier;
        uint64_t word;
    } cases[] = {
        {21999, 1, 0x0105A96A}, {22000, 1, 0x01058160}, {43999, 1, 0x01058160},
        {44000, 1, 0x0105BD6F}, {90000, 0, 0x0105A96A},
    };
    for (const Case &c : cases) {
        levelState.carrierPresent = static_cast<uint8_t>(c.carrier);
        draw(-c.distance);
        EXPECT_EQ(zoom_word(), c.word) << c.distance;
    }
}

TEST_F(Radar, TheCarrierBlipShowsOnlyInsideItsWindow)
{
    // At zoom 4800 (44000 and more away, steady) 24 pixels right is x 82,
    // the window's edge; 25 is outside.
    struct Case {
        int32_t pixels;
        int shown;
    } cases[] = {{24, 1}, {25, 0}, {-24, 1}, {-25, 0}};
    for (const Case &c : cases) {
        draw(-c.pixels * 4800);
        EXPECT_EQ(quads_of(radar.blips[0][0]), c.shown) << c.pixels;
        EXPECT_EQ(radar.blips[0][0][0].x, 58 + c.pixels - 2) << c.pixels;
    }
}

TEST_F(Radar, WithoutATargetTheNeedleShowsButNotTheTargetBlip)
{
    draw(-50000);
    EXPECT_EQ(quads_of(radar.blips[0][1]), 0);
    EXPECT_EQ(quads_of(radarVertices + RADAR_NEEDLE), 1);
    int needles = 0;
    for (long i = 0; i < n_; i++)
        needles += list_[i].w0 == 0x01040040u && list_[i].w1 == gfx_host_address(&radar.needle[0]);
    EXPECT_EQ(needles, 1);
    EXPECT_EQ(radar.sweepAngle, 4.0f);
    // Without the carrier: no blips and no sweep.
    levelState.carrierPresent = 0;
    draw(-50000);
    EXPECT_EQ(quads_of(radar.blips[0][0]), 0);
    EXPECT_EQ(radar.sweepAngle, 4.0f);
}

TEST_F(Radar, TheArrowNeedsATarget)
{
    buildingCounters.aheadDistance = 9999999;
    GfxCommand list[64];
    EXPECT_EQ(draw_target_arrow(list, &gfxFrames[0], 0, 0, 0, 0, 0), list);
    buildingCounters.aheadDistance = 2000;
    buildingCounters.aheadX = 0;
    buildingCounters.aheadZ = 2000 * 32;
    GfxCommand *end = draw_target_arrow(list, &gfxFrames[0], 0, 0, 0, 0, 0);
    ASSERT_EQ(end - list, 29);
    // Far from the carrier: green at the HUD's alpha.
    EXPECT_EQ(list[9].w1, 0x00FF00FFu);
    EXPECT_EQ(list[18].w0, 0x049000A0u);
}

} // namespace
