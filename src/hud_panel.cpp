/*
 * Fades and slides a controller picture over the screen while recorded input plays. load_hud_panel
 * must have copied the picture block into the pool first; until then hud_panel_frame moves the
 * alpha but draws nothing. That alpha sets both the opacity and the horizontal position, so one
 * number drives the whole entrance and exit. draw_hud_panel stacks the shadow, the panel and the
 * pieces for the pressed inputs in demoPad, with tile building each rectangle.
 */
#include "src/hud_panel.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "src/controller.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/sprites.h"

HudPanel hudPanel;

namespace {

constexpr int16_t kAlphaStep = 20;
// The left edge is alpha / 2 - 103: alpha 20 gives -93, still wholly off screen for an 80-pixel
// panel, and alpha 255 gives 24, the resting place.
constexpr int32_t kSlideFrom = -103;
constexpr int32_t kTopInSequences = 53, kTop = 85;
constexpr int32_t kShadowOffset = 4;
// The panel's three column tiles: first column and width.
constexpr int32_t kColumns[3][2] = {{0, 31}, {31, 31}, {62, 18}};
// The pieces (16-bit texels): the stick's knob and the button light 8 x 6;
// the shoulder buttons 16 x 3 (left half L, right half R); Z 16 x 16.
constexpr int32_t kKnobWidth = 8, kKnobHeight = 6;
constexpr int32_t kShoulderWidth = 16, kShoulderHeight = 3;
constexpr int32_t kZSize = 16;
constexpr int32_t kStickDivisor = 18;
constexpr uint8_t kKnobGrey = 220;

// x and y count from the panel's upper left corner. size is the side of a square cut from the
// knob's piece, so it must not exceed that piece's 6 rows.
struct LitButton {
    uint16_t mask;
    int16_t x, y, size;
    uint8_t r, g, b;
};
constexpr LitButton kLitButtons[] = {
    {0x0100, 16, 22, 3, 200, 200, 200}, // right on the pad
    {0x0200, 4, 22, 3, 200, 200, 200},  // left on the pad
    {0x1000, 35, 27, 4, 255, 40, 40},   // START
    {0x4000, 52, 25, 4, 40, 220, 40},   // B
    {0x8000, 57, 30, 4, 40, 80, 255},   // A
};
constexpr uint16_t kButtonR = 0x0010, kButtonL = 0x0020, kButtonZ = 0x2000;

uint32_t prim(uint8_t r, uint8_t g, uint8_t b, int32_t a)
{
    return static_cast<uint32_t>(r) << 24 | static_cast<uint32_t>(g) << 16 | static_cast<uint32_t>(b) << 8 |
           static_cast<uint32_t>(a & 0xFF);
}

// Columns [c, c + w) and rows [0, h) of a 16-bit picture `stride` texels
// wide, as a rectangle at (x, y).
GfxCommand *tile(GfxCommand *p, const uint8_t *picture, int32_t stride, int32_t c, int32_t w, int32_t h, int32_t x,
                 int32_t y)
{
    if (x + w <= 0 || y + h <= 0)
        return p;
    // The row length is in 8-byte words, rounded up: 31 texels are 62 bytes and take 8 words.
    const uint32_t line = static_cast<uint32_t>((w * 2 + 7) / 8);
    *p++ = GfxCommand{0xFD100000u | static_cast<uint32_t>(stride - 1), gfx_host_address(picture)};
    *p++ = GfxCommand{0xF5100000u | line << 9, 0x07000000};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF4000000u | static_cast<uint32_t>(c * 4) << 12,
                      0x07000000u | static_cast<uint32_t>((c + w - 1) * 4) << 12 | static_cast<uint32_t>((h - 1) * 4)};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5100000u | line << 9, 0};
    *p++ = GfxCommand{0xF2000000, static_cast<uint32_t>((w - 1) * 4) << 12 | static_cast<uint32_t>((h - 1) * 4)};
    // A rectangle starting left of or above the screen is cut there.
    const int32_t cut_x = x < 0 ? -x : 0, cut_y = y < 0 ? -y : 0;
    // Screen positions are in quarter pixels and texture positions in 1/32 texels. A tile 18 wide
    // at x -11 is drawn from pixel 0 up to 7, and its texture start moves on by 11 texels, or 352,
    // so the picture is cut and not shifted.
    const uint32_t xl = static_cast<uint32_t>((x + cut_x) * 4), yl = static_cast<uint32_t>((y + cut_y) * 4);
    const uint32_t xh = static_cast<uint32_t>((x + w) * 4), yh = static_cast<uint32_t>((y + h) * 4);
    *p++ = GfxCommand{0xE4000000u | xh << 12 | yh, xl << 12 | yl};
    *p++ = GfxCommand{0xB4000000u, static_cast<uint32_t>(cut_x * 32) << 16 | static_cast<uint32_t>(cut_y * 32)};
    *p++ = GfxCommand{0xB3000000u, 0x04000400};
    return p;
}

GfxCommand *panel(GfxCommand *p, int32_t x, int32_t y)
{
    for (const auto &column : kColumns)
        p = tile(p, hudPanel.images[0], HUD_PANEL_WIDTH, column[0], column[1], HUD_PANEL_HEIGHT, x + column[0], y);
    return p;
}

} // namespace

void load_hud_panel()
{
    uint8_t *top = pool_top();
    top += (8 - reinterpret_cast<uintptr_t>(top) % 8) % 8;
    if (top > pool_end() || static_cast<uint64_t>(pool_end() - top) < HUD_PANEL_BYTES)
        port_fatal("hud_panel: the pool has no room for the panel picture");
    uint32_t size = HUD_PANEL_BYTES;
    load_rom_data(HUD_PANEL_ROM, top, &size, 0, 0, LOAD_PLAIN);
    hudPanel.images[0] = top;
    hudPanel.images[1] = top + HUD_PANEL_KNOB_AT;
    hudPanel.images[2] = top + HUD_PANEL_SHOULDER_AT;
    hudPanel.images[3] = top + HUD_PANEL_Z_AT;
    pool_set_top(top + HUD_PANEL_BYTES);
    // Starting from 0 makes the panel slide in from the edge again after each load, even if it was
    // showing before.
    hudPanel.alpha = 0;
    hudPanel.loaded = 1;
}

GfxCommand *draw_hud_panel(GfxCommand *p, int32_t x, int32_t y, int32_t alpha)
{
    p = begin_sprite_dl(p);
    *p++ = GfxCommand{0xB900031D, 0x00504240};
    *p++ = GfxCommand{0xFA000000, prim(0, 0, 0, alpha / 2)};
    *p++ = GfxCommand{0xFCFF97FF, 0xFF2DFEFF};
    // The shadow goes first so that the panel covers it; it is black at half the alpha, shifted 4
    // pixels left and down.
    p = panel(p, x - kShadowOffset, y + kShadowOffset);
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xFA000000, prim(255, 255, 255, alpha)};
    *p++ = GfxCommand{0xFC15162A, 0xFF2FFFFF};
    p = panel(p, x, y);

    const uint16_t buttons = demoPad.button;
    if (buttons & kButtonR)
        p = tile(p, hudPanel.images[2], kShoulderWidth, kShoulderWidth / 2, kShoulderWidth / 2, kShoulderHeight,
                 x + HUD_PANEL_WIDTH - kShoulderWidth, y - kShoulderHeight);
    if (buttons & kButtonL)
        p = tile(p, hudPanel.images[2], kShoulderWidth, 0, kShoulderWidth / 2, kShoulderHeight, x + kShoulderWidth / 2,
                 y - kShoulderHeight);
    if (buttons & kButtonZ)
        p = tile(p, hudPanel.images[3], kZSize, 0, kZSize, kZSize, x + (HUD_PANEL_WIDTH - kZSize) / 2,
                 y + HUD_PANEL_HEIGHT);

    // Lit buttons: the knob's piece in the button's own colour.
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xFCFFFFFF, 0xFFFDF6FB};
    for (const LitButton &b : kLitButtons) {
        if (!(buttons & b.mask))
            continue;
        *p++ = GfxCommand{0xFA000000, prim(b.r, b.g, b.b, alpha)};
        p = tile(p, hudPanel.images[1], kKnobWidth, 0, b.size, b.size, x + b.x, y + b.y);
    }
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xFA000000, prim(kKnobGrey, kKnobGrey, kKnobGrey, alpha)};
    *p++ = GfxCommand{0xFC15162A, 0xFF2FFFFF};
    // The stick's value is divided by 18 with truncation, so a deflection of 17 leaves the knob in
    // place and 80 moves it 4 pixels. The vertical part is subtracted because screen y grows
    // downwards.
    p = tile(p, hudPanel.images[1], kKnobWidth, 0, kKnobWidth, kKnobHeight, x + demoPad.stick_x / kStickDivisor,
             y - demoPad.stick_y / kStickDivisor);
    return end_sprite_dl(p);
}

GfxCommand *hud_panel_frame(GfxCommand *p)
{
    HudPanel &h = hudPanel;
    // The sum is clamped before it is stored, since prim keeps just the low 8 bits of an alpha. A
    // full fade takes 13 frames: twelve steps reach 240 and the next is cut from 260 to 255.
    const int32_t next = h.alpha + (demo_input_playing() ? kAlphaStep : -kAlphaStep);
    h.alpha = static_cast<int16_t>(next > 255 ? 255 : (next < 0 ? 0 : next));
    if (h.alpha <= 0 || !h.loaded)
        return p;
    const int32_t y = game_mode == MODE_CUT_SCENE ? kTopInSequences : kTop;
    return draw_hud_panel(p, h.alpha / 2 + kSlideFrom, y, h.alpha);
}
