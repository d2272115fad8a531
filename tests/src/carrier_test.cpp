// The carrier's and the transport's rules that stand alone: the speed
// zones, the collision distances, the loop sounds' volume and pan, the
// transport's zoom distances, its homing step, its direction and its pose;
// and the carrier's drive on open ground: its speed and its check distances.
// Expected values are the level tables' and the worked values of the rules.
#include "src/carrier.h"
#include "src/chase_camera.h"
#include "src/draw_passes.h"
#include "src/object254.h"
#include "src/placeholder_data.h"
#include "src/texture_anims.h"
#include "src/animation.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

TEST(Carrier, SpeedZonesGiveTheLastRowAtOrBelowTheZ)
{
    struct Case {
        int32_t level, z, speed;
    } cases[] = {
        {58, 5000 * 32, 160}, {58, 4999 * 32, 0},     {58, 5000 * 32 + 31, 160}, {17, 4097 * 32, 64},
        {17, 4096 * 32 + 31, 0}, {9, 3135 * 32, 64},  {9, 3134 * 32 + 31, 0}, {33, 2470 * 32, 40},       {13, 60000 * 32, 0},
        {0, 5000 * 32, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(carrier_zone_speed(c.level, c.z), c.speed) << c.level << " " << c.z;
}

TEST(Carrier, CollisionDistancesByLevelAndNoneWithoutARow)
{
    struct Case {
        int32_t level, walls, buildings;
    } cases[] = {
        {13, 3850 * 32, 6400 * 32}, {17, 32767 * 32, 600 * 32}, {0, 0, 671 * 32},
        {14, 1800 * 32, 650 * 32},  {6, 0, 0},                  {59, 0, 0},
        {3, 32767 * 32, 752 * 32},  {10, 32767 * 32, 500 * 32}, {15, 32767 * 32, 1100 * 32},
        {16, 32767 * 32, 2100 * 32}, {29, 3200 * 32, 1300 * 32}, {18, 2900 * 32, 2900 * 32},
        {58, 32767 * 32, 1100 * 32}, {2, 32767 * 32, 1900 * 32}, {33, 32767 * 32, 400 * 32},
        {5, 32767 * 32, 500 * 32},  {4, 32767 * 32, 700 * 32},  {1, 32767 * 32, 600 * 32},
        {57, 32767 * 32, 650 * 32}, {26, 32767 * 32, 600 * 32}, {9, 2900 * 32, 600 * 32},
        {12, 1100 * 32, 1100 * 32}, {11, 0, 0},
    };
    for (const Case &c : cases) {
        int32_t walls = -1, buildings = -1;
        carrier_collision_distances(c.level, &walls, &buildings);
        EXPECT_EQ(walls, c.walls) << c.level;
        EXPECT_EQ(buildings, c.buildings) << c.level;
    }
}

TEST(Carrier, LoopSoundVolumeAndPan)
{
    EXPECT_EQ(carrier_sound_volume(10000), 20767);
    EXPECT_EQ(carrier_sound_volume(4000), 32767);
    EXPECT_EQ(carrier_sound_volume(0), 32767);
    EXPECT_EQ(carrier_sound_volume(4001), 32765);
    struct Case {
        int32_t dx, pan;
    } pans[] = {{-3000, 0}, {-2049, 0}, {-2048, 0}, {-2047, 0}, {640, 84}, {2015, 126}, {2016, 127}, {3000, 127}, {0, 64}};
    for (const Case &c : pans)
        EXPECT_EQ(carrier_sound_pan(c.dx), c.pan) << c.dx;
}

TEST(Object254, ZoomDistanceByLevel)
{
    struct Case {
        int32_t level, distance;
    } cases[] = {{13, 70000}, {29, 70000}, {58, 70000}, {4, 48000}, {26, 48000}, {5, 30000}, {17, 30000}, {0, 30000}};
    for (const Case &c : cases)
        EXPECT_EQ(object254_zoom_distance(c.level), c.distance) << c.level;
}

TEST(Object254, HomingStepsAndNeverPasses)
{
    int32_t x = 0, z = 0;
    object254_home_step(&x, &z, 300, 400, 500, 20);
    EXPECT_EQ(x, 11);
    EXPECT_EQ(z, 15);
    EXPECT_EQ(std::lround(std::sqrt(double(300 - x) * (300 - x) + double(400 - z) * (400 - z))), 481);
    // Toward the negative side the step is taken away.
    x = 300, z = 400;
    object254_home_step(&x, &z, 0, 0, 500, 20);
    EXPECT_EQ(x, 289);
    EXPECT_EQ(z, 385);
}

TEST(Object254, DirectionTowardTheTarget)
{
    struct Case {
        int32_t tx, tz, heading;
    } cases[] = {{0, 10000, 0}, {10000, 0, 1024}, {0, -10000, 2048}, {-10000, 0, 3072}, {7071, 7071, 512},
                 {-7071, 7071, 3584}, {0, 60000, 0}, {-60000, 0, 3072}};
    for (const Case &c : cases) {
        const int32_t d = (int32_t)std::lround(std::sqrt(double(c.tx) * c.tx + double(c.tz) * c.tz));
        const int32_t h = object254_direction(0, 0, c.tx, c.tz, d);
        int32_t diff = std::abs(h - c.heading);
        diff = diff > 2048 ? 4096 - diff : diff;
        EXPECT_LE(diff, 8) << c.tx << "," << c.tz << " gave " << h;
    }
}

TEST(Object254, PoseAndSound)
{
    EXPECT_FLOAT_EQ(object254_pitch_phase(160), 0.0f);
    EXPECT_FLOAT_EQ(object254_pitch_phase(20), 140.0f / 320.0f);
    EXPECT_FLOAT_EQ(object254_sound_pitch(160), 0.8f);
    struct Case {
        int32_t turn;
        float phase;
    } leans[] = {{4, 0.4375f}, {-4, 0.5625f}, {1, 0.5f}, {-1, 0.5f}, {0, 0.5f}, {2, 0.46875f}, {-2, 0.53125f}};
    for (const Case &c : leans)
        EXPECT_FLOAT_EQ(object254_lean_phase(c.turn), c.phase) << c.turn;
    EXPECT_EQ(object254_sound_volume(8500), 24767);
    EXPECT_EQ(object254_sound_volume(500), 32767);
    EXPECT_EQ(object254_sound_volume(501), 32766);
}

// The carrier on open flat ground, straight along +z (heading 0).
class CarrierDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        flat_digger_world(2);
        carrier_reset();
        paused = levelLost = levelLostAtFrameEnd = 0;
        successRequest = cmo_hit_request = pauseRequest = 0;
        make_model(&model, 128);
    }
    void TearDown() override
    {
        carrier_reset();
        successRequest = cmo_hit_request = pauseRequest = 0;
        levelno = 0;
    }
    void spawn(int32_t level, int32_t z, int32_t path, int32_t speed)
    {
        levelno = level;
        spawn_carrier(&model.head, kX, z, 0, path, speed);
    }
    int32_t speed() { return carrier.inst.state.speed; }
    TinyModel model;
    static constexpr int32_t kX = 2048 * 32;
};

TEST_F(CarrierDrive, ItSpeedsUpByEightToItsTargetLessTheFrictionOfOne)
{
    // Each frame: min(speed + 8, target) - 1; the spawn's own update is the
    // first. On level 58 past z 5000 x 32 the zone's 160 is the target; on
    // level 33 past 2470 x 32 the zone's 40 does not slow a faster carrier.
    const struct {
        int32_t level, z, target;
        int16_t speeds[6];
        int16_t targetAfter;
    } rows[] = {
        {2, 1000 * 32, 30, {7, 14, 21, 28, 29, 29}, 30},
        {58, 5000 * 32, 40, {7, 14, 21, 28, 35, 42}, 160},
        {58, 4990 * 32, 40, {7, 14, 21, 28, 35, 39}, 40},
    };
    for (const auto &row : rows) {
        flat_digger_world(row.level);
        spawn(row.level, row.z, 32767 * 32, row.target);
        for (int n = 0; n < 6; n++) {
            if (n > 0) {
                const int32_t z = carrier.inst.position[2];
                update_carrier();
                EXPECT_EQ(carrier.inst.position[2] - z, speed()) << row.level << " " << n;
            }
            EXPECT_EQ(speed(), row.speeds[n]) << row.level << " " << row.z << " frame " << n;
        }
        EXPECT_EQ(carrier.targetSpeed, row.targetAfter) << row.level;
        carrier_reset();
    }
    flat_digger_world(33);
    spawn(33, 2470 * 32, 32767 * 32, 100);
    EXPECT_EQ(carrier.targetSpeed, 40);
    carrier.inst.state.speed = 100;
    update_carrier();
    EXPECT_EQ(speed(), 99);
}

TEST_F(CarrierDrive, TheWinIsJudgedOnTheDistanceBeforeTheFramesMove)
{
    // Level 2, target 30: the spawn moves 7, then frames 1-5 move 14, 21,
    // 28, 29, 29, so frame n starts 7, 21, 42, 70, 99 from the start. The
    // win comes in the first frame that starts at or past the path (fine
    // units).
    const struct {
        int32_t path, winFrame;
    } rows[] = {{42, 3}, {43, 4}, {64, 4}, {70, 4}, {71, 5}};
    for (const auto &row : rows) {
        flat_digger_world(2);
        spawn(2, 1000 * 32, row.path, 30);
        int32_t won = 0;
        for (int32_t n = 1; n <= 5 && !won; n++) {
            successRequest = pauseRequest = 0;
            update_carrier();
            if (successRequest) {
                won = n;
                EXPECT_EQ(pauseRequest, 1) << row.path;
            }
        }
        EXPECT_EQ(won, row.winFrame) << "path " << row.path;
        carrier_reset();
    }
}

TEST_F(CarrierDrive, WallsAndBuildingsAreCheckedFromTheLevelsDistances)
{
    // Level 12: both from 1100 x 32 = 35200 from the start, measured at
    // the start of the frame; level 14: walls from 1800 x 32, buildings
    // from 650 x 32.
    const struct {
        int32_t level, walls, buildings;
    } rows[] = {{12, 35200, 35200}, {14, 57600, 20800}};
    for (const auto &row : rows) {
        flat_digger_world(row.level);
        spawn(row.level, 1000 * 32, 32767 * 32, 160);
        EXPECT_EQ(carrier.wallsOn, 0);
        EXPECT_EQ(carrier.buildingsOn, 0);
        for (int n = 0; n < 600; n++) {
            const int32_t d = carrier.inst.position[2] - 1000 * 32;
            update_carrier();
            ASSERT_EQ(carrier.wallsOn, d >= row.walls) << row.level << " " << d;
            ASSERT_EQ(carrier.buildingsOn, d >= row.buildings) << row.level << " " << d;
            if (d > row.walls && d > row.buildings)
                break;
        }
        EXPECT_EQ(carrier.wallsOn, 1);
        carrier_reset();
    }
}

TEST_F(CarrierDrive, ItsPointsTurretAndLoopSound)
{
    reset_shadow_records();
    spawn(2, 1000 * 32, 32767 * 32, 30);
    ASSERT_EQ(shadowRecordCount, 1);
    EXPECT_EQ(shadowRecords[0].kind, 255);
    EXPECT_EQ(shadowRecords[0].renderDistance, 150.0f);
    EXPECT_EQ(shadowRecords[0].halfWidth, 60);
    EXPECT_EQ(shadowRecords[0].halfLength, 60);
    const int16_t contact[3][2] = {{400, 1200}, {-400, 1200}, {400, -1200}};
    const int16_t mount[3][2] = {{420, 1240}, {-420, 1240}, {420, -1240}};
    EXPECT_EQ(memcmp(carrier.inst.state.contactOffset, contact, sizeof contact), 0);
    EXPECT_EQ(memcmp(carrier.inst.state.mountOffset, mount, sizeof mount), 0);
    // The turret (slot 2) by the camera's yaw c: u = c + 4095 - 2047 below
    // 2048, else c - 2047; phase (u mod 1365) / 1365. (The test model's
    // animations have two keys, so the key itself is held at 0.)
    const struct {
        uint16_t yaw;
        int32_t rest;
    } yaws[] = {{0, 683}, {2047, 0}, {2048, 1}, {3000, 953}, {4095, 683}, {2046, 1364}, {1000, 318}};
    for (const auto &y : yaws) {
        chaseCamera.skyYaw = y.yaw;
        update_carrier();
        EXPECT_FLOAT_EQ(carrier.inst.slots[2].phase, (float)y.rest / 1365.0f) << y.yaw;
    }
    chaseCamera.skyYaw = 0;
    // Near the player its loop is sound 117; beyond 16000 it stops.
    SoundRig rig;
    rig.start();
    playerX = carrier.inst.position[0];
    playerY = carrier.inst.position[1];
    playerZ = carrier.inst.position[2] + 16000;
    update_carrier_sound();
    rig.run_until(sound_player_time() + 70000);
    EXPECT_EQ(rig.playing(117), 1);
    playerZ += 1;
    update_carrier_sound();
    rig.run_until(sound_player_time() + 400000);
    EXPECT_EQ(rig.playing(117), 0);
    rig.stop();
    playerX = playerY = playerZ = 0;
}

TEST_F(CarrierDrive, SpawnDrivesOnceEvenPausedAndStartsItsAnimations)
{
    // The spawn's own update drives even while paused (speed 0 + 8 less the
    // friction of 1), with gravity twice the base, landing threshold 60 and
    // bounce divisor 10; then the wheels (slot 1, loop) and the turret
    // (slot 2, ping-pong) loop at speed 0 and the texture animation loops
    // forwards at 100, ping-pong. A paused frame leaves the speed alone.
    reset_animation_lists();
    paused = 1;
    spawn(2, 1000 * 32, 32767 * 32, 30);
    EXPECT_EQ(speed(), 7);
    EXPECT_EQ(carrier.inst.position[2], 1000 * 32 + 7);
    ASSERT_NE(levelState.baseValue, 0.0f);
    EXPECT_FLOAT_EQ(ground.gravity, levelState.baseValue * 2.0f);
    EXPECT_EQ(ground.landingThreshold, 60);
    EXPECT_EQ(ground.bounceDivisor, 10);
    EXPECT_EQ(carrier.smokeDelay, 5);
    const uint8_t endModes[3] = {0, 0, 1};
    for (int slot = 1; slot <= 2; slot++) {
        EXPECT_EQ(carrier.inst.slots[slot].state, 1) << slot;
        EXPECT_EQ(carrier.inst.slots[slot].loopCount, LOOP_FOREVER) << slot;
        EXPECT_EQ(carrier.inst.slots[slot].speed, 0) << slot;
        EXPECT_EQ(carrier.inst.slots[slot].direction, ANIM_FORWARDS) << slot;
        EXPECT_EQ(carrier.inst.slots[slot].endMode, endModes[slot]) << slot;
    }
    const TextureAnimationRecord *record = nullptr;
    for (const TextureAnimationRecord &r : textureAnimationRecords)
        if (r.kind == 255 && !record)
            record = &r;
    ASSERT_NE(record, nullptr);
    const AnimationSlot *texture = find_owner_anim_slot(record);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->state, 1);
    EXPECT_EQ(texture->loopCount, LOOP_FOREVER);
    EXPECT_EQ(texture->speed, 100);
    EXPECT_EQ(texture->direction, ANIM_FORWARDS);
    EXPECT_EQ(texture->endMode, 1);
    update_carrier();
    EXPECT_EQ(speed(), 7);
    EXPECT_EQ(carrier.inst.slots[1].speed, 0);
    paused = 0;
    reset_animation_lists();
}

TEST_F(CarrierDrive, AWheelRisingMoreThanTenThousandInAFrameFailsTheLevel)
{
    // Point 1 in the air, in its first air frame from `above` over where it
    // stands, with no take-off speed: it comes to above - 4 (gravity twice
    // -2) this frame, the ground being no nearer. More than 10000 from the
    // last frame's height fails the level (with a pause).
    const struct {
        int32_t above;
        int failed;
    } rows[] = {{10005, 1}, {10004, 0}, {20000, 1}, {600, 0}};
    for (const auto &row : rows) {
        flat_digger_world(2);
        spawn(2, 1000 * 32, 32767 * 32, 30);
        cmo_hit_request = pauseRequest = 0;
        DiggerState &s = carrier.inst.state;
        const int32_t stand = s.pointHeight[1][0];
        ASSERT_EQ(s.pointHeight[1][1], stand);
        s.airborne[1] = 1;
        s.airFrames[1] = 1;
        s.takeoffSpeed[1] = 0;
        s.takeoffHeight[1] = stand + row.above;
        update_carrier();
        ASSERT_EQ(s.pointHeight[1][0], stand + row.above - 4) << row.above;
        EXPECT_EQ(cmo_hit_request, row.failed) << row.above;
        EXPECT_EQ(pauseRequest, row.failed) << row.above;
        carrier_reset();
    }
}

TEST_F(CarrierDrive, ItsHitTestRunsWhereItStandsAsKind255AtItsSpeed)
{
    spawn(2, 1000 * 32, 32767 * 32, 30);
    update_carrier();
    const int32_t *pos = carrier.inst.position;
    ASSERT_NE(pos[0], pos[2]);
    EXPECT_EQ(collision.x, pos[0]);
    EXPECT_EQ(collision.y, pos[1]);
    EXPECT_EQ(collision.z, pos[2]);
    EXPECT_EQ(collision.key, 255);
    EXPECT_EQ(collision.speed, speed());
    EXPECT_EQ(speed(), 14);
    EXPECT_EQ(collision.effectSwitch, 0);
    EXPECT_EQ(collision.effectSize, 0);
    EXPECT_EQ(collision.ramFlag, 0);
}

TEST_F(CarrierDrive, TheTurretsKeyFollowsTheCamerasYaw)
{
    // A turret animation of five keys: key = 2 from u = 2730, else u / 1365,
    // with u = c + 4095 - 2047 below 2048, else c - 2047. Slot 2 plays at
    // speed 0, so the frame keeps the key it was posed at.
    KeyedModel keyed;
    make_keyed_model(&keyed, 2);
    levelno = 2;
    spawn_carrier(&keyed.tiny.head, kX, 1000 * 32, 0, 32767 * 32, 30);
    const struct {
        uint16_t yaw;
        uint8_t key;
        int32_t rest;
    } yaws[] = {{2048, 0, 1}, {2047, 2, 0}, {682, 2, 0}, {681, 1, 1364}, {3412, 1, 0}, {3411, 0, 1364}, {1000, 2, 318}};
    for (const auto &y : yaws) {
        chaseCamera.skyYaw = y.yaw;
        update_carrier();
        EXPECT_EQ(carrier.inst.slots[2].keyIndex, y.key) << y.yaw;
        EXPECT_FLOAT_EQ(carrier.inst.slots[2].phase, (float)y.rest / 1365.0f) << y.yaw;
    }
    chaseCamera.skyYaw = 0;
}

using CarrierDriveDeath = CarrierDrive;

TEST_F(CarrierDriveDeath, AHeadingPastTwelveBitsIsFatalNamingTheLevel)
{
    levelno = 7;
    spawn_carrier(&model.head, kX, 1000 * 32, 4095, 32767 * 32, 30);
    EXPECT_EQ(carrier.inst.state.heading, 4095);
    EXPECT_EXIT(spawn_carrier(&model.head, kX, 1000 * 32, 4096, 32767 * 32, 30), ::testing::ExitedWithCode(1),
                "level 7: carrier record: heading 4096 ");
    EXPECT_EXIT(spawn_carrier(&model.head, kX, 1000 * 32, -1, 32767 * 32, 30), ::testing::ExitedWithCode(1),
                "level 7: carrier record: heading -1 ");
}

TEST_F(CarrierDriveDeath, APathShorterThanOneUnitIsFatalNamingTheLevel)
{
    spawn(2, 1000 * 32, 32, 30);
    EXPECT_EQ(carrier.pathLength, 32);
    EXPECT_EXIT(spawn(7, 1000 * 32, 31, 30), ::testing::ExitedWithCode(1), "level 7: carrier record: path length 0 ");
    EXPECT_EXIT(spawn(7, 1000 * 32, -1000 * 32, 30), ::testing::ExitedWithCode(1),
                "level 7: carrier record: path length -1000 ");
}

} // namespace
