// Collision: the world's triangles in collision units (an eighth of a whole
// unit), the diggers' spheres (fine units), and the check of one digger at a
// time against the buildings, the movable objects, the wall kinds, the model
// triangles and the grid walls, and against the other diggers and the keyed
// spheres. Each touch narrows the deflection window, the headings the digger
// may still move in.
#pragma once

#include <cstdint>

struct DiggerState;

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

// The normal (v0 - v1) x (v0 - v2), the plane constant -(v1 . normal), the
// normal's length and squared length (single precision) and the major axis
// (z, then y, then x on ties) from t's vertices.
void compute_triangle_plane(CollisionTriangle *t);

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

constexpr uint8_t SPHERE_FREE = 0xFF, SPHERE_POSITIONED = 1;
// The key's bounding sphere (null when it has none).
BoundingSphere *bounding_sphere_of(uint8_t key);
// Calls f(sphere, number) for key's positioned collision spheres, numbered
// from 1 in slot order.
template <typename F> void for_each_sphere_of(uint8_t key, F f)
{
    uint8_t number = 0;
    for (CollisionSphere &s : collisionSpheres) {
        if (s.state == SPHERE_FREE)
            break;
        if (s.ownerKey == key && s.state == SPHERE_POSITIONED)
            f(s, ++number);
    }
}

// The state of the check running now (one digger or one object at a time).
struct CollisionState {
    uint8_t key;                 // owner key being checked
    int32_t x, y, z;             // the centre, fine units
    uint16_t deflectionLow;      // the window; (0, 4095) is open
    uint16_t deflectionHigh;
    const int8_t *noDeflection;  // sphere numbers that do not narrow, ended by a negative value
    uint8_t effectSwitch, effectSize;
    int16_t speed, threshold;
    uint8_t effectSpawned;
    uint8_t ramFlag;             // read by the building contact
    uint8_t touched;
    uint8_t narrowed;            // the hit flag the digger modules read
    uint8_t diggerTouched;
    uint8_t squeezed;            // the window's width grew while narrowing
    uint8_t squeezeCounted;
    uint32_t deflectionFrame;    // the running frame count of the last narrowing
    uint8_t squeezeCounter;
    int32_t contact[3];          // the last contact point, collision units
    uint8_t group7Counter;       // at most 201
    uint8_t group7Flag;
    uint8_t eventByte;           // the level's event byte
    uint8_t crossing;            // the level's crossing bit
    uint8_t carrierTouched;
    uint8_t movedObject;         // key 200 passes over this object's own triangles
};
extern CollisionState collision;

// ---- Spheres ----

// Registers key's bounding sphere and collision spheres from a model's
// sphere section [start, end) (a u16 bounding radius, 2 spare bytes, then
// records of s16 x, y, z, u16 radius, u16 number, u16 n and n bone offsets);
// radii are scaled by (scale x 32) >> 16. A section shorter than its
// radius gives a bounding sphere of radius 0 and no spheres. Fatal, naming
// the key, past the slots or when a record runs past the section.
void add_collision_spheres(uint8_t key, const uint8_t *start, const uint8_t *end, int32_t scale);
// Appends a copy of the last used collision sphere.
void repeat_last_sphere();
// r1 + r2 > the distance between the centres.
int32_t spheres_overlap(int32_t x1, int32_t y1, int32_t z1, int32_t r1, int32_t x2, int32_t y2, int32_t z2,
                        int32_t r2);
// radius / the state's sphereDivisor, unless key is 255 or the divisor 1.
int32_t scale_radius_by_counter(int32_t radius, uint8_t key, const DiggerState *state);
// Kind 6's tool: the first collision sphere of key 6 with radius 957, or
// null.
const CollisionSphere *kind6_tool_sphere();
// 1 when kind 6's tool sphere exists.
int32_t has_kind6_sphere_957();
// The explosives' near tests at that sphere with radius 957.
void trigger_explosives_at_kind6_sphere();

// ---- Triangle tests (collision units) ----

// Drops the sphere's centre onto t's plane: 0 (outputs 0) when the plane
// lies farther than r, else 1 with the foot point, also kept as the last
// contact point.
int32_t project_on_triangle(int32_t x, int32_t y, int32_t z, int32_t r, const CollisionTriangle *t, int32_t *outX,
                            int32_t *outY, int32_t *outZ);
// The foot point inside t, or an edge within r, or vertex 0 within r.
int32_t sphere_hits_triangle(const CollisionTriangle *t, int32_t x, int32_t y, int32_t z, int32_t r);
// An edge (v0-v1, v0-v2, v1-v2) crossing the sphere, by the roots of the
// edge's line in [0, 1].
int32_t sphere_hits_triangle_edge(int32_t x, int32_t y, int32_t z, int32_t r, const CollisionTriangle *t);
// The point on the inner side of each edge, the inner point being
// ((P0 + P1) / 2 + P2) / 2.
int32_t point_in_triangle_2d(int32_t u0, int32_t v0, int32_t u1, int32_t v1, int32_t u2, int32_t v2, int32_t pu,
                             int32_t pv);
// The triangle and a point in the plane that drops t's major axis.
struct TriangleQuery {
    int32_t u[3], v[3];
    int32_t pu, pv;
};
void make_triangle_query(const CollisionTriangle *t, int32_t x, int32_t y, int32_t z, TriangleQuery *query);
int32_t run_triangle_query(const TriangleQuery *query);
// d >= round(distance from the point to vertex 0).
int32_t is_within_distance(const CollisionTriangle *t, int32_t x, int32_t y, int32_t z, int32_t d);
// The vertices in whole units (shifted right by 3) and their normal
// (p0 - p1) x (p0 - p2).
void coarse_normal(const CollisionTriangle *t, int64_t p[3][3], int64_t n[3]);
// The plane constant from the vertices in whole units.
int64_t triangle_plane_coarse(const CollisionTriangle *t);
// Source kind 1 (both sides respond) unless key is 7.
void set_triangle_sidedness(CollisionTriangle *t, uint8_t key);

// ---- The model triangles' switches ----

// The active byte of the first model triangle with that trigger key (0 when
// there is none).
int32_t is_key_triangle_active(uint8_t trigger);
// 0 as soon as a model triangle of that group key is switched off, else 1.
int32_t no_key_triangle_off(uint8_t group);
// Switches off the first model triangle with both keys (none: nothing).
void deactivate_key_triangle(uint8_t group, uint8_t trigger);

// ---- The deflection window ----

// Whether the window is open (0, 4095); whether sphere number n is in the
// running check's no-deflection list.
bool deflection_window_open();
bool in_no_deflection_list(uint8_t n);

// Narrows the window by (a, b) (each brought into 0..4095 by 4095); an open
// window takes (a, b) whole. A wider result is a squeeze: while the mode's
// frame counter runs it sets squeezed and, after a digger touch, counts once
// a check (the counter to 8 from 1, else up by one).
void set_deflection_window(int32_t a, int32_t b);
// The window's width measure: high - low (+ 4095 when it wraps), less 2048
// when an unwrapped width passes 2048.
int32_t angle_difference();

// ---- The world ----

// The wall cell of (x, z) (collision units) as a list ended by -1; empty
// outside the grid. A zero cell size traps.
const int32_t *find_wall_cell(int32_t x, int32_t z);
// Resolves sphere n (collision units) against the world: every triangle it
// touches narrows the window.
void collide_sphere_with_world(int32_t x, int32_t y, int32_t z, int32_t r, uint8_t key, uint8_t n);
// 1 at the first triangle the sphere touches.
int32_t sphere_hits_world(int32_t x, int32_t y, int32_t z, int32_t r, uint8_t key);
// Whether buildings of that kind are walls to key on this level (a row of
// the building collision table).
int32_t building_is_wall_to(int32_t building_kind, uint8_t key);
// Whether the building's sphere (fine units) lies closer than r + its radius
// to (x, y, z) (collision units).
struct BuildingState;
int32_t sphere_near_building(const BuildingState *building, int32_t x, int32_t y, int32_t z, int32_t r);
// The hit effect at the last contact point, once a check, when the speed is
// high enough and the effect is switched on.
void spawn_contact_effect();

// ---- One digger's check ----

// Starts a check at (x, y, z) (fine units): an open window, the flags
// cleared, the squeeze counter from the state's sphereDivisor, the hit sets
// reset (the previous one at the mode's frame 0, and when second is set for
// a key other than 255).
void begin_digger_collision(int32_t x, int32_t y, int32_t z, const int8_t *no_deflection, uint8_t second,
                            uint8_t effect_switch, uint8_t effect_size, int16_t speed, int16_t threshold,
                            uint8_t ram_flag, uint8_t key, DiggerState *state);
// The key's bounding sphere against the world, then, on a touch, each of its
// positioned collision spheres (numbered from 1).
void check_digger_collision();
// The key's spheres against the other diggers' and the keyed spheres.
void collide_digger(uint8_t key, DiggerState *state);
// Enter request = b unless b rides on kind 7 while kind 7's triangles are
// all switched on.
void set_enter_request(uint8_t b);
// Each level frame, before anything collides: the level's event byte
// (the last non-zero event byte of a touched triangle) back to 0.
void clear_collision_event();
// Raises the group-7 counter (at most 201) and sets the group-7 flag.
void count_group7_touch();
// After a hit: the sphere divisor from the squeeze, then the stopped digger
// nudged and a reversing one's window turned half round.
void collision_response(DiggerState *state);
