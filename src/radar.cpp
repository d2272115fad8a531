/*
 * Draws the guidance toward the next target: a tilted arrow in view space and a radar disc with
 * blips, a needle and a turning sweep. Both drawing methods append commands at p and return the
 * new end of the list. They share the target held in buildingCounters, which draw_radar refreshes
 * partway through, so the arrow shows whatever was last stored there. Matrices and blip vertices
 * live in radar, one set per frame parity, because the command list refers to them by address
 * after the methods return.
 */
#include "src/radar.h"

#include "port/host/replay.h"
#include "src/building_draw.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/fixed_math.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/target_markers.h"
#include "src/utils2.h"

#include <cmath>

alignas(8) uint8_t radarPictureA[0x100];
alignas(8) uint8_t radarPicture[0x800];
alignas(8) uint8_t targetArrowPicture[0x800];
alignas(8) uint8_t radarPictureB[0x100];
alignas(8) Vtx radarQuadVertices[2][4];
alignas(8) Vtx radarVertices[24];
alignas(8) Vtx targetArrowVertices[10];

RadarState radar;

namespace {

// A stored target distance this large or larger means there is no target.
constexpr int32_t kNoTarget = 9999999;
// The arrow: blinking nearer than this (model units), its place in view space.
constexpr int32_t kArrowBlinkBelow = 250;
constexpr float kArrowTilt = 20.0f;
constexpr float kArrowAt[3] = {-150.0f, -230.0f, -800.0f};
constexpr uint8_t kArrowTriangles[9][3] = {{0, 1, 2}, {0, 2, 3}, {3, 1, 0}, {1, 4, 2}, {4, 5, 2},
                                           {5, 3, 2}, {6, 7, 8}, {9, 6, 8}, {7, 9, 8}};
// The radar's zooms (position units a pixel) by the carrier's distance.
constexpr int32_t kZoomNear = 1200, kZoomMid = 2400, kZoomFar = 4800;
// Both switches come when the carrier is about 18 pixels from the centre: 22000 / 1200 and 44000 /
// 2400. The coarser zoom then brings it back to about 9.
constexpr int32_t kMidFrom = 22000, kFarFrom = 44000;
// The blips' windows: x, then y for the carrier and for the target.
constexpr int32_t kBlipLeft = 34, kBlipRight = 82;
constexpr int32_t kCarrierTop = 171, kCarrierBottom = 219, kTargetTop = 176, kTargetBottom = 214;
// Degrees a drawn frame, so the sweep goes round once in 90 frames.
constexpr float kSweepStep = 4.0f;

// Tile 1's word by zoom: mirror, mask 6 and shift 10, 0 or 15 on both axes.
uint32_t zoom_tile(int32_t zoom)
{
    switch (zoom) {
    case kZoomMid:
        return 0x01058160;
    case kZoomFar:
        return 0x0105BD6F;
    default:
        return 0x0105A96A;
    }
}

// The direction in 16-bit turns over the ground distance d.
uint16_t direction16(int32_t ax, int32_t az, int32_t bx, int32_t bz, float d)
{
    // Expects a length from 0 to d and a d that is not zero. angle_between makes sure of the
    // latter before calling.
    auto asin_of = [d](int32_t along) {
        return static_cast<uint32_t>(asin_fraction2(static_cast<uint32_t>(static_cast<float>(along) / d * 65535.9f)));
    };
    uint32_t a;
    // Each branch measures the side that grows across its quadrant: 0 lies along +z, 0x4000 along
    // +x, 0x8000 along -z and 0xC000 along -x.
    if (bx >= ax)
        a = bz >= az ? asin_of(bx - ax) : asin_of(az - bz) + 0x4000;
    else
        a = bz < az ? asin_of(ax - bx) + 0x8000 : asin_of(bz - az) + 0xC000;
    return static_cast<uint16_t>(a);
}

float ground_distance(int32_t ax, int32_t az, int32_t bx, int32_t bz)
{
    // The differences are squared as floats, since integer squares of long distances would
    // overflow.
    const float dx = static_cast<float>(bx - ax), dz = static_cast<float>(bz - az);
    return sqrtf(dx * dx + dz * dz);
}

uint32_t primitive(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return static_cast<uint32_t>(r) << 24 | static_cast<uint32_t>(g) << 16 | static_cast<uint32_t>(b) << 8 | a;
}

// Brings hudAlpha into a byte: -20 becomes 0 and 300 becomes 255. Without the clamp the cast would
// wrap and a faded-out display could flash bright.
uint8_t alpha_limit()
{
    return static_cast<uint8_t>(hudAlpha < 0 ? 0 : (hudAlpha > 255 ? 255 : hudAlpha));
}

// Only a full alpha of 255 takes the first mode; anything lower takes the second.
uint32_t render_mode()
{
    return alpha_limit() == 255 ? 0x00552048 : 0x005041C8;
}

// A blip's quad from the template: its corners around (x, y).
void place_blip(Vtx *quad, const Vtx *model, int32_t x, int32_t y)
{
    // Three units wide and high, reaching one further to the low side: (58, 195) covers 56 to 59
    // and 193 to 196.
    const int32_t corners[4][2] = {{x - 2, y - 2}, {x - 2, y + 1}, {x + 1, y + 1}, {x + 1, y - 2}};
    for (int k = 0; k < 4; k++) {
        // The whole template vertex is copied first, so everything except x and y keeps the
        // template's values.
        quad[k] = model[k];
        quad[k].x = static_cast<int16_t>(corners[k][0]);
        quad[k].y = static_cast<int16_t>(corners[k][1]);
    }
}

// (dx, dz) / zoom turned by the camera, as a place on the disc.
void blip_place(float turn[4][4], int32_t dx, int32_t dz, int32_t zoom, int32_t *x, int32_t *y)
{
    float bx, by, bz;
    // The division is on integers, so the offset drops to whole pixels before it is turned: 2500 /
    // 1200 counts as 2. The turned z becomes the screen's y, and the turned height is unused.
    guMtxXFMF(turn, static_cast<float>(dx / zoom), 0.0f, static_cast<float>(dz / zoom), &bx, &by, &bz);
    *x = static_cast<int32_t>(RADAR_X + bx);
    *y = static_cast<int32_t>(RADAR_Y + bz);
}

// Loads four vertices and draws two triangles. Corner numbers are stored times ten, so 0x000A14 is
// corners 0, 1, 2 and the usual second word 0x00141E is 0, 2, 3.
GfxCommand *quad(GfxCommand *p, const Vtx *v, uint32_t second)
{
    *p++ = GfxCommand{0x04300040, gfx_host_address(v)};
    *p++ = GfxCommand{0xBF000000, 0x000A14};
    *p++ = GfxCommand{0xBF000000, second};
    return p;
}

} // namespace

void radar_reset()
{
    radar = RadarState{};
}

// Degrees from a to b, with 0 along +z and 90 along +x. Points less than 1 apart give 0, which
// also keeps the division by the distance away from zero.
float angle_between(int16_t ax, int16_t az, int16_t bx, int16_t bz)
{
    const float d = ground_distance(ax, az, bx, bz);
    if (d < 1.0f)
        return 0.0f;
    return static_cast<float>(direction16(ax, az, bx, bz, d)) * 360.0f / 65536.0f;
}

GfxCommand *draw_target_arrow(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t player_x, int32_t player_z,
                              int32_t carrier_x, int32_t carrier_z)
{
    (void)frame;
    const BuildingCounters &c = buildingCounters;
    // The shift by 5 turns fine units into model units: 6400 becomes 200.
    const int32_t tx = c.aheadX >> 5, tz = c.aheadZ >> 5;
    const int32_t h = heading_between(player_x >> 5, player_z >> 5, tx, tz);
    // The arrow points from the player, but its colour and blinking follow the carrier's distance
    // to the target.
    const int32_t m = distance_2d(carrier_x >> 5, carrier_z >> 5, tx, tz);
    uint8_t r, g;
    bracket_colour(static_cast<uint32_t>(m), 1, &r, &g);
    const uint32_t retraces = replay_read_counter(0, "func_80282C80");
    // With the carrier nearer than 250, the arrow is hidden for counts 0 to 15 of every 30 and
    // shown for the other 14. With no target nothing is added to the list.
    if (c.aheadDistance >= kNoTarget || (m < kArrowBlinkBelow && retraces % 30 <= 15))
        return p;

    float tilt[4][4], turn[4][4], move[4][4], both[4][4], all[4][4];
    guRotateF(tilt, kArrowTilt, 1.0f, 0.0f, 0.0f);
    // The angle between sky yaw and target heading is in 4095ths of a turn and becomes degrees
    // here. The tilt is applied before this turn and the move last, so the arrow spins in its own
    // place in view.
    guRotateF(turn, -((static_cast<float>(chaseCamera.skyYaw - h) * 360.0f / 4095.0f) + 180.0f), 0.0f, 0.0f, 1.0f);
    guMtxCatF(tilt, turn, both);
    guTranslateF(move, kArrowAt[0], kArrowAt[1], kArrowAt[2]);
    guMtxCatF(both, move, all);
    Mtx *matrix = &radar.arrow[parity & 1];
    guMtxF2L(all, matrix);

    *p++ = GfxCommand{0x01030040, seg2_address(GFX_FRAME_PROJECTION)};
    *p++ = GfxCommand{0xB4000000, level_persp_norm()};
    *p++ = GfxCommand{0x01020040, gfx_host_address(matrix)};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x00061204};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, render_mode()};
    *p++ = GfxCommand{0xFC119623, 0xFF2FFFFF};
    *p++ = GfxCommand{0xFA000000, primitive(r, g, 0, alpha_limit())};
    *p++ = GfxCommand{0xBB000001, 0x07C007C0};
    // The environment picture: RGBA 16-bit 32 x 32.
    *p++ = GfxCommand{0xFD100000, gfx_host_address(targetArrowPicture)};
    *p++ = GfxCommand{0xF5100000, 0x07000000};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x073FF100};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5101000, 0x00000000};
    *p++ = GfxCommand{0xF2000000, 0x0007C07C};
    *p++ = GfxCommand{0x049000A0, gfx_host_address(targetArrowVertices)};
    // Vertex numbers go in times ten, a byte each: triangle 1, 4, 2 becomes 0x0A2814.
    for (const auto &t : kArrowTriangles)
        *p++ = GfxCommand{0xBF000000, static_cast<uint64_t>(t[0] * 10 << 16 | t[1] * 10 << 8 | t[2] * 10)};
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}

GfxCommand *draw_radar(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t player_x, int32_t player_z,
                       int32_t carrier_x, int32_t carrier_z)
{
    (void)frame;
    const int32_t with_carrier = level_has_carrier();
    const int32_t d = distance_2d(player_x, player_z, carrier_x, carrier_z);
    int32_t zoom = kZoomNear;
    // Without a carrier the distance means nothing for the scale, so the nearest zoom stays.
    if (with_carrier)
        zoom = d >= kFarFrom ? kZoomFar : (d >= kMidFrom ? kZoomMid : kZoomNear);
    const float heading = chaseCamera.yaw;
    float turn[4][4];
    // At a yaw of 180 this is a full turn, which leaves the map unrotated. The needle adds the
    // same amount, so the two agree.
    guRotateF(turn, 360.0f - (heading - 180.0f), 0.0f, 1.0f, 0.0f);
    Vtx(*blips)[4] = radar.blips[parity & 1];
    int32_t cx, cy, tx, ty;
    blip_place(turn, player_x - carrier_x, player_z - carrier_z, zoom, &cx, &cy);
    place_blip(blips[0], radarQuadVertices[0], cx, cy);
    // Must come before the target's position is read below, or the blip and needle would use the
    // previous search.
    nearest_target_ahead_of_carrier();
    const BuildingCounters &c = buildingCounters;
    blip_place(turn, player_x - c.aheadX, player_z - c.aheadZ, zoom, &tx, &ty);
    place_blip(blips[1], radarQuadVertices[1], tx, ty);

    // The disc's alpha stops at 63 and the sweep's at 127, so they stay faint at full display
    // alpha, yet still fade with it once it falls below those caps.
    const uint8_t limit = alpha_limit();
    *p++ = GfxCommand{0x01030040, seg2_address(GFX_FRAME_ORTHO)};
    *p++ = GfxCommand{0x01020040, seg2_address(GFX_FRAME_IDENTITY)};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x00000204};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001001, 0};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    *p++ = GfxCommand{0xFD700000, gfx_host_address(radarPictureA)};
    *p++ = GfxCommand{0xF5700000, 0x07000000};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x0707F400};
    *p++ = GfxCommand{0xE8000000, 0};
    *p++ = GfxCommand{0xFD700000, gfx_host_address(radarPicture)};
    *p++ = GfxCommand{0xF5700100, 0x07000000};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x073FF200};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5680400, 0x00050140};
    *p++ = GfxCommand{0xF2002002, 0x0003E03E};
    *p++ = GfxCommand{0xF5600900, zoom_tile(with_carrier ? zoom : kZoomNear)};
    *p++ = GfxCommand{0xF2002002, 0x010FC0FC};
    *p++ = GfxCommand{0xBA001402, 0x00100000};
    *p++ = GfxCommand{0xB900031D, 0x0C184340};
    *p++ = GfxCommand{0xFC3497FF, 0x4FFE7E38};
    *p++ = GfxCommand{0xFA000000, primitive(255, 255, 255, limit < 63 ? limit : 63)};
    p = quad(p, radarVertices + RADAR_DISC, 0x00141E);
    *p++ = GfxCommand{0xBB000000, 0};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xFCFFFFFF, 0xFFFE773B};
    *p++ = GfxCommand{0xFA000000, primitive(255, 255, 255, limit)};

    if (with_carrier) {
        *p++ = GfxCommand{0xB900031D, 0x005041C8};
        const uint32_t retraces = replay_read_counter(0, "func_8028376C");
        // From 22000 on the carrier's blip is steady. Nearer than that it shows only for counts 21
        // to 39 of every 40. A blip outside its window is left out, not moved to the rim.
        if ((d >= kMidFrom || retraces % 40 > 20) && cx >= kBlipLeft && cx <= kBlipRight && cy >= kCarrierTop &&
            cy <= kCarrierBottom)
            p = quad(p, blips[0], 0x00141E);
        if (tx >= kBlipLeft && tx <= kBlipRight && ty >= kTargetTop && ty <= kTargetBottom &&
            c.aheadDistance < kNoTarget)
            p = quad(p, blips[1], 0x00141E);
    }

    // After the shift the coordinates must fit 16 bits, which holds for positions up to 1048575.
    const float f = angle_between(static_cast<int16_t>(player_x >> 5), static_cast<int16_t>(player_z >> 5),
                                  static_cast<int16_t>(c.aheadX >> 5), static_cast<int16_t>(c.aheadZ >> 5));
    float needle_turn[4][4], needle_move[4][4], needle[4][4];
    // The needle is turned about its own origin and only then moved to the radar's centre; the
    // other order would swing it around the screen's corner.
    guRotateF(needle_turn, -(f + 180.0f + (360.0f - (heading - 180.0f))), 0.0f, 0.0f, 1.0f);
    guTranslateF(needle_move, static_cast<float>(RADAR_X), static_cast<float>(RADAR_Y), 0.0f);
    guMtxCatF(needle_turn, needle_move, needle);
    guMtxF2L(needle, &radar.needle[parity & 1]);
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xB900031D, render_mode()};
    *p++ = GfxCommand{0x01040040, gfx_host_address(&radar.needle[parity & 1])};
    // Drawn between a matrix push and the pop below, so the needle's matrix does not reach what
    // follows.
    p = quad(p, radarVertices + RADAR_NEEDLE, 0x00141E);
    *p++ = GfxCommand{0xBD000000, 0};

    if (with_carrier) {
        *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
        *p++ = GfxCommand{0xE7000000, 0};
        *p++ = GfxCommand{0xBA001402, 0};
        *p++ = GfxCommand{0xB900031D, 0x00504340};
        *p++ = GfxCommand{0xFCFF97FF, 0xFF2E7F3F};
        *p++ = GfxCommand{0xFA000000, primitive(255, 255, 255, limit < 127 ? limit : 127)};
        *p++ = GfxCommand{0xFD700000, gfx_host_address(radarPictureB)};
        *p++ = GfxCommand{0xF5700000, 0x07000000};
        *p++ = GfxCommand{0xE6000000, 0};
        *p++ = GfxCommand{0xF3000000, 0x0707F800};
        *p++ = GfxCommand{0xE7000000, 0};
        *p++ = GfxCommand{0xF5680200, 0x00080200};
        *p++ = GfxCommand{0xF2000000, 0x0001C07C};
        // These two are only working values. The list gets the address of the product in radar,
        // which outlives this call.
        Mtx spin, place;
        guRotate(&spin, radar.sweepAngle, 0.0f, 0.0f, 1.0f);
        guTranslate(&place, static_cast<float>(RADAR_X), static_cast<float>(RADAR_Y), 0.0f);
        guMtxCatL(&spin, &place, &radar.sweep[parity & 1]);
        *p++ = GfxCommand{0x01020040, gfx_host_address(&radar.sweep[parity & 1])};
        *p++ = GfxCommand{0x04300040, gfx_host_address(radarVertices + RADAR_SWEEP)};
        *p++ = GfxCommand{0xBF000000, 0x000A14};
        *p++ = GfxCommand{0xBF000000, 0x0A141E};
        // Advances only when the sweep is drawn, so it stands still on levels without a carrier.
        radar.sweepAngle += kSweepStep;
    }
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}
