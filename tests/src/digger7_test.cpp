// Kind 7, the rail vehicle: level 13's line (z to x, single precision,
// rounded) and the bounce off either end (values from the level's line and
// the bounce rule).
#include "src/digger7.h"

#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/level_sections.h"
#include "src/objectives.h"
#include "src/draw_passes.h"
#include "src/effects.h"
#include "support/object_top.h"
#include "support/rom_image_fixture.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"
#include "support/shadow_record.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(Digger7, Level13LineGivesXForZ)
{
    objectives = ObjectivesState{};
    set_level_ramp(13);
    ASSERT_TRUE(objectives.rampFlag);
    struct Case {
        int32_t z, x;
    } cases[] = {{1359, 203360}, {2000, 197849}, {3000, 189253}, {4750, 174208}, {8141, 145056}};
    for (const Case &c : cases)
        EXPECT_EQ(digger7_line_x(c.z * 32), c.x) << c.z;
    set_level_ramp(10);
    EXPECT_FALSE(objectives.rampFlag);
    objectives = ObjectivesState{};
}

TEST(Digger7, BounceOffEitherEnd)
{
    struct Case {
        const char *what;
        int16_t speed;
        int32_t back, front;
        int32_t sinceBack, sinceFront;
        int16_t result;
        int32_t backAfter, frontAfter;
    } cases[] = {
        {"front hit at 60", 60, 0, 1, 999999, 999999, -40, 999999, 0},
        {"back hit at -40", -40, 1, 0, 999999, 999999, 40, 0, 999999},
        {"front within 5 frames of a back stop", 60, 0, 1, 5, 999999, 0, 5, 0},
        {"front 6 frames after a back stop", 60, 0, 1, 6, 999999, -40, 6, 0},
        {"back within 5 frames of a front stop", -60, 1, 0, 999999, 5, 0, 0, 5},
        {"both spheres", 60, 1, 1, 999999, 999999, 0, 999999, 999999},
        {"neither sphere", 60, 0, 0, 3, 3, 60, 3, 3},
    };
    for (const Case &c : cases) {
        int32_t back = c.sinceBack, front = c.sinceFront;
        EXPECT_EQ(digger7_bounce(c.speed, c.back, c.front, &back, &front), c.result) << c.what;
        EXPECT_EQ(back, c.backAfter) << c.what;
        EXPECT_EQ(front, c.frontAfter) << c.what;
    }
}

// Kind 7 driven on open flat ground.
class Digger7Drive : public EffectRomTest {
protected:
    static constexpr int32_t kX = 2400 * 32, kZ = 1300 * 32;
    void SetUp() override
    {
        EffectRomTest::SetUp();
        rig.start();
        flat_digger_world(12);
        objectives_reset(); // no level's ramp left by an earlier test steers it
        reset_shadow_records();
        // The world's pool reset took the texture directory's room back.
        textures_reset();
        drive_with_dma([] { load_texture_directory(); });
        reset_effect_caches();
        digger7_reset();
        make_model(&model, 128);
        spawn_digger7(&model.head, kX, 0, kZ, 0);
        currentDigger = 7;
        enter_digger7();
    }
    void TearDown() override
    {
        currentDigger = 0;
        holdA = holdB = holdZ = 0;
        padStickX = padStickY = 0;
        digger7_reset();
        digger_modules_reset();
        engine_sound_reset();
        models_reset();
        level_world_reset();
        reset_shadow_records();
        reset_effect_caches();
        rig.stop();
        EffectRomTest::TearDown();
    }
    void frame(int8_t x = 0, int8_t y = 0)
    {
        padStickX = x;
        padStickY = y;
        frameParity ^= 1;
        update_digger7();
    }
    DiggerState &state() { return digger7.inst.state; }

    SoundRig rig;
    TinyModel model;
};

TEST_F(Digger7Drive, SpawnAndEnterWriteTheKindsValues)
{
    frame();
    const DiggerState &s = state();
    const int16_t contact[3][2] = {{80, 80}, {-80, 80}, {80, -80}};
    const int16_t mount[3][2] = {{90, 90}, {-90, 90}, {90, -90}};
    const int16_t gears[5][3] = {{-180, 0, 1}, {0, 80, 1}, {80, 140, 1}, {140, 190, 1}, {190, 250, 1}};
    EXPECT_EQ(memcmp(s.contactOffset, contact, sizeof contact), 0);
    EXPECT_EQ(memcmp(s.mountOffset, mount, sizeof mount), 0);
    EXPECT_EQ(memcmp(s.gearRow, gears, sizeof gears), 0);
    EXPECT_EQ(ground.landingThreshold, 60);
    EXPECT_EQ(ground.bounceDivisor, 4);
    EXPECT_EQ(ground.gravity, -2.0f * 2.0f);
    EXPECT_EQ(bounding_sphere_of(7)->radius, (100 * (15000 * 32)) >> 16);
    // 999999 at spawn, one more for the spawning update and one for this frame.
    EXPECT_EQ(digger7.sinceBackStop, 999999 + 2);
    EXPECT_EQ(digger7.sinceFrontStop, 999999 + 2);
    EXPECT_EQ(chaseCamera.distance, 3000);
    EXPECT_EQ(chaseCamera.heightOffset, 0);
    EXPECT_EQ(rig.playing(32), 1);
    const ShadowRecord *shadow = shadow_record_of(7);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->renderDistance, 150.0f);
    EXPECT_EQ(shadow->halfWidth, 45);
    EXPECT_EQ(shadow->halfLength, 45);
}

TEST_F(Digger7Drive, EnteringSetsTheCameraHeightToZero)
{
    chaseCamera.distance = 1234;
    chaseCamera.heightOffset = 4321;
    enter_digger7();
    EXPECT_EQ(chaseCamera.distance, 3000);
    EXPECT_EQ(chaseCamera.heightOffset, 0);
}

TEST_F(Digger7Drive, ACrossAxisHeadingMovesItAlongX)
{
    // Heading 1024 and 3072 run along +x and -x: x moves by about the
    // speed each frame, z hardly at all.
    const struct {
        int32_t heading, sign;
    } rows[] = {{1024, 1}, {3072, -1}};
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        spawn_digger7(&model.head, kX, 0, kZ, row.heading);
        int32_t travelled = 0;
        for (int n = 0; n < 20; n++) {
            frame(0, 80);
            travelled += state().speed;
        }
        ASSERT_GT(travelled, 100) << row.heading;
        const int32_t dx = (digger7.inst.position[0] - kX) * row.sign;
        EXPECT_NEAR(dx, travelled, 20) << row.heading;
        EXPECT_NEAR(digger7.inst.position[2], kZ, 20) << row.heading;
    }
}

TEST_F(Digger7Drive, ItsLightAndHitTestAreTakenWhereItStands)
{
    // A full-light zone of radius 10 units round the vehicle: it is lit;
    // the hit test runs at its place as kind 7 with every option 0.
    frame();
    const int32_t *at = digger7.inst.position;
    ASSERT_NE(at[0], at[2]);
    light_zone_round(at[0], at[1], at[2], 7);
    frame();
    ASSERT_NE(moveable_geometry_of(7), nullptr);
    EXPECT_EQ(moveable_geometry_of(7)->light, 77);
    lightZonesEnd = lightZones;
    EXPECT_EQ(collision.x, at[0]);
    EXPECT_EQ(collision.y, at[1]);
    EXPECT_EQ(collision.z, at[2]);
    EXPECT_EQ(collision.key, 7);
    EXPECT_EQ(collision.effectSwitch, 0);
    EXPECT_EQ(collision.effectSize, 0);
    EXPECT_EQ(collision.ramFlag, 0);
}

// A level top at height 800 under the spawn point (and nowhere near the
// points with x and z exchanged): the spawn settles every contact point on
// it, so each point's older heights are 800 after the spawn's own frame.
TEST_F(Digger7Drive, SpawningSettlesThePointsOnTheTopUnderThem)
{
    constexpr int32_t kTop = 800;
    digger7_reset();
    only_mount_top_at(kX, kTop, kZ);
    spawn_digger7(&model.head, kX, 0, kZ, 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(state().pointHeight[i][1], kTop) << i;
        EXPECT_EQ(state().pointHeight[i][2], kTop) << i;
    }
    EXPECT_EQ(digger7.inst.position[1], kTop);
    ground.objectTopsEnd = ground.objectTops;
}

TEST_F(Digger7Drive, TheSticksLeftAndRightDoNotSteerIt)
{
    // Heading 0 runs along +z: x and the heading stay whatever the stick's x.
    const int8_t sides[] = {0, 80, -80};
    int32_t way = -1;
    for (int8_t side : sides) {
        TearDown();
        SetUp();
        for (int n = 0; n < 30; n++)
            frame(side, 80);
        EXPECT_EQ(digger7.inst.position[0], kX) << int(side);
        EXPECT_EQ(state().heading, 0) << int(side);
        EXPECT_EQ(state().travelHeading, 0) << int(side);
        EXPECT_GT(digger7.inst.position[2], kZ + 32) << int(side);
        if (way >= 0) {
            EXPECT_EQ(digger7.inst.position[2], way) << int(side);
        }
        way = digger7.inst.position[2];
    }
}

TEST_F(Digger7Drive, BrakingAgainstTheMotionSparksEveryOtherFrame)
{
    // B or Z against forward motion, A against standstill or reverse; the
    // speed is set before each frame (the sparks read it first).
    const struct {
        int16_t speed;
        uint8_t a, b, z;
        int sparks[4];
    } rows[] = {
        {50, 0, 1, 0, {1, 1, 2, 2}}, {50, 0, 0, 1, {1, 1, 2, 2}}, {0, 1, 0, 0, {1, 1, 2, 2}},
        {-20, 1, 0, 0, {1, 1, 2, 2}}, {50, 1, 0, 0, {0, 0, 0, 0}}, {0, 0, 1, 0, {0, 0, 0, 0}},
        {-20, 0, 1, 0, {0, 0, 0, 0}}, {1, 0, 1, 0, {1, 1, 2, 2}},
    };
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        for (int n = 0; n < 4; n++) {
            state().speed = row.speed;
            holdA = row.a;
            holdB = row.b;
            holdZ = row.z;
            frame();
            EXPECT_EQ(rig.playing(41), row.sparks[n]) << row.speed << " " << int(row.a) << int(row.b) << int(row.z)
                                                      << " frame " << n;
            if (n == 0) {
                // One spark of size 40000 at each of model points 2 and 3,
                // taken once where the point stood.
                int sparks = 0;
                for (const EffectSlot &e : effects.slots)
                    sparks += e.active && e.scale == 40000 && e.descriptor == effect_table_row(6);
                EXPECT_EQ(sparks, row.sparks[0] ? 2 : 0) << row.speed;
            }
        }
    }
}

TEST_F(Digger7Drive, TheEnginePitchIsTheSpeedOverSixteen)
{
    // Above 15 the speed >> 4; else the negated speed >> 4 (arithmetic, so
    // 1 to 15 give -1), taken as a magnitude.
    const struct {
        int16_t speed;
        int16_t pitch;
    } rows[] = {{100, 6}, {16, 1}, {15, 1}, {1, 1}, {0, 0}, {-40, 2}, {-15, 0}, {-16, 1}, {250, 15}};
    for (const auto &row : rows) {
        engineSound.lastSpeed = 999;
        state().speed = row.speed;
        frame();
        EXPECT_EQ(engineSound.lastSpeed, row.pitch) << row.speed;
    }
}

TEST_F(Digger7Drive, LeavingParksItStandingAndSilent)
{
    for (int n = 0; n < 30; n++)
        frame(0, 80);
    ASSERT_GT(state().speed, 40);
    const int32_t parkedZ = digger7.inst.position[2];
    leave_digger7();
    EXPECT_EQ(state().speed, 0);
    EXPECT_EQ(memcmp(digger7.inst.bones[0], digger7.inst.bones[1], DIGGER7_BONE_BYTES), 0);
    rig.run_until(sound_player_time() + 70000);
    EXPECT_EQ(rig.playing(32), 0);
    // Entered again it starts from a standstill: no coasting on the old speed.
    enter_digger7();
    frame();
    EXPECT_EQ(digger7.inst.position[2], parkedZ);
    EXPECT_EQ(state().speed, 0);
}

} // namespace
