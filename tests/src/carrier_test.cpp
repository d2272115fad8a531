// The carrier's and the transport's rules that stand alone: the speed
// zones, the collision distances, the loop sounds' volume and pan, the
// transport's zoom distances, its homing step, its direction and its pose;
// and the carrier's drive on open ground: its speed and its check distances.
// Expected values are the level tables' and the worked values of the rules.
#include "src/carrier.h"
#include "src/object254.h"
#include "support/tiny_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

TEST(Carrier, SpeedZonesGiveTheLastRowAtOrBelowTheZ)
{
    struct Case {
        int32_t level, z, speed;
    } cases[] = {
        {58, 5000 * 32, 160}, {58, 4999 * 32, 0},     {58, 5000 * 32 + 31, 160}, {17, 4097 * 32, 64},
        {17, 4096 * 32 + 31, 0}, {9, 3135 * 32, 64},  {33, 2470 * 32, 40},       {13, 60000 * 32, 0},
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

} // namespace
