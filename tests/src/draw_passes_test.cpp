// The vehicles' draw passes with placed models and shadow records:
// who is drawn, the commands of a model, shadow vertices across passes, and
// the lost vehicle's shrink and burst.
#include "src/draw_passes.h"

#include "src/chase_camera.h"
#include "src/digger.h"
#include "src/level_frame.h"
#include "src/placeholder_data.h"
#include "src/ground.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/vtx.h"

#include "src/effects.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// [0] the instance's copies (drawn on parity 0), [1] the model's own lists.
alignas(16) GfxCommand modelLists[2][9][1];
alignas(16) uint8_t vertexArray[64];
alignas(16) uint8_t bones[2][64];

class DrawPasses : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        master_switch_reset();
        level_frame_reset();
        clear_vehicle_flags();
        reset_shadow_records();
        reset_lost_vehicle_spin();
        chaseCamera = ChaseCamera{};
        models_reset();
        game_mode = 0x4;
    }
    void TearDown() override
    {
        models_reset();
        EffectRomTest::TearDown();
    }
    static void place(int32_t kind)
    {
        MoveableGeometry &m = *moveableGeometryEnd++;
        m = MoveableGeometry{};
        m.kind = kind;
        m.light = 0x80;
        m.vertices = vertexArray;
        m.bones[0] = bones[0];
        m.bones[1] = bones[1];
        for (int i = 0; i < 9; i++) {
            m.listCopies[i] = modelLists[0][i];
            m.lists[i] = modelLists[1][i];
        }
    }
    static int calls_of(const GfxCommand *from, const GfxCommand *to, const void *list)
    {
        return static_cast<int>(std::count_if(from, to, [list](const GfxCommand &c) {
            return c.w0 >> 24 == 0x06 && c.w1 == reinterpret_cast<uintptr_t>(list);
        }));
    }
};

TEST_F(DrawPasses, TheDriverOnFootIsDrawnOnlyWhenNoVehicleIsDriven)
{
    const struct {
        uint64_t mode;
        uint8_t driving, entered;
        int drawn;
    } rows[] = {{0x4, 0, 1, 1}, {0x4, 1, 1, 0}, {0x4, 0, 0, 0}, {0x1, 0, 0, 1}, {0x800, 0, 0, 1}, {0x1000, 1, 0, 0}};
    for (const auto &row : rows) {
        SetUp();
        place(0);
        game_mode = row.mode;
        inVehicle = row.driving;
        vehicleEntered = row.entered;
        GfxCommand list[32];
        GfxCommand *end = draw_placed_models(list, 1);
        EXPECT_EQ(calls_of(list, end, modelLists[0][1]), row.drawn) << row.mode << " " << int(row.driving);
    }
}

TEST_F(DrawPasses, AModelIsDrawnThroughItsSegmentsWithTheListOfItsPassAndParity)
{
    place(3);
    currentDigger = 3;
    inVehicle = 1;
    drawParity = 1;
    GfxCommand list[16];
    GfxCommand *end = draw_placed_models(list, 2);
    ASSERT_EQ(end - list, 7);
    EXPECT_EQ(list[0].w0, 0xBC001806u);
    EXPECT_EQ(list[0].w1, reinterpret_cast<uintptr_t>(vertexArray));
    EXPECT_EQ(list[1].w0, 0xBC001C06u);
    EXPECT_EQ(list[1].w1, reinterpret_cast<uintptr_t>(bones[1]));
    EXPECT_EQ(list[3].w0, 0xFB000000u);
    EXPECT_EQ(list[3].w1, 0x80u);
    EXPECT_EQ(list[5].w1, reinterpret_cast<uintptr_t>(modelLists[1][2]));
    EXPECT_EQ(list[6].w1, seg2_address(GFX_FRAME_IDENTITY));

    // Parity 0 draws the instance's copy of the pass's entry with the other
    // bone buffer; the light is the environment colour's whole value.
    const struct {
        int32_t pass;
        uint8_t parity;
        int32_t light;
    } rows[] = {{0, 0, 0}, {1, 0, 255}, {2, 1, 17}};
    for (const auto &r : rows) {
        drawParity = r.parity;
        moveableGeometry[0].light = r.light;
        end = draw_placed_models(list, r.pass);
        ASSERT_EQ(end - list, 7);
        EXPECT_EQ(list[1].w1, reinterpret_cast<uintptr_t>(bones[r.parity])) << r.pass;
        EXPECT_EQ(list[3].w1, static_cast<uint32_t>(r.light)) << r.pass;
        EXPECT_EQ(list[5].w1, reinterpret_cast<uintptr_t>(modelLists[r.parity][r.pass])) << r.pass;
    }
    drawParity = 1;

    // Lost on a level without bits 0x81: the lost-vehicle matrix first.
    levelLost = 1;
    levelKind = 2;
    end = draw_placed_models(list, 2);
    ASSERT_EQ(end - list, 8);
    EXPECT_EQ(list[5].w0, 0x01020040u);
    EXPECT_EQ(list[5].w1, seg2_address(GFX_FRAME_LOST_MATRIX));
}

TEST_F(DrawPasses, ShadowVerticesFollowOneAnotherAcrossThePasses)
{
    const uint8_t passes[] = {0, 2, 1, 0};
    for (uint8_t pass : passes) {
        ShadowRecord &r = shadowRecords[shadowRecordCount++];
        r = ShadowRecord{};
        r.kind = 3;
        r.pass = pass;
        r.halfWidth = 100;
        r.halfLength = 200;
    }
    inVehicle = 1;
    static GfxCommand list[256];
    GfxCommand *p = list;
    std::vector<uint64_t> vertex_loads;
    for (int pass = 0; pass < 3; pass++)
        p = draw_shadow_quads(p, &gfxFrames[0], pass);
    for (const GfxCommand *c = list; c < p; c++) {
        if (c->w0 >> 24 == 0x04)
            vertex_loads.push_back(c->w1);
    }
    // Pass 0 draws records 0 and 3, pass 1 record 2, pass 2 record 1.
    const std::vector<uint64_t> expected = {seg2_address(0x15C0), seg2_address(0x15C0 + 64),
                                            seg2_address(0x15C0 + 128), seg2_address(0x15C0 + 192)};
    EXPECT_EQ(vertex_loads, expected);
    const Vtx *v = reinterpret_cast<const Vtx *>(gfx_frame_at(&gfxFrames[0], 0x15C0));
    EXPECT_EQ(v[0].x, -100);
    EXPECT_EQ(v[0].z, -200);
    EXPECT_EQ(v[2].x, 100);
    EXPECT_EQ(v[2].s, 2016);
    EXPECT_EQ(v[2].t, 2016);
}

TEST_F(DrawPasses, TheLostVehicleShrinksToNothingIn25FramesAndBurstsOnce)
{
    levelLost = 1;
    levelKind = 2;
    chaseCamera.followed[0] = 3200;
    chaseCamera.followed[1] = -640;
    chaseCamera.followed[2] = 96000;
    std::vector<float> scales;
    for (int frame = 1; frame <= 30; frame++) {
        update_lost_vehicle_spin();
        scales.push_back(lostVehicleSpin.scale);
    }
    EXPECT_GT(scales[23], 0.0f) << "frame 24";
    EXPECT_EQ(scales[24], 0.0f) << "frame 25";
    ASSERT_EQ(count_active_effects(), 1);
    EXPECT_EQ(effects.slots[0].descriptor, effect_table_row(19));
    EXPECT_EQ(effects.slots[0].scale, 400000);
    // At the followed point.
    EXPECT_EQ(effects.slots[0].x, 3200 * 2048);
    EXPECT_EQ(effects.slots[0].y, -640 * 2048);
    EXPECT_EQ(effects.slots[0].z, 96000 * 2048);
    // The angle gains 1, 4, 7, ...: after 30 frames 30 + 3 x 435.
    EXPECT_EQ(lostVehicleSpin.angle, 1335.0f);

    // A level whose kind has a bit of 0x81 does not spin.
    SetUp();
    levelLost = 1;
    levelKind = 1;
    update_lost_vehicle_spin();
    EXPECT_EQ(lostVehicleSpin.scale, 1.0f);
}

// The driven vehicle on the spinning ground (surface 101) casts the level's
// 32 x 32 shadow, turned first by the lost spin's angle (degrees, taken in
// 12-bit units; the sine series is within 16 of the 16.16 values); any other
// surface or vehicle keeps its own silhouette.
TEST_F(DrawPasses, TheSpinningGroundTurnsTheDrivenVehiclesShadow)
{
    const struct {
        uint8_t surface;
        int32_t driven;
        float angle;
        int small;
        int32_t m00, m02;
    } rows[] = {
        {101, 3, 90.0f, 1, 0, -65536},    {101, 3, 450.0f, 1, 0, -65536}, {101, 3, 180.0f, 1, -65536, 0},
        {101, 3, 0.0f, 1, 65536, 0},      {100, 3, 90.0f, 0, 65536, 0},   {102, 3, 90.0f, 0, 65536, 0},
        {101, 5, 90.0f, 0, 65536, 0},     {101, 3, 45.087890625f, 1, 46270, -46412},
    };
    for (const auto &row : rows) {
        SetUp();
        // Record 0 lies in another pass: the driven one is record 1.
        shadowRecords[shadowRecordCount++] = ShadowRecord{};
        shadowRecords[0].pass = 2;
        ShadowRecord &r = shadowRecords[shadowRecordCount++];
        r = ShadowRecord{};
        r.kind = 3;
        r.halfWidth = 100;
        r.halfLength = 100;
        inVehicle = 1;
        currentDigger = row.driven;
        ground.currentSurface = row.surface;
        lostVehicleSpin.angle = row.angle;
        GfxCommand list[64];
        GfxCommand *end = draw_shadow_quads(list, &gfxFrames[0], 0);
        const GfxCommand *image = std::find_if(list, end, [](const GfxCommand &c) { return c.w0 == 0xFD900000u; });
        ASSERT_NE(image, end);
        const uintptr_t expected = row.small ? reinterpret_cast<uintptr_t>(levelSpinShadow.data())
                                             : reinterpret_cast<uintptr_t>(r.image);
        EXPECT_EQ(image->w1, expected) << int(row.surface) << " " << row.angle;
        const GfxCommand *tile = std::find_if(image, static_cast<const GfxCommand *>(end),
                                             [](const GfxCommand &c) { return c.w0 == 0xF2000000u; });
        ASSERT_NE(tile, end);
        EXPECT_EQ(tile->w1, row.small ? 0x07C07Cu : 0x0FC0FCu) << int(row.surface);
        // One block of side x side / 2 16-bit texels, lines of side / 8 words.
        const GfxCommand *block = std::find_if(image, tile, [](const GfxCommand &c) { return c.w0 == 0xF3000000u; });
        ASSERT_NE(block, tile);
        EXPECT_EQ(block->w1, row.small ? 0x071FF200u : 0x077FF100u) << int(row.surface);
        const GfxCommand *load = std::find_if(list, end, [](const GfxCommand &c) { return c.w0 == 0x01060040u; });
        ASSERT_NE(load, end);
        EXPECT_EQ(load->w1, seg2_address(0x2C0 + 64));
        const Vtx *v = reinterpret_cast<const Vtx *>(gfx_frame_at(&gfxFrames[0], 0x15C0));
        EXPECT_EQ(v[2].s, row.small ? 992 : 2016) << int(row.surface);
        uint32_t w[16];
        memcpy(w, gfx_frame_at(&gfxFrames[0], 0x2C0 + 64), sizeof w);
        const int32_t m00 = static_cast<int32_t>((w[0] & 0xFFFF0000u) | w[8] >> 16);
        const int32_t m02 = static_cast<int32_t>((w[1] & 0xFFFF0000u) | w[9] >> 16);
        EXPECT_NEAR(m00, row.m00, 16) << int(row.surface) << " " << row.angle;
        EXPECT_NEAR(m02, row.m02, 16) << int(row.surface) << " " << row.angle;
    }
    ground.currentSurface = 0;
}

// The shadows' render state, then one quad: its matrix, vertices, the two
// triangles, the pop and a pipe sync (free camera off).
TEST_F(DrawPasses, AShadowPassSetsItsRenderStateAndDrawsTwoTriangles)
{
    ShadowRecord &r = shadowRecords[shadowRecordCount++];
    r = ShadowRecord{};
    r.kind = 3;
    inVehicle = 1;
    GfxCommand list[64];
    GfxCommand *end = draw_shadow_quads(list, &gfxFrames[0], 0);
    const GfxCommand state[] = {
        {0xE7000000, 0},          {0xBA001301, 0x80000},    {0xBA001402, 0},
        {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x102204},   {0xBB000001, 0xFFFFFFFF},
        {0xFC121824, 0xFF33FFFF}, {0xBA000C02, 0x2000},     {0xB900031D, 0x504340},
    };
    const GfxCommand quad[] = {
        {0x01060040, seg2_address(0x2C0)}, {0x04300040, seg2_address(0x15C0)}, {0xBF000000, 0x00000A14},
        {0xBF000000, 0x0000141E},          {0xBD000000, 0},                     {0xE7000000, 0},
    };
    constexpr int kState = sizeof state / sizeof state[0], kQuad = sizeof quad / sizeof quad[0];
    ASSERT_GE(end - list, kState + kQuad);
    for (int i = 0; i < kState; i++) {
        EXPECT_EQ(list[i].w0, state[i].w0) << i;
        EXPECT_EQ(list[i].w1, state[i].w1) << i;
    }
    for (int i = 0; i < kQuad; i++) {
        EXPECT_EQ(end[i - kQuad].w0, quad[i].w0) << i;
        EXPECT_EQ(end[i - kQuad].w1, quad[i].w1) << i;
    }
}

// Object 254's ground quad: the shadows' state, then its four corners
// (texture flipped, dark and translucent), translate and rotate, two
// triangles; the shadow passes never draw its record.
TEST_F(DrawPasses, ObjectTwoFiftyFoursQuadIsDrawnByItselfOnly)
{
    ShadowRecord &r = shadowRecords[shadowRecordCount++];
    r = ShadowRecord{};
    r.kind = 254;
    r.halfWidth = 100;
    r.halfLength = 200;
    GfxCommand list[64];
    EXPECT_EQ(draw_shadow_quads(list, &gfxFrames[0], 0) - list, 9);  // the render state alone
    GfxCommand *end = draw_object254_quad(list, &gfxFrames[0]);
    const GfxCommand tail[] = {
        {0x01060040, seg2_address(0x240)}, {0x01000040, seg2_address(0x280)}, {0x04300040, seg2_address(0x18C0)},
        {0xBF000000, 0x00000A14},          {0xBF000000, 0x0000141E},          {0xBD000000, 0},
    };
    constexpr int kTail = sizeof tail / sizeof tail[0];
    ASSERT_EQ(end - list, 9 + 7 + kTail);
    EXPECT_EQ(list[8].w1, 0x504340u);
    for (int i = 0; i < kTail; i++) {
        EXPECT_EQ(end[i - kTail].w0, tail[i].w0) << i;
        EXPECT_EQ(end[i - kTail].w1, tail[i].w1) << i;
    }
    const int16_t corners[4][4] = {{-100, 200, 2016, 2016}, {100, 200, 0, 2016}, {100, -200, 0, 0}, {-100, -200, 2016, 0}};
    const Vtx *v = reinterpret_cast<const Vtx *>(gfx_frame_at(&gfxFrames[0], 0x18C0));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v[i].x, corners[i][0]) << i;
        EXPECT_EQ(v[i].y, 0) << i;
        EXPECT_EQ(v[i].z, corners[i][1]) << i;
        EXPECT_EQ(v[i].s, corners[i][2]) << i;
        EXPECT_EQ(v[i].t, corners[i][3]) << i;
        EXPECT_EQ(v[i].colour[0], 10) << i;
        EXPECT_EQ(v[i].colour[1], 10) << i;
        EXPECT_EQ(v[i].colour[2], 10) << i;
        EXPECT_EQ(v[i].colour[3], 140) << i;
    }
}

} // namespace

namespace {

// A shadow's matrix ends by moving it to its record's place in world units
// (position / 32) on every axis.
TEST_F(DrawPasses, AShadowsMatrixPlacesItAtItsPositionOver32)
{
    const struct {
        int32_t x, y, z;
        int32_t wx, wy, wz;  // whole world units
    } rows[] = {{3200, 640, -6400, 100, 20, -200}, {-32, 0, 96, -1, 0, 3}, {0, -320, 0, 0, -10, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << " " << row.y << " " << row.z);
        SetUp();
        ShadowRecord &r = shadowRecords[shadowRecordCount++];
        r = ShadowRecord{};
        r.kind = 3;
        r.x = row.x;
        r.y = row.y;
        r.z = row.z;
        inVehicle = 1;
        GfxCommand list[64];
        draw_shadow_quads(list, &gfxFrames[0], 0);
        uint32_t w[16];
        memcpy(w, gfx_frame_at(&gfxFrames[0], 0x2C0), sizeof w);
        const int32_t m30 = static_cast<int32_t>((w[6] & 0xFFFF0000u) | w[14] >> 16);
        const int32_t m31 = static_cast<int32_t>(w[6] << 16 | (w[14] & 0xFFFF));
        const int32_t m32 = static_cast<int32_t>((w[7] & 0xFFFF0000u) | w[15] >> 16);
        EXPECT_EQ(m30, row.wx * 65536);
        EXPECT_EQ(m31, row.wy * 65536);
        EXPECT_EQ(m32, row.wz * 65536);
        TearDown();
    }
}

} // namespace

#include "src/carrier.h"
#include "src/level_world.h"
#include "src/utils2.h"

namespace {

// The carrier is not drawn while hidden; while the landing is skipped on a
// set-piece level only the set piece (kind 253) is drawn. Each model's light
// byte is its kind here, so the environment colours name who was drawn.
TEST_F(DrawPasses, TheHiddenCarrierAndTheSkippedLandingHideModels)
{
    const struct {
        uint8_t carrierGone, skip, setpiece;
        std::vector<uint32_t> drawn;
    } rows[] = {
        {0, 0, 0, {255, 253, 3}}, {1, 0, 0, {253, 3}}, {0, 1, 1, {253}},
        {0, 1, 0, {255, 253, 3}}, {0, 0, 1, {255, 253, 3}},
    };
    for (const auto &row : rows) {
        SetUp();
        carrier_reset();
        utils2_reset();
        carrier.gone = row.carrierGone;
        landing.skip = row.skip;
        levelState.setpiecePresent = row.setpiece;
        for (int32_t kind : {255, 253, 3}) {
            place(kind);
            moveableGeometryEnd[-1].light = kind;
        }
        GfxCommand list[64];
        GfxCommand *end = draw_placed_models(list, 1);
        std::vector<uint32_t> drawn;
        for (const GfxCommand *c = list; c < end; c++)
            if (c->w0 == 0xFB000000u)
                drawn.push_back(static_cast<uint32_t>(c->w1));
        EXPECT_EQ(drawn, row.drawn) << int(row.carrierGone) << int(row.skip) << int(row.setpiece);
    }
    carrier_reset();
    utils2_reset();
    levelState.setpiecePresent = 0;
}

} // namespace

namespace {

// Object 254's 64 x 64 8-bit silhouette loads as one block of 2048 16-bit
// texels (count 2047, dxt 2048 / 8 words), a line of 8 words, size 63 x 63.
TEST_F(DrawPasses, ObjectTwoFiftyFoursTextureLoadsAsOne64By64Block)
{
    ShadowRecord &r = shadowRecords[shadowRecordCount++];
    r = ShadowRecord{};
    r.kind = 254;
    GfxCommand list[64];
    GfxCommand *end = draw_object254_quad(list, &gfxFrames[0]);
    ASSERT_GE(end - list, 16);
    const GfxCommand load[] = {
        {0xFD900000, reinterpret_cast<uintptr_t>(r.image)}, {0xF5900000, 0x07080200}, {0xE6000000, 0},
        {0xF3000000, 0x077FF100}, {0xE7000000, 0}, {0xF5881000, 0x00080200}, {0xF2000000, 0x000FC0FC},
    };
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(list[9 + i].w0, load[i].w0) << i;
        EXPECT_EQ(list[9 + i].w1, load[i].w1) << i;
    }
}

} // namespace

#include "port/host/port.h"

namespace {

// The free camera turns depth testing on in the shadows' geometry mode and
// takes the depth-reading render mode.
TEST_F(DrawPasses, TheFreeCameraShadowStateIsDepthTested)
{
    const struct {
        int freeCamera;
        uint32_t geometry, renderMode;
    } rows[] = {{0, 0x102204, 0x504340}, {1, 0x102205, 0x504F50}};
    for (const auto &row : rows) {
        port_settings.free_camera = row.freeCamera;
        GfxCommand list[16];
        ASSERT_EQ(draw_shadow_quads(list, &gfxFrames[0], 0) - list, 9);
        EXPECT_EQ(list[4].w1, row.geometry) << row.freeCamera;
        EXPECT_EQ(list[8].w1, row.renderMode) << row.freeCamera;
    }
    port_settings.free_camera = 0;
}

} // namespace
