// The vehicles' draw passes of the level's display list: the placed models
// (vehicles, level objects, the carrier, the set piece) in three passes,
// the vehicles' ground shadows in three passes, the ground quad of level
// object 254, and the lost vehicle's shrinking spin. They append commands
// at the cursor and put their matrices and vertices in the frame's area.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

struct GfxFrame;

// A vehicle's shadow: its 64 x 64 8-bit silhouette and this frame's place.
struct ShadowRecord {
    uint8_t image[64 * 64];
    float renderDistance;
    int32_t x, y, z;          // y: the floor the shadow lies on
    int32_t vehicleHeight;
    int32_t groundHeight;
    int16_t halfWidth, halfLength;
    int16_t tiltX, heading, tiltZ;  // 12-bit angles
    uint8_t kind;
    uint8_t pass;             // 0 the ground, 1 a building top, 2 water
};
constexpr int SHADOW_RECORD_ROOM = 12;
extern ShadowRecord shadowRecords[SHADOW_RECORD_ROOM];
extern int32_t shadowRecordCount;

// The lost vehicle's spin: angle, speed, scale and the burst done.
struct LostVehicleSpin {
    float angle;
    float speed;
    float scale;
    uint8_t burstDone;
};
extern LostVehicleSpin lostVehicleSpin;

// Empties the shadow list (level set-up).
void reset_shadow_records();
// The records in the list.
int32_t shadow_record_count();
// The spin's start values: angle 0, speed 1, scale 1 (level set-up).
void reset_lost_vehicle_spin();

// Placed models of one pass (0, 1, 2), each through its segment-6 matrix
// area, segment-7 bones and its list of the pass and parity.
GfxCommand *draw_placed_models(GfxCommand *cursor, int32_t pass);

// Shadow quads of one pass; pass 0 restarts the vertex counter, which runs
// on across the passes.
GfxCommand *draw_shadow_quads(GfxCommand *cursor, GfxFrame *frame, int32_t pass);

// Level object 254's ground quad.
GfxCommand *draw_object254_quad(GfxCommand *cursor, GfxFrame *frame);

// While a level whose kind lacks bits 0x81 is lost: the driven vehicle's
// shrink-and-spin matrices for this parity, the burst when it has shrunk.
void update_lost_vehicle_spin();
