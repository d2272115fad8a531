// Projectiles: four slots, the fall of a shell fired level, the brightness
// cycle, the launch heading, and the bursts at the level's edge.
#include "src/projectiles.h"

#include "port/sdk/gu.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/effects.h"
#include "src/fixed_math.h"
#include "src/level_frame.h"
#include "support/building_fixture.h"
#include "support/rom_image_fixture.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int32_t kHigh = 200000; // far above anything

class Projectiles : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        building_fixture::reset_level();
        clear_collision_spheres();
        reset_projectiles();
        cameraShake = {};
    }
    void TearDown() override
    {
        reset_projectiles();
        EffectRomTest::TearDown();
    }
};

TEST_F(Projectiles, AFifthShellIsRefused)
{
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(spawn_projectile(100, 0, kHigh, 0, 100, kHigh, 0, 0, 10), 1) << i;
    EXPECT_EQ(spawn_projectile(100, 0, kHigh, 0, 100, kHigh, 0, 0, 10), 0);
    projectiles[2].active = 0;
    EXPECT_EQ(spawn_projectile(100, 0, kHigh, 0, 100, kHigh, 0, 0, 10), 1);
}

TEST_F(Projectiles, AShellFiredLevelFallsTwelveTSquared)
{
    ASSERT_EQ(spawn_projectile(160, 60000, kHigh, 60000, 60320, kHigh, 60000, 0, 10), 1);
    const Projectile &q = projectiles[0];
    EXPECT_EQ(q.vx, 160);
    EXPECT_EQ(q.vz, 0);
    EXPECT_NEAR(q.heading, 1024, 1); // the arcsine of 65535 / 65536
    std::vector<int> drops, brightness;
    for (int t = 0; t < 8 && q.active; t++) {
        update_projectiles();
        drops.push_back(q.y - kHigh);
        brightness.push_back(q.brightness);
    }
    EXPECT_EQ(std::vector<int>(drops.begin(), drops.begin() + 6), (std::vector<int>{0, -12, -48, -108, -192, -300}));
    // After each update: 230 ... 105, then back to 255.
    EXPECT_EQ(brightness, (std::vector<int>{230, 205, 180, 155, 130, 105, 255, 230}));
    EXPECT_EQ(q.x, 60320 + 8 * 160);
}

TEST_F(Projectiles, TheLaunchHeadingFollowsTheQuadrant)
{
    struct Case {
        int32_t dx, dz;
        uint16_t heading;
    } cases[] = {{0, 100, 0}, {100, 0, 1024}, {0, -100, 2048}, {-100, 0, 3072}};
    for (const Case &c : cases) {
        reset_projectiles();
        spawn_projectile(100, 60000, kHigh, 60000, 60000 + c.dx, kHigh, 60000 + c.dz, 0, 10);
        EXPECT_NEAR(projectiles[0].heading, c.heading, 1) << c.dx << "," << c.dz;
    }
}

TEST_F(Projectiles, AShellLeavesATrailAndBurstsWithSmoke)
{
    spawn_projectile(100, 131072 - 300, kHigh, 60000, 131072 - 200, kHigh, 60000, 0, 10);
    update_projectiles();
    ASSERT_EQ(projectiles[0].active, 1);
    EXPECT_EQ(effects.slots[0].active, 1);
    EXPECT_EQ(effects.slots[0].descriptor, effect_table_row(20));
    EXPECT_EQ(effects.slots[0].scale, 80000);
    EXPECT_EQ(cameraShake.frames, 0);
    update_projectiles();
    EXPECT_EQ(projectiles[0].active, 0);
    EXPECT_EQ(effects.slots[1].descriptor, effect_table_row(19));
    EXPECT_EQ(effects.slots[1].scale, 220000);
    EXPECT_EQ(effects.slots[1].x, (131072 - 200 + 200) * 2048);
    EXPECT_EQ(cameraShake.frames, 10);
    EXPECT_EQ(cameraShake.strength, 400);
}

TEST_F(Projectiles, AShellBurstsAtTheLevelsEdge)
{
    // The one-cell grid is 4096 units: x = 131072 fine units is outside.
    struct Case {
        int32_t x;
        uint8_t active;
    } cases[] = {{131072 - 100 - 1, 1}, {131072 - 100, 0}};
    for (const Case &c : cases) {
        reset_projectiles();
        cameraShake = {};
        spawn_projectile(100, c.x - 100, kHigh, 60000, c.x, kHigh, 60000, 0, 10);
        update_projectiles();
        EXPECT_EQ(projectiles[0].active, c.active) << c.x;
        EXPECT_EQ(cameraShake.frames, c.active ? 0 : 10) << c.x;
    }
}

TEST_F(Projectiles, ThePitchIsTheLastDropWithinLimits)
{
    // Update 2 (time 1): y = start + vertical speed - 12, so the drop is
    // 12 - vertical speed, held to -1023..1023.
    struct Case {
        int32_t dy, speed;
        int16_t pitch;
    } cases[] = {{0, 100, 12}, {-100, 500, 512}, {-100, 1011, 1023}, {-100, 2000, 1023},
                 {100, 500, -488}, {100, 2000, -1023}};
    for (const Case &c : cases) {
        reset_projectiles();
        const int32_t dx = c.dy ? 0 : 100;
        spawn_projectile(c.speed, 60000 - dx, kHigh - c.dy, 60000, 60000, kHigh, 60000, 0, 10);
        update_projectiles();
        EXPECT_EQ(projectiles[0].pitch, 0) << c.dy << "," << c.speed;
        update_projectiles();
        EXPECT_EQ(projectiles[0].pitch, c.pitch) << c.dy << "," << c.speed;
        EXPECT_EQ(projectiles[0].y, kHigh + c.dy / 100 * c.speed - 12) << c.dy << "," << c.speed;
    }
}

TEST_F(Projectiles, AShellBelowTheGroundBursts)
{
    // Falling straight down at 500 from y 400: 400, then -112.
    spawn_projectile(500, 60000, 900, 60000, 60000, 400, 60000, 0, 10);
    update_projectiles();
    EXPECT_EQ(projectiles[0].active, 1);
    update_projectiles();
    EXPECT_EQ(projectiles[0].active, 0);
    EXPECT_EQ(cameraShake.frames, 10);
}

TEST_F(Projectiles, OnlyShellsPastTheirFirstFrameAreDrawn)
{
    // The head (7 commands) and the closing sync, and per drawn shell a
    // matrix, its colour (red = brightness), its model and a pop.
    struct Case {
        int updates;
        size_t commands;
        uint8_t brightness;
    } cases[] = {{0, 8, 0}, {1, 8, 0}, {2, 12, 205}, {3, 12, 180}};
    static GfxCommand list[64];
    for (const Case &c : cases) {
        reset_projectiles();
        spawn_projectile(100, 60000, kHigh, 60000, 60100, kHigh, 60000, 0, 10);
        for (int u = 0; u < c.updates; u++)
            update_projectiles();
        const GfxCommand *end = draw_projectiles(list, nullptr);
        ASSERT_EQ((size_t)(end - list), c.commands) << c.updates;
        EXPECT_EQ(list[0].w0, 0xE7000000u);
        EXPECT_EQ(end[-1].w0, 0xE7000000u);
        if (c.commands == 12) {
            EXPECT_EQ(list[7].w0, 0x01040040u) << c.updates;
            EXPECT_EQ(list[8].w0, 0xFA000000u) << c.updates;
            EXPECT_EQ(list[8].w1, (uint32_t)c.brightness << 24 | 0xFF) << c.updates;
            EXPECT_EQ(list[9].w0, 0x06000000u) << c.updates;
            EXPECT_EQ(list[10].w0, 0xBD000000u) << c.updates;
        }
    }
}

TEST_F(Projectiles, EachParityDrawsIntoItsOwnMatrices)
{
    static GfxCommand list[64];
    spawn_projectile(100, 60000, kHigh, 60000, 60100, kHigh, 60000, 0, 10);
    update_projectiles();
    update_projectiles();
    std::vector<uint64_t> matrices;
    for (uint8_t parity : {0, 1, 0}) {
        frameParity = parity;
        draw_projectiles(list, nullptr);
        matrices.push_back(list[7].w1);
    }
    frameParity = 0;
    EXPECT_NE(matrices[0], matrices[1]);
    EXPECT_EQ(matrices[0], matrices[2]);
}

TEST_F(Projectiles, ABurstOutsideTheSlotsDoesNothing)
{
    spawn_projectile(100, 60000, kHigh, 60000, 60100, kHigh, 60000, 0, 10);
    struct Case {
        int32_t slot;
        uint8_t frames, active;
    } cases[] = {{-1, 0, 1}, {4, 0, 1}, {0, 10, 0}};
    for (const Case &c : cases) {
        cameraShake = {};
        burst_projectile(c.slot);
        EXPECT_EQ(cameraShake.frames, c.frames) << c.slot;
        EXPECT_EQ(projectiles[0].active, c.active) << c.slot;
    }
}

TEST_F(Projectiles, ABurstPlaysTheExplosionSound)
{
    SoundRig rig;
    rig.start();
    spawn_projectile(100, 131072 - 300, kHigh, 60000, 131072 - 200, kHigh, 60000, 0, 10);
    update_projectiles();
    EXPECT_EQ(rig.busy(), 0); // in flight: silent
    update_projectiles();     // past the level's edge
    EXPECT_EQ(projectiles[0].active, 0);
    EXPECT_EQ(rig.playing(16), 1);
    EXPECT_EQ(rig.busy(), 1);
    rig.stop();
}

TEST_F(Projectiles, TheLaunchHeadingTakesEachQuadrantsBase)
{
    // Diagonal launches: t = 141 (the ground length, whole), the fraction
    // 100 x 65535 / 141 = 46478, and each quadrant adds its base.
    const uint16_t turn = (uint16_t)(asin_fraction2(46478) / 16);
    struct Case {
        int32_t dx, dz;
        uint16_t base;
    } cases[] = {{100, 100, 0}, {100, -100, 1024}, {-100, -100, 2048}, {-100, 100, 3072}};
    for (const Case &c : cases) {
        reset_projectiles();
        spawn_projectile(100, 60000, kHigh, 60000, 60000 + c.dx, kHigh, 60000 + c.dz, 0, 10);
        EXPECT_EQ(projectiles[0].heading, turn + c.base) << c.dx << "," << c.dz;
    }
}

TEST_F(Projectiles, TheCarrierWithinThePassRadiusFailsTheLevel)
{
    // A resting shell and the carrier's sphere of radius 60 beside it: they
    // touch while the distance is below 320 + 60. The touch alone bursts nothing.
    const struct {
        int32_t d;
        uint8_t failed;
    } rows[] = {{379, 1}, {380, 0}};
    for (const auto &row : rows) {
        SetUp();
        cmo_hit_request = 0;
        boundingSpheres[0] = BoundingSphere{60000 + row.d, kHigh, 60000, 60, 255, SPHERE_POSITIONED};
        collisionSpheres[0] = CollisionSphere{60000 + row.d, kHigh, 60000, 60, 0, 255, SPHERE_POSITIONED};
        spawn_projectile(0, 60000 - 100, kHigh, 60000, 60000, kHigh, 60000, 0, 10);
        update_projectiles();
        EXPECT_EQ(cmo_hit_request, row.failed) << row.d;
        EXPECT_EQ(projectiles[0].active, 1) << row.d;
    }
    cmo_hit_request = 0;
    clear_collision_spheres();
}

} // namespace

namespace {

TEST_F(Projectiles, ThePitchOfALaterFrameIsThatFramesDropAlone)
{
    // A shell fired level: y = start - 12 t t, so frame t drops 12 (2t - 1):
    // 12, 36, 60 for times 1, 2, 3 (not the whole fall since the start).
    spawn_projectile(100, 60000 - 100, kHigh, 60000, 60000, kHigh, 60000, 0, 10);
    update_projectiles();
    const int16_t pitches[] = {12, 36, 60};
    for (int t = 1; t <= 3; t++) {
        update_projectiles();
        ASSERT_EQ(projectiles[0].active, 1) << t;
        EXPECT_EQ(projectiles[0].y, kHigh - 12 * t * t) << t;
        EXPECT_EQ(projectiles[0].pitch, pitches[t - 1]) << t;
    }
}

} // namespace

namespace {

TEST_F(Projectiles, AShellsMatrixScalesItsAxesAndPlacesItAtItsPosition)
{
    // Rotations keep lengths, so the matrix's rows have the scale's
    // lengths 0.5, 0.5 and 0.35; the translation is the position / 32.
    static GfxCommand list[64];
    spawn_projectile(100, 60000, kHigh, 61000, 60100, kHigh, 61000, 0, 10);
    update_projectiles();
    update_projectiles();
    ASSERT_EQ(draw_projectiles(list, nullptr) - list, 12);
    float m[4][4];
    guMtxL2F(m, reinterpret_cast<Mtx *>(static_cast<uintptr_t>(list[7].w1)));
    const float lengths[3] = {0.5f, 0.5f, 0.35f};
    for (int r = 0; r < 3; r++)
        EXPECT_NEAR(std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]), lengths[r], 1e-3) << r;
    EXPECT_NEAR(m[3][0], (60100 + 2 * 100) / 32.0f, 1e-3);
    EXPECT_NEAR(m[3][1], (kHigh - 12) / 32.0f, 1e-3);  // times 0 and 1: 12 x 1 x 1
    EXPECT_NEAR(m[3][2], 61000 / 32.0f, 1e-3);
}

} // namespace

namespace {

TEST_F(Projectiles, AShellBurstsOnlyPastEachEdgeOfTheLevel)
{
    // A grid of 2 x 3 cells of 4096 x 2048 units: x runs to 262144 and z to
    // 196608 fine units (both excluded); 0 is inside on each axis. Each shell
    // moves 100 along one axis on its first update.
    struct Case {
        int32_t x, z, dx, dz;
        uint8_t active;
    } cases[] = {
        {262143, 60000, 100, 0, 1}, {262144, 60000, 100, 0, 0}, {0, 60000, -100, 0, 1}, {-1, 60000, -100, 0, 0},
        {60000, 196607, 0, 100, 1}, {60000, 196608, 0, 100, 0}, {60000, 0, 0, -100, 1}, {60000, -1, 0, -100, 0},
        {200000, 60000, 100, 0, 1}, // beyond the z edge's value on x, inside on x
    };
    for (const Case &c : cases) {
        reset_projectiles();
        cameraShake = {};
        levelState.objectGrid = {2, 3, 4096 * 32, 2048 * 32};
        const int32_t x2 = c.x - c.dx, z2 = c.z - c.dz;
        spawn_projectile(100, x2 - c.dx, kHigh, z2 - c.dz, x2, kHigh, z2, 0, 10);
        update_projectiles();
        EXPECT_EQ(projectiles[0].x, c.x);
        EXPECT_EQ(projectiles[0].z, c.z);
        EXPECT_EQ(projectiles[0].active, c.active) << c.x << "," << c.z;
        EXPECT_EQ(cameraShake.frames, c.active ? 0 : 10) << c.x << "," << c.z;
    }
}

TEST_F(Projectiles, AShellAtHeightZeroFliesOnAndBelowItBursts)
{
    // Fired level from y 12: 12, then 0 (kept), then -36 (burst).
    ASSERT_EQ(spawn_projectile(100, 59900, 12, 60000, 60000, 12, 60000, 0, 10), 1);
    const int32_t ys[] = {12, 0, -36};
    const uint8_t active[] = {1, 1, 0};
    for (int t = 0; t < 3; t++) {
        update_projectiles();
        EXPECT_EQ(projectiles[0].y, ys[t]) << t;
        EXPECT_EQ(projectiles[0].active, active[t]) << t;
    }
}

} // namespace
