// The wrecking machine, kind 6: entered but never driven. It stands where
// it was spawned and works with its boom (A raises, B lowers; slot 5), its
// swing (the D-pad; slot 4) and a strike (L or R; slot 2). Its spheres
// follow the animated model into the buildings; a part that blocks it stops
// the boom and the swing and restarts the strike. It is a mount: its top
// triangles are published every frame. Its tool sphere sets off explosives.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct SoundState;
struct VehicleModel;

// The state's byte 161 is "striking" (the strike animation runs), byte 162
// "struck" (a part stopped it this frame).
struct Wrecker {
    DiggerInstance inst;
    uint8_t spawned;
    SoundState *boomSound, *swingSound, *strikeSound;
};

// The bone buffers it takes: 32 matrices.
constexpr uint32_t WRECKER_BONE_BYTES = 2048;

// The module's record (its spawned byte says whether one stands).
Wrecker *wrecker();

void spawn_digger6(VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);
void update_digger6();
void enter_digger6();
// 1 while no strike runs, else 0.
int32_t can_leave_digger6();
void leave_digger6();

// Tests and level start: nothing spawned.
void wrecker_reset();
