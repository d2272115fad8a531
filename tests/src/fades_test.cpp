// Fades between modes: the pending mode becomes loop_done once 255 levels
// have passed at the fade's speed, counted in the scheduler's retraces.
#include "src/fades.h"
#include "src/vehicles.h"
#include "port/sdk/gu.h"

#include <cstring>

#include "src/drawtext.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/sched.h"

#include <gtest/gtest.h>

namespace {

struct FadeCase {
    const char *name;
    float seconds;          // 0: the quick fade
    uint32_t black_after;   // retraces until the mode changes
};

const FadeCase fadeCases[] = {
    {"one second", 1.0f, 60},
    {"a quarter second", 0.25f, 15},
    {"quick", 0.0f, 15},
    {"1.25 seconds", 1.25f, 75},
};

TEST(Fades, TheModeChangesWhenTheFadeReachesBlack)
{
    for (const FadeCase &c : fadeCases) {
        SCOPED_TRACE(c.name);
        fade_reset();
        master_switch_reset();
        scheduler.retraceCount = 1000;
        if (c.seconds > 0)
            fade_out_to(0x4000, c.seconds);
        else
            fade_out_quick_to(0x4000);
        EXPECT_EQ(areWeFading(), 1);
        scheduler.retraceCount = 1000 + c.black_after - 1;
        fade_step();
        EXPECT_EQ(loop_done, 0u);
        scheduler.retraceCount = 1000 + c.black_after;
        fade_step();
        EXPECT_EQ(loop_done, 0x4000u);
        EXPECT_EQ(areWeFading(), 0);
    }
}

TEST(Fades, ASecondFadeWhileOneIsPendingChangesNothing)
{
    fade_reset();
    master_switch_reset();
    scheduler.retraceCount = 0;
    fade_out_to(0x2, 0.25f);
    fade_out_to(0x4000, 0.25f);
    scheduler.retraceCount = 15;
    fade_step();
    EXPECT_EQ(loop_done, 0x2u);
}

TEST(Fades, ABlackFadeWaitsWhileAnotherModeIsAsked)
{
    fade_reset();
    master_switch_reset();
    scheduler.retraceCount = 0;
    fade_out_quick_to(0x2);
    loop_done = 0x8;
    scheduler.retraceCount = 20;
    fade_step();
    EXPECT_EQ(loop_done, 0x8u);
    EXPECT_EQ(areWeFading(), 1);
}

TEST(Fades, TheBlackRectangleCarriesTheLevelAsAlpha)
{
    fade_reset();
    master_switch_reset();
    game_mode = 0x4;
    modeFrameCount = 5;
    scheduler.retraceCount = 100;
    fade_out_to(0x8, 1.0f);
    scheduler.retraceCount = 130; // 30 x 4.25 = 127.5
    GfxCommand list[8];
    ASSERT_EQ(draw_fade(nullptr, list) - list, 7);
    const GfxCommand want[7] = {{0xE7000000, 0}, {0xB900031D, 0x00504340}, {0xBB000000, 0}, {0xFA000000, 127},
                                {0xBA001402, 0}, {0xFCFFFFFF, 0xFFFDF6FB}, {0xF64FC3BC, 0}};
    for (int k = 0; k < 7; k++) {
        EXPECT_EQ(list[k].w0, want[k].w0) << k;
        EXPECT_EQ(list[k].w1, want[k].w1) << k;
    }
}

TEST(Sky, RowsTheStripAndItsTextureCoordinates)
{
    static GfxFrame frame;
    static uint8_t textures[2][2048];
    sky = SkyState{};
    sky.on = 1;
    sky.horizon = 10.0f;
    sky.textures[0] = {1335, textures[0], 2, 0, 0, 2};
    sky.textures[1] = {1649, textures[1], 2, 0, 0, 0};
    struct Case {
        int32_t pitch;
        int32_t rows;
    } cases[] = {{0, 130}, {591, 0}, {-1000, 240}, {600, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pitch);
        GfxCommand list[40];
        int32_t rows = -1;
        GfxCommand *end = draw_sky_backdrop(list, &frame, 15, 2048, c.pitch, &rows);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(end - list, c.rows ? 30 : 0);
    }
    // Pitch 0, yaw 2048: h = 130; s from (0 + 16) / 4 = 4 to 4 + 79.75; t
    // from 130 - 10 = 120 down to 120 - 129 = -9 (10.5 fixed point).
    sky.parity = 0;
    GfxCommand list[40];
    int32_t rows = 0;
    draw_sky_backdrop(list, &frame, 15, 2048, 0, &rows);
    EXPECT_EQ(skyVertices[2].y, 519);
    EXPECT_EQ(skyVertices[3].y, 519);
    EXPECT_EQ(skyVertices[0].s, 128);
    EXPECT_EQ(skyVertices[1].s, 2680);
    EXPECT_EQ(skyVertices[0].t, 3840);
    EXPECT_EQ(skyVertices[2].t, -288);
    // The render state first: geometry, texture scale, combine, two-cycle,
    // render mode, bilinear filtering.
    const GfxCommand state[8] = {{0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000204}, {0xBB000001, 0x80008000},
                                 {0xE7000000, 0},          {0xFC24A3FF, 0x1FFC9238}, {0xBA001402, 0x00100000},
                                 {0xB900031D, 0x0F0A4000}, {0xBA000C02, 0x00002000}};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(list[i].w0, state[i].w0) << i;
        EXPECT_EQ(list[i].w1, state[i].w1) << i;
    }
    EXPECT_EQ(list[22].w0, 0xF5101000u);
    EXPECT_EQ(list[22].w1, 0x00014050u | 2u << 18);
    EXPECT_EQ(list[24].w0, 0xF5101100u | 3u << 21);
    EXPECT_EQ(list[24].w1, 0x01014451u);
    EXPECT_EQ(sky.parity, 1);
    sky.on = 0;
    EXPECT_EQ(draw_sky_backdrop(list, &frame, 15, 2048, 0, &rows), list);
    EXPECT_EQ(rows, 0);
}

TEST(Overlays, FadeInOver26FramesAndOutOver26)
{
    static uint8_t texture[4096];
    static Vtx vertices[8];
    static GfxFrame frame;
    hudAlpha = 255;
    textQueue = TextQueue{}; // no queue: the counters' digits are not queued
    for (int which = 0; which < 3; which++) {
        SCOPED_TRACE(which);
        overlays[which] = OverlayState{1, texture, vertices, which == 0 ? texture : nullptr, 0};
        const int32_t kind = which == 0 ? 3 : which == 1 ? 10 : 1;
        auto draw = [&](int32_t driven) {
            GfxCommand list[64];
            GfxCommand *end = which == 0   ? draw_overlay_a(list, &frame, 0, driven)
                              : which == 1 ? draw_overlay_b(list, &frame, 0, driven)
                                           : draw_overlay_c(list, &frame, 0, driven);
            return end - list;
        };
        int frames = 0;
        while (overlays[which].level < 255 && frames < 100) {
            EXPECT_GT(draw(kind), 0);
            frames++;
        }
        EXPECT_EQ(frames, 26);
        frames = 0;
        while (overlays[which].level > 0 && frames < 100) {
            draw(0);
            frames++;
        }
        EXPECT_EQ(frames, 26);
        EXPECT_EQ(draw(0), 0) << "hidden";
        overlays[which] = OverlayState{};
    }
}

TEST(Overlays, TheGaugesNeedleTurnsWithKindThreesBoostFuel)
{
    // A half turn over the fuel's 0-100, from 270 degrees.
    static uint8_t texture[4096];
    static Vtx vertices[8];
    static uint8_t matrices[4 * 64];
    static GfxFrame frame;
    const struct {
        uint8_t fuel;
        float degrees;
    } rows[] = {{0, 270.0f}, {25, 315.0f}, {50, 360.0f}, {100, 450.0f}};
    vehicles_reset();
    hudAlpha = 255;
    for (const auto &row : rows) {
        vehicle_of(3)->boostFuel = row.fuel;
        overlays[0] = OverlayState{1, texture, vertices, matrices, 255};
        GfxCommand list[64];
        draw_overlay_a(list, &frame, 0, 3);
        Mtx want;
        guRotate(&want, row.degrees, 0.0f, 0.0f, 1.0f);
        EXPECT_EQ(memcmp(matrices + 64, &want, sizeof want), 0) << int(row.fuel);
    }
    overlays[0] = OverlayState{};
    vehicles_reset();
}

} // namespace
