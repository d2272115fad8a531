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

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int SCENES = 1200;
constexpr int ROWS = GFX_WIDE_ROWS;

struct Random {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 32);
    }
    int range(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }
    bool chance(int percent) { return (int)(next() % 100) < percent; }
    float uniform(float lo, float hi) { return lo + (hi - lo) * (float)(next() >> 8) / 16777216.0f; }
    // A value in [lo, hi], now and then one the pipeline must survive.
    float value(float lo, float hi)
    {
        if (!chance(4))
            return uniform(lo, hi);
        const float odd[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 3e9f, -3e9f, 1e30f,
                             -1e30f, 0.0f, -0.0f, 1073741824.0f, -1073741825.0f, 1e-30f};
        return odd[next() % (sizeof odd / sizeof odd[0])];
    }
};

// The offset of the first byte that differs, or -1.
long first_difference(const void *a, const void *b, size_t n)
{
    if (n == 0 || std::memcmp(a, b, n) == 0)
        return -1;
    const uint8_t *p = (const uint8_t *)a, *q = (const uint8_t *)b;
    for (size_t i = 0; i < n; i++) {
        if (p[i] != q[i])
            return (long)i;
    }
    return -1;
}

// Everything the renderers draw into, copied so both start the same.
struct Target {
    std::vector<uint8_t> image;
    std::vector<uint16_t> wide;
    std::vector<float> depth;
};

class GfxSwLanesTest : public ::testing::Test {
protected:
    Random rng{0x5EED};
    std::vector<uint8_t> image;
    std::vector<uint16_t> wide;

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

    void random_state()
    {
        GfxState &s = gfx_machine.state;
        int sizes[] = {0, 1, 2, 2, 3};
        s.color_size = sizes[rng.range(0, 4)];
        s.color_width = rng.chance(60) ? 320 : rng.range(8, 700);
        int bytes = s.color_size == 1 ? 1 : s.color_size == 3 ? 4 : 2;
        image.resize((size_t)s.color_width * ROWS * bytes);
        for (uint8_t &b : image)
            b = (uint8_t)rng.next();
        s.color_image = (uint64_t)(uintptr_t)image.data();
        s.depth_image = rng.chance(85) ? 0x100 : 0;
        gfx_wide_set_margin(s.color_size == 2 && rng.chance(30) ? rng.range(1, 80) : 0);
        gfx_wide_select_target();
        // A wide target is always this test's own buffer, so that both
        // renderers start from the same pixels and both are compared.
        if (gfx_wide.target) {
            gfx_wide.target_width = 320 + 2 * gfx_wide.margin;
            wide.resize((size_t)gfx_wide.target_width * ROWS);
            for (uint16_t &w : wide)
                w = (uint16_t)rng.next();
            gfx_wide.target = wide.data();
        }
        for (size_t i = 0; i < depth_floats(); i++)
            gfx_wide.depth[i] = rng.chance(2) ? rng.value(0, 1) : rng.uniform(-0.2f, 1.2f);

        s.geometry_mode = rng.chance(80) ? (uint32_t)GFX_GEOM_ZBUFFER : 0u;
        s.othermode_h = rng.next() & ~(3u << 20);
        s.othermode_h |= (uint32_t)(rng.chance(50) ? 1 : 0) << 20;
        s.othermode_l = rng.next();
        if (rng.chance(50))
            s.othermode_l &= ~0x4000u;  // more pixels reach the last, unblended cycle
        s.combine_high = rng.next();
        s.combine_low = rng.next();
        for (uint8_t *c : {s.fog_color, s.blend_color, s.prim_color, s.env_color}) {
            for (int k = 0; k < 4; k++)
                c[k] = (uint8_t)rng.next();
        }
        if (rng.chance(50))
            s.blend_color[3] = (uint8_t)rng.range(0, 40);
        s.prim_lod_frac = (uint8_t)rng.next();
        s.texture_on = rng.chance(85);
        s.texture_tile = rng.range(0, 7);
        s.texture_levels = rng.chance(50) ? rng.range(0, 7) : rng.range(0, 2);
        for (TileDescriptor &t : s.tiles) {
            t.fmt = rng.range(0, 4);
            t.siz = rng.range(0, 3);
            t.line = rng.range(0, 16);
            t.tmem = rng.range(0, 511);
            t.palette = rng.range(0, 15);
            t.cms = rng.range(0, 3);
            t.cmt = rng.range(0, 3);
            t.masks = rng.chance(25) ? 0 : rng.range(1, 10);
            t.maskt = rng.chance(25) ? 0 : rng.range(1, 10);
            t.shifts = rng.chance(50) ? 0 : rng.range(0, 15);
            t.shiftt = rng.chance(50) ? 0 : rng.range(0, 15);
            t.uls = rng.chance(50) ? 0 : rng.range(0, 4095);
            t.ult = rng.chance(50) ? 0 : rng.range(0, 4095);
            t.lrs = rng.chance(30) ? t.uls + rng.range(0, 256) : rng.range(0, 4095);
            t.lrt = rng.chance(30) ? t.ult + rng.range(0, 256) : rng.range(0, 4095);
        }
        for (uint8_t &b : gfx_machine.tmem)
            b = (uint8_t)rng.next();
        int w = s.color_width;
        if (rng.chance(50)) {
            s.scissor[0] = 0;
            s.scissor[1] = 0;
            s.scissor[2] = 320;
            s.scissor[3] = 240;
        } else {
            s.scissor[0] = rng.range(-8, w);
            s.scissor[1] = rng.range(-8, 240);
            s.scissor[2] = rng.range(s.scissor[0], w + 8);
            s.scissor[3] = rng.range(s.scissor[1], 248);
        }
        rdp_set_filter_setting(rng.range(0, 2));
    }

    GfxSwVertex random_vertex(float cx, float cy, float size)
    {
        GfxSwVertex v;
        v.x = cx + rng.value(-size, size);
        v.y = cy + rng.value(-size, size);
        v.z = rng.value(-0.2f, 1.2f);
        v.q = rng.chance(5) ? 0.0f : rng.value(-0.2f, 2.0f);
        float range = rng.chance(10) ? 1e6f : 300.0f;
        v.s = rng.value(-range, range) * v.q;
        v.t = rng.value(-range, range) * v.q;
        v.r = rng.value(-40, 300) * v.q;
        v.g = rng.value(-40, 300) * v.q;
        v.b = rng.value(-40, 300) * v.q;
        v.a = rng.value(-40, 300) * v.q;
        return v;
    }

    GfxTexRect random_rect()
    {
        GfxTexRect r;
        r.x0 = rng.range(-20, 330);
        r.y0 = rng.range(-20, 250);
        r.x1 = r.x0 + rng.range(0, 40);
        r.y1 = r.y0 + rng.range(0, 24);
        r.ulx = (float)r.x0 + rng.uniform(-1, 1);
        r.uly = (float)r.y0 + rng.uniform(-1, 1);
        r.s = rng.value(-100, 100);
        r.t = rng.value(-100, 100);
        r.s0 = r.s;
        r.t0 = r.t;
        r.dsdx = rng.chance(30) ? 1.0f : rng.value(-4, 4);
        r.dtdy = rng.chance(30) ? 1.0f : rng.value(-4, 4);
        r.tile = rng.range(0, 7);
        r.flip = rng.chance(20);
        return r;
    }

    // The floats of the depth buffer the renderers can reach.
    static size_t depth_floats()
    {
        int rows = GFX_WIDE_DEPTH_SIZE / gfx_wide.depth_width;
        return (size_t)gfx_wide.depth_width * (size_t)(rows < ROWS ? rows : ROWS);
    }

    Target snapshot() const
    {
        Target t;
        t.image = image;
        if (gfx_wide.target)
            t.wide = wide;
        t.depth.assign(gfx_wide.depth, gfx_wide.depth + depth_floats());
        return t;
    }

    void restore(const Target &t)
    {
        image = t.image;
        if (gfx_wide.target)
            wide = t.wide;
        std::memcpy(gfx_wide.depth, t.depth.data(), t.depth.size() * sizeof(float));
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
        struct Call {
            int kind;
            GfxSwVertex v[3];
            float flat[4];
            bool use_flat;
            GfxTexRect rect;
            int cycle;
        };
        std::vector<Call> calls(rng.range(1, 4));
        for (Call &c : calls) {
            int roll = rng.range(0, 99);
            c.kind = roll < 75 ? TRIANGLE : roll < 92 ? TEX_RECT : FILL_RECT;
            float size = rng.chance(10) ? 300.0f : rng.uniform(2, 50);
            float cx = rng.uniform(-20, 340), cy = rng.uniform(-20, 260);
            for (GfxSwVertex &v : c.v)
                v = random_vertex(cx, cy, size);
            c.use_flat = rng.chance(15);
            for (float &f : c.flat)
                f = rng.value(-20, 280);
            c.rect = random_rect();
            c.cycle = rng.range(0, 3);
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
