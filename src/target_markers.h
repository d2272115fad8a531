// Target markers: the 32 x 32 IA 8-bit marker picture (brackets, the
// off-screen arrow, the pop-up frames' quads), filled once at boot from
// hd_code's data, and the projection of a point onto the screen through a
// frame's camera.
#pragma once

#include "port/sdk/gu.h"

#include <cstdint>

struct GfxFrame;

extern uint8_t targetMarkerPicture[0x400];

// The point (x, y, z) in model units through the optional matrices m3, m2,
// m1 (each null when absent), the frame's camera and its perspective, onto
// a 320 x 240 screen times scale. A point at or behind the camera gives
// 16384 for both; each result is clamped to -16384..16384 and truncated.
void project_to_screen(GfxFrame *frame, float x, float y, float z, int16_t *out_x, int16_t *out_y, Mtx *m1,
                       Mtx *m2, Mtx *m3, float scale);
