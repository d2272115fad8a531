// Frame interpolation: the pass count, the in-between passes' blending of
// vertex loads and rectangles, and the presenter's choice of picture.
#include "port/host/gfx_interp.h"

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/gfx_gl.h"
#include "port/host/gfx_wide.h"
#include "port/host/port.h"
#include "port/host/tmem.h"
#include "src/master_switch.h"
#include "support/offscreen_gl.h"
#include "tests/port/host/gfx_test_util.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A frame's start: viewport, identity projection and modelview, the 320 x 240
// colour image and its scissor.
void begin_frame(TestList &l, const int16_t *viewport, const uint32_t *identity, const GameVector<uint8_t> &colour)
{
    l.add(0x03800000, host(viewport)).add(0x01030000, host(identity)).add(0x01020000, host(identity));
    l.add(0xFF100000u | 319, host(colour.data()));
    l.add(0xED000000u, 320u * 4 << 12 | 240 * 4);
}

TEST(GfxInterpTest, PassCountFollowsTheFrameLengthAndDisplayRate)
{
    struct Case {
        int f, hz, max, expected;
    };
    const Case cases[] = {
        {2, 60, 3, 1},  {2, 30, 7, 1},  {3, 60, 7, 2}, {4, 60, 3, 3},  {4, 60, 7, 3},
        {2, 120, 7, 3}, {2, 144, 7, 4}, {2, 144, 3, 3}, {3, 144, 7, 6}, {4, 144, 7, 7},
        {30, 30, 40, 29},  // a rate below 60 counts as 60 for any length
    };
    for (const Case &c : cases)
        EXPECT_EQ(gfx_interp_passes_for(c.f, c.hz, c.max), c.expected) << c.f << " retraces at " << c.hz;
}

// Tasks drawing a quad and a texture rectangle in pixel coordinates into one
// colour image, one task a game frame, each frame then shown.
class GfxInterpTaskTest : public ::testing::Test, public InGameMemory {
protected:
    alignas(16) int16_t viewport[8] = {4, -4, 4, 0, 0, 0, 0, 0};
    alignas(16) uint32_t identity[16] = {};
    alignas(16) uint32_t shifted[16] = {};
    alignas(16) TestVertex verts[4] = {};
    GameVector<uint8_t> colour = GameVector<uint8_t>(320 * 240 * 2);

    void SetUp() override
    {
        gfx_test_start();
        gfx_wide_reset();
        port_settings.interpolate = 1;
        port_settings.display_hz = 60;
        game_mode = 0x4;
        const float one[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float right[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
        fixed_matrix(one, identity);
        fixed_matrix(right, shifted);
    }
    void TearDown() override
    {
        unsetenv("PORT_INTERP_MAX");
        port_settings.interpolate = 0;
        game_mode = 0;
        gfx_interp_reset();
        gfx_wide_reset();
    }

    void start(TestList &l) { begin_frame(l, viewport, identity, colour); }
    void quad(TestList &l, int x)
    {
        const int xs[4] = {x, x + 40, x, x + 40}, ys[4] = {40, 40, 80, 80};
        for (int i = 0; i < 4; i++)
            verts[i] = {(int16_t)xs[i], (int16_t)ys[i], 0, 0, 0, 0, {255, 255, 255, 255}};
        l.cmds.push_back(vertex_command(verts, 0, 4));
        l.cmds.push_back(triangle_command(0, 1, 2));
    }
    static void rect(TestList &l, int x, int y = 120)
    {
        l.add(0xE4000000u | (uint32_t)((x + 40) * 4) << 12 | (uint32_t)(y + 20) * 4,
              (uint32_t)(x * 4) << 12 | (uint32_t)y * 4);
        l.add(0xB4000000u).add(0xB3000000u, 1024u << 16 | 1024);
    }
    // One game frame: the task, then the frame shown for two retraces.
    void frame(TestList &l, int normal = 1)
    {
        gfx_record_reset(false);
        gfx_run_task(l.address(), 0, 0, normal);
        uint64_t address = host(colour.data());
        gfx_interp_frame_shown(address);
        gfx_interp_image_for_retrace(address);
        gfx_interp_image_for_retrace(address);
    }
};

TEST_F(GfxInterpTaskTest, InBetweenPassesBlendTowardsThePreviousFrame)
{
    struct Case {
        const char *name;
        int from, to;
        float quad;  // in-between left edge, t = 0.5
        int rect;
    };
    const Case cases[] = {
        {"10 px: half-way", 20, 30, 25.0f, 25},
        {"64 px: the rectangle still blends, the quad moved too far", 100, 164, 164.0f, 132},
        {"65 px: both drawn where they are now", 100, 165, 165.0f, 165},
        {"still", 50, 50, 50.0f, 50},
    };
    for (const Case &c : cases) {
        gfx_interp_reset();
        gfx.triangles = 0;
        for (int x : {c.from, c.to}) {
            TestList l;
            start(l);
            quad(l, x);
            rect(l, x);
            l.end();
            frame(l);
        }
        EXPECT_EQ(recorded_triangle_lefts(), (std::vector<float>{(float)c.to, c.quad})) << c.name;
        EXPECT_EQ(recorded_rect_lefts(), (std::vector<int>{c.to, c.rect})) << c.name;
        EXPECT_EQ(gfx.triangles, 2u) << c.name << ": the main pass's count";
    }
}

TEST_F(GfxInterpTaskTest, ARectangleMovedDownBlendsItsTop)
{
    struct Case {
        const char *name;
        int from, to;
        int top;  // in-between top row, t = 0.5
    };
    const Case cases[] = {
        {"10 px down: half-way", 120, 130, 125},
        {"20 px up: half-way", 140, 120, 130},
        {"65 px down: drawn where it is now", 100, 165, 165},
    };
    for (const Case &c : cases) {
        gfx_interp_reset();
        for (int y : {c.from, c.to}) {
            TestList l;
            start(l);
            rect(l, 20, y);
            l.end();
            frame(l);
        }
        std::vector<int> tops;
        for (const GfxRecord &r : gfx_record_calls()) {
            if (r.kind == GFX_REC_SW_TEX_RECT)
                tops.push_back(r.rect.y0);
        }
        EXPECT_EQ(tops, (std::vector<int>{c.to, c.top})) << c.name;
    }
}

// The pass count follows the least of the last two measured frame lengths,
// counted as 2 below 3 retraces and as 4 above 4.
TEST_F(GfxInterpTaskTest, TheMeasuredFrameLengthsChooseThePassCount)
{
    setenv("PORT_INTERP_MAX", "7", 1);
    struct Case {
        const char *name;
        int hz;
        int held[2];  // retraces the last two frames stayed
        int passes;
    };
    const Case cases[] = {
        {"2 and 2 at 60 Hz", 60, {2, 2}, 1},
        {"1 and 1 count as 2, at 144 Hz", 144, {1, 1}, 4},
        {"3 and 3 at 60 Hz", 60, {3, 3}, 2},
        {"3 then 5: the least", 60, {3, 5}, 2},
        {"5 then 3: the least", 60, {5, 3}, 2},
        {"5 and 6 count as 4", 60, {5, 6}, 3},
        {"4 and 4 at 144 Hz: 7 passes", 144, {4, 4}, 7},
    };
    for (const Case &c : cases) {
        gfx_interp_reset();
        port_settings.display_hz = c.hz;
        uint64_t address = host(colour.data());
        // The first frame's length is not measured; the next two are.
        for (int held : {2, c.held[0], c.held[1]}) {
            gfx_interp_set_frame(0, 2, 0);
            gfx_interp_frame_shown(address);
            for (int r = 0; r < held; r++)
                gfx_interp_image_for_retrace(address);
        }
        gfx_interp_set_frame(0, 2, 0);
        gfx_interp_frame_shown(address);
        TestList l;
        start(l);
        quad(l, 20);
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
        EXPECT_EQ(gfx_interp_pass_count(), c.passes) << c.name;
    }
}

TEST_F(GfxInterpTaskTest, ALoadRepeatedInAFrameMatchesByOccurrence)
{
    for (int x : {20, 30}) {
        TestList l;
        start(l);
        quad(l, x);
        l.add(0x01020000, host(shifted));
        quad(l, x);
        l.end();
        frame(l);
    }
    EXPECT_EQ(recorded_triangle_lefts(), (std::vector<float>{30.0f, 130.0f, 25.0f, 125.0f}));
}

TEST_F(GfxInterpTaskTest, FrameAreaLoadsMatchByTheirOffsetWhereverTheAreaLies)
{
    // Two game frames whose frame areas (segment 2) lie apart load the quad
    // from the same offset in their own area: the in-between picture draws
    // it half-way. The same quad loaded from two addresses outside the
    // areas has no match and is drawn where it is now.
    const struct {
        const char *name;
        bool inArea;
        float between;
    } cases[] = {{"same offset in two areas", true, 25.0f}, {"two plain addresses", false, 30.0f}};
    constexpr size_t kArea = 262144, kOffset = 4096;
    GameVector<uint8_t> memory(3 * kArea + 64);
    uint8_t *base = memory.data() + (16 - (uintptr_t)memory.data() % 16) % 16;
    for (const auto &c : cases) {
        gfx_interp_reset();
        for (int k = 0; k < 2; k++) {
            const int x = k == 0 ? 20 : 30;
            uint8_t *area = base + k * kArea;
            uint8_t *at = c.inArea ? area + kOffset : base + 2 * kArea + kOffset + k * 256;
            TestList l;
            start(l);
            l.add(0xBC000806u, host(area));
            quad(l, x);
            memcpy(at, verts, sizeof verts);
            l.cmds[l.cmds.size() - 2] = vertex_command(at, 0, 4);
            l.end();
            frame(l);
        }
        EXPECT_EQ(recorded_triangle_lefts(), (std::vector<float>{30.0f, c.between})) << c.name;
    }
}

TEST_F(GfxInterpTaskTest, AThousandLoadsOfAFrameEachFindTheirMatch)
{
    // The previous frame's loads are found by hashing: every occurrence,
    // those whose slots collide included, blends half-way.
    for (int x : {20, 30}) {
        TestList l;
        start(l);
        for (int n = 0; n < 1000; n++)
            quad(l, x);
        l.end();
        frame(l);
    }
    const std::vector<float> lefts = recorded_triangle_lefts();
    ASSERT_EQ(lefts.size(), 2000u);
    EXPECT_EQ(std::count(lefts.begin(), lefts.begin() + 1000, 30.0f), 1000);
    EXPECT_EQ(std::count(lefts.begin() + 1000, lefts.end(), 25.0f), 1000);
}

TEST_F(GfxInterpTaskTest, At144HzFourPassesStepAFifthEach)
{
    setenv("PORT_INTERP_MAX", "7", 1);
    port_settings.display_hz = 144;
    for (int x : {20, 30}) {
        TestList l;
        start(l);
        quad(l, x);
        l.end();
        frame(l);
    }
    EXPECT_EQ(gfx_interp_pass_count(), 4);
    EXPECT_EQ(recorded_triangle_lefts(), (std::vector<float>{30.0f, 22.0f, 24.0f, 26.0f, 28.0f}));
}

TEST_F(GfxInterpTaskTest, NoPassesWhereTheModeOrTheTaskForbidsThem)
{
    struct Case {
        const char *name;
        uint64_t mode;
        int normal;
        int interpolate;
        size_t triangles;  // drawn, in-between passes included
        uint64_t frames;   // shown with in-between pictures
    };
    const Case cases[] = {
        {"a level", 0x4, 1, 1, 2, 1},
        {"a front-end mode", 0x10, 1, 1, 1, 0},
        {"the level-cell test", 0x4, 0, 1, 0, 0},
        {"interpolation off", 0x4, 1, 0, 1, 0},
    };
    for (const Case &c : cases) {
        gfx_interp_reset();
        game_mode = c.mode;
        port_settings.interpolate = c.interpolate;
        TestList l;
        start(l);
        quad(l, 20);
        l.end();
        frame(l, c.normal);
        EXPECT_EQ(recorded_triangle_lefts().size(), c.triangles) << c.name;
        EXPECT_EQ(gfx_interp_presenter().frames, c.frames) << c.name;
    }
}

TEST_F(GfxInterpTaskTest, AFrameInAModeWithoutPassesDoesNotStopLaterOnes)
{
    for (uint64_t mode : {0x10ull, 0x4ull, 0x4ull}) {
        game_mode = mode;
        TestList l;
        start(l);
        quad(l, 20);
        l.end();
        frame(l);
    }
    EXPECT_EQ(recorded_triangle_lefts().size(), 2u);
}

// On OpenGL the in-between pass replays the main pass's record. A task that
// made its target builds the draw states again, and a texture the table no
// longer holds is decoded from TMEM as the replayed loads leave it.
class GfxInterpGlTest : public ::testing::Test, public InGameMemory {
protected:
    alignas(16) int16_t viewport[8] = {4, -4, 4, 0, 0, 0, 0, 0};
    alignas(16) uint32_t identity[16] = {};
    alignas(16) uint16_t red[64] = {}, green[64] = {};
    alignas(16) TestVertex square[4] = {
        {200, 40, 0, 0, 0, 0, {255, 255, 255, 255}}, {240, 40, 0, 0, 0, 0, {255, 255, 255, 255}},
        {200, 80, 0, 0, 0, 0, {255, 255, 255, 255}}, {240, 80, 0, 0, 0, 0, {255, 255, 255, 255}}};
    GameVector<uint8_t> colour = GameVector<uint8_t>(320 * 240 * 2);

    void SetUp() override
    {
        std::string log;
        ASSERT_NE(offscreen_gl_window(&log), nullptr) << log;
        if (offscreen_gl_lost())
            GTEST_SKIP() << "an earlier test shut SDL down: no OpenGL context in this process";
        gfx_reset();
        gfx_wide_reset();
        gfx_interp_reset();
        // Load generations no earlier test used: the OpenGL recent-load cache
        // outlives the reset, which starts the generations again.
        static int32_t generations = 1 << 22;
        generations += 1 << 12;
        gfx_machine.state.tmem_generation = generations;
        gfx_backend_set(&gfx_gl_backend);
        gfx_gl_set_resolution(1, 4.0f / 3.0f);
        gfx_gl_draw_init();  // no targets: the task makes its own
        port_settings.interpolate = 1;
        port_settings.display_hz = 60;
        game_mode = 0x4;
        const float one[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        fixed_matrix(one, identity);
        // RGBA 5551, big-endian in memory; the red texture's columns 4-7 are blue.
        for (int i = 0; i < 64; i++) {
            const uint16_t left = i % 8 < 4 ? 0xF801 : 0x003F;
            red[i] = (uint16_t)(left >> 8 | (left & 0xFF) << 8);
            green[i] = (uint16_t)(0x07C1 >> 8 | (0x07C1 & 0xFF) << 8);
        }
    }
    void TearDown() override
    {
        if (!offscreen_gl_lost()) {
            gfx_gl_flush();
            gfx_backend_set(nullptr);
        }
        port_settings.interpolate = 0;
        game_mode = 0;
        gfx_interp_reset();
        gfx_wide_reset();
        tmem_reset();
    }

    void begin(TestList &l) { begin_frame(l, viewport, identity, colour); }
    // An 8 x 8 16-bit texture into TMEM word 0 by one load block, as tile 0.
    static void load(TestList &l, const uint16_t *texels)
    {
        l.add(0xFD000000u | 2u << 19 | 7, host(texels));
        l.add(0xF5000000u | 2u << 19, 7u << 24);
        l.add(0xF3000000u, 7u << 24 | 63u << 12 | 1024);
        l.add(0xF5000000u | 2u << 19 | 2u << 9, 2u << 18 | 2u << 8);
        l.add(0xF2000000u, 7u * 4 << 12 | 7u * 4);
    }
    static void rect(TestList &l, int x)
    {
        l.add(0xE4000000u | (uint32_t)((x + 40) * 4) << 12 | 140 * 4, (uint32_t)(x * 4) << 12 | 120 * 4);
        l.add(0xB4000000u).add(0xB3000000u, 1024u << 16 | 1024);
    }
    // Fills the texture table to the entry before the one that empties it.
    static void fill_texture_table()
    {
        GfxState &s = gfx_machine.state;
        s.tiles[2] = TileDescriptor{};
        s.tiles[2].siz = 2;
        s.tiles[2].line = 2;
        s.tiles[2].tmem = 256;
        s.tiles[2].lrs = s.tiles[2].lrt = 7 * 4;
        float scale = 0.0f;
        uint32_t value = 1;
        auto next = [&] {
            for (int k = 0; k < 128; k++)
                gfx_machine.tmem[256 * 8 + k] = (uint8_t)(value >> (8 * (k & 3)) ^ k);
            value++;
            s.tmem_generation++;
            gfx_gl_texture(2, &scale);
        };
        uint64_t flushes = gfx_gl_counters().cache_flushes;
        while (gfx_gl_counters().cache_flushes == flushes)
            next();
        // The flush leaves the entry that caused it: 8192 entries after these.
        for (int i = 2; i <= 8192; i++)
            next();
    }
    // A game frame: the screen cleared, a white square at x, and with
    // `textures` a rectangle of the red texture at 20 and one of the green
    // at 100, loaded seven times over the red.
    void draw(TestList &l, int x, bool textures)
    {
        begin(l);
        l.add(0xEF000000u | 3u << 20, 0).add(0xF7000000u, 0x00010001u);
        l.add(0xF6000000u | 319u * 4 << 12 | 239u * 4, 0);
        l.add(0xEF000000u, 0);  // one cycle: the primitive colour, later texel 0
        const uint32_t high = 15u << 20 | 31u << 15 | 7u << 12 | 7u << 9 | 15u << 5 | 31u;
        const uint32_t low = 15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | 7u << 12 | 7u << 9 | 7u << 3 | 7u;
        l.add(0xFA000000u, 0xFFFFFFFFu).add(0xFC000000u | high, low | 3u << 15 | 3u << 6);
        for (int i = 0; i < 4; i++)
            square[i].x = (int16_t)(i % 2 ? x + 40 : x);
        l.cmds.push_back(vertex_command(square, 0, 4));
        l.cmds.push_back(triangle_command(0, 1, 2));
        l.cmds.push_back(triangle_command(1, 3, 2));
        if (textures) {
            l.add(0xFC000000u | high, low | 1u << 15 | 1u << 6);
            load(l, red);
            rect(l, 20);
            for (int i = 0; i < 7; i++)
                load(l, green);
            rect(l, 100);
        }
        l.end();
    }
    // The red, green and blue of (x, y) in the main picture or in-between picture 0.
    std::vector<uint8_t> pixel(int x, int y, bool in_between)
    {
        GlTarget *t = gfx_gl_find_target(host(colour.data()));
        EXPECT_NE(t, nullptr);
        if (!t)
            return {};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, in_between ? t->pass_framebuffer[0] : t->framebuffer);
        uint8_t p[4];
        glReadPixels(x + gfx_gl_view().margin, gfx_gl_view().height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        gfx_gl_invalidate_state();
        return {p[0], p[1], p[2]};
    }
};

TEST_F(GfxInterpGlTest, AReplayedPassDrawsTheTexturesOfItsOwnRecord)
{
    // A replay of another load than the recorded one, or of a recorded state
    // naming a deleted texture, shows green where red should be; the square
    // blends half-way from the earlier frame's.
    struct Case {
        const char *name;
        bool drawn_before;  // an earlier frame made the target, its square at 190
        bool full_table;    // the green texture empties the table in the main pass
    };
    const Case cases[] = {
        {"a new target", false, false},
        {"a new target, the table emptied after red", false, true},
        {"an earlier target", true, false},
        {"an earlier target, the table emptied after red", true, true},
    };
    const std::vector<uint8_t> black = {0, 0, 0}, white = {255, 255, 255}, red_texel = {255, 0, 0},
                               blue_texel = {0, 0, 255}, green_texel = {0, 255, 0};
    for (const Case &c : cases) {
        SetUp();
        if (c.drawn_before) {
            TestList l;
            draw(l, 190, false);
            gfx_run_task(l.address(), 0, 0, 1);
            gfx_interp_frame_shown(host(colour.data()));
        }
        if (c.full_table)
            fill_texture_table();
        uint64_t flushes = gfx_gl_counters().cache_flushes;
        TestList l;
        draw(l, 200, true);
        gfx_run_task(l.address(), 0, 0, 1);
        EXPECT_EQ(gfx_gl_counters().cache_flushes - flushes, c.full_table ? 1u : 0u) << c.name;
        for (bool in_between : {false, true}) {
            const char *picture = in_between ? ", in-between" : ", main";
            // Texel s = x - 20, t = y - 120 (clamped to 7); green everywhere.
            EXPECT_EQ(pixel(22, 135, in_between), red_texel) << c.name << picture;
            EXPECT_EQ(pixel(50, 122, in_between), blue_texel) << c.name << picture;
            EXPECT_EQ(pixel(110, 130, in_between), green_texel) << c.name << picture;
            const int left = in_between && c.drawn_before ? 195 : 200;
            for (int x : {197, 237})
                EXPECT_EQ(pixel(x, 60, in_between), x >= left && x < left + 40 ? white : black)
                    << c.name << picture << " x " << x;
        }
        TearDown();
    }
}

TEST_F(GfxInterpGlTest, AReplayedFlatTriangleTakesTheColourOfTheVertexItsFlagNames)
{
    // Flat shading colours a triangle from vertex a, b or c by its flag 0, 1
    // or 2; the in-between pass replays the triangle and must name the same one.
    struct Case {
        int flag;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {0, {255, 0, 0}},
        {1, {0, 255, 0}},
        {2, {0, 0, 255}},
    };
    for (const Case &c : cases) {
        SetUp();
        const uint8_t colours[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
        for (int i = 0; i < 3; i++)
            std::memcpy(square[i].c, colours[i], 4);
        TestList l;
        begin(l);
        l.add(0xEF000000u | 3u << 20, 0).add(0xF7000000u, 0x00010001u);
        l.add(0xF6000000u | 319u * 4 << 12 | 239u * 4, 0);
        l.add(0xEF000000u, 0);
        // One cycle: the shade colour; shading on, not smooth.
        const uint32_t high = 15u << 20 | 31u << 15 | 7u << 12 | 7u << 9 | 15u << 5 | 31u;
        const uint32_t low = 15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | 7u << 12 | 7u << 9 | 7u << 3 | 7u;
        l.add(0xFC000000u | high, low | 4u << 15 | 4u << 6);
        l.add(0xB6000000u, GFX_GEOM_SHADING_SMOOTH).add(0xB7000000u, GFX_GEOM_SHADE);
        l.cmds.push_back(vertex_command(square, 0, 3));
        l.cmds.push_back(triangle_command(0, 1, 2, c.flag));
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
        for (bool in_between : {false, true})
            EXPECT_EQ(pixel(205, 45, in_between), c.expected)
                << "flag " << c.flag << (in_between ? ", in-between" : ", main");
        TearDown();
    }
}

// The presenter, fed with the passes of each frame as the task would leave them.
class GfxInterpPresenterTest : public ::testing::Test {
protected:
    std::vector<uint8_t> a = std::vector<uint8_t>(320 * 240 * 2), b = std::vector<uint8_t>(320 * 240 * 2);

    void SetUp() override
    {
        gfx_test_start();
        gfx_wide_reset();
        gfx_interp_reset();
        port_settings.interpolate = 1;
    }
    void TearDown() override
    {
        port_settings.interpolate = 0;
        gfx_interp_reset();
        gfx_wide_reset();
    }
    // A frame of `passes` in-between pictures expected for `length`
    // retraces, of which the passes in `drawn` drew into `image`; then shown.
    void show(std::vector<uint8_t> &image, int passes, int length, uint32_t drawn)
    {
        GfxState &s = gfx_machine.state;
        s.color_image = host(image.data());
        s.color_size = 2;
        s.color_width = 320;
        for (int p = 0; p < 7; p++) {
            if (drawn >> p & 1) {
                gfx.in_between = 1;
                gfx.pass = p;
                gfx_wide_select_target();
            }
        }
        gfx.in_between = 0;
        gfx_interp_set_frame(passes, length, 0);
        gfx_interp_frame_shown(host(image.data()));
    }
    // Presents: 'r' a retrace, 'h' half-way between two.
    std::vector<int> presents(const std::vector<uint8_t> &image, const char *what)
    {
        std::vector<int> out;
        for (const char *c = what; *c; c++) {
            uint64_t address = host(image.data());
            out.push_back(*c == 'r' ? gfx_interp_image_for_retrace(address)
                                    : gfx_interp_image_for_time(address, 0.5));
        }
        return out;
    }
};

TEST_F(GfxInterpPresenterTest, PicturesForEachPresent)
{
    struct Case {
        const char *name;
        int passes, length;
        uint32_t drawn;
        const char *presents;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"one picture over two retraces", 1, 2, 0x1, "rr", {0, -1}},
        {"three pictures and a present half-way", 3, 2, 0x7, "rhrh", {0, 1, 2, -1}},
        {"a pass that did not draw", 3, 2, 0x5, "rhrh", {-1, -1, -1, -1}},
        {"not interpolated", 0, 2, 0x0, "rr", {-1, -1}},
        {"held longer: the own picture from k = p on", 1, 2, 0x1, "rrrr", {0, -1, -1, -1}},
        {"a present before the frame's first retrace", 1, 2, 0x1, "hr", {-1, 0}},
        {"three retraces expected", 2, 3, 0x3, "rrr", {0, 1, -1}},
    };
    for (const Case &c : cases) {
        gfx_interp_reset();
        show(a, c.passes, c.length, c.drawn);
        EXPECT_EQ(presents(a, c.presents), c.expected) << c.name;
        // The counts of presents and of in-between pictures shown, by kind.
        uint64_t retraces = 0, between = 0, retrace_pictures = 0, between_pictures = 0;
        for (size_t i = 0; c.presents[i]; i++) {
            bool picture = c.expected[i] >= 0;
            if (c.presents[i] == 'r') {
                retraces++;
                retrace_pictures += picture;
            } else {
                between++;
                between_pictures += picture;
            }
        }
        const GfxInterpPresenter &p = gfx_interp_presenter();
        EXPECT_EQ(p.retraces, retraces) << c.name;
        EXPECT_EQ(p.retrace_pictures, retrace_pictures) << c.name;
        EXPECT_EQ(p.between, between) << c.name;
        EXPECT_EQ(p.between_pictures, between_pictures) << c.name;
    }
}

TEST_F(GfxInterpPresenterTest, AnotherAddressShowsTheOwnPicture)
{
    show(a, 1, 2, 0x1);
    EXPECT_EQ(presents(b, "r"), (std::vector<int>{-1}));
}

TEST_F(GfxInterpPresenterTest, AFailedFrameIsNotAccepted)
{
    show(a, 1, 2, 0x1);
    gfx_interp_set_frame(1, 2, 1);
    gfx.in_between = 1;
    gfx.pass = 0;
    gfx_wide_select_target();
    gfx.in_between = 0;
    gfx_interp_frame_shown(host(b.data()));
    EXPECT_EQ(gfx_interp_presenter().pictures, 0);
}

TEST_F(GfxInterpPresenterTest, HeldFramesAreCountedAndTheirLengthsKept)
{
    show(a, 1, 2, 0x1);
    presents(a, "rrr");
    show(b, 1, 2, 0x1);
    presents(b, "r");
    show(a, 1, 2, 0x1);
    const GfxInterpPresenter &p = gfx_interp_presenter();
    EXPECT_EQ(p.held_longer, 1u);
    EXPECT_EQ(p.held_shorter, 1u);
    EXPECT_EQ(p.lengths[0], 3);
    EXPECT_EQ(p.lengths[1], 1);
    EXPECT_EQ(p.frames, 3u);
    EXPECT_EQ(p.histogram[1], 3u);
}

}  // namespace
