/*
 * Builds the part of a frame's display list that shows placed models, their ground shadows and the
 * shrinking spin of a lost vehicle. The draw functions append at the cursor they are given and
 * return the new one, while shadow matrices and vertices go into the frame's area and are named by
 * segment address. Shadow pass 0 must come before passes 1 and 2, since it restarts the vertex
 * counter they share. The spin update writes the two matrices the passes load for the driven kind,
 * so the frame of the current parity must be the one drawn.
 */
#include "src/draw_passes.h"
#include "src/carrier.h"
#include "src/object254.h"

#include "port/host/ui.h"
#include "port/sdk/gu.h"
#include "src/chase_camera.h"
#include "src/digger.h"
#include "src/fixed_math.h"
#include "src/ground.h"
#include "src/object_collision.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/utils2.h"
#include "src/placeholder_data.h"
#include "src/vtx.h"

#include <cmath>
#include <cstring>

ShadowRecord shadowRecords[SHADOW_RECORD_ROOM];
int32_t shadowRecordCount;
LostVehicleSpin lostVehicleSpin;

namespace {

constexpr int32_t kSetPiece = 253;
constexpr int32_t kObject254 = 254;
constexpr int32_t kCarrier = 255;
constexpr int32_t kSpinGround = 101;
constexpr float kTurn12 = 4096.0f;

// Display-list words of the passes.
constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_LOADSYNC = 0xE6000000;
constexpr uint32_t G_ENVCOLOR = 0xFB000000;
constexpr uint32_t G_CLEARGEOMETRY = 0xB6000000;
constexpr uint32_t G_SETGEOMETRY = 0xB7000000;
constexpr uint32_t G_CALL = 0x06000000;
constexpr uint32_t G_POP = 0xBD000000;
constexpr uint32_t G_MTX_LOAD_MODELVIEW = 0x01020040;
constexpr uint32_t G_MTX_PUSH_LOAD = 0x01060040;
constexpr uint32_t G_MTX_MUL = 0x01000040;
constexpr uint32_t G_VTX_4 = 0x04300040;
constexpr uint32_t G_TRI1 = 0xBF000000;
constexpr uint32_t kTri012 = 0x00000A14;
constexpr uint32_t kTri023 = 0x0000141E;
constexpr uint32_t kAllGeometry = 0xFFFFFFFF;
// The shadows' render state.
constexpr uint32_t G_PERSPECTIVE_ON[2] = {0xBA001301, 0x80000};
constexpr uint32_t G_ONE_CYCLE[2] = {0xBA001402, 0};
constexpr uint32_t kShadowGeometry = 0x102204;
constexpr uint32_t G_TEXTURE_ON[2] = {0xBB000001, 0xFFFFFFFF};
constexpr uint32_t G_SHADOW_COMBINE[2] = {0xFC121824, 0xFF33FFFF};
constexpr uint32_t G_BILINEAR[2] = {0xBA000C02, 0x2000};
constexpr uint32_t G_RENDER_MODE = 0xB900031D;
constexpr uint32_t kRenderFreeCamera = 0x504F50;
constexpr uint32_t kRenderPlain = 0x504340;
// Texture corners: 63 in s10.5, and the 32 x 32 ground texture's 31.
constexpr int16_t kCorner64 = 63 * 32;
constexpr int16_t kCorner32 = 31 * 32;

// The lost vehicle: its shrink step, the effect of its burst.
constexpr double kShrinkStep = 0.04;
constexpr int32_t kBurstEffect = 19;
constexpr int32_t kBurstScale = 400000;

struct PassState {
    int32_t vertexCounter;  // shadow vertices written since pass 0
};
PassState passes;

int driver_drawn()
{
    return !inVehicle && (vehicleEntered || (game_mode & MODE_INTROS));
}

// Whether a kind's model or shadow is drawn at all this frame.
int kind_shown(int32_t kind)
{
    if (kind == 0 && !driver_drawn())
        return 0;
    if (kind == kCarrier && carrier_gone())
        return 0;
    // While the flag is set on a level with a set piece, this hides every kind but the set piece
    // itself, shadows included, as both passes ask here.
    if (landing_skip_flag() && level_has_setpiece() && kind != kSetPiece)
        return 0;
    return 1;
}

int lost_spin_applies()
{
    return levelLost && !(levelKind & 0x81);
}

// The spin's angle (degrees, growing without end) in the matrices' 12-bit
// units, taken within one turn first so the conversion cannot overflow.
uint16_t spin_angle12()
{
    const float degrees = std::fmod(lostVehicleSpin.angle, 360.0f);
    // For example 450 degrees becomes 90, then 90 * 4096 / 360 = 1024, a quarter turn; the mask
    // folds a result rounded up to 4096 back to 0.
    return static_cast<uint16_t>(static_cast<int32_t>(degrees * kTurn12 / 360.0f) & 0xFFF);
}

const ShadowRecord *shadow_of_kind(int32_t kind)
{
    for (int32_t i = 0; i < shadowRecordCount; i++) {
        if (shadowRecords[i].kind == kind)
            return &shadowRecords[i];
    }
    return nullptr;
}

GfxCommand *shadow_render_state(GfxCommand *p)
{
    int free_camera = ui_free_camera_on();
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_PERSPECTIVE_ON[0], G_PERSPECTIVE_ON[1]};
    *p++ = GfxCommand{G_ONE_CYCLE[0], G_ONE_CYCLE[1]};
    *p++ = GfxCommand{G_CLEARGEOMETRY, kAllGeometry};
    *p++ = GfxCommand{G_SETGEOMETRY, kShadowGeometry | (free_camera ? 1 : 0)};
    *p++ = GfxCommand{G_TEXTURE_ON[0], G_TEXTURE_ON[1]};
    *p++ = GfxCommand{G_SHADOW_COMBINE[0], G_SHADOW_COMBINE[1]};
    *p++ = GfxCommand{G_BILINEAR[0], G_BILINEAR[1]};
    *p++ = GfxCommand{G_RENDER_MODE, free_camera ? kRenderFreeCamera : kRenderPlain};
    return p;
}

// An 8-bit intensity texture of side texels loaded as one block into tile 0.
GfxCommand *load_intensity_block(GfxCommand *p, const uint8_t *image, uint32_t side)
{
    uint32_t texels = (side * side + 1) / 2;  // 16-bit load texels
    uint32_t count = texels > 2048 ? 2047 : texels - 1;
    uint32_t words = side / 8 ? side / 8 : 1;
    uint32_t dxt = ((2047 + words) / words) & 0xFFF;
    uint32_t line = (side + 7) / 8;
    *p++ = GfxCommand{0xFD900000, gfx_host_address(image)};            // intensity, 16-bit loads
    *p++ = GfxCommand{0xF5900000, 0x07080200};                     // tile 7, clamped
    *p++ = GfxCommand{G_LOADSYNC, 0};
    *p++ = GfxCommand{0xF3000000, 0x07000000 | count << 12 | dxt};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xF5880000 | line << 9, 0x00080200};         // tile 0, 8-bit intensity
    *p++ = GfxCommand{0xF2000000, ((side - 1) * 4) << 12 | (side - 1) * 4};
    return p;
}

void put_vertex(Vtx *v, int16_t x, int16_t z, int16_t s, int16_t t, const uint8_t colour[4])
{
    *v = Vtx{x, 0, z, 0, s, t, {colour[0], colour[1], colour[2], colour[3]}};
}

// The shadow's matrix: -heading about y, the tilts about x and z, +heading
// about y, then the position / 32; the ground that spins turns it first.
void shadow_matrix(const ShadowRecord &r, int spinning, Mtx16 *m)
{
    Mtx16 step;
    // The two heading turns cancel when both tilts are 0, so the heading never turns the quad by
    // itself; it only swings the axes the tilts act about. The spin turns about y like the first
    // step, so those two may swap, but both must come before the tilts.
    mtx_rotate_y(static_cast<uint16_t>(-r.heading), m);
    if (spinning) {
        mtx_rotate_y(spin_angle12(), &step);
        mtx_multiply(&step, m);
    }
    mtx_rotate_x(static_cast<uint16_t>(r.tiltX), &step);
    mtx_multiply(&step, m);
    mtx_rotate_z(static_cast<uint16_t>(r.tiltZ), &step);
    mtx_multiply(&step, m);
    mtx_rotate_y(static_cast<uint16_t>(r.heading), &step);
    mtx_multiply(&step, m);
    // Position / 32 in 16.16 is position * 65536 / 32, hence 2048: x = 320 gives 655360, which is
    // 10.0. A coordinate has to stay below 1048576 in size or the product leaves int32_t.
    mtx_translate(r.x * 2048, r.y * 2048, r.z * 2048, &step);
    mtx_multiply(&step, m);
    to_n64_matrix(m);
}

// translate(-p / 32), scale(s), rotate(angle about y), translate(p / 32).
void spin_matrix(const int32_t p[3], Mtx *out)
{
    float a[4][4], b[4][4], r[4][4];
    float x = static_cast<float>(p[0]) / 32.0f, y = static_cast<float>(p[1]) / 32.0f,
          z = static_cast<float>(p[2]) / 32.0f;
    // Moving p to the origin first makes the shrink and the turn happen about p; at scale 0
    // everything collapses onto that point. guMtxCatF applies its first argument first, and a and
    // b are refilled only after the product that used them is taken.
    guTranslateF(a, -x, -y, -z);
    guScaleF(b, lostVehicleSpin.scale, lostVehicleSpin.scale, lostVehicleSpin.scale);
    guMtxCatF(a, b, r);
    guRotateF(b, lostVehicleSpin.angle, 0.0f, 1.0f, 0.0f);
    guMtxCatF(r, b, a);
    guTranslateF(b, x, y, z);
    guMtxCatF(a, b, r);
    guMtxF2L(r, out);
}

} // namespace

void reset_shadow_records()
{
    shadowRecordCount = 0;
}

int32_t shadow_record_count()
{
    return shadowRecordCount;
}

void reset_lost_vehicle_spin()
{
    lostVehicleSpin = LostVehicleSpin{0.0f, 1.0f, 1.0f, 0};
}

GfxCommand *draw_placed_models(GfxCommand *p, int32_t pass)
{
    for (const MoveableGeometry *m = moveableGeometry; m < moveableGeometryEnd; m++) {
        if (!kind_shown(m->kind))
            continue;
        int parity = drawParity;
        // In the intro modes kind 0 and object 254 follow frameParity; the other kinds, and these
        // two outside the intros, follow drawParity. The choice governs both the list and the bone
        // buffer below, which must match.
        if ((game_mode & MODE_INTROS) && (m->kind == 0 || m->kind == kObject254))
            parity = frameParity;
        // Parity 1 draws the model's own lists, parity 0 the instance's copies.
        const GfxCommand *list = (parity & 1) ? m->lists[pass % 3] : m->listCopies[pass % 3];
        if (!list)
            continue;
        *p++ = GfxCommand{0xBC001806, gfx_host_address(m->vertices)};
        *p++ = GfxCommand{0xBC001C06, gfx_host_address(m->bones[parity & 1])};
        *p++ = GfxCommand{G_PIPESYNC, 0};
        *p++ = GfxCommand{G_ENVCOLOR, static_cast<uint32_t>(m->light)};
        *p++ = GfxCommand{G_CLEARGEOMETRY, kAllGeometry};
        // The matrix is loaded, not multiplied, and the identity loaded after the call keeps the
        // spin from reaching the next model. The first model of a pass draws with whatever
        // modelview the caller left.
        if (m->kind == currentDigger && lost_spin_applies())
            *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, seg2_address(GFX_FRAME_LOST_MATRIX)};
        *p++ = GfxCommand{G_CALL, gfx_host_address(list)};
        *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, seg2_address(GFX_FRAME_IDENTITY)};
    }
    return p;
}

GfxCommand *draw_shadow_quads(GfxCommand *p, GfxFrame *frame, int32_t pass)
{
    // The display list refers to the vertices by address, so a later pass must not write over
    // them: with three shadows in pass 0, pass 1 starts at vertex 12, byte 192 of the area.
    if (pass == 0)
        passes.vertexCounter = 0;
    p = shadow_render_state(p);
    static const uint8_t kWhite[4] = {255, 255, 255, 255};
    for (int32_t i = 0; i < shadowRecordCount; i++) {
        const ShadowRecord &r = shadowRecords[i];
        if (r.pass != pass || r.kind == kObject254 || !kind_shown(r.kind))
            continue;
        int driven = r.kind == currentDigger;
        int spinning = driven && ground.currentSurface == kSpinGround;
        // The matrix slot follows the record's index, not the number drawn, so skipped records
        // leave gaps and no two records share a slot: record 3 uses byte offset 192.
        uint32_t matrix = GFX_FRAME_SHADOW_MATRICES + static_cast<uint32_t>(i) * 64;
        shadow_matrix(r, spinning, reinterpret_cast<Mtx16 *>(gfx_frame_at(frame, matrix)));
        int16_t corner = spinning ? kCorner32 : kCorner64;
        p = spinning ? load_intensity_block(p, levelSpinShadow.data(), LEVEL_SPIN_SHADOW_SIDE)
                     : load_intensity_block(p, r.image, 64);
        uint32_t vertices = GFX_FRAME_SHADOW_VERTICES + static_cast<uint32_t>(passes.vertexCounter) * 16;
        Vtx *v = reinterpret_cast<Vtx *>(gfx_frame_at(frame, vertices));
        put_vertex(&v[0], static_cast<int16_t>(-r.halfWidth), static_cast<int16_t>(-r.halfLength), 0, 0, kWhite);
        put_vertex(&v[1], r.halfWidth, static_cast<int16_t>(-r.halfLength), corner, 0, kWhite);
        put_vertex(&v[2], r.halfWidth, r.halfLength, corner, corner, kWhite);
        put_vertex(&v[3], static_cast<int16_t>(-r.halfWidth), r.halfLength, 0, corner, kWhite);
        passes.vertexCounter += 4;
        // Each branch pushes exactly once, which the single pop below balances. The multiplied
        // matrix acts on the vertices first, so the quad is placed by its own matrix and then
        // shrunk and turned about the lost shadow's point.
        if (driven && lost_spin_applies()) {
            *p++ = GfxCommand{G_MTX_PUSH_LOAD, seg2_address(GFX_FRAME_LOST_SHADOW_MATRIX)};
            *p++ = GfxCommand{G_MTX_MUL, seg2_address(matrix)};
        } else {
            *p++ = GfxCommand{G_MTX_PUSH_LOAD, seg2_address(matrix)};
        }
        *p++ = GfxCommand{G_VTX_4, seg2_address(vertices)};
        *p++ = GfxCommand{G_TRI1, kTri012};
        *p++ = GfxCommand{G_TRI1, kTri023};
        *p++ = GfxCommand{G_POP, 0};
        *p++ = GfxCommand{G_PIPESYNC, 0};
    }
    return p;
}

GfxCommand *draw_object254_quad(GfxCommand *p, GfxFrame *frame)
{
    // Only the image and the half sizes come from the record; place and heading are asked from the
    // object itself, so the record's tilts and pass play no part.
    const ShadowRecord *r = shadow_of_kind(kObject254);
    if (!r)
        return p;
    p = shadow_render_state(p);
    p = load_intensity_block(p, r->image, 64);
    static const uint8_t kGrey[4] = {10, 10, 10, 140};
    Vtx *v = reinterpret_cast<Vtx *>(gfx_frame_at(frame, GFX_FRAME_OBJECT254_VERTICES));
    int16_t w = r->halfWidth, h = r->halfLength;
    put_vertex(&v[0], static_cast<int16_t>(-w), h, kCorner64, kCorner64, kGrey);
    put_vertex(&v[1], w, h, 0, kCorner64, kGrey);
    put_vertex(&v[2], w, static_cast<int16_t>(-h), 0, 0, kGrey);
    put_vertex(&v[3], static_cast<int16_t>(-w), static_cast<int16_t>(-h), kCorner64, 0, kGrey);
    int32_t at[3];
    object254_position(at);
    guTranslate(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_OBJECT254_TRANSLATE)),
                static_cast<float>(at[0]) / 32.0f, static_cast<float>(at[1]) / 32.0f,
                static_cast<float>(at[2]) / 32.0f);
    // A 12-bit heading of 1024 gives 90 degrees. The rotation is multiplied onto the pushed
    // translation, so the quad turns about its own centre before it moves.
    guRotate(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_OBJECT254_ROTATE)),
             static_cast<float>(object254_heading()) * 360.0f / 4096.0f, 0.0f, 1.0f, 0.0f);
    *p++ = GfxCommand{G_MTX_PUSH_LOAD, seg2_address(GFX_FRAME_OBJECT254_TRANSLATE)};
    *p++ = GfxCommand{G_MTX_MUL, seg2_address(GFX_FRAME_OBJECT254_ROTATE)};
    *p++ = GfxCommand{G_VTX_4, seg2_address(GFX_FRAME_OBJECT254_VERTICES)};
    *p++ = GfxCommand{G_TRI1, kTri012};
    *p++ = GfxCommand{G_TRI1, kTri023};
    *p++ = GfxCommand{G_POP, 0};
    return p;
}

void update_lost_vehicle_spin()
{
    if (!lost_spin_applies())
        return;
    GfxFrame *frame = &gfxFrames[frameParity];
    // The matrices are built before the values step, so the first lost frame still shows scale 1
    // and angle 0.
    spin_matrix(chaseCamera.followed, reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_LOST_MATRIX)));
    const ShadowRecord *shadow = shadow_of_kind(currentDigger);
    int32_t shadow_at[3] = {chaseCamera.followed[0], chaseCamera.followed[1], chaseCamera.followed[2]};
    if (shadow) {
        shadow_at[0] = shadow->x;
        shadow_at[1] = shadow->y;
        shadow_at[2] = shadow->z;
    }
    spin_matrix(shadow_at, reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_LOST_SHADOW_MATRIX)));
    LostVehicleSpin &s = lostVehicleSpin;
    // Scale falls from 1 by 0.04 an update, so it takes about 25 updates to vanish. The clamp
    // yields an exact 0, which the equality test needs, and burstDone limits the effect to one
    // burst until the spin is reset.
    if (!s.burstDone) {
        double scale = static_cast<double>(s.scale) - kShrinkStep;
        s.scale = scale < 0.0 ? 0.0f : static_cast<float>(scale);
        if (s.scale == 0.0f) {
            spawn_table_effect(chaseCamera.followed[0], chaseCamera.followed[1], chaseCamera.followed[2],
                               kBurstEffect, kBurstScale);
            s.burstDone = 1;
        }
    }
    // The spin keeps speeding up even after the burst: speeds 1, 4, 7 give angles 1, 5, 12 after
    // three updates.
    s.angle += s.speed;
    s.speed += 3.0f;
}
