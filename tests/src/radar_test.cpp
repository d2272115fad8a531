// The radar and the target arrow: directions by quadrant, the radar's zoom
// by the carrier's distance, the blips' windows, the needle without a
// target, and the arrow's absence without one.
#include "src/radar.h"

#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/sched.h"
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
        // Corners (x - 2, y - 2), (x - 2, y + 1), (x + 1, y + 1), (x + 1, y - 2).
        const int32_t x = 58 + c.pixels, y = 195;
        const int32_t corners[4][2] = {{x - 2, y - 2}, {x - 2, y + 1}, {x + 1, y + 1}, {x + 1, y - 2}};
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(radar.blips[0][0][k].x, corners[k][0]) << c.pixels << " corner " << k;
            EXPECT_EQ(radar.blips[0][0][k].y, corners[k][1]) << c.pixels << " corner " << k;
        }
    }
}

TEST_F(Radar, TheCarrierBlipSitsAtItsDistanceOverTheZoom)
{
    // (player - carrier) / zoom pixels right of the centre, truncated:
    // 1200 a pixel within 22000, 2400 up to 44000, 4800 beyond.
    const struct {
        int32_t distance;
        int32_t x;
    } rows[] = {{21600, 76}, {21599, 75}, {1200, 59}, {1199, 58}, {22000, 67},
                {43200, 76}, {43199, 75}, {86400, 76}, {86399, 75}};
    for (const auto &row : rows) {
        draw(-row.distance);
        EXPECT_EQ(radar.blips[0][0][0].x, row.x - 2) << row.distance;
        EXPECT_EQ(radar.blips[0][0][0].y, 195 - 2) << row.distance;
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

TEST_F(Radar, TheArrowBlinksWithinTwoHundredFiftyOfItsTarget)
{
    // Drawn when the carrier is at least 250 from the target, or the
    // retrace count modulo 30 is above 15. Its nine triangles follow the
    // ten vertices.
    struct Case {
        int32_t distance;
        uint32_t retraces;
        bool drawn;
    } cases[] = {{200, 15, false}, {200, 16, true}, {200, 29, true}, {200, 30, false}, {200, 45, false},
                 {200, 46, true},  {249, 0, false}, {250, 0, true},  {250, 15, true}, {9999998, 0, true},
                 {9999999, 0, false}};
    GfxCommand list[64];
    for (const Case &c : cases) {
        buildingCounters.aheadDistance = c.distance;
        buildingCounters.aheadX = 0;
        buildingCounters.aheadZ = c.distance * 32;
        scheduler.retraceCount = c.retraces;
        const GfxCommand *end = draw_target_arrow(list, &gfxFrames[0], 0, 0, 0, 0, 0);
        EXPECT_EQ(end != list, c.drawn) << c.distance << " at " << c.retraces;
    }
    scheduler.retraceCount = 0;
    buildingCounters.aheadZ = 2000 * 32;
    buildingCounters.aheadDistance = 2000;
    hudAlpha = 256; // a limit above 255 draws fully opaque
    const GfxCommand *end = draw_target_arrow(list, &gfxFrames[0], 0, 0, 0, 0, 0);
    EXPECT_EQ(list[9].w1, 0x00FF00FFu);
    EXPECT_EQ(list[7].w1, 0x00552048u);
    const uint8_t triangles[9][3] = {{0, 1, 2}, {0, 2, 3}, {3, 1, 0}, {1, 4, 2}, {4, 5, 2},
                                     {5, 3, 2}, {6, 7, 8}, {9, 6, 8}, {7, 9, 8}};
    const GfxCommand *t = list;
    while (t < end && t->w0 != 0x049000A0u)
        t++;
    ASSERT_LT(t + 10, end);
    for (int k = 0; k < 9; k++) {
        const uint8_t *v = triangles[k];
        EXPECT_EQ(t[1 + k].w0, 0xBF000000u) << k;
        EXPECT_EQ(t[1 + k].w1, static_cast<uint64_t>(v[0] * 10 << 16 | v[1] * 10 << 8 | v[2] * 10)) << k;
    }
}

TEST_F(Radar, TheArrowsColourFollowsTheCarriersDistanceToTheTarget)
{
    // The carrier at the origin, the target m model units along z: red
    // below 500, then t = (m - 500) / 1000 x 511 raises green to 255 and
    // lowers red from 510 - t down to 0, green above 1500. Below full
    // alpha the arrow blends (render mode 0x005041C8) at the limit.
    const struct {
        int32_t m;
        uint32_t colour;
    } rows[] = {
        {400, 0xFF0000C8},  {499, 0xFF0000C8},  {500, 0xFF0000C8},  {750, 0xFF7F00C8},
        {1000, 0xFFFF00C8}, {1002, 0xFEFF00C8}, {1250, 0x7FFF00C8}, {1500, 0x00FF00C8},
        {1501, 0x00FF00C8},
    };
    GfxCommand list[64];
    hudAlpha = 200;
    scheduler.retraceCount = 16; // past the blink
    for (const auto &row : rows) {
        buildingCounters.aheadDistance = row.m;
        buildingCounters.aheadX = 0;
        buildingCounters.aheadZ = row.m * 32;
        ASSERT_EQ(draw_target_arrow(list, &gfxFrames[0], 0, 0, 0, 0, 0) - list, 29) << row.m;
        EXPECT_EQ(list[7].w1, 0x005041C8u) << row.m;
        EXPECT_EQ(list[9].w0, 0xFA000000u);
        EXPECT_EQ(list[9].w1, row.colour) << row.m;
    }
    scheduler.retraceCount = 0;
}

} // namespace
