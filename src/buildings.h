// The level's buildings: the building list in load order and the fields of
// each building's model that the level status reads and writes. The
// buildings module fills the list when a level loads; until it lands the
// list stays empty.
#pragma once

#include "src/collision.h"

#include <cstdint>

// A 20-byte part triangle of a building model: three points, the part it
// belongs to and whether it is gone.
struct PartTriangle {
    int16_t points[9];
    uint8_t part;
    uint8_t gone;
};
static_assert(sizeof(PartTriangle) == 20, "a part triangle is 20 bytes");

// A building's model as far as the buildings read it.
struct Model {
    uint16_t partCount;
    uint16_t radius;
    uint8_t toughness;        // 1: a flimsy building
    uint8_t debrisScale;
    uint8_t bonusItems;
    uint8_t topple;
    int32_t points;
    uint8_t spare;
    uint8_t unbreakablePart;  // 0 none
    uint16_t motionType;
    PartTriangle *partTriangles;
    PartTriangle *partTrianglesEnd;
};

// A building's collision triangles carry the part that owns them in tag,
// the part whose fall uncovers them in tag2 (0 none), and active while they
// are switched on.
struct BuildingState {
    Model *model;
    CollisionTriangle *triangles;
    CollisionTriangle *trianglesEnd;
    int32_t kind;             // 56: the level's switch building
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
