// Sky backdrop, vehicle overlays and fades. The sky is a screen-wide strip
// of two blended textures that scrolls with the camera; the overlays are a
// gauge and two counters shown while the player drives their vehicle kinds;
// a fade-out darkens the picture and, once black, writes its mode into
// loop_done; some modes start black and fade in, holding back a pop-up
// demand until they are clear.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

#include <cstdint>

struct GfxFrame;

// The sky quad's vertices and the full-screen overlay's, filled once at boot.
extern Vtx skyVertices[8];
extern Vtx screenOverlayVertices[8];

// ---- Sky ----

// One of the sky's two textures in the per-level table.
struct SkyTexture {
    uint16_t id;      // 0 none
    uint8_t *address; // loaded at level start
    uint8_t shiftS, shiftT;
    uint8_t clampS, clampT;
};
struct SkyState {
    uint8_t on;
    float horizon;
    uint8_t parity;
    SkyTexture textures[2];
};
extern SkyState sky;

// Level start: the horizon offset from the level kind and grid, and the
// level's two sky textures loaded into the pool (no sky when either is 0).
void init_sky_backdrop(uint32_t kind, int32_t level);
// Draws the sky for the camera's yaw (12-bit) and pitch; *rows receives the
// screen rows it covers (at most 240; 0 when nothing is drawn).
GfxCommand *draw_sky_backdrop(GfxCommand *p, GfxFrame *frame, int32_t level, int32_t yaw, int32_t pitch,
                              int32_t *rows);

// ---- Vehicle overlays: the gauge (kind 3), the first (kind 10) and second
// (kind 1) counters ----

struct OverlayState {
    uint8_t loaded;
    uint8_t *texture;
    Vtx *vertices;     // the picture's four, then the gauge's needle
    uint8_t *matrices; // the gauge: two 64-byte matrices a parity
    int16_t level;     // 0 hidden .. 255
};
extern OverlayState overlays[3];

void init_overlay_a();
void init_overlay_b();
void init_overlay_c();
// Per frame: the overlay fades in while kind is driven and out after.
GfxCommand *draw_overlay_a(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t kind);
GfxCommand *draw_overlay_b(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t kind);
GfxCommand *draw_overlay_c(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t kind);

// ---- Fades ----

// Starts a fade to mode over seconds (ignored while one is pending).
void fade_out_to(uint64_t mode, float seconds);
// The same over 15 retraces.
void fade_out_quick_to(uint64_t mode);
// Whether a fade-out is pending.
int32_t areWeFading();
// Whether a pop-up demand is held back until the fade-in ends.
int32_t is_demand_held();
// A demand made while one is held waits in its place.
void fade_hold_demand(uint32_t demand);
// The fade's level, 0 clear .. 255 black.
uint8_t fade_level();
// The mode a pending fade-out enters at black (postFadeLoop_done; 0 none),
// and whether a pop-up demand is held until the fade-in ends.
uint64_t fade_pending_mode();
uint8_t fade_holding();

// Once a frame near the end of the list: the mode's black start, a pending
// fade-out (at black its mode becomes loop_done, while loop_done is 0), the
// fade-in, and the black rectangle at the fade's level.
GfxCommand *draw_fade(GfxFrame *frame, GfxCommand *p);
// The fade's timing without drawing (frames that build no list yet).
void fade_step();

// Tests: no fade pending, clear, nothing held.
void fade_reset();
// Tests: no sky backdrop until the next init_sky_backdrop.
void sky_reset();
// Tests: no vehicle overlay until the next init_overlay_*.
void overlays_reset();
