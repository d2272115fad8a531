// Beacons: the level's collectable markers (the RDUs), placed by the level
// file, collected by driving close to them in the player's object-grid
// cell, drawn as camera-facing quads with a second picture once collected.
// The billboard quad and the two pictures are filled once at boot from
// hd_code's data.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

#include <cstdint>

extern Vtx beaconVertices[4];
extern uint8_t beaconPictures[2][0x400];

// The most beacons a level may place (the digest's limit too).
constexpr int BEACON_SLOTS = 4088;

struct Beacon {
    int16_t x, y, z;   // whole units
    uint8_t cell;      // object-grid cell, low 8 bits
    uint8_t spare;
    Vtx vertices[2][4];
};

struct BeaconsState {
    Beacon *list;              // in the level pool, placement order
    int16_t *pickups;          // indices in pickup order (count + 1 entries)
    int32_t pickupLength;
    float cachedHeading;       // the camera heading of the last rebuild
    uint8_t vertexSet;         // the set drawn (0 or 1)
};
extern BeaconsState beacons;

// The level's beacon count and their collected flags.
extern uint16_t beaconCount;
extern uint8_t beaconCollected[BEACON_SLOTS];

// Collection distance (whole units) by vehicle kind 0-18; 0 never collects.
int32_t beacon_reach(int32_t kind);

// From the level set-up: the placement list (three native s16 a beacon,
// as the conversion delivers them) between first and end. A list not of whole records, more than
// BEACON_SLOTS or one past the pool is fatal, naming the level. Unless the
// game mode is 64 the pickup list is emptied.
void init_beacons(uint8_t *first, uint8_t *end);
// Once per level frame: collects the beacons in the player's cell within
// the driven kind's reach (a burst, a sound, hint 70 from the fourth on).
void update_beacons();
// The quads of the beacons in visible cells, not collected then collected.
GfxCommand *draw_beacons(GfxCommand *p);
// The replay camera's course point (whole units): the beacon in the pickup
// list at the level's collected count (the latest entry once the count
// passes the list); the origin without beacons.
void beacon_course_point(float out[3]);
// Beacon i's collected flag (0 for an index outside the level's beacons).
uint8_t is_beacon_collected(int32_t i);
// Marks beacon i collected and counts it in the level status (rt).
void collect_beacon(int32_t i);
// One hex digit per four beacons: bit k of digit n set when beacon 4n + k
// is collected (a static buffer, rewritten by each call).
const char *beacon_digits();
// The digest's "rdu" key, "count:digits"; only with a placement list and
// beacons in it.
void beacons_digest_key();
// No beacons (level set-up, tests).
void beacons_reset();
