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
