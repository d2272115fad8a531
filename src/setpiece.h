// The set piece, level object 253: the aircraft of the levels with a
// landing path. The landing sequence flies it (position, angles, events);
// this module turns that into its animation, sounds, touch-downs, camera
// shake, smoke and jets.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct VehicleModel;
struct SoundState;

struct SetPiece {
    DiggerInstance inst;     // model, bones, slots; position as the landing wrote it
    uint8_t spawned;
    uint8_t spawning;
    uint8_t variant;         // the landing's path, 0 or 1
    int32_t landingHeight;   // where the wheels touch (fine units)
    SoundState *loopSound;
    uint8_t touched[3];      // points 1-3 have touched down
    uint8_t jetsOn, shakeOn, smokeOn;
    uint8_t jetsTimer, smokeTimer;
    uint16_t heading;
};
extern SetPiece setpiece;

// The bone buffers: 32 matrices each.
constexpr uint32_t SETPIECE_BONE_BYTES = 32 * 64;

// Creates it at level set-up (the landing path set up with it).
void create_setpiece(VehicleModel *model);
// One frame: the landing's step, the loop's volume, the events, the pose.
void update_setpiece();
// The landing set-up's touch-down height (fine units).
void set_setpiece_height(int32_t height);

// The loop sound's volume at distance d from the camera (game units).
int32_t setpiece_loop_volume(int32_t d);

// What the camera reads.
void setpiece_position(int32_t out[3]);
int32_t setpiece_heading();

// Tests and level start: nothing created.
void setpiece_reset();
