// A vehicle model in the loaded layout for the digger modules' tests: one
// point and one sphere on the placement matrix (right after one stored
// identity), every animation an empty one, bone data of `total` bytes,
// three end-only display lists.
#pragma once

#include "port/host/native.h"
#include "port/host/pool.h"
#include "src/building_contact.h"
#include "src/buildings.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/digger_modules.h"
#include "src/driving.h"
#include "src/engine_sound.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/object_collision.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

struct alignas(16) TinyModel {
    VehicleModel head;
    int16_t point[4];
    int32_t pointChain;
    uint16_t bound[2];
    int16_t sphere[6];
    int32_t sphereChain;
    uint16_t triangles[2];
    uint16_t animations[32];
    uint8_t animation[8];
    uint32_t bones[2];
    int32_t stored[16];
    alignas(16) GfxCommand list[4];
};

inline void make_model(TinyModel *m, uint32_t total)
{
    *m = TinyModel{};
    m->head.points = offsetof(TinyModel, point);
    m->head.spheres = offsetof(TinyModel, bound);
    m->head.spheresEnd = offsetof(TinyModel, triangles);
    m->head.triangles = offsetof(TinyModel, triangles);
    m->head.animations = offsetof(TinyModel, animations);
    m->head.vertices = offsetof(TinyModel, bones);
    m->head.bones = offsetof(TinyModel, bones);
    m->head.listArea = offsetof(TinyModel, list);
    m->head.listAreaEnd = sizeof(TinyModel);
    // Entries 0-2 an end command apiece (the three lists a blur copy spans),
    // the rest on the fourth.
    for (uint32_t i = 0; i < std::size(m->head.entries); i++)
        m->head.entries[i] = offsetof(TinyModel, list) + (i < 3 ? i : 3) * sizeof m->list[0];
    m->head.extraList = offsetof(TinyModel, list);
    m->point[1] = 10;
    m->point[3] = 1;
    m->pointChain = 64;
    m->bound[0] = 100;
    m->sphere[1] = 20;
    m->sphere[3] = 50;
    m->sphere[4] = 1;
    m->sphere[5] = 1;
    m->sphereChain = 64;
    for (uint16_t &a : m->animations)
        a = offsetof(TinyModel, animation) - offsetof(TinyModel, animations);
    m->animation[0] = 2;
    m->animation[1] = m->animation[2] = 1;
    m->bones[0] = total;
    m->bones[1] = 64;
    // The identity in the split layout: integer halves, then zero fractions.
    const int32_t halves[8] = {0x00010000, 0, 0x00000001, 0, 0, 0x00010000, 0, 0x00000001};
    memcpy(m->stored, halves, sizeof halves);
    for (GfxCommand &c : m->list)
        c = GfxCommand{0xB8000000, 0};
}

// Open flat ground at height 0 with no walls, triangles, buildings or
// other diggers: the level state a module's update needs (bounds 0-32000,
// physics base -2, level mode, frame 5 of the mode, parity 0), no buttons.
inline void flat_digger_world(int32_t level)
{
    pool_reset();
    pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    models_reset();
    level_world_reset();
    ground_reset();
    driving_reset();
    controller_reset();
    clear_collision_spheres();
    clear_model_points();
    digger_modules_reset();
    engine_sound_reset();
    reset_building_contact();
    floorTrianglesStart = floorTrianglesEnd = nullptr;
    terrainCells = nullptr;
    wallGrid[0] = wallGrid[1] = nullptr;
    wallKindTrianglesStart = wallKindTrianglesEnd = nullptr;
    modelTrianglesEnd = modelTriangles;
    boxPoolStart = boxPoolEnd = nullptr;
    buildingsEnd = buildingStates;
    levelState.bounds[0] = levelState.bounds[1] = 0;
    levelState.bounds[2] = levelState.bounds[3] = 32000;
    levelState.baseValue = -2.0f;
    game_mode = 0x4;
    modeFrameCount = 5;
    levelno = level;
    frameParity = 0;
    ridePass = 0;
    holdA = holdB = holdL = holdR = holdZ = 0;
    padStickX = padStickY = 0;
    controlMethod = 0;
}

// A tiny model whose animation on slot has five keys, each held for frames
// frames: the keys the spawn and the frames step through.
struct KeyedModel {
    TinyModel tiny;
    uint8_t keys[8];
};
inline void make_keyed_model(KeyedModel *m, int slot, uint8_t frames = 3)
{
    make_model(&m->tiny, 128);
    const uint8_t keys[8] = {5, frames, frames, frames, frames, frames, 0, 0};
    memcpy(m->keys, keys, sizeof keys);
    m->tiny.animations[slot] = (uint16_t)(offsetof(KeyedModel, keys) - offsetof(TinyModel, animations));
}

// A tiny model whose every animation is one of five keys moving one bone
// (matrix and base at 0): key k translates by moveX[k] along x, 7 along y
// and -9 along z, at unit scale and no rotation; each key held for frames.
struct alignas(16) MovingBoneModel {
    TinyModel tiny;
    alignas(8) uint8_t animation[8 + 8 + 20 * 5];
};
constexpr int16_t kMoveX[5] = {110, 230, 370, 410, 590};
inline void make_moving_bone_model(MovingBoneModel *m, uint8_t frames = 3)
{
    make_model(&m->tiny, 128);
    memset(m->animation, 0, sizeof m->animation);
    const uint8_t head[7] = {5, frames, frames, frames, frames, frames, 1};
    memcpy(m->animation, head, sizeof head);
    uint8_t *key = m->animation + native_first_bone_record(0, 5) + 8;
    for (int k = 0; k < 5; k++, key += 20) {
        const int16_t values[9] = {256, 256, 256, 0, 0, 0, kMoveX[k], 7, -9};
        memcpy(key, values, sizeof values);
    }
    for (uint16_t &a : m->tiny.animations)
        a = (uint16_t)(offsetof(MovingBoneModel, animation) - offsetof(TinyModel, animations));
}

// The only light zone: full light 77 within 10 units of (x, y, z) for the
// digger of kind key.
inline void light_zone_round(int32_t x, int32_t y, int32_t z, uint8_t key)
{
    LightZone zone{};
    zone.x = x;
    zone.y = y;
    zone.z = z;
    zone.radius = 10 * 32;
    zone.mode = 1;
    zone.active = 1;
    zone.keyCount = 1;
    zone.light = 77;
    zone.keys[0] = key;
    lightZones[0] = zone;
    lightZonesEnd = lightZones + 1;
}
