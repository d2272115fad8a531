// Models and placed instances: the vehicle and level-object models by id and
// by index, the building models through their ROM index, the list of placed
// instances the frame finds by kind, and the building translation. Model
// images are ROM input: every header word is checked against the image once
// it is loaded, and a fault is fatal, naming the model.
#pragma once

#include "port/host/gfx_command.h"

#include <cstddef>
#include <cstdint>

// A digger's or level object's model image, as loaded (native words, the
// display-list offsets rescaled to the widened list). Every field is an offset
// from the image's first byte.
struct VehicleModel {
    uint32_t points;      // model points, up to spheres
    uint32_t spheres;     // bounding radius and sphere records, up to spheresEnd
    uint32_t spheresEnd;
    uint32_t triangles;   // collision-triangle source
    uint32_t animations;  // 32 u16 offsets from this place
    uint32_t vertices;    // 16-byte vertices, up to bones
    uint32_t bones;       // bone buffer size, stored size, stored matrices
    uint32_t listArea;    // the display-list area, up to listAreaEnd
    uint32_t listAreaEnd;
    uint32_t entries[9];  // entry points into the area; entry 0 is its start
    uint32_t extraList;
};
static_assert(sizeof(VehicleModel) == 76, "a VehicleModel head is 19 words");
static_assert(offsetof(VehicleModel, listArea) == 28 && offsetof(VehicleModel, extraList) == 72);

// A building's model image (offsets from its first byte).
struct Model {
    uint16_t partCount;
    uint16_t radius;        // whole units
    uint8_t toughness;
    uint8_t debrisScale;
    uint8_t bonusItems;     // written at load
    uint8_t toppleFlag;
    int32_t points;
    uint8_t spare12;
    uint8_t unbreakablePart;
    uint16_t motionType;    // written at load; 0 for a standing building
    uint32_t listStart;     // display-list commands up to listEnd
    uint32_t textureListEnd;// the commands whose textures are loaded end here
    uint32_t listEnd;
    uint32_t footprintBox;  // four corners of s16 x, y, z
    uint32_t footprintRect; // s16 x low, z low, x high, z high
    uint32_t partTriangles; // 20-byte records up to textureGroups
    uint32_t textureGroups; // up to pivots
    uint32_t pivots;        // 8 bytes a part, up to debris
    uint32_t debris;        // 56-byte templates up to debris2, then up to groupDls
    uint32_t debris2;
    uint32_t groupDls;      // up to partHeights
    uint32_t partHeights;
    uint32_t partTops;      // s16 each, up to supports
    uint32_t supports;      // up to collisionTriangles
    uint32_t collisionTriangles; // 25-byte records (big-endian) up to collisionEnd
    uint32_t collisionEnd;
};
static_assert(sizeof(Model) == 80, "a Model head is 80 bytes; its vertices follow");
static_assert(offsetof(Model, toughness) == 4 && offsetof(Model, points) == 8 &&
              offsetof(Model, unbreakablePart) == 13 && offsetof(Model, motionType) == 14);
static_assert(offsetof(Model, listStart) == 16 && offsetof(Model, footprintBox) == 28 &&
              offsetof(Model, collisionTriangles) == 72);

// One placed digger or level object.
struct MoveableGeometry {
    uint8_t *vertices;
    uint8_t *bones[2];          // the instance's matrix buffers, by frame
    GfxCommand *lists[9];       // the model's own entry points
    GfxCommand *listCopies[9];  // the same in the instance's copy of the area
    GfxCommand *extraList;
    GfxCommand *blurCopy;       // the camera-trail blur's clone, when made
    int32_t kind;               // digger kind or level-object id
    int32_t light;              // 0-255, written by the object lighting
    int32_t x, y, z;            // fine units
    int32_t selfMove;           // the parked move runs while non-zero
};

constexpr uint32_t MOVEABLE_GEOMETRY_MAX = 32;
// The instance list in registration order, up to its end cursor.
extern MoveableGeometry moveableGeometry[MOVEABLE_GEOMETRY_MAX];
extern MoveableGeometry *moveableGeometryEnd;

// The ROM range of a model id's compressed image, and of an index of the
// second table; false when the table has no such row.
bool model_rom_range(int32_t id, uint32_t *start, uint32_t *end);
bool model_index_rom_range(int32_t index, uint32_t *start, uint32_t *end);

// The compressed-data scratch area holds the largest stored image of both
// tables; a larger range is fatal.
constexpr uint32_t MODEL_SCRATCH_BYTES = 0x2A90;

// Loads model id at the pool top (its two members decompressed one after
// the other; the top then rounded up to 8), binds its animated textures and
// loads its textures. Fatal on an id outside the table or a bad image.
VehicleModel *load_model(int32_t id);

// The same by the second table's index, without the binding.
VehicleModel *load_model_by_index(int32_t index);

// Files the next instance of model (kind, bone buffers b0 and b1), copies
// the model's display-list area to the pool top for it and, unless keep_blur
// is 0 on a main level, has the blur clone its list. Fatal past 32.
MoveableGeometry *register_model_instance(int32_t kind, int32_t keep_blur, uint8_t *b0, uint8_t *b1,
                                          VehicleModel *model);

// The first instance of kind; fatal when none is registered.
MoveableGeometry *find_moveable_geometry(int32_t kind);
// The same, null when none is registered.
MoveableGeometry *moveable_geometry_of(int32_t kind);

// Position (fine units) and self-move flag of the first instance of kind.
void publish_instance_position(int32_t x, int32_t y, int32_t z, int32_t kind, int32_t self_move);

// Reads the 512-row building-model index into 2048 bytes from the pool top.
void load_building_model_index();

// Loads building model m (0-510) at the pool top through the index. Fatal
// without the index, on a range that does not rise, leaves the ROM or passes
// the scratch area, or a bad image.
Model *load_building_model(int32_t m);

// Moves a building model by (dx, dy, dz) whole units: footprint, part
// triangles, tops, pivots, debris templates, collision triangles, and the
// vertices unless the building moves by itself (motion type non-zero).
void translate_model(Model *model, int32_t dx, int32_t dy, int32_t dz);

// At each game-mode change (the pool is reset under them): no instances, no
// index.
void models_reset();
