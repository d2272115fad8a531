// The software renderer draws sixteen (AVX-512), eight (AVX2) or four (SSE2) pixels a step.
// Random scenes - random draw state, texture memory, tiles, combiner and
// blender words, triangles with NaN, infinite and huge coordinates, texture
// and fill rectangles - are drawn by it and by the one-pixel-at-a-time
// pipeline it replaced (kept as the reference in tests/support), and every
// byte of the pictures and depth buffers must agree.
#include "port/host/gfx_sw.h"

#include "port/host/gfx.h"
#include "port/host/gfx_wide.h"
#include "port/host/rdp.h"
#include "support/gfx_sw_reference.h"
#include "support/gfx_sw_scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace gfx_sw_scenes;

constexpr int SCENES = 1200;

class GfxSwLanesTest : public ::testing::Test, protected SceneMaker {
protected:
    void SetUp() override
    {
        gfx_reset();
        gfx_wide_reset();
        gfx_sw_reset();
        gfx_sw_reference::gfx_sw_reset();
        gfx_backend_set(&gfx_sw_backend);
    }

    void TearDown() override
    {
        gfx_sw_use_lanes(16);
        gfx_wide_reset();
        rdp_set_filter_setting(0);
    }
};

// Both renderers take the same calls in the same order; the noise of each
// runs on from scene to scene, so a pixel combined out of turn shows later.
TEST_F(GfxSwLanesTest, RandomScenesMatchThePixelAtATimePipeline)
{
    int drawn = 0;
    for (int scene = 0; scene < SCENES; scene++) {
        random_state();
        gfx_sw_use_lanes(4 << scene % 3);
        enum { TRIANGLE, TEX_RECT, FILL_RECT };
        struct Call : Primitive {
            int kind;
        };
        std::vector<Call> calls(rng.range(1, 4));
        for (Call &c : calls) {
            int roll = rng.range(0, 99);
            c.kind = roll < 75 ? TRIANGLE : roll < 92 ? TEX_RECT : FILL_RECT;
            static_cast<Primitive &>(c) = random_primitive(10, 50);
            if (c.kind == TEX_RECT && rng.chance(30))
                gfx_machine.state.othermode_h = (gfx_machine.state.othermode_h & ~(3u << 20)) | 2u << 20;
        }
        Target before = snapshot();
        auto draw = [&](bool reference) {
            for (const Call &c : calls) {
                const float *flat = c.use_flat ? c.flat : nullptr;
                if (c.kind == TRIANGLE) {
                    if (reference)
                        gfx_sw_reference::gfx_sw_triangle(&c.v[0], &c.v[1], &c.v[2], flat);
                    else
                        gfx_sw_triangle(&c.v[0], &c.v[1], &c.v[2], flat);
                } else if (c.kind == TEX_RECT) {
                    if (reference)
                        gfx_sw_reference::gfx_sw_tex_rect(&c.rect);
                    else
                        gfx_sw_tex_rect(&c.rect);
                } else {
                    const GfxTexRect &r = c.rect;
                    if (reference)
                        gfx_sw_reference::gfx_sw_fill_rect(r.x0, r.y0, r.x1, r.y1, c.cycle);
                    else
                        gfx_sw_fill_rect(r.x0, r.y0, r.x1, r.y1, c.cycle);
                }
            }
        };
        draw(true);
        Target expected = snapshot();
        restore(before);
        draw(false);
        Target got = snapshot();
        if (got.image != before.image || got.wide != before.wide)
            drawn++;
        ASSERT_EQ(-1, first_difference(got.image.data(), expected.image.data(), got.image.size()))
            << "colour image, scene " << scene;
        ASSERT_EQ(-1, first_difference(got.wide.data(), expected.wide.data(), got.wide.size() * 2))
            << "wide target, scene " << scene;
        ASSERT_EQ(-1, first_difference(got.depth.data(), expected.depth.data(), got.depth.size() * 4))
            << "depth, scene " << scene;
    }
    // The scenes must really draw, or the comparison proves nothing.
    EXPECT_GT(drawn, SCENES / 2);
}

TEST_F(GfxSwLanesTest, SingleTexelsMatchThePixelAtATimeSampler)
{
    for (int i = 0; i < 20000; i++) {
        if (i % 50 == 0)
            random_state();
        int tile = rng.range(0, 15), filter = rng.range(0, 2);
        float s = rng.value(-600, 600), t = rng.value(-600, 600);
        uint8_t got[4], expected[4];
        gfx_sw_sample(tile, s, t, filter, got);
        gfx_sw_reference::gfx_sw_sample(tile, s, t, filter, expected);
        ASSERT_EQ(0, std::memcmp(got, expected, 4)) << "tile " << tile << " s " << s << " t " << t;
    }
}

// The widest pixel loops of at most the width asked, as the processor's
// flags in /proc/cpuinfo allow (AVX-512 needs its F, VL, BW and DQ parts).
TEST(GfxSwLanes, TheWidthFollowsTheProcessor)
{
    std::ifstream info("/proc/cpuinfo");
    std::string line, flags;
    while (std::getline(info, line)) {
        if (line.rfind("flags", 0) == 0) {
            flags = line.substr(line.find(':') + 1) + " ";
            break;
        }
    }
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo flags";
    auto has = [&](const char *f) { return flags.find(std::string(" ") + f + " ") != std::string::npos; };
    bool avx2 = has("avx2");
    bool avx512 = has("avx512f") && has("avx512vl") && has("avx512bw") && has("avx512dq");
    struct Case {
        int asked, expected;
    };
    const Case cases[] = {
        {1, 4}, {4, 4}, {7, 4}, {8, avx2 ? 8 : 4}, {15, avx2 ? 8 : 4}, {16, avx512 ? 16 : avx2 ? 8 : 4},
        {64, avx512 ? 16 : avx2 ? 8 : 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, gfx_sw_use_lanes(c.asked)) << c.asked;
    gfx_sw_use_lanes(16);
}

}  // namespace
