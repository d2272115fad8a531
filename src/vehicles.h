// The vehicles of kinds 1, 3, 4 and 5: one module pattern (spawn, the
// frame's drive with the shared physics, enter, leave, the parked move on a
// moving floor, restore, and for kinds 3-5 the ride on a mount) with each
// kind's constants and its own controls and effects. Kind 1 swings an arm
// that costs ammunition, kind 3 boosts, kind 4 runs on tracks that turn in
// place, kind 5 turns a turret after the camera and trails the camera blur
// while it slides. Kinds 3-5 undo a frame whose building pass met a
// standing part and rebound.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct SoundState;
struct VehicleModel;

constexpr uint32_t VEHICLE_BONE_BYTES = 2048;

// One vehicle's instance and its own variables.
struct Vehicle {
    DiggerInstance inst;
    uint8_t spawned;
    uint8_t collided;
    uint16_t deflected;
    float slope;
    uint8_t blockedPause;     // frames without a speed step after a rebound
    // Kind 1.
    int16_t ammunition;
    uint8_t shotCooldown;
    uint8_t aimElevation;
    // Kinds 3, 4, 5.
    uint8_t boostFuel;
    uint8_t boostSoundOn;
    SoundState *boostSound;
    int16_t trackFade;
    float leanBlend;
    float steerBlend;
    uint8_t tiltLevel;
    uint8_t puffTimer;
    uint16_t turretReference;
    int8_t hitSound;          // played at the frame's end when not negative
};

// Kinds 1, 3, 4, 5 in that order.
struct Vehicles {
    Vehicle kind[4];
};
extern Vehicles vehicles;

// The vehicle of kind (1, 3, 4 or 5), null for any other kind.
Vehicle *vehicle_of(int32_t kind);

// Level start and tests: none spawned.
void vehicles_reset();

// Spawn from the level's spawn record (fine units).
void spawn_vehicle(int32_t kind, VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);

// The operations of each kind.
void update_digger1();
void update_digger3();
void update_digger4();
void update_digger5();
void enter_digger1();
void enter_digger3();
void enter_digger4();
void enter_digger5();
// 1 leave; 0 while a point is airborne; kind 1 answers 5 while its arm swings.
int32_t can_leave_digger1();
int32_t can_leave_digger3();
int32_t can_leave_digger4();
int32_t can_leave_digger5();
void leave_digger1();
void leave_digger3();
void leave_digger4();
void leave_digger5();
void move_digger1();
void move_digger3();
void move_digger4();
void move_digger5();
void save_digger1_state(uint8_t *block);
void save_digger3_state(uint8_t *block);
void save_digger4_state(uint8_t *block);
void save_digger5_state(uint8_t *block);
void restore_digger1_state(const uint8_t *block);
void restore_digger3_state(const uint8_t *block);
void restore_digger4_state(const uint8_t *block);
void restore_digger5_state(const uint8_t *block);

// The ride-on handlers of kinds 3, 4, 5: measure keeps the place in mount's
// coordinates when the driver enters the mount; ride puts the rider back
// there after the mount moved.
void measure_mount_digger3(int32_t mount);
void measure_mount_digger4(int32_t mount);
void measure_mount_digger5(int32_t mount);
void ride_mount_digger3(int32_t mount);
void ride_mount_digger4(int32_t mount);
void ride_mount_digger5(int32_t mount);

// The speed a blocked kind 3, 4 or 5 rebounds with from its restored speed
// (0 counts as forward).
int16_t vehicle_rebound_speed(int32_t kind, int32_t speed);

// Kind 1's ammunition: an ammunition box adds 10.
void add_ammunition_box();
int16_t digger1_ammunition();

// On levels of kind 64, a second building pass at the end of kind 5's
// frame: while the trigger objects' timer runs, every building it met is
// sent to (48000, 48000) with its motion restarted; with the timer out the
// level is lost.
void digger5_level64_pass();
