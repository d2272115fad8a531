// Projectiles: four slots, the fall of a shell fired level, the brightness
// cycle, the launch heading, and the bursts at the level's edge.
#include "src/projectiles.h"

#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/effects.h"
#include "src/level_frame.h"
#include "support/building_fixture.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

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

} // namespace
