// Four small level features, each set up at level start and drawn each
// frame: drifting sheets (textured quads that hang and drift across an area
// of four levels, wrapping at its edges), trigger objects (quads that start
// a 400-frame trigger when the player comes near), the vehicle overlay
// (shown while driving a vehicle of kind 7, 11, 17 or 18 whose marked part
// is intact, fading after leaving it) and the shock rings (a red tint and
// up to two growing rings at the carrier once it is gone at the level's
// end, damaging the buildings they reach).
#pragma once

#include <cstdint>

#include "port/host/gfx_command.h"
#include "port/sdk/gu.h"
#include "src/vtx.h"

// Fixed assets, filled once at boot from hd_code's data: the trigger
// object's and the overlay's quads, the shock ring's picture, vertices and
// display list (room for the widened commands; its texture-image command
// points at shockRingPicture, its vertices at segment 6).

extern Vtx triggerObjectVertices[4];
extern Vtx flashOverlayVertices[4];
extern uint8_t shockRingPicture[0x800];
extern Vtx shockRingVertices[179];
extern GfxCommand shockRingList[187];

struct SoundState;

constexpr int SHEET_SLOTS = 12;

struct SheetRow {
    uint8_t level;
    int16_t xLow, zLow, xHigh, zHigh;     // whole units
    int16_t heightLow, heightHigh;
    uint8_t count;
    int16_t speedLow, speedHigh;          // position units a frame
    int16_t texture;
    uint8_t textureWidth, textureHeight;
    int16_t widthLow, widthHigh, depthLow, depthHigh;
    uint8_t alpha;
};

struct Sheet {
    int16_t speed;
    int16_t x, z;                         // whole units
    int16_t halfWidth, halfDepth;
    int16_t heading;                      // 12-bit
    Vtx vertices[2][4];                   // per parity
};

struct ScatterQuads {
    const SheetRow *row;
    uint8_t count;
    void *texture;
    Sheet sheets[SHEET_SLOTS];
};
extern ScatterQuads scatterQuads;

struct TriggerObject {
    int16_t x, y, z;
    Vtx vertices[4];
    uint8_t active;
};

// The trigger: the timer runs 400 frames from the player's approach, the
// flag is set for that one frame; the corridor runners read both.
struct TriggerState {
    int32_t count;
    void *texture;
    uint16_t timer;
    uint8_t flag;
    SoundState *sound;                    // sound 207 while it plays
    TriggerObject objects[1];
};
extern TriggerState triggerState;

struct FlashOverlay {
    void *texture;
    int16_t alpha;
    uint8_t active;
};
extern FlashOverlay flashOverlay;

struct ShockRings {
    uint8_t count;                        // 0-2
    uint32_t startTime;                   // retrace count of the latest ring
    float scale[2];
    Mtx matrices[2][2];                   // per parity, per ring
};
extern ShockRings shockRings;

// Level start: the level's sheet row (none: no sheets, no texture), random
// sheets drawn in the row's ranges.
void init_scatter_quads(int32_t level);
// Each drawn frame, paused or not: moves every sheet along its heading,
// wraps it at the area's edges and draws the parity's quads.
GfxCommand *draw_scatter_quads(GfxCommand *list, int32_t parity);

// Level start: the trigger table's object when its level is this one.
void init_trigger_objects(int32_t level);
// Once a level frame: the flag clears, the timer counts down, and an active
// object within 40 of the player fires (timer 400, flag, sounds 176 and
// 207) and goes.
void update_trigger_objects();
// The active objects' quads; nothing without an object.
GfxCommand *draw_trigger_objects(GfxCommand *list);

// Level start: the overlay's texture into the pool, the overlay off.
void init_flash_overlay();
// With the driven vehicle's kind: full strength while a kind 7, 11, 17 or
// 18 vehicle's marked part is intact (off at once when it is not), else a
// fade of 10 a frame from where it was.
GfxCommand *draw_flash_overlay(GfxCommand *list, int32_t kind);

// Level start: no rings.
void reset_shock_rings();
// After the level has ended, once the carrier is gone: the tint and the
// rings (a second one 11 or more retraces after the first), each growing
// by 0.06 a frame, and the area damage of the first ring's reach.
GfxCommand *draw_shock_rings(GfxCommand *list, int32_t parity);
