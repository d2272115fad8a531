// Bonus items: the small figures a building releases when its first part
// falls. They run out to a spot near the building, wait there, flee from the
// player's vehicle when it comes close, and are fetched one after the other
// by level object 254, the transport. Drawn as camera-facing pictures.
#pragma once

#include <cstdint>

#include "port/host/gfx_command.h"
#include "src/vtx.h"

struct GfxFrame;

// The billboard quad and the item pictures, filled once at boot from
// hd_code's data: six waiting pictures, three rows of eight running ones,
// and the one hanging under the transport.
extern Vtx bonusItemVertices[4];
extern uint8_t bonusItemPictures[31][0x500];

constexpr int BONUS_ITEM_SLOTS = 20;
// The pictures: 16-bit texels, 16 wide and 40 high.
constexpr int BONUS_PICTURE_WIDTH = 16, BONUS_PICTURE_HEIGHT = 40;
constexpr int32_t TRANSPORT_TIMER_NONE = 99999999;

enum BonusItemState : uint8_t {
    BONUS_FREE = 0,
    BONUS_WAITING = 1,
    BONUS_CHOSEN = 2,   // the transport is on its way
    BONUS_TAKEN = 3,    // picked up
    BONUS_FLEEING = 4,
    BONUS_RUNNING = 5,  // running out of its building
};

struct BonusItem {
    int16_t x, y, z;          // whole units
    int16_t landX, landZ;     // the spot it runs to
    int16_t areaX, areaZ;     // its square's centre
    int16_t areaHalf;         // the square's half-size (the spread, at most 200)
    int16_t fleeHalf;         // the half-size of the square the player makes it flee in
    uint8_t cell;
    uint8_t animFrame, animTimer;
    uint8_t state;            // BonusItemState
    int16_t turnOffset;       // -500..500 on its flight heading
    int16_t heading;          // 12-bit, while fleeing
    uint8_t forward;          // its last step was with the player's heading
    uint8_t holdFrames;       // frames before it may change direction again
    uint8_t speed;
    float lastDistance;       // to the landing spot, last frame
};

struct BonusItems {
    BonusItem items[BONUS_ITEM_SLOTS];
    int32_t transportTimer;   // frames left for the transport's target
    uint8_t transportItem;    // the chosen slot
    uint8_t pickNearest;      // the next choice: nearest (1) or farthest (0)
    Vtx quads[2][BONUS_ITEM_SLOTS + 1][4]; // by frame parity; the last hangs under the transport
};
extern BonusItems bonusItems;

// Level start: every slot free, the game's random state reseeded (the
// replay told), no transport target; the released count from the status's
// restored buildings when one was given, else 0. Returns 0.
uint32_t reset_bonus_items(uint8_t *save);
// Releases count items from a building at (x, y, z) (whole units) with the
// given spread and grid cell; items past the free slots are dropped but
// still counted.
void spawn_bonus_items(int32_t x, int32_t y, int32_t z, int32_t spread, int32_t cell, int32_t count);
// Per frame outside the introduction: the flee step, the run-out step, then
// the transport step.
void update_bonus_items();
// The introduction's start: the transport off to the carrier, the player's
// place kept, 2000 frames for it.
void aim_object254_at_carrier();
// Every item in a visible cell as a camera-facing picture, and the picked-up
// one under the transport until its hoist is up.
GfxCommand *draw_bonus_items(GfxCommand *p, GfxFrame *frame);

// 1 when the player stands in the slot's flee square (min inclusive).
int32_t bonus_item_near_player(int32_t slot);
// Whether the item's grid cell is among the visible cells.
int32_t bonus_item_cell_visible(const BonusItem &item);
// The flee step's move for speed along a 12-bit heading: (dx, dz).
void bonus_item_step(int32_t heading, int32_t speed, int32_t *dx, int32_t *dz);
// The running picture's row (0, 1, 2) and whether it is mirrored, for the
// item's heading seen from the camera's yaw (degrees).
int32_t bonus_item_running_row(float yaw, int32_t heading, int32_t *mirrored);

// The digest's "bi" key: the slots in use.
void bonus_items_digest_key();
// Tests: every slot free, no target.
void bonus_items_reset();
