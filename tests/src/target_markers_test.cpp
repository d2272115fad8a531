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
        for (int k = 0; k < 4; k++)
            v[k].flag = static_cast<uint16_t>(0x5A50 + k);
        EXPECT_EQ(set_quad_vertices(&frame, o, 20, 100, 50, 8, 6, colours), 24);
        const int16_t xy[4][2] = {{92, 44}, {108, 44}, {108, 56}, {92, 56}};
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(v[k].x, xy[k][0]);
            EXPECT_EQ(v[k].y, xy[k][1]);
            EXPECT_EQ(v[k].z, -10);
            EXPECT_EQ(v[k].flag, 0);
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
    EXPECT_EQ(list[1].w0, 0x01020040u);
    const uint64_t state[14][2] = {
        {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000204}, {0xE7000000, 0}, {0xBA001402, 0},
        {0xB900031D, 0x00504240}, {0xFC121824, 0xFF33FFFF}, {0xBB000001, 0xFFFFFFFF},
        {0xFD700000, reinterpret_cast<uintptr_t>(targetMarkerPicture)},
        {0xF5700000, 0x07080200}, {0xE6000000, 0}, {0xF3000000, 0x071FF200}, {0xE7000000, 0},
        {0xF5680800, 0x00080200}, {0xF2000000, 0x0007C07C},
    };
    for (int i = 0; i < 14; i++) {
        EXPECT_EQ(list[2 + i].w0, state[i][0]) << i;
        EXPECT_EQ(list[2 + i].w1, state[i][1]) << i;
    }
    GfxCommand again[32];
    ASSERT_EQ(begin_quad_dl(again, 1) - again, 14);
    EXPECT_EQ(memcmp(again, list + 2, sizeof(GfxCommand) * 14), 0);
}

} // namespace

// The screen projection through a frame's camera and perspective: a camera
// 10 units out on +z looking at the origin, a 90-degree field of view at
// aspect 4/3, so a point's screen offset is its x * 0.75 / depth (y / depth)
// times half the screen.
#include "src/target_markers.h"

#include "src/level_frame.h"

#include <gtest/gtest.h>

namespace {

struct ProjectCase {
    const char *name;
    float x, y, z;
    float scale;
    bool translated;  // m3 moves the point 1 along x first
    int16_t sx, sy;
};

TEST(ProjectToScreen, PointsLandWhereThePerspectivePutsThem)
{
    GfxFrame &frame = gfxFrames[0];
    uint16_t norm = 0;
    guLookAt(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_CAMERA)), 0, 0, 10, 0, 0, 0, 0, 1, 0);
    guPerspective(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_PROJECTION)), &norm, 90, 4.0f / 3.0f, 1,
                  100, 1);
    Mtx shift;
    guTranslate(&shift, 1, 0, 0);
    const ProjectCase cases[] = {
        {"the centre", 0, 0, 0, 1, false, 160, 120},
        {"right: 1.05 * 0.75 / 10 * 160 = 12.6", 1.05f, 0, 0, 1, false, 172, 120},
        {"up: 1.05 / 10 * 120 = 12.6", 0, 1.05f, 0, 1, false, 160, 107},
        {"left, truncated toward zero", -1.05f, 0, 0, 1, false, 147, 120},
        {"twice the screen", 1.05f, 0, 0, 2, false, 345, 240},
        {"through m3", 0.05f, 0, 0, 1, true, 172, 120},
        {"behind the camera", 0, 0, 20, 1, false, 16384, 16384},
        {"at the camera", 0, 0, 10, 1, false, 16384, 16384},
        {"far out to the side: clamped", 100, -100, 9.99f, 1, false, 16384, 16384},
        {"far out to the other side", -100, 100, 9.99f, 1, false, -16384, -16384},
    };
    for (const ProjectCase &c : cases) {
        SCOPED_TRACE(c.name);
        int16_t sx = 0, sy = 0;
        project_to_screen(&frame, c.x, c.y, c.z, &sx, &sy, nullptr, nullptr, c.translated ? &shift : nullptr,
                          c.scale);
        EXPECT_EQ(sx, c.sx);
        EXPECT_EQ(sy, c.sy);
    }
}

} // namespace
