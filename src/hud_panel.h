// The controller panel: a picture of the controller that slides in at the
// left while recorded input plays (the attract demos and sequences), its
// buttons and stick lit as the recorded input presses them.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

// The panel picture's row: 4464 bytes, the 80 x 20 16-bit panel, then the
// stick and button pieces, the shoulder buttons and the Z button.
constexpr uint32_t HUD_PANEL_ROM = 0x6A8DA0;
constexpr uint32_t HUD_PANEL_BYTES = 4464;
constexpr int32_t HUD_PANEL_WIDTH = 80, HUD_PANEL_HEIGHT = 20;
constexpr uint32_t HUD_PANEL_KNOB_AT = 3200, HUD_PANEL_SHOULDER_AT = 3296, HUD_PANEL_Z_AT = 3392;

struct HudPanel {
    uint8_t *images[4];  // panel, knob and buttons, shoulders, Z
    int16_t alpha;       // 0..255
    uint8_t loaded;
};
extern HudPanel hudPanel;

// Level start and recorded playback's start: the picture into the pool,
// alpha 0, loaded.
void load_hud_panel();
// The panel at (x, y) at alpha: its shadow, the picture, the shoulder and Z
// buttons held, the lit buttons and the stick's knob.
GfxCommand *draw_hud_panel(GfxCommand *p, int32_t x, int32_t y, int32_t alpha);
// Each overlay frame: alpha +20 while recorded input plays, else -20; drawn
// while above 0 and loaded, sliding in from the left.
GfxCommand *hud_panel_frame(GfxCommand *p);
