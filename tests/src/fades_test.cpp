// Fades between modes: the pending mode becomes loop_done once 255 levels
// have passed at the fade's speed, counted in the scheduler's retraces.
#include "src/fades.h"
#include "src/vehicles.h"
#include "port/sdk/gu.h"

#include <algorithm>
#include <cstring>

#include "src/drawtext.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sched.h"
#include "src/tazzo.h"

#include "port/host/pool.h"
#include "support/rom_image_fixture.h"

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

// A mode that starts black fades in by 8 a retrace from its first frame;
// the opening modes start black only on level 50. Mode 0x40000 holds a
// window's demand until it has faded in.
TEST(Fades, ABlackStartFadesInByEightARetrace)
{
    const struct {
        uint64_t mode;
        int32_t level;
        uint32_t after;
        uint8_t fade;
        uint8_t holding;
    } rows[] = {
        {0x40000, 3, 0, 255, 1}, {0x40000, 3, 10, 175, 1}, {0x40000, 3, 31, 7, 1}, {0x40000, 3, 32, 0, 0},
        {0x4, 3, 0, 0, 0},       {0x1, 50, 10, 175, 0},    {0x1, 3, 0, 0, 0},
    };
    for (const auto &row : rows) {
        fade_reset();
        master_switch_reset();
        tazzo_reset();
        set_tazzo_demand(0x8005);
        game_mode = row.mode;
        levelno = row.level;
        modeFrameCount = 0;
        scheduler.retraceCount = 1000;
        fade_step();
        modeFrameCount = 1;
        scheduler.retraceCount = 1000 + row.after;
        fade_step();
        EXPECT_EQ(fade_level(), row.fade) << std::hex << row.mode << std::dec << " " << row.after;
        EXPECT_EQ(fade_holding(), row.holding) << std::hex << row.mode << std::dec << " " << row.after;
    }
    fade_reset();
    tazzo_reset();
    levelno = 0;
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

// A fade towards a mode turns the music down unless the mode asked for is
// one of 0x2, 0x40, 0x80, 0x400, 0x8000000, 0x4000000000000000 or the mode
// left one of 0x40000, 0x4000000000000000; the quick fade alike.
TEST(Fades, AFadeRampsTheMusicDownExceptBetweenTheListedModes)
{
    const struct {
        uint64_t to, from;
        bool quick, ramps;
    } rows[] = {
        {0x4, 0x8, false, true},
        {0x100, 0x8, false, true},
        {0x4000, 0x4, false, true},
        {0x2, 0x8, false, false},
        {0x40, 0x8, false, false},
        {0x80, 0x8, false, false},
        {0x400, 0x8, false, false},
        {0x8000000, 0x4, false, false},
        {0x4000000000000000, 0x4, false, false},
        {0x4, 0x40000, false, false},
        {0x4, 0x4000000000000000, false, false},
        {0x4, 0x20000, false, true},
        {0x2, 0x8, true, false},
        {0x4, 0x8, true, true},
        {0x4, 0x40000, true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.from << " to " << row.to << (row.quick ? " quick" : ""));
        fade_reset();
        master_switch_reset();
        game_mode = row.from;
        ramp_music_volume(1.0f);
        if (row.quick)
            fade_out_quick_to(row.to);
        else
            fade_out_to(row.to, 0.5f);
        EXPECT_EQ(music_volume_scale(), row.ramps ? 0.0f : 1.0f);
    }
    fade_reset();
    game_mode = 0;
    music_reset();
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
    // Texture 1 into TMEM 0, then texture 2 into TMEM word 256, each from
    // its own picture.
    const struct {
        int at;
        const uint8_t *address;
        uint32_t tile;
    } loads[] = {{8, textures[0], 0xF5100000u}, {13, textures[1], 0xF5100100u}};
    for (const auto &load : loads) {
        SCOPED_TRACE(load.at);
        EXPECT_EQ(list[load.at].w0, 0xFD100000u);
        EXPECT_EQ(list[load.at].w1, gfx_host_address(load.address));
        EXPECT_EQ(list[load.at + 2].w0, load.tile);
        EXPECT_EQ(list[load.at + 4].w0, 0xF3000000u);
        EXPECT_EQ(list[load.at + 4].w1, 0x073FF100u);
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
    // No text queue: the counters' digits would ask the glyph loader for pictures.
    drawtext_reset();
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

// The picture's alpha is the lower of the overlay's level and the HUD's
// alpha, never below 0.
TEST(Overlays, TheShownAlphaIsTheLowerOfTheLevelAndTheHudsAlpha)
{
    // No text queue: the counters' digits would ask the glyph loader for pictures.
    drawtext_reset();
    static uint8_t texture[4096];
    static Vtx vertices[8];
    static GfxFrame frame;
    const struct {
        int16_t hud;
        uint32_t alpha;
    } rows[] = {{255, 255}, {100, 100}, {1, 1}, {0, 0}, {-16, 0}};
    for (const auto &row : rows) {
        hudAlpha = row.hud;
        overlays[2] = OverlayState{1, texture, vertices, nullptr, 255};
        GfxCommand list[64];
        GfxCommand *end = draw_overlay_c(list, &frame, 0, 1);
        const GfxCommand *prim = std::find_if(list, end, [](const GfxCommand &c) { return c.w0 == 0xFA000000u; });
        ASSERT_NE(prim, end) << row.hud;
        EXPECT_EQ(prim->w1, 0xFFFFFF00u | row.alpha) << row.hud;
    }
    overlays[2] = OverlayState{};
    hudAlpha = 255;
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

// On the zero image (every texture row empty): the sky's pair by level and
// the overlays' vertices as set up.
class FadesRom : public EffectRomTest {
};

TEST_F(FadesRom, TheSkysTexturePairByLevel)
{
    const struct {
        int32_t level;
        uint16_t first, second;
    } rows[] = {
        {1, 1317, 1648},  {3, 1317, 1648},  {51, 1317, 1648}, {55, 1317, 1648}, {50, 1335, 1649}, {17, 1335, 1649},
        {2, 1335, 1649},  {56, 1335, 1649}, {23, 0, 0},       {40, 0, 0},       {46, 0, 0},       {42, 1335, 1649},
        {59, 1335, 1649}, {60, 0, 0},       {-1, 0, 0},
    };
    for (const auto &row : rows) {
        sky = SkyState{};
        drive_with_dma([&row] { init_sky_backdrop(0, row.level); });
        EXPECT_EQ(sky.textures[0].id, row.first) << row.level;
        EXPECT_EQ(sky.textures[1].id, row.second) << row.level;
        EXPECT_EQ(sky.on, row.first != 0) << row.level;
        // Shifts 2 and 0 in both entries; the first clamps t.
        const uint8_t shape[2][4] = {{2, 0, 0, 2}, {2, 0, 0, 0}};
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(sky.textures[i].shiftS, shape[i][0]) << i;
            EXPECT_EQ(sky.textures[i].shiftT, shape[i][1]) << i;
            EXPECT_EQ(sky.textures[i].clampS, shape[i][2]) << i;
            EXPECT_EQ(sky.textures[i].clampT, shape[i][3]) << i;
        }
    }
    sky = SkyState{};
}

TEST_F(FadesRom, TheOverlaysVerticesAsSetUp)
{
    const int16_t gauge[8][4] = {{38, 123, 0, 39}, {77, 123, 39, 39}, {77, 173, 39, 0}, {38, 173, 0, 0},
                                 {-1, 0, 0, 0},    {1, 0, 0, 0},      {-1, -17, 0, 0},  {1, -17, 0, 0}};
    const int16_t second[4][4] = {{34, 145, 0, 31}, {64, 145, 31, 31}, {64, 175, 31, 0}, {34, 175, 0, 0}};
    // Nothing is written past the last vertex area.
    memset(pool_top(), 0xA5, 4096);
    drive_with_dma([] {
        init_overlay_a();
        init_overlay_c();
    });
    const uint8_t *after = reinterpret_cast<const uint8_t *>(overlays[2].vertices + 4);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(after[i], 0xA5) << i;
    // x, y, s, t (texels); depth -5.
    auto expect_vertices = [](const Vtx *v, const int16_t (*rows)[4], int count) {
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(v[i].x, rows[i][0]) << i;
            EXPECT_EQ(v[i].y, rows[i][1]) << i;
            EXPECT_EQ(v[i].z, -5) << i;
            EXPECT_EQ(v[i].s, rows[i][2] * 32) << i;
            EXPECT_EQ(v[i].t, rows[i][3] * 32) << i;
        }
    };
    expect_vertices(overlays[0].vertices, gauge, 8);
    expect_vertices(overlays[2].vertices, second, 4);
    for (auto &o : overlays)
        o = OverlayState{};
}

} // namespace

namespace {

// The horizon offset: 1.2e6 / g for the open level kinds, 600000 / g for
// the kinds 4, 256 and 8192, none for the rest, where g is the grid's extent
// over 32; four levels sit 32 higher.
TEST_F(FadesRom, TheHorizonByLevelKindAndGrid)
{
    const struct {
        uint32_t kind;
        int32_t level;
        float horizon;
    } rows[] = {
        // Level 23 has no sky: nothing is loaded.
        {0, 23, 1200.0f},   {1, 23, 1200.0f},   {2, 23, 1200.0f},   {3, 23, 0.0f},    {4, 23, 600.0f},
        {8, 23, 0.0f},      {16, 23, 0.0f},     {64, 23, 1200.0f},  {128, 23, 0.0f},  {256, 23, 600.0f},
        {512, 23, 0.0f},    {2048, 23, 1200.0f}, {4096, 23, 1200.0f}, {8192, 23, 600.0f}, {1024, 23, 0.0f},
        {0, 17, 1232.0f},   {4, 38, 632.0f},    {8, 52, 32.0f},     {0, 59, 1232.0f}, {0, 16, 1200.0f},
        {0, 18, 1200.0f},
    };
    const LevelGrid saved = levelState.objectGrid;
    // g = (10 x 2000 + 10 x 1200) / 32 = 1000.
    levelState.objectGrid = LevelGrid{10, 10, 2000, 1200};
    uint8_t *const top = pool_top();
    for (const auto &row : rows) {
        sky = SkyState{};
        if (row.level == 23)
            init_sky_backdrop(row.kind, row.level);
        else
            drive_with_dma([&row] { init_sky_backdrop(row.kind, row.level); });
        pool_set_top(top); // the sky's textures are not kept
        EXPECT_FLOAT_EQ(sky.horizon, row.horizon) << row.kind << " level " << row.level;
    }
    // The smallest grids: g = (20 + 12) / 32 = 1 gives the full 1.2e6; g =
    // (20 + 11) / 32 = 0 gives no offset.
    const struct {
        LevelGrid grid;
        float horizon;
    } small[] = {{{1, 1, 20, 12}, 1.2e6f}, {{1, 1, 20, 11}, 0.0f}};
    for (const auto &row : small) {
        levelState.objectGrid = row.grid;
        sky = SkyState{};
        init_sky_backdrop(0, 23);
        EXPECT_FLOAT_EQ(sky.horizon, row.horizon) << row.grid.cellDepth;
    }
    // A grid of half the extent doubles the offset.
    levelState.objectGrid = LevelGrid{5, 5, 2000, 1200};
    sky = SkyState{};
    drive_with_dma([] { init_sky_backdrop(4, 2); });
    pool_set_top(top);
    EXPECT_FLOAT_EQ(sky.horizon, 1200.0f);
    levelState.objectGrid = saved;
    sky = SkyState{};
}

} // namespace

namespace {

// The rest of the second pair's levels, their neighbours and the rest of the
// levels without a sky.
TEST_F(FadesRom, TheSkysPairOnEveryListedLevel)
{
    const struct {
        int32_t level;
        uint16_t first, second;
    } rows[] = {
        {8, 1317, 1648},  {10, 1317, 1648}, {25, 1317, 1648}, {26, 1317, 1648}, {30, 1317, 1648},
        {33, 1317, 1648}, {39, 1317, 1648}, {47, 1317, 1648}, {34, 1335, 1649}, {9, 1335, 1649},
        {24, 0, 0},       {43, 0, 0},       {44, 0, 0},       {45, 0, 0},
    };
    uint8_t *const top = pool_top();
    for (const auto &row : rows) {
        sky = SkyState{};
        drive_with_dma([&row] { init_sky_backdrop(0, row.level); });
        pool_set_top(top);
        EXPECT_EQ(sky.textures[0].id, row.first) << row.level;
        EXPECT_EQ(sky.textures[1].id, row.second) << row.level;
        EXPECT_EQ(sky.on, row.first != 0) << row.level;
    }
    sky = SkyState{};
}

} // namespace

namespace {

// The first counter's picture: x 34..64, y 135..165, s and t 0..31 texels.
TEST_F(FadesRom, TheFirstCountersVerticesAsSetUp)
{
    const int16_t first[4][4] = {{34, 135, 0, 31}, {64, 135, 31, 31}, {64, 165, 31, 0}, {34, 165, 0, 0}};
    drive_with_dma([] { init_overlay_b(); });
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(overlays[1].vertices[i].x, first[i][0]) << i;
        EXPECT_EQ(overlays[1].vertices[i].y, first[i][1]) << i;
        EXPECT_EQ(overlays[1].vertices[i].z, -5) << i;
        EXPECT_EQ(overlays[1].vertices[i].s, first[i][2] * 32) << i;
        EXPECT_EQ(overlays[1].vertices[i].t, first[i][3] * 32) << i;
    }
    EXPECT_EQ(overlays[1].loaded, 1);
    EXPECT_EQ(overlays[1].level, 0);
    for (auto &o : overlays)
        o = OverlayState{};
}

} // namespace
