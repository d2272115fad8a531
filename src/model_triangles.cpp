// Model collision triangles and triggers (see model_triangles.h).
#include "src/model_triangles.h"

#include "port/host/engine.h"
#include "port/host/native.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/collision.h"
#include "src/fixed_math.h"
#include "src/ground.h"
#include "src/level_sections.h"
#include "src/model_points.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t TRAP_FLAT_ANGLE = 0x8029D70C;
// A sphere record starts with three s16 coordinates, has its bone count at byte 10, and is
// followed by that many four-byte offsets.
constexpr uint32_t SPHERE_HEAD = 12;
// Three points of 6 bytes fill the first 18 bytes; the last two are not read here.
constexpr uint32_t SOURCE_RECORD = 20;
// FREE also ends a scan: the loops stop at the first free slot, so used slots must be packed from
// the front.
constexpr uint8_t FREE = 0xFF, POSITIONED = 1;
constexpr float TEST_DISTANCE = 100.0f;

// A model point through its bones, in fine units; a point without bones
// stays at the defaults given.
void carry(const uint8_t *point, int32_t n, const uint8_t *offsets, const uint8_t *bones, const int32_t fallback[3],
           int32_t out[3])
{
    int32_t rawY, rawZ;
    out[0] = transform_model_point(native_s16(point), native_s16(point + 2), native_s16(point + 4), n, offsets, bones,
                                   fallback[0], fallback[1], fallback[2], &out[1], &out[2], &rawY, &rawZ);
}

CollisionTriangle *model_triangle(uint8_t group, uint8_t trigger)
{
    for (CollisionTriangle *t = modelTriangles; t < modelTrianglesEnd; t++)
        if (t->groupKey == group && t->triggerKey == trigger)
            return t;
    return nullptr;
}

} // namespace

void update_collision_spheres(int32_t x, int32_t y, int32_t z, uint8_t key, const uint8_t *start,
                              const uint8_t *end, const uint8_t *bones)
{
    for (BoundingSphere &b : boundingSpheres) {
        if (b.state == FREE)
            break;
        if (b.ownerKey == key) {
            b.x = x;
            b.y = y;
            b.z = z;
            b.state = POSITIONED;
            break;
        }
    }
    // The records start after a 4-byte head, so a section this short holds none.
    if (end - start <= 4)
        return;
    CollisionSphere *s = collisionSpheres;
    const CollisionSphere *last = collisionSpheres + COLLISION_SPHERE_SLOTS;
    // Finds the start of the key's run. A free slot or the table's end stops the search as well,
    // and the loop below then returns at once.
    while (s < last && s->state != FREE && s->ownerKey != key)
        s++;
    // The shift by 11 in transform_model_point undoes this factor, so a sphere without bones lands
    // exactly on (x, y, z).
    const int32_t fallback[3] = {x * 2048, y * 2048, z * 2048};
    for (const uint8_t *p = start + 4; p + SPHERE_HEAD <= end; s++) {
        // Surplus records are dropped once the key's run of slots ends, which keeps the next
        // owner's spheres untouched.
        if (s == last || s->state == FREE || s->ownerKey != key)
            return;
        const int32_t n = native_u16(p + 10);
        // Tested before carry reads the offsets: a record with n = 3 needs 24 bytes up to end.
        if ((uint64_t)(end - p) < SPHERE_HEAD + 4ull * (uint32_t)n)
            port_fatal("collision: key %u: a sphere record runs past its section", key);
        int32_t centre[3];
        carry(p, n, p + SPHERE_HEAD, bones, fallback, centre);
        s->x = centre[0];
        s->y = centre[1];
        s->z = centre[2];
        s->state = POSITIONED;
        p += SPHERE_HEAD + 4u * (uint32_t)n;
    }
}

void build_model_triangles(const uint8_t *source, uint8_t key, const uint8_t *bones)
{
    const int32_t count = native_u16(source), n = native_u16(source + 2);
    const uint8_t *offsets = source + 4;
    // One bone chain precedes all the records, so every vertex of the model goes through the same
    // matrices.
    const uint8_t *record = offsets + 4 * n;
    for (int32_t number = 1; number <= count; number++, record += SOURCE_RECORD) {
        CollisionTriangle *t = model_triangle(key, (uint8_t)number);
        if (!t) {
            if (modelTrianglesEnd == modelTriangles + MODEL_TRIANGLE_SLOTS)
                port_fatal("collision: key %u: more model triangles than the %d entries", key,
                           MODEL_TRIANGLE_SLOTS);
            // Zeroed on appending alone; a triangle found again keeps whatever the steps below do
            // not overwrite.
            t = modelTrianglesEnd++;
            game::bzero(t, sizeof *t);
        }
        t->groupKey = key;
        t->triggerKey = (uint8_t)number;
        for (int v = 0; v < 3; v++) {
            const uint8_t *point = record + 6 * v;
            // The shift by 16 acts like an identity bone. A coordinate of 10 becomes 655360, then
            // 320 fine units, and is stored as 80 after the shift by 2.
            const int32_t fallback[3] = {native_s16(point) << 16, native_s16(point + 2) << 16, native_s16(point + 4) << 16};
            int32_t fine[3];
            carry(point, n, offsets, bones, fallback, fine);
            for (int c = 0; c < 3; c++)
                t->vertex[v][c] = fine[c] >> 2;
        }
        // All three vertices must be written by now, since the plane and the angle are derived
        // from them.
        compute_triangle_plane(t);
        set_triangle_angle(t);
        set_triangle_sidedness(t, key);
    }
}

void set_triangle_angle(CollisionTriangle *t)
{
    int64_t p[3][3], n[3];
    coarse_normal(t, p, n);
    // The reversed normal.
    const int64_t rx = -n[0], ry = -n[1], rz = -n[2];
    // The components are integers, so h is 0 just when both horizontal parts are 0. The trap comes
    // before the division by h.
    const int32_t h = engine_round_f2i(sqrtf((float)(rx * rx + rz * rz)));
    if (h == 0)
        engine_trap_break(TRAP_FLAT_ANGLE, 7);
    // The sine |rx| / h in 65536ths gives an angle within one quarter turn, and the signs of rx
    // and rz then pick the quadrant in a turn of 4096. With rx = 0 and rz = -5, f is 0 and the
    // angle is 2048, half a turn.
    const int32_t f = asin_fraction((uint32_t)((std::llabs(rx) << 16) / h)) >> 4;
    int32_t angle;
    if (rx >= 0)
        angle = rz >= 0 ? f : 2048 - f;
    else
        angle = rz < 0 ? f + 2048 : 4095 - f;
    const float length = sqrtf((float)(rx * rx + ry * ry + rz * rz));
    // A point 100 units from the first vertex along the reversed normal.
    const int64_t test[3] = {p[0][0] + engine_round_f2i((float)rx / length * TEST_DISTANCE),
                             p[0][1] + engine_round_f2i((float)ry / length * TEST_DISTANCE),
                             p[0][2] + engine_round_f2i((float)rz / length * TEST_DISTANCE)};
    // The plane through the points.
    const int64_t d = -(n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2]);
    // The plane's value at the origin is d itself. The test point lies against n, so atTest comes
    // out negative, near -100 times the normal's length, and the sign of d settles the choice
    // below.
    const int64_t atTest = n[0] * test[0] + n[1] * test[1] + n[2] * test[2] + d, atOrigin = d;
    if ((atTest <= 0 && atOrigin >= 0) || (atTest > 0 && atOrigin <= 0)) {
        t->solidSide = 1;
        // Turns the heading about half a turn and keeps it in range: 0 becomes 2047 and 2048
        // becomes 0.
        t->angle = (uint16_t)(angle < 2048 ? angle + 2047 : angle - 2048);
    } else {
        t->solidSide = 0;
        t->angle = (uint16_t)angle;
    }
}

int32_t trigger_triangles_hit(const uint8_t *list, int32_t count, int32_t x, int32_t z, int32_t heading)
{
    for (int32_t j = 0; j < count; j++) {
        int32_t v[6];
        for (int i = 0; i < 6; i++)
            v[i] = native_s32(list + 24 * j + 4 * i);
        const int32_t lowX = std::min({v[0], v[2], v[4]}), highX = std::max({v[0], v[2], v[4]});
        const int32_t lowZ = std::min({v[1], v[3], v[5]}), highZ = std::max({v[1], v[3], v[5]});
        // The bounding box rejects most distant points before the float test; points on its edge
        // go on to that test.
        if (x < lowX || x > highX || z < lowZ || z > highZ)
            continue;
        if (!point_in_triangle_float(x, z, v[0], v[1], v[2], v[3], v[4], v[5]))
            continue;
        uint32_t range;
        // The range word sits after all count triangles, not after each one, so they share a
        // single heading range.
        game::memcpy(&range, list + 24 * count, sizeof range);
        const int32_t low = (int32_t)(range & 0xFFFF), high = (int32_t)(range >> 16);
        // Both bounds are exclusive. The first triangle that holds the point decides the result,
        // and later ones are not tried.
        if (low < high)
            return heading < high && low < heading;
        // With low not below high the range runs through zero: low 3500 and high 500 accept 3800
        // and 100, while 1000 returns 0.
        return heading < high || heading > low;
    }
    return 1;
}

void activate_key_triangles(uint8_t key)
{
    for (CollisionTriangle *t = modelTriangles; t < modelTrianglesEnd; t++) {
        if (t->groupKey == key) {
            t->active = 1;
            continue;
        }
        // Group 0 holds the level's trigger triangles; those of other keys are left as they are.
        if (t->groupKey != 0)
            continue;
        for (const TriggerRecord *r = triggerRecords; r < triggerRecordsEnd; r++) {
            if (r->ownerKey != key)
                continue;
            for (int k = 0; k < r->triangleCount; k++)
                if (r->keys[k] == t->triggerKey)
                    t->active = 1;
        }
    }
}

void update_model_triangles(int32_t x, int32_t z, uint8_t key, const uint8_t *source, int32_t heading,
                            const AnimationSlot *slots, const uint8_t *bones)
{
    // The order matters: building first lets newly appended triangles be switched on, and
    // switching on before the records are tested undoes the previous frame's deactivations.
    build_model_triangles(source, key, bones);
    activate_key_triangles(key);
    for (const TriggerRecord *r = triggerRecords; r < triggerRecordsEnd; r++) {
        if (r->ownerKey != key)
            continue;
        // Both tests report a met condition as 0. The mode also decides how data is read, as slot
        // and key pairs or as ground triangles with their range word.
        const bool holds = r->mode != 0 ? no_slot_at_listed_key(r->data, r->count, slots) == 0
                                        : trigger_triangles_hit(r->data, r->count, x, z, heading) == 0;
        if (!holds)
            continue;
        // A triangle listed by several records goes off if any one of them holds, since nothing in
        // this loop switches it on again.
        for (int k = 0; k < r->triangleCount; k++)
            deactivate_key_triangle(0, r->keys[k]);
        // The extra keys name the model's own triangles by number, where the keys above name
        // trigger triangles in group 0.
        for (int e = 0; e < r->extraCount; e++)
            deactivate_key_triangle(r->ownerKey, r->extra[e]);
    }
}
