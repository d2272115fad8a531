// The world's collision triangles, in collision units (an eighth of a whole
// unit), and the sphere slots the level set-up marks empty.
#pragma once

#include <cstdint>

struct CollisionTriangle {
    int64_t normal[3];   // (v0 - v1) x (v0 - v2)
    int64_t plane;       // -(v1 . normal)
    float length;        // |normal|
    float lengthSquared; // normal . normal
    int32_t vertex[3][3];
    uint16_t angle;     // the 12-bit heading the response turns away from
    uint8_t majorAxis;  // 0 z, 1 y, 2 x: the largest normal component
    uint8_t groupKey;   // the owning digger kind of a model triangle
    uint8_t triggerKey;
    uint8_t active;     // left as the slot held it
    uint16_t ownerIndex;
    uint8_t sideState;  // wall kinds: the side last seen (0 none yet)
    uint8_t sourceKind; // 1: both sides respond; 0: the solid side only
    uint8_t solidSide;
    uint8_t tag;
    uint8_t tag2;
    uint8_t eventByte;
    uint8_t spare[2];
};

// Fills t from a stored 20-byte triangle record (nine big-endian s16 vertex
// coordinates in whole units, then a big-endian u16 angle) and the given
// fields; returns the next slot.
CollisionTriangle *make_collision_triangle(CollisionTriangle *t, const uint8_t *record, uint16_t owner,
                                           uint8_t solid, uint8_t source, uint8_t group, uint8_t trigger,
                                           uint8_t tag, uint8_t tag2);

// Sphere slots: a slot whose end marker is 0xFF is free, and the first free
// slot ends the used run.
constexpr int COLLISION_SPHERE_SLOTS = 100;
constexpr int BOUNDING_SPHERE_SLOTS = 12;
struct CollisionSphere {
    int32_t x, y, z, radius;
    int16_t number;
    uint8_t ownerKey;
    uint8_t state; // 0xFF free, 0 registered, 1 positioned
};
struct BoundingSphere {
    int32_t x, y, z, radius;
    uint8_t ownerKey;
    uint8_t state;
};
extern CollisionSphere collisionSpheres[COLLISION_SPHERE_SLOTS];
extern BoundingSphere boundingSpheres[BOUNDING_SPHERE_SLOTS];

// Marks every sphere slot free.
void clear_collision_spheres();
