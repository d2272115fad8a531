// The driver on foot (digger kind 0): he walks with the vehicles' physics on
// small contact points and five slow speed bands, plays a walk animation
// with footsteps and idle animations while standing, enters a vehicle by
// touching it, and on leaving one is put beside it (stepping outward 100 at
// a time up to the vehicle kind's exit distance) and walks out to that spot.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct VehicleModel;

// The module's record.
struct Digger0 {
    DiggerInstance inst;
    uint8_t active;        // spawned (leaving a vehicle needs it)
    uint8_t walkingOut;
    uint8_t placing;
    uint8_t collided;
    uint16_t deflected;
    uint8_t exitDirection; // 0 +z, 1 -z, 2 +x, 3 -x
    int32_t exitTarget;    // the z (0, 1) or x (2, 3) at which the walk out ends
    int32_t exitHeight;
    int16_t lastWalkKey;
    float slope;
};
extern Digger0 digger0;

constexpr uint32_t DIGGER0_BONE_BYTES = 3200;
constexpr int32_t DIGGER0_SCALE = vehicle_model_scale(0);

// The driver's contact and mount offsets and speed bands into state.
void digger0_constants(DiggerState *state);

void spawn_digger0(VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);
// One frame while the driver is driven: light, animation, the move (or the
// walk out), the placement, the collision and the published values.
void update_digger0();
void save_digger0_state(uint8_t *buffer);
void restore_digger0_state(const uint8_t *buffer);

// The exit direction (0-3) and the distance multiplier for the driven
// vehicle of kind on level, the vehicle at (x, z) fine units.
int32_t exit_direction(int32_t level, int32_t kind, int32_t x, int32_t z, int32_t *multiplier);

// Finds a free spot beside the driven vehicle up to distance (x the table's
// multiplier), stepping 100 at a time; puts the driver at the vehicle facing
// out and starts the walk out. 0 when any step is blocked or he never spawned.
int32_t place_driver_outside(int32_t distance);
// One spot offset along the exit direction: 1 when free.
int32_t try_exit_spot(int32_t offset);
// Stops the blend slot (the driver entered a vehicle).
void stop_digger0_animation();

// The move of a frame (physics values, steering and speed, the advance and
// the ground step); the driver stands in the intro and level-entry modes.
void move_driver(DiggerState *state);
void animate_driver(DiggerState *state);
void walk_out_step(DiggerState *state);
void place_driver_model(DiggerState *state);
void update_driver_light();

// Tests and level start: not spawned.
void digger0_reset();
