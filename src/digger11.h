// Digger kinds 11, 17 and 18: three vehicles of one module, a row each (11
// row 0, 17 row 1, 18 row 2). Like kind 7 they run along their spawn
// heading, unsteered; a building that blocks them throws them back once,
// until a frame passes without a blocking hit. They are mounts.
#pragma once

#include <cstdint>

#include "src/digger_modules.h"

struct VehicleModel;

struct Digger11Row {
    DiggerInstance inst;
    uint8_t spawned;
    uint8_t bounced;   // thrown back by a building, not yet free of it
    float slope;
};
constexpr int32_t DIGGER11_ROWS = 3;
extern Digger11Row digger11Rows[DIGGER11_ROWS];

// The bone buffers: 32 matrices each.
constexpr uint32_t DIGGER11_BONE_BYTES = 32 * 64;

// The row of kind: 11 row 0, 17 row 1, any other row 2.
int32_t digger11_row(int32_t kind);
void spawn_digger11(int32_t kind, VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);
void enter_digger11();
void leave_digger11(int32_t kind);
void update_digger11(int32_t row);
// The speed a blocking building throws a row back with: its magnitude
// raised to at least 80, turned round and halved.
int16_t digger11_rebound(int16_t speed);

// The digest's "vB.0" to "vB.2" when one of the kinds is placed.
void digger11_digest_keys();

// Tests and level start: nothing spawned.
void digger11_reset();
