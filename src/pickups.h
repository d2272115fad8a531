// Ammunition pickups: boxes for the two diggers that fire (kinds 1 and 10).
// Only the digger kind a box belongs to collects it, driving within 100
// units: ten rounds, a sound, and the box fades out. For every other kind
// the box is a solid sphere.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

#include <cstdint>

// The most pickups a level may place.
constexpr int PICKUP_SLOTS = 25;

struct Pickup {
    int16_t x, y, z;          // whole units
    uint8_t kind;             // 0 for digger kind 10, 1 for digger kind 1
    uint8_t collected;
    uint16_t fade;            // 255 until collected, then down to 0
    void *textures[2];        // sides, top
    Vtx *vertices;            // its eight box corners, in the level pool
};

struct PickupsState {
    Pickup list[PICKUP_SLOTS];
    int32_t count;
};
extern PickupsState pickups;

// From the level set-up: 8-byte records in native order (x, y, z s16 whole
// units; kind s16, its low byte used). A partial record, more than 25, or a
// kind past 1 is fatal, naming the level and the section.
void init_pickups(uint8_t *records, uint8_t *end);
// Once a level frame with the current digger kind: fades the collected
// boxes, collects the boxes of that kind within reach (the ammunition
// grows by 10), and keeps the others solid.
void update_pickups(int32_t kind);
// The boxes not collected, and the collected ones while they fade.
GfxCommand *draw_pickups(GfxCommand *p);
// One hex digit per four pickups: bit k of digit n set when pickup 4n + k
// is taken (a static buffer, rewritten by each call).
const char *pickup_digits();
// The digest's "box" key, with 1 to 15 pickups: "count:digits".
void pickups_digest_key();
// Tests: no pickups.
void pickups_reset();
