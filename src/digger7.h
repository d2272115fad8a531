// Digger kind 7, the rail vehicle: it drives forward and back along the
// heading its spawn record gave it (the stick does not steer it), on level
// 13 with its x tied to a straight line, and bounces back when its front or
// back runs into something. It is a mount: its top triangles carry riders.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct VehicleModel;

struct Digger7 {
    DiggerInstance inst;
    uint8_t spawned;
    uint8_t brakeTimer;          // alternates the brake sparks between frames
    int32_t sinceBackStop;       // frames since the last bounce off each end
    int32_t sinceFrontStop;
    float slope;
};
extern Digger7 digger7;

// Kind 7's flag for the collision: none of its model triangles is switched
// off (a digger riding on it may not be entered then).
extern uint8_t digger7TrianglesIntact;

// The bone buffers: 32 matrices each.
constexpr uint32_t DIGGER7_BONE_BYTES = 32 * 64;

void spawn_digger7(VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);
void enter_digger7();
// Parks it: speed 0, both bone buffers the drawn pose, its loops stopped.
void leave_digger7();
void update_digger7();

// Level 13's line: the x (fine units) that z gives on it.
int32_t digger7_line_x(int32_t z);
// The speed after a stopping world contact: back (sphere 2) and front
// (sphere 3) touched this frame, with the frames since each end's last
// bounce; the counters are restarted by a bounce.
int16_t digger7_bounce(int16_t speed, int32_t back, int32_t front, int32_t *since_back, int32_t *since_front);

// Tests and level start: nothing spawned.
void digger7_reset();
