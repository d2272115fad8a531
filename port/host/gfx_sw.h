// The software renderer: draws the graphics task's primitives into the
// console colour image (or its wide copy) on the CPU, with the display
// processor's pipeline in floating point: texture sampling, the two-cycle
// combiner, the blender and a float depth buffer. Reads GfxState, never
// changes it.
#pragma once

#include "port/host/gfx_backend.h"

#include <cstddef>
#include <cstdint>

// The per-pixel inputs of the combiner.
struct GfxSwPixel {
    float shade[4];      // red, green, blue, alpha 0..255
    uint8_t texel0[4];
    uint8_t texel1[4];
    float lod_fraction;  // 0..255
};

// The back end that draws with the entries below.
extern const GfxBackend gfx_sw_backend;
// The back end of runs whose pictures no one can see: it draws nothing and
// keeps the counters gfx_sw_backend keeps (triangles rastered, pixels tested
// and inside), with gfx_sw_count_triangle.
extern const GfxBackend gfx_sw_count_backend;

// Start-up: the noise generator seeded, the combiner decode and texture
// caches dropped. Tests call it to start clean.
void gfx_sw_reset();

// Chooses the instruction set of the pixel loops: the widest the processor
// has of at most `lanes` pixels a step: AVX-512 (16), AVX2 (8), else SSE2
// (4). All give the same pixels; the widest is chosen at start. Returns the
// width in use.
int gfx_sw_use_lanes(int lanes);
// The combiner's x / 255 over n values with the pixel loops in use: the
// quotient rounded once, as the division gives it, at every width.
void gfx_sw_divide_255(const float *in, float *out, size_t n);

// Drawing threads. With more than one, primitives are queued and drawn in
// screen bands, each taken by whichever thread is free (the caller's
// included) and taking the queue in order: the pixels, depths, noise and
// counters come out exactly as with one thread.
// The queue is drawn before any entry here reads or changes what it would
// touch, and at gfx_sw_finish; readers of the target memory outside this
// file call gfx_sw_finish (or gfx_sw_before_read) first.
// The threads in use: the cores the process may run on (its affinity
// mask), at most 8, until set.
int gfx_sw_threads();
// Sets the number of threads (1..8; 0 or less: the cores the process may
// run on, at most 8) after drawing the queue; returns the number now in use.
int gfx_sw_set_threads(int threads);
// A queue is drawn in one band more for each `pixels` pixels of its work
// (a triangle's area, a rectangle's box, a sixteenth of a fill's or depth
// clear's box), at most one a thread (waking a thread for a small queue
// costs more than it saves); 0 draws every queue in one band a thread.
// The pictures are the same either way. Returns the value it replaces.
uint64_t gfx_sw_set_band_work(uint64_t pixels);
// Draws every queued primitive.
void gfx_sw_finish();
// Draws the queue first when it writes console memory in [address,
// address + bytes).
void gfx_sw_before_read(uint64_t address, uint64_t bytes);

// Rasterises a triangle of three screen vertices; `flat`, when not null, is
// the shade (RGBA 0..255) of every pixel instead of the interpolated one.
void gfx_sw_triangle(const GfxSwVertex *a, const GfxSwVertex *b, const GfxSwVertex *c, const float *flat);
// Counts a triangle's pixels as gfx_sw_triangle does, drawing nothing.
void gfx_sw_count_triangle(const GfxSwVertex *a, const GfxSwVertex *b, const GfxSwVertex *c, const float *flat);
// Draws a clipped texture rectangle pixel by pixel.
void gfx_sw_tex_rect(const GfxTexRect *rect);
// Fills the pixels x0 <= x < x1, y0 <= y < y1 by the cycle type: the fill
// word as it stands in fill mode, else the combiner and blender.
void gfx_sw_fill_rect(int x0, int y0, int x1, int y1, int cycle_type);
// Sets the depth buffer to the far value 1.0 over the box.
void gfx_sw_clear_depth(int x0, int y0, int x1, int y1);

// The per-pixel stage, also offered on its own:
// One filtered texel of tile `tile` (taken modulo 8) at texel coordinates
// s, t; `filter` 0 point, 1 three-point, 2 bilinear.
void gfx_sw_sample(int tile, float s, float t, int filter, uint8_t out[4]);
// The combiner's noise generator state, kept and put back around in-between passes.
uint32_t gfx_sw_noise();
void gfx_sw_set_noise(uint32_t noise);
// Runs the combiner for one pixel (advancing the noise once) into RGBA floats.
void gfx_sw_combine(const GfxSwPixel *in, float out[4]);
// Alpha compare and blender for the pixel at (x, y): 0 when the pixel is
// discarded, else 1 with the colour's red, green and blue replaced.
int gfx_sw_blend(int x, int y, float colour[4], float shade_alpha);
// Stores a colour at (x, y) of the current target in its pixel format.
void gfx_sw_write_pixel(int x, int y, const float colour[4]);
