// The gun vehicle, kind 10: a steerable vehicle with two barrels. L or R
// fires shells from the two barrels in turn while it has ammunition (none
// at spawn; each ammunition box adds 10); the D-pad tilts its body; the
// stick pushed far forward rears its front up and bounces it; a building
// that blocks it throws it back once, without undoing the move.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct VehicleModel;

struct GunVehicle {
    DiggerInstance inst;
    uint8_t spawned;
    int16_t ammunition;
    uint8_t fireTimer;        // frames before the next shot may go
    uint8_t barrel;           // the barrel that fired last
    float tilt;               // slot 3's pose, 0.5 upright
    uint8_t rearing;
    int32_t rearVelocity, rearFrame, rearHeight;
    uint16_t rearPushes;
    uint8_t bounceTimer, bounced;
    uint8_t puffTimer;
    uint8_t ownSliding;       // turn_digger's sliding, kept by the module
    int8_t collisionSound;    // played at the end of the update (-1 none)
    uint8_t wasDeflected;
    uint16_t deflectedHeading;
    float slope;
};

// The bone buffers it takes: 28 matrices.
constexpr uint32_t GUN_VEHICLE_BONE_BYTES = 1792;

// The module's record (its spawned byte says whether one stands).
GunVehicle *gun_vehicle();

// The shells left; an ammunition box adds 10.
int16_t digger10_ammunition();
void add_digger10_ammunition();

// The front's rearing height in its frame f since the last push: start +
// f x velocity - 16 f^2.
int32_t rear_height_at(int32_t start, int32_t velocity, int32_t f);
// The speed a blocking building throws it back at: the speed clamped to
// 65..130 (forward, 0 included) or -75..-37, turned round.
int16_t gun_vehicle_bounce(int16_t speed);

void spawn_digger10(VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);
void update_digger10();
void enter_digger10();
// 1 when no contact point is in the air and it is not sliding, else 0.
int32_t can_leave_digger10();
void leave_digger10();
void restore_digger10_state(const uint8_t *block);
void measure_mount_digger10(int32_t mount);
void ride_mount_digger10(int32_t mount);

// Tests and level start: nothing spawned.
void gun_vehicle_reset();
