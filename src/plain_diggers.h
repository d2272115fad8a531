// The plain diggers, kinds 8, 13, 14 and 15: four drivable vehicles of one
// pattern that differ only in their constants, their work-tool sound and
// their per-frame effects. Each drives with the shared ground, steering and
// placement steps, knocks into buildings (a blocking part puts it back a
// frame and rebounds it), can ride on mounts, and parks on moving floors.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct VehicleModel;

// One kind's module record.
struct PlainDigger {
    DiggerInstance inst;
    uint8_t spawned;
    uint8_t bounceTimer;       // frames the speed stays after a blocking hit
    uint8_t puffTimer;         // alternates the puffs between frames
    uint8_t wasDeflected;      // slid along a wall in the previous frame
    uint16_t deflectedHeading; // the travel heading that slide produced
    uint8_t toolCounter;       // kind 13's tool animation step
    float slope;               // the slope factor carried between frames
};

// The bone buffers each plain digger takes: four matrices.
constexpr uint32_t PLAIN_DIGGER_BONE_BYTES = 256;

// The speed after a building part blocked the move: at least 50 in
// magnitude (0 counts as forward), turned round and halved.
int16_t plain_digger_rebound(int16_t speed);

// The record of kind (8, 13, 14, 15), null for any other kind.
PlainDigger *plain_digger(int32_t kind);

// The module operations by kind (other kinds: nothing).
void spawn_plain_digger(int32_t kind, VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);
void update_plain_digger(int32_t kind);
void enter_plain_digger(int32_t kind);
// 1 when no contact point is in the air, else 0.
int32_t can_leave_plain_digger(int32_t kind);
void leave_plain_digger(int32_t kind);
void move_plain_digger(int32_t kind);
void measure_mount_plain_digger(int32_t kind, int32_t mount);
void ride_mount_plain_digger(int32_t kind, int32_t mount);

// The kinds' named operations, as the vehicle dispatch calls them.
void enter_digger8();
void enter_digger13();
void enter_digger14();
void enter_digger15();
int32_t can_leave_digger8();
int32_t can_leave_digger13();
int32_t can_leave_digger14();
int32_t can_leave_digger15();
void leave_digger8();
void leave_digger13();
void leave_digger14();
void leave_digger15();
void update_digger8();
void update_digger13();
void update_digger14();
void update_digger15();
void move_digger8();
void move_digger13();
void move_digger14();
void move_digger15();
void measure_mount_digger8(int32_t mount);
void measure_mount_digger13(int32_t mount);
void measure_mount_digger14(int32_t mount);
void measure_mount_digger15(int32_t mount);
void ride_mount_digger8(int32_t mount);
void ride_mount_digger13(int32_t mount);
void ride_mount_digger14(int32_t mount);
void ride_mount_digger15(int32_t mount);

// Tests and level start: nothing spawned.
void plain_diggers_reset();
