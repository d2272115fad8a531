// HUD placement in wide pictures: which 2D pieces move, by how much, and the
// full-width stretch.
#include "port/host/gfx_hud.h"

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/gfx_wide.h"
#include "port/host/port.h"
#include "src/drawtext.h"
#include "src/master_switch.h"
#include "tests/port/host/gfx_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int MARGIN = 53;

TEST(GfxHudTest, ShiftFollowsTheCentre)
{
    struct Case {
        float centre;
        int margin;
        float expected;
    };
    const Case cases[] = {
        {40.5f, 53, -53.0f}, {112.0f, 53, -53.0f}, {136.0f, 48, -24.0f}, {160.0f, 53, 0.0f},
        {184.0f, 53, 26.5f}, {207.0f, 48, 47.0f},  {208.0f, 53, 53.0f},  {300.0f, 120, 120.0f},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(gfx_hud_shift_for(c.centre, c.margin), c.expected) << c.centre << " at " << c.margin;
}

// A task under the game's 2D projection (segment 2 + 192) drawing into a
// 320-wide colour image with a margin of 53: pixel coordinates on screen.
class GfxHudTaskTest : public ::testing::Test, public InGameMemory {
protected:
    // The game's frame area is segment 2 and the bytes after it: the other
    // data lie outside it.
    GameVector<uint8_t> area = GameVector<uint8_t>(GFX_FRAME_AREA_BYTES + 128);
    uint8_t *frame = area.data();
    alignas(16) int16_t viewport[8] = {4, -4, 4, 0, 0, 0, 0, 0};
    alignas(16) TestVertex verts[4][4] = {};
    alignas(16) TestVertex text[512][4] = {};
    GameVector<uint8_t> colour = GameVector<uint8_t>(320 * 240 * 2);
    TestList sub;

    void SetUp() override
    {
        gfx_test_start();
        gfx_wide_reset();
        gfx_wide_set_margin(MARGIN);
        port_settings.hud_edges = 1;
        game_mode = 0x4;
        textQueue = TextQueue{};
        textQueue.vertices[0] = reinterpret_cast<Vtx *>(text);
        textQueue.maxCharacters = 8;
        const float one[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        fixed_matrix(one, (uint32_t *)(frame + 192));
        fixed_matrix(one, (uint32_t *)(frame + 128));
        fixed_matrix(one, (uint32_t *)(frame + 256));
    }
    void TearDown() override
    {
        gfx_wide_reset();
        textQueue = TextQueue{};
        game_mode = 0;
    }

    // Segment 2, viewport, colour image, projection from segment 2 + `proj`.
    void start(TestList &l, uint32_t proj = 192)
    {
        l.add(0xBC000806u, host(frame)).add(0x03800000, host(viewport));
        l.add(0xFF100000u | 319, host(colour.data()));
        l.add(0xED000000u, 320u * 4 << 12 | 240 * 4);
        l.add(0x01030000, segmented(2, proj)).add(0x01020000, segmented(2, 256));
    }
    static void rect(TestList &l, int x0, int y0, int x1, int y1)
    {
        l.add(0xE4000000u | (uint32_t)(x1 * 4) << 12 | (uint32_t)(y1 * 4), (uint32_t)(x0 * 4) << 12 | (uint32_t)(y0 * 4));
        l.add(0xB4000000u).add(0xB3000000u, 1024u << 16 | 1024);
    }
    // Red is half the x, so a colour plane shows where a corner moved.
    static void quad(TestVertex *v, int x0, int y0, int x1, int y1)
    {
        const int xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
        for (int i = 0; i < 4; i++)
            v[i] = {(int16_t)xs[i], (int16_t)ys[i], 0, 0, 0, 0, {(uint8_t)(xs[i] / 2), 0, 0, 255}};
    }
    static void draw_quad(TestList &l, const TestVertex *v)
    {
        l.add(0x04300000u, host(v));
        l.cmds.push_back(triangle_command(0, 1, 2));
        l.cmds.push_back(triangle_command(1, 3, 2));
    }
};

TEST_F(GfxHudTaskTest, RectanglesMoveByTheirGroupsCentre)
{
    TestList l;
    start(l);
    rect(l, 20, 20, 40, 30);  // a panel of two touching rectangles, centre 40.5
    rect(l, 40, 20, 60, 30);
    rect(l, 150, 50, 169, 60);  // centre 160
    rect(l, 174, 80, 193, 90);  // centre 184: + 26.5
    rect(sub, 250, 100, 270, 110);  // in a called list: centre 260
    sub.end();
    l.add(0x06000000u, sub.address());
    l.end();
    gfx_run_task(l.address(), 0, 0, 1);
    EXPECT_TRUE(gfx_hud_active());
    EXPECT_EQ(recorded_rect_lefts(), (std::vector<int>{20 - 53, 40 - 53, 150, 174 + 26, 250 + 53}));
}

TEST_F(GfxHudTaskTest, AShiftedRectangleReachesTheMarginOnlyUnderAFullWidthScissor)
{
    struct Case {
        uint32_t scissor_right;
        int left;  // a rectangle at 0..80 moved left by the whole margin
    };
    const Case cases[] = {{320, -53}, {319, -53}, {318, 0}};
    for (const Case &c : cases) {
        gfx_record_reset(false);
        TestList l;
        start(l);
        l.add(0xED000000u, c.scissor_right * 4 << 12 | 240 * 4);
        rect(l, 0, 20, 80, 30);
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
        EXPECT_EQ(recorded_rect_lefts(), (std::vector<int>{c.left})) << "scissor to " << c.scissor_right;
    }
}

TEST_F(GfxHudTaskTest, The257thRectangleIsNotShifted)
{
    TestList l;
    start(l);
    for (int i = 0; i < GFX_HUD_BOXES; i++)
        rect(l, 96, 200, 104, 210);
    rect(l, 30, 110, 50, 120);
    l.end();
    gfx_run_task(l.address(), 0, 0, 1);
    std::vector<int> lefts = recorded_rect_lefts();
    ASSERT_EQ(lefts.size(), 257u);
    EXPECT_EQ(lefts[255], 96 - 53);
    EXPECT_EQ(lefts[256], 30);
}

TEST_F(GfxHudTaskTest, ThePlacementNeedsOneHudModeBitEdgesAMarginAndANormalTask)
{
    struct Case {
        const char *name;
        uint64_t mode;
        int edges;
        int margin;
        int normal;
        uint32_t projection;
        int moved = 0;  // pixels each rectangle moves towards its edge
    };
    const Case cases[] = {
        {"on, with the least margin", 0x4, 1, 1, 1, 192, 1},
        {"two mode bits", 0x5, 1, MARGIN, 1, 192},
        {"a mode without a HUD", 0x10, 1, MARGIN, 1, 192},
        {"no mode", 0, 1, MARGIN, 1, 192},
        {"--hud centre", 0x4, 0, MARGIN, 1, 192},
        {"no margin", 0x4, 1, 0, 1, 192},
        {"the level-cell test", 0x4, 1, MARGIN, 0, 192},
        {"another projection", 0x4, 1, MARGIN, 1, 256},
    };
    for (const Case &c : cases) {
        gfx_record_reset(false);
        game_mode = c.mode;
        port_settings.hud_edges = c.edges;
        gfx_wide_set_margin(c.margin);
        TestList l;
        start(l, c.projection);
        rect(l, 20, 20, 40, 30);
        rect(l, 250, 20, 270, 30);
        l.end();
        gfx_run_task(l.address(), 0, 0, c.normal);
        std::vector<int> expected = c.normal ? std::vector<int>{20 - c.moved, 250 + c.moved} : std::vector<int>{};
        EXPECT_EQ(recorded_rect_lefts(), expected) << c.name;
    }
}

TEST_F(GfxHudTaskTest, AGlyphLineMovesAsOneAndAFarGlyphIsItsOwnRun)
{
    // Glyphs 8 wide; `run_centre` is the centre of the glyph's run in pixels.
    struct Case {
        const char *name;
        int first;  // queue index of the first glyph
        int count;
        int xs[5];
        float run_centre[5];
        bool backwards;  // drawn last glyph first
        int capacity = 8;  // of the queue
        float move_x = 0.0f, move_y = 0.0f;  // the modelview's translation
    };
    const Case cases[] = {
        // The line 150..182 is centred at 166, the lone glyph 194..202 at 198.
        {"a line and a far glyph", 0, 5, {150, 158, 166, 174, 194}, {166, 166, 166, 166, 198}, false},
        // The queue holds 8: its last glyph still belongs to the line.
        {"a line ending at the last glyph", 4, 4, {150, 158, 166, 174}, {166, 166, 166, 166}, false},
        // The run found from its last glyph reaches back to the first.
        {"a line drawn from its end", 1, 4, {150, 158, 166, 174}, {166, 166, 166, 166}, true},
        {"a line drawn from its end to the queue's start", 0, 5, {194, 150, 158, 166, 174},
         {198, 166, 166, 166, 166}, true},
        // A glyph past the queue's capacity is not text: its own load's extent.
        {"a line cut by the queue's capacity", 3, 5, {150, 158, 166, 174, 182}, {166, 166, 166, 166, 186}, false, 7},
        // A run walks forward no further than glyph 510; from 511 it walks back.
        {"a line at the end of a full queue", 509, 3, {150, 158, 166}, {158, 158, 162}, false, 512},
        // The run's extent goes through the matrix: x moves by its x translation.
        {"a line moved by its matrix", 0, 4, {150, 158, 166, 174}, {176, 176, 176, 176}, false, 8, 10.0f, 30.0f},
    };
    for (const Case &c : cases) {
        gfx_record_reset(false);
        std::memset(text, 0, sizeof text);
        // The 64 bytes before the queue (the fixture's verts[3]) hold what
        // would continue its first glyph: they are not text.
        quad(verts[3], c.xs[0] - 8, 130, c.xs[0], 138);
        textQueue.maxCharacters = c.capacity;
        const float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, c.move_x, c.move_y, 0, 1};
        fixed_matrix(move, (uint32_t *)(frame + 256));
        TestList l;
        start(l);
        for (int g = 0; g < c.count; g++)
            quad(text[c.first + g], c.xs[g], 130, c.xs[g] + 8, 138);
        for (int n = 0; n < c.count; n++)
            draw_quad(l, text[c.first + (c.backwards ? c.count - 1 - n : n)]);
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
        std::vector<float> lefts = recorded_triangle_lefts();
        ASSERT_EQ(lefts.size(), 2u * c.count) << c.name;
        for (int n = 0; n < c.count; n++) {
            int g = c.backwards ? c.count - 1 - n : n;
            float shift = (c.run_centre[g] - 160.0f) * 53.0f / 48.0f;
            EXPECT_FLOAT_EQ(lefts[2 * n], c.xs[g] + c.move_x + shift) << c.name << " glyph " << g;
            EXPECT_FLOAT_EQ(lefts[2 * n + 1], c.xs[g] + c.move_x + shift) << c.name << " glyph " << g;
        }
    }
}

TEST_F(GfxHudTaskTest, PiecesOutsideTheTextQueueMoveByTheirLoadsExtent)
{
    // Viewport translations in quarter pixels; the quads' x in model units.
    struct Case {
        const char *name;
        int16_t translate_x, translate_y;
        int x0[2], x1[2];
        std::vector<float> lefts;
        long at = -1;  // byte offset from segment 2 the quads are loaded from, -1 elsewhere
    };
    const long end = GFX_FRAME_AREA_BYTES;
    const Case cases[] = {
        // Centre 20: left edge; centre 290: right edge.
        {"no offset", 0, 0, {10, 280}, {30, 300}, {10 - 53, 10 - 53, 280 + 53, 280 + 53}},
        // On screen 150..170 (centre 160, no shift) and 190..210 (centre 200).
        {"x offset 100", 400, 80, {50, 90}, {70, 110}, {150, 150, 190 + 44.166667f, 190 + 44.166667f}},
        // The game's frame area holds 3D data: its loads never move.
        {"the frame area's last bytes", 0, 0, {10, 280}, {30, 300}, {10, 10, 280, 280}, end - 128},
        {"just past the frame area", 0, 0, {10, 280}, {30, 300}, {10 - 53, 10 - 53, 280 + 53, 280 + 53}, end},
    };
    for (const Case &c : cases) {
        gfx_record_reset(false);
        viewport[4] = c.translate_x;
        viewport[5] = c.translate_y;
        TestList l;
        start(l, 128);
        TestVertex *v[2] = {verts[0], verts[1]};
        if (c.at >= 0) {
            v[0] = reinterpret_cast<TestVertex *>(frame + c.at);
            v[1] = v[0] + 4;
        }
        quad(v[0], c.x0[0], 10, c.x1[0], 20);
        quad(v[1], c.x0[1], 10, c.x1[1], 20);
        draw_quad(l, v[0]);
        draw_quad(l, v[1]);
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
        std::vector<float> lefts = recorded_triangle_lefts();
        ASSERT_EQ(lefts.size(), c.lefts.size()) << c.name;
        for (size_t i = 0; i < lefts.size(); i++)
            EXPECT_NEAR(lefts[i], c.lefts[i], 1e-3f) << c.name << " " << i;
    }
}

TEST_F(GfxHudTaskTest, AFullWidth2DPolygonStretchesWithItsColourPlane)
{
    TestList l;
    start(l);
    l.add(0xB7000000u, GFX_GEOM_SHADE | GFX_GEOM_SHADING_SMOOTH);
    quad(verts[0], 0, 220, 320, 240);  // red = x / 2
    draw_quad(l, verts[0]);
    l.end();
    gfx_run_task(l.address(), 0, 0, 1);
    bool any = false;
    for (const GfxRecord &r : gfx_record_calls()) {
        if (r.kind != GFX_REC_SW_TRIANGLE)
            continue;
        any = true;
        for (int i = 0; i < 3; i++) {
            float x = r.v[i][0], q = r.v[i][3], red = r.v[i][6] / q;
            EXPECT_TRUE(x == -53.0f || x == 373.0f) << x;
            EXPECT_NEAR(red, x / 2.0f, 1e-3f) << x;
        }
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(gfx.margins_hold_content, 1);
}

// Only an untextured polygon, or one whose tile wraps in s (a mask and no
// clamp), takes its colours from its plane at the new x; otherwise the
// moved corners keep their own colours (red = old x / 2).
TEST_F(GfxHudTaskTest, AStretchedPolygonKeepsItsColoursUnlessItsTextureWraps)
{
    const struct {
        const char *name;
        bool textured;
        uint32_t cms, masks;
        bool plane;
    } cases[] = {
        {"untextured", false, 0, 5, true},
        {"wraps in s", true, 0, 5, true},
        {"mirrors in s", true, 1, 5, true},
        {"clamps in s", true, 2, 5, false},
        {"mirrors and clamps in s", true, 3, 5, false},
        {"no mask in s", true, 0, 0, false},
    };
    for (const auto &c : cases) {
        gfx_record_reset(false);
        TestList l;
        start(l);
        l.add(0xB7000000u, GFX_GEOM_SHADE | GFX_GEOM_SHADING_SMOOTH);
        // Tile 3 holds the case's s settings; t always wraps.
        l.add(0xF5000000u, 3u << 24 | 5u << 14 | c.cms << 8 | c.masks << 4);
        l.add(0xBB000000u | 3u << 8 | (c.textured ? 1u : 0u), 0xFFFFFFFFu);
        quad(verts[0], 0, 220, 320, 240);
        draw_quad(l, verts[0]);
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
        int corners = 0;
        for (const GfxRecord &r : gfx_record_calls()) {
            if (r.kind != GFX_REC_SW_TRIANGLE)
                continue;
            for (int i = 0; i < 3; i++) {
                const float x = r.v[i][0], q = r.v[i][3], red = r.v[i][6] / q;
                ASSERT_TRUE(x == -53.0f || x == 373.0f) << c.name << " " << x;
                const float expected = c.plane ? x / 2.0f : (x < 0 ? 0.0f : 160.0f);
                EXPECT_NEAR(red, expected, 1e-3f) << c.name << " at " << x;
                corners++;
            }
        }
        EXPECT_EQ(corners, 6) << c.name;
    }
}

// Texture rectangles one pixel apart are one group and move by its centre;
// two pixels apart each moves by its own. The later rectangle lies right
// of, below, left of or above the earlier one.
TEST_F(GfxHudTaskTest, RectanglesAPixelApartGroupAndTwoApartDoNot)
{
    const struct {
        const char *name;
        int first[4], second[4];  // x0, y0, x1, y1; boxes end a pixel past x1, y1
        std::vector<int> lefts;
    } cases[] = {
        // 100..111 and 112..220: one group, centre 160, no shift.
        {"one pixel apart, right", {100, 20, 110, 30}, {112, 20, 219, 30}, {100, 112}},
        // 113..220 alone: centre 166.5, + 7.18; the first alone: - 53.
        {"two pixels apart, right", {100, 20, 110, 30}, {113, 20, 219, 30}, {47, 120}},
        // The first's box ends at 31: 32 touches, 33 does not; 104..220
        // alone: centre 162, + 2.21.
        {"one pixel apart, below", {100, 20, 110, 30}, {104, 32, 219, 40}, {100, 104}},
        {"two pixels apart, below", {100, 20, 110, 30}, {104, 33, 219, 40}, {47, 106}},
        // 200..220 and 100..199: one group, centre 160; apart, 200..220
        // (centre 210) + 53 and 100..198 (centre 149) - 12.15.
        {"one pixel apart, left", {200, 20, 219, 30}, {100, 20, 198, 30}, {200, 100}},
        {"two pixels apart, left", {200, 20, 219, 30}, {100, 20, 197, 30}, {253, 87}},
        // The first's box starts at 40: a box ending at 39 touches, 38 not.
        {"one pixel apart, above", {100, 40, 110, 50}, {104, 20, 219, 38}, {100, 104}},
        {"two pixels apart, above", {100, 40, 110, 50}, {104, 20, 219, 37}, {47, 106}},
    };
    for (const auto &c : cases) {
        gfx_record_reset(false);
        TestList l;
        start(l);
        rect(l, c.first[0], c.first[1], c.first[2], c.first[3]);
        rect(l, c.second[0], c.second[1], c.second[2], c.second[3]);
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
        EXPECT_EQ(recorded_rect_lefts(), c.lefts) << c.name;
    }
}

TEST_F(GfxHudTaskTest, OnlyAnOrthographicFullWidthPolygonStretches)
{
    struct Case {
        const char *name;
        int x0, x1;
        float w;
        bool stretched;
    };
    const Case cases[] = {
        {"full width", 1, 318, 1.0f, true},
        {"short of the right edge", 0, 317, 1.0f, false},
        {"short of the left edge", 2, 320, 1.0f, false},
        {"a 3D polygon", 0, 320, 2.0f, false},
    };
    for (const Case &c : cases) {
        GfxScreenVertex v[4] = {};
        const float xs[4] = {(float)c.x0, (float)c.x1, (float)c.x1, (float)c.x0};
        for (int i = 0; i < 4; i++) {
            v[i].x = xs[i];
            v[i].y = i < 2 ? 0.0f : 10.0f;
            v[i].w = c.w;
        }
        gfx.margins_hold_content = 0;
        gfx_stretch_full_width(v, 4);
        EXPECT_EQ(v[0].x == -53.0f && v[1].x == 373.0f, c.stretched) << c.name;
        EXPECT_EQ(gfx.margins_hold_content, c.stretched ? 1 : 0) << c.name;
    }
}

}  // namespace

namespace {

struct EdgeRect {
    int x0, x1;
    bool left, right;
};

}  // namespace

// An unshifted texture rectangle reaching a wide picture's edge (x0 at 0 or
// less, x1 at 320 or more) clears that margin over its rows.
TEST_F(GfxHudTaskTest, ARectangleAtAnEdgeClearsThatMargin)
{
    const EdgeRect rows[] = {{0, 320, true, true}, {1, 320, false, true}, {0, 319, true, false}, {1, 319, false, false}};
    for (const EdgeRect &r : rows) {
        SCOPED_TRACE(std::to_string(r.x0) + ".." + std::to_string(r.x1));
        gfx_record_reset(true);
        TestList l;
        start(l, 256);  // not the 2D matrix: no shift
        rect(l, r.x0, 10, r.x1, 20);
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
        std::vector<std::vector<int>> clears;
        for (const GfxRecord &c : gfx_record_calls()) {
            if (c.kind == GFX_REC_GL_CLEAR_RECT)
                clears.push_back({c.box[0], c.box[1], c.box[2], c.box[3]});
        }
        std::vector<std::vector<int>> expected;
        if (r.left)
            expected.push_back({-MARGIN, 10, 0, 20});
        if (r.right)
            expected.push_back({320, 10, 320 + MARGIN, 20});
        EXPECT_EQ(clears, expected);
    }
}

namespace {

struct WideFill {
    int x0, x1;
    std::vector<int> box;
};

}  // namespace

// A fill rectangle over the whole 4:3 width (x0 at 0 or less, x1 at 319 or
// more) of a wide picture also fills the margins: -53 .. 320 + 53.
TEST_F(GfxHudTaskTest, AFullWidthFillRectangleFillsTheMargins)
{
    const WideFill rows[] = {{0, 319, {-MARGIN, 0, 320 + MARGIN, 10}},
                             {0, 318, {0, 0, 318, 10}},
                             {1, 319, {1, 0, 319, 10}}};
    for (const WideFill &r : rows) {
        SCOPED_TRACE(std::to_string(r.x0) + ".." + std::to_string(r.x1));
        gfx_record_reset(false);
        TestList l;
        start(l, 256);
        l.add(0xF6000000u | (uint32_t)r.x1 << 14 | 10u << 2, (uint32_t)r.x0 << 14);
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
        std::vector<std::vector<int>> fills;
        for (const GfxRecord &c : gfx_record_calls()) {
            if (c.kind == GFX_REC_SW_FILL_RECT)
                fills.push_back({c.box[0], c.box[1], c.box[2], c.box[3]});
        }
        EXPECT_EQ(fills, std::vector<std::vector<int>>{r.box});
    }
}

namespace {

struct DepthFill {
    int width;
    bool depth;
};

}  // namespace

// A fill whose colour image is the depth image, no wider than 640, clears
// depth and writes no colour; a wider one is an ordinary fill.
TEST_F(GfxHudTaskTest, ADepthFillIsAtMost640Wide)
{
    const DepthFill rows[] = {{640, true}, {641, false}};
    for (const DepthFill &r : rows) {
        SCOPED_TRACE(r.width);
        gfx_record_reset(true);
        TestList l;
        l.add(0xFE000000u, host(colour.data()));
        l.add(0xFF100000u | (uint32_t)(r.width - 1), host(colour.data()));
        l.add(0xF6000000u | 100u << 14 | 10u << 2, 0);
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
        int clears = 0;
        int fills = 0;
        for (const GfxRecord &c : gfx_record_calls()) {
            clears += c.kind == GFX_REC_SW_CLEAR_DEPTH;
            fills += c.kind == GFX_REC_GL_FILL_RECT;
        }
        EXPECT_EQ(clears, r.depth ? 1 : 0);
        EXPECT_EQ(fills, r.depth ? 0 : 1);
    }
}

// The pre-scan follows calls as deep as the interpreter runs them (lists to
// depth 16): a rectangle in a list at depth 17, never drawn, takes no box, so
// the panel drawn after it keeps the first box and moves left.
TEST_F(GfxHudTaskTest, ThePreScanStopsWhereTheInterpreterStops)
{
    std::vector<TestList> lists(18);
    rect(lists[17], 150, 50, 169, 60);
    lists[17].end();
    for (int depth = 16; depth >= 1; depth--)
        lists[depth].add(0x06000000u, lists[depth + 1].address()).end();
    TestList l;
    start(l);
    l.add(0x06000000u, lists[1].address());
    rect(l, 20, 20, 40, 30);
    l.end();
    gfx_run_task(l.address(), 0, 0, 1);
    EXPECT_EQ(recorded_rect_lefts(), (std::vector<int>{20 - 53}));
}

// A branch never returns: the pre-scan stops the list there too, so a
// rectangle after it (never drawn) cannot join the panel's group.
TEST_F(GfxHudTaskTest, ThePreScanStopsAListAtABranch)
{
    TestList target;
    rect(target, 20, 20, 40, 30);
    target.end();
    TestList l;
    start(l);
    l.add(0x06010000u, target.address());
    rect(l, 40, 20, 300, 30);  // would make the group's centre 160.5
    l.end();
    gfx_run_task(l.address(), 0, 0, 1);
    EXPECT_EQ(recorded_rect_lefts(), (std::vector<int>{20 - 53}));
}

// A list called off its 8-byte boundary is not run, and the pre-scan does not
// read it either: the rectangle its bytes would make cannot join the panel's
// group.
TEST_F(GfxHudTaskTest, ThePreScanSkipsAListOffItsBoundary)
{
    TestList inner;
    rect(inner, 40, 20, 300, 30);  // would make the group's centre 160.5
    inner.end();
    size_t bytes = inner.cmds.size() * sizeof(GfxCommand);
    GameVector<uint8_t> raw(bytes + 16);
    std::memcpy(raw.data() + 4, inner.cmds.data(), bytes);
    TestList l;
    start(l);
    l.add(0x06000000u, host(raw.data() + 4));
    rect(l, 20, 20, 40, 30);
    l.end();
    gfx_run_task(l.address(), 0, 0, 1);
    EXPECT_EQ(recorded_rect_lefts(), (std::vector<int>{20 - 53}));
}

// A flipped texture rectangle (0xE5) is pre-scanned as an ordinary one.
TEST_F(GfxHudTaskTest, AFlippedRectangleMovesToo)
{
    TestList l;
    start(l);
    rect(l, 20, 20, 40, 30);
    l.cmds[l.cmds.size() - 3].w0 = (l.cmds[l.cmds.size() - 3].w0 & 0xFFFFFFu) | 0xE5000000u;
    l.end();
    gfx_run_task(l.address(), 0, 0, 1);
    EXPECT_EQ(recorded_rect_lefts(), (std::vector<int>{20 - 53}));
}
