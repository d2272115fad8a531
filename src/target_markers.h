// Target markers: the 32 x 32 IA 8-bit marker picture (brackets, the
// off-screen arrow, the pop-up frames' quads), filled once at boot from
// hd_code's data; the screen-quad writers that draw it; the projection of a
// point onto the screen through a frame's camera.
#pragma once

#include "port/host/gfx_command.h"
#include "port/sdk/gu.h"
#include "src/level_frame.h"
#include "src/vtx.h"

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

// The bracket lock and the off-screen arrow.
struct TargetMarkers {
    const int16_t *box;   // the locked target's four corners (x, y, z, whole units); null: none locked
    const void *record;   // the locked target (a building, a required slot, a path blocker)
    uint8_t kind;         // its kind: 1 building, 2 required slot, 3 path blocker
    uint8_t pulses;       // turns of the gap since the lock (the lock lapses at 5)
    int8_t gap;           // pixels between the box and its brackets, 0..10; carried over
    uint8_t shrinking;    // the gap's direction
    uint8_t bracketed;    // this frame's brackets with their centre on screen
    uint8_t noTargetHint; // the no-target hint of this level has been asked for
    uint32_t reachTime;   // carrier_time_to_reach's last answer (frames)
    Vtx arrow[2][4];      // the off-screen arrow's quad by frame parity
    Mtx arrowMatrix[2];
};
extern TargetMarkers targetMarkers;

// Level start: no lock, no brackets counted, the no-target hint allowed
// again. The gap and its direction carry over.
void reset_target_markers();

// Frames until the carrier reaches a target of kind (1 building, 2 required
// slot, 3 path blocker): the ground distance from the carrier over its step,
// the distance itself while the carrier stands. Kept in reachTime.
uint32_t carrier_time_to_reach(const void *record, int32_t kind);

// The bracket colour for t frames (carrier_time_to_reach): red below 500,
// through yellow to green at 1500; green beyond or without the carrier.
void bracket_colour(uint32_t t, int32_t has_carrier, uint8_t *r, uint8_t *g);

// Four pulsing corner brackets around the nearest target once an edge of
// its box is on screen; the lock holds for five turns of the gap. Counts
// the brackets on screen (targets_bracketed). Asks for the no-target hint
// once on a kind-1 level. The flag is not used.
GfxCommand *draw_target_brackets(GfxCommand *p, GfxFrame *frame, int32_t flag);
// Brackets with their centre within 11..309 x 11..229 this frame.
int32_t targets_bracketed();
// The middle of the locked box's first and last corners (position units);
// the origin with no lock.
void marker_box_middle(int32_t out[3]);

// A yellow arrow at the screen's edge toward (x, y, z) (position units)
// when that point is off screen (outside 30..290 x 25..215), turned by the
// camera's heading; slot is the frame parity.
GfxCommand *draw_offscreen_arrow(GfxCommand *p, GfxFrame *frame, int32_t slot, int32_t x, int32_t y, int32_t z);
