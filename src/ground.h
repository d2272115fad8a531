// Ground contact: every digger stands on three contact points. Each frame
// the driven digger's module moves it along the ground and then finds the
// ground under the three points (the level's floor triangles, the mounts'
// top triangles and the terrain cells, the nearest to the point's last
// height winning), lets points that left the ground fly and land with a
// bounce, derives the height and the body's pitch and roll, places the
// shadow, classifies the surfaces (two fail the level) and puts a digger
// that left the level's bounds back at its spawn record. Heights are 1/32
// units; a search that finds nothing answers NO_HEIGHT.
#pragma once

#include <cstdint>

struct DiggerState;

constexpr int32_t NO_HEIGHT = 99999999;
// A degenerate triangle's height: it loses to any real one.
constexpr int32_t FLAT_TRIANGLE_HEIGHT = -9999999;
constexpr int32_t OBJECT_TOP_SLOTS = 100;

// A mount's published top triangle: world vertices (fine units), the same
// in the mount's model coordinates, and its owner (the mount's kind).
struct ObjectTopTriangle {
    int32_t world[3][3];
    int16_t model[3][3];
    uint16_t key;
};

// The ground module's state: this call's contact scratch and the physics
// values the modules set each frame.
struct Ground {
    uint8_t ptAirborne[3];
    int32_t ptHeight[3];
    int32_t ptGround[3];
    uint8_t ptSurface[3];
    uint8_t ptMountKey[3];
    uint8_t singlePoint;
    uint16_t modelAngleX, modelAngleY, modelAngleZ;
    float gravity;
    uint8_t landingThreshold;
    uint8_t bounceDivisor;
    uint8_t landingSound;
    uint8_t levelHasMounts;
    uint8_t levelFailed;  // a fatal surface was touched: the level's failure signal
    uint8_t respawned;
    uint8_t currentSurface;
    const uint8_t *lastTerrainTriangle;
    ObjectTopTriangle objectTops[OBJECT_TOP_SLOTS];
    ObjectTopTriangle *objectTopsEnd;
    int32_t levelTriangleHeight;  // find_level_triangle_height's answer
    uint8_t stepUp;               // kind 9 faces a step: a drop of over 1700 is a fall
    int32_t buildingTopHeight;    // find_building_top_height's answer, or the water a shadow lies on
    int32_t mountLocal[2];        // the last mount query's answers (x, z)
    int32_t mountWorld[2];
};
extern Ground ground;
// Level start: the scratch and flags cleared, the object tops emptied.
void ground_reset();
// Empties the object-top list.
void clear_object_tops();

// Whether (x, z) lies in the triangle P1 P2 P3 (single precision): for each
// edge P1-P2, P1-P3, P2-P3 the point's cross product has the strict sign of
// the inner point ((P2 + P3) / 2 + P1) / 2; a zero cross product passes.
int32_t point_on_inner_side(float px, float pz, float ax, float az, float bx, float bz, float cx, float cz,
                            float u, float v);
int32_t point_in_triangle_float(int32_t x, int32_t z, int32_t x1, int32_t z1, int32_t x2, int32_t z2, int32_t x3,
                                int32_t z3);

// The height of the triangle's plane at (x, z) (vertices as x, y, z; the
// plane's height wherever it lies above -1000), FLAT_TRIANGLE_HEIGHT for a
// degenerate one.
int32_t triangle_height(int32_t x, int32_t z, const int32_t v[3][3]);

// The nearest heights to ref under (x, z) (a later triangle wins a tie), or
// NO_HEIGHT. The floor answers the triangle's surface, the object tops the
// owner (skipping kind's own).
int32_t find_floor_height(int32_t x, int32_t z, int32_t ref, int32_t default_surface, uint8_t *surface);
int32_t find_object_top_height(int32_t x, int32_t z, int32_t ref, int32_t kind, uint8_t *key);
// The terrain cell's nearest height (a triangle with its stop flag ends the
// search); 0 when the cell holds none or lies outside the grid.
int32_t find_terrain_height(int32_t x, int32_t z, int32_t ref, int32_t *height, uint8_t *surface,
                            const uint8_t **hit, const uint8_t **cell);

// The ground under contact point i at (x, z): steps up to 120 above c are
// ground; fills the point's scratch; never below 0.
int32_t find_ground(int32_t i, int32_t x, int32_t z, int32_t c, int32_t kind, DiggerState *state,
                    int32_t default_surface);

// One contact point's frame on the ground, and in the air.
void step_grounded_point(int32_t i, int32_t x, int32_t z, int32_t kind, DiggerState *state);
void step_airborne_point(int32_t i, int32_t x, int32_t z, int32_t kind, DiggerState *state);

// The frame's ground step at the moved position (x, z): respawn outside the
// bounds, the three points, the height (*out_y), the body angles, the
// shadow, the surfaces, the failure signal and the mount sampling.
void move_on_ground(int32_t x, int32_t z, int32_t *out_x, int32_t *out_z, int32_t *out_y, int32_t kind,
                    int32_t half_length, int32_t half_width, DiggerState *state);

// At spawn: the three points on the object tops or the terrain, their
// heights, the surfaces and the ride link; *y the digger's height.
void settle_on_ground(DiggerState *state, int32_t *y, int32_t x, int32_t z, int32_t kind);

// A parked digger (or a spot being tried) flat on the ground found from the
// reference *y; the surfaces are surface.
void settle_parked(DiggerState *state, int32_t *y, int32_t x, int32_t z, int32_t kind, int32_t surface);

// The three mount offsets' grounds into the digger's ride link.
void sample_mount_points(int32_t x, int32_t z, int32_t kind, DiggerState *state);

// ---- Mounts ----

// A mount's top list: count, matrix count n (s16 each), n bone-matrix byte
// offsets (s32), then count triangles of ten s16 (three model-space
// vertices and a spare). Publishes them for key: each triangle reuses the
// next record of key after the previous one, or is appended; model and world
// vertices (through the n matrices of bones) are stored. A list running past
// list_end, an offset past bone_bytes or a 101st record is fatal.
void publish_mount_top(int32_t key, const uint8_t *list, const uint8_t *list_end, const uint8_t *bones,
                       uint32_t bone_bytes);

// (x, z) in the world mapped into mount key's model coordinates through the
// top triangle that holds it (a vertex maps exactly; else the affine map in
// single precision, rounded). Returns x and writes *local_z; a point off
// the mount answers the previous query's values. mount_local_to_world is the
// inverse, searching the model coordinates.
int32_t mount_world_to_local(int32_t key, int32_t x, int32_t z, int32_t *local_z);
int32_t mount_local_to_world(int32_t key, int32_t local_x, int32_t local_z, int32_t *z);
// The same with 16-bit results.
int16_t get_mount_local(int32_t key, int32_t x, int32_t z, int16_t *local_z);
int16_t get_mount_world(int32_t key, int32_t local_x, int32_t local_z, int16_t *z);

// A rider's new heading after its mount moved: p and q are its position and
// contact point 0 in the mount's coordinates (kept before the move), offset
// its contact point 0; the turn is twice the half-chord angle between the
// old and new place of the point, taken toward the side that fits best.
uint16_t ride_heading(int32_t mount, int32_t px, int32_t pz, int32_t qx, int32_t qz, const int16_t offset[2],
                      uint16_t heading);

// The nearest height to ref among the level's second triangle list under
// (x, z) (a later one wins a tie): 1 with ground.levelTriangleHeight set,
// else 0.
int32_t find_level_triangle_height(int32_t x, int32_t z, int32_t ref);

// A building top under (x, z) at or below y: walks the buildings in list
// order; one takes part when its footprint rectangle holds (x, z), bounds
// included, and offers the nearest of its standing part triangles under the
// point at or below y (a later one wins a tie). The last building in the
// list with such a triangle decides: 1 with ground.buildingTopHeight set,
// else 0.
int32_t find_building_top_height(int32_t x, int32_t y, int32_t z);

// The level's failure signal as the level frame reads it: a fatal surface
// was touched.
int32_t level_end_contact();
