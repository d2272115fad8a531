// The thrust walker, kind 9: a walking machine on one contact point that
// lifts itself with thrust (A, L or R) while it is not above the level's
// high mark, the push weakening toward it; in the air it steers more freely
// and can dive onto the ground (the stomp: B, or three quick L changes),
// which shakes the camera and throws up a ground shock; flying into
// something knocks it back; left standing still it sits down. The level's
// height band (its row's heightBand x 32) bounds the thrust and moves the
// camera.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct SoundState;
struct VehicleModel;

// The module record. The state's byte 161 is the state (0 walking, 1
// airborne, 2 knocked, 3 held, 4 stomp, 5 resting), byte 162 the state at
// the start of the frame.
struct ThrustWalker {
    DiggerInstance inst;
    uint8_t spawned;
    int32_t lowMark, highMark;  // fine units, taken at spawn
    uint8_t wasAirborne;        // contact point 0 was in the air last frame
    uint8_t thrustStarted;      // thrust was applied this frame
    uint8_t knocked;            // knocked back: the air controls take it next
    uint8_t stompArmed;         // the dive is still to start
    uint8_t thrustCooldown;
    uint8_t airCountdown;       // 9 down to 0 while airborne
    uint8_t stompTimer;
    int32_t sinceStomp3;        // frames since the stomp timer stood at 2 or 3
    int32_t sinceStomp4;        // frames since it stood at 4
    uint8_t lTaps, lWindow, lastL;
    uint8_t prevB;
    uint8_t steerStrength;      // 20 to 100 in the air
    uint8_t restTimer;          // still frames left before it sits down
    float leanX, leanY;         // slots 4 and 3, 0.5 upright
    int8_t jetLevel;            // 0-50
    uint8_t puffTimer;
    int16_t lastStepKey;
    SoundState *thrustSound, *airSound;
    uint8_t wasDeflected;
    uint16_t deflectedHeading;
    float slope;
};

// The bone buffers it takes: 64 matrices.
constexpr uint32_t THRUST_WALKER_BONE_BYTES = 4096;

// The module's record (its spawned byte says whether one stands).
ThrustWalker *thrust_walker();
// The machine is in the air, knocked or stomping (states 1-4): the
// controller's slow turn in place.
int32_t thrust_walker_airborne();

// The push above the low mark at height y: 30 at or below it, falling
// linearly to 0 at the high mark (0 when the band is empty).
int32_t thrust_push(int32_t y, int32_t low, int32_t high);
// The camera's distance and height at height y.
void thrust_camera(int32_t y, int32_t low, int32_t high, int32_t *distance, int32_t *height);

void spawn_digger9(VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);
void update_digger9();
void enter_digger9();
// 0 while a contact point is in the air; 2 (not now) in states 1-4, while
// landing or standing up, and in state 5 (which stands it up); else 1.
int32_t can_leave_digger9();
void leave_digger9();
void move_digger9();
void restore_digger9_state(const uint8_t *block);
void measure_mount_digger9(int32_t mount);
void ride_mount_digger9(int32_t mount);

// Tests and level start: nothing spawned.
void thrust_walker_reset();
