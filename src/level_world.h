// The level world as the framework meets it: the level's set-up from its
// image, the level state the rest of the world reads, the start view and
// the per-frame zone queries.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

// The whole set-up of a freshly loaded level image (see load_level_file),
// in its fixed order: header, textures, sections, resets, spawns, features.
// save is the level save when the level resumes a saved state, else null.
// The image is checked before each part is read; a fault is fatal.
void setup_level(uint8_t *header, uint8_t *save);

// Copies the grid parameters and pointers into the level state and clears
// the per-level tables.
void read_level_header(uint8_t *header);

// Spawns every digger of the spawn list by its kind and settles the start
// digger kind.
void spawn_level_diggers(uint8_t *header);

// Sets the chase camera's distance and height from the start digger kind's
// row of the start-view table; returns the row's third value.
int32_t set_start_view();

// Once a level frame: the player's zone gives the chase camera its base
// height, or (zone 3000) its high view.
void update_player_zone(uint8_t *header);

// The height (fine units) of the highest object-254 zone holding level
// object 254, -32 when none.
int32_t find_object254_zone_height(uint8_t *header);

// With the ghost on: the ghost's model and its bone buffer from the pool.
void load_ghost_model();

// With the level's token: model 152 moved to the token's place.
void load_token_model();

// What the level's display list sets segment 8 to: the level image's first
// byte (its vertex loads are offsets from it); null before a level is set up.
uint8_t *level_segment8_address();

// The level's static list of layer 0-3 (header words 36-39); an end alone
// before a level is set up.
GfxCommand *level_static_layer_list(int32_t layer);

// The processor's status register (the scheduler reads it).
uint32_t read_status_register();

// ---- Level state (written by the set-up, read all through the level) ----

struct LevelGrid {
    int32_t cols, rows;
    int32_t cellWidth, cellDepth; // fine units
};
struct LevelState {
    uint8_t *header;
    uint8_t *save;
    LevelGrid objectGrid, terrainGrid, wallGrid;
    float baseValue;       // the physics base value (word 6)
    int16_t bounds[4];     // x lowest, z lowest, x highest, z highest (whole units)
    uint8_t *dataStart;    // header + 200
    uint8_t *terrainTriangles2Start, *terrainTriangles2End;
    uint8_t *spawnList, *spawnListEnd;
    uint8_t *hintRecords, *hintRecordsEnd;
    uint8_t *object254Zones;
    uint8_t startDiggerKind;
    uint8_t carrierPresent, setpiecePresent, object254Present;
    uint8_t kindFlag;      // a spawned digger is of kind 6, 7, 11, 17 or 18
    // The ghost's and the token's models as loaded.
    uint8_t *ghostModel, *ghostVertices, *ghostList, *ghostBones;
    uint8_t *tokenVertices, *tokenList;
};
extern LevelState levelState;

// The level header's layer mode, as the set-up read it.
extern int32_t levelLayerMode;

// The start point's position (the spawn list's kind-0 record; 0 without
// one), which the level start gives the chase camera to follow.
extern int32_t levelStartPosition[3];

// Tests: the level state back to zero.
void level_world_reset();
