// Collision triangles and sphere slots (see collision.h).
#include "src/collision.h"

#include <cmath>
#include <cstdlib>

CollisionSphere collisionSpheres[COLLISION_SPHERE_SLOTS];
BoundingSphere boundingSpheres[BOUNDING_SPHERE_SLOTS];

namespace {

int32_t be_s16(const uint8_t *p)
{
    return (int16_t)(uint16_t)((p[0] << 8) | p[1]);
}

} // namespace

CollisionTriangle *make_collision_triangle(CollisionTriangle *t, const uint8_t *record, uint16_t owner,
                                           uint8_t solid, uint8_t source, uint8_t group, uint8_t trigger,
                                           uint8_t tag, uint8_t tag2)
{
    for (int v = 0; v < 3; v++)
        for (int c = 0; c < 3; c++)
            t->vertex[v][c] = be_s16(record + 6 * v + 2 * c) * 8;
    const int32_t *v0 = t->vertex[0], *v1 = t->vertex[1], *v2 = t->vertex[2];
    int64_t a[3], b[3];
    for (int c = 0; c < 3; c++) {
        a[c] = (int64_t)v0[c] - v1[c];
        b[c] = (int64_t)v0[c] - v2[c];
    }
    t->normal[0] = a[1] * b[2] - a[2] * b[1];
    t->normal[1] = a[2] * b[0] - a[0] * b[2];
    t->normal[2] = a[0] * b[1] - a[1] * b[0];
    t->plane = -(v1[0] * t->normal[0] + v1[1] * t->normal[1] + v1[2] * t->normal[2]);
    // The squared sum exactly (it can pass 64 bits), converted once.
    unsigned __int128 sum = 0;
    for (int c = 0; c < 3; c++) {
        unsigned __int128 m = (unsigned __int128)(t->normal[c] < 0 ? -(__int128)t->normal[c] : t->normal[c]);
        sum += m * m;
    }
    t->lengthSquared = (float)sum;
    t->length = sqrtf(t->lengthSquared);
    int64_t ax = std::llabs(t->normal[0]), ay = std::llabs(t->normal[1]), az = std::llabs(t->normal[2]);
    t->majorAxis = (az >= ay && az >= ax) ? 0 : (ay >= ax ? 1 : 2);
    t->angle = (uint16_t)((record[18] << 8) | record[19]);
    t->groupKey = group;
    t->triggerKey = trigger;
    t->ownerIndex = owner;
    t->sideState = 0;
    t->sourceKind = source;
    t->solidSide = solid;
    t->tag = tag;
    t->tag2 = tag2;
    t->eventByte = 0;
    return t + 1;
}

void clear_collision_spheres()
{
    for (CollisionSphere &s : collisionSpheres)
        s.state = 0xFF;
    for (BoundingSphere &s : boundingSpheres)
        s.state = 0xFF;
}
