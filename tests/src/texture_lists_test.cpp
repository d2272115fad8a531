// The texture-and-quad list against the load rules worked by hand: load
// counts, dxt, lines, the saturated count, and the free camera's depth.
#include "src/texture_lists.h"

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
