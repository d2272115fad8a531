// Sky backdrop, vehicle overlays and fades: the sky quad's vertices and the
// full-screen overlay's (fades, mode overlays, the failure screen), filled
// once at boot from hd_code's data; and the fades between game modes: a
// fade-out started by a screen ends by writing its mode into loop_done once
// the screen is black. The drawn black rectangle and the fade-in come with
// the fades' full module.
#pragma once

#include "src/vtx.h"

#include <cstdint>

extern Vtx skyVertices[8];
extern Vtx screenOverlayVertices[8];

// Starts a fade to mode over seconds (ignored while one is pending).
void fade_out_to(uint64_t mode, float seconds);
// The same over 15 retraces.
void fade_out_quick_to(uint64_t mode);
// Whether a fade-out is pending.
int32_t areWeFading();

// Once a frame: advances a pending fade-out by the retraces since it began;
// at black the pending mode becomes loop_done (while loop_done is 0).
void fade_step();

// Tests: no fade pending.
void fade_reset();
