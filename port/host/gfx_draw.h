// Triangles, lines, rectangles and clipping: primitives culled, clipped and
// projected for the active back end.
#pragma once

#include "port/host/gfx_backend.h"

#include <cstdint>

// A triangle of buffer slots a, b, c (0..15). With flag bit 7 set it is a 3D
// line from a to b whose width byte is `c`.
void gfx_draw_triangle(int a, int b, int c, int flag);
// Texture rectangle (0xE4, 0xE5 flipped) from its three commands' words.
void gfx_cmd_tex_rect(uint32_t w0, uint32_t w1, uint32_t w1_st, uint32_t w1_steps, int flipped);
// Fill rectangle (0xF6).
void gfx_cmd_fill_rect(uint32_t w0, uint32_t w1);

// Clips a clip-space polygon (GfxVertex fields) against plane 0 (w >= 0.001)
// or plane 1 (z + w >= 0); `out` has room for count + 1. Returns its count.
int clip_polygon(const GfxVertex *in, int count, GfxVertex *out, int plane);
// One screen vertex from a clip vertex and its 1 / w.
void viewport_transform(const GfxVertex *v, float inv_w, GfxScreenVertex *out);
// Adds the polygon's covered pixels (area, bounded by its box in the scissor).
void polygon_coverage(const GfxScreenVertex *v, int count);
