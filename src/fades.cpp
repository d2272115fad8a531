/*
 * Builds the graphics commands for three screen layers: a two-texture sky backdrop, three overlays
 * tied to the driven vehicle, and a black fade that also carries mode changes. The set-up
 * functions take textures and buffers from the level pool, so they must run before the matching
 * draw functions show anything; each draw function appends to the list at p and returns the new
 * end. A fade-out stores the mode to enter, and draw_fade advances it by elapsed retraces, handing
 * the mode to loop_done once the screen is black. With no mode pending, the same step brings the
 * level back down to clear and then gives back a held demand.
 */
#include "src/fades.h"

#include "port/host/pool.h"
#include "port/host/replay.h"
#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/debug_print.h"
#include "src/drawtext.h"
#include "src/gun_vehicle.h"
#include "src/vehicles.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/tazzo.h"
#include "src/textures.h"
#include "src/utils2.h"

#include <cstdio>
#include <cstring>

// Two sets of four, chosen by sky.parity, so a new frame does not overwrite the set the previous
// list points at. Drawing writes only the texture coordinates and the y of a set's last two
// vertices; the other fields must already be filled.
alignas(8) Vtx skyVertices[8];
alignas(8) Vtx screenOverlayVertices[8];
SkyState sky;
OverlayState overlays[3];

namespace {

// ---- Sky tables ----

constexpr int32_t kLevels = 60;
constexpr uint16_t kSkyNone = 0;
constexpr uint16_t kSkyA[2] = {1335, 1649};
constexpr uint16_t kSkyB[2] = {1317, 1648};
// Levels that use the second pair; the others use the first unless they have no sky.
constexpr int32_t kSkyBLevels[] = {1, 3, 8, 10, 25, 26, 30, 33, 39, 47, 51, 55};
constexpr int32_t kNoSkyLevels[] = {23, 24, 40, 43, 44, 45, 46};
constexpr int32_t kHigherHorizonLevels[] = {17, 38, 52, 59};
constexpr float kHorizonRaise = 32.0f;
// The texture entries' coordinate shifts and clamp-and-mirror values.
constexpr SkyTexture kSkyEntryShape[2] = {{0, nullptr, 2, 0, 0, 2}, {0, nullptr, 2, 0, 0, 0}};
// Tile 0 RGBA (bits 0-2), tile 1 intensity-alpha (bits 16-18).
constexpr uint32_t kSkyFormats = 0x00030000;
// Screen rows the horizon moves for one unit of pitch: 100 units shift it by 22 rows.
constexpr float kPitchFactor = 0.22f;
constexpr float kScreenMiddle = 120.0f;
constexpr int32_t kScreenRows = 240;

constexpr GfxCommand kSkyState[] = {
    {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000204}, {0xBB000001, 0x80008000}, {0xE7000000, 0},
    {0xFC24A3FF, 0x1FFC9238}, {0xBA001402, 0x00100000}, {0xB900031D, 0x0F0A4000}, {0xBA000C02, 0x00002000},
};

// ---- Overlay tables ----

enum { kGauge, kFirstCounter, kSecondCounter };
// The vehicle kind that shows each overlay, indexed by the enum above, as is the texture table.
constexpr int32_t kOverlayKind[3] = {3, 10, 1};
constexpr uint16_t kOverlayTexture[3] = {1888, 2454, 2456};
constexpr int16_t kOverlayStep = 10;
constexpr int16_t kOverlayFull = 255;
constexpr int16_t kOverlayDepth = -5;
// x, y, s, t (texels) of each overlay's picture, then the gauge's needle.
constexpr int16_t kGaugeVertices[8][4] = {{38, 123, 0, 39},  {77, 123, 39, 39}, {77, 173, 39, 0}, {38, 173, 0, 0},
                                          {-1, 0, 0, 0},     {1, 0, 0, 0},      {-1, -17, 0, 0},  {1, -17, 0, 0}};
// Indexed by which - 1, as the gauge has its own table; the two text position tables work the same
// way.
constexpr int16_t kCounterVertices[2][4][4] = {
    {{34, 135, 0, 31}, {64, 135, 31, 31}, {64, 165, 31, 0}, {34, 165, 0, 0}},
    {{34, 145, 0, 31}, {64, 145, 31, 31}, {64, 175, 31, 0}, {34, 175, 0, 0}},
};
constexpr int32_t kCounterTextX[2] = {64, 68};
constexpr int32_t kCounterTextY[2] = {145, 151};
constexpr int32_t kCounterTextSize = 15;
constexpr float kNeedleX = 56.0f, kNeedleY = 151.0f;

// ---- Fade tables ----

constexpr uint64_t kBlackStartModes = 0x4055800100040000ull;
// Counts only while levelno is 50.
constexpr uint64_t kBlackStartModesLevel50 = 0x0000000000001801ull;
constexpr uint64_t kHoldDemandModes = 0x0051800100040000ull;
// Tested against the mode being entered, while the next mask is tested against the mode being
// left; a hit in either leaves the music volume alone.
constexpr uint64_t kNoMusicRampTo = 0x40000000080004C2ull;
constexpr uint64_t kNoMusicRampFrom = 0x4000000000040000ull;
constexpr float kFadeSpeedPerSecond = 4.25f; // 255 at 60 retraces a second
// Black after 15 retraces, as 15 * 17 is 255.
constexpr float kQuickSpeed = 17.0f;
// Levels lost per retrace when fading in: from 255 it is clear after 32 retraces.
constexpr int32_t kFadeInStep = 8;
constexpr int32_t kBlack = 255;

// One state serves both directions: a nonzero pending means fading out, and a zero pending with
// level above 0 means fading in. Both measure time from start, so each must set it when it begins.
struct FadeState {
    uint64_t pending;   // postFadeLoop_done: the mode to enter, 0 none
    float speed;        // level a retrace
    uint32_t start;     // retrace count at the start
    uint8_t level;      // 0 clear .. 255 black
    uint8_t holding;    // a demand is held until the fade-in ends
    uint16_t held;      // the held demand
};
FadeState fade;

constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_MTX_LOAD_PROJECTION = 0x01030040;
constexpr uint32_t G_MTX_LOAD_MODELVIEW = 0x01020040;
constexpr uint32_t G_VTX4 = 0x04300040;
constexpr uint32_t G_TRI1 = 0xBF000000;

int listed(const int32_t *levels, size_t count, int32_t level)
{
    for (size_t i = 0; i < count; i++) {
        if (levels[i] == level)
            return 1;
    }
    return 0;
}

// The level's two sky texture ids (0 none).
void sky_ids(int32_t level, uint16_t ids[2])
{
    // The pair is chosen first and dropped afterwards if the level is out of range or has no sky.
    // Level 25 gives 1317 and 1648, level 2 gives 1335 and 1649, level 23 gives 0 and 0.
    const uint16_t *pair = kSkyA;
    if (listed(kSkyBLevels, sizeof kSkyBLevels / sizeof kSkyBLevels[0], level))
        pair = kSkyB;
    const int none = level < 0 || level >= kLevels ||
                     listed(kNoSkyLevels, sizeof kNoSkyLevels / sizeof kNoSkyLevels[0], level);
    ids[0] = none ? kSkyNone : pair[0];
    ids[1] = none ? kSkyNone : pair[1];
}

// Rows the horizon is lifted, shrinking as the level's grid grows. With a g of 12000, kind 0 gets
// 1200000 / 12000 = 100 rows and kind 4 gets 50; a kind not listed gets 0. The object grid must be
// set up before this is called.
float horizon_offset(uint32_t kind, int32_t level)
{
    const LevelGrid &grid = levelState.objectGrid;
    // Widened before multiplying so that large grids cannot overflow 32 bits. An empty grid gives
    // 0, which the test below keeps out of the division.
    const int64_t g = (static_cast<int64_t>(grid.cols) * grid.cellWidth +
                       static_cast<int64_t>(grid.rows) * grid.cellDepth) / 32;
    float offset = 0.0f;
    if (g != 0) {
        switch (kind) {
        case 0: case 1: case 2: case 64: case 2048: case 4096:
            offset = 1.2e6f / static_cast<float>(g);
            break;
        case 4: case 256: case 8192:
            offset = 600000.0f / static_cast<float>(g);
            break;
        default:
            break;
        }
    }
    // Added on top of the kind's offset, even when that is 0.
    if (listed(kHigherHorizonLevels, sizeof kHigherHorizonLevels / sizeof kHigherHorizonLevels[0], level))
        offset += kHorizonRaise;
    return offset;
}

// Texture coordinates carry five fraction bits, so 1.5 texels becomes 48; the fraction beyond that
// is cut towards zero.
int16_t fixed_10_5(float v)
{
    return static_cast<int16_t>(static_cast<int32_t>(v * 32.0f));
}

uint64_t host_word(const void *p)
{
    return gfx_host_address(p);
}

// tmem counts 64-bit words. The caller puts the second texture at word 0x100, 2048 bytes in, so
// both stay loaded for the one draw that blends them.
GfxCommand *sky_texture_load(GfxCommand *p, const uint8_t *address, uint32_t tmem)
{
    *p++ = GfxCommand{0xFD100000, host_word(address)};
    *p++ = GfxCommand{0xE8000000, 0};
    *p++ = GfxCommand{0xF5100000 | tmem, 0x07000000};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x073FF100};
    return p;
}

// ---- Overlays ----

void set_overlay_vertex(Vtx *v, const int16_t row[4])
{
    v->x = row[0];
    v->y = row[1];
    v->z = kOverlayDepth;
    v->flag = 0;
    v->s = static_cast<int16_t>(row[2] * 32);
    v->t = static_cast<int16_t>(row[3] * 32);
    memset(v->colour, 0xFF, sizeof v->colour);
}

// Carves the vertices, and for the gauge four matrices, out of the pool in one piece. The top is
// read after the texture is fetched and written back once at the end, so nothing in between may
// allocate from the pool. The pointers last only as long as that pool memory does.
void init_overlay(int which)
{
    OverlayState &o = overlays[which];
    o.loaded = 1;
    o.texture = static_cast<uint8_t *>(get_texture(kOverlayTexture[which], nullptr));
    const int vertices = which == kGauge ? 8 : 4;
    uint8_t *top = pool_top();
    // Rounds up to 16 bytes: a remainder of 5 adds 11, and a remainder of 0 adds nothing thanks to
    // the outer modulo.
    top += (16 - reinterpret_cast<uintptr_t>(top) % 16) % 16;
    o.vertices = reinterpret_cast<Vtx *>(top);
    top += vertices * sizeof(Vtx);
    o.matrices = nullptr;
    if (which == kGauge) {
        o.matrices = top;
        top += 4 * sizeof(Mtx);
    }
    pool_set_top(top);
    for (int i = 0; i < vertices; i++)
        set_overlay_vertex(&o.vertices[i], which == kGauge ? kGaugeVertices[i] : kCounterVertices[which - 1][i]);
    o.level = 0;
}

// The overlay's fade for this frame; 0 when it is hidden.
int16_t overlay_step(OverlayState &o, int32_t kind, int32_t driven)
{
    // Rising takes 26 frames: 10, 20 and so on to 250, then the cap at 245 makes the last step
    // land on 255 exactly. Falling clamps at 0 in the same way, from 5 to 0.
    if (kind == driven) {
        if (o.level < kOverlayFull)
            o.level = static_cast<int16_t>((o.level < 245 ? o.level : 245) + kOverlayStep);
    } else if (o.level > 0) {
        o.level = static_cast<int16_t>(o.level - kOverlayStep > 0 ? o.level - kOverlayStep : 0);
    }
    return o.level;
}

// Draws the textured quad in white with shown as its alpha. The triangle words hold vertex indices
// times ten: 0, 1, 2 and 0, 2, 3, so the tables must list the corners going round the quad. The
// needle and the sky use 0, 1, 2 and 1, 2, 3 instead and need their corners in rows.
GfxCommand *overlay_picture(GfxCommand *p, const OverlayState &o, int which, uint8_t shown)
{
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, seg2_address(GFX_FRAME_ORTHO)};
    *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, seg2_address(GFX_FRAME_IDENTITY)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504240};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x00000204};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    *p++ = GfxCommand{0xFA000000, 0xFFFFFF00u | shown};
    *p++ = GfxCommand{0xFC119623, 0xFF2FFFFF};
    *p++ = GfxCommand{0xFD100000, host_word(o.texture)};
    *p++ = GfxCommand{0xF5100000, 0x07080200};
    *p++ = GfxCommand{0xE6000000, 0};
    // The gauge picture is 40 texels on a side and the counters' 32, matching the 39 and 31 in the
    // vertex tables; a texture of another size needs all of these changed together.
    if (which == kGauge) {
        *p++ = GfxCommand{0xF3000000, 0x0763F0CD};
        *p++ = GfxCommand{0xF5101400, 0x00080200};
        *p++ = GfxCommand{0xF2000000, 0x0009C09C};
    } else {
        *p++ = GfxCommand{0xF3000000, 0x073FF100};
        *p++ = GfxCommand{0xF5101000, 0x00080200};
        *p++ = GfxCommand{0xF2000000, 0x0007C07C};
    }
    *p++ = GfxCommand{G_VTX4, host_word(o.vertices)};
    *p++ = GfxCommand{G_TRI1, 0x00000A14};
    *p++ = GfxCommand{G_TRI1, 0x0000141E};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}

GfxCommand *draw_overlay(GfxCommand *p, int which, int32_t parity, int32_t kind)
{
    OverlayState &o = overlays[which];
    if (!o.loaded)
        return p;
    // The fade moves one step per call, so this has to be called each frame even after the driver
    // has changed vehicle, or the overlay would not fade out.
    if (overlay_step(o, kind, kOverlayKind[which]) == 0)
        return p;
    // The lower of the overlay's own fade and hudAlpha, with a negative hudAlpha taken as 0: level
    // 120 with hudAlpha 80 shows 80. As level never exceeds 255, the result fits a byte.
    const uint8_t shown = static_cast<uint8_t>(o.level < hudAlpha ? o.level : (hudAlpha > 0 ? hudAlpha : 0));
    p = overlay_picture(p, o, which, shown);
    if (which == kGauge) {
        // Two matrices for each parity, so the pair used by the previous frame's list is not
        // rewritten. The first is pushed and the pop after the needle restores the stack; keep the
        // two balanced.
        Mtx *m = reinterpret_cast<Mtx *>(o.matrices) + 2 * (parity & 1);
        guTranslate(&m[0], kNeedleX, kNeedleY, 0.0f);
        // The needle's vertices hang from its pivot towards -y. Fuel 0 gives 270 degrees and
        // points it to -x, 50 gives 360 and leaves it at -y, and 100 gives 450, which is 90, and
        // points it to +x.
        guRotate(&m[1], static_cast<float>(digger3_boost_fuel()) / 100.0f * 180.0f + 270.0f, 0.0f, 0.0f, 1.0f);
        *p++ = GfxCommand{0xBB000000, 0};
        *p++ = GfxCommand{0xB900031D, 0x005041C8};
        *p++ = GfxCommand{0xFCFFFFFF, 0xFFFDF6FB};
        *p++ = GfxCommand{0x01040040, host_word(&m[0])};
        *p++ = GfxCommand{0x01000040, host_word(&m[1])};
        *p++ = GfxCommand{G_VTX4, host_word(o.vertices + 4)};
        *p++ = GfxCommand{G_TRI1, 0x00000A14};
        *p++ = GfxCommand{G_TRI1, 0x000A141E};
        *p++ = GfxCommand{0xBD000000, 0};
        *p++ = GfxCommand{G_PIPESYNC, 0};
        return p;
    }
    char digits[16];
    game::snprintf(digits, sizeof digits, "%d", kOverlayKind[which] == 10 ? digger10_ammunition() : digger1_ammunition());
    // Yellow at the top running to red at the bottom, both with the picture's alpha so the number
    // fades along with it.
    const uint8_t top[4] = {255, 255, 0, shown};
    const uint8_t bottom[4] = {255, 0, 0, shown};
    draw_text_gradient(nullptr, digits, 0, 1, 0, kCounterTextX[which - 1], kCounterTextY[which - 1], kCounterTextSize,
                       kCounterTextSize, 1, top, bottom);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}

// ---- Fades ----

void fade_start(uint64_t mode, float speed)
{
    // The first request wins: while a mode is pending, a second one is reported and dropped,
    // leaving the running fade's mode, speed and start as they were.
    if (fade.pending) {
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "!postFadeLoop_done", "fade.c", 100);
        return;
    }
    fade.speed = speed;
    fade.pending = mode;
    fade.start = replay_read_counter(0, "func_80275270");
    if (!(mode & kNoMusicRampTo) && !(game_mode & kNoMusicRampFrom))
        ramp_music_volume(0.0f);
}

void release_held_demand()
{
    // Copied and cleared before the demand is handed on, so is_demand_held already answers 0
    // during that call. A held demand of 0 is dropped without a call.
    const uint32_t demand = fade.held;
    const int holding = fade.holding;
    fade.held = 0;
    fade.holding = 0;
    if (holding && demand)
        set_tazzo_demand(demand);
}

} // namespace

// ---- Sky ----

void init_sky_backdrop(uint32_t kind, int32_t level)
{
    sky.on = 1;
    sky.horizon = horizon_offset(kind, level);
    uint16_t ids[2];
    sky_ids(level, ids);
    for (int i = 0; i < 2; i++) {
        sky.textures[i] = kSkyEntryShape[i];
        sky.textures[i].id = ids[i];
    }
    // Either id missing turns the whole backdrop off before any pool memory is taken, and
    // draw_sky_backdrop then reports 0 rows.
    if (ids[0] == kSkyNone || ids[1] == kSkyNone) {
        sky.on = 0;
        return;
    }
    for (SkyTexture &t : sky.textures) {
        // The address is noted before loading, then the top moves up by the size load_texture
        // returns, so the second texture follows the first.
        t.address = pool_top();
        pool_set_top(pool_top() + load_texture(t.id, nullptr));
    }
}

GfxCommand *draw_sky_backdrop(GfxCommand *p, GfxFrame *frame, int32_t level, int32_t yaw, int32_t pitch,
                              int32_t *rows)
{
    (void)level;
    *rows = 0;
    if (!sky.on)
        return p;
    // The horizon's screen row, counted from the top. With an offset of 20 and a pitch of 0 it is
    // 140; a pitch of 100 lifts it to 118. Looking far enough down makes it negative, and then no
    // sky is drawn.
    const float v = sky.horizon - kPitchFactor * static_cast<float>(static_cast<int16_t>(pitch)) + kScreenMiddle;
    const float h = v > 0.0f ? v : 0.0f;
    const float below = v < 0.0f ? -v : 0.0f;
    // Only the reported row count is limited to 240; the quad below keeps the full height so the
    // picture does not squash when the horizon leaves the screen.
    const int32_t covered = static_cast<int32_t>(h);
    *rows = covered < kScreenRows ? covered : kScreenRows;
    if (covered == 0)
        return p;

    // Yaw 2048 is the picture's centre, and each unit of yaw moves it half a pixel.
    const float x = static_cast<float>(yaw - 2048) * 0.5f;
    const SkyTexture &second = sky.textures[1];
    const float S = static_cast<float>(1 << second.shiftS);
    const float T = static_cast<float>(1 << second.shiftT);
    // One texel spans S pixels. With a shiftS of 2, S is 4, so yaw 2048 gives 4 on the left and
    // 83.75 on the right across the 320 pixels.
    const float left = (x + 16.0f) / S;
    const float right = left + 319.0f / S;
    const float top = (h - sky.horizon - below) / T;
    // This works out to (1 - horizon) / T whatever the pitch, so the picture stays fixed to the
    // horizon. With an offset of 20 and h at 140, top is 120 / T and bottom is -19 / T.
    const float bottom = top - (h - 1.0f) / T;
    Vtx *vertices = skyVertices + 4 * sky.parity;
    // In quarter pixels, less one: 140 rows give 559.
    vertices[2].y = vertices[3].y = static_cast<int16_t>(static_cast<int32_t>(h * 4.0f - 1.0f));
    vertices[0].s = vertices[2].s = fixed_10_5(left);
    vertices[1].s = vertices[3].s = fixed_10_5(right);
    vertices[0].t = vertices[1].t = fixed_10_5(top);
    vertices[2].t = vertices[3].t = fixed_10_5(bottom);

    for (const GfxCommand &c : kSkyState)
        *p++ = c;
    p = sky_texture_load(p, sky.textures[0].address, 0);
    p = sky_texture_load(p, sky.textures[1].address, 0x100);
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, host_word(gfx_frame_at(frame, GFX_FRAME_ORTHO_LARGE))};
    *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, host_word(gfx_frame_at(frame, GFX_FRAME_IDENTITY))};
    *p++ = GfxCommand{0xE8000000, 0};
    *p++ = GfxCommand{0xBA001001, 0};
    const uint32_t format0 = kSkyFormats & 7, format1 = (kSkyFormats >> 16) & 7;
    const SkyTexture &first = sky.textures[0];
    *p++ = GfxCommand{0xF5101000u | format0 << 21,
                      0x00014050u | static_cast<uint32_t>(first.clampS) << 8 | static_cast<uint32_t>(first.clampT) << 18};
    *p++ = GfxCommand{0xF2000000, 0x0007C07C};
    *p++ = GfxCommand{0xF5101100u | format1 << 21, 0x01014451u | static_cast<uint32_t>(second.clampS) << 8 |
                                                       static_cast<uint32_t>(second.clampT) << 18};
    *p++ = GfxCommand{0xF2000000, 0x0107C07C};
    *p++ = GfxCommand{G_VTX4, host_word(vertices)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_TRI1, 0x00000A14};
    *p++ = GfxCommand{G_TRI1, 0x000A141E};
    // Flipped only when a sky was drawn, since a skipped frame has not used its vertex set.
    sky.parity ^= 1;
    return p;
}

// ---- Overlays ----

void init_overlay_a()
{
    init_overlay(kGauge);
}

void init_overlay_b()
{
    init_overlay(kFirstCounter);
}

void init_overlay_c()
{
    init_overlay(kSecondCounter);
}

// Overlay a belongs to vehicle kind 3, b to kind 10 and c to kind 1. Each adds nothing to the list
// until its own init has run.
GfxCommand *draw_overlay_a(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t kind)
{
    (void)frame;
    return draw_overlay(p, kGauge, parity, kind);
}

GfxCommand *draw_overlay_b(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t kind)
{
    (void)frame;
    return draw_overlay(p, kFirstCounter, parity, kind);
}

GfxCommand *draw_overlay_c(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t kind)
{
    (void)frame;
    return draw_overlay(p, kSecondCounter, parity, kind);
}

// ---- Fades ----

void fade_reset()
{
    // Forgets a pending mode and a held demand without acting on either.
    fade = FadeState{};
}

void sky_reset()
{
    sky = SkyState{};
}

void overlays_reset()
{
    // Clearing loaded stops the draw functions from using pointers into the pool; the pool memory
    // itself is not given back here.
    for (OverlayState &o : overlays)
        o = OverlayState{};
}

void fade_out_to(uint64_t mode, float seconds)
{
    // seconds must be above 0. Two seconds give 2.125 levels a retrace, black after 120 retraces.
    fade_start(mode, kFadeSpeedPerSecond / seconds);
}

void fade_out_quick_to(uint64_t mode)
{
    fade_start(mode, kQuickSpeed);
}

int32_t areWeFading()
{
    return fade.pending != 0;
}

int32_t is_demand_held()
{
    return fade.holding;
}

// Replaces the demand to be given back when the fade-in ends. It takes effect only while one is
// being held; otherwise the next release clears it unused. Only the low 16 bits are kept.
void fade_hold_demand(uint32_t demand)
{
    fade.held = static_cast<uint16_t>(demand);
}

uint8_t fade_level()
{
    return fade.level;
}

uint64_t fade_pending_mode()
{
    return fade.pending;
}

uint8_t fade_holding()
{
    return fade.holding;
}

void fade_step()
{
    const uint32_t now = replay_read_counter(0, "func_80274BF0");
    // Elapsed time is an unsigned difference of retrace counts, so it stays right when the counter
    // wraps, and slow frames do not stretch the fade.
    if (modeFrameCount == 0) {
        // On a mode's first frame the level is set outright, to black or to clear, whatever the
        // previous mode left behind.
        const int black = (game_mode & kBlackStartModes) || ((game_mode & kBlackStartModesLevel50) && levelno == 50);
        fade.level = black ? kBlack : 0;
        if (black) {
            fade.start = now;
            // The holding test keeps a second pass on frame 0 from reading back the 0 just set and
            // losing the real demand.
            if ((game_mode & kHoldDemandModes) && !fade.holding) {
                fade.held = static_cast<uint16_t>(get_tazzo_demand());
                set_tazzo_demand(0);
                fade.holding = 1;
            }
        }
    }
    if (fade.pending) {
        // At 4.25 a retrace, 30 retraces give 127.5, stored as 127, and 60 reach 255 and count as
        // black.
        const float a = static_cast<float>(now - fade.start) * fade.speed;
        if (a < static_cast<float>(kBlack)) {
            fade.level = static_cast<uint8_t>(static_cast<int32_t>(a));
        } else {
            fade.level = kBlack;
            // Another mode change already asked for keeps the fade waiting.
            if (loop_done == 0) {
                // Asks the main loop for the new mode. Clearing pending only here means
                // areWeFading stays true until the request is accepted.
                loop_done = fade.pending;
                fade.pending = 0;
            }
        }
        return;
    }
    if (fade.level == 0) {
        release_held_demand();
        return;
    }
    // 10 retraces after the start give 175; 32 give -1. Without the clamp below, -1 would wrap to
    // 255 in the byte and flash black.
    const int32_t level = kBlack - static_cast<int32_t>(now - fade.start) * kFadeInStep;
    fade.level = static_cast<uint8_t>(level > 0 ? level : 0);
    if (fade.level == 0)
        release_held_demand();
}

GfxCommand *draw_fade(GfxFrame *frame, GfxCommand *p)
{
    (void)frame;
    // Runs even when nothing is drawn, because it also starts fades, passes on the pending mode
    // and gives back the held demand. Call it every frame, after whatever the black should cover.
    fade_step();
    if (fade.level == 0)
        return p;
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504340};
    *p++ = GfxCommand{0xBB000000, 0};
    *p++ = GfxCommand{0xFA000000, fade.level};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xFCFFFFFF, 0xFFFDF6FB};
    *p++ = GfxCommand{0xF64FC3BC, 0};
    return p;
}
