// Level object 254, the flying transport: never driven. In a level's
// introduction it flies from the level's start toward the carrier, turns
// toward the player's start at the level's zoom distance, comes down over
// it, lowers its load and climbs away, steering the introduction's modes.
// During play it fetches the bonus items: sent to an item, it flies there,
// lowers its hoist, and the item is taken up when the hoist is down.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct VehicleModel;
struct SoundState;

enum Object254State : uint8_t {
    O254_IDLE = 0,
    O254_FLY = 1,
    O254_SLOW = 2,
    O254_HOME = 3,
    O254_LOWER = 4,
    O254_CLIMB = 5,
    O254_CALL_OFF = 6,
};

struct Object254 {
    DiggerInstance inst;        // heading, travelHeading and speed of its state; position x, y, z
    uint8_t spawned;
    uint8_t state;              // Object254State
    int32_t targetX, targetZ;   // where it flies
    int32_t groundTarget;       // the ground height under the target
    int32_t savedPlayer[3];     // the player's position when the introduction started
    int32_t cruiseY;
    int32_t bestDistance;
    int16_t turn;               // heading change per frame
    uint8_t dropDone;           // the hoist is down (the bonus items take the item)
    uint8_t riseDone;
    int32_t floorY;
    int32_t point[3];           // model point 1 in the world
    SoundState *engineSound;
    int32_t lastPitch;          // 160 - the speed last used for the pitch
    // What check_object254_goal publishes for the camera.
    int32_t publishedPoint[3];
    int16_t publishedSpeed;
    uint16_t publishedHeading;
};
extern Object254 object254;

// The bone buffers: 32 matrices each.
constexpr uint32_t OBJECT254_BONE_BYTES = 32 * 64;

// Spawns it at the level's start for object 254 (set at level start).
void spawn_object254(VehicleModel *model);
// The state step, then the pose, placement, model points, floor and shadow.
void update_object254();
// The loop sound by the player's distance.
void update_object254_sound();
// Publishes its place for the camera and moves the introduction on: at the
// lowering it asks for mode 0x1000, from there its climb fades to 0x2000.
void check_object254_goal();
// Sends it to (x, z) with the ground height y there (fine units).
void send_object254(int32_t x, int32_t y, int32_t z);

// The introduction's zoom distance of level (fine units).
int32_t object254_zoom_distance(int32_t level);
// One homing step of (x, z) toward (tx, tz) at speed, the distance d given
// (non-zero): integer, unsigned division.
void object254_home_step(int32_t *x, int32_t *z, int32_t tx, int32_t tz, int32_t d, int32_t speed);
// The 12-bit direction from (px, pz) toward (tx, tz), d their distance.
int32_t object254_direction(int32_t px, int32_t pz, int32_t tx, int32_t tz, int32_t d);
// The pose phases: slot 2's by the speed, slot 3's lean by the turn.
float object254_pitch_phase(int32_t speed);
float object254_lean_phase(int32_t turn);
// The loop sound's pitch factor and volume.
float object254_sound_pitch(int32_t speed);
int32_t object254_sound_volume(int32_t d);

// What the camera reads: the published point, speed and heading.
void object254_position(int32_t out[3]);
int32_t object254_speed();
int32_t object254_heading();

// The digest's "vFE" key when the transport is placed.
void object254_digest_key();

// Tests and level start: nothing spawned.
void object254_reset();
