// The level image's sections built into the world's records: grid walls,
// wall kinds, model triggers, terrain cells, floor triangles, light zones,
// the path blockers' outlines and the display-list fix-ups. Each builder
// runs once inside setup_level, in its order; the grid walls, wall kinds and
// floor groups take their records from the pool top and move it on, the
// others fill fixed arrays. Every builder checks the stored records against
// their section (and its room) before it reads or writes.
#pragma once

#include "port/host/gfx_command.h"
#include "src/collision.h"

#include <cstddef>
#include <cstdint>

// ---- Wall kinds ----

constexpr int WALL_KIND_SLOTS = 8;
constexpr int WALL_KIND_KEYS = 7;
struct WallKind {
    uint8_t keyCount;
    uint8_t keys[WALL_KIND_KEYS];
    CollisionTriangle *triangles[255];
    uint32_t word; // kind id in bits 16-23, triangle count in bits 24-31
};
extern WallKind D_803BD310[WALL_KIND_SLOTS];
extern WallKind *wallKindsEnd;
extern CollisionTriangle *wallKindTrianglesStart, *wallKindTrianglesEnd;

// ---- Trigger records and model triangles ----

constexpr int TRIGGER_RECORD_SLOTS = 64;
constexpr int TRIGGER_PAIRS = 98;
constexpr int TRIGGER_TRIANGLES = 8;
constexpr int TRIGGER_KEYS = 8;
constexpr int TRIGGER_EXTRA = 11;
struct TriggerRecord {
    uint8_t data[196]; // byte pairs, or six s32 a triangle then the range word
    uint8_t ownerKey;
    uint8_t mode;
    uint8_t count;
    uint8_t triangleCount;
    uint8_t keys[TRIGGER_KEYS];
    uint8_t extraCount;
    uint8_t extra[TRIGGER_EXTRA];
};
static_assert(sizeof(TriggerRecord) == 220, "a TriggerRecord is 220 bytes");
static_assert(offsetof(TriggerRecord, ownerKey) == 196, "the data take 196 bytes");
static_assert(offsetof(TriggerRecord, keys) == 200, "the trigger keys follow the four counts");
static_assert(offsetof(TriggerRecord, extraCount) == 208, "the extra count follows the keys");
extern TriggerRecord triggerRecords[TRIGGER_RECORD_SLOTS];
extern TriggerRecord *triggerRecordsEnd;

// The model-triangle array (trigger triangles first; the diggers' follow).
constexpr int MODEL_TRIANGLE_SLOTS = 110;
extern CollisionTriangle modelTriangles[MODEL_TRIANGLE_SLOTS];
extern CollisionTriangle *modelTrianglesEnd;

// ---- Grid walls ----

// Per layer: wall-cols x wall-rows + 1 pointers, entry i the first triangle
// of cell i, the last the layer's end.
extern CollisionTriangle **wallGrid[2];

// ---- Terrain cells ----

// terrain-cols x terrain-rows + 1 pointers: cell i's triangles run from
// entry i to 4 bytes before entry i + 1.
extern const uint8_t **terrainCells;

// ---- Floor triangles ----

struct FloorTriangle {
    int32_t vertex[3][3]; // fine units
    uint8_t surface;
};
extern uint8_t *floorMatrixBuffers[2];
extern FloorTriangle *floorTrianglesStart, *floorTrianglesEnd;

// ---- Light zones ----

constexpr int LIGHT_ZONE_SLOTS = 64;
constexpr int LIGHT_ZONE_KEYS = 15;
struct LightZone {
    int32_t x, y, z, radius;
    uint8_t mode;
    uint8_t building; // building number + 1, 0 for none
    uint8_t active;
    uint8_t keyCount;
    uint8_t light;
    uint8_t keys[LIGHT_ZONE_KEYS];
};
static_assert(sizeof(LightZone) == 36, "a LightZone is 36 bytes");
extern LightZone lightZones[LIGHT_ZONE_SLOTS];
extern LightZone *lightZonesEnd;
extern uint8_t ambientLight;

// ---- Path blockers ----

struct PathBlocker {
    int32_t x, y, z; // fine units
    uint8_t keys[4];
    uint8_t flag16;
    uint8_t unused[3];
    uint8_t halfSize;
    uint8_t level; // 0xFF ends the table
    int16_t corner[4][3];
    uint8_t spare[2];
};
static_assert(sizeof(PathBlocker) == 48, "a path blocker row is 48 bytes");
static_assert(offsetof(PathBlocker, level) == 21, "the level number is byte 21");
static_assert(offsetof(PathBlocker, corner) == 22, "the corners start at byte 22");
extern PathBlocker pathBlockers[];

// ---- Display lists ----

// The four layer lists (header words 36-39) after the fix-ups.
extern GfxCommand *levelHeaderLayers[4];

// ---- Builders, in setup_level's order ----

// Tests: no level's tables: the wall grids, terrain cells, floor buffers,
// floor and wall-kind triangles point nowhere (they point into a level's
// memory, which the next test may free or never load).
void level_sections_reset();

void build_wall_grid_layer1(const uint8_t *header);
void build_wall_grid_layer2(const uint8_t *header);
void build_wall_kinds(const uint8_t *header);
void build_model_triggers(const uint8_t *header);
void build_terrain_cell_table(const uint8_t *header);
void build_floor_triangles(const uint8_t *header);
void build_blocker_outlines();
void build_light_zones(const uint8_t *header);

// Relocates the calls from word 36 to word 33 (each target checked to be a
// command of the area), keeps the layer lists, and with the free camera on
// patches the render modes of the prefix and the first layer's lists.
void fix_level_display_lists(uint8_t *header);

// The free-camera patch of one list (to end, or to its end-of-list command
// when end is null) and, while depth is above 0, of the lists it calls.
void patch_list_render_modes(GfxCommand *list, GfxCommand *end, int depth);

// Loads frames 1 to n-1 of every animated texture group (word 11 to 12)
// with get_texture; frame 0 is named by the display lists.
void load_animated_texture_frames(const uint8_t *header);
