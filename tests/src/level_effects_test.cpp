// The level extras: drifting sheets (the row's ranges, the wrap at the
// area's edges, none without a row), the vehicle overlay's full strength and
// fade, and the shock rings' second ring and growth.
#include "src/level_effects.h"

#include "src/carrier.h"
#include "src/digger_modules.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/master_switch.h"
#include "src/sched.h"
#include "src/placeholder_data.h"
#include "src/utils2.h"
#include "port/sdk/gu.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <iterator>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class LevelEffects : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        master_switch_reset(); // no won or lost level left by another test
    }
    void TearDown() override
    {
        scatterQuads = ScatterQuads{};
        shockRings = ShockRings{};
        flashOverlay = FlashOverlay{};
        levelWon = 0;
        levelLost = 0;
        hudAlpha = 0;
        carrier_reset();
        EffectRomTest::TearDown();
    }
    std::vector<GfxCommand> list = std::vector<GfxCommand>(256);
};

TEST_F(LevelEffects, EachSheetLevelHasItsCountWithinItsRowsRanges)
{
    struct Row {
        int32_t level;
        int32_t count;
        int16_t x[2], z[2], y[2], speed[2];
        uint8_t alpha;
    } const rows[] = {
        {29, 12, {-2000, 11000}, {-2000, 14000}, {80, 140}, {150, 200}, 111},
        {3, 10, {-2000, 5000}, {-2000, 8000}, {80, 140}, {50, 100}, 79},
        {33, 4, {-1000, 5000}, {-1000, 6000}, {130, 160}, {20, 30}, 63},
        {30, 8, {-2000, 6000}, {-2000, 7500}, {130, 160}, {20, 30}, 79},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.level);
        drive_with_dma([&row] { init_scatter_quads(row.level); });
        ASSERT_EQ(scatterQuads.count, row.count);
        for (int i = 0; i < row.count; i++) {
            const Sheet &s = scatterQuads.sheets[i];
            SCOPED_TRACE(i);
            EXPECT_GE(s.x, row.x[0]);
            EXPECT_LE(s.x, row.x[1]);
            EXPECT_GE(s.z, row.z[0]);
            EXPECT_LE(s.z, row.z[1]);
            EXPECT_GE(s.halfWidth, 400);
            EXPECT_LE(s.halfWidth, 600);
            EXPECT_GE(s.halfDepth, 400);
            EXPECT_LE(s.halfDepth, 600);
            EXPECT_GE(s.speed, row.speed[0]);
            EXPECT_LE(s.speed, row.speed[1]);
            const Vtx *v = s.vertices[0];
            EXPECT_GE(v[0].y, row.y[0]);
            EXPECT_LE(v[0].y, row.y[1]);
            // Corners (-1, -1), (1, -1), (1, 1), (-1, 1) of the half sizes.
            EXPECT_EQ(v[0].x, s.x - s.halfWidth);
            EXPECT_EQ(v[0].z, s.z - s.halfDepth);
            EXPECT_EQ(v[1].x, s.x + s.halfWidth);
            EXPECT_EQ(v[1].z, s.z - s.halfDepth);
            EXPECT_EQ(v[2].x, s.x + s.halfWidth);
            EXPECT_EQ(v[2].z, s.z + s.halfDepth);
            EXPECT_EQ(v[3].x, s.x - s.halfWidth);
            EXPECT_EQ(v[3].z, s.z + s.halfDepth);
            EXPECT_EQ(v[2].s, 1024);
            EXPECT_EQ(v[2].t, 1024);
            EXPECT_EQ(memcmp(s.vertices[0], s.vertices[1], sizeof s.vertices[0]), 0) << "both parities";
        }
        GfxCommand *end = draw_scatter_quads(list.data(), 1);
        int quads = 0;
        uint64_t colour = 0;
        for (GfxCommand *p = list.data(); p < end; p++) {
            quads += p->w0 == 0x04300040;
            if (p->w0 == 0xFA000000)
                colour = p->w1;
        }
        EXPECT_EQ(quads, row.count);
        for (int i = 0; i < row.count; i++) {
            EXPECT_GE(scatterQuads.sheets[i].vertices[1][0].y, row.y[0]) << "drawing keeps the height";
            EXPECT_EQ(scatterQuads.sheets[i].vertices[1][2].s, 1024);
        }
        EXPECT_EQ(colour, 0xFFFFFF00u | row.alpha);
    }
}

TEST_F(LevelEffects, SheetsTakeTheirDrawsInTheRulesOrder)
{
    // From the generator's seed 12345, each sheet draws x, y, z, width,
    // depth, speed, heading (values from a script of the generator's rule).
    const struct {
        int32_t level;
        int16_t x, y, z, halfWidth, halfDepth, speed, heading;
    } rows[] = {
        {29, 6517, 98, 8799, 421, 503, 174, 2467}, {29, 2809, 95, 3987, 565, 434, 165, 2635},
        {29, 8266, 139, 10809, 493, 508, 181, 1024}, {29, 7151, 123, 13672, 466, 489, 185, 3030},
        {29, 246, 81, 10521, 408, 519, 162, 2279},  {29, 4698, 104, 922, 529, 543, 165, 3978},
        {29, 8849, 103, 9278, 425, 521, 177, 2866}, {29, 9752, 104, 11317, 523, 403, 169, 449},
        {29, 5283, 102, 398, 560, 414, 154, 807},   {29, 9679, 113, 5822, 475, 420, 173, 1263},
        {29, 2902, 87, 13126, 558, 487, 178, 86},   {29, 10483, 90, 3584, 549, 544, 192, 750},
        {3, 2586, 98, 4750, 421, 503, 74, 2467},    {3, 590, 95, 1742, 565, 434, 65, 2635},
        {3, 3528, 139, 6006, 493, 508, 81, 1024},   {3, 2927, 123, 7795, 466, 489, 85, 3030},
        {3, -790, 81, 5826, 408, 519, 62, 2279},    {3, 1607, 104, -173, 529, 543, 65, 3978},
        {3, 3842, 103, 5049, 425, 521, 77, 2866},   {3, 4328, 104, 6323, 523, 403, 69, 449},
        {3, 1922, 102, -500, 560, 414, 54, 807},    {3, 4288, 113, 2889, 475, 420, 73, 1263},
        {33, 2931, 139, 3725, 421, 503, 25, 2467},  {33, 1220, 138, 1619, 565, 434, 23, 2635},
        {33, 3738, 160, 4604, 493, 508, 26, 1024},  {33, 3223, 151, 5857, 466, 489, 27, 3030},
        {30, 3241, 139, 4412, 421, 503, 25, 2467},  {30, 960, 138, 1555, 565, 434, 23, 2635},
        {30, 4317, 160, 5605, 493, 508, 26, 1024},  {30, 3631, 151, 7305, 466, 489, 27, 3030},
        {30, -617, 130, 5434, 408, 519, 22, 2279},  {30, 2122, 142, -264, 529, 543, 23, 3978},
        {30, 4676, 142, 4696, 425, 521, 25, 2866},  {30, 5232, 142, 5907, 523, 403, 24, 449},
    };
    int32_t level = -1, sheet = 0;
    for (const auto &row : rows) {
        if (row.level != level) {
            level = row.level;
            sheet = 0;
            randomSeed = 12345;
            drive_with_dma([level] { init_scatter_quads(level); });
        }
        SCOPED_TRACE(testing::Message() << row.level << " sheet " << sheet);
        const Sheet &s = scatterQuads.sheets[sheet++];
        EXPECT_EQ(s.x, row.x);
        EXPECT_EQ(s.vertices[0][0].y, row.y);
        EXPECT_EQ(s.z, row.z);
        EXPECT_EQ(s.halfWidth, row.halfWidth);
        EXPECT_EQ(s.halfDepth, row.halfDepth);
        EXPECT_EQ(s.speed, row.speed);
        EXPECT_EQ(s.heading, row.heading);
    }
}

TEST_F(LevelEffects, ASheetCrossingAnEdgeReappearsAtTheOtherOnTheSameFrame)
{
    drive_with_dma([] { init_scatter_quads(3); });
    Sheet &s = scatterQuads.sheets[0];
    s.x = 5000;
    s.z = 300;
    s.heading = 1024; // along +x
    s.speed = 96;     // three whole units a frame
    draw_scatter_quads(list.data(), 0);
    EXPECT_EQ(s.x, -2000);
    EXPECT_EQ(s.z, 300);
    EXPECT_EQ(s.heading, 1024);
    EXPECT_EQ(s.vertices[0][0].x, -2000 - s.halfWidth);
    // The odd frame rewrites and draws the odd set only.
    s.speed = 0;
    s.x = 1000;
    GfxCommand *end = draw_scatter_quads(list.data(), 1);
    EXPECT_EQ(s.vertices[1][0].x, 1000 - s.halfWidth);
    EXPECT_EQ(s.vertices[1][2].z, 300 + s.halfDepth);
    EXPECT_EQ(s.vertices[0][0].x, -2000 - s.halfWidth);
    const GfxCommand *quad = std::find_if(list.data(), end, [](const GfxCommand &c) { return c.w0 == 0x04300040; });
    ASSERT_NE(quad, end);
    EXPECT_EQ(quad->w1, gfx_host_address(s.vertices[1]));
}

TEST_F(LevelEffects, ALevelWithoutSheetsDrawsNothingAndTakesNoTexture)
{
    uint8_t *top = pool_top();
    init_scatter_quads(4);
    EXPECT_EQ(pool_top(), top);
    EXPECT_EQ(scatterQuads.count, 0);
    EXPECT_EQ(draw_scatter_quads(list.data(), 0), list.data());
}

TEST_F(LevelEffects, TheOverlayShowsForItsKindsAndFadesIn25FramesAfterLeaving)
{
    drive_with_dma([] { init_flash_overlay(); });
    hudAlpha = 255;
    EXPECT_EQ(draw_flash_overlay(list.data(), 1), list.data());
    GfxCommand *end = draw_flash_overlay(list.data(), 7);
    ASSERT_GT(end, list.data());
    EXPECT_EQ(flashOverlay.alpha, 255);
    // Texture 2712, RGBA 16-bit 32 x 32, and the fixed screen quad.
    const struct {
        uint64_t w0, w1;
    } commands[] = {{0xFD100000, gfx_host_address(flashOverlay.texture)},
                    {0xF3000000, 0x073FF100},
                    {0xF2000000, 0x0007C07C},
                    {0x04300040, gfx_host_address(flashOverlayVertices)}};
    for (const auto &c : commands)
        EXPECT_NE(std::find_if(list.data(), end, [&c](const GfxCommand &g) { return g.w0 == c.w0 && g.w1 == c.w1; }),
                  end)
            << std::hex << c.w0;
    int drawn = 0;
    while (draw_flash_overlay(list.data(), 0) != list.data())
        drawn++;
    EXPECT_EQ(drawn, 25);
    EXPECT_EQ(flashOverlay.active, 0);
    // The alpha is limited by the HUD's.
    hudAlpha = 100;
    end = draw_flash_overlay(list.data(), 18);
    bool limited = false;
    for (GfxCommand *p = list.data(); p < end; p++)
        limited |= p->w0 == 0xFA000000 && p->w1 == 0xFFFFFF64;
    EXPECT_TRUE(limited);
}

TEST_F(LevelEffects, TheOverlayVanishesAtOnceWhenTheMarkedPartGoes)
{
    drive_with_dma([] { init_flash_overlay(); });
    hudAlpha = 255;
    CollisionTriangle *const end = modelTrianglesEnd;
    modelTriangles[0] = CollisionTriangle{};
    modelTriangles[0].groupKey = 11;
    modelTriangles[0].active = 1;
    modelTrianglesEnd = modelTriangles + 1;
    EXPECT_NE(draw_flash_overlay(list.data(), 11), list.data());
    modelTriangles[0].active = 0;
    EXPECT_EQ(draw_flash_overlay(list.data(), 11), list.data());
    EXPECT_EQ(flashOverlay.alpha, 0);
    // Another kind's part does not count.
    EXPECT_NE(draw_flash_overlay(list.data(), 17), list.data());
    modelTrianglesEnd = end;
}

TEST_F(LevelEffects, TheSecondRingStarts11RetracesAfterTheFirstAndNoThirdFollows)
{
    levelWon = 1;
    scheduler.retraceCount = 500;
    shockRings.count = 1;
    shockRings.scale[0] = 0.001f;
    shockRings.startTime = 500;
    int second = -1;
    for (int k = 0; k < 40; k++) {
        draw_shock_rings(list.data(), k & 1);
        if (second < 0 && shockRings.count == 2)
            second = k;
        scheduler.retraceCount++;
    }
    EXPECT_EQ(second, 11);
    EXPECT_EQ(shockRings.count, 2);
    EXPECT_NEAR(shockRings.scale[0], 0.001f + 40 * 0.06f, 1e-4f);
    EXPECT_NEAR(shockRings.scale[1], 0.001f + 28 * 0.06f, 1e-4f);
    // The red tint over the screen, then each ring in red at the carrier.
    carrier.inst.position[0] = 6400;
    carrier.inst.position[1] = 9600;
    carrier.inst.position[2] = -12800;
    GfxCommand *end = draw_shock_rings(list.data(), 1);
    int tint = 0, fill = 0, rings = 0;
    for (GfxCommand *p = list.data(); p < end; p++) {
        tint += p->w0 == 0xFA000000 && p->w1 == 0x3700009B;
        fill += p->w0 == 0xF64FC3BC && p->w1 == 0;
        rings += p->w0 == 0xFA000000 && p->w1 == 0xFF000064;
    }
    EXPECT_EQ(tint, 1);
    EXPECT_EQ(fill, 1);
    EXPECT_EQ(rings, 2);
    for (int ring = 0; ring < 2; ring++) {
        float m[4][4];
        guMtxL2F(m, &shockRings.matrices[1][ring]);
        EXPECT_NEAR(m[3][0], 200.0f, 0.01f) << ring;
        EXPECT_NEAR(m[3][1], 300.0f, 0.01f) << ring;
        EXPECT_NEAR(m[3][2], -400.0f, 0.01f) << ring;
    }
    scheduler.retraceCount = 0;
}

TEST_F(LevelEffects, NoRingsBeforeTheLevelEnds)
{
    shockRings.count = 1;
    EXPECT_EQ(draw_shock_rings(list.data(), 0), list.data());
    levelWon = 1;
    shockRings.count = 0;
    // The carrier is not gone: the dither commands alone.
    EXPECT_EQ(draw_shock_rings(list.data(), 0) - list.data(), 5);
}

TEST_F(LevelEffects, TheTriggerObjectDrawsItsStateTextureAndQuadWhileActive)
{
    GfxCommand list[64];
    EXPECT_EQ(draw_trigger_objects(list), list) << "no object, nothing written";
    drive_with_dma([] { init_trigger_objects(255); });
    const TriggerObject &o = triggerState.objects[0];
    const uint64_t texture = gfx_host_address(triggerState.texture), quad = gfx_host_address(o.vertices);
    // RGBA 16-bit 32 x 32: load block of 1024 texels, 8 words a line.
    const GfxCommand want[] = {
        {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x205},      {0xE7000000, 0},          {0xBA001402, 0},
        {0xB900031D, 0x00504A50}, {0xFC121824, 0xFF33FFFF}, {0xBB000001, 0xFFFFFFFF}, {0xFD100000, texture},
        {0xF5100000, 0x07080200}, {0xE6000000, 0},          {0xF3000000, 0x073FF100}, {0xE7000000, 0},
        {0xF5101000, 0x00080200}, {0xF2000000, 0x0007C07C}, {0x04300040, quad},       {0xBF000000, 0x00000A14},
        {0xBF000000, 0x0000141E}, {0xE7000000, 0},
    };
    const GfxCommand *end = draw_trigger_objects(list);
    ASSERT_EQ(end - list, static_cast<long>(std::size(want)));
    for (size_t k = 0; k < std::size(want); k++) {
        EXPECT_EQ(list[k].w0, want[k].w0) << k;
        EXPECT_EQ(list[k].w1, want[k].w1) << k;
    }
    // Fired: the state and texture stay, the quad goes.
    triggerState.objects[0].active = 0;
    EXPECT_EQ(draw_trigger_objects(list) - list, static_cast<long>(std::size(want)) - 3);
    triggerState = TriggerState{};
}

TEST_F(LevelEffects, TheTriggerTablesOneObjectFiresWithinFortyUnits)
{
    // One object on level 255 only; within 40 units it fires once: the
    // flag for that frame and a 400-frame timer.
    drive_with_dma([] { init_trigger_objects(3); });
    EXPECT_EQ(triggerState.count, 0);
    drive_with_dma([] { init_trigger_objects(255); });
    ASSERT_EQ(triggerState.count, 1);
    const TriggerObject &o = triggerState.objects[0];
    EXPECT_EQ(o.active, 1);
    EXPECT_EQ(o.x, triggerTablePosition[0]);
    EXPECT_EQ(o.y, triggerTablePosition[1]);
    EXPECT_EQ(o.z, triggerTablePosition[2]);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(o.vertices[k].x, triggerObjectVertices[k].x + o.x) << k;
        EXPECT_EQ(o.vertices[k].y, triggerObjectVertices[k].y + o.y) << k;
        EXPECT_EQ(o.vertices[k].z, triggerObjectVertices[k].z + o.z) << k;
    }
    playerX = o.x * 32;
    playerY = o.y * 32;
    playerZ = (o.z + 40) * 32;
    update_trigger_objects();
    EXPECT_EQ(triggerState.flag, 0);
    playerZ = (o.z + 39) * 32;
    update_trigger_objects();
    EXPECT_EQ(triggerState.flag, 1);
    EXPECT_EQ(triggerState.timer, 400);
    EXPECT_EQ(o.active, 0);
    update_trigger_objects();
    EXPECT_EQ(triggerState.flag, 0);
    EXPECT_EQ(triggerState.timer, 399);
    playerX = playerY = playerZ = 0;
    triggerState = TriggerState{};
}

} // namespace
