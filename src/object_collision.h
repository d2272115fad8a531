// The movable objects' collision passes: a pass begun at an object's point
// (the explosion point), tested against the world, the diggers' spheres and
// the buildings, whose deflection window tells the object where it may go;
// the damage such an object does to the building part it strikes; the keyed
// spheres objects register so that diggers collide with them; the triangle
// pool of the second family's slots; and the small starters of sprite
// effects other modules use.
#pragma once

#include <cstdint>

struct BuildingState;
struct CollisionTriangle;

// ---- A pass ----

// Begins an object's pass at (x, y, z) (fine units): open window, the point
// set, no squeeze, no hit effect, an empty no-deflection list, the touched
// and narrowed flags and the current hit-kind set cleared.
void begin_explosion(int32_t x, int32_t y, int32_t z);
// The sphere (fine units) against the world with the owner key; value
// becomes the object being moved. A squeeze closes the window (0, 0).
void test_explosion_hit(int32_t x, int32_t y, int32_t z, int32_t radius, uint8_t owner, uint8_t value);
// Whether the window is closed (0, 0).
int32_t explosion_window_closed();
// Strikes the buildings around the pass's point: only the first touched
// triangle of the whole call takes damage (when strength is non-zero),
// every touched one deflects. Non-zero when some triangle was touched.
int32_t damage_buildings_at_explosion(int32_t radius, int32_t strength);
// The damage of an object to the part owning triangle: a camera shake (10,
// 200), then, but on the switch building, strength / toughness added, the
// part's debris, and at 100 the part's destruction (a building already down
// earns its points no second time).
void strike_part(BuildingState *building, CollisionTriangle *triangle, int32_t strength);
// The diggers' and the carrier's spheres against the pass's point: the
// number of owners touched; each touched sphere blocks the half-turn
// towards it.
int32_t damage_diggers_at_explosion(int32_t radius);
// Queued area damage around the pass's point.
void damage_at_explosion(int32_t strength, int32_t radius);

// What the object passes found.
struct ObjectPass {
    uint8_t playerHit;  // a sphere of the driven digger was within reach
    uint8_t carrierHit;
    uint16_t strength;  // of the last building strike
    int32_t movedX, movedZ; // floor_height_at's ground point
};
extern ObjectPass objectPass;

// Blocks the half-turn towards (x2, z2) seen from (x1, z1): with h the
// heading between them (0 for equal points), the deflection window narrows
// by (h + 1024, h - 1024).
void heading_to(int32_t x1, int32_t z1, int32_t x2, int32_t z2);
// A heading near h that the window allows: 120 inside the nearer edge (the
// low edge on a tie), else the window's middle.
uint16_t clear_heading(uint16_t h);
// Moves the ground point (x, z) by speed along heading into objectPass.
void floor_height_at(int32_t x, int32_t z, int16_t speed, uint16_t heading);

// point_in_triangle_float under the level features' name.
int32_t point_in_triangle_xz(int32_t x, int32_t z, int32_t x0, int32_t z0, int32_t x1, int32_t z1, int32_t x2,
                             int32_t z2);

// The surface nearest above or below (x, y + 120, z) (fine units): the
// terrain unless a floor triangle or a moving object's top lies strictly
// nearer, y itself when nothing is found, never below 0. The owner key of
// the object whose top it is goes to nearestSurfaceOwner (0 otherwise).
int32_t nearest_surface_height(int32_t x, int32_t z, int32_t y);
extern int32_t nearestSurfaceOwner;

// ---- Keyed spheres ----

// A solid sphere the movable objects register (id -1: free).
struct KeyedSphere {
    int32_t id;
    int32_t x, y, z; // fine units
    int32_t radius;
};
constexpr int KEYED_SPHERE_SLOTS = 25;
extern KeyedSphere keyedSpheres[KEYED_SPHERE_SLOTS];
// The moving objects' spheres (nothing fills them: empty).
extern KeyedSphere *movingObjectSpheres, *movingObjectSpheresEnd;

// All free (initlevel).
void clear_keyed_spheres();
// The slot holding id, else the first free one, takes the sphere; with
// every slot held by other ids nothing is stored.
void set_keyed_sphere(int32_t id, int32_t x, int32_t y, int32_t z, int32_t radius);
void remove_keyed_sphere(int32_t id);
int32_t has_keyed_sphere(int32_t id);

// ---- The triangle pool ----

extern CollisionTriangle *boxPoolStart, *boxPoolEnd;
// The cursor back to the pool's start (the pool is the area from start on).
void reset_box_pool();
// n switched-on triangles from consecutive 22-byte records (owner as their
// owner part, byte 20 the next tag); returns the first of them.
CollisionTriangle *add_box_run(const uint8_t *records, int32_t count, uint16_t owner);
// Switches every triangle of [first, last) off.
void clear_box_hits(CollisionTriangle *first, CollisionTriangle *last);

// ---- Effect starters (positions in fine units unless noted) ----

void spawn_explosion_smoke(int32_t x, int32_t y, int32_t z);
// (whole units)
void spawn_effect_at(int32_t x, int32_t y, int32_t z);
// A free, still effect of the table's row: list A, list B.
void spawn_table_effect(int32_t x, int32_t y, int32_t z, int32_t row, int32_t scale);
void spawn_table_effect_option(int32_t x, int32_t y, int32_t z, int32_t row, int32_t scale);
// Level 23 only: wraps the point around the level's loop (setting the
// camera's cut) and starts a burst where z wrapped or the cut is set.
void spawn_level23_effect(int32_t *x, int32_t *y, int32_t *z);
// Area damage at every standing building within radius (whole units) of the
// carrier.
void damage_buildings_near_carrier(int32_t radius);
