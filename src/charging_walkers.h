// The charging walkers, kinds 2 and 16: creatures that walk on one contact
// point (the body stays level) with walk cycles chosen by speed, footsteps
// and random idles, and that charge at speed: a wind-up, a run at a fixed
// speed under the camera-trail blur, and, when the run breaks through a
// building part, a strike and a recovery. A head-on wall or an intact part
// ends the charge. Kind 2 raises dust as it walks and strikes; kind 16 has
// three gaits. Both write the building contact's strike flag.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct SoundState;
struct VehicleModel;

// One kind's module record. The state's byte 161 is the action (0 walking
// or standing, 1 wind-up, 2 charge, 3 strike, 4 recovery), byte 162 the
// gait (the walk cycle in use), byte 163 "was moving".
struct ChargingWalker {
    DiggerInstance inst;
    uint8_t spawned;
    uint8_t collided;         // a wall hit in the last frame
    uint16_t deflected;       // the travel heading that hit left
    uint8_t headOn;           // the last wall hit was nearly head-on
    int16_t lastStepKey;      // the walk cycle's key at the last footstep test
    SoundState *breathSound;  // the idle loop started on entering
    float slope;              // the slope factor carried between frames
};

// The bone buffers each walker takes: 80 matrices.
constexpr uint32_t CHARGING_WALKER_BONE_BYTES = 5120;

// The record of kind (2 or 16), null for any other kind.
ChargingWalker *charging_walker(int32_t kind);

// The module operations by kind (other kinds or not spawned: nothing).
void spawn_charging_walker(int32_t kind, VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);
void update_charging_walker(int32_t kind);
void enter_charging_walker(int32_t kind);
// 1 when no contact point is in the air and no action runs, else 0.
int32_t can_leave_charging_walker(int32_t kind);
void leave_charging_walker(int32_t kind);
// The state and position from a stored 178-byte block.
void restore_charging_walker(int32_t kind, const uint8_t *block);

// The highest byte 161 and byte 162 a stored block of kind may hold; false
// for a kind of no walker.
bool charging_walker_byte_limits(int32_t kind, uint8_t *action, uint8_t *gait);

// The kinds' named operations, as the vehicle dispatch calls them.
void enter_digger2();
void enter_digger16();
int32_t can_leave_digger2();
int32_t can_leave_digger16();
void leave_digger2();
void leave_digger16();
void update_digger2();
void update_digger16();
void restore_digger2_state(const uint8_t *block);
void restore_digger16_state(const uint8_t *block);

// Tests and level start: nothing spawned.
void charging_walkers_reset();
