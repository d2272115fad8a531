// The level's two families of movable objects. Explosives stand on the
// ground; a digger that reaches one lights its fuse and pushes it, and it
// goes off when the fuse runs out, when it strikes a building or when it
// touches the carrier: smoke, sound, a camera shake and area damage to the
// buildings around it five frames later. Blocks are pushed into slots of
// their kind: close enough, a block slides onto the slot's centre, drops in
// with a bounce and fills the slot; the filled required slots are part of
// the level-won test. Both families slide with friction, bounce off the
// world and the buildings, ride on a digger they rest on, and are solid
// spheres for the driver on foot.
//
// The second family's three display lists (room for the widened commands)
// and their vertices are filled once at boot from hd_code's data; each
// list's first command loads vertices (the third list loads the second's).
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

#include <cstdint>

struct GfxFrame;
struct SoundState;

extern GfxCommand explosive2Lists[3][40];
extern Vtx explosive2Vertices[3][20];

constexpr int EXPLOSIVE_SLOTS = 20;
constexpr int BLOCK_SLOTS = 8;
constexpr int SLOT_SLOTS = 8;
constexpr int REQUIRED_SLOTS = 8;

struct Explosive {
    int32_t x, y, z;          // fine units; y on the surface
    uint16_t heading;         // 12-bit
    uint8_t kind;             // 0 or 1
    int16_t fuse;             // frames left
    int16_t fuseLength;       // frames
    int32_t lit;              // the level frame it was lit at; 0 not lit
    uint8_t active;           // until it goes off
    uint8_t countdown;        // frames from going off to the area damage
    uint16_t radius;          // area radius, whole units
    uint16_t strength;
    int16_t speed;            // push speed, fine units a frame
    uint16_t blink;           // 0..255, the blend of the two textures
    uint8_t blinkDown;
    uint8_t surfaceOwner;     // owner key of the surface it rests on
    uint8_t mounted;
    int16_t mountX, mountZ;   // in the mount's model coordinates
    void *textures[4];        // the sides' pair, then the top's
    Vtx *vertices;            // its eight box corners, in the level pool
    SoundState *fuseSound;
    SoundState *slideSound;
};

struct Block {
    int32_t x, y, z;          // fine units
    int16_t speed;
    uint16_t heading;
    uint8_t kind;             // 0..2
    uint8_t settled;
    uint8_t snapping;
    uint8_t slot;             // the slot it snaps into
    int32_t bounce;
    int32_t dropTime;
    int32_t dropStart;        // y at the drop's start
    int32_t distanceLeft;     // ground distance to the slot's centre
    uint8_t surfaceOwner;
    uint8_t mounted;
    int16_t mountX, mountZ;
    void *texture;
    SoundState *slideSound;
};

struct CollisionTriangle;
struct Slot {
    int32_t x, y, z;          // fine units
    int32_t floor;            // y less the kind's depth
    uint8_t kind;
    uint8_t taken;
    CollisionTriangle *first, *end;
};

struct RequiredSlot {
    int32_t x, y, z;          // fine units
    int16_t corners[4][3];    // whole units: x, z +- 40 at (-,-), (+,-), (-,+), (+,+)
    uint8_t filled;
    uint8_t slot;
};

struct ExplosivesState {
    Explosive explosives[EXPLOSIVE_SLOTS];
    int32_t explosiveCount;
    Block blocks[BLOCK_SLOTS];
    int32_t blockCount;
    Slot slots[SLOT_SLOTS];
    int32_t slotCount;
    RequiredSlot required[REQUIRED_SLOTS];
    uint8_t requiredCount;
    // Last frame's player position and digger kind, each family its own;
    // the second also keeps the carrier's position.
    int32_t last[3];
    uint8_t lastKind;
    int32_t last2[3];
    int32_t lastCarrier[3];
    uint8_t lastKind2;
};
extern ExplosivesState explosives;

// ---- Level set-up ----

// The first family from its records (12 bytes each, native order: x, y, z
// s16 whole units; kind, fuse seconds u8; area radius, strength u16). A
// partial record, more than 20, or a kind past 1 is fatal, naming the level
// and the section.
void init_explosives(uint8_t *records, uint8_t *end);
// The second family from its section (block count, 8-byte blocks, slot
// count, 10-byte slots each followed by its 22-byte triangle records). More
// than 8 blocks, slots or required slots, a block kind past 2, or records
// past the section are fatal, naming the level and the section.
void init_explosives2(uint8_t *section, uint8_t *end);

// ---- Each level frame, with the current digger kind ----

void update_explosives(int32_t kind);
void update_explosives2(int32_t kind);
// The mounted objects follow their mount of that kind.
void ground_explosives(int32_t kind);
void ground_explosives2(int32_t kind);

// ---- Entering and leaving a digger ----

// The objects resting on a digger of kind (of the first family only the
// active ones) stop and ride on it.
void touch_explosives(int32_t kind);
void touch_explosives2(int32_t kind);
// Nothing rides any more.
void clear_explosive_flags();
void clear_explosive2_flags();

// ---- The collision's tests (fine units) ----

// Raises the collision's touched flag when the point lies within an active
// explosive's pass radius.
void explosives_near(int32_t x, int32_t y, int32_t z);
// The same with an extra radius r, passing over mounted objects (and
// settled blocks).
void explosives_near_radius(int32_t x, int32_t y, int32_t z, int32_t r);
void explosives2_near(int32_t x, int32_t y, int32_t z, int32_t r);

// Explosive n goes off: smoke, the sounds, a camera shake, and its area
// damage five frames later.
void set_off_explosive(int32_t n);

// ---- Required slots ----

// The required slot not yet filled nearest from (closer than *best, which
// it lowers; distances rounded to the nearest unit), with its corner
// points; null for none.
const void *nearest_required_slot(const int32_t from[3], int32_t *best, const int16_t **corners);
// Whether every required slot of the level is filled.
int32_t required_slots_filled();

// ---- Drawing (from the frame's list) ----

GfxCommand *draw_explosives(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_explosives2(GfxCommand *p, GfxFrame *frame);

// ---- The boxes the movable objects and the pickups share ----

// A box's eight corners (box: low and high corner, whole units) moved by (x,
// y, z): corner k has x high for k & 1, z high for k & 2, y high for k & 4;
// texture coordinates 0 or side - 1 texels along x and z; white.
void build_object_box(Vtx *v, const int16_t box[2][3], int16_t x, int16_t y, int16_t z, int32_t side);
// One 16-bit RGBA texture of width x height texels loaded into tile, its
// TMEM words from tmem.
GfxCommand *load_object_texture(GfxCommand *p, const void *image, int32_t tile, uint32_t tmem, uint32_t width,
                                uint32_t height);
// The loaded box's four sides, and its top.
GfxCommand *draw_box_sides(GfxCommand *p);
GfxCommand *draw_box_top(GfxCommand *p);

// ---- Diagnostics ----

// The digest's "tnt" and "blk" keys, with 1 to 20 (8) objects.
void explosives_digest_keys();

// Tests: no objects, nothing remembered.
void explosives_reset();
