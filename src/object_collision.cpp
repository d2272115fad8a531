// The movable objects' collision passes (see object_collision.h).
#include "src/object_collision.h"
#include "src/carrier.h"

#include "port/host/port.h"
#include "src/building_contact.h"
#include "src/building_draw.h"
#include "src/chase_camera.h"
#include "src/buildings.h"
#include "src/collision.h"
#include "src/debris.h"
#include "src/digger.h"
#include "src/driving.h"
#include "src/effects.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/model_points.h"

#include <cstdlib>

namespace {

// Tests an explosion's sphere against the world, the buildings and the vehicles, and narrows a
// shared window of headings as things are touched. begin_explosion has to come first: it stores
// the centre and opens the window that the later passes read and narrow, and a window of 0 to 0
// stands for closed. The rest supports such passes: a nearest-surface search, a table of spheres
// found by id, a fixed pool of block triangles handed out in runs, and starters that scale
// coordinates for the effect system.
constexpr int32_t PROBE_RISE = 120;
constexpr uint16_t WINDOW_OPEN_HIGH = 4095;
constexpr int32_t EDGE_MARGIN = 120, WRAP_MARGIN = 3975, WRAP_LOW = 3976;
constexpr uint8_t STRIKE_SHAKE_FRAMES = 10;
constexpr int32_t STRIKE_SHAKE = 200;
constexpr int32_t KIND6_KEY = 6, KIND6_SKIPPED_RADIUS = 957;
constexpr uint8_t CARRIER_OWNER = 255;
constexpr int32_t SMOKE_ROW = 19, SMOKE_SCALE = 365000;
constexpr int32_t PICKUP_ROW = 8, PICKUP_SCALE = 165000;
constexpr int32_t LEVEL_23 = 23, LEVEL23_SCALE = 1000000;
constexpr int32_t CARRIER_RADIUS = 10, CARRIER_STRENGTH = 100000;
constexpr int BOX_POOL_SLOTS = 256;
constexpr uint32_t BOX_RECORD_BYTES = 22;
const int8_t kNoDeflection[] = {-1};

CollisionTriangle boxPool[BOX_POOL_SLOTS];

// The short-way distance between two headings.
int32_t heading_distance(int32_t a, int32_t b)
{
    // Headings wrap at 4095 here: 100 and 4000 differ by 3900, which counts as 195.
    const int32_t d = std::abs(a - b);
    return d > 2048 ? 4095 - d : d;
}

void close_window_if_squeezed()
{
    // Writes the 0 and 0 pair that explosion_window_closed looks for, so it must follow the tests
    // that can set squeezed.
    if (collision.squeezed) {
        collision.deflectionLow = 0;
        collision.deflectionHigh = 0;
    }
}

void start_still_effect(int32_t row, int32_t scale, int32_t x, int32_t y, int32_t z, uint8_t late)
{
    spawn_effect(effect_table_row(row), scale, 0, x, y, z, 0, 0, 0, 0, 0, 0, EFFECT_FIXED_FLOOR, 0, late);
}

} // namespace

int32_t nearestSurfaceOwner;
ObjectPass objectPass;
// Every slot starts free.
KeyedSphere keyedSpheres[KEYED_SPHERE_SLOTS] = {
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
};
KeyedSphere *movingObjectSpheres, *movingObjectSpheresEnd;
CollisionTriangle *boxPoolStart = boxPool, *boxPoolEnd = boxPool;

void begin_explosion(int32_t x, int32_t y, int32_t z)
{
    collision.deflectionLow = 0;
    collision.deflectionHigh = WINDOW_OPEN_HIGH;
    collision.x = x;
    collision.y = y;
    collision.z = z;
    collision.squeezed = 0;
    collision.effectSwitch = 0;
    collision.noDeflection = kNoDeflection;
    collision.touched = 0;
    collision.narrowed = 0;
    reset_hit_kinds();
}

void test_explosion_hit(int32_t x, int32_t y, int32_t z, int32_t radius, uint8_t owner, uint8_t value)
{
    collision.movedObject = value;
    // The world test gets quarter units, so a radius of 400 goes in as 100.
    // damage_buildings_at_explosion scales its triangle tests the same way.
    collide_sphere_with_world(x / 4, y / 4, z / 4, radius / 4, owner, 0);
    close_window_if_squeezed();
}

int32_t explosion_window_closed()
{
    return collision.deflectionLow == 0 && collision.deflectionHigh == 0;
}

int32_t damage_buildings_at_explosion(int32_t radius, int32_t strength)
{
    objectPass.strength = (uint16_t)strength;
    int32_t r = 0;
    const int32_t x = collision.x / 4, y = collision.y / 4, z = collision.z / 4, q = radius / 4;
    for (BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        if (b->kind == SWITCH_BUILDING_KIND && level_50_check())
            continue;
        if (!spheres_overlap(b->x, b->y, b->z, b->radius, collision.x, collision.y, collision.z, radius))
            continue;
        for (CollisionTriangle *t = b->triangles; t < b->trianglesEnd; t++) {
            if (!t->active || !sphere_hits_triangle(t, x, y, z, q))
                continue;
            // r is not reset between buildings, so one call strikes a single part, that of the
            // first triangle hit. Later hits still narrow the window, and strength 0 makes the
            // pass a pure test.
            if (r == 0 && strength != 0)
                strike_part(b, t, strength);
            deflect_from_triangle(t);
            r = 1;
        }
    }
    close_window_if_squeezed();
    return r;
}

void strike_part(BuildingState *building, CollisionTriangle *triangle, int32_t strength)
{
    shake_camera(STRIKE_SHAKE_FRAMES, STRIKE_SHAKE);
    // A switch building shakes the camera but takes no damage.
    if (building->kind == SWITCH_BUILDING_KIND)
        return;
    const int32_t part = triangle->ownerIndex;
    if (part < 1 || part > 16)
        return;
    // Integer division means a strength below the toughness adds nothing; 1000 against 50 adds 20.
    // The sum is held in 32 bits and capped before it goes into the byte, so damage cannot wrap
    // round to a low value.
    const int32_t now = strength / building->model->toughness + building->damage[part];
    building->damage[part] = (uint8_t)(now < PART_DESTROYED ? now : PART_DESTROYED);
    spawn_part_debris(building, part, building->damage[part]);
    if (now >= PART_DESTROYED) {
        mark_part_triangles(part, building);
        start_part_topple(part, building);
        start_part_dust(part, building);
        start_part_collapse(part, building);
        drop_bonus_on_first_part(building);
        switch_part_triangles(building, part);
        update_part_supports(building);
        // A building already down keeps the points it earned once.
        if (!building->destroyed)
            check_building_destroyed(building);
    }
}

int32_t damage_diggers_at_explosion(int32_t radius)
{
    objectPass.playerHit = objectPass.carrierHit = 0;
    int32_t owners = 0;
    // The first free entry ends the search, so used bounding spheres must be packed at the front
    // of the array.
    for (const BoundingSphere &b : boundingSpheres) {
        if (b.state == SPHERE_FREE)
            break;
        if (b.ownerKey == 0 && inVehicle)
            continue;
        if (!spheres_overlap(b.x, b.y, b.z, b.radius, collision.x, collision.y, collision.z, radius))
            continue;
        int32_t touched = 0;
        for_each_sphere_of(b.ownerKey, [&](const CollisionSphere &s, uint8_t) {
            if (b.ownerKey == KIND6_KEY && s.radius == KIND6_SKIPPED_RADIUS)
                return;
            if (!spheres_overlap(s.x, s.y, s.z, s.radius, collision.x, collision.y, collision.z, radius))
                return;
            if (b.ownerKey == currentDigger)
                objectPass.playerHit = 1;
            if (b.ownerKey == CARRIER_OWNER)
                objectPass.carrierHit = 1;
            heading_to(collision.x, collision.z, s.x, s.z);
            touched = 1;
        });
        // Adds 1 however many detailed spheres of this entry were hit. The pass applies no damage;
        // it reports through the count and the two hit flags.
        owners += touched;
    }
    if (!deflection_window_open()) {
        collision.narrowed = 1;
        collision.touched = 1;
    }
    close_window_if_squeezed();
    return owners;
}

void damage_at_explosion(int32_t strength, int32_t radius)
{
    // The casts make the scaling unsigned, where a large product wraps instead of being undefined
    // as signed overflow.
    damage_buildings_in_radius(radius, (uint32_t)collision.x * 2048, (uint32_t)collision.y * 2048,
                               (uint32_t)collision.z * 2048, strength);
}

uint16_t clear_heading(uint16_t h)
{
    const int32_t lo = collision.deflectionLow, hi = collision.deflectionHigh;
    int32_t r;
    // Starts from the window edge nearer to h and steps 120 inward: for a window of 1000 to 3000,
    // h 2900 gives 2880. Near the ends the step wraps by 4095, so an upper edge of 50 gives 4025
    // and a lower edge of 4000 gives 25.
    if (heading_distance(h, hi) < heading_distance(h, lo))
        r = hi < EDGE_MARGIN ? hi + WRAP_MARGIN : hi - EDGE_MARGIN;
    else
        r = lo >= WRAP_LOW ? lo - WRAP_MARGIN : lo + EDGE_MARGIN;
    // When lo is above hi the window runs through 0, and the outside is the gap between them. In a
    // window narrower than the margin, such as 1000 to 1100, the step leaves the far side and the
    // fallback heading is used.
    const bool outside = lo <= hi ? (r < lo || r > hi) : (r > hi && r < lo);
    return outside ? get_deflection_heading() : (uint16_t)r;
}

void floor_height_at(int32_t x, int32_t z, int16_t speed, uint16_t heading)
{
    // Despite the name no height is computed: the moved point goes into objectPass, and the
    // caller's own x and z stay unchanged.
    advance_along_heading(heading, speed, &x, &z, 0.0f);
    objectPass.movedX = x;
    objectPass.movedZ = z;
}

void heading_to(int32_t x1, int32_t z1, int32_t x2, int32_t z2)
{
    const int32_t h = heading_between(x1, z1, x2, z2);
    // The bounds lie a quarter turn either side of the line and are passed unwrapped: h 500 gives
    // 1524 and -524.
    set_deflection_window(h + 1024, h - 1024);
}

int32_t point_in_triangle_xz(int32_t x, int32_t z, int32_t x0, int32_t z0, int32_t x1, int32_t z1, int32_t x2,
                             int32_t z2)
{
    return point_in_triangle_float(x, z, x0, z0, x1, z1, x2, z2);
}

int32_t nearest_surface_height(int32_t x, int32_t z, int32_t y)
{
    // Starting 120 above y lets a surface slightly higher than the point count as well.
    const int32_t probe = y + PROBE_RISE;
    uint8_t surface = 0;
    uint8_t key = 0;
    int32_t terrain = 0;
    const uint8_t *hit = nullptr, *cell = nullptr;
    const int32_t floor = find_floor_height(x, z, probe, 0, &surface);
    const int32_t top = find_object_top_height(x, z, probe, 0, &key);
    const int32_t found = find_terrain_height(x, z, probe, &terrain, &surface, &hit, &cell);
    const int64_t df = std::llabs((int64_t)floor - probe), dt = std::llabs((int64_t)terrain - probe),
                  dob = std::llabs((int64_t)top - probe);
    int32_t result;
    nearestSurfaceOwner = 0;
    // Terrain wins ties, then the floor wins over an object's top. With y 1000 the probe is 1120;
    // terrain at 900, floor at 1000 and a top at 1100 lie 220, 120 and 20 away, so the top is
    // returned along with its owner.
    if (found && !(dob < dt) && !(df < dt)) {
        result = terrain;
    } else if (!found && floor == NO_HEIGHT && top == NO_HEIGHT) {
        result = y;
    } else if (dob < df) {
        result = top;
        nearestSurfaceOwner = key;
    } else {
        result = floor;
    }
    return result < 0 ? 0 : result;
}

// ---- Keyed spheres ----

void clear_keyed_spheres()
{
    for (KeyedSphere &k : keyedSpheres)
        k = {-1, 0, 0, 0, 0};
}

void set_keyed_sphere(int32_t id, int32_t x, int32_t y, int32_t z, int32_t radius)
{
    KeyedSphere *slot = nullptr;
    // An existing entry is looked for before a free slot, so an id is updated in place and not
    // stored twice. With the table full a new id is dropped. -1 marks a free slot and cannot serve
    // as an id.
    for (KeyedSphere &k : keyedSpheres)
        if (k.id == id)
            slot = &k;
    for (KeyedSphere &k : keyedSpheres)
        if (!slot && k.id == -1)
            slot = &k;
    if (slot)
        *slot = {id, x, y, z, radius};
}

void remove_keyed_sphere(int32_t id)
{
    for (KeyedSphere &k : keyedSpheres)
        if (k.id == id)
            k.id = -1;
}

int32_t has_keyed_sphere(int32_t id)
{
    for (const KeyedSphere &k : keyedSpheres)
        if (k.id == id)
            return 1;
    return 0;
}

// ---- The triangle pool ----

void reset_box_pool()
{
    // Moves the end marker only; runs handed out earlier will be overwritten by the next ones.
    boxPoolStart = boxPoolEnd = boxPool;
}

CollisionTriangle *add_box_run(const uint8_t *records, int32_t count, uint16_t owner)
{
    // Checked before anything is written: with 250 slots used, a run of 7 is fatal.
    if (count < 0 || count > boxPool + BOX_POOL_SLOTS - boxPoolEnd)
        port_fatal("level %d: %d block triangles do not fit the pool (%d left)", levelno, count,
                   (int)(boxPool + BOX_POOL_SLOTS - boxPoolEnd));
    CollisionTriangle *first = boxPoolEnd;
    for (int32_t i = 0; i < count; i++) {
        const uint8_t *record = records + BOX_RECORD_BYTES * i;
        boxPoolEnd = make_collision_triangle(boxPoolEnd, record, owner, 0, 0, 0, 0, record[20], 0);
        // boxPoolEnd has already moved past the new triangle, so index -1 is the one just made.
        boxPoolEnd[-1].active = 1;
    }
    return first;
}

void clear_box_hits(CollisionTriangle *first, CollisionTriangle *last)
{
    for (CollisionTriangle *t = first; t < last; t++)
        t->active = 0;
}

// ---- Effect starters ----

void spawn_explosion_smoke(int32_t x, int32_t y, int32_t z)
{
    start_still_effect(SMOKE_ROW, SMOKE_SCALE, x * 2048, y * 2048, z * 2048, 0);
}

void spawn_effect_at(int32_t x, int32_t y, int32_t z)
{
    // These coordinates are 32 times coarser than those of spawn_explosion_smoke, hence 65536
    // instead of 2048.
    start_still_effect(PICKUP_ROW, PICKUP_SCALE, x * 65536, y * 65536, z * 65536, 0);
}

void spawn_table_effect(int32_t x, int32_t y, int32_t z, int32_t row, int32_t scale)
{
    start_still_effect(row, scale, x * 2048, y * 2048, z * 2048, 0);
}

void spawn_table_effect_option(int32_t x, int32_t y, int32_t z, int32_t row, int32_t scale)
{
    start_still_effect(row, scale, x * 2048, y * 2048, z * 2048, 1);
}

void spawn_level23_effect(int32_t *x, int32_t *y, int32_t *z)
{
    if (levelno != LEVEL_23)
        return;
    int32_t z_wrapped = 0;
    // Crossing an edge moves the caller's point to the opposite side, well inside both limits, so
    // it does not jump straight back on the next call.
    if (*x > 86400) {
        *x = 11200;
        chaseCamera.cut = 1;
    } else if (*x <= 9600) {
        *x = 84800;
        chaseCamera.cut = 1;
    }
    if (*z > 80000) {
        *z = 17600;
        z_wrapped = 1;
    } else if (*z < 16001) {
        *z = 78400;
        z_wrapped = 1;
    }
    if (z_wrapped)
        chaseCamera.cut = 1;
    // A cut that was already set on entry starts the effect too, even when nothing wrapped here.
    if (z_wrapped || chaseCamera.cut)
        start_still_effect(SMOKE_ROW, LEVEL23_SCALE, *x * 2048, *y * 2048, *z * 2048, 1);
}

void damage_buildings_near_carrier(int32_t radius)
{
    int32_t carrier[3];
    carrier_position(carrier);
    for (BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        if (b->destroyed)
            continue;
        // radius is in units 32 times coarser than the positions: 100 reaches 3200. The blast is
        // placed on the building's own position, so its distance from the carrier does not weaken
        // it.
        if (distance3(b->x, b->y, b->z, carrier[0], carrier[1], carrier[2]) <= (int64_t)radius * 32)
            damage_buildings_in_radius(CARRIER_RADIUS, (uint32_t)b->x * 2048, (uint32_t)b->y * 2048,
                                       (uint32_t)b->z * 2048, CARRIER_STRENGTH);
    }
}
