// Collision (see collision.h).
#include "src/collision.h"
#include "src/digger7.h"

#include "port/host/engine.h"
#include "port/host/native.h"
#include "port/host/port.h"
#include "src/building_draw.h"
#include "src/buildings.h"
#include "src/digger.h"
#include "src/digger_modules.h"
#include "src/explosives.h"
#include "src/effects.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/object_collision.h"
#include "src/placeholder_data.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Both sphere arrays are filled from slot 0 without gaps. Several searches stop at the first free
// slot, so freeing a single slot in the middle would hide the spheres behind it.
CollisionSphere collisionSpheres[COLLISION_SPHERE_SLOTS];
BoundingSphere boundingSpheres[BOUNDING_SPHERE_SLOTS];
CollisionState collision;

namespace {

// Which owner keys collide with the buildings of a kind: level (0xFFFF every
// level), building kind, key mask (bit k: key k). Ended by a zero mask.
struct BuildingCollisionRow {
    int32_t level;
    int32_t kind;
    uint32_t mask;
};
constexpr uint32_t KEYS_TRUCKS = 1u << 3 | 1u << 4 | 1u << 5 | 1u << 8 | 1u << 10 | 1u << 13 | 1u << 14 | 1u << 15;
// The loops over this table stop at the first zero mask, so new rows go before the last one.
// walk_world goes through the buildings once per matching row; a kind listed twice for a level and
// key would get its responses twice.
constexpr BuildingCollisionRow BUILDING_COLLISION[] = {
    {0xFFFF, 56, 0x00FFFFFF},
    {0xFFFF, 171, 1u << 10},
    {0xFFFF, 146, 1u << 4}, {0xFFFF, 226, 1u << 4}, {0xFFFF, 228, 1u << 4}, {0xFFFF, 234, 1u << 4},
    {0xFFFF, 263, 1u << 5}, {0xFFFF, 264, 1u << 5}, {0xFFFF, 265, 1u << 5}, {0xFFFF, 266, 1u << 5},
    {0xFFFF, 267, 1u << 5}, {0xFFFF, 268, 1u << 5}, {0xFFFF, 269, 1u << 5},
    {0xFFFF, 196, 1u << 4 | 1u << 13}, {0xFFFF, 198, 1u << 4 | 1u << 13},
    {0xFFFF, 118, KEYS_TRUCKS}, {0xFFFF, 119, KEYS_TRUCKS}, {0xFFFF, 120, KEYS_TRUCKS}, {0xFFFF, 121, KEYS_TRUCKS},
    {0xFFFF, 122, KEYS_TRUCKS}, {0xFFFF, 123, KEYS_TRUCKS}, {0xFFFF, 124, KEYS_TRUCKS}, {0xFFFF, 125, KEYS_TRUCKS},
    {0xFFFF, 126, KEYS_TRUCKS}, {0xFFFF, 127, KEYS_TRUCKS}, {0xFFFF, 128, KEYS_TRUCKS}, {0xFFFF, 129, KEYS_TRUCKS},
    {0xFFFF, 130, KEYS_TRUCKS}, {0xFFFF, 174, KEYS_TRUCKS}, {0xFFFF, 175, KEYS_TRUCKS}, {0xFFFF, 176, KEYS_TRUCKS},
    {0xFFFF, 180, KEYS_TRUCKS}, {0xFFFF, 181, KEYS_TRUCKS},
    {0, 0, 0},
};
constexpr int32_t EVERY_LEVEL = 0xFFFF;
constexpr int32_t SWITCH_BUILDING = 56;

// Angles are 12-bit, 0 to 4095 for a full turn. This exact pair stands for a window that no
// contact has narrowed yet.
constexpr uint16_t WINDOW_OPEN_LOW = 0, WINDOW_OPEN_HIGH = 4095;
constexpr uint8_t FREE = SPHERE_FREE, REGISTERED = 0, POSITIONED = SPHERE_POSITIONED;
constexpr uint8_t CARRIER = 255;
constexpr uint8_t MOVED_OBJECT_KEY = 200;
constexpr uint8_t GROUP7 = 7;
constexpr uint8_t GROUP7_MAX = 201;
constexpr uint8_t NO_SECOND_LAYER_KEY = 9;
constexpr int32_t CROSSING_LEVEL = 9;
constexpr uint8_t CROSSING_KEYS = 19;
constexpr int32_t HIT_EFFECT_ROW = 6;
constexpr int32_t HIT_EFFECT_SCALE = 7000;
// This sphere and the next are recognised by their exact registered radius, so another model scale
// or sphere record would make the comparisons fail.
constexpr int32_t TOOL_RADIUS = 957;   // kind 6's tool sphere
constexpr int32_t SEAT_RADIUS = 782;   // kind 6's own sphere passed over against others
constexpr uint8_t KIND6 = 6;
constexpr uint8_t KIND7 = 7;
constexpr uint8_t SQUEEZE_FIRST = 8;
constexpr uint8_t DIVISOR_MAX = 200;
// Bytes of a sphere record before its list: the radius is at 6, the sphere's number at 8, and at
// 10 the count of 4-byte entries that follow.
constexpr uint32_t SPHERE_HEAD = 12;

int32_t be_s16(const uint8_t *p)
{
    // Triangle records are read as big-endian bytes, unlike the sphere sections, which go through
    // native_u16. The cast by way of 16 bits restores the sign: FF F8 gives -8.
    return (int16_t)(uint16_t)((p[0] << 8) | p[1]);
}

// The first slot of the used run that is free, or the array's end.
template <typename Sphere, int N> Sphere *first_free(Sphere (&spheres)[N])
{
    for (Sphere &s : spheres)
        if (s.state == FREE)
            return &s;
    return spheres + N;
}

// The centre's value in t's plane.
int64_t centre_side(const CollisionTriangle *t)
{
    // Positions are 1/32 units and triangles 1/8 units, hence the shift by 2: position 320 becomes
    // 80, the same as a record's 10 x 8. Callers use only the sign. It is the digger's centre that
    // is tested, not the touching sphere, so all spheres of one digger agree about the side.
    return (int64_t)(collision.x >> 2) * t->normal[0] + (int64_t)(collision.y >> 2) * t->normal[1] +
           (int64_t)(collision.z >> 2) * t->normal[2] + t->plane;
}

void raise_group7_counter()
{
    // Stops at 201 instead of counting on.
    if (collision.group7Counter < GROUP7_MAX)
        collision.group7Counter++;
}

// The response to a triangle that sphere n touched.
void respond(const CollisionTriangle *t, uint8_t n)
{
    // Recorded before the list is asked, so a sphere that causes no deflection still reports its
    // hit.
    add_hit_kind(n);
    if (!in_no_deflection_list(n)) {
        collision.touched = 1;
        const int64_t s = centre_side(t);
        // The plane value is what the level's origin gives in the equation, so front means that
        // the centre lies on the origin's side. Reversing the vertex order flips both signs and
        // leaves the answer alone.
        const bool front = t->plane > 0 ? s > 0 : s < 0;
        // Source kind 1 deflects from both sides, other kinds only from the side named by
        // solidSide. The window is the half circle around the angle in front and the opposite half
        // behind: angle 2048 gives 1024 to 3072 in front and 3072 to 1024 behind.
        if (t->sourceKind == 1 || front == (t->solidSide != 0)) {
            const int32_t angle = t->angle;
            set_deflection_window(front ? angle - 1024 : angle + 1024, front ? angle + 1024 : angle - 1024);
            if (t->eventByte != 0)
                collision.eventByte = t->eventByte;
        }
    }
    // Uses the contact point left by the hit test just before, so no other triangle may be tested
    // between that test and this call.
    spawn_contact_effect();
}

// The wall kind whose triangles hold t.
WallKind *wall_kind_of(const CollisionTriangle *t)
{
    for (WallKind *k = D_803BD310; k < wallKindsEnd; k++) {
        // The top byte of the word is the triangle count; the byte below it is the id read in
        // respond_wall_kind.
        const int count = (int)(k->word >> 24);
        for (int j = 0; j < count; j++)
            if (k->triangles[j] == t)
                return k;
    }
    return nullptr;
}

// A wall kind that concerns the key is a wall; any other with a non-zero id
// counts the key's crossings of it.
void respond_wall_kind(CollisionTriangle *t, uint8_t key, uint8_t n)
{
    WallKind *kind = wall_kind_of(t);
    if (!kind)
        return;
    for (int i = 0; i < kind->keyCount; i++) {
        if (kind->keys[i] == key) {
            respond(t, n);
            return;
        }
    }
    const uint8_t id = (uint8_t)(kind->word >> 16);
    if (id == 0 || !(levelno == CROSSING_LEVEL || key < CROSSING_KEYS))
        return;
    const int64_t s = centre_side(t);
    // Side 1 is the origin's side of the plane and 2 the far side; a centre exactly on the plane
    // counts as far. 0 is left for a triangle that has not been touched yet.
    const uint8_t side = (uint8_t)((t->plane <= 0 ? s >= 0 : s <= 0) + 1);
    // The first touch only notes where the digger stands; a crossing needs a later touch from the
    // other side.
    if (t->sideState == 0) {
        t->sideState = side;
        return;
    }
    if (t->sideState == side)
        return;
    // One passage toggles the crossing once. The kind's other touched triangles are switched along
    // with this one (3 - 1 = 2, 3 - 2 = 1), so a neighbour touched next already has the new side
    // and doesn't toggle it back.
    collision.crossing ^= 1;
    const int count = (int)(kind->word >> 24);
    for (int j = 0; j < count; j++)
        if (kind->triangles[j]->sideState != 0)
            kind->triangles[j]->sideState = (uint8_t)(3 - kind->triangles[j]->sideState);
}

// One walk over the world's five sources. With respond_to set every touched
// triangle gets its response; otherwise the walk answers 1 at the first.
int32_t walk_world(int32_t x, int32_t y, int32_t z, int32_t r, uint8_t key, uint8_t n, bool respond_to)
{
    // Buildings.
    for (const BuildingCollisionRow *row = BUILDING_COLLISION; row->mask != 0; row++) {
        // The test for 32 comes first because the mask can't be shifted that far. Keys such as 200
        // and 255 therefore pass through the buildings of this table.
        if (key >= 32 || !(row->mask >> key & 1) || (row->level != EVERY_LEVEL && row->level != levelno))
            continue;
        if (row->kind == SWITCH_BUILDING && level_50_check())
            continue;
        for (BuildingState *b = buildingStates; b < buildingsEnd; b++) {
            // The building's own sphere is tested first, to spare its triangles when the building
            // is out of reach.
            if (b->kind != row->kind || !sphere_near_building(b, x, y, z, r))
                continue;
            for (CollisionTriangle *t = b->triangles; t < b->trianglesEnd; t++) {
                if (!t->active || !sphere_hits_triangle(t, x, y, z, r))
                    continue;
                if (!respond_to)
                    return 1;
                respond(t, n);
            }
        }
    }
    // The movable objects' triangles.
    for (CollisionTriangle *t = boxPoolStart; t < boxPoolEnd; t++) {
        // A moved object must not be stopped by its own triangles.
        if (!t->active || (key == MOVED_OBJECT_KEY && t->ownerIndex == collision.movedObject))
            continue;
        if (!sphere_hits_triangle(t, x, y, z, r))
            continue;
        if (!respond_to)
            return 1;
        respond(t, n);
    }
    // Wall kinds.
    for (CollisionTriangle *t = wallKindTrianglesStart; t < wallKindTrianglesEnd; t++) {
        if (!sphere_hits_triangle(t, x, y, z, r))
            continue;
        if (!respond_to)
            return 1;
        respond_wall_kind(t, key, n);
    }
    // Model triangles: not the key's own.
    for (CollisionTriangle *t = modelTriangles; t < modelTrianglesEnd; t++) {
        // Group 0 means no owner, so key 0 still meets these triangles; a non-zero key passes
        // through its own group.
        if (!t->active || (t->groupKey != 0 && t->groupKey == key) || !sphere_hits_triangle(t, x, y, z, r))
            continue;
        if (!respond_to)
            return 1;
        respond(t, n);
        if (t->groupKey == GROUP7)
            count_group7_touch();
    }
    // Grid walls: the second layer (not for key 9), then the first.
    if (!wallGrid[0])
        return 0;
    for (const int32_t *cell = find_wall_cell(x, z); *cell >= 0; cell++) {
        for (int layer = key == NO_SECOND_LAYER_KEY ? 0 : 1; layer >= 0; layer--) {
            if (!wallGrid[layer])
                continue;
            // A cell's triangles run up to the start of the next cell, so each layer's table needs
            // one entry more than it has cells.
            for (CollisionTriangle *t = wallGrid[layer][*cell]; t < wallGrid[layer][*cell + 1]; t++) {
                if (!sphere_hits_triangle(t, x, y, z, r))
                    continue;
                if (!respond_to)
                    return 1;
                respond(t, n);
            }
        }
    }
    return 0;
}

// Sphere against sphere between key a's spheres and key b's.
void collide_digger_spheres(uint8_t a, uint8_t b, const DiggerState *state)
{
    for_each_sphere_of(a, [&](const CollisionSphere &p, uint8_t pn) {
        for_each_sphere_of(b, [&](const CollisionSphere &q, uint8_t) {
            const int32_t rq = scale_radius_by_counter(q.radius, b, state);
            // Returns inside these functions pass over this pair of spheres only; the remaining
            // pairs are still tested.
            if ((a == KIND6 && p.radius == SEAT_RADIUS) || (b == KIND6 && q.radius == TOOL_RADIUS))
                return;
            if (!spheres_overlap(p.x, p.y, p.z, p.radius, q.x, q.y, q.z, rq))
                return;
            // Counted before the riding test, so group 7 counts even where the contact is then
            // dropped.
            if (b == GROUP7)
                raise_group7_counter();
            if (a != 0 && rides_on(b, a))
                return;
            add_hit_kind(pn);
            // Set when exactly one of the two is the carrier and neither has key 0.
            if (a != 0 && ((a == CARRIER && b != 0) || (a != CARRIER && b == CARRIER)))
                collision.carrierTouched = 1;
            const int32_t g = heading_between(p.x, p.z, q.x, q.z);
            // Leaves the half circle opposite the heading g: g = 0 gives 1024 to 3071, as the wrap
            // adds 4095 to -1024.
            set_deflection_window(g + 1024, g - 1024);
            // Set after the window call, which reads it: the first digger contact of a pass can't
            // count a squeeze, a later one can.
            collision.diggerTouched = 1;
            set_enter_request(b);
        });
    });
}

// Key's collision spheres against one solid sphere that reaches its
// bounding sphere.
void collide_with_solid_sphere(uint8_t key, const BoundingSphere &bound, const KeyedSphere &k)
{
    // One test of the bounding sphere spares the single spheres. These radii are not reduced by
    // the divisor, unlike those of other diggers.
    if (!spheres_overlap(bound.x, bound.y, bound.z, bound.radius, k.x, k.y, k.z, k.radius))
        return;
    for_each_sphere_of(key, [&](const CollisionSphere &p, uint8_t pn) {
        if (!spheres_overlap(p.x, p.y, p.z, p.radius, k.x, k.y, k.z, k.radius))
            return;
        heading_to(p.x, p.z, k.x, k.z);
        add_hit_kind(pn);
    });
}

} // namespace

void clear_collision_event()
{
    collision.eventByte = 0;
}

BoundingSphere *bounding_sphere_of(uint8_t key)
{
    for (BoundingSphere &s : boundingSpheres) {
        if (s.state == SPHERE_FREE)
            break;
        // The first match is returned. Its place means nothing until its state is positioned, so
        // callers test for null and for the state.
        if (s.ownerKey == key)
            return &s;
    }
    return nullptr;
}

bool deflection_window_open()
{
    return collision.deflectionLow == WINDOW_OPEN_LOW && collision.deflectionHigh == WINDOW_OPEN_HIGH;
}

bool in_no_deflection_list(uint8_t n)
{
    if (!collision.noDeflection)
        return false;
    // A negative number ends the list. The entries are signed bytes, so only spheres 0 to 127 can
    // be listed.
    for (const int8_t *p = collision.noDeflection; *p >= 0; p++)
        if ((uint8_t)*p == n)
            return true;
    return false;
}

int32_t building_is_wall_to(int32_t building_kind, uint8_t key)
{
    // Reads the same table as walk_world but without the level_50_check exception, so building
    // kind 56 still answers 1 while the walk passes over it.
    for (const BuildingCollisionRow *row = BUILDING_COLLISION; row->mask != 0; row++)
        if (row->kind == building_kind && key < 32 && (row->mask >> key & 1) &&
            (row->level == EVERY_LEVEL || row->level == levelno))
            return 1;
    return 0;
}

// Fills one triangle from a record of nine coordinates and an angle, and returns the next slot so
// that a caller can fill an array in a row. The active mark is not written here; the caller has to
// set it before the walks that test it see the triangle.
CollisionTriangle *make_collision_triangle(CollisionTriangle *t, const uint8_t *record, uint16_t owner,
                                           uint8_t solid, uint8_t source, uint8_t group, uint8_t trigger,
                                           uint8_t tag, uint8_t tag2)
{
    for (int v = 0; v < 3; v++)
        for (int c = 0; c < 3; c++)
            t->vertex[v][c] = be_s16(record + 6 * v + 2 * c) * 8;
    compute_triangle_plane(t);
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

void compute_triangle_plane(CollisionTriangle *t)
{
    const int32_t *v0 = t->vertex[0], *v1 = t->vertex[1], *v2 = t->vertex[2];
    int64_t a[3], b[3];
    // The normal is the cross product of two edges from vertex 0, so its length grows with the
    // triangle's area and it is not a unit vector. Coordinates stay within 2^18, normals within
    // about 2^39 and the plane value below 2^59, which 64 bits hold; the squares below do not fit.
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
    // The axis with the largest normal part is the one dropped in the flat test, so the triangle
    // is not seen edge-on there. A level floor has only a y part and gets 1, which keeps x and z.
    // Ties prefer dropping z, then y.
    t->majorAxis = (az >= ay && az >= ax) ? 0 : (ay >= ax ? 1 : 2);
}

void clear_collision_spheres()
{
    // Only the state is written; the other fields keep old values, which is why they may be read
    // only after the state.
    for (CollisionSphere &s : collisionSpheres)
        s.state = 0xFF;
    for (BoundingSphere &s : boundingSpheres)
        s.state = 0xFF;
}

void add_collision_spheres(uint8_t key, const uint8_t *start, const uint8_t *end, int32_t scale)
{
    // A section too short for its bounding radius (a model without spheres)
    // registers a bounding sphere of radius 0 and no spheres.
    const bool headless = end - start < 4;
    if (headless && port_log_level >= 1)
        port_log("collision: key %u: a sphere section of %d bytes: radius 0, no spheres\n", key, (int)(end - start));
    // The scale is 16.16 and the 32 turns whole units into position units: with scale 65536 a
    // radius of 20 becomes 20 x 2097152 >> 16 = 640. Spheres begin as registered at 0, 0, 0, and
    // the collision passes leave a bounding sphere out until it has been positioned.
    const uint32_t factor = (uint32_t)scale * 32;
    BoundingSphere *bound = first_free(boundingSpheres);
    if (bound == boundingSpheres + BOUNDING_SPHERE_SLOTS)
        port_fatal("collision: key %u: more bounding spheres than the %d slots", key, BOUNDING_SPHERE_SLOTS);
    *bound = {0, 0, 0, headless ? 0 : (int32_t)((native_u16(start) * factor) >> 16), key, REGISTERED};
    if (headless)
        return;
    // The first 4 bytes belong to the bounding radius. Records differ in length, so the step is at
    // the end of the body: a count of 2 makes 12 + 8 = 20 bytes.
    for (const uint8_t *p = start + 4; p < end;) {
        // The head must fit before the count at offset 10 may be read; the order of the two
        // conditions matters.
        if (end - p < (ptrdiff_t)SPHERE_HEAD || (uint64_t)(end - p) < SPHERE_HEAD + 4ull * native_u16(p + 10))
            port_fatal("collision: key %u: a sphere record runs past its section", key);
        CollisionSphere *s = first_free(collisionSpheres);
        if (s == collisionSpheres + COLLISION_SPHERE_SLOTS)
            port_fatal("collision: key %u: more collision spheres than the %d slots", key, COLLISION_SPHERE_SLOTS);
        *s = {0, 0, 0, (int32_t)((native_u16(p + 6) * factor) >> 16), (int16_t)native_u16(p + 8), key, REGISTERED};
        p += SPHERE_HEAD + 4u * native_u16(p + 10);
    }
}

void repeat_last_sphere()
{
    CollisionSphere *s = first_free(collisionSpheres);
    // With no sphere registered there is nothing to repeat, and s[-1] would lie before the array.
    if (s == collisionSpheres)
        return;
    if (s == collisionSpheres + COLLISION_SPHERE_SLOTS)
        port_fatal("collision: key %u: more collision spheres than the %d slots", s[-1].ownerKey,
                   COLLISION_SPHERE_SLOTS);
    *s = s[-1];
}

int32_t spheres_overlap(int32_t x1, int32_t y1, int32_t z1, int32_t r1, int32_t x2, int32_t y2, int32_t z2,
                        int32_t r2)
{
    const int64_t reach = (int64_t)r1 + r2;
    // Two radii of 0 don't overlap even at the same place, and a negative sum must not become
    // positive by squaring.
    if (reach <= 0)
        return 0;
    const int64_t dx = (int64_t)x2 - x1, dy = (int64_t)y2 - y1, dz = (int64_t)z2 - z1;
    const unsigned __int128 distance2 = (unsigned __int128)(dx * dx) + (unsigned __int128)(dy * dy) +
                                        (unsigned __int128)(dz * dz);
    // Compares squares, so no root is needed. Spheres that just touch don't overlap: radii 3 and 2
    // at distance 5 give 25 > 25.
    return (unsigned __int128)(reach * reach) > distance2;
}

// Shrinks another digger's sphere while the driven one is squeezed, so that it can get free:
// radius 900 with divisor 8 counts as 112. The carrier keeps its full size. A divisor of 0 stops
// in the engine's trap before the division.
int32_t scale_radius_by_counter(int32_t radius, uint8_t key, const DiggerState *state)
{
    if (key == CARRIER || state->sphereDivisor == 1)
        return radius;
    if (state->sphereDivisor == 0)
        engine_trap_break(sphereDivisorTrapAddress, 7);
    return radius / state->sphereDivisor;
}

const CollisionSphere *kind6_tool_sphere()
{
    for (const CollisionSphere &s : collisionSpheres) {
        if (s.state == FREE)
            break;
        if (s.ownerKey == KIND6 && s.radius == TOOL_RADIUS)
            return &s;
    }
    return nullptr;
}

int32_t has_kind6_sphere_957()
{
    return kind6_tool_sphere() != nullptr;
}

void trigger_explosives_at_kind6_sphere()
{
    if (const CollisionSphere *s = kind6_tool_sphere()) {
        explosives_near_radius(s->x, s->y, s->z, TOOL_RADIUS);
        explosives2_near(s->x, s->y, s->z, TOOL_RADIUS);
    }
}

int32_t project_on_triangle(int32_t x, int32_t y, int32_t z, int32_t r, const CollisionTriangle *t, int32_t *outX,
                            int32_t *outY, int32_t *outZ)
{
    // h divided by the normal's length is the signed distance from the plane. For the floor y = 80
    // with normal (0, 100, 0) and plane -8000, a point at y = 100 gives h = 2000 and distance 20;
    // f is -0.2 and the foot's y is 100 - 20 = 80.
    const int64_t h = t->normal[0] * x + t->normal[1] * y + t->normal[2] * z + t->plane;
    if (std::abs(engine_round_f2i((float)h / t->length)) > r) {
        *outX = *outY = *outZ = 0;
        return 0;
    }
    const float f = -(float)h / t->lengthSquared;
    *outX = x + engine_round_f2i((float)t->normal[0] * f);
    *outY = y + engine_round_f2i((float)t->normal[1] * f);
    *outZ = z + engine_round_f2i((float)t->normal[2] * f);
    // Kept for the contact effect. It is written as soon as the plane is in reach, even if the
    // triangle itself is then missed.
    collision.contact[0] = *outX;
    collision.contact[1] = *outY;
    collision.contact[2] = *outZ;
    return 1;
}

int32_t sphere_hits_triangle(const CollisionTriangle *t, int32_t x, int32_t y, int32_t z, int32_t r)
{
    int32_t fx, fy, fz;
    if (!project_on_triangle(x, y, z, r, t, &fx, &fy, &fz))
        return 0;
    TriangleQuery query;
    make_triangle_query(t, fx, fy, fz, &query);
    // The foot may lie inside the triangle, or an edge may cross the sphere's surface. A small
    // triangle wholly inside the sphere has no such crossing, and the distance to its first vertex
    // catches that case.
    return run_triangle_query(&query) || sphere_hits_triangle_edge(x, y, z, r, t) || is_within_distance(t, x, y, z, r);
}

int32_t sphere_hits_triangle_edge(int32_t x, int32_t y, int32_t z, int32_t r, const CollisionTriangle *t)
{
    static constexpr int EDGES[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    const int64_t c[3] = {x, y, z};
    for (const auto &edge : EDGES) {
        const int32_t *e = t->vertex[edge[0]], *f = t->vertex[edge[1]];
        // Solves a s^2 + b s + cc = 0 for the places where the edge's line meets the sphere, with
        // s from 0 to 1 along the edge. Edge (0,0,0) to (10,0,0), centre (5,3,0) and r = 5 give a
        // = 100, b = -100, cc = 9, a root of 80 and s = 0.9 and 0.1: a hit.
        int64_t a = 0, b = 0, cc = -(int64_t)r * r;
        for (int i = 0; i < 3; i++) {
            const int64_t d = (int64_t)f[i] - e[i], m = e[i] - c[i];
            a += d * d;
            b += 2 * d * m;
            cc += m * m;
        }
        // An edge without length would divide by zero below.
        if (a == 0)
            continue;
        const float fa = (float)a, fb = (float)b;
        const float disc = fb * fb - 4.0f * fa * (float)cc;
        if (disc < 0.0f)
            continue;
        const float root = sqrtf(disc);
        const float s1 = (-fb + root) / (2.0f * fa), s2 = (-fb - root) / (2.0f * fa);
        if ((s1 >= 0.0f && s1 <= 1.0f) || (s2 >= 0.0f && s2 <= 1.0f))
            return 1;
    }
    return 0;
}

int32_t point_in_triangle_2d(int32_t u0, int32_t v0, int32_t u1, int32_t v1, int32_t u2, int32_t v2, int32_t pu,
                             int32_t pv)
{
    // A point surely inside: halfway between the middle of the first edge and the third vertex.
    // For (0,0), (8,0), (4,8) it is (4,4). It marks the inner side, so the vertex order need not
    // be known.
    const float mu = (((float)u0 + (float)u1) / 2.0f + (float)u2) / 2.0f;
    const float mv = (((float)v0 + (float)v1) / 2.0f + (float)v2) / 2.0f;
    return point_on_inner_side((float)pu, (float)pv, (float)u0, (float)v0, (float)u1, (float)v1, (float)u2,
                               (float)v2, mu, mv);
}

// Drops one coordinate of the triangle and the point. The point should already lie in the plane,
// as the foot from project_on_triangle does, because the dropped coordinate is not compared.
void make_triangle_query(const CollisionTriangle *t, int32_t x, int32_t y, int32_t z, TriangleQuery *query)
{
    // Axis 0 keeps (x, y), 1 keeps (x, z), 2 keeps (y, z).
    const int ui = t->majorAxis == 2 ? 1 : 0;
    const int vi = t->majorAxis == 0 ? 1 : 2;
    const int32_t point[3] = {x, y, z};
    for (int i = 0; i < 3; i++) {
        query->u[i] = t->vertex[i][ui];
        query->v[i] = t->vertex[i][vi];
    }
    query->pu = point[ui];
    query->pv = point[vi];
}

int32_t run_triangle_query(const TriangleQuery *q)
{
    return point_in_triangle_2d(q->u[0], q->v[0], q->u[1], q->v[1], q->u[2], q->v[2], q->pu, q->pv);
}

int32_t is_within_distance(const CollisionTriangle *t, int32_t x, int32_t y, int32_t z, int32_t d)
{
    const int64_t dx = (int64_t)t->vertex[0][0] - x, dy = (int64_t)t->vertex[0][1] - y,
                  dz = (int64_t)t->vertex[0][2] - z;
    return d >= engine_round_f2i(sqrtf((float)(dx * dx + dy * dy + dz * dz)));
}

void coarse_normal(const CollisionTriangle *t, int64_t p[3][3], int64_t n[3])
{
    // Undoes the x 8 of make_collision_triangle, back to whole units. For such vertices the normal
    // comes out 64 times smaller than the stored one and the plane value 512 times.
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++)
            p[i][c] = t->vertex[i][c] >> 3;
    int64_t a[3], b[3];
    for (int c = 0; c < 3; c++) {
        a[c] = p[0][c] - p[1][c];
        b[c] = p[0][c] - p[2][c];
    }
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
}

int64_t triangle_plane_coarse(const CollisionTriangle *t)
{
    int64_t p[3][3], n[3];
    coarse_normal(t, p, n);
    return -(p[1][0] * n[0] + p[1][1] * n[1] + p[1][2] * n[2]);
}

void set_triangle_sidedness(CollisionTriangle *t, uint8_t key)
{
    // Key 7's triangles deflect from their solid side only, those of other keys from both sides
    // (see respond).
    t->sourceKind = key == KIND7 ? 0 : 1;
}

int32_t is_key_triangle_active(uint8_t trigger)
{
    for (const CollisionTriangle *t = modelTriangles; t < modelTrianglesEnd; t++)
        if (t->triggerKey == trigger)
            return t->active;
    return 0;
}

// Also answers 1 when the group has no triangles at all.
int32_t no_key_triangle_off(uint8_t group)
{
    for (const CollisionTriangle *t = modelTriangles; t < modelTrianglesEnd; t++)
        if (t->groupKey == group && t->active == 0)
            return 0;
    return 1;
}

void deactivate_key_triangle(uint8_t group, uint8_t trigger)
{
    for (CollisionTriangle *t = modelTriangles; t < modelTrianglesEnd; t++) {
        if (t->groupKey == group && t->triggerKey == trigger) {
            t->active = 0;
            return;
        }
    }
}

void set_deflection_window(int32_t a, int32_t b)
{
    // The wrap adds or takes 4095, not 4096: -1024 becomes 3071 and 4096 becomes 1. The other
    // window steps here count with the same 4095.
    auto wrap = [](int32_t v) { return v < 0 ? v + 4095 : v >= 4096 ? v - 4095 : v; };
    a = wrap(a);
    b = wrap(b);
    const int32_t before = angle_difference();
    if (deflection_window_open()) {
        collision.deflectionLow = (uint16_t)a;
        collision.deflectionHigh = (uint16_t)b;
    } else {
        // Cuts the window down to what both contacts allow. The shift by 20 puts the 12-bit
        // difference at the top of the word, so its sign tells which angle is ahead across the
        // wrap. With 1024 to 3072 and a new 2048 to 1, low moves to 2048 and high stays, as 1 is
        // ahead of 3072.
        if ((int32_t)((uint32_t)(a - collision.deflectionLow) << 20) > 0)
            collision.deflectionLow = (uint16_t)a;
        if ((int32_t)((uint32_t)(b - collision.deflectionHigh) << 20) <= 0)
            collision.deflectionHigh = (uint16_t)b;
    }
    // A cut normally makes the window narrower; when its ends pass each other the width jumps up,
    // and that marks a squeeze. 2900 to 3072 is 172 wide; a contact of 100 to 2148 moves both ends
    // and makes it 2048. Frame 0 is left out.
    if (angle_difference() <= before || modeFrameCount == 0)
        return;
    collision.squeezed = 1;
    // Counts once per pass however many contacts squeeze. The counter goes from 1 straight to 8
    // and then up by one.
    if (collision.diggerTouched && !collision.squeezeCounted) {
        collision.squeezeCounter = collision.squeezeCounter == 1 ? SQUEEZE_FIRST : collision.squeezeCounter + 1;
        collision.squeezeCounted = 1;
    }
}

int32_t angle_difference()
{
    const int32_t low = collision.deflectionLow, high = collision.deflectionHigh;
    // A window across the wrap: 3072 to 1024 is 2047 wide. Widths above 2048 are reduced by 2048,
    // so the open window also measures 2047.
    if (high < low)
        return high - low + 4095;
    return high - low <= 2048 ? high - low : high - low - 2048;
}

const int32_t *find_wall_cell(int32_t x, int32_t z)
{
    // One list shared by all calls: the result holds until the next call.
    static int32_t list[2];
    const LevelGrid &grid = levelState.wallGrid;
    if (grid.cellWidth == 0 || grid.cellDepth == 0)
        engine_trap_break(wallCellTrapAddress, 7);
    // The 4 undoes the callers' shift to 1/8 units.
    const int64_t col = 4 * (int64_t)x / grid.cellWidth, row = 4 * (int64_t)z / grid.cellDepth;
    // x and z are tested themselves because the division cuts toward zero: a slightly negative x
    // would pass as column 0.
    if (x < 0 || z < 0 || col >= grid.cols || row >= grid.rows) {
        list[0] = -1;
        return list;
    }
    list[0] = (int32_t)(col + row * grid.cols);
    list[1] = -1;
    return list;
}

void collide_sphere_with_world(int32_t x, int32_t y, int32_t z, int32_t r, uint8_t key, uint8_t n)
{
    walk_world(x, y, z, r, key, n, true);
}

int32_t sphere_hits_world(int32_t x, int32_t y, int32_t z, int32_t r, uint8_t key)
{
    // Stops at the first hit and gives no response, but the contact point in the shared state is
    // still overwritten.
    return walk_world(x, y, z, r, key, 0, false);
}

int32_t sphere_near_building(const BuildingState *building, int32_t x, int32_t y, int32_t z, int32_t r)
{
    return spheres_overlap(x, y, z, r, building->x >> 2, building->y >> 2, building->z >> 2, building->radius >> 2);
}

void spawn_contact_effect()
{
    // The size of the speed counts, so driving backwards into a wall shows the effect too.
    const uint16_t speed = (uint16_t)std::abs((int32_t)collision.speed);
    const uint16_t threshold = (uint16_t)std::abs((int32_t)collision.threshold);
    if (collision.effectSpawned || speed < threshold || !collision.effectSwitch)
        return;
    collision.effectSpawned = 1;
    // Contact points are 1/8 units; the shift by 13 makes them 16.16, since 8 x 8192 = 65536.
    spawn_effect(effect_table_row(HIT_EFFECT_ROW), collision.effectSize * HIT_EFFECT_SCALE, 0,
                 collision.contact[0] << 13, collision.contact[1] << 13, collision.contact[2] << 13, 0, 0, 0, 0, 0, 0,
                 0, 1, 0);
}

// Opens a pass: it has to run before the checks, which add to the window and marks reset here. The
// centre stays in position units and centre_side shifts it.
void begin_digger_collision(int32_t x, int32_t y, int32_t z, const int8_t *no_deflection, uint8_t second,
                            uint8_t effect_switch, uint8_t effect_size, int16_t speed, int16_t threshold,
                            uint8_t ram_flag, uint8_t key, DiggerState *state)
{
    collision.x = x;
    collision.y = y;
    collision.z = z;
    collision.noDeflection = no_deflection;
    collision.effectSwitch = effect_switch;
    collision.effectSize = effect_size;
    collision.speed = speed;
    collision.threshold = threshold;
    collision.ramFlag = ram_flag;
    collision.key = key;
    collision.deflectionLow = WINDOW_OPEN_LOW;
    collision.deflectionHigh = WINDOW_OPEN_HIGH;
    collision.effectSpawned = 0;
    collision.touched = collision.narrowed = collision.diggerTouched = 0;
    collision.squeezed = collision.squeezeCounted = 0;
    collision.carrierTouched = 0;
    // The squeeze count carries on from the last pass through the digger's divisor;
    // collision_response writes it back.
    collision.squeezeCounter = state->sphereDivisor;
    if (modeFrameCount == 0)
        reset_hit_kinds2();
    if (second != 0 && key != CARRIER)
        reset_hit_kinds2();
    reset_hit_kinds();
}

void check_digger_collision()
{
    collision.group7Flag = 0;
    const uint8_t key = collision.key;
    const BoundingSphere *bound = bounding_sphere_of(key);
    // The bounding sphere goes first, and only if it touches something are the single spheres
    // walked with responses. The shifts bring positions to the triangles' 1/8 units.
    if (bound && bound->state == POSITIONED &&
        sphere_hits_world(bound->x >> 2, bound->y >> 2, bound->z >> 2, bound->radius >> 2, key)) {
        for_each_sphere_of(key, [key](const CollisionSphere &s, uint8_t n) {
            collide_sphere_with_world(s.x >> 2, s.y >> 2, s.z >> 2, s.radius >> 2, key, n);
        });
    }
    if (!deflection_window_open()) {
        collision.narrowed = 1;
        collision.deflectionFrame = unpausedFrameCount;
    }
}

// Tests against other diggers and solid spheres, all in position units, so nothing is shifted
// here. It narrows the same window as check_digger_collision, so contacts of both kinds add up
// within one pass.
void collide_digger(uint8_t key, DiggerState *state)
{
    const BoundingSphere *bound = bounding_sphere_of(key);
    if (!bound || bound->state != POSITIONED)
        return;
    for (const BoundingSphere &other : boundingSpheres) {
        if (other.state == FREE)
            break;
        // An unpositioned sphere has no place yet.
        if (other.state != POSITIONED || other.ownerKey == key)
            continue;
        if (key == KIND6 && rides_on(other.ownerKey, KIND6))
            continue;
        if (other.ownerKey == 0 && inVehicle)
            continue;
        const int32_t radius = scale_radius_by_counter(other.radius, other.ownerKey, state);
        if (spheres_overlap(bound->x, bound->y, bound->z, bound->radius, other.x, other.y, other.z, radius))
            collide_digger_spheres(key, other.ownerKey, state);
    }
    for (const KeyedSphere &k : keyedSpheres)
        if (k.id != -1)
            collide_with_solid_sphere(key, *bound, k);
    for (const KeyedSphere *k = movingObjectSpheres; k < movingObjectSpheresEnd; k++)
        collide_with_solid_sphere(key, *bound, *k);
    if (!deflection_window_open()) {
        collision.touched = 1;
        collision.narrowed = 1;
    }
}

void set_enter_request(uint8_t b)
{
    // While the triangles of digger 7 are intact, what rides on it can't be entered. Otherwise the
    // last digger touched replaces an earlier request.
    if (rides_on(b, KIND7) && digger7TrianglesIntact)
        return;
    enterRequest = b;
}

void count_group7_touch()
{
    // The flag is cleared at the next check_digger_collision; the counter is not reset there or at
    // the start of a pass.
    collision.group7Flag = 1;
    raise_group7_counter();
}

void collision_response(DiggerState *state)
{
    // A counted squeeze keeps the raised divisor, at most 200. Without one it falls by one per
    // call, so 8 is back at 1 after seven quiet calls.
    if (collision.squeezeCounted)
        state->sphereDivisor = collision.squeezeCounter < DIVISOR_MAX ? collision.squeezeCounter : DIVISOR_MAX;
    else if (state->sphereDivisor > 1)
        state->sphereDivisor--;
    if (state->speed == 0 && modeFrameCount != 0)
        state->speed = 10;
    if (state->speed < 0) {
        // Driving backwards, the digger moves against its heading, so the window is turned by half
        // a circle: 1024 to 3072 becomes 3071 to 1025. An open window would become 2047 to 2048
        // and no longer read as open, so ask deflection_window_open before this.
        const int32_t low = collision.deflectionLow, high = collision.deflectionHigh;
        collision.deflectionLow = (uint16_t)(low < 2048 ? low + 2047 : low - 2048);
        collision.deflectionHigh = (uint16_t)(high >= 2048 ? high - 2047 : high + 2048);
    }
}
