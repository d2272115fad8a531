// The carrier, level object 255: drives itself straight along its heading
// from the level's start, at speeds the level sets by zones, with the
// driving physics' ground step but no throttle or steering. It wins the
// level once it has covered its path and loses it when a building part
// blocks it, another digger touches it, or one of its wheels jumps by more
// than 10000 in a frame; a blocked carrier smokes and is then gone.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct VehicleModel;
struct SoundState;

struct Carrier {
    DiggerInstance inst;
    uint8_t spawned;
    int32_t startX, startZ;
    int16_t targetSpeed;
    int32_t pathLength;
    int32_t wallDistance, buildingDistance;
    uint8_t wallsOn, buildingsOn;
    SoundState *engineSound;
    int16_t lastPitchSpeed;
    uint8_t smokeDelay, smokeStarted, smokeFrames, gone;
    float slope;
};
extern Carrier carrier;

// The carrier's bone buffers: 48 matrices each.
constexpr uint32_t CARRIER_BONE_BYTES = 48 * 64;

// Spawns it at (x, z) (fine units) with its record's heading, path length
// (fine units) and starting target speed. A path length below 1 or a
// heading above 4095 is fatal, naming the level.
void spawn_carrier(VehicleModel *model, int32_t x, int32_t z, int32_t heading, int32_t path_length,
                   int32_t target_speed);
// One frame: zones, speed, ground step, placement, the blocked check, the
// win at the path's end.
void update_carrier();
// The loop sound by the player's distance.
void update_carrier_sound();

// The speed the zone table gives level at z (fine units): the last row at
// or below z / 32 in table order; 0 for none.
int32_t carrier_zone_speed(int32_t level, int32_t z);
// The level's wall and building distances (fine units; 0 without a row).
void carrier_collision_distances(int32_t level, int32_t *walls, int32_t *buildings);
// The loop sound's volume and pan for a distance d and the player's x less
// the carrier's.
int32_t carrier_sound_volume(int32_t d);
int32_t carrier_sound_pan(int32_t dx);

// Position (fine units), start and path; zeros before a spawn.
void carrier_position(int32_t out[3]);
int32_t carrier_x();
int32_t carrier_z();
int32_t carrier_start_z();
int32_t carrier_path_length();
// Set 18 frames after a blocked carrier's smoke started: its shadow is not
// drawn and the features take it as gone.
int32_t carrier_gone();
// Its step a frame, its speed (0 without a carrier).
int32_t carrier_step();

// The digest's "vFF" key when the carrier is placed.
void carrier_digest_key();

// Tests and level start: nothing spawned.
void carrier_reset();
