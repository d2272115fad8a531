// The level's buildings: the building list in load order and the fields of
// each building's model that the level status reads and writes. The
// buildings module fills the list when a level loads; until it lands the
// list stays empty. Also the two per-pass sets of contact numbers (the
// hit-kind sets) that the diggers' collision passes fill and read.
#pragma once

#include "src/collision.h"
#include "src/models.h"

#include <cstdint>

// A 20-byte part triangle of a building model: three points, the part it
// belongs to and whether it is gone.
struct PartTriangle {
    int16_t points[9];
    uint8_t part;
    uint8_t gone;
};
static_assert(sizeof(PartTriangle) == 20, "a part triangle is 20 bytes");

// A building's collision triangles carry the part that owns them in tag,
// the part whose fall uncovers them in tag2 (0 none), and active while they
// are switched on.
struct BuildingState {
    Model *model;
    CollisionTriangle *triangles;
    CollisionTriangle *trianglesEnd;
    int32_t radius;           // fine units, like the position
    int32_t x, y, z;
    int32_t homeX, homeY, homeZ;
    int32_t boxX, boxZ;
    int32_t kind;             // 56: the level's switch building
    int32_t motionParameter;
    uint8_t motionState[12];
    int32_t surfaceHeight;
    uint16_t falling[16];
    uint16_t fallTime[16];
    uint16_t spin[3][16];
    uint8_t cell;
    uint8_t partCount;
    uint8_t destroyed;
    uint8_t damage[17];       // [0] the target flag, [p] part p's damage (100 destroyed)
};

constexpr int BUILDING_SLOTS = 110;
constexpr uint8_t PART_DESTROYED = 100;
constexpr int32_t SWITCH_BUILDING_KIND = 56;

extern BuildingState buildingStates[BUILDING_SLOTS];
extern BuildingState *buildingsEnd;

// An empty list (level set-up, tests).
void buildings_reset();

// The part triangles of a building's model image, from its head's offsets.
PartTriangle *model_part_triangles(Model *model);
PartTriangle *model_part_triangles_end(Model *model);

// A set of contact numbers (the collision spheres' numbers, from 1) with its
// end cursor. Each holds 8; numbers past the eighth are dropped.
constexpr int HIT_KIND_SLOTS = 8;
struct HitKindSet {
    uint8_t kinds[HIT_KIND_SLOTS];
    uint8_t count;
};
// The running pass's set and the last pass's.
extern HitKindSet hitKinds, hitKinds2;

// Empty the current, the previous set.
void reset_hit_kinds();
void reset_hit_kinds2();
// Appends n to the current set unless it is there (or the set is full).
void add_hit_kind(uint8_t n);
// Whether n is in the current set; whether the current set holds a number
// other than n; whether n is in the previous set.
int32_t has_hit_kind(uint8_t n);
int32_t has_other_hit_kind(uint8_t n);
int32_t had_hit_kind(uint8_t n);
// The previous set becomes the current set, or empty when the mode's frame
// counter is 0 or the current set is empty.
void copy_hit_kinds();
