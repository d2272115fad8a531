// Target markers: the 32 x 32 IA 8-bit marker picture (brackets, the
// off-screen arrow, the pop-up frames' quads), filled once at boot from
// hd_code's data; the screen-quad writers that draw it; the projection of a
// point onto the screen through a frame's camera.
#pragma once

#include "port/host/gfx_command.h"
#include "port/sdk/gu.h"
#include "src/level_frame.h"

#include <cstdint>

struct GfxFrame;

extern uint8_t targetMarkerPicture[0x400];

// Writes a quad's four screen vertices from vertex `first` of the frame's
// screen vertices: corners (cx -+ half_w, cy -+ half_h) in the order top
// left, top right, bottom right, bottom left, depth -10, each with its RGBA
// from colours (16 bytes). Orientation 0-3 sets the marker's texture
// coordinates (upright, flipped top to bottom, mirrored about the diagonal,
// mirrored then flipped); other values leave them. Returns first + 4.
int32_t set_quad_vertices(GfxFrame *frame, int32_t orientation, int32_t first, int32_t cx, int32_t cy,
                          int32_t half_w, int32_t half_h, const uint8_t colours[16]);
// The same with one colour for the four corners.
int32_t set_quad_colour(GfxFrame *frame, int32_t orientation, int32_t first, int32_t cx, int32_t cy, int32_t half_w,
                        int32_t half_h, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// The screen quads' render state with the marker picture loaded; unless
// skip_matrices, first the first frame's screen orthographic projection and
// identity model view.
GfxCommand *begin_quad_dl(GfxCommand *p, int32_t skip_matrices);

// The point (x, y, z) in model units through the optional matrices m3, m2,
// m1 (each null when absent), the frame's camera and its perspective, onto
// a 320 x 240 screen times scale. A point at or behind the camera gives
// 16384 for both; each result is clamped to -16384..16384 and truncated.
void project_to_screen(GfxFrame *frame, float x, float y, float z, int16_t *out_x, int16_t *out_y, Mtx *m1,
                       Mtx *m2, Mtx *m3, float scale);
