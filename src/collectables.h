// Hidden collectables: up to two per level (model 150), found by driving
// within 75 units. A find plays the found look, throws a column of debris,
// keeps the find in the player's level bits and, on a completed level of
// another kind than 1, ends the visit. Each found collectable opens one of
// the level's found routes on the world map.
#pragma once

#include "port/host/gfx_command.h"
#include "src/animation_slot.h"
#include "src/vtx.h"

#include <cstdint>

struct GfxFrame;
struct VehicleModel;

constexpr int COLLECTABLE_SLOTS = 2;
constexpr int32_t COLLECTABLE_MODEL = 150;
constexpr int32_t COLLECTABLE_REACH = 75; // whole units, inclusive

struct Collectable {
    int32_t x, y, z;   // position units
    int32_t radius;
    int16_t found;
    int16_t fourth;    // the record's fourth value, kept
    Vtx box[8];        // the visibility test's box: x +-10, y to y + 20, z +-10 (whole units)
};

struct CollectablesState {
    Collectable list[COLLECTABLE_SLOTS];
    uint8_t count;
    VehicleModel *model;
    AnimationSlot looks[2][32];  // [0] unfound, [1] found
    uint8_t *bones[2][2];        // [look][parity]
};
extern CollectablesState collectables;

// Level set-up: the records of the header's collectable section (four s16
// each: x, y, z whole units, a fourth value). Not whole 8-byte records is
// fatal, naming the level; past two only the first two are kept.
void create_collectables(uint8_t *header);
// initlevel on a completed level: which are already found, from the
// player's level flags (collectable i of n: flag n - i).
void restore_collectables_found();
// Level end: the found ones into the player's level flags.
void record_collectables_found();
// The level's found routes opened (bits 0 and 1 of its level flags; bit 0
// alone with one route); 255 when the level has none.
uint8_t level_collectables_found();
// Once a level frame while not paused: finds within reach.
void update_collectables();
// The collectables in their looks, each behind its box's visibility test.
GfxCommand *draw_collectables(GfxCommand *p, GfxFrame *frame, int32_t parity);
