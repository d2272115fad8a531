// The texture-and-quad list against the load rules worked by hand: load
// counts, dxt, lines, the saturated count, and the free camera's depth.
#include "src/texture_lists.h"
#include "tests/port/host/gfx_test_util.h"

#include "port/host/port.h"

#include <gtest/gtest.h>

namespace {

struct Row {
    const char *what;
    uint32_t type;
    int32_t w, h;
    uint64_t settimg, loadtile, loadblock, tile, tilesize;
};

TEST(TextureLists, LoadBlockCountsDxtAndLines)
{
    const Row rows[] = {
        // 4-bit I 32 x 32: 256 16-bit texels, 2 words a row (dxt 1024), line 2.
        {"I4 32x32", 0x400, 32, 32, 0xFD900000, 0xF5900000, 0x070FF400, 0xF5800400, 0x0007C07C},
        // 16-bit RGBA 64 x 64: 4096 texels saturate at 2047; 16 words a row (dxt 128), line 16.
        {"RGBA16 64x64", 0x002, 64, 64, 0xFD100000, 0xF5100000, 0x077FF080, 0xF5102000, 0x000FC0FC},
        // 8-bit IA 64 x 64: 2048 load texels, 8 words a row (dxt 256), line 8.
        {"IA8 64x64", 0x301, 64, 64, 0xFD700000, 0xF5700000, 0x077FF100, 0xF5681000, 0x000FC0FC},
        // 32-bit RGBA 8 x 8: 64 32-bit texels, 4 words a row (dxt 512), line 2.
        {"RGBA32 8x8", 0x003, 8, 8, 0xFD180000, 0xF5180000, 0x0703F200, 0xF5180400, 0x0001C01C},
        // 4-bit 8 wide: less than a word a row gives dxt 2048.
        {"I4 8x8", 0x400, 8, 8, 0xFD900000, 0xF5900000, 0x0700F800, 0xF5800200, 0x0001C01C},
    };
    port_settings.free_camera = 0;
    static const uint8_t image[16] = {};
    static const uint8_t vertices[64] = {};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        GfxCommand list[32];
        GfxCommand *end = load_texture_dl(list, vertices, image, r.type, r.w, r.h, 0);
        ASSERT_EQ(end - list, 14);
        EXPECT_EQ(list[1].w0, 0xB6000000u) << "no depth";
        EXPECT_EQ(list[1].w1, 1u);
        EXPECT_EQ(list[3].w0, r.settimg);
        EXPECT_EQ(list[4].w0, r.loadtile);
        EXPECT_EQ(list[4].w1, 0x07080200u);
        EXPECT_EQ(list[6].w1, r.loadblock);
        EXPECT_EQ(list[8].w0, r.tile);
        EXPECT_EQ(list[9].w1, r.tilesize);
        EXPECT_EQ(list[12].w1, 0x00000A1Eu);
        EXPECT_EQ(list[13].w1, 0x0000141Eu);
    }
}

TEST(TextureLists, RenderModesByFormatDepthAndFreeCamera)
{
    static const uint8_t image[16] = {};
    static const uint8_t vertices[64] = {};
    struct Case {
        uint32_t type;
        int depth;
        int free_camera;
        uint64_t geometry; // set or clear the depth bit
        uint64_t mode;
    } cases[] = {
        {0x400, 0, 0, 0xB6000000, 0x0F0A4000}, {0x400, 0, 1, 0xB7000000, 0x0F0A4C10},
        {0x400, 1, 0, 0xB7000000, 0x00552230}, {0x002, 0, 0, 0xB6000000, 0x00504340},
        {0x002, 0, 1, 0xB7000000, 0x00504F50}, {0x301, 1, 1, 0xB7000000, 0x00504B50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type * 10 + c.depth * 2 + c.free_camera);
        port_settings.free_camera = c.free_camera;
        GfxCommand list[32];
        load_texture_dl(list, vertices, image, c.type, 32, 32, c.depth);
        EXPECT_EQ(list[1].w0, c.geometry);
        EXPECT_EQ(list[10].w0, 0xB900031Du);
        EXPECT_EQ(list[10].w1, c.mode);
    }
    port_settings.free_camera = 0;
    // Another format keeps the render mode and combiner: 12 commands.
    GfxCommand list[32];
    EXPECT_EQ(load_texture_dl(list, vertices, image, 0x202, 32, 32, 0) - list, 12);
    // Texel size 4 loads nothing: 7 commands.
    EXPECT_EQ(load_texture_dl(list, vertices, image, 0x004, 32, 32, 0) - list, 7);
}

TEST(TextureLists, TheTexturedPrefix)
{
    GfxCommand list[8];
    ASSERT_EQ(begin_textured_dl(list) - list, 5);
    EXPECT_EQ(list[3].w0, 0xB7000000u);
    EXPECT_EQ(list[3].w1, 0x00100204u);
    EXPECT_EQ(list[4].w0, 0xBB000001u);
}

} // namespace

#include "src/draw_passes.h"

namespace {

TEST(ShadowRecords, ATwelveRecordListRefusesAThirteenthAndUnknownKindsReadZero)
{
    reset_shadow_records();
    for (uint8_t kind = 1; kind <= 12; kind++)
        EXPECT_EQ(add_vehicle_shadow(kind, 100.0f, 20, 30), 1) << int(kind);
    EXPECT_EQ(add_vehicle_shadow(13, 100.0f, 20, 30), 0);
    EXPECT_EQ(shadow_record_count(), 12);
    place_vehicle_shadow(5, 100, 40, 200, 90, 1, 2, 3);
    EXPECT_EQ(shadow_floor_y(5), 40);
    EXPECT_EQ(shadow_source_y(5), 40);
    EXPECT_EQ(shadowRecords[4].x, 100);
    EXPECT_EQ(shadowRecords[4].heading, 3);
    EXPECT_EQ(shadowRecords[4].pass, 0);
    EXPECT_EQ(shadowRecords[4].z, 200);
    EXPECT_EQ(shadowRecords[4].vehicleHeight, 90);
    EXPECT_EQ(shadowRecords[4].tiltX, 1);
    EXPECT_EQ(shadowRecords[4].tiltZ, 2);
    // Kind 13 has no record: placing does nothing, the heights read 0.
    place_vehicle_shadow(13, 1, 2, 3, 4, 0, 0, 0);
    EXPECT_EQ(shadow_floor_y(13), 0);
    EXPECT_EQ(shadow_source_y(13), 0);
    // A kind past the end cursor is not found either.
    shadowRecords[0].kind = 1;
    shadowRecordCount = 0;
    EXPECT_EQ(shadow_floor_y(5), 0);
    reset_shadow_records();
}

} // namespace

#include "src/buildings.h"
#include "src/vtx.h"
#include <initializer_list>

namespace {

struct ShadowBuilding {
    int32_t kind, x, y, z, surface;
    uint8_t destroyed;
};

// Places the buildings, draws their shadows into a fresh frame.
GfxCommand *shadows_of(std::initializer_list<ShadowBuilding> buildings, GfxCommand *list, GfxFrame *frame)
{
    buildings_reset();
    for (const ShadowBuilding &b : buildings) {
        BuildingState &s = *buildingsEnd++;
        s = BuildingState{};
        s.kind = b.kind;
        s.x = b.x;
        s.y = b.y;
        s.z = b.z;
        s.surfaceHeight = b.surface;
        s.destroyed = b.destroyed;
    }
    return draw_building_shadows(list, frame);
}

TEST(BuildingShadows, SquaresUnderStandingBuildingsOfTheThreeTypes)
{
    static uint8_t texture[64 * 64];
    static GfxFrame frame;
    static GfxCommand list[200];
    port_settings.free_camera = 0;
    levelno = 3;
    buildingShadowTexture = texture;
    // 186 at rest: half 60 about (100, 200) at height 10; a destroyed 188,
    // a 185 and a 189 cast none; 187 risen 48000: half 0; 188 risen 8000
    // (-10 a 800): half 50.
    GfxCommand *end = shadows_of({{186, 3200, 320, 6400, 320, 0},
                                  {188, 0, 0, 0, 0, 1},
                                  {185, 0, 0, 0, 0, 0},
                                  {189, 0, 0, 0, 0, 0},
                                  {187, 640, 48000, 960, 0, 0},
                                  {188, 320, 8000, -320, 0, 0}},
                                 list, &frame);
    ASSERT_EQ(end - list, 7 + 7 + 3 * 6 + 1);
    // Pipe sync, one-cycle, geometry cleared then 0x204, texture on, the
    // combine and the primitive colour.
    const uint64_t state[7][2] = {{0xE7000000, 0},          {0xBA001402, 0},          {0xB6000000, 0xFFFFFFFF},
                                  {0xB7000000, 0x00000204}, {0xBB000001, 0xFFFFFFFF}, {0xFC119623, 0xFF2FFFFF},
                                  {0xFA000000, 0xC8C8C8C8}};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(list[i].w0, state[i][0]) << i;
        EXPECT_EQ(list[i].w1, state[i][1]) << i;
    }
    EXPECT_EQ(list[5].w0, 0xFC119623u);
    EXPECT_EQ(list[6].w1, 0xC8C8C8C8u);
    EXPECT_EQ(list[7].w0, 0xFD700000u) << "the texture loads once, before the first";
    EXPECT_EQ(list[7].w1, reinterpret_cast<uintptr_t>(texture));
    // Tile 7, load sync, load block, pipe sync, tile 0 and its size.
    const uint64_t load[6][2] = {{0xF5700000, 0x07080200}, {0xE6000000, 0}, {0xF3000000, 0x077FF100},
                                 {0xE7000000, 0},          {0xF5681000, 0x00080200}, {0xF2000000, 0x000FC0FC}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(list[8 + i].w0, load[i][0]) << i;
        EXPECT_EQ(list[8 + i].w1, load[i][1]) << i;
    }
    for (int k = 0; k < 3; k++) {
        const GfxCommand *b = list + 14 + 6 * k;
        SCOPED_TRACE(k);
        EXPECT_EQ(b[1].w0, 0xB6000000u) << "no depth without the free camera";
        EXPECT_EQ(b[2].w1, 0x00504340u);
        EXPECT_EQ(b[3].w0, 0x04300040u);
        EXPECT_EQ(b[3].w1, seg2_address(0x1900 + 16 * (512 + 4 * k)));
        EXPECT_EQ(b[4].w1, 0x00000A1Eu);
        EXPECT_EQ(b[5].w1, 0x000A141Eu);
    }
    EXPECT_EQ(list[32].w0, 0xE7000000u);
    const Vtx *v = reinterpret_cast<const Vtx *>(gfx_frame_at(&frame, 0x1900)) + 512;
    const int16_t want[12][5] = {
        {40, 10, 140, 0, 0},       {160, 10, 140, 2016, 0},  {160, 10, 260, 2016, 2016}, {40, 10, 260, 0, 2016},
        {20, 0, 30, 0, 0},         {20, 0, 30, 2016, 0},     {20, 0, 30, 2016, 2016},    {20, 0, 30, 0, 2016},
        {-40, 0, -60, 0, 0},       {60, 0, -60, 2016, 0},    {60, 0, 40, 2016, 2016},    {-40, 0, 40, 0, 2016},
    };
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].x, want[i][0]);
        EXPECT_EQ(v[i].y, want[i][1]);
        EXPECT_EQ(v[i].z, want[i][2]);
        EXPECT_EQ(v[i].s, want[i][3]);
        EXPECT_EQ(v[i].t, want[i][4]);
    }
    buildings_reset();
    buildingShadowTexture = nullptr;
}

TEST(BuildingShadows, DepthRulesTheTwelveLimitAndNoTexture)
{
    static uint8_t texture[64 * 64];
    static GfxFrame frame;
    static GfxCommand list[200];
    buildingShadowTexture = texture;
    struct Case {
        int32_t level;
        int free_camera;
        uint64_t geometry, mode;
    };
    // The level-16 building at (6583, 3993) is always depth-tested; elsewhere
    // the free camera decides.
    const Case cases[] = {{16, 0, 0xB7000000, 0x00504B50}, {16, 1, 0xB7000000, 0x00504B50},
                          {15, 0, 0xB6000000, 0x00504340}, {15, 1, 0xB7000000, 0x00504F50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level * 10 + c.free_camera);
        levelno = c.level;
        port_settings.free_camera = c.free_camera;
        shadows_of({{186, 6583 * 32, 0, 3993 * 32, 0, 0}}, list, &frame);
        EXPECT_EQ(list[15].w0, c.geometry);
        EXPECT_EQ(list[16].w1, c.mode);
    }
    port_settings.free_camera = 0;
    levelno = 0;
    // Thirteen buildings: twelve squares, up to the look-at pair at 0x3C00.
    buildings_reset();
    for (int i = 0; i < 13; i++) {
        BuildingState &s = *buildingsEnd++;
        s = BuildingState{};
        s.kind = 187;
    }
    GfxCommand *end = draw_building_shadows(list, &frame);
    EXPECT_EQ(end - list, 7 + 7 + 12 * 6 + 1);
    EXPECT_EQ(list[14 + 11 * 6 + 3].w1, seg2_address(0x3C00 - 64));
    // Without the picture loaded: the state and the closing sync only.
    buildingShadowTexture = nullptr;
    EXPECT_EQ(draw_building_shadows(list, &frame) - list, 8);
    buildings_reset();
}

} // namespace

#include "port/host/gfx.h"
#include "port/host/gfx_sw.h"
#include "support/side_task_fixture.h"
#include "src/gfx_task.h"
#include "src/master_switch.h"
#include "src/models.h"
#include <vector>

namespace {

// The silhouette side task: its list word by word, and the picture it draws
// through the software renderer.
class Silhouettes : public SideTaskTest, public InGameMemory {
protected:
    void SetUp() override
    {
        SideTaskTest::SetUp();
        reset_shadow_records();
        moveableGeometryEnd = moveableGeometry;
        frameParity = 1;
    }
    void TearDown() override
    {
        reset_shadow_records();
        moveableGeometryEnd = moveableGeometry;
        frameParity = 0;
        SideTaskTest::TearDown();
    }

    // The one task sent, or null.
    SchedTask *sent()
    {
        OSMesg m = 0;
        if (osRecvMesg(&scheduler.interruptQ, &m, 0) != 0)
            return nullptr;
        return reinterpret_cast<SchedTask *>(static_cast<uintptr_t>(m));
    }

    // A placed model of kind at (x, y, z) fine units.
    MoveableGeometry *place(int32_t kind, int32_t x, int32_t y, int32_t z)
    {
        MoveableGeometry *g = moveableGeometryEnd++;
        *g = MoveableGeometry{};
        g->kind = kind;
        g->x = x;
        g->y = y;
        g->z = z;
        g->vertices = reinterpret_cast<uint8_t *>(vertices_);
        g->bones[0] = bones_[0];
        g->bones[1] = bones_[1];
        g->lists[0] = model_[0];
        g->listCopies[0] = model_[1];
        return g;
    }

    alignas(16) Vtx vertices_[4] = {};
    alignas(16) uint8_t bones_[2][64] = {};
    alignas(16) GfxCommand model_[2][8] = {};
};

uint64_t address_of(const void *p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

TEST_F(Silhouettes, TheTaskClearsThePictureAndDrawsTheModelFromAbove)
{
    ASSERT_EQ(add_vehicle_shadow(3, 40.0f, 15, 15), 1);
    const MoveableGeometry *g = place(3, 3200, 640, -1600);
    struct Case {
        uint8_t parity;
        const GfxCommand *list;
        const uint8_t *bones;
    } cases[] = {{1, g->lists[0], g->bones[1]}, {0, g->listCopies[0], g->bones[0]}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.parity));
        frameParity = c.parity;
        ASSERT_EQ(render_vehicle_silhouette(3), 1);
        SchedTask *task = sent();
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->msg, static_cast<OSMesg>(1567 | 1 << 16));
        EXPECT_EQ(task->flags, 0x3u) << "no swap";
        ASSERT_EQ(task->list.data_size, 26u * 16);
        const GfxCommand *l = static_cast<const GfxCommand *>(task->list.data_ptr);
        // Words by hand: fixed operands, and 0 where the operand is an address.
        const uint64_t words[26][2] = {
            {0x03800010, 0}, {0xB6000000, 0xFFFFFFFF}, {0xBB000000, 0}, {0xBC000006, 0}, {0xBC001806, 0},
            {0xBC001C06, 0}, {0xE7000000, 0}, {0xED000000, 0x000FC0FC}, {0xFA000000, 0xFFFFFFFF},
            {0xBA000602, 0xC0}, {0xBA001402, 0x300000}, {0xFF48003F, 0}, {0xF7000000, 0x00010001},
            {0xF60FC0FC, 0}, {0xE7000000, 0}, {0xBA001402, 0}, {0xB900031D, 0x0F0A0000},
            {0xFCFFFFFF, 0xFFFDF6FB}, {0x01030040, 0}, {0xB4000000, 0}, {0x01020040, 0}, {0x01000040, 0},
            {0x01000040, 0}, {0x01000040, 0}, {0x06000000, 0}, {0xB8000000, 0},
        };
        for (int i = 0; i < 26; i++) {
            EXPECT_EQ(l[i].w0, words[i][0]) << i;
            if (words[i][1]) {
                EXPECT_EQ(l[i].w1, words[i][1]) << i;
            }
        }
        const int16_t *viewport = reinterpret_cast<const int16_t *>(static_cast<uintptr_t>(l[0].w1));
        EXPECT_EQ(std::vector<int16_t>(viewport, viewport + 8),
                  (std::vector<int16_t>{128, 128, 511, 0, 128, 128, 511, 0}));
        EXPECT_EQ(l[3].w1, 0u);
        EXPECT_EQ(l[4].w1, address_of(vertices_));
        EXPECT_EQ(l[5].w1, address_of(c.bones));
        EXPECT_EQ(l[11].w1, address_of(shadowRecords[0].image));
        // 2 x 65536 / (near 1 + far 1000), truncated.
        EXPECT_EQ(l[19].w1, 130u);
        EXPECT_EQ(l[24].w1, address_of(c.list));
    }
}

TEST_F(Silhouettes, NoRecordSendsNothingAndNoPlacedModelOnlyClears)
{
    EXPECT_EQ(render_vehicle_silhouette(0), 0);
    EXPECT_EQ(sent(), nullptr);
    ASSERT_EQ(add_vehicle_shadow(0, 40.0f, 15, 15), 1);
    EXPECT_EQ(render_vehicle_silhouette(0), 1);
    SchedTask *task = sent();
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->list.data_size, 25u * 16) << "no model call";
    const GfxCommand *l = static_cast<const GfxCommand *>(task->list.data_ptr);
    EXPECT_EQ(l[13].w0, 0xF60FC0FCu);
    EXPECT_EQ(l[24].w0, 0xB8000000u);
}

TEST_F(Silhouettes, TheModelCoversTheCentreInWhiteOnAClearedPicture)
{
    ASSERT_EQ(add_vehicle_shadow(5, 40.0f, 15, 15), 1);
    // The model stands at (100, 20, -50) units: a flat 8 x 8 square around
    // that point, loaded from segment 6, seen face on from 40 units above.
    // tan(22.5 deg) x 40 = 16.57 units fill half the 64-pixel view: the
    // square's half of 4 units spans 7.7 pixels about the centre (32, 32).
    place(5, 3200, 640, -1600);
    const int16_t corners[4][2] = {{96, -54}, {104, -54}, {96, -46}, {104, -46}};
    for (int i = 0; i < 4; i++)
        vertices_[i] = Vtx{corners[i][0], 20, corners[i][1], 0, 0, 0, {255, 255, 255, 255}};
    const GfxCommand model[] = {{0x04300040, (6ull << 24) | 1},
                                {0xBF000000, 0x00000A1E},
                                {0xBF000000, 0x0000141E},
                                {0xB8000000, 0}};
    std::copy(std::begin(model), std::end(model), model_[0]);
    memset(shadowRecords[0].image, 0x77, sizeof shadowRecords[0].image);

    ASSERT_EQ(render_vehicle_silhouette(5), 1);
    SchedTask *task = sent();
    ASSERT_NE(task, nullptr);
    gfx_reset();
    gfx_sw_reset();
    gfx_backend_set(&gfx_sw_backend);
    gfx_run_list(address_of(task->list.data_ptr), 0);
    gfx_sw_finish();

    const uint8_t *image = shadowRecords[0].image;
    // Covered bytes are 255; others take the fill, byte x mod 4 of
    // 0x00010001; the scissor's lower-right edge (63) is exclusive, so the
    // last row and column keep what they held.
    struct Pixel {
        int x, y;
        int value;
    } pixels[] = {{32, 32, 255}, {31, 31, 255}, {28, 36, 255}, {36, 28, 255}, {20, 32, 0}, {32, 45, 0},
                  {0, 0, 0},     {1, 5, 1},     {62, 62, 0},   {61, 2, 1},    {63, 63, 0x77}, {63, 0, 0x77},
                  {0, 63, 0x77}};
    for (const Pixel &p : pixels) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(image[p.y * 64 + p.x], p.value);
    }
}

} // namespace

namespace {

// The render tile's line in 64-bit words, at the widths where each rounding
// steps: 4-bit (w + 14) / 16, 8-bit (w + 7) / 8, 16- and 32-bit (w + 3) / 4.
TEST(TextureLists, TheTileLineRoundsAtEachTexelSize)
{
    const struct {
        uint32_t type;
        int32_t w;
        uint32_t tile;
    } rows[] = {
        {0x400, 1, 0xF5800000},  {0x400, 2, 0xF5800200},  {0x400, 17, 0xF5800200}, {0x400, 18, 0xF5800400},
        {0x400, 33, 0xF5800400}, {0x301, 8, 0xF5680200},  {0x301, 9, 0xF5680400},  {0x301, 1, 0xF5680200},
        {0x002, 4, 0xF5100200},  {0x002, 5, 0xF5100400},  {0x003, 4, 0xF5180200},  {0x003, 5, 0xF5180400},
    };
    port_settings.free_camera = 0;
    static const uint8_t image[16] = {};
    static const uint8_t vertices[64] = {};
    for (const auto &r : rows) {
        GfxCommand list[32];
        ASSERT_EQ(load_texture_dl(list, vertices, image, r.type, r.w, 1, 0) - list, 14);
        EXPECT_EQ(list[8].w0, r.tile) << std::hex << r.type << std::dec << " width " << r.w;
    }
}

} // namespace

#include "src/water.h"
#include "src/ground.h"

namespace {

// Kind 9's shadow lies on flat water (a surface in units of 32) when the
// water is above 0 and nearer below the vehicle than the ground; other
// kinds, and kind 9 elsewhere, lie on the ground.
TEST(ShadowRecords, KindNineTakesWaterNearerThanTheGround)
{
    const struct {
        uint8_t kind;
        int active;
        int16_t base;  // the water's height, in units of 32
        int32_t ground;
        int32_t floor;
        uint8_t pass;
    } rows[] = {
        {9, 1, 10, 100, 320, 2},   {9, 1, 10, 400, 400, 0}, {9, 1, 10, 320, 320, 0}, {9, 1, 10, 319, 320, 2},
        {9, 1, 0, -100, -100, 0},  {9, 1, 1, -100, 32, 2},  {5, 1, 10, 100, 100, 0}, {9, 0, 10, -100, -100, 0},
    };
    buildings_reset();  // no building tops
    for (const auto &row : rows) {
        WaterRow flat{};
        flat.columns = flat.rows = 1;
        flat.x0 = flat.z0 = 0;
        flat.x1 = flat.z1 = 200;
        flat.base = row.base;
        flat.timeX = flat.timeZ = 1.0f;
        flat.wavelengthX = flat.wavelengthZ = 1.0f;
        water = Water{};
        water.active = static_cast<uint8_t>(row.active);
        water.row = &flat;
        reset_shadow_records();
        add_vehicle_shadow(row.kind, 100.0f, 20, 30);
        place_vehicle_shadow(row.kind, 3200, row.ground, 3200, 2000, 0, 0, 0);
        EXPECT_EQ(shadow_floor_y(row.kind), row.floor) << int(row.kind) << " " << row.base << " " << row.ground;
        EXPECT_EQ(shadowRecords[0].pass, row.pass) << int(row.kind) << " " << row.base << " " << row.ground;
        EXPECT_EQ(shadow_source_y(row.kind), row.ground);
    }
    water = Water{};
    reset_shadow_records();
}

} // namespace

namespace {

// The water is asked at the shadow's own cell on each axis: a wave along x
// only, at x cell 100 and z cell 50, gives 10 + 64 sin(300 / 100) = 19
// (units of 32); read at the other axis's cell it would be 10 + 64 sin(2.5) = 48.
TEST(ShadowRecords, KindNineReadsTheWaveAtItsXAndZCells)
{
    WaterRow wave{};
    wave.columns = wave.rows = 1;
    wave.x0 = wave.z0 = 0;
    wave.x1 = wave.z1 = 200;
    wave.base = 10;
    wave.amplitudeX = 64;
    wave.amplitudeZ = 0;
    wave.timeX = wave.timeZ = 1.0f;
    wave.wavelengthX = 100.0f;
    wave.wavelengthZ = 7.0f;
    buildings_reset();
    water = Water{};
    water.active = 1;
    water.row = &wave;
    reset_shadow_records();
    add_vehicle_shadow(9, 100.0f, 20, 30);
    place_vehicle_shadow(9, 3200, 100, 1600, 2000, 0, 0, 0);
    EXPECT_EQ(shadowRecords[0].pass, 2);
    EXPECT_EQ(shadow_floor_y(9), 19 * 32);
    EXPECT_EQ(::ground.buildingTopHeight, 19 * 32);
    EXPECT_EQ(shadowRecords[0].x, 3200);
    EXPECT_EQ(shadowRecords[0].z, 1600);
    water = Water{};
    reset_shadow_records();
}

} // namespace
