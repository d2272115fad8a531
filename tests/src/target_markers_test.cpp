// The screen-quad writers: corners, depth, colours and the marker's texture
// coordinates by orientation; the quad render state with and without its
// matrices.
#include "src/target_markers.h"

#include "src/vtx.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ScreenQuads, CornersColoursAndTextureCoordinatesByOrientation)
{
    static GfxFrame frame;
    Vtx *v = reinterpret_cast<Vtx *>(gfx_frame_at(&frame, 0x1900)) + 20;
    // Corner order: top left, top right, bottom right, bottom left;
    // 992 = 31.0 in 10.5.
    const int16_t st[4][4][2] = {
        {{0, 0}, {992, 0}, {992, 992}, {0, 992}},
        {{0, 992}, {992, 992}, {992, 0}, {0, 0}},
        {{0, 0}, {0, 992}, {992, 992}, {992, 0}},
        {{0, 992}, {0, 0}, {992, 0}, {992, 992}},
    };
    const uint8_t colours[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int o = 0; o < 4; o++) {
        SCOPED_TRACE(o);
        EXPECT_EQ(set_quad_vertices(&frame, o, 20, 100, 50, 8, 6, colours), 24);
        const int16_t xy[4][2] = {{92, 44}, {108, 44}, {108, 56}, {92, 56}};
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(v[k].x, xy[k][0]);
            EXPECT_EQ(v[k].y, xy[k][1]);
            EXPECT_EQ(v[k].z, -10);
            EXPECT_EQ(v[k].s, st[o][k][0]);
            EXPECT_EQ(v[k].t, st[o][k][1]);
            EXPECT_EQ(memcmp(v[k].colour, colours + 4 * k, 4), 0);
        }
    }
    // Another orientation keeps the coordinates; one colour for all corners.
    EXPECT_EQ(set_quad_colour(&frame, 7, 20, 0, 0, 1, 1, 200, 100, 50, 25), 24);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(v[k].s, st[3][k][0]);
        EXPECT_EQ(v[k].t, st[3][k][1]);
        EXPECT_EQ(v[k].colour[0], 200);
        EXPECT_EQ(v[k].colour[3], 25);
    }
    EXPECT_EQ(v[0].x, -1);
    EXPECT_EQ(v[2].y, 1);
}

TEST(ScreenQuads, TheRenderStateLoadsTheMarkerWithOrWithoutMatrices)
{
    GfxCommand list[32];
    GfxCommand *end = begin_quad_dl(list, 0);
    ASSERT_EQ(end - list, 16);
    EXPECT_EQ(list[0].w0, 0x01030040u);
    EXPECT_EQ(list[0].w1, reinterpret_cast<uintptr_t>(gfx_frame_at(&gfxFrames[0], 0xC0)));
    EXPECT_EQ(list[1].w1, reinterpret_cast<uintptr_t>(gfx_frame_at(&gfxFrames[0], 0x1C0)));
    EXPECT_EQ(list[6].w1, 0x00504240u);
    EXPECT_EQ(list[7].w0, 0xFC121824u);
    EXPECT_EQ(list[9].w0, 0xFD700000u);
    EXPECT_EQ(list[9].w1, reinterpret_cast<uintptr_t>(targetMarkerPicture));
    EXPECT_EQ(list[12].w1, 0x071FF200u);
    EXPECT_EQ(list[14].w0, 0xF5680800u);
    EXPECT_EQ(list[15].w1, 0x0007C07Cu);
    GfxCommand again[32];
    ASSERT_EQ(begin_quad_dl(again, 1) - again, 14);
    EXPECT_EQ(memcmp(again, list + 2, sizeof(GfxCommand) * 14), 0);
}

} // namespace
