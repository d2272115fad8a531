// The controller panel's display list: the shadow and the picture's column
// tiles, the pieces lit by the recorded input, the stick's knob, and the
// per-frame fade and slide.
#include "src/hud_panel.h"

#include "src/controller.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Rect {
    int32_t left, top, right, bottom;
    uint64_t image;   // the texture image's address
    int32_t column;   // the tile's first texel column
    int32_t lastColumn;
    uint32_t colour;  // the primitive colour in force
    bool operator==(const Rect &) const = default;
};

// The texture rectangles of a list, each with the image, first column and
// primitive colour set before it.
std::vector<Rect> rects(const GfxCommand *p, const GfxCommand *end)
{
    std::vector<Rect> out;
    uint64_t image = 0;
    int32_t column = 0, last_column = 0;
    uint32_t colour = 0;
    for (; p < end; p++) {
        const uint32_t op = static_cast<uint32_t>(p->w0 >> 24);
        if (op == 0xFD)
            image = p->w1;
        else if (op == 0xF4) {
            column = static_cast<int32_t>((p->w0 >> 12) & 0xFFF) / 4;
            last_column = static_cast<int32_t>((p->w1 >> 12) & 0xFFF) / 4;
        }
        else if (op == 0xFA)
            colour = static_cast<uint32_t>(p->w1);
        else if (op == 0xE4)
            out.push_back({static_cast<int32_t>((p->w1 >> 12) & 0xFFF) / 4, static_cast<int32_t>(p->w1 & 0xFFF) / 4,
                           static_cast<int32_t>((p->w0 >> 12) & 0xFFF) / 4, static_cast<int32_t>(p->w0 & 0xFFF) / 4,
                           image, column, last_column, colour});
    }
    return out;
}

class HudPanelTest : public ::testing::Test {
protected:
    alignas(8) uint8_t picture[HUD_PANEL_BYTES] = {};
    GfxCommand list[400];
    void SetUp() override
    {
        hudPanel = HudPanel{};
        hudPanel.images[0] = picture;
        hudPanel.images[1] = picture + HUD_PANEL_KNOB_AT;
        hudPanel.images[2] = picture + HUD_PANEL_SHOULDER_AT;
        hudPanel.images[3] = picture + HUD_PANEL_Z_AT;
        hudPanel.loaded = 1;
        demoPad = ControllerPad{};
        game_mode = MODE_PLAY;
        levelno = 1;
    }
    void TearDown() override
    {
        hudPanel = HudPanel{};
        demoPad = ControllerPad{};
        game_mode = MODE_PLAY;
    }
    uint64_t at(int image) const { return gfx_host_address(hudPanel.images[image]); }
    std::vector<Rect> draw(int32_t x, int32_t y, int32_t alpha)
    {
        GfxCommand *end = draw_hud_panel(list, x, y, alpha);
        EXPECT_LE(end - list, 400);
        return rects(list, end);
    }
};

TEST_F(HudPanelTest, ShadowPictureAndKnob)
{
    // Columns 0-30, 31-61 and 62-79, 20 lines: first black at half alpha
    // 4 left and 4 down, then white at alpha; the knob in grey 220.
    const auto r = draw(30, 60, 201);
    const uint32_t shadow = 100, lit = 0xFFFFFF00u | 201, grey = 0xDCDCDC00u | 201;
    const std::vector<Rect> expected = {
        {26, 64, 57, 84, at(0), 0, 30, shadow},  {57, 64, 88, 84, at(0), 31, 61, shadow},
        {88, 64, 106, 84, at(0), 62, 79, shadow}, {30, 60, 61, 80, at(0), 0, 30, lit},
        {61, 60, 92, 80, at(0), 31, 61, lit},    {92, 60, 110, 80, at(0), 62, 79, lit},
        {30, 60, 38, 66, at(1), 0, 7, grey},
    };
    EXPECT_EQ(r, expected);
}

TEST_F(HudPanelTest, RecordedButtonsLightTheirPieces)
{
    // The lit button's square at its offset from (x, y), or the shoulder
    // image's right or left half, or the Z image; then the knob.
    struct Row {
        uint16_t buttons;
        int image;
        int32_t column;
        int32_t lastColumn;       // the shoulder image's halves: R 8-15, L 0-7
        int32_t left, top, size; // -1: the place is the layout's own
    } const rows[] = {
        {0x0100, 1, 0, 2, 16, 22, 3},     {0x0200, 1, 0, 2, 4, 22, 3},      {0x1000, 1, 0, 3, 35, 27, 4},
        {0x4000, 1, 0, 3, 52, 25, 4},     {0x8000, 1, 0, 3, 57, 30, 4},     {0x0010, 2, 8, 15, -1, -1, -1},
        {0x0020, 2, 0, 7, -1, -1, -1},    {0x2000, 3, 0, 15, -1, -1, -1},
    };
    const int32_t x = 30, y = 60;
    for (const Row &row : rows) {
        demoPad.button = row.buttons;
        const auto r = draw(x, y, 255);
        ASSERT_EQ(r.size(), 8u) << std::hex << row.buttons;
        const Rect &piece = r[6];
        EXPECT_EQ(piece.image, at(row.image)) << std::hex << row.buttons;
        EXPECT_EQ(piece.column, row.column) << std::hex << row.buttons;
        EXPECT_EQ(piece.lastColumn, row.lastColumn) << std::hex << row.buttons;
        if (row.left >= 0) {
            EXPECT_EQ(piece.left, x + row.left) << std::hex << row.buttons;
            EXPECT_EQ(piece.top, y + row.top) << std::hex << row.buttons;
            EXPECT_EQ(piece.right - piece.left, row.size) << std::hex << row.buttons;
            EXPECT_EQ(piece.bottom - piece.top, row.size) << std::hex << row.buttons;
        }
        EXPECT_EQ(r[7].image, at(1)) << "the knob comes last";
    }
    demoPad.button = 0x0100 | 0x8000 | 0x0010;
    EXPECT_EQ(draw(x, y, 255).size(), 10u) << "one piece per held button";
    // The shoulder image is one strip, 16 x 3 texels (96 bytes, up to the Z
    // image): its halves stand on one row, R right of L.
    demoPad.button = 0x0010 | 0x0020;
    const auto shoulders = draw(x, y, 255);
    ASSERT_EQ(shoulders.size(), 9u);
    const Rect &r = shoulders[6], &l = shoulders[7];
    EXPECT_EQ(HUD_PANEL_Z_AT - HUD_PANEL_SHOULDER_AT, 16u * 3 * 2);
    EXPECT_EQ(r.bottom - r.top, 3);
    EXPECT_EQ(l.bottom - l.top, 3);
    EXPECT_EQ(l.top, r.top);
    EXPECT_LT(l.right, r.left);
    // The C buttons, up, down and the two unused bits have no piece.
    demoPad.button = 0x000F | 0x0040 | 0x0080 | 0x0400 | 0x0800;
    EXPECT_EQ(draw(x, y, 255).size(), 7u);
}

TEST_F(HudPanelTest, TheKnobFollowsTheStickByEighteenths)
{
    struct Row {
        int8_t sx, sy;
        int32_t dx, dy;
    } const rows[] = {{0, 0, 0, 0}, {80, 0, 4, 0}, {17, 18, 0, -1}, {-37, -80, -2, 4}, {18, -17, 1, 0}};
    for (const Row &row : rows) {
        demoPad.stick_x = row.sx;
        demoPad.stick_y = row.sy;
        const auto r = draw(30, 60, 255);
        ASSERT_EQ(r.size(), 7u);
        EXPECT_EQ(r[6].left, 30 + row.dx) << int(row.sx) << "," << int(row.sy);
        EXPECT_EQ(r[6].top, 60 + row.dy) << int(row.sx) << "," << int(row.sy);
    }
}

TEST_F(HudPanelTest, FadesInTwentyAFrameSlidingFromTheLeft)
{
    // Alpha +20 a frame while recorded input plays (to 255), -20 after (to
    // 0); drawn at x = alpha / 2 - 103, y 85 (53 in sequences) while the
    // alpha is above 0. The knob (the last rectangle) stands at (x, y).
    struct Row {
        uint64_t mode;
        int frames;
        int16_t alpha;
        int32_t y;
    } const rows[] = {{MODE_ATTRACT_DEMO, 1, 20, 85},       {MODE_ATTRACT_DEMO, 12, 240, 85}, {MODE_ATTRACT_DEMO, 13, 255, 85},
                      {MODE_ATTRACT_DEMO, 20, 255, 85},     {MODE_CUT_SCENE, 13, 255, 53}};
    for (const Row &row : rows) {
        SetUp();
        game_mode = row.mode;
        GfxCommand *end = list;
        for (int n = 0; n < row.frames; n++)
            end = hud_panel_frame(list);
        EXPECT_EQ(hudPanel.alpha, row.alpha) << row.frames;
        const int32_t x = row.alpha / 2 - 103;
        const auto r = rects(list, end);
        if (x + 8 > 0) {
            ASSERT_FALSE(r.empty()) << row.frames;
            EXPECT_EQ(r.back().left, x) << row.frames;
            EXPECT_EQ(r.back().top, row.y) << row.frames;
        } else {
            EXPECT_TRUE(r.empty()) << row.frames;
        }
    }
    // Without recorded input it fades out; at 0 or unloaded nothing is drawn.
    SetUp();
    hudPanel.alpha = 45;
    EXPECT_NE(hud_panel_frame(list), list);
    EXPECT_EQ(hudPanel.alpha, 25);
    EXPECT_NE(hud_panel_frame(list), list);
    EXPECT_EQ(hudPanel.alpha, 5);
    EXPECT_EQ(hud_panel_frame(list), list);
    EXPECT_EQ(hudPanel.alpha, 0);
    hudPanel.alpha = 100;
    hudPanel.loaded = 0;
    game_mode = MODE_ATTRACT_DEMO;
    EXPECT_EQ(hud_panel_frame(list), list);
    EXPECT_EQ(hudPanel.alpha, 120);
}

class HudPanelLoad : public RomImageTest {
protected:
    void TearDown() override
    {
        hudPanel = HudPanel{};
        RomImageTest::TearDown();
    }
};

TEST_F(HudPanelLoad, ThePictureLoadsOnAnEightByteBoundaryAtThePoolsTop)
{
    for (uint32_t i = 0; i < HUD_PANEL_BYTES; i++)
        image_[HUD_PANEL_ROM + i] = static_cast<uint8_t>(i * 7 + 1);
    install_image();
    uint8_t *const aligned = pool_top();
    ASSERT_EQ(reinterpret_cast<uintptr_t>(aligned) % 8, 0u);
    const struct {
        int32_t past; // bytes the top stands past an 8-byte boundary
    } rows[] = {{0}, {1}, {3}, {7}};
    for (const auto &row : rows) {
        pool_set_top(aligned + row.past);
        hudPanel = HudPanel{};
        hudPanel.alpha = 99;
        drive_with_dma([] { load_hud_panel(); });
        uint8_t *const at = aligned + (row.past ? 8 : 0);
        EXPECT_EQ(hudPanel.images[0], at) << row.past;
        EXPECT_EQ(hudPanel.images[1], at + HUD_PANEL_KNOB_AT) << row.past;
        EXPECT_EQ(hudPanel.images[2], at + HUD_PANEL_SHOULDER_AT) << row.past;
        EXPECT_EQ(hudPanel.images[3], at + HUD_PANEL_Z_AT) << row.past;
        EXPECT_EQ(pool_top(), at + HUD_PANEL_BYTES) << row.past;
        EXPECT_EQ(hudPanel.alpha, 0);
        EXPECT_EQ(hudPanel.loaded, 1);
        EXPECT_EQ(memcmp(at, image_ + HUD_PANEL_ROM, HUD_PANEL_BYTES), 0) << row.past;
    }
}

} // namespace
