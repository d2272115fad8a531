// Projectiles (see projectiles.h).
#include "src/projectiles.h"

#include "port/host/engine.h"
#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/buildings.h"
#include "src/collision.h"
#include "src/fixed_math.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/music.h"
#include "src/object_collision.h"
#include "src/sound_player.h"

#include <cmath>
#include <cstring>

alignas(16) GfxCommand projectileList[80];
alignas(8) Vtx projectileVertices[50];

Projectile projectiles[PROJECTILE_SLOTS];

namespace {

struct ProjectileKind {
    int32_t passRadius;       // fine units
    int32_t burstRow, burstScale;
    int32_t trailRow, trailScale;
    uint8_t trail;
};
// With a single row, every requested kind ends up as 0. A new row extends the accepted range
// through kKindCount.
const ProjectileKind kKinds[] = {
    {320, 19, 220000, 20, 80000, 1},
};
constexpr int32_t kKindCount = sizeof kKinds / sizeof kKinds[0];

constexpr int32_t kGravity = 12;          // fine units a frame per frame, halved
// Just under a quarter turn: build_matrix makes 1023 / 4095 * 360, about 89.9 degrees, so the
// shell can point nearly straight up or down but not tip over.
constexpr int32_t kPitchLimit = 1023;
constexpr int32_t kBrightnessStep = 25, kBrightnessLow = 100;
constexpr uint8_t kOwner = 202;
constexpr uint8_t kShakeFrames = 10;
constexpr int32_t kShake = 400;
constexpr int16_t kSoundBurst = 16;

constexpr uint32_t G_PIPESYNC = 0xE7000000, G_POPMTX = 0xBD000000, G_DL = 0x06000000;
constexpr uint32_t G_MTX_PUSH_MUL = 0x01040040;
constexpr GfxCommand kHead[] = {
    {G_PIPESYNC, 0},          {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000205},
    {0xBA001402, 0},          {0xB900031D, 0x00552078},
    {0xFCFFFFFF, 0xFFFDFCFE},  // the primitive colour, opaque
    {0xBB000000, 0},
};

// One set per frame parity, so writing this frame's matrices leaves those of the previous frame's
// list alone.
Mtx projectileMatrices[2][PROJECTILE_SLOTS];

const ProjectileKind &kind_of(const Projectile &q)
{
    return kKinds[q.kind < kKindCount ? q.kind : 0];
}

// The launch heading from the direction's ground part (dx, dz).
uint16_t launch_heading(int32_t dx, int32_t dz)
{
    // The length is cut to a whole number and kept at 1 or more, so a vertical shot does not
    // divide by zero. For dx = 3 and dz = 4 it is 5, and turn gets 3 * 65535 / 5 = 39321.
    int64_t t = (int64_t)std::sqrt((double)dx * dx + (double)dz * dz);
    t = t < 1 ? 1 : t;
    auto turn = [t](int32_t v) { return asin_fraction2((uint32_t)((int64_t)v * 65535 / t)) / 16; };
    // Each quadrant passes a value that is not negative and adds its own quarter of the 4096-step
    // circle: 0, 1024, 2048 or 3072.
    if (dz >= 0 && dx >= 0)
        return (uint16_t)turn(dx);
    if (dz < 0 && dx >= 0)
        return (uint16_t)(turn(-dz) + 1024);
    if (dz < 0)
        return (uint16_t)(turn(-dx) + 2048);
    return (uint16_t)(turn(dz) + 3072);
}

// The far edges count as outside, as does any height below 0, but there is no upper limit on
// height. The products are 64-bit so that a large grid cannot overflow.
bool outside_level(const Projectile &q)
{
    const LevelGrid &g = levelState.objectGrid;
    return q.x < 0 || q.z < 0 || (int64_t)q.x >= (int64_t)g.cols * g.cellWidth ||
           (int64_t)q.z >= (int64_t)g.rows * g.cellDepth || q.y < 0;
}

// The order is scale, pitch, heading, then move. Moving earlier would swing the shell around the
// level's origin. Dividing by 32 turns fine units into model units.
void build_matrix(const Projectile &q, Mtx *out)
{
    float s[4][4], rx[4][4], ry[4][4], t[4][4], a[4][4], b[4][4], m[4][4];
    guScaleF(s, 0.5f, 0.5f, 0.35f);
    guRotateF(rx, (float)q.pitch / 4095.0f * 360.0f, 1.0f, 0.0f, 0.0f);
    guRotateF(ry, (float)q.heading / 4095.0f * 360.0f, 0.0f, 1.0f, 0.0f);
    guTranslateF(t, (float)q.x / 32.0f, (float)q.y / 32.0f, (float)q.z / 32.0f);
    guMtxCatF(s, rx, a);
    guMtxCatF(a, ry, b);
    guMtxCatF(b, t, m);
    guMtxF2L(m, out);
}

} // namespace

void reset_projectiles()
{
    game::bzero(projectiles, sizeof projectiles);
}

// Takes the first free slot and never replaces a shell in flight. Only the direction between the
// two points counts: offsets of 3 and 4 at speed 100 give about 60 and 80, whatever their
// distance.
int32_t spawn_projectile(int32_t speed, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2,
                         int32_t kind, int32_t strength)
{
    for (Projectile &q : projectiles) {
        if (q.active)
            continue;
        q = Projectile{};
        q.active = 1;
        q.brightness = 255;
        q.kind = (uint8_t)(kind >= 0 && kind < kKindCount ? kind : 0);
        q.strength = (uint16_t)strength;
        q.x = x2;
        q.y = y2;
        q.z = z2;
        // Starting previousY at the launch height makes the first drop, and so the first pitch,
        // zero.
        q.startY = q.previousY = y2;
        const int32_t dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
        float fx = (float)dx, fy = (float)dy, fz = (float)dz;
        guNormalize(&fx, &fy, &fz);
        q.vx = (int16_t)engine_trunc_f2i(fx * (float)speed);
        q.vz = (int16_t)engine_trunc_f2i(fz * (float)speed);
        q.verticalSpeed = engine_trunc_f2i(fy * (float)speed);
        q.heading = launch_heading(dx, dz);
        return 1;
    }
    return 0;
}

// Frees the slot but leaves its position in place, which the effect here and the rest of
// update_projectiles still read.
void burst_projectile(int32_t slot)
{
    if (slot < 0 || slot >= PROJECTILE_SLOTS)
        return;
    Projectile &q = projectiles[slot];
    const ProjectileKind &k = kind_of(q);
    q.active = 0;
    spawn_table_effect(q.x, q.y, q.z, k.burstRow, k.burstScale);
    shake_camera(kShakeFrames, kShake);
    play_sound(effectsBank, kSoundBurst, nullptr);
}

void update_projectiles()
{
    for (int32_t n = 0; n < PROJECTILE_SLOTS; n++) {
        Projectile &q = projectiles[n];
        if (!q.active)
            continue;
        const ProjectileKind &k = kind_of(q);
        q.x += q.vx;
        q.z += q.vz;
        // Height comes from the launch values, not from the last frame, so rounding does not build
        // up. With a vertical speed of 100 the shell is 88 up at time 1, 200 at time 5 and 72
        // below its start at time 9.
        q.y = (int32_t)((int64_t)q.startY + (int64_t)q.verticalSpeed * q.time - (int64_t)kGravity * q.time * q.time);
        const int32_t drop = q.previousY - q.y;
        q.pitch = (int16_t)(drop > kPitchLimit ? kPitchLimit : drop < -kPitchLimit ? -kPitchLimit : drop);
        if (outside_level(q)) {
            burst_projectile(n);
            continue;
        }
        begin_explosion(q.x, q.y, q.z);
        damage_diggers_at_explosion(k.passRadius);
        if (objectPass.carrierHit)
            cmo_hit_request = 1;
        // The strike test has no result of its own here. A hit shows as a change in the shared
        // deflection window, so both ends are noted before the tests and compared after them.
        const uint16_t lo = collision.deflectionLow, hi = collision.deflectionHigh;
        test_explosion_hit(q.x, q.y, q.z, k.passRadius, kOwner, 0);
        damage_buildings_at_explosion(k.passRadius, q.strength);
        if (collision.deflectionLow != lo || collision.deflectionHigh != hi)
            burst_projectile(n);
        // A shell that struck something and also lies below the surface
        // bursts a second time, as the game does.
        if (q.y < nearest_surface_height(q.x, q.z, q.y))
            burst_projectile(n);
        if (k.trail)
            spawn_table_effect(q.x, q.y, q.z, k.trailRow, k.trailScale);
        q.previousY = q.y;
        // Steps 255, 230, 205, 180, 155, 130, 105; the next would be 80, which is under 100, so it
        // returns to 255. The pulse repeats every seven frames.
        const int32_t b = (q.brightness - kBrightnessStep) & 0xFF;
        q.brightness = (uint8_t)(b < kBrightnessLow ? 255 : b);
        q.time++;
    }
}

GfxCommand *draw_projectiles(GfxCommand *p, GfxFrame *frame)
{
    (void)frame;
    Mtx *matrices = projectileMatrices[frameParity & 1];
    for (const GfxCommand &c : kHead)
        *p++ = c;
    for (int32_t n = 0; n < PROJECTILE_SLOTS; n++) {
        const Projectile &q = projectiles[n];
        // Time is 1 after the first update, so a shell appears only after its second.
        if (!q.active || q.time <= 1)
            continue;
        build_matrix(q, &matrices[n]);
        *p++ = GfxCommand{G_MTX_PUSH_MUL, gfx_host_address(&matrices[n])};
        *p++ = GfxCommand{0xFA000000, (uint32_t)q.brightness << 24 | 0xFF};
        *p++ = GfxCommand{G_DL, gfx_host_address(projectileList)};
        *p++ = GfxCommand{G_POPMTX, 0};
    }
    *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}
