// Target arrow and radar: the two instruments of the carrier levels. The
// arrow, a small 3-D model in the lower left, points from the player to the
// next target on the carrier's way, coloured by how near the carrier is to
// it; the radar, a disc at (58, 195), shows the carrier and that target as
// blips, a needle toward the target and a rotating sweep. Their pictures,
// quads and the arrow's 10-vertex model are filled once at boot from
// hd_code's data.
#pragma once

#include "port/host/gfx_command.h"
#include "port/sdk/gu.h"
#include "src/vtx.h"

#include <cstdint>

struct GfxFrame;

extern uint8_t radarPictureA[0x100];
extern uint8_t radarPicture[0x800];
extern uint8_t targetArrowPicture[0x800];
extern uint8_t radarPictureB[0x100];
// The two blips' templates (texture coordinates and colours): carrier, target.
extern Vtx radarQuadVertices[2][4];
// The disc quad, the needle quad and the sweep quad, four vertices each.
extern Vtx radarVertices[24];
extern Vtx targetArrowVertices[10];

constexpr int RADAR_DISC = 0, RADAR_NEEDLE = 4, RADAR_SWEEP = 8;
constexpr int32_t RADAR_X = 58, RADAR_Y = 195;

struct RadarState {
    Vtx blips[2][2][4];  // by frame parity: the carrier's and the target's quads
    Mtx needle[2];       // by frame parity
    Mtx sweep[2];
    Mtx arrow[2];
    float sweepAngle;    // degrees, 4 more every drawn frame
};
extern RadarState radar;

// Tests: the sweep back to 0.
void radar_reset();

// The direction from a to b (model units) in degrees, 0..360; 0 when they
// lie less than 1 apart.
float angle_between(int16_t ax, int16_t az, int16_t bx, int16_t bz);

// The arrow toward the next target ahead of the carrier, from the player
// (position units); blinks within 250 of the carrier, none without a target.
GfxCommand *draw_target_arrow(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t player_x, int32_t player_z,
                              int32_t carrier_x, int32_t carrier_z);
// The radar disc, its blips (carrier levels), needle and sweep (carrier
// levels); positions in position units.
GfxCommand *draw_radar(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t player_x, int32_t player_z,
                       int32_t carrier_x, int32_t carrier_z);
