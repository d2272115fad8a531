// Wide pictures: the picture's aspect and margin, and the draw target and
// depth buffer the software renderer writes for the colour image now set.
#pragma once

#include <cstdint>

// A console colour image is drawn over this many rows, whatever its width.
constexpr int GFX_WIDE_ROWS = 240;
// Each software depth buffer holds this many floats (1280 x 240).
constexpr int GFX_WIDE_DEPTH_SIZE = 1280 * 240;

// What the software renderer draws into. `target` is the wide copy of the
// colour image (host-order 16-bit pixels, `target_width` a row, column 0 at
// x = -margin), or null to draw into the console image itself. The depth
// buffer is addressed as depth[depth_width * y + depth_offset + x].
struct GfxWide {
    int margin;          // extra columns on each side; 0: no wide pictures
    uint16_t *target;
    int target_width;
    float *depth;
    int depth_width;
    int depth_offset;
};
extern GfxWide gfx_wide;

// Start-up: no margin, no target, the main depth buffer cleared to zero.
// Tests call it to start clean.
void gfx_wide_reset();

// The picture's aspect for a window of w x h pixels: the window's ratio or
// the options' fixed aspect (port_settings.aspect), then at most 4:3 reads as 4:3 and above 32:9 as 32:9.
float gfx_wide_aspect(int w, int h);
// Extra columns on each side for an aspect (0 at 4:3; 53 at 16:9).
int gfx_wide_margin(float aspect);
// Stores a new margin and chooses the target again; the same margin does
// nothing.
void gfx_wide_set_margin(int margin);

// Chooses the target and depth buffer for the colour image now set (task
// start, colour or depth image set, before the geometry stages draw).
void gfx_wide_select_target();

// The game pass's wide copy of the colour image at `address` (host-order
// pixels, `width` a row), or null.
const uint16_t *gfx_wide_find_image(uint64_t address, int *width);
// The wide copy in-between pass `pass` (0..6) drew of that image, or null
// when that pass did not draw it.
const uint16_t *gfx_wide_find_pass_image(uint64_t address, int pass, int *width);
// The in-between passes that drew into the image at `address` since it was
// last shown (bit p for pass p), cleared by reading; 0 without an entry.
uint32_t gfx_wide_take_pass_mask(uint64_t address);
// A texture image is set at `address`: each game-pass copy of a colour image
// holding it writes its middle 320 columns back into the console image.
void gfx_wide_copy_back(uint64_t address);
// Sets columns x0..x1 (game columns, negative in the left margin) of rows
// y0..y1 of the current wide copy to opaque black.
void gfx_wide_clear_margin(int x0, int y0, int x1, int y1);
