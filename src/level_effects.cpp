/*
 * Sets up and runs four separate level effects, each with one global state struct that its init or
 * reset function clears at level start. The draw functions take a display-list cursor, append
 * commands and return the new cursor, or hand it back unchanged when there is nothing to show.
 * Sheets, overlay and rings advance inside their draw functions, so one call is one step of
 * movement, fade or growth; the trigger objects step in update_trigger_objects instead. Sheet
 * vertices and ring matrices exist once per parity, because a list refers to them by address after
 * the draw function has returned.
 */
#include "src/level_effects.h"

#include "port/host/pool.h"
#include "port/host/replay.h"
#include "src/collision.h"
#include "src/digger_modules.h"
#include "src/carrier.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/object_collision.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/textures.h"
#include "src/utils2.h"

#include <cstring>

alignas(8) Vtx triggerObjectVertices[4];
alignas(8) Vtx flashOverlayVertices[4];
alignas(8) uint8_t shockRingPicture[0x800];
alignas(8) Vtx shockRingVertices[179];
alignas(16) GfxCommand shockRingList[187];

ScatterQuads scatterQuads;
TriggerState triggerState;
FlashOverlay flashOverlay;
ShockRings shockRings;

namespace {

// Columns follow SheetRow's order. The first row reads: level 29, x from -2000 to 11000, z from
// -2000 to 14000, heights 80 to 140, 12 sheets, speeds 150 to 200. A count above SHEET_SLOTS is
// cut to it at set-up.
constexpr SheetRow kSheetRows[] = {
    {29, -2000, -2000, 11000, 14000, 80, 140, 12, 150, 200, 1649, 32, 32, 800, 1200, 800, 1200, 111},
    {3, -2000, -2000, 5000, 8000, 80, 140, 10, 50, 100, 1649, 32, 32, 800, 1200, 800, 1200, 79},
    {33, -1000, -1000, 5000, 6000, 130, 160, 4, 20, 30, 1649, 32, 32, 800, 1200, 800, 1200, 63},
    {30, -2000, -2000, 6000, 7500, 130, 160, 8, 20, 30, 1649, 32, 32, 800, 1200, 800, 1200, 79},
};

constexpr uint16_t kTriggerTexture = 1350;
constexpr int32_t kTriggerReach = 40;
constexpr uint16_t kTriggerFrames = 400;
constexpr int16_t kTriggerSound = 176;
constexpr int16_t kTriggerLoopSound = 207;

constexpr uint16_t kOverlayTexture = 2712;
constexpr int16_t kOverlayFull = 255;
constexpr int16_t kOverlayFade = 10;
constexpr uint8_t kOverlayKinds[] = {7, 11, 17, 18};

constexpr float kRingStart = 0.001f;
constexpr float kRingGrowth = 0.06f;
constexpr uint32_t kRingGap = 10;     // retraces past the first ring's start
constexpr float kRingReach = 283.0f;  // whole units at scale 1
constexpr uint32_t kRingTint = 0x3700009B;
constexpr uint32_t kRingColour = 0xFF000064;

constexpr uint32_t G_MTX_LOAD_PROJECTION = 0x01030040;
constexpr uint32_t G_MTX_LOAD_MODELVIEW = 0x01020040;

// The triangle command takes vertex indices times 10, so tri(0, 2, 3) packs to 0x0000141E.
GfxCommand tri(uint32_t a, uint32_t b, uint32_t c)
{
    return GfxCommand{0xBF000000, (a * 10) << 16 | (b * 10) << 8 | c * 10};
}

// A 16-bit 32 x 32 texture of format (0 RGBA, 3 IA) as tile 0.
GfxCommand *load_texture32x32(GfxCommand *p, const void *texture, uint32_t format, uint32_t width, uint32_t height)
{
    // The format and the 16-bit texel size in the positions that the image and tile commands
    // share; format 3 gives 0x700000.
    const uint32_t fmt = format << 21 | 2u << 19;
    // Texture rows are counted in 64-bit words: 32 texels give 32 * 2 / 8 = 8. The block load
    // below then has a last texel of 1023 and a row step of (2048 + 7) / 8 = 256.
    const uint32_t line = width * 2 / 8;
    *p++ = GfxCommand{0xFD000000 | fmt, gfx_host_address(texture)};
    *p++ = GfxCommand{0xF5000000 | fmt, 0x07080200};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x07000000 | (width * height - 1) << 12 | (2048 + line - 1) / line};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5000000 | fmt | line << 9, 0x00080200};
    *p++ = GfxCommand{0xF2000000, ((width - 1) * 4) << 12 | (height - 1) * 4};
    return p;
}

// Splits the quad along its 0-2 diagonal. The list keeps the address of the vertices, not a copy,
// so they must stay unchanged until the list has been drawn.
GfxCommand *quad(GfxCommand *p, const Vtx *vertices)
{
    *p++ = GfxCommand{0x04300040, gfx_host_address(vertices)};
    *p++ = tri(0, 1, 2);
    *p++ = tri(0, 2, 3);
    return p;
}

// Writes the corners around the sheet's centre into one parity's vertices. A negative y means a
// move only: height, texture coordinates and colour stay as they were, so both parities need one
// earlier call with a real height, which init_scatter_quads makes.
void place_sheet(Sheet &s, int32_t y, int32_t parity, uint32_t width, uint32_t height)
{
    const int16_t corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const int16_t st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; k++) {
        Vtx &v = s.vertices[parity][k];
        v.x = (int16_t)(s.x + corners[k][0] * s.halfWidth);
        v.z = (int16_t)(s.z + corners[k][1] * s.halfDepth);
        if (y >= 0) {
            v.y = (int16_t)y;
            // Texture coordinates have five fraction bits, so the far edge of a 32-texel texture
            // is 32 * 32 = 1024.
            v.s = (int16_t)(st[k][0] * 32 * width);
            v.t = (int16_t)(st[k][1] * 32 * height);
            v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 255;
        }
    }
}

// Jumps to the opposite edge and drops the overshoot: in a range of -2000 to 11000, 11003 becomes
// -2000, while 11000 itself stays.
int16_t wrap(int32_t v, int16_t low, int16_t high)
{
    if (v > high)
        return low;
    if (v < low)
        return high;
    return (int16_t)v;
}

bool overlay_kind(int32_t kind)
{
    for (uint8_t k : kOverlayKinds)
        if (k == kind)
            return true;
    return false;
}

} // namespace

// ---- Drifting sheets ----

void init_scatter_quads(int32_t level)
{
    // A level without a row keeps the cleared count of 0, and draw_scatter_quads returns on that
    // before it touches the null row.
    scatterQuads = ScatterQuads{};
    for (const SheetRow &r : kSheetRows)
        if (r.level == level)
            scatterQuads.row = &r;
    if (!scatterQuads.row)
        return;
    const SheetRow &r = *scatterQuads.row;
    scatterQuads.texture = get_texture((uint32_t)r.texture, nullptr);
    for (int i = 0; i < r.count && i < SHEET_SLOTS; i++) {
        Sheet &s = scatterQuads.sheets[i];
        s.x = (int16_t)random_range(r.xLow, r.xHigh);
        // The height is not kept in the sheet. It lives in the two vertex sets written below,
        // which later moves leave alone.
        const int32_t y = random_range(r.heightLow, r.heightHigh);
        s.z = (int16_t)random_range(r.zLow, r.zHigh);
        // place_sheet works outwards from the centre, so a width of 800 to 1200 is stored as 400
        // to 600.
        s.halfWidth = (int16_t)(random_range(r.widthLow, r.widthHigh) >> 1);
        s.halfDepth = (int16_t)(random_range(r.depthLow, r.depthHigh) >> 1);
        s.speed = (int16_t)random_range(r.speedLow, r.speedHigh);
        s.heading = (int16_t)random_range(0, 4095);
        for (int parity = 0; parity < 2; parity++)
            place_sheet(s, y, parity, r.textureWidth, r.textureHeight);
    }
    scatterQuads.count = r.count < SHEET_SLOTS ? r.count : SHEET_SLOTS;
}

GfxCommand *draw_scatter_quads(GfxCommand *list, int32_t parity)
{
    if (scatterQuads.count == 0)
        return list;
    const SheetRow &r = *scatterQuads.row;
    GfxCommand *p = list;
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504340};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x204};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    *p++ = GfxCommand{0xFC119623, 0xFF2FFFFF};
    *p++ = GfxCommand{0xFA000000, 0xFFFFFF00u | r.alpha};
    p = load_texture32x32(p, scatterQuads.texture, 3, r.textureWidth, r.textureHeight);
    for (int i = 0; i < scatterQuads.count; i++) {
        Sheet &s = scatterQuads.sheets[i];
        // Called for the move it leaves in objectPass, not for its return value, so the position
        // must be read back before another call can replace it. Positions go in as 32nds of a unit
        // and come back by >> 5: a speed of 150 is a little under 5 whole units a frame.
        floor_height_at(s.x * 32, s.z * 32, s.speed, (uint16_t)s.heading);
        s.x = wrap(objectPass.movedX >> 5, r.xLow, r.xHigh);
        s.z = wrap(objectPass.movedZ >> 5, r.zLow, r.zHigh);
        place_sheet(s, -1, parity & 1, r.textureWidth, r.textureHeight);
        p = quad(p, s.vertices[parity & 1]);
    }
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}

// ---- Trigger objects ----

void init_trigger_objects(int32_t level)
{
    // On other levels the count stays 0, which ends the loops in the update and draw functions at
    // once.
    triggerState = TriggerState{};
    if (level != TRIGGER_TABLE_LEVEL)
        return;
    TriggerObject &o = triggerState.objects[0];
    o.x = triggerTablePosition[0];
    o.y = triggerTablePosition[1];
    o.z = triggerTablePosition[2];
    // The shared quad is relative to the object. Offsetting a copy keeps the asset unchanged for
    // the next level start.
    for (int k = 0; k < 4; k++) {
        o.vertices[k] = triggerObjectVertices[k];
        o.vertices[k].x = (int16_t)(o.vertices[k].x + o.x);
        o.vertices[k].y = (int16_t)(o.vertices[k].y + o.y);
        o.vertices[k].z = (int16_t)(o.vertices[k].z + o.z);
    }
    o.active = 1;
    triggerState.count = 1;
    triggerState.texture = get_texture(kTriggerTexture, nullptr);
}

void update_trigger_objects()
{
    triggerState.flag = 0;
    // Counted down before the distance test, so the frame that fires leaves the full 400 in the
    // timer.
    if (triggerState.timer)
        triggerState.timer--;
    for (int32_t i = 0; i < triggerState.count; i++) {
        TriggerObject &o = triggerState.objects[i];
        // The player's position is in 32nds and the object's in whole units, hence the shifts. A
        // distance of exactly 40 does not fire.
        if (!o.active || distance_3d(playerX >> 5, playerY >> 5, playerZ >> 5, o.x, o.y, o.z) >= kTriggerReach)
            continue;
        triggerState.timer = kTriggerFrames;
        triggerState.flag = 1;
        // Set again only by init_trigger_objects, so an object fires once per level start.
        o.active = 0;
        play_sound(effectsBank, kTriggerSound, nullptr);
        // The handle is kept so that the second sound is not started over one that still runs; it
        // starts when there is no handle yet or the handle's state reads 0.
        if (!triggerState.sound || get_sound_state(triggerState.sound) == 0)
            play_sound(effectsBank, kTriggerLoopSound, &triggerState.sound);
    }
}

GfxCommand *draw_trigger_objects(GfxCommand *list)
{
    if (triggerState.count == 0)
        return list;
    GfxCommand *p = list;
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x205};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504A50};
    *p++ = GfxCommand{0xFC121824, 0xFF33FFFF};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    p = load_texture32x32(p, triggerState.texture, 0, 32, 32);
    for (int32_t i = 0; i < triggerState.count; i++)
        if (triggerState.objects[i].active)
            p = quad(p, triggerState.objects[i].vertices);
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}

// ---- The vehicle overlay ----

void init_flash_overlay()
{
    flashOverlay = FlashOverlay{};
    // Read before the load, because the load puts the texture at the pool's top and moves it on.
    flashOverlay.texture = pool_top();
    load_texture(kOverlayTexture, nullptr);
}

GfxCommand *draw_flash_overlay(GfxCommand *list, int32_t kind)
{
    if (overlay_kind(kind)) {
        // The marked part is gone as soon as one of its triangles is off.
        if (!no_key_triangle_off((uint8_t)kind)) {
            flashOverlay.alpha = 0;
            flashOverlay.active = 0;
            return list;
        }
        flashOverlay.alpha = kOverlayFull;
        flashOverlay.active = 1;
    } else if (flashOverlay.active && flashOverlay.alpha > kOverlayFade) {
        // From 255 the fade passes 245, 235 and so on down to 5 in 25 calls; 5 is not above the
        // step, so the next call switches the overlay off.
        flashOverlay.alpha = (int16_t)(flashOverlay.alpha - kOverlayFade);
    } else {
        flashOverlay.alpha = 0;
        flashOverlay.active = 0;
        return list;
    }
    // The weaker of the two alphas is drawn, so the overlay dims with the HUD, while its own
    // stored alpha goes on unaffected.
    const uint32_t alpha = (uint32_t)(flashOverlay.alpha < hudAlpha ? flashOverlay.alpha : hudAlpha) & 0xFF;
    GfxCommand *p = list;
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, seg2_address(GFX_FRAME_ORTHO)};
    *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, seg2_address(GFX_FRAME_IDENTITY)};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504240};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x204};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    *p++ = GfxCommand{0xFC119623, 0xFF2FFFFF};
    *p++ = GfxCommand{0xFA000000, 0xFFFFFF00u | alpha};
    p = load_texture32x32(p, flashOverlay.texture, 0, 32, 32);
    p = quad(p, flashOverlayVertices);
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}

// ---- Shock rings ----

void reset_shock_rings()
{
    shockRings = ShockRings{};
}

GfxCommand *draw_shock_rings(GfxCommand *list, int32_t parity)
{
    if (!levelWon && !levelLost)
        return list;
    // The count guards the start: the first ring begins on the first call that finds the carrier
    // gone and is not restarted later.
    if (carrier_gone() && shockRings.count == 0) {
        shockRings.count = 1;
        shockRings.scale[0] = kRingStart;
        shockRings.startTime = replay_read_counter(0, "func_8028273C");
    }
    GfxCommand *p = list;
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA000602, 0xC0};
    // The tint rectangle's corner is (0x4FC / 4, 0x3BC / 4) = (319, 239), the whole screen.
    if (shockRings.count) {
        *p++ = GfxCommand{0xE7000000, 0};
        *p++ = GfxCommand{0xB900031D, 0x00504240};
        *p++ = GfxCommand{0xFCFFFFFF, 0xFFFDF6FB};
        *p++ = GfxCommand{0xFA000000, kRingTint};
        *p++ = GfxCommand{0xF64FC3BC, 0};
        int32_t carrier[3];
        carrier_position(carrier);
        for (int ring = 0; ring < shockRings.count; ring++) {
            const float s = shockRings.scale[ring];
            float scale[4][4], move[4][4], m[4][4];
            guScaleF(scale, s, s, s);
            guTranslateF(move, (float)(carrier[0] / 32), (float)(carrier[1] / 32), (float)(carrier[2] / 32));
            // Scale first, then move: the ring grows about its own centre. The other order would
            // scale the carrier's position as well.
            guMtxCatF(scale, move, m);
            // The list loads this matrix by address, so each ring needs its own, and each parity
            // its own set, or the frame still being drawn would change.
            Mtx *matrix = &shockRings.matrices[parity & 1][ring];
            guMtxF2L(m, matrix);
            *p++ = GfxCommand{0xE7000000, 0};
            *p++ = GfxCommand{0xFA000000, kRingColour};
            *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, gfx_host_address(matrix)};
            *p++ = GfxCommand{0xBC001806, gfx_host_address(shockRingVertices)};
            *p++ = GfxCommand{0x06000000, gfx_host_address(shockRingList)};
            *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, seg2_address(GFX_FRAME_IDENTITY)};
            // Grown after drawing, so a new ring is first shown at 0.001.
            shockRings.scale[ring] += kRingGrowth;
        }
        const uint32_t now = shockRings.count == 1 ? replay_read_counter(0, "func_8028273C") : 0;
        // The unsigned difference holds across a counter wrap. Starting the second ring raises the
        // count to 2, which ends this test for good.
        if (shockRings.count == 1 && now - shockRings.startTime > kRingGap) {
            shockRings.startTime = now;
            shockRings.scale[1] = kRingStart;
            shockRings.count = 2;
        }
    }
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA000602, 0};
    *p++ = GfxCommand{0xE7000000, 0};
    // Uses the scale already grown for the next frame: after the first call 0.061 * 283 gives a
    // reach of 17, after ten calls 0.601 * 283 gives 170.
    if (shockRings.count)
        damage_buildings_near_carrier((int32_t)(shockRings.scale[0] * kRingReach));
    return p;
}
