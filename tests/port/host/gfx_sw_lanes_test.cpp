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

// Triangles whose box is mostly outside them, or whose edges run through
// pixel centres, or that the target's edges cut: each row's pixels must be
// found wherever they lie in the box. Drawn and counted by both pipelines
// in several random draw states at every width; the pictures, depths and
// counts of inside pixels must agree.
TEST_F(GfxSwLanesTest, ThinAndClippedTrianglesMatchThePixelAtATimePipeline)
{
    struct Shape {
        const char *name;
        float v[3][2];
    };
    const Shape shapes[] = {
        {"thin diagonal, down right", {{10.3f, 5.2f}, {300.7f, 230.1f}, {11.1f, 5.9f}}},
        {"thin diagonal, down left", {{310.0f, 4.5f}, {8.2f, 236.6f}, {309.4f, 5.7f}}},
        {"thin diagonal, other winding", {{11.1f, 5.9f}, {300.7f, 230.1f}, {10.3f, 5.2f}}},
        {"45 degrees through centres", {{0.5f, 0.5f}, {239.5f, 239.5f}, {1.5f, 0.5f}}},
        {"steep diagonal", {{40.2f, 0.3f}, {90.7f, 239.6f}, {41.0f, 0.1f}}},
        {"nearly horizontal", {{2.2f, 100.1f}, {317.9f, 101.3f}, {3.0f, 100.9f}}},
        {"nearly horizontal, one row", {{0.0f, 50.4f}, {320.0f, 50.6f}, {0.0f, 50.7f}}},
        {"horizontal edge through centres", {{0.5f, 10.5f}, {300.5f, 10.5f}, {0.5f, 11.5f}}},
        {"nearly vertical", {{150.1f, 1.2f}, {151.3f, 238.8f}, {150.9f, 2.0f}}},
        {"vertical edge through centres", {{100.5f, 0.0f}, {100.5f, 240.0f}, {101.5f, 120.0f}}},
        {"one pixel", {{20.2f, 20.2f}, {20.8f, 20.3f}, {20.4f, 20.9f}}},
        {"one pixel, corners on centres", {{5.5f, 5.5f}, {6.5f, 5.5f}, {5.5f, 6.5f}}},
        {"no pixel centre", {{30.6f, 30.6f}, {30.9f, 30.6f}, {30.6f, 30.9f}}},
        {"cut by the left edge", {{-50.3f, 10.0f}, {30.0f, 120.0f}, {-20.0f, 200.0f}}},
        {"cut by the right and bottom", {{300.0f, 200.0f}, {400.0f, 260.0f}, {250.0f, 300.0f}}},
        {"cut all round", {{-1000.0f, -1000.0f}, {5000.0f, 10.0f}, {10.0f, 5000.0f}}},
        {"thin, crossing the picture", {{-200.0f, -100.2f}, {520.0f, 340.7f}, {-199.0f, -99.0f}}},
        {"thin, far coordinates", {{-30000.0f, -20000.3f}, {30000.0f, 20000.1f}, {-29990.0f, -19993.0f}}},
        {"thin, nearly no area", {{10.0f, 10.0f}, {300.0f, 200.0f}, {155.0f, 105.0015f}}},
    };
    int drawn = 0, inside = 0;
    for (const Shape &shape : shapes) {
        for (int state = 0; state < 9; state++) {
            random_state();
            gfx_sw_use_lanes(4 << state % 3);
            Primitive c = random_primitive(0, 10);
            for (int k = 0; k < 3; k++) {
                c.v[k].x = shape.v[k][0];
                c.v[k].y = shape.v[k][1];
            }
            GfxState &s = gfx_machine.state;
            if (state < 5) {
                // A scissor as wide as the target or wider, so the
                // target's own edges cut.
                s.scissor[0] = s.scissor[1] = state < 2 ? -8 : 0;
                s.scissor[2] = state < 2 ? s.color_width + 8 : 320;
                s.scissor[3] = state < 2 ? 248 : 240;
            }
            const float *flat = c.use_flat ? c.flat : nullptr;
            Target before = snapshot();
            uint64_t counted = gfx.pixels_inside;
            gfx_sw_reference::gfx_sw_triangle(&c.v[0], &c.v[1], &c.v[2], flat);
            uint64_t expected_inside = gfx.pixels_inside - counted;
            Target expected = snapshot();
            restore(before);
            counted = gfx.pixels_inside;
            gfx_sw_triangle(&c.v[0], &c.v[1], &c.v[2], flat);
            Target got = snapshot();
            EXPECT_EQ(expected_inside, gfx.pixels_inside - counted) << shape.name << ", state " << state;
            counted = gfx.pixels_inside;
            gfx_sw_count_triangle(&c.v[0], &c.v[1], &c.v[2], flat);
            EXPECT_EQ(expected_inside, gfx.pixels_inside - counted) << shape.name << " counted, state " << state;
            ASSERT_EQ(-1, first_difference(got.image.data(), expected.image.data(), got.image.size()))
                << shape.name << ", state " << state;
            ASSERT_EQ(-1, first_difference(got.wide.data(), expected.wide.data(), got.wide.size() * 2))
                << shape.name << ", state " << state;
            ASSERT_EQ(-1, first_difference(got.depth.data(), expected.depth.data(), got.depth.size() * 4))
                << shape.name << ", state " << state;
            drawn += got.image != before.image || got.wide != before.wide;
            inside += expected_inside > 0;
        }
    }
    // Most shapes must cover pixels and many draws change some, or the
    // comparison proves little.
    EXPECT_GT(inside, 110);
    EXPECT_GT(drawn, 70);
}

// Random slivers: two vertices far apart, the third a fraction of a pixel
// to a few pixels off the line between them, at any angle.
TEST_F(GfxSwLanesTest, RandomSliversMatchThePixelAtATimePipeline)
{
    int covered = 0;
    for (int scene = 0; scene < 400; scene++) {
        random_state();
        gfx_sw_use_lanes(4 << scene % 3);
        Primitive c = random_primitive(0, 10);
        float x0 = rng.uniform(-40, 360), y0 = rng.uniform(-40, 280);
        float x1 = rng.uniform(-40, 360), y1 = rng.uniform(-40, 280);
        float t = rng.uniform(0, 1), off = rng.chance(50) ? rng.uniform(-1, 1) : rng.uniform(-6, 6);
        float len = std::hypot(x1 - x0, y1 - y0) + 1e-3f;
        float v[3][2] = {{x0, y0}, {x1, y1}, {x0 + t * (x1 - x0) - off * (y1 - y0) / len, y0 + t * (y1 - y0) + off * (x1 - x0) / len}};
        for (int k = 0; k < 3; k++) {
            c.v[k].x = v[k][0];
            c.v[k].y = v[k][1];
        }
        const float *flat = c.use_flat ? c.flat : nullptr;
        Target before = snapshot();
        uint64_t counted = gfx.pixels_inside;
        gfx_sw_reference::gfx_sw_triangle(&c.v[0], &c.v[1], &c.v[2], flat);
        uint64_t expected_inside = gfx.pixels_inside - counted;
        Target expected = snapshot();
        restore(before);
        counted = gfx.pixels_inside;
        gfx_sw_triangle(&c.v[0], &c.v[1], &c.v[2], flat);
        Target got = snapshot();
        ASSERT_EQ(expected_inside, gfx.pixels_inside - counted) << "scene " << scene;
        ASSERT_EQ(-1, first_difference(got.image.data(), expected.image.data(), got.image.size())) << "scene " << scene;
        ASSERT_EQ(-1, first_difference(got.wide.data(), expected.wide.data(), got.wide.size() * 2)) << "scene " << scene;
        ASSERT_EQ(-1, first_difference(got.depth.data(), expected.depth.data(), got.depth.size() * 4)) << "scene " << scene;
        covered += expected_inside > 0;
    }
    EXPECT_GT(covered, 200);
}

// The depth test keeps any set of a step's lanes, and the kept ones are
// packed together before shading, read from and written to the target and
// the depth buffer. A triangle covering the scissor box is drawn over depth
// buffers that keep every pixel, none, only the first or last of each group
// of 4, 8 or 16 columns (a step at each width where a row is one step or
// more), all but those, every other one, or a random half; the box's rows
// are one batch and step-aligned (64 columns) or cross from one step into
// the next (61 and 13 columns, some starting off a step). Drawn by both
// pipelines at every width, with the blender reading the target or not.
TEST_F(GfxSwLanesTest, EveryDepthMaskMatchesThePixelAtATimePipeline)
{
    struct Pattern {
        const char *name;
        bool (*keeps)(int column, int row, Random &rng);
    };
    const Pattern patterns[] = {
        {"all", [](int, int, Random &) { return true; }},
        {"none", [](int, int, Random &) { return false; }},
        {"first of 4", [](int c, int, Random &) { return c % 4 == 0; }},
        {"last of 4", [](int c, int, Random &) { return c % 4 == 3; }},
        {"first of 8", [](int c, int, Random &) { return c % 8 == 0; }},
        {"last of 8", [](int c, int, Random &) { return c % 8 == 7; }},
        {"first of 16", [](int c, int, Random &) { return c % 16 == 0; }},
        {"last of 16", [](int c, int, Random &) { return c % 16 == 15; }},
        {"first and last of 8", [](int c, int, Random &) { return c % 8 == 0 || c % 8 == 7; }},
        {"all but the first of 8", [](int c, int, Random &) { return c % 8 != 0; }},
        {"all but the last of 8", [](int c, int, Random &) { return c % 8 != 7; }},
        {"every other", [](int c, int r, Random &) { return (c + r) % 2 == 0; }},
        {"odd rows only", [](int, int r, Random &) { return r % 2 == 1; }},
        {"a random half", [](int, int, Random &rng) { return rng.chance(50); }},
    };
    struct Box {
        int x0, width;
    };
    const Box boxes[] = {{16, 64}, {16, 61}, {21, 61}, {3, 13}};
    int runs = 0, drawn = 0, kept_some = 0;
    for (const Pattern &pattern : patterns) {
        for (const Box &box : boxes) {
            for (int k = 0; k < 6; k++) {
                // A 16-bit target 320 wide (an image or a wide one), so
                // that the depth buffer is on.
                do
                    random_state();
                while (gfx_machine.state.color_size != 2 || gfx_machine.state.color_width != 320);
                gfx_sw_use_lanes(4 << k % 3);
                GfxState &s = gfx_machine.state;
                s.depth_image = 0x100;
                s.geometry_mode |= GFX_GEOM_ZBUFFER;
                s.othermode_l |= 0x30;        // depth compare and update
                s.othermode_l &= ~(3u << 10); // not decal
                if (k < 3)
                    s.othermode_l = (s.othermode_l & ~0xF0000000u) | 0x50000000u;  // both cycles read memory
                s.scissor[0] = box.x0;
                s.scissor[1] = 30;
                s.scissor[2] = box.x0 + box.width;
                s.scissor[3] = 41;
                Primitive c = random_primitive(0, 10);
                const float corners[3][2] = {{-100.0f, -100.0f}, {1000.0f, -100.0f}, {-100.0f, 1000.0f}};
                for (int v = 0; v < 3; v++) {
                    c.v[v].x = corners[v][0];
                    c.v[v].y = corners[v][1];
                    c.v[v].z = 0.5f;
                    c.v[v].q = 1.0f;
                }
                // Depths the triangle's 0.5 passes (1.0) or fails (0.25),
                // columns counted from the box's left.
                float *depth = gfx_wide.depth + gfx_wide.depth_offset;
                int kept = 0;
                for (int y = s.scissor[1]; y < s.scissor[3]; y++) {
                    for (int x = box.x0; x < box.x0 + box.width; x++) {
                        bool keep = pattern.keeps(x - box.x0, y, rng);
                        depth[(size_t)y * (size_t)gfx_wide.depth_width + (size_t)x] = keep ? 1.0f : 0.25f;
                        kept += keep;
                    }
                }
                const float *flat = c.use_flat ? c.flat : nullptr;
                Target before = snapshot();
                gfx_sw_reference::gfx_sw_triangle(&c.v[0], &c.v[1], &c.v[2], flat);
                Target expected = snapshot();
                restore(before);
                gfx_sw_triangle(&c.v[0], &c.v[1], &c.v[2], flat);
                Target got = snapshot();
                runs++;
                drawn += got.image != before.image || got.wide != before.wide;
                kept_some += kept > 0;
                ASSERT_EQ(-1, first_difference(got.image.data(), expected.image.data(), got.image.size()))
                    << pattern.name << ", box " << box.x0 << " + " << box.width << ", run " << k;
                ASSERT_EQ(-1, first_difference(got.wide.data(), expected.wide.data(), got.wide.size() * 2))
                    << pattern.name << ", box " << box.x0 << " + " << box.width << ", run " << k;
                ASSERT_EQ(-1, first_difference(got.depth.data(), expected.depth.data(), got.depth.size() * 4))
                    << pattern.name << ", box " << box.x0 << " + " << box.width << ", run " << k;
            }
        }
    }
    // All patterns but "none" (and "last of 16" in 13 columns) keep pixels,
    // and most of those draws must change the picture, or the comparison
    // proves little.
    EXPECT_EQ(runs - 5 * 6, kept_some);
    EXPECT_GT(drawn, kept_some * 2 / 3);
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

// An infinite texture coordinate picks the texel of a huge one whose low 16
// bits are 0 (2^40 and -2^40), in the sampler and its reference alike
// (point sampling: the filters' fraction of an infinity is not a number).
TEST_F(GfxSwLanesTest, InfiniteCoordinatesSampleAsHugeOnesOnTheirSide)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float huge = 1099511627776.0f;  // 2^40
    const struct {
        float s, t, same_s, same_t;
    } rows[] = {
        {inf, 37.5f, huge, 37.5f},
        {-inf, 37.5f, -huge, 37.5f},
        {12.25f, inf, 12.25f, huge},
        {12.25f, -inf, 12.25f, -huge},
        {inf, -inf, huge, -huge},
    };
    for (int state = 0; state < 30; state++) {
        random_state();
        for (const auto &row : rows) {
            const int tile = state % 8;
            uint8_t got[4], expected[4], reference[4];
            gfx_sw_sample(tile, row.s, row.t, 0, got);
            gfx_sw_sample(tile, row.same_s, row.same_t, 0, expected);
            gfx_sw_reference::gfx_sw_sample(tile, row.s, row.t, 0, reference);
            ASSERT_EQ(0, std::memcmp(got, expected, 4)) << "s " << row.s << " t " << row.t << " tile " << tile;
            ASSERT_EQ(0, std::memcmp(reference, expected, 4)) << "s " << row.s << " t " << row.t;
        }
    }
}

// The quotient depends on the significand alone while no step leaves the
// normal range, and rounding to nearest is symmetric in sign, so one binade
// of every significand checks the middle exactly; every exponent of either
// sign (subnormal, overflowing and special values included) is swept at a
// stride of significands, and the values where a fused correction goes
// wrong (zeros, infinities) are listed.
TEST(GfxSwLanes, DivisionBy255IsTheRoundedQuotientAtEveryWidth)
{
    std::vector<uint32_t> bits;
    bits.reserve((1u << 23) + 256 * 2 * 2100);
    for (uint32_t m = 0; m < 1u << 23; m++)
        bits.push_back(0x3F800000u | m);
    for (uint32_t e = 0; e < 256; e++) {
        for (uint32_t m = 0; m < 1u << 23; m += 4093) {
            bits.push_back(e << 23 | m);
            bits.push_back(0x80000000u | e << 23 | m);
        }
        bits.push_back(e << 23 | 0x7FFFFF);
    }
    const float listed[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                            255.0f, 65025.0f, -65025.0f, 127.5f, 1.0f, 254.99998f};
    for (float v : listed) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        bits.push_back(b);
    }
    std::vector<float> in(bits.size()), out(bits.size());
    std::memcpy(in.data(), bits.data(), bits.size() * 4);
    for (int lanes : {4, 8, 16}) {
        if (gfx_sw_use_lanes(lanes) != lanes)
            continue;
        gfx_sw_divide_255(in.data(), out.data(), in.size());
        size_t wrong = 0;
        for (size_t i = 0; i < in.size(); i++) {
            volatile float divisor = 255.0f;
            float expected = in[i] / divisor;
            bool same = std::memcmp(&expected, &out[i], 4) == 0 || (expected != expected && out[i] != out[i]);
            if (!same && wrong++ < 5)
                ADD_FAILURE() << lanes << " lanes: " << in[i] << " (" << std::hex << bits[i] << ") / 255 gave "
                              << out[i] << ", not " << expected;
        }
        EXPECT_EQ(0u, wrong) << lanes << " lanes";
    }
    gfx_sw_use_lanes(16);
}

// Texture rectangles of every kind, each drawn by both pipelines over the
// same random state, targets and texture memory at every width: copied
// rows one texel a column (whole, clipped by the scissor at each side, cut
// by the tile's clamp, mask and mirror, at odd widths and origins) and the
// steps and modes that copy no run.
TEST_F(GfxSwLanesTest, TextureRectanglesMatchThePixelAtATimePipeline)
{
    enum { COPY = 2, ONE = 0 };
    struct Row {
        const char *name;
        int cycle;
        int x0, y0, x1, y1;
        float ulx, s, t, dsdx, dtdy;
        int flip;
        int scissor[4];
        int siz, cms, masks, shifts, uls, lrs;
        bool alpha_compare;
    };
    const Row rows[] = {
        {"copy 64x16", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252, false},
        {"copy, width 61", COPY, 3, 7, 64, 20, 3, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252, false},
        {"copy, width 1", COPY, 3, 7, 4, 20, 3, 5, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252, false},
        {"copy, scissor left", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {13, 0, 320, 240}, 2, 0, 0, 0, 0, 252, false},
        {"copy, scissor right", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 51, 240}, 2, 0, 0, 0, 0, 252, false},
        {"copy, scissor top and bottom", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 13, 320, 21}, 2, 0, 0, 0, 0,
         252, false},
        {"copy, picture's right edge", COPY, 290, 10, 354, 26, 290, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252,
         false},
        {"copy, clamped left", COPY, 10, 10, 74, 26, 10, -5, -3, 1, 1, 0, {0, 0, 320, 240}, 2, 2, 0, 0, 0, 252, false},
        {"copy, clamped right", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 2, 0, 0, 0, 80, false},
        {"copy, clamped at the last texel", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 2, 0, 0, 0,
         248, false},
        {"copy, masked to 32", COPY, 10, 10, 74, 26, 10, 3, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 5, 0, 0, 252, false},
        {"copy, mirrored 16", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 1, 4, 0, 0, 252, false},
        {"copy, mask above the clamp", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 2, 6, 0, 0, 100,
         false},
        {"copy, half-texel start", COPY, 10, 10, 74, 26, 10, 0.5f, 0.5f, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252,
         false},
        {"copy, start below a 32nd", COPY, 10, 10, 74, 26, 10, 1.0f / 3, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0,
         252, false},
        {"copy, quarter-pixel corner", COPY, 10, 10, 74, 26, 10.25f, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0,
         252, false},
        {"copy, corner off the 32nds", COPY, 10, 10, 74, 26, 10.3f, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0,
         252, false},
        {"copy, corner past the clip", COPY, -7, 10, 57, 26, -7, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252,
         false},
        {"copy, tile origin", COPY, 10, 10, 74, 26, 10, 20, 4, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 40, 252, false},
        {"copy, twice the step", COPY, 10, 10, 74, 26, 10, 0, 0, 2, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252, false},
        {"copy, step backwards", COPY, 10, 10, 74, 26, 10, 63, 0, -1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252,
         false},
        {"copy, flipped", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 1, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252, false},
        {"copy, shifted tile", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 1, 0, 252, false},
        {"copy, alpha compare", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252, true},
        {"copy, 32-bit texels", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 3, 0, 0, 0, 0, 252, false},
        {"copy, 8-bit texels", COPY, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 1, 0, 0, 0, 0, 252, true},
        // Starts and corners the copied run must refuse or take: a float
        // sum in the one-pixel pipeline rounds to the next texel where the
        // start or the corner is a hair off a whole 32nd.
        {"copy, start a hair below a texel", COPY, 10, 10, 74, 26, 10, 0.99999994f, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0,
         0, 0, 0, 252, false},
        {"copy, corner a hair past a pixel", COPY, 10, 10, 74, 26, 10.0000019f, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0,
         0, 0, 0, 252, false},
        {"copy, start and corner the last 32nd below 2^16", COPY, 10, 10, 74, 26, 65520, 65535.96875f, 0, 1, 1, 0,
         {0, 0, 320, 240}, 2, 0, 6, 0, 0, 252, false},
        // Runs shorter than a step, from tiles small enough to be decoded
        // for a few pixels.
        {"copy, width 1 from an 8x8 tile", COPY, 20, 10, 21, 26, 20, 3, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 3, 0, 0,
         252, false},
        {"copy, run of three between clamps", COPY, 20, 10, 40, 26, 20, -2, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 2, 0, 0, 0,
         8, false},
        {"copy, alpha compare, run between clamps off the step", COPY, -5, 10, 74, 26, -5, -8, 0, 1, 1, 0,
         {0, 0, 320, 240}, 1, 2, 0, 0, 0, 160, true},
        {"one cycle 1:1", ONE, 10, 10, 74, 26, 10, 0, 0, 1, 1, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252, false},
        {"one cycle scaled", ONE, 10, 10, 74, 26, 10, 0, 0, 0.25f, 1.23f, 0, {0, 0, 320, 240}, 2, 0, 0, 0, 0, 252,
         false},
    };
    int drawn = 0, runs = 0;
    for (const Row &row : rows) {
        for (int k = 0; k < 6; k++) {
            // Random state with a 16-bit target (an image or a wide one).
            do
                random_state();
            while (gfx_machine.state.color_size != 2);
            gfx_sw_use_lanes(4 << k % 3);
            GfxState &st = gfx_machine.state;
            st.othermode_h = (st.othermode_h & ~(3u << 20 | 1u << 16)) | (uint32_t)row.cycle << 20;
            st.othermode_l = (st.othermode_l & ~3u) | (row.alpha_compare ? 1u : 0u);
            std::memcpy(st.scissor, row.scissor, sizeof row.scissor);
            TileDescriptor &tile = st.tiles[0];
            tile.fmt = row.siz == 1 ? 4 : 0;
            tile.siz = row.siz;
            tile.line = 16 * (1 << row.siz) / 8;
            tile.tmem = 0;
            tile.cms = row.cms;
            tile.cmt = row.cms;
            tile.masks = row.masks;
            tile.maskt = row.masks;
            tile.shifts = row.shifts;
            tile.shiftt = 0;
            tile.uls = row.uls;
            tile.ult = row.uls;
            tile.lrs = row.lrs;
            tile.lrt = row.lrs;
            GfxTexRect r = {row.x0, row.y0, row.x1, row.y1, row.ulx, (float)row.y0, row.s, row.t,
                            row.s, row.t, row.dsdx, row.dtdy, 0, row.flip};
            Target before = snapshot();
            gfx_sw_reference::gfx_sw_tex_rect(&r);
            Target expected = snapshot();
            restore(before);
            gfx_sw_tex_rect(&r);
            Target got = snapshot();
            runs++;
            if (got.image != before.image || got.wide != before.wide)
                drawn++;
            ASSERT_EQ(-1, first_difference(got.image.data(), expected.image.data(), got.image.size()))
                << row.name << ", run " << k;
            ASSERT_EQ(-1, first_difference(got.wide.data(), expected.wide.data(), got.wide.size() * 2))
                << row.name << ", run " << k;
        }
    }
    EXPECT_GT(drawn, runs * 9 / 10);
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
