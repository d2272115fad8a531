// Beacons: the billboard quad and the two beacon pictures, filled once at
// boot from hd_code's data; and the level's beacons in placement order with
// their collected flags (the beacons module places them when it lands).
#pragma once

#include <cstdint>

#include "src/vtx.h"

extern Vtx beaconVertices[4];
extern uint8_t beaconPictures[2][0x400];

constexpr int BEACON_SLOTS = 256;
extern int32_t beaconCount;
extern uint8_t beaconCollected[BEACON_SLOTS];
// The level's beacons collected (the RDUs found).
extern int32_t beaconsFound;

// Beacon i's collected flag (0 for an index outside the level's beacons).
uint8_t is_beacon_collected(int32_t i);
// Marks beacon i collected and counts it found.
void collect_beacon(int32_t i);
// No beacons (level set-up, tests).
void beacons_reset();
