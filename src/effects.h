// Sprite effects: up to 16 short camera-facing pictures of one to four
// square tiles whose texture changes every frame (smoke, sparks, dust,
// bursts). spawn_effect starts one; draw_effects moves every live effect
// once a level frame, builds its picture into one of the two effect lists of
// the frame's parity and ages the frame-texture cache that the common
// one-tile effects keep their frames in.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

// One kind of effect (the game's static rows).
struct EffectDescriptor {
    int16_t palette;     // texture id copied raw into the slot's palette area; -1 none
    uint8_t columns, rows;
    uint16_t kind;       // load_texture_dl's type: texel size code, format << 8
    uint8_t colour[4];
    uint16_t width, height; // texels, and the tile's size in model units
    uint16_t frames;
    const uint16_t *ids; // frames x tiles ids: frame by frame, tiles row by row
};

constexpr int EFFECT_TABLE_ROWS = 28;
constexpr int EFFECT_CACHED_ROWS = 8;
// The game's rows, ended by a null; the rows whose frames may be cached
// (keys 1 to 8), ended by a null.
extern const EffectDescriptor *const effectTable[EFFECT_TABLE_ROWS + 1];
extern const EffectDescriptor *const cachedEffectList[EFFECT_CACHED_ROWS + 1];

// The rows of the effects the game's modules start by name.
constexpr int32_t EFFECT_ROW_GROUND_SHOCK = 4;
constexpr int32_t EFFECT_ROW_PUFF = 5;
constexpr int32_t EFFECT_ROW_DUST = 6; // kind 2's dust and dust puff
constexpr int32_t EFFECT_ROW_FLAME = 16;
constexpr int32_t EFFECT_ROW_JET_PUFF = 18;

// effectTable[row]; null outside 0..27.
const EffectDescriptor *effect_table_row(int32_t row);
// The row of a descriptor of the table; -1 for any other.
int32_t effect_row_of(const EffectDescriptor *descriptor);

constexpr int EFFECT_SLOTS = 16;
constexpr int EFFECT_BLOCKS = 16;
constexpr uint32_t EFFECT_BLOCK_BYTES = 4096;
// A palette copy takes at most the first 256 bytes; the rest of the area
// stays 0, so a decoder reading entries past them reads 0.
constexpr uint32_t EFFECT_PALETTE_COPY = 256;
constexpr uint32_t EFFECT_PALETTE_BYTES = 4096;
constexpr int EFFECT_LIST_COMMANDS = 384;
constexpr int32_t EFFECT_FIXED_FLOOR = -65536000; // -32000 units: never bounces

struct EffectSlot {
    const EffectDescriptor *descriptor;
    int32_t scale;         // 16.16
    int32_t x, y, z;       // game coordinates x 2048
    int32_t ax, ay, az;
    int32_t vx, vy, vz;
    int32_t floor;
    uint8_t owner, point;  // attached: the model point followed
    uint8_t frame;
    uint8_t active;
    uint8_t mode;          // 1 attached, else free
    uint8_t depthTested;
    uint8_t age;           // frames since the start or the last bounce
    uint8_t blocks[4];
    uint8_t lateList;      // 0 list A, else list B
};

// A cached frame texture: key 0 free, else the descriptor's 1-based place
// in cachedEffectList.
struct EffectCacheEntry {
    uint8_t texture[EFFECT_BLOCK_BYTES];
    int32_t key;
    uint16_t age;
    uint8_t frame;
    uint8_t spare[9];
};
static_assert(sizeof(EffectCacheEntry) == 4112, "a cache entry takes 4112 bytes of the pool");

struct Effects {
    EffectSlot slots[EFFECT_SLOTS];
    uint8_t blockFlags[EFFECT_BLOCKS];
    EffectCacheEntry *cache, *cacheEnd;
    uint16_t cacheFree;
};
extern Effects effects;

// Starts an effect in the first idle slot with enough free blocks for its
// tiles; 1 when started, else 0 (nothing changes). Mode 1 attaches it to
// model point (a, b): with c non-zero the point is taken once and the
// effect stays there (no motion, fixed floor); with c zero it follows the
// point. Any other mode: a, b, c are the position.
int32_t spawn_effect(const EffectDescriptor *descriptor, int32_t scale, int32_t mode, int32_t a, int32_t b,
                     int32_t c, int32_t vx, int32_t vy, int32_t vz, int32_t ax, int32_t ay, int32_t az,
                     int32_t floor, uint8_t depth_tested, uint8_t late_list);
// Every live effect jumps to its last frame (drawn once more, then ends).
void end_all_effects();
// Live slots, 0 to 16.
int32_t count_active_effects();

// Level set-up: no cache, every slot idle, every block free.
void reset_effect_caches();
// The end of initlevel: the cache from the pool top, as many entries as fit
// below the level kind's limit (base + 1,911,040, or 1,849,600 on kind 32)
// measured from the console's pool top, and never past the pool's end.
void init_effect_caches();

// Once a level frame: moves each live effect, draws it into list A or B of
// the frame's parity, advances its frame, ends the lists and ages the
// cache. An effect the list has no room for is moved but not drawn.
void draw_effects();
// List A (which 0) or B of a parity, as the last draw_effects built it.
GfxCommand *effects_list(int32_t parity, int32_t which);

// One free effect's step of motion (part of draw_effects): the bounce at or
// below the floor, the age, the velocities' advance.
void move_free_effect(EffectSlot *slot);
// The pitch that turns an effect at (x, y, z) (game coordinates) towards a
// camera at (cx, cy, cz) (the same units, x 2048, read unsigned): a 12-bit
// angle.
uint16_t effect_pitch(int32_t cx, int32_t cy, int32_t cz, int32_t x, int32_t y, int32_t z);
