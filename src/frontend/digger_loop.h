// The vehicle select (mode 0x20000000): the vehicles the player and the
// level allow stand in a row; the stick steps along it, A or START starts
// the level in the one chosen, B goes back with the kind as it was.
#pragma once

#include "src/frontend/front_models.h"

#include <cstdint>

constexpr int DIGGER_KINDS = 19;

// The row as digger_loop_init built it.
struct DiggerLoop {
    uint8_t offered[DIGGER_KINDS];
    int32_t count;
    int16_t selected;
    float x[DIGGER_KINDS];
    float spin[DIGGER_KINDS];
    uint8_t rememberedKind;
    float cameraX, cameraXTarget;
    float cameraDistance, cameraDistanceTarget;
    uint16_t leftRepeat, rightRepeat;
    int32_t arrowBob, arrowStep;
    int32_t titlePulse, titleStep;
    uint16_t perspNorm;
    Mtx tilt;                        // every vehicle's
    Mtx spinMatrices[2][DIGGER_KINDS]; // each entry's turn about the vertical, by parity
    FrontModel models[DIGGER_KINDS]; // by row entry
};
extern DiggerLoop diggerLoop;

// The frame's input after the controller read: from the 11th frame A or
// START fades to the level start, B goes back; the stick and the D-pad step
// along the row on even frames.
void digger_loop_input();

// Tests: the row emptied.
void digger_loop_reset();
