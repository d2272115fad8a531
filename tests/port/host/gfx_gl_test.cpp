// The OpenGL renderer in an offscreen context (SDL's offscreen driver on
// Mesa's llvmpipe): programs, batches, textures, targets and read-backs,
// each against values worked out from the pipeline's rules.
#include "port/host/gfx_gl.h"

#include "port/host/gfx.h"
#include "port/host/gfx_draw.h"
#include "port/host/gfx_wide.h"
#include "port/host/hd_text.h"
#include "port/host/pack_texture.h"
#include "port/host/port.h"
#include "port/host/rdp.h"
#include "port/host/tmem.h"
#include "src/font.h"
#include "tests/port/host/gfx_test_util.h"
#include "src/placeholder_data.h"
#include "support/offscreen_gl.h"
#include "support/read_file.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int W = 320, H = 240;
constexpr float ASPECT_4_3 = 4.0f / 3.0f;

SDL_Window *window;

// A game colour image: 320 x 240 big-endian RGBA5551.
struct Image {
    GameVector<uint8_t> bytes = GameVector<uint8_t>(W * H * 2);
    uint64_t address() const { return (uint64_t)(uintptr_t)bytes.data(); }
    uint16_t at(int x, int y) const { return (uint16_t)(bytes[(y * W + x) * 2] << 8 | bytes[(y * W + x) * 2 + 1]); }
    void fill(uint16_t v)
    {
        for (int i = 0; i < W * H; i++) {
            bytes[2 * i] = (uint8_t)(v >> 8);
            bytes[2 * i + 1] = (uint8_t)v;
        }
    }
};

uint16_t rgba5551(unsigned r, unsigned g, unsigned b) { return (uint16_t)(r << 11 | g << 6 | b << 1 | 1); }

// Cycles (a - b) x c + d with colour selectors c[0..3] and alpha selectors
// c[4..7], the first cycle's and the second's. The helpers that change state
// count as state-changing commands, as the interpreter counts them.
void combine_cycles(const uint32_t c[8], const uint32_t d[8])
{
    gfx.draw_generation++;
    GfxState &s = gfx_machine.state;
    s.combine_high = c[0] << 20 | c[2] << 15 | c[4] << 12 | c[6] << 9 | d[0] << 5 | d[2];
    s.combine_low = c[1] << 28 | d[1] << 24 | d[4] << 21 | d[6] << 18 | c[3] << 15 | c[5] << 12 | c[7] << 9 |
                    d[3] << 6 | d[5] << 3 | d[7];
}

void combine(const uint32_t c[8]) { combine_cycles(c, c); }

// A combiner passing one input through both cycles: (0 - 0) x 0 + d.
void combine_pass(uint32_t colour, uint32_t alpha)
{
    const uint32_t c[8] = {15, 15, 31, colour, 7, 7, 7, alpha};
    combine(c);
}

// Mode L's blender selectors of cycle 0 and cycle 1: first colour, first
// factor, second colour, second factor.
uint32_t blender0(uint32_t p, uint32_t a, uint32_t m, uint32_t b) { return p << 30 | a << 26 | m << 22 | b << 18; }
uint32_t blender1(uint32_t p, uint32_t a, uint32_t m, uint32_t b) { return p << 28 | a << 24 | m << 20 | b << 16; }

void set_cycle(int type)
{
    gfx.draw_generation++;
    GfxState &s = gfx_machine.state;
    s.othermode_h = (s.othermode_h & ~(3u << 20)) | (uint32_t)type << 20;
}

void set_colour(uint8_t out[4], uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    gfx.draw_generation++;
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

// A screen triangle of one colour at depth z.
void triangle(float x0, float y0, float x1, float y1, float x2, float y2, float z = 0.5f)
{
    GfxScreenVertex v[3] = {};
    const float xy[3][2] = {{x0, y0}, {x1, y1}, {x2, y2}};
    for (int i = 0; i < 3; i++) {
        v[i].x = xy[i][0];
        v[i].y = xy[i][1];
        v[i].z = z;
        v[i].w = 1.0f;
        v[i].r = v[i].g = v[i].b = v[i].a = 255.0f;
    }
    ASSERT_TRUE(gfx_gl_select_target());
    gfx_gl_backend.gl_triangles(v, 3, nullptr);
}

// A rectangle in the fill cycle type with a 5-5-5-1 colour, through the
// interpreter; (x1, y1) is its last pixel.
void fill_rect(int x0, int y0, int x1, int y1, uint16_t colour)
{
    set_cycle(3);
    gfx_machine.state.fill_color = (uint32_t)colour << 16 | colour;
    gfx_cmd_fill_rect(0xF6000000u | (uint32_t)(x1 * 4) << 12 | (uint32_t)(y1 * 4),
                      (uint32_t)(x0 * 4) << 12 | (uint32_t)(y0 * 4));
}

// One texel of a target's picture (row 0 at the top), RGB.
std::vector<uint8_t> texel(const GlTarget *t, int col, int row)
{
    const GlView &v = gfx_gl_view();
    std::vector<uint8_t> p(4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t->framebuffer);
    glReadPixels(col, v.height - 1 - row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    gfx_gl_invalidate_state();
    p.resize(3);
    return p;
}

// A new task whose picture is red under the next draw's triangle: one
// cycle, no blender, the primitive colour passed through.
void begin_over_red()
{
    GfxState &s = gfx_machine.state;
    gfx_gl_task_begin();
    set_cycle(0);
    combine_pass(3, 3);
    s.othermode_l = 0;
    set_colour(s.prim_color, 255, 0, 0, 255);
    triangle(0, 0, 100, 0, 0, 100);
}

class GfxGlTest : public ::testing::Test, public InGameMemory {
protected:
    Image image, depth;

    static void SetUpTestSuite()
    {
        std::string log;
        window = offscreen_gl_window(&log);
        ASSERT_NE(window, nullptr) << log;
        EXPECT_EQ(log.rfind("gl: llvmpipe", 0), 0u) << log;
    }

    void SetUp() override
    {
        ASSERT_NE(window, nullptr);
        if (offscreen_gl_lost())
            GTEST_SKIP() << "an earlier test shut SDL down: no OpenGL context in this process";
        gfx_reset();
        gfx_wide_reset();
        tmem_reset();
        gfx_backend_set(&gfx_gl_backend);
        gfx_gl_set_resolution(1, ASPECT_4_3);
        gfx_gl_draw_init();
        GfxState &s = gfx_machine.state;
        s.color_image = image.address();
        s.color_size = 2;
        s.color_width = W;
        s.depth_image = depth.address();
        s.scissor[2] = W;
        s.scissor[3] = H;
        gfx_gl_task_begin();
    }

    void TearDown() override
    {
        if (offscreen_gl_lost())
            return;
        gfx_gl_flush();
        gfx_gl_set_resolution(1, ASPECT_4_3);
        gfx_backend_set(nullptr);
    }

    // The program count after building the key of a fill-free triangle.
    int programs_after_key()
    {
        gfx_gl_program(gfx_gl_shader_key(0, false));
        return gfx_gl_counters().programs;
    }
};

// ---- Programs -----------------------------------------------------------

TEST_F(GfxGlTest, AlphaCompareMakesItsOwnProgramButBitsOutsideTheKeyDoNot)
{
    GfxState &s = gfx_machine.state;
    set_cycle(0);
    s.combine_high = 0x123456;  // a combiner no other test uses
    s.combine_low = 0xFFFDF6FB;
    struct Row {
        uint32_t othermode_l;
        int new_programs;
    };
    const Row rows[] = {
        {0x00000000, 1},  // first sight of the key
        {0x00000001, 1},  // alpha compare on
        {0x00000011, 0},  // only the depth-compare bit differs
        {0x00000031, 0},  // and the depth-update bit
        {0x00000009, 0},  // anti-aliasing without coverage and force blend
    };
    int before = gfx_gl_counters().programs;
    for (const Row &r : rows) {
        s.othermode_l = r.othermode_l;
        int after = programs_after_key();
        EXPECT_EQ(after - before, r.new_programs) << std::hex << r.othermode_l;
        before = after;
    }
}

TEST_F(GfxGlTest, TheWarmUpRowsTheGameGivesAndEveryRowCompiles)
{
    struct Given {
        int row;
        GlWarmKey key;
    };
    const Given given[] = {
        {0, {0x000000, 0x00000000, 0x00000000, 3, 0, 0, 0, 0, 1, 0, 0}},
        {1, {0xFFFFFF, 0xFFFE793C, 0x00440000, 0, 0, 0, 0, 0, 0, 0, 0}},
        {2, {0x119623, 0xFF2FFFFF, 0x00504000, 0, 1, 0, 0, 1, 2, 0, 0}},
        {7, {0x26A004, 0x1FFC93FC, 0x00110000, 1, 1, 1, 1, 1, 0, 0, 0}},
    };
    for (const Given &g : given)
        EXPECT_EQ(std::memcmp(&glWarmKeys[g.row], &g.key, sizeof g.key), 0) << "row " << g.row;
    int steps = 1;
    while (gfx_gl_warm_step())
        steps++;
    EXPECT_EQ(steps, GL_WARM_KEYS);
    int programs = gfx_gl_counters().programs;
    EXPECT_FALSE(gfx_gl_warm_step());
    EXPECT_EQ(gfx_gl_counters().programs, programs) << "a finished warm-up builds nothing";
}

TEST_F(GfxGlTest, TheProgramAfterTheLastOneAllowedIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::internal::CaptureStderr();
            GfxState &s = gfx_machine.state;
            set_cycle(0);
            s.combine_low = 0xFFFDF6FB;
            for (uint32_t i = 0; gfx_gl_counters().programs < GL_MAX_PROGRAMS; i++) {
                s.combine_high = 0xA00000 + i;
                gfx_gl_program(gfx_gl_shader_key(0, false));
            }
            testing::internal::GetCapturedStderr();
            s.combine_high = 0xB00000;
            gfx_gl_program(gfx_gl_shader_key(0, false));
        },
        ::testing::ExitedWithCode(1), "fatal: gl: too many shader programs");
}

// ---- Draws --------------------------------------------------------------

// Each row draws over a red picture; mode L holds force blend (bit 14) and
// per cycle the first colour, first factor, second colour and second factor
// (cycle 0 at bits 30, 26, 22, 18; cycle 1 at bits 28, 24, 20, 16).
TEST_F(GfxGlTest, TheBlenderMixesTheColoursItsSelectorsName)
{
    GfxState &s = gfx_machine.state;
    set_colour(s.fog_color, 200, 40, 120, 255);
    set_colour(s.blend_color, 16, 248, 72, 255);
    constexpr uint32_t FORCE = 0x4000;
    struct Row {
        const char *what;
        int cycle_type;
        uint32_t othermode_l;
        uint8_t combiner_alpha;
        uint8_t expected[3];
        bool early_memory_logged = false;
    };
    const Row rows[] = {
        {"fog colour first, no force blend", 0, blender0(3, 0, 0, 0), 255, {200, 40, 120}},
        {"blend colour first, no force blend", 0, blender0(2, 0, 0, 0), 255, {16, 248, 72}},
        {"combiner first, no force blend", 0, 0, 255, {8, 8, 8}},
        {"fog colour first, clear combiner, no force blend", 0, blender0(3, 0, 0, 0), 0, {200, 40, 120}},
        {"two cycles: the last cycle's first colour decides", 1, blender0(3, 0, 0, 0) | blender1(2, 0, 0, 0), 255,
         {16, 248, 72}},
        {"forced: fog and blend colour, one each", 0, FORCE | blender0(3, 0, 2, 2), 255, {108, 144, 96}},
        {"forced: combiner over memory, opaque", 0, FORCE | blender0(0, 0, 1, 0), 255, {8, 8, 8}},
        {"forced: combiner over memory, clear", 0, FORCE | blender0(0, 0, 1, 0), 0, {255, 0, 0}},
        {"forced: memory over combiner, clear", 0, FORCE | blender0(1, 0, 0, 0), 0, {8, 8, 8}},
        {"forced: memory both", 0, FORCE | blender0(1, 0, 1, 0), 0, {255, 0, 0}},
        {"forced two cycles: blend colour, then its mix with fog", 1,
         FORCE | blender0(3, 3, 2, 2) | blender1(0, 0, 3, 2), 255, {108, 144, 96}},
        {"alpha compare: below the blend colour's alpha", 0, 1, 254, {255, 0, 0}},
        {"alpha compare: at it", 0, 1, 255, {8, 8, 8}},
        {"coverage, no force blend: alpha 120 dropped", 0, 0x1000, 120, {255, 0, 0}},
        {"coverage, no force blend: alpha 136 kept", 0, 0x1000, 136, {8, 8, 8}},
        {"coverage, force blend, anti-aliasing: alpha 24 dropped", 0, FORCE | 0x1008 | blender0(0, 3, 0, 2), 24,
         {255, 0, 0}},
        {"coverage, force blend, anti-aliasing: alpha 40 kept", 0, FORCE | 0x1008 | blender0(0, 3, 0, 2), 40,
         {8, 8, 8}},
        {"coverage and force blend alone drop nothing", 0, FORCE | 0x1000 | blender0(0, 3, 0, 2), 0, {8, 8, 8}},
        {"anti-aliasing without coverage drops nothing", 0, FORCE | 0x8 | blender0(0, 3, 0, 2), 0, {8, 8, 8}},
        {"forced two cycles: memory read in the first", 1, FORCE | blender0(0, 0, 1, 0) | blender1(0, 3, 0, 2), 255,
         {8, 8, 8}, true},
    };
    for (const Row &r : rows) {
        begin_over_red();
        set_cycle(r.cycle_type);
        s.othermode_l = r.othermode_l;
        set_colour(s.prim_color, 8, 8, 8, r.combiner_alpha);
        testing::internal::CaptureStderr();
        triangle(0, 0, 100, 0, 0, 100);
        gfx_gl_flush();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("reads memory before the last") != std::string::npos, r.early_memory_logged) << r.what;
        GlTarget *t = gfx_gl_find_target(image.address());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(texel(t, 10, 10), std::vector<uint8_t>(r.expected, r.expected + 3)) << r.what;
    }
}

// Alpha compare (mode L bits 0-1 = 1) against a blend alpha of 100 beside
// the coverage threshold and the unblended last cycle: neither reads bit 0
// as force blend (bit 14) or coverage times alpha (bit 12).
TEST_F(GfxGlTest, AlphaCompareIsNeitherForceBlendNorCoverage)
{
    GfxState &s = gfx_machine.state;
    set_colour(s.fog_color, 200, 40, 120, 255);
    set_colour(s.blend_color, 16, 248, 72, 100);
    struct Row {
        const char *what;
        uint32_t othermode_l;
        uint8_t combiner_alpha;
        uint8_t expected[3];
    };
    const Row rows[] = {
        {"no force blend: the fog colour unblended", 1 | blender0(3, 3, 2, 2), 255, {200, 40, 120}},
        {"alpha 120 passes, no coverage threshold", 1, 120, {8, 8, 8}},
        {"alpha 90 is below the blend alpha", 1, 90, {255, 0, 0}},
        {"coverage without force blend: 120 is below 128", 0x1001, 120, {255, 0, 0}},
        {"coverage without force blend: 136 kept", 0x1001, 136, {8, 8, 8}},
    };
    for (const Row &r : rows) {
        begin_over_red();
        s.othermode_l = r.othermode_l;
        set_colour(s.prim_color, 8, 8, 8, r.combiner_alpha);
        triangle(0, 0, 100, 0, 0, 100);
        gfx_gl_flush();
        GlTarget *t = gfx_gl_find_target(image.address());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(texel(t, 10, 10), std::vector<uint8_t>(r.expected, r.expected + 3)) << r.what;
    }
}

// Each row draws over red, the blender adding the picture by the inverse of
// the combined alpha. Selectors: colour a 0 combined, 3 primitive, 5
// environment, 6 one, 8 zero; b the same but 6; c 4 shade, 5 environment;
// d 0, 3, 5, 7 zero. Alpha a, b, d 0 combined, 3 primitive, 5
// environment, 6 one, 7 zero; c 3, 4 shade, 5, 7 zero. Shade is white and
// opaque, the primitive alpha 0, the environment's 255.
TEST_F(GfxGlTest, TheCombinerWorksOutATakeBTimesCPlusD)
{
    GfxState &s = gfx_machine.state;
    set_colour(s.prim_color, 200, 100, 50, 0);
    set_colour(s.env_color, 40, 80, 20, 255);
    constexpr uint32_t FORCE = 0x4000;
    struct Row {
        int cycle_type;
        uint32_t first[8], second[8];  // the second is the first's in one cycle
        uint8_t expected[3];
    };
    const Row rows[] = {
        {0, {3, 5, 4, 7, 7, 7, 7, 6}, {}, {160, 20, 30}},
        {0, {5, 3, 4, 3, 7, 7, 7, 6}, {}, {40, 80, 20}},
        {0, {6, 3, 4, 7, 7, 7, 7, 6}, {}, {55, 155, 205}},
        {0, {6, 8, 5, 7, 7, 7, 7, 6}, {}, {40, 80, 20}},
        {0, {8, 8, 4, 5, 7, 7, 7, 6}, {}, {40, 80, 20}},
        {0, {8, 8, 4, 3, 6, 7, 5, 7}, {}, {200, 100, 50}},
        {0, {8, 8, 4, 3, 6, 7, 3, 7}, {}, {255, 0, 0}},
        {0, {8, 8, 4, 3, 7, 7, 7, 3}, {}, {255, 0, 0}},
        {0, {8, 8, 4, 3, 6, 3, 4, 7}, {}, {200, 100, 50}},
        {0, {8, 8, 4, 3, 3, 5, 4, 6}, {}, {255, 0, 0}},
        {1, {3, 5, 4, 7, 7, 7, 7, 6}, {0, 8, 4, 7, 0, 7, 4, 7}, {160, 20, 30}},
        {1, {3, 5, 4, 7, 7, 7, 7, 6}, {0, 8, 5, 7, 0, 7, 4, 7}, {25, 6, 2}},
        {1, {3, 5, 4, 7, 6, 7, 5, 7}, {0, 8, 4, 7, 0, 7, 3, 7}, {255, 0, 0}},
    };
    for (const Row &r : rows) {
        gfx_gl_task_begin();
        fill_rect(0, 0, 100, 100, rgba5551(31, 0, 0));
        set_cycle(r.cycle_type);
        // The last blended cycle: combined x alpha + memory x (1 - alpha);
        // a first of two passes its input on.
        s.othermode_l = r.cycle_type == 1 ? FORCE | blender0(0, 3, 0, 2) | blender1(0, 0, 1, 0) : FORCE | blender0(0, 0, 1, 0);
        combine_cycles(r.first, r.cycle_type == 1 ? r.second : r.first);
        triangle(0, 0, 100, 0, 0, 100);
        gfx_gl_flush();
        GlTarget *t = gfx_gl_find_target(image.address());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(texel(t, 10, 10), std::vector<uint8_t>(r.expected, r.expected + 3)) << "row " << &r - rows;
    }
}

TEST_F(GfxGlTest, IdenticalPrimitivesShareADrawAndAColourChangeStartsAnother)
{
    GfxState &s = gfx_machine.state;
    set_cycle(0);
    combine_pass(3, 3);
    struct Row {
        uint8_t second_red;
        uint8_t second_fog_alpha;  // a shader input like the others
        uint64_t draws;
    };
    const Row rows[] = {{10, 255, 1}, {11, 255, 2}, {10, 254, 2}};
    for (const Row &r : rows) {
        uint64_t before = gfx_gl_counters().draws;
        set_colour(s.prim_color, 10, 20, 30, 255);
        set_colour(s.fog_color, 40, 50, 60, 255);
        triangle(0, 0, 50, 0, 0, 50);
        set_colour(s.prim_color, r.second_red, 20, 30, 255);
        set_colour(s.fog_color, 40, 50, 60, r.second_fog_alpha);
        triangle(60, 0, 110, 0, 60, 50);
        gfx_gl_flush();
        EXPECT_EQ(gfx_gl_counters().draws - before, r.draws) << int(r.second_red) << " " << int(r.second_fog_alpha);
    }
}

// An 8 x 8 16-bit texture through a load block into tile 0.
void load_texture(const uint16_t *texels)
{
    gfx.draw_generation++;
    GfxState &s = gfx_machine.state;
    s.texture_image = (uint64_t)(uintptr_t)texels;
    s.texture_size = 2;
    s.texture_format = 0;
    s.texture_width = 8;
    rdp_set_tile(0xF5000000u | 2u << 19, 7u << 24);
    gfx_cmd_load_block(0xF3000000u, 7u << 24 | 63u << 12 | 1024u);
    rdp_set_tile(0xF5000000u | 2u << 19 | 2u << 9, 0);
    rdp_set_tile_size(0xF2000000u, 7u * 4 << 12 | 7u * 4);
}

// One cycle passing texel 0 of tile 0 through.
void texel0_through_one_cycle()
{
    set_cycle(0);
    combine_pass(1, 1);
    gfx_machine.state.texture_on = 1;
    gfx_machine.state.texture_tile = 0;
}

TEST_F(GfxGlTest, TheSameTextureBytesLoadedTwiceAreDecodedOnce)
{
    GfxState &s = gfx_machine.state;
    static uint16_t texels[64], other[64];  // game memory
    for (int i = 0; i < 64; i++) {
        texels[i] = (uint16_t)(0x1234 + 977 * i);
        other[i] = (uint16_t)(0x4321 + 977 * i);
    }
    texel0_through_one_cycle();
    struct Row {
        const uint16_t *bytes;
        uint64_t decoded;
    };
    const Row rows[] = {{texels, 1}, {texels, 0}, {other, 1}, {texels, 0}};
    for (const Row &r : rows) {
        uint64_t before = gfx_gl_counters().textures_decoded;
        int generation = s.tmem_generation;
        load_texture(r.bytes);
        ASSERT_NE(s.tmem_generation, generation);
        triangle(0, 0, 50, 0, 0, 50);
        gfx_gl_flush();
        EXPECT_EQ(gfx_gl_counters().textures_decoded - before, r.decoded);
    }
}

// Copy mode draws texels as they are; with alpha compare on (mode L bits
// 0-1 = 1) a texel whose alpha is below 128 leaves the picture under it.
TEST_F(GfxGlTest, CopyModeAlphaCompareDropsClearTexels)
{
    GfxState &s = gfx_machine.state;
    auto big_endian = [](uint16_t v) { return (uint16_t)(v >> 8 | v << 8); };
    static uint16_t texels[64];  // game memory
    for (int i = 0; i < 64; i++)
        texels[i] = big_endian(i % 2 ? (uint16_t)(rgba5551(0, 0, 31) & ~1u) : rgba5551(31, 31, 31));
    s.tmem_generation = 4 << 20;  // generations no other test uses
    struct Row {
        uint32_t compare;  // mode L bits 0-1
        uint8_t clear_texel[3];
    };
    const Row rows[] = {{0, {0, 0, 255}}, {1, {255, 0, 0}}, {2, {0, 0, 255}}, {3, {0, 0, 255}}};
    for (const Row &r : rows) {
        s.texture_on = 0;
        begin_over_red();
        load_texture(texels);
        set_cycle(2);
        s.othermode_l = r.compare;
        // Texels 0-7 of each row on pixels 0-7 (copy steps four texels a pixel).
        gfx_cmd_tex_rect(0xE4000000u | 7u * 4 << 12 | 7u * 4, 0, 0, 0x1000u << 16 | 0x400u, 0);
        gfx_gl_flush();
        GlTarget *t = gfx_gl_find_target(image.address());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(texel(t, 4, 2), (std::vector<uint8_t>{255, 255, 255})) << r.compare;
        EXPECT_EQ(texel(t, 5, 2), std::vector<uint8_t>(r.clear_texel, r.clear_texel + 3)) << r.compare;
    }
}

// What a decoded texture was made from: each row sets tile 0 (8 x 8 texels)
// and the TLUT type, changes one TMEM byte (or none), starts a new load
// generation unless told not to, and counts the decodes and the hits through
// the generation.
TEST_F(GfxGlTest, ATextureIsDecodedAgainOnlyWhenWhatItWasMadeFromChanges)
{
    GfxState &s = gfx_machine.state;
    for (int k = 0; k < GFX_TMEM_SIZE; k++)
        gfx_machine.tmem[k] = (uint8_t)((k * 29 + 0xA7) ^ (k >> 5));
    s.tmem_generation = 2 << 20;  // generations no other test uses
    struct Row {
        const char *what;
        int fmt, siz, line, tmem_word, palette;
        uint32_t tlut;
        int changed;  // TMEM byte changed, or -1
        bool new_load;
        uint64_t decoded, generation_hits;
    };
    // CI4 at word 0, line 1: (8 - 1) x 8 + (8 x 1 + 1) / 2 + 8 = 68 bytes,
    // then the palette's 512 at 2048. RGBA16 at word 500, line 2: 112 + 16
    // + 8 = 136 bytes, 40 of them wrapped to the start.
    const Row rows[] = {
        {"CI4, TLUT RGBA16", 2, 0, 1, 0, 0, 2, -1, true, 1, 0},
        {"the same load drawn again", 2, 0, 1, 0, 0, 2, -1, false, 0, 1},
        {"the same bytes loaded again", 2, 0, 1, 0, 0, 2, -1, true, 0, 0},
        {"TLUT IA16", 2, 0, 1, 0, 0, 3, -1, false, 1, 0},
        {"TLUT RGBA16 again", 2, 0, 1, 0, 0, 2, -1, false, 0, 1},
        {"the last byte of its range", 2, 0, 1, 0, 0, 2, 67, true, 1, 0},
        {"the first byte after it", 2, 0, 1, 0, 0, 2, 68, true, 0, 0},
        {"the palette's first byte", 2, 0, 1, 0, 0, 2, 2048, true, 1, 0},
        {"the palette's last byte", 2, 0, 1, 0, 0, 2, 2559, true, 1, 0},
        {"the byte after the palette", 2, 0, 1, 0, 0, 2, 2560, true, 0, 0},
        {"another palette number", 2, 0, 1, 0, 1, 2, -1, false, 1, 0},
        {"RGBA16 at the end of TMEM", 0, 2, 2, 500, 0, 2, -1, true, 1, 0},
        {"its TLUT type does not count", 0, 2, 2, 500, 0, 3, -1, true, 0, 0},
        {"its last wrapped byte", 0, 2, 2, 500, 0, 3, 39, true, 1, 0},
        {"the byte after the wrapped ones", 0, 2, 2, 500, 0, 3, 40, true, 0, 0},
        {"the palette does not count", 0, 2, 2, 500, 0, 3, 2100, true, 0, 0},
        {"the same load read as RGBA32", 0, 3, 2, 500, 0, 3, -1, false, 1, 0},
        {"the same load with line 3", 0, 3, 3, 500, 0, 3, -1, false, 1, 0},
        {"the same load read as IA16", 3, 2, 2, 500, 0, 3, -1, false, 1, 0},
        {"the same load from word 499", 3, 2, 2, 499, 0, 3, -1, false, 1, 0},
        {"RGBA32", 0, 3, 2, 0, 0, 2, -1, true, 1, 0},
        {"RGBA32: a byte of the upper half", 0, 3, 2, 0, 0, 2, 3000, true, 1, 0},
    };
    for (const Row &r : rows) {
        TileDescriptor &d = s.tiles[0];
        d = TileDescriptor{};
        d.fmt = r.fmt;
        d.siz = r.siz;
        d.line = r.line;
        d.tmem = r.tmem_word;
        d.lrs = d.lrt = 7 * 4;
        d.palette = r.palette;
        s.othermode_h = (s.othermode_h & ~(3u << 14)) | r.tlut << 14;
        if (r.changed >= 0)
            gfx_machine.tmem[r.changed] ^= 0xFF;
        if (r.new_load)
            s.tmem_generation++;
        GlCounters before = gfx_gl_counters();
        float scale = 1.0f;
        EXPECT_NE(gfx_gl_texture(0, &scale), 0u) << r.what;
        EXPECT_EQ(scale, 0.0f) << r.what;
        EXPECT_EQ(gfx_gl_counters().textures_decoded - before.textures_decoded, r.decoded) << r.what;
        EXPECT_EQ(gfx_gl_counters().generation_hits - before.generation_hits, r.generation_hits) << r.what;
    }
}

// A pack replacing texture 5 with a 16 x 16 picture of one colour: a load
// from the buffer the game decoded it into is drawn from the picture (scale
// 2, the picture's colour); the same texels loaded from elsewhere, or the
// buffer once it holds other texels, are decoded from TMEM.
TEST_F(GfxGlTest, APackPictureReplacesTheTextureLoadedFromItsBuffer)
{
    GfxState &s = gfx_machine.state;
    // Texels in game memory are big-endian.
    auto big_endian = [](uint16_t v) { return (uint16_t)(v >> 8 | v << 8); };
    static uint16_t buffer[64], elsewhere[64];  // game memory
    for (int i = 0; i < 64; i++)
        buffer[i] = elsewhere[i] = big_endian(rgba5551(0, 0, 31));
    pack_textures_reset();
    uint8_t *texels = static_cast<uint8_t *>(std::malloc(sizeof buffer));
    std::memcpy(texels, buffer, sizeof buffer);
    uint8_t *picture = static_cast<uint8_t *>(std::malloc(16 * 16 * 4));
    for (int i = 0; i < 16 * 16; i++) {
        const uint8_t green[4] = {0, 255, 0, 255};
        std::memcpy(picture + 4 * i, green, 4);
    }
    pack_set_replacement(5, texels, sizeof buffer, picture, 2, 8, 8, sizeof buffer);
    pack_replace_texture(5, reinterpret_cast<uint8_t *>(buffer), sizeof buffer);
    gfx_gl_draw_init();  // the source table is on from here
    gfx_gl_task_begin();
    // Load generations no earlier test used: the recent-load cache outlives
    // the fixture, which starts the generations again.
    s.tmem_generation = 1 << 20;
    texel0_through_one_cycle();

    struct Row {
        const char *what;
        uint16_t *source;
        int changed;  // texel changed before the load, or -1
        float scale;
        std::vector<uint8_t> colour;
    } rows[] = {
        {"the replaced buffer", buffer, -1, -2.0f, {0, 255, 0}},
        {"the same texels elsewhere", elsewhere, -1, 0.0f, {0, 0, 255}},
        {"the replaced buffer again", buffer, -1, -2.0f, {0, 255, 0}},
        {"the buffer reused for other texels", buffer, 9, 0.0f, {0, 0, 255}},
    };
    for (const Row &r : rows) {
        if (r.changed >= 0)
            r.source[r.changed] = big_endian(rgba5551(0, 0, 30));
        load_texture(r.source);
        float scale = 1.0f;
        gfx_gl_texture(0, &scale);
        EXPECT_EQ(scale, r.scale) << r.what;
        triangle(0, 0, 60, 0, 0, 60);
        gfx_gl_flush();
        EXPECT_EQ(texel(gfx_gl_find_target(image.address()), 2, 2), r.colour) << r.what;
    }
    pack_textures_reset();
}

// A 4-bit intensity tile of 32 x 32 texels with line 2, loaded in one piece
// from a glyph cache slot of an HD-text code, is drawn from the code's
// 256 x 256 picture at scale 8, and its texture follows the picture when the
// glyph is redrawn; the same tile from elsewhere is decoded.
TEST_F(GfxGlTest, AGlyphLoadedFromItsCacheSlotIsDrawnFromItsHdPicture)
{
    PortSettings saved = port_settings;
    port_settings.hd_text = 1;
    port_settings.hd_text_font = nullptr;
    port_settings.hd_text_weight = 1.0;
    hd_text_reset();
    reset_glyph_cache();
    gfx_gl_draw_init();  // the source table is on from here
    GfxState &s = gfx_machine.state;
    s.tmem_generation = 3 << 20;  // generations no other test uses
    constexpr int CODE_D = 3929, SLOT = 2;
    glyphCache.codes[SLOT] = CODE_D;
    uint8_t *slot = glyphCache.pictures + SLOT * GLYPH_BYTES;
    std::memset(slot, 0, GLYPH_BYTES);  // a picture left by another test
    std::vector<uint8_t> elsewhere(GLYPH_BYTES);
    struct Row {
        const char *what;
        bool from_slot;
        int dot_row;  // a texel set at column 20 of this row, or -1
        float scale;
    };
    const Row rows[] = {
        {"a bar", true, -1, 8.0f},
        {"the bar with a dot", true, 20, 8.0f},
        {"the bar with another dot", true, 24, 8.0f},
        {"the same texels outside the cache", false, 24, 0.0f},
    };
    std::vector<uint8_t> texels(32 * 32 * 4, 0);  // as decoded: intensity in every channel
    auto set = [&](int x, int y, int intensity) {
        uint8_t *nibbles = slot + y * 16 + x / 2;
        *nibbles = (uint8_t)(x % 2 ? (*nibbles & 0xF0) | intensity : (*nibbles & 0x0F) | intensity << 4);
        std::memset(&texels[(size_t)(y * 32 + x) * 4], intensity * 17, 4);
    };
    for (int y = 10; y <= 20; y++) {
        for (int x = 4; x <= 6; x++)
            set(x, y, 15);
    }
    for (const Row &r : rows) {
        if (r.dot_row >= 0)
            set(20, r.dot_row, 15);
        std::memcpy(elsewhere.data(), slot, GLYPH_BYTES);
        gfx.draw_generation++;
        s.texture_image = (uint64_t)(uintptr_t)(r.from_slot ? slot : elsewhere.data());
        s.texture_size = 2;
        s.texture_format = 4;
        s.texture_width = 1;
        rdp_set_tile(0xF5000000u | 4u << 21 | 2u << 19, 7u << 24);
        gfx_cmd_load_block(0xF3000000u, 7u << 24 | 255u << 12 | 1024u);
        rdp_set_tile(0xF5000000u | 4u << 21 | 2u << 9, 0);
        rdp_set_tile_size(0xF2000000u, 31u * 4 << 12 | 31u * 4);
        float scale = -1.0f;
        uint32_t id = gfx_gl_texture(0, &scale);
        ASSERT_EQ(scale, r.scale) << r.what;
        if (!r.from_slot)
            continue;
        const uint8_t *picture = hd_text_glyph_picture(CODE_D, texels.data());
        ASSERT_NE(picture, nullptr) << r.what;
        std::vector<uint8_t> held((size_t)HD_PICTURE_SIZE * HD_PICTURE_SIZE);
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, held.data());
        gfx_gl_invalidate_state();
        EXPECT_EQ(std::memcmp(held.data(), picture, held.size()), 0) << r.what;
    }
    hd_text_reset();
    reset_glyph_cache();
    tmem_set_source_table(false);
    port_settings = saved;
}

// ---- Targets ------------------------------------------------------------

// A new target starts from the game's picture, every pixel in its place,
// each 5-bit channel widened to c << 3 | c >> 2.
TEST_F(GfxGlTest, ANewTargetTakesTheGamesPicturePixelForPixel)
{
    auto colour = [](int x, int y) { return rgba5551((x + 3 * y) % 32, (7 * x + y) % 32, (5 * y) % 32); };
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            uint16_t v = colour(x, y);
            image.bytes[(y * W + x) * 2] = (uint8_t)(v >> 8);
            image.bytes[(y * W + x) * 2 + 1] = (uint8_t)v;
        }
    }
    ASSERT_TRUE(gfx_gl_select_target());
    GlTarget *t = gfx_gl_find_target(image.address());
    ASSERT_NE(t, nullptr);
    const int points[][2] = {{0, 0}, {0, 10}, {0, 11}, {0, 12}, {319, 10}, {5, 239}, {160, 120}, {319, 239}};
    for (const auto &p : points) {
        const int x = p[0], y = p[1];
        const unsigned c5[3] = {(unsigned)(x + 3 * y) % 32, (unsigned)(7 * x + y) % 32, (unsigned)(5 * y) % 32};
        std::vector<uint8_t> expected(3);
        for (int k = 0; k < 3; k++)
            expected[k] = (uint8_t)(c5[k] << 3 | c5[k] >> 2);
        EXPECT_EQ(texel(t, x, y), expected) << x << "," << y;
    }
}

TEST_F(GfxGlTest, ANinthImageEvictsTheOldestAndItsNextUseStartsFromGameMemory)
{
    std::vector<Image> images(GL_MAX_TARGETS + 1);
    GfxState &s = gfx_machine.state;
    for (Image &im : images) {
        s.color_image = im.address();
        ASSERT_TRUE(gfx_gl_select_target());
        fill_rect(0, 0, 10, 10, rgba5551(31, 0, 0));
    }
    gfx_gl_flush();
    EXPECT_EQ(gfx_gl_target_count(), GL_MAX_TARGETS);
    EXPECT_EQ(gfx_gl_find_target(images[0].address()), nullptr);
    for (size_t i = 1; i < images.size(); i++)
        EXPECT_NE(gfx_gl_find_target(images[i].address()), nullptr) << i;

    // The game changes the evicted image; drawing into it again shows the change.
    uint16_t pattern = rgba5551(3, 17, 29);
    images[0].fill(pattern);
    s.color_image = images[0].address();
    fill_rect(100, 100, 110, 110, rgba5551(0, 31, 0));
    gfx_gl_flush();
    GlTarget *t = gfx_gl_find_target(images[0].address());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(gfx_gl_find_target(images[1].address()), nullptr);
    gfx_gl_read_back(t);
    EXPECT_EQ(images[0].at(5, 5), pattern);  // the red square drawn before eviction is gone
    EXPECT_EQ(images[0].at(200, 200), pattern);
    EXPECT_EQ(images[0].at(105, 105), rgba5551(0, 31, 0));
}

TEST_F(GfxGlTest, ASmall8BitImageGetsNoTargetAndIsDrawnInGameMemory)
{
    std::vector<uint8_t> silhouette(64 * 64, 0);
    GfxState &s = gfx_machine.state;
    s.color_image = (uint64_t)(uintptr_t)silhouette.data();
    s.color_size = 1;
    s.color_width = 64;
    s.scissor[2] = 64;
    s.scissor[3] = 64;
    set_cycle(3);
    s.fill_color = 0xC8C8C8C8u;
    gfx_cmd_fill_rect(0xF6000000u | 20u * 4 << 12 | 20u * 4, 4u * 4 << 12 | 4u * 4);
    EXPECT_EQ(gfx_gl_target_count(), 0);
    EXPECT_EQ(silhouette[10 * 64 + 10], 0xC8);
    EXPECT_EQ(silhouette[2 * 64 + 2], 0);
}

TEST_F(GfxGlTest, AFullWidthScissorReachesTheWideMarginsAndANarrowerOneDoesNot)
{
    gfx_gl_set_resolution(1, 16.0f / 9.0f);
    const GlView &v = gfx_gl_view();
    ASSERT_EQ(v.margin, 53);
    ASSERT_EQ(v.width, 426);
    GfxState &s = gfx_machine.state;
    struct Row {
        int left, right;
        bool margins;
    };
    const Row rows[] = {{0, 320, true}, {0, 319, true}, {0, 318, false}, {-4, 330, true}, {1, 320, false}};
    for (const Row &r : rows) {
        image.fill(0);
        gfx_gl_draw_init();
        gfx_gl_task_begin();
        s.scissor[0] = r.left;
        s.scissor[2] = r.right;
        set_cycle(0);
        combine_pass(3, 3);
        set_colour(s.prim_color, 255, 255, 255, 255);
        // Covers the whole wide picture, rows 0..239.
        triangle(-60, -10, 400, -10, -60, 500);
        triangle(400, -10, 400, 500, -60, 500);
        gfx_gl_flush();
        GlTarget *t = gfx_gl_find_target(image.address());
        ASSERT_NE(t, nullptr);
        const std::vector<uint8_t> white = {255, 255, 255}, black = {0, 0, 0};
        SCOPED_TRACE(testing::Message() << "scissor " << r.left << "-" << r.right);
        EXPECT_EQ(texel(t, 0, 100), r.margins ? white : black);
        EXPECT_EQ(texel(t, 425, 100), r.margins ? white : black);
        EXPECT_EQ(texel(t, 53 + 317, 100), white);
        EXPECT_EQ(texel(t, 53 + 318, 100), r.margins || r.right > 318 ? white : black);
    }
    s.scissor[0] = 0;
}

TEST_F(GfxGlTest, ATextureImageInADrawnTargetBringsItsPictureBack)
{
    struct Row {
        int scale;
    };
    const Row rows[] = {{1}, {3}};
    for (const Row &r : rows) {
        gfx_gl_set_resolution(r.scale, ASPECT_4_3);
        gfx_gl_draw_init();
        gfx_gl_task_begin();
        uint16_t old = rgba5551(1, 2, 3);
        image.fill(old);
        // c5 x 255 / 31 on the GPU; the read-back keeps its top five bits.
        const unsigned c5[3] = {20, 7, 30};
        uint16_t drawn = rgba5551(c5[0] * 255 / 31 >> 3, c5[1] * 255 / 31 >> 3, c5[2] * 255 / 31 >> 3);
        fill_rect(10, 5, 19, 14, rgba5551(c5[0], c5[1], c5[2]));  // corners inclusive
        EXPECT_EQ(image.at(15, 10), old);  // nothing reaches game memory while drawing
        gfx_gl_backend.texture_image(image.address() + 5000);
        EXPECT_EQ(image.at(10, 5), drawn) << r.scale;
        EXPECT_EQ(image.at(19, 14), drawn) << r.scale;
        EXPECT_EQ(image.at(9, 5), old) << r.scale;
        EXPECT_EQ(image.at(20, 5), old) << r.scale;
        EXPECT_EQ(image.at(10, 15), old) << r.scale;
        EXPECT_EQ(image.at(10, 4), old) << r.scale;

        // Read back once: a texture image outside, or after the read-back, leaves memory alone.
        image.fill(old);
        gfx_gl_backend.texture_image(image.address() + 5000);
        gfx_gl_backend.texture_image(image.address() + W * H * 2);
        EXPECT_EQ(image.at(15, 10), old) << r.scale;
    }
}

TEST_F(GfxGlTest, AFillOfTheDepthImageClearsTheSharedDepthBuffer)
{
    GfxState &s = gfx_machine.state;
    struct Row {
        bool clear;
        uint8_t expected_green;
    };
    const Row rows[] = {{false, 0}, {true, 255}};
    for (const Row &r : rows) {
        gfx_gl_draw_init();
        gfx_gl_task_begin();
        s.color_image = image.address();
        s.geometry_mode = GFX_GEOM_ZBUFFER;
        s.othermode_l = 0x30;
        set_cycle(0);
        combine_pass(3, 3);
        set_colour(s.prim_color, 255, 0, 0, 255);
        triangle(0, 0, 100, 0, 0, 100, 0.2f);
        if (r.clear) {
            s.color_image = s.depth_image;
            fill_rect(0, 0, W - 1, H - 1, 0xFFFC);
            s.color_image = image.address();
            set_cycle(0);
        }
        s.othermode_l = 0x30;
        set_colour(s.prim_color, 0, 255, 0, 255);
        triangle(0, 0, 100, 0, 0, 100, 0.8f);
        gfx_gl_flush();
        GlTarget *t = gfx_gl_find_target(image.address());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(texel(t, 10, 10)[1], r.expected_green) << r.clear;
    }
}

// Depth buffering on: mode L bit 4 compares, bit 5 writes; no other bit writes.
TEST_F(GfxGlTest, OnlyTheUpdateBitWritesDepth)
{
    GfxState &s = gfx_machine.state;
    struct Row {
        const char *name;
        uint32_t near_mode_l;  // a near red triangle's, before a farther green one compares and writes
        uint8_t expected_green;
    };
    const Row rows[] = {
        {"compare and write", 0x30, 0},
        {"write only", 0x20, 0},
        {"compare only", 0x10, 255},
        {"compare and alpha compare", 0x11, 255},
        {"neither", 0x00, 255},
    };
    for (const Row &r : rows) {
        gfx_gl_draw_init();
        gfx_gl_task_begin();
        s.color_image = image.address();
        s.geometry_mode = GFX_GEOM_ZBUFFER;
        s.othermode_l = 0;
        set_cycle(0);
        combine_pass(3, 3);
        triangle(200, 200, 210, 200, 200, 210);  // the picture's target exists
        s.color_image = s.depth_image;
        fill_rect(0, 0, W - 1, H - 1, 0xFFFC);
        s.color_image = image.address();
        set_cycle(0);
        s.othermode_l = r.near_mode_l;
        set_colour(s.prim_color, 255, 0, 0, 255);
        triangle(0, 0, 100, 0, 0, 100, 0.2f);
        s.othermode_l = 0x30;
        set_colour(s.prim_color, 0, 255, 0, 255);
        triangle(0, 0, 100, 0, 0, 100, 0.5f);
        gfx_gl_flush();
        GlTarget *t = gfx_gl_find_target(image.address());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(texel(t, 10, 10)[1], r.expected_green) << r.name;
    }
}

// A green triangle behind a red one at depth 0.5: compared only with mode L
// bit 4 (alpha compare, bit 0, is not it); decal depth mode (bits 10-11
// both set) lets it pass up to 0.0005 behind; no other mode does.
TEST_F(GfxGlTest, DecalDepthModeAloneBiasesTheDepthTest)
{
    GfxState &s = gfx_machine.state;
    struct Row {
        uint32_t mode_l;  // the green triangle's
        float z;
        uint8_t expected_green;
    };
    const Row rows[] = {
        {0x10 | 3 << 10, 0.5004f, 255}, {0x10 | 3 << 10, 0.5006f, 0}, {0x10, 0.5004f, 0},
        {0x10 | 1 << 10, 0.5004f, 0},   {0x10 | 2 << 10, 0.5004f, 0}, {0x10, 0.5f, 255},
        {0x01, 0.9f, 255},              {0x00, 0.9f, 255},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode L " << std::hex << r.mode_l << " z " << r.z);
        gfx_gl_draw_init();
        gfx_gl_task_begin();
        s.color_image = image.address();
        s.geometry_mode = GFX_GEOM_ZBUFFER;
        s.othermode_l = 0;
        set_cycle(0);
        combine_pass(3, 3);
        triangle(200, 200, 210, 200, 200, 210);
        s.color_image = s.depth_image;
        fill_rect(0, 0, W - 1, H - 1, 0xFFFC);
        s.color_image = image.address();
        set_cycle(0);
        s.othermode_l = 0x30;
        set_colour(s.prim_color, 255, 0, 0, 255);
        triangle(0, 0, 100, 0, 0, 100, 0.5f);
        s.othermode_l = r.mode_l;
        set_colour(s.prim_color, 0, 255, 0, 255);
        triangle(0, 0, 100, 0, 0, 100, r.z);
        gfx_gl_flush();
        GlTarget *t = gfx_gl_find_target(image.address());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(texel(t, 10, 10)[1], r.expected_green);
    }
}

TEST_F(GfxGlTest, InBetweenPassesDrawIntoTheirOwnFramebuffersAndReportTheirMask)
{
    GfxState &s = gfx_machine.state;
    set_cycle(0);
    combine_pass(3, 3);
    set_colour(s.prim_color, 255, 255, 255, 255);
    triangle(0, 0, 100, 0, 0, 100);
    gfx_gl_pass_end();
    GlTarget *t = gfx_gl_find_target(image.address());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(gfx_gl_take_pass_mask(image.address()), 0u);
    for (int pass : {2, 5}) {
        gfx_gl_pass_begin(pass);
        set_colour(s.prim_color, 0, 0, 255, 255);
        triangle(200, 0, 300, 0, 200, 100);
        gfx_gl_pass_end();
    }
    gfx_gl_pass_begin(-1);
    EXPECT_EQ(gfx_gl_take_pass_mask(image.address()), 1u << 2 | 1u << 5);
    EXPECT_EQ(gfx_gl_take_pass_mask(image.address()), 0u);
    EXPECT_EQ(gfx_gl_take_pass_mask(depth.address()), 0u);
    ASSERT_NE(t->pass_framebuffer[2], 0u);
    EXPECT_EQ(t->pass_framebuffer[0], 0u);
    // The game's own picture has only the white triangle.
    EXPECT_EQ(texel(t, 210, 10), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(texel(t, 10, 10), (std::vector<uint8_t>{255, 255, 255}));
}

TEST_F(GfxGlTest, AnInBetweenPassReplaysTheRecordedStateInsteadOfTheCurrentOne)
{
    GfxState &s = gfx_machine.state;
    gfx_gl_select_target();
    gfx_gl_flush();
    gfx_gl_task_begin();
    gfx_gl_reset_record();  // the target exists: recorded states may be replayed
    set_cycle(0);
    combine_pass(3, 3);
    set_colour(s.prim_color, 255, 0, 0, 255);
    ASSERT_TRUE(gfx_gl_select_target());
    int red = gfx_gl_record_state(0, 0);
    set_colour(s.prim_color, 0, 255, 0, 255);
    int green = gfx_gl_record_state(0, 0);
    EXPECT_EQ(red, 0);
    EXPECT_EQ(green, 1);
    EXPECT_EQ(gfx_gl_record_state(0, 0), green);  // an unchanged state is recorded once
    gfx_gl_pass_end();

    struct Row {
        int replay;
        uint8_t expected[3];
    };
    const Row rows[] = {{red, {255, 0, 0}}, {green, {0, 255, 0}}, {-1, {0, 0, 255}}};
    GlTarget *t = gfx_gl_find_target(image.address());
    ASSERT_NE(t, nullptr);
    for (const Row &r : rows) {
        gfx_gl_pass_begin(0);
        set_colour(s.prim_color, 0, 0, 255, 255);  // what building would use
        ASSERT_TRUE(gfx_gl_select_target());
        gfx_gl_replay_state(r.replay);
        triangle(0, 0, 100, 0, 0, 100);
        gfx_gl_pass_end();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t->pass_framebuffer[0]);
        uint8_t p[4];
        glReadPixels(10, H - 1 - 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        gfx_gl_invalidate_state();
        EXPECT_EQ(std::vector<uint8_t>(p, p + 3), std::vector<uint8_t>(r.expected, r.expected + 3)) << r.replay;
    }
    gfx_gl_pass_begin(-1);
}

TEST_F(GfxGlTest, AFullTextureTableIsEmptiedAndAStateBuildStartsAgain)
{
    GfxState &s = gfx_machine.state;
    TileDescriptor tile = {};
    tile.siz = 2;
    tile.line = 2;
    tile.lrs = tile.lrt = 7 * 4;
    for (int i = 0; i < 3; i++) {
        s.tiles[i] = tile;
        s.tiles[i].tmem = 128 * i;
    }
    auto content = [](int tile_number, uint32_t value) {
        for (int k = 0; k < 128; k++)
            gfx_machine.tmem[128 * 8 * tile_number + k] = (uint8_t)(value >> (8 * (k & 3)) ^ k);
        gfx_machine.state.tmem_generation++;
    };
    // Empty the table (earlier draws filled it part way): the flush leaves
    // the entry that caused it.
    float scale = 0.0f;
    uint32_t value = 1;
    uint64_t flushes = gfx_gl_counters().cache_flushes;
    while (gfx_gl_counters().cache_flushes == flushes) {
        content(2, value++);
        gfx_gl_texture(2, &scale);
    }
    flushes = gfx_gl_counters().cache_flushes;
    content(0, 0xC0FFEE);
    gfx_gl_texture(0, &scale);
    // 8193 entries: the next miss empties the table.
    std::vector<uint32_t> ids;
    for (int i = 2; i <= 8192; i++) {
        content(2, value++);
        ids.push_back(gfx_gl_texture(2, &scale));
    }
    EXPECT_EQ(gfx_gl_counters().cache_flushes, flushes);

    // Unit 0 finds tile 0 in the table; unit 1 misses and empties it, deleting
    // unit 0's texture: the build starts again and decodes both.
    content(1, 0xBEEF);
    set_cycle(0);
    combine_pass(2, 2);
    s.texture_on = 1;
    s.texture_tile = 0;
    uint64_t decoded = gfx_gl_counters().textures_decoded;
    triangle(0, 0, 100, 0, 0, 100);
    gfx_gl_flush();
    EXPECT_EQ(gfx_gl_counters().cache_flushes, flushes + 1);
    EXPECT_EQ(gfx_gl_counters().textures_decoded - decoded, 2u);
    // The flush deleted the decoded textures; the two made after it may reuse names.
    int alive = 0;
    for (uint32_t id : ids)
        alive += glIsTexture(id) ? 1 : 0;
    EXPECT_LE(alive, 2);
}

// ---- Resolution ---------------------------------------------------------

TEST_F(GfxGlTest, TheScaleFollowsTheWindowTheOptionsAndThePixelLimit)
{
    PortSettings saved = port_settings;
    struct Row {
        int w, h;
        float aspect;  // 0 = 4:3, -1 = the window's
        int scale, max_pixels;
        int expected;
    };
    const Row rows[] = {
        {1920, 1080, -1.0f, 0, 0, 5},        // 16:9: picture 426 wide, usable height 1080
        {1920, 1080, -1.0f, 0, 1300000, 3},  // 426 x 240 x 9 fits, x 16 does not
        {640, 480, 0.0f, 0, 0, 2},
        {640, 480, 0.0f, 3, 0, 3},           // --scale wins over the window
        {2000, 480, 0.0f, 0, 0, 2},          // wider than 4:3: the height limits
        {640, 1000, 0.0f, 0, 0, 2},          // taller: usable 640 x 240 / 320 = 480
        {479, 360, 0.0f, 0, 0, 1},           // one column short of 4:3: usable 359, not 360
        {480, 360, 0.0f, 0, 0, 2},
        {100, 100, 0.0f, 0, 0, 1},
        {20000, 15000, 0.0f, 0, 0, 16},
    };
    for (const Row &r : rows) {
        port_settings.aspect = r.aspect;
        port_settings.scale = r.scale;
        port_settings.max_pixels = r.max_pixels;
        EXPECT_EQ(gfx_gl_scale_for(r.w, r.h), r.expected) << r.w << "x" << r.h;
    }
    port_settings = saved;
}

// ---- Pace adaptation (no GPU: fences as outcomes) --------------------------

// One window of 120 polled presents, the first `late` of them late, at
// `scale` and at time `now_ms`; `idle` presents without a fence come first.
struct PaceWindow {
    int late;
    int scale;
    double now_ms;
    int polled = 120;
    int idle = 0;
};

int pace_window(GlAdapt *a, const PaceWindow &w)
{
    int shown = 0;
    for (int i = 0; i < w.idle; i++)
        shown = gfx_gl_adapt_step(a, GL_FENCE_NONE, w.scale, w.now_ms);
    for (int i = 0; i < w.polled; i++)
        shown = gfx_gl_adapt_step(a, i < w.late ? GL_FENCE_LATE : GL_FENCE_CLEAN, w.scale, w.now_ms);
    return shown;
}

using Windows = std::vector<PaceWindow>;

// n windows alike.
Windows pace_windows(int n, PaceWindow w) { return Windows((size_t)n, w); }

Windows operator+(Windows a, const Windows &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(GfxGlAdapt, TheLimitStepsDownOverAQuarterLateAndUpAfterThirtyCleanWindowsAMinuteOn)
{
    const PaceWindow behind{31, 5, 0.0}, at_quarter{30, 5, 0.0};
    const PaceWindow clean_later{0, 5, 60001.0}, clean_at_minute{0, 5, 60000.0};
    struct Row {
        const char *name;
        std::vector<PaceWindow> windows;
        int limit, shown;
    };
    const Row rows[] = {
        {"the limit follows the window's scale", {{0, 5, 0.0}}, 5, 5},
        {"and goes up with it before any step down", {{0, 5, 0.0}, {0, 8, 0.0}}, 8, 8},
        {"31 of 120 late: one step down", {behind}, 4, 4},
        {"30 of 120 late is a quarter: no step", {at_quarter}, 5, 5},
        {"scale 1 never steps down", {{120, 1, 0.0}}, 1, 1},
        {"scale 2 steps down to 1", {{31, 2, 0.0}}, 1, 1},
        {"a window is 120 polled presents", {{31, 5, 0.0, 119, 40}}, 5, 5},
        {"and so is the next one", {behind, {31, 5, 0.0, 119}}, 4, 4},
        {"two behind windows: two steps", {behind, behind}, 3, 3},
        {"after a step the limit no longer follows up", {behind, {0, 8, 0.0}}, 4, 4},
        {"but follows a smaller scale down", {behind, {0, 3, 0.0}}, 3, 3},
        {"30 clean windows a minute on: one step up", Windows{behind} + pace_windows(30, clean_later), 5, 5},
        {"29 clean windows: none", Windows{behind} + pace_windows(29, clean_later), 4, 4},
        {"a minute exactly after the step: none", Windows{behind} + pace_windows(30, clean_at_minute), 4, 4},
        {"59 clean windows after two steps down: one step up",
         Windows{behind, behind} + pace_windows(59, clean_later), 4, 4},
        {"60: two steps up", Windows{behind, behind} + pace_windows(60, clean_later), 5, 5},
        {"90: never past the scale", Windows{behind, behind} + pace_windows(90, clean_later), 5, 5},
        {"the scale is not above the limit: none", Windows{behind} + pace_windows(30, {0, 4, 60001.0}), 4, 4},
        {"one late present restarts the clean count",
         Windows{behind} + pace_windows(14, clean_later) + Windows{{1, 5, 60001.0}} +
             pace_windows(29, clean_later),
         4, 4},
        {"and 30 clean after it step up",
         Windows{behind} + pace_windows(14, clean_later) + Windows{{1, 5, 60001.0}} +
             pace_windows(30, clean_later),
         5, 5},
        {"clean windows before a step down do not count",
         pace_windows(29, {0, 5, 0.0}) + Windows{behind, clean_later}, 4, 4},
    };
    for (const Row &r : rows) {
        GlAdapt a;
        gfx_gl_adapt_reset(&a);
        EXPECT_EQ(a.limit, 16) << r.name;
        int shown = 0;
        testing::internal::CaptureStderr();
        for (const PaceWindow &w : r.windows)
            shown = pace_window(&a, w);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.limit, r.limit) << r.name;
        EXPECT_EQ(shown, r.shown) << r.name;
    }
}

TEST(GfxGlAdapt, TheGpuIsBehindWithFourLateInTheLast32Polls)
{
    struct Row {
        int late, clean_after;
        int none_after;  // presents without a fence leave the history alone
        bool behind;
    };
    const Row rows[] = {
        {3, 0, 0, false},
        {4, 0, 0, true},
        {4, 28, 0, true},   // the oldest late one is the 32nd poll
        {4, 29, 0, false},  // and now the 33rd
        {4, 28, 10, true},
    };
    for (const Row &r : rows) {
        GlAdapt a;
        gfx_gl_adapt_reset(&a);
        for (int i = 0; i < r.late; i++)
            gfx_gl_adapt_step(&a, GL_FENCE_LATE, 1, 0.0);
        for (int i = 0; i < r.clean_after; i++)
            gfx_gl_adapt_step(&a, GL_FENCE_CLEAN, 1, 0.0);
        for (int i = 0; i < r.none_after; i++)
            gfx_gl_adapt_step(&a, GL_FENCE_NONE, 1, 0.0);
        EXPECT_EQ(gfx_gl_adapt_behind(&a) != 0, r.behind) << r.late << " " << r.clean_after << " " << r.none_after;
    }
}

TEST_F(GfxGlTest, AResolutionChangeRemakesEveryTargetAndCarriesItsPictureOver)
{
    Image other;
    const uint64_t images[2] = {image.address(), other.address()};
    image.fill(rgba5551(1, 2, 3));
    other.fill(rgba5551(3, 2, 1));
    for (uint64_t address : images) {
        gfx_machine.state.color_image = address;
        fill_rect(10, 5, 19, 14, rgba5551(20, 7, 30));
    }
    gfx_gl_flush();
    ASSERT_EQ(gfx_gl_target_count(), 2);
    std::vector<uint8_t> drawn[2], old[2];
    for (int i = 0; i < 2; i++) {
        drawn[i] = texel(gfx_gl_find_target(images[i]), 15, 10);
        old[i] = texel(gfx_gl_find_target(images[i]), 5, 10);
        ASSERT_NE(drawn[i], old[i]);
    }
    // Each step scales the picture made at the step before, up or down.
    for (int scale : {2, 3, 1}) {
        gfx_gl_set_resolution(scale, ASPECT_4_3);
        for (int i = 0; i < 2; i++) {
            const GlTarget *t = gfx_gl_find_target(images[i]);
            ASSERT_NE(t, nullptr);
            GLint w = 0, h = 0;
            glBindTexture(GL_TEXTURE_2D, t->texture);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            gfx_gl_invalidate_state();
            EXPECT_EQ(w, 320 * scale) << "target " << i;
            EXPECT_EQ(h, 240 * scale) << "target " << i;
            EXPECT_EQ(texel(t, 15 * scale, 10 * scale), drawn[i]) << "target " << i << " scale " << scale;
            EXPECT_EQ(texel(t, 5 * scale, 10 * scale), old[i]) << "target " << i << " scale " << scale;
        }
    }
}

// A screenshot's size and one pixel (x, y from the top), RGB.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> at(int x, int y) const
    {
        size_t row = ((size_t)width * 3 + 3) & ~(size_t)3;
        const uint8_t *p = &bytes[54 + (size_t)(height - 1 - y) * row + (size_t)x * 3];
        return {p[2], p[1], p[0]};
    }
};

Shot read_shot(const std::string &path)
{
    Shot s;
    s.bytes = read_file(path.c_str());
    if (s.bytes.size() < 54)
        return s;
    auto le32 = [&](size_t at) {
        return (int)(s.bytes[at] | s.bytes[at + 1] << 8 | s.bytes[at + 2] << 16 | s.bytes[at + 3] << 24);
    };
    s.width = le32(18);
    s.height = le32(22);
    return s;
}

TEST_F(GfxGlTest, APresentFollowsTheScaleAndItsScreenshotShowsTheShownPicture)
{
    PortSettings saved = port_settings;
    port_settings.deterministic = 1;
    port_settings.filter = 1;  // no shader warm-up in this process
    port_settings.aspect = 0.0f;
    image.fill(rgba5551(1, 2, 3));
    fill_rect(10, 5, 19, 14, rgba5551(20, 7, 30));
    gfx_gl_flush();
    const GlTarget *t = gfx_gl_find_target(image.address());
    ASSERT_NE(t, nullptr);
    const std::vector<uint8_t> drawn = texel(t, 15, 10), old = texel(t, 5, 10);
    // Game memory without a target: uploaded, each channel c5 << 3 | c5 >> 2.
    Image plain;
    plain.fill(rgba5551(20, 7, 30));
    plain.bytes[(10 * W + 5) * 2] = (uint8_t)(rgba5551(1, 2, 3) >> 8);
    plain.bytes[(10 * W + 5) * 2 + 1] = (uint8_t)rgba5551(1, 2, 3);
    const std::vector<uint8_t> plain_fill = {165, 57, 247}, plain_spot = {8, 16, 24};
    struct Row {
        int scale;
        bool own_target;
    };
    const Row rows[] = {{2, true}, {1, true}, {3, false}};
    std::string path = testing::TempDir() + "mq_gl_present_" + std::to_string(getpid()) + ".bmp";
    for (const Row &r : rows) {
        port_settings.scale = r.scale;
        const Image &shown = r.own_target ? image : plain;
        EXPECT_EQ(gfx_gl_present(shown.address(), W, path.c_str(), -1, 1), 1);
        EXPECT_EQ(gfx_gl_view().width, 320 * r.scale);
        Shot s = read_shot(path);
        std::remove(path.c_str());
        ASSERT_EQ(s.width, 320 * r.scale) << r.scale;
        ASSERT_EQ(s.height, 240 * r.scale) << r.scale;
        EXPECT_EQ(s.bytes.size(), 54u + (size_t)s.width * 3 * s.height);
        if (r.own_target) {
            EXPECT_EQ(s.at(15 * r.scale, 10 * r.scale), drawn) << r.scale;
            EXPECT_EQ(s.at(5 * r.scale, 10 * r.scale), old) << r.scale;
        } else {
            EXPECT_EQ(s.at(15 * r.scale, 10 * r.scale), plain_fill) << r.scale;
            EXPECT_EQ(s.at(5 * r.scale + 1, 10 * r.scale + 1), plain_spot) << r.scale;
        }
    }
    port_settings = saved;
}

// A picture without a target is shown through the scratch target with a row
// pitch of its width when that is 1 to 640 pixels, else of 320: rows of
// three colours in turn tell the pitch apart.
TEST_F(GfxGlTest, APictureWithoutATargetIsReadByItsWidthUpTo640)
{
    PortSettings saved = port_settings;
    port_settings.deterministic = 1;
    port_settings.filter = 1;
    port_settings.aspect = 0.0f;
    port_settings.scale = 1;
    const uint16_t colours[3] = {rgba5551(31, 0, 0), rgba5551(0, 31, 0), rgba5551(0, 0, 31)};
    struct Row {
        int width, pitch;
    };
    const Row rows[] = {{641, 320}, {640, 640}, {100, 100}, {0, 320}};
    std::string path = testing::TempDir() + "mq_gl_pitch_" + std::to_string(getpid()) + ".bmp";
    for (const Row &r : rows) {
        GameVector<uint8_t> picture(641 * 240 * 2);
        for (size_t i = 0; i < picture.size() / 2; i++) {
            uint16_t v = colours[(i / r.pitch) % 3];
            picture[2 * i] = (uint8_t)(v >> 8);
            picture[2 * i + 1] = (uint8_t)v;
        }
        EXPECT_EQ(gfx_gl_present((uint64_t)(uintptr_t)picture.data(), r.width, path.c_str(), -1, 1), 1);
        Shot shot = read_shot(path);
        std::remove(path.c_str());
        ASSERT_EQ(shot.width, 320) << r.width;
        EXPECT_EQ(shot.at(5, 10), (std::vector<uint8_t>{0, 255, 0})) << r.width;  // row 10: the second colour
        EXPECT_EQ(shot.at(5, 11), (std::vector<uint8_t>{0, 0, 255})) << r.width;
    }
    port_settings = saved;
}

// The programs each present compiles with (--filter, --deterministic) of
// 1 and 0, 2 and 1, 0 and 1, 0 and 0, in that order, on standard error.
[[noreturn]] void warm_up_counts()
{
    struct Row {
        int filter, deterministic;
    };
    const Row rows[] = {{1, 0}, {2, 1}, {0, 1}, {0, 0}};
    std::string counts = "programs:";
    for (const Row &r : rows) {
        port_settings.filter = r.filter;
        port_settings.deterministic = r.deterministic;
        int before = gfx_gl_counters().programs;
        gfx_gl_present(0, W, nullptr, -1, 0);
        counts += " " + std::to_string(gfx_gl_counters().programs - before);
    }
    fprintf(stderr, "%s.\n", counts.c_str());
    std::exit(0);
}

// Shader warm-up runs in a fresh process: its position in the key list
// never goes back, and another test may already have walked it.
TEST_F(GfxGlTest, APresentWarmsUpShadersOnlyWithTheN64Filter)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Deterministic: 4 keys a present; else as many as 4 ms allow, at least one.
    EXPECT_EXIT(warm_up_counts(), ::testing::ExitedWithCode(0), "programs: 0 0 4 [1-9][0-9]*\\.");
}

TEST_F(GfxGlTest, TheStatisticsLineComesEvery300thPresentWithVerbose)
{
    PortSettings saved = port_settings;
    port_settings.deterministic = 1;
    port_settings.filter = 1;  // no shader warm-up in this process
    const struct {
        int level;
        int short_of;  // presents stop this many before the next 300th
        size_t lines;
    } rows[] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}};
    for (const auto &r : rows) {
        int level = port_log_level;
        port_log_level = r.level;
        testing::internal::CaptureStderr();
        int n = 300 - (int)(gfx_gl_view().presents % 300) - r.short_of;
        for (int i = 0; i < n; i++)
            gfx_gl_present(0, W, nullptr, -1, 0);
        std::string log = testing::internal::GetCapturedStderr();
        port_log_level = level;
        size_t lines = 0;
        for (size_t at = log.find(" draws, "); at != std::string::npos; at = log.find(" draws, ", at + 1))
            lines++;
        EXPECT_EQ(lines, r.lines) << r.level << " " << r.short_of << ": " << log;
        EXPECT_EQ(log.rfind("gl: ", 0), r.lines ? 0u : std::string::npos) << log;
    }
    port_settings = saved;
}

TEST_F(GfxGlTest, AWindowWithoutOpenGlFallsBackToSoftware)
{
    SDL_Window *plain = SDL_CreateWindow("plain", 0, 0, 64, 64, 0);
    ASSERT_NE(plain, nullptr);
    SDL_GLContext context = SDL_GL_GetCurrentContext();
    testing::internal::CaptureStderr();
    bool ok = gfx_gl_init(plain);
    std::string log = testing::internal::GetCapturedStderr();
    SDL_DestroyWindow(plain);
    SDL_GL_MakeCurrent(window, context);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.rfind("gl: no OpenGL 3.3 context (", 0), 0u) << log;
    EXPECT_NE(log.find("); using the software renderer\n"), std::string::npos) << log;
}

}  // namespace
