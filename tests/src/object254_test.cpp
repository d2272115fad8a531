// The transport's state steps on open ground with no flight boxes: the idle
// circling, the sink toward its cruise height of -32, the flight's speed,
// the introduction's zoom distance, the slow down at the target and the
// homing onto it.
#include "src/object254.h"

#include "src/draw_passes.h"
#include "src/fades.h"
#include "src/model_points.h"
#include "src/objectives.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kStart = 1000 * 32;

class Object254Flight : public ::testing::Test {
protected:
    void SetUp() override
    {
        flat_digger_world(2);
        object254_reset();
        loop_done = 0;
        objectives.object254Start[0] = kStart;
        objectives.object254Start[1] = 100;
        objectives.object254Start[2] = kStart;
        make_model(&model, 128);
        reset_shadow_records();
        spawn_object254(&model.head);
    }
    void TearDown() override
    {
        object254_reset();
        loop_done = 0;
        game_mode = 0x4;
        levelno = 0;
        objectives.object254Start[0] = objectives.object254Start[1] = objectives.object254Start[2] = 0;
    }
    // Flying straight along +z (heading 0, no turn) toward a target dz ahead.
    void aim(int32_t dz, int16_t speed)
    {
        DiggerState &s = object254.inst.state;
        s.heading = s.travelHeading = 0;
        s.speed = speed;
        object254.turn = 0;
        object254.inst.position[0] = kStart;
        object254.inst.position[2] = kStart;
        send_object254(kStart, 0, kStart + dz);
    }
    TinyModel model;
};

TEST_F(Object254Flight, IdleItCirclesAtTurnFourAndSinksTwentyAFrame)
{
    // The spawn's own update took turn 0 -> 1 and the height 100 -> 80.
    ASSERT_EQ(object254.inst.state.speed, 20);
    ASSERT_EQ(shadowRecordCount, 1);
    EXPECT_EQ(shadowRecords[0].kind, 254);
    EXPECT_EQ(shadowRecords[0].renderDistance, 120.0f);
    EXPECT_EQ(shadowRecords[0].halfWidth, 45);
    EXPECT_EQ(shadowRecords[0].halfLength, 45);
    ASSERT_EQ(object254.turn, 1);
    ASSERT_EQ(object254.inst.state.heading, 1);
    ASSERT_EQ(object254.inst.position[1], 80);
    const struct {
        int16_t turn;
        uint16_t heading;
        int32_t y;
    } frames[] = {{2, 3, 60}, {3, 6, 40}, {4, 10, 20}, {4, 14, 0}, {4, 18, -20}, {4, 22, -32}, {4, 26, -32}};
    for (const auto &f : frames) {
        update_object254();
        EXPECT_EQ(object254.turn, f.turn);
        EXPECT_EQ(object254.inst.state.heading, f.heading);
        EXPECT_EQ(object254.inst.state.travelHeading, f.heading);
        EXPECT_EQ(object254.inst.position[1], f.y);
        EXPECT_EQ(object254.cruiseY, -32);
    }
    // A larger turn comes down by one a frame, to 4; headings wrap by 4095.
    object254.turn = 7;
    object254.inst.state.heading = 4094;
    update_object254();
    EXPECT_EQ(object254.turn, 6);
    EXPECT_EQ(object254.inst.state.heading, 5);
    object254.turn = -5;
    object254.inst.state.heading = 2;
    update_object254();
    EXPECT_EQ(object254.turn, -4);
    EXPECT_EQ(object254.inst.state.heading, 4093);
}

TEST_F(Object254Flight, SentOffItSpeedsUpByTwoToOneSixty)
{
    aim(400000, 20);
    for (int n = 1; n <= 75; n++) {
        const int32_t z = object254.inst.position[2];
        update_object254();
        const int16_t want = (int16_t)(n < 70 ? 20 + 2 * n : 160);
        ASSERT_EQ(object254.inst.state.speed, want) << n;
        EXPECT_EQ(object254.inst.position[2] - z, want) << n;
        EXPECT_EQ(object254.state, O254_FLY);
    }
}

TEST_F(Object254Flight, TheIntroductionTurnsToThePlayerAtTheLevelsZoomDistance)
{
    const struct {
        int32_t level, d;
        uint64_t requested;
    } rows[] = {{13, 70000, MODE_INTRO}, {13, 70001, 0}, {4, 48000, MODE_INTRO}, {4, 48001, 0},
                {5, 30000, MODE_INTRO}, {5, 30001, 0}};
    for (const auto &row : rows) {
        levelno = row.level;
        game_mode = MODE_LEVEL_ENTRY;
        loop_done = 0;
        object254.savedPlayer[0] = 5;
        object254.savedPlayer[2] = 7;
        aim(row.d, 100);
        update_object254();
        EXPECT_EQ(loop_done, row.requested) << row.level << " " << row.d;
        EXPECT_EQ(object254.targetZ, row.requested ? 7 : kStart + row.d) << row.level << " " << row.d;
    }
    // Outside the introduction the distance asks for nothing.
    game_mode = 0x4;
    loop_done = 0;
    aim(100, 100);
    update_object254();
    EXPECT_EQ(loop_done, 0u);
}

TEST_F(Object254Flight, BelowTwoThousandItSlowsByFourThenHomesInExactly)
{
    const struct {
        int32_t d;
        uint8_t state;
    } arrivals[] = {{2000, O254_FLY}, {1999, O254_SLOW}};
    for (const auto &a : arrivals) {
        aim(a.d, 40);
        update_object254();
        EXPECT_EQ(object254.state, a.state) << a.d;
    }
    // Arrived (1999 away, speed 40): no move that frame; then 36, 32, 28,
    // 24, 20, and at 20 it homes in.
    EXPECT_EQ(object254.inst.position[2], kStart);
    EXPECT_EQ(object254.inst.state.speed, 40);
    for (int16_t speed : {36, 32, 28, 24, 20}) {
        update_object254();
        EXPECT_EQ(object254.inst.state.speed, speed);
        EXPECT_EQ(object254.state, O254_SLOW);
    }
    update_object254();
    EXPECT_EQ(object254.state, O254_HOME);
    EXPECT_EQ(object254.bestDistance, 1999);
    // Straight ahead each homing step is the whole speed, 20: 99 steps leave
    // 19, the 100th ends 1 past (still nearer), and the 101st, which would
    // not come nearer, lands on the target.
    int frames = 0;
    while (object254.state == O254_HOME && frames < 200) {
        const int32_t z = object254.inst.position[2];
        update_object254();
        frames++;
        if (object254.state == O254_HOME) {
            EXPECT_EQ(object254.inst.position[2] - z, 20) << frames;
        }
    }
    EXPECT_EQ(object254.state, O254_LOWER);
    EXPECT_EQ(object254.inst.position[0], kStart);
    EXPECT_EQ(object254.inst.position[2], kStart + 1999);
    EXPECT_EQ(frames, 101);
}

TEST_F(Object254Flight, SteeringTurnsByOneTowardAFoldedSixtyFourth)
{
    // A target straight ahead along +z lies at direction 0 exactly. From
    // heading 2049 the difference -2049 folds to 2047 (w = 31): the turn
    // steps to +1; from 2047 it is -2047 (w = -31): -1; from 64, w = -1;
    // from 63, w = 0 and the turn stays 0.
    const struct {
        uint16_t heading;
        int16_t turn;
    } rows[] = {{2049, 1}, {2047, -1}, {64, -1}, {63, 0}, {4032, 1}, {4033, 0}};
    for (const auto &row : rows) {
        aim(300000, 100);
        object254.inst.state.heading = object254.inst.state.travelHeading = row.heading;
        update_object254();
        EXPECT_EQ(object254.turn, row.turn) << row.heading;
        EXPECT_EQ(object254.inst.state.heading, row.heading + row.turn) << row.heading;
    }
}

TEST_F(Object254Flight, TheLoweredHoistPlaysTheDropSoundByThePlayersDistance)
{
    // Hovering 4000 over the ground target with the hoist stopped: the drop
    // is done and sound 40 plays when 35000 - 2 x the player's 2-D
    // distance is at least 4001 (never in mode 0x1000); then it climbs.
    const struct {
        int32_t dx;
        uint64_t mode;
        int plays;
    } rows[] = {{0, 0x4, 1}, {15499, 0x4, 1}, {15500, 0x4, 0}, {0, MODE_INTRO_C, 0}};
    for (const auto &row : rows) {
        SoundRig rig;
        rig.start();
        game_mode = row.mode;
        object254.state = O254_LOWER;
        object254.dropDone = 0;
        object254.groundTarget = 500;
        object254.inst.position[1] = 4500;
        object254.inst.slots[4].state = 0;
        playerX = object254.inst.position[0] + row.dx;
        playerZ = object254.inst.position[2];
        update_object254();
        rig.run_until(sound_player_time() + 70000);
        EXPECT_EQ(rig.playing(40), row.plays) << row.dx;
        EXPECT_EQ(object254.dropDone, 1) << row.dx;
        EXPECT_EQ(object254.state, O254_CLIMB) << row.dx;
        rig.stop();
    }
    playerX = playerZ = 0;
    game_mode = 0x4;
}

TEST_F(Object254Flight, ItsShadowAndPointFollowItsPlace)
{
    // Placed at x, the floor height, z with the source height y; point 1
    // of the model (lifted 10 whole units at scale 21000) is kept.
    object254.inst.position[0] = kStart + 640;
    object254.inst.position[1] = 3000;
    object254.inst.position[2] = kStart - 320;
    update_object254();
    const int32_t *pos = object254.inst.position;
    ASSERT_NE(pos[0], pos[2]);
    EXPECT_EQ(shadowRecords[0].x, pos[0]);
    EXPECT_EQ(shadowRecords[0].z, pos[2]);
    EXPECT_EQ(shadowRecords[0].vehicleHeight, pos[1]);
    EXPECT_EQ(shadowRecords[0].groundHeight, object254.floorY);
    EXPECT_EQ(shadowRecords[0].heading, object254.inst.state.heading);
    const ModelPointRecord *p = get_collision_point(254, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, pos[0]);
    EXPECT_EQ(p->z, pos[2]);
    EXPECT_EQ(object254.point[0], pos[0]);
    EXPECT_EQ(object254.point[1], p->y);
    EXPECT_EQ(object254.point[2], pos[2]);
}

TEST_F(Object254Flight, TheGoalCheckPublishesAndEndsTheIntroduction)
{
    // Mode 0x1000 fades quickly to 0x2000 once it climbs (state 5) or its
    // floor reaches point 1's height; any other mode asks for 0x1000 when
    // it lowers (state 4).
    const struct {
        uint64_t mode;
        uint8_t state;
        int32_t floor;
        uint64_t fadeTo, requested;
    } rows[] = {
        {MODE_INTRO_C, O254_CLIMB, 100, MODE_LEVEL_START, 0}, {MODE_INTRO_C, O254_IDLE, 700, MODE_LEVEL_START, 0},
        {MODE_INTRO_C, O254_IDLE, 699, 0, 0},                  {MODE_INTRO_C, O254_LOWER, 100, 0, 0},
        {MODE_INTRO, O254_LOWER, 100, 0, MODE_INTRO_C},         {0x800, O254_CLIMB, 900, 0, 0},
        {0x800, O254_LOWER, 900, 0, MODE_INTRO_C},
    };
    for (const auto &row : rows) {
        fade_reset();
        loop_done = 0;
        game_mode = row.mode;
        object254.state = row.state;
        object254.floorY = row.floor;
        object254.point[0] = 41000;
        object254.point[1] = 700;
        object254.point[2] = 29000;
        object254.inst.state.speed = 37;
        object254.inst.state.heading = 1234;
        check_object254_goal();
        EXPECT_EQ(fade_pending_mode(), row.fadeTo) << row.mode << " " << int(row.state) << " " << row.floor;
        EXPECT_EQ(loop_done, row.requested) << row.mode << " " << int(row.state) << " " << row.floor;
        EXPECT_EQ(object254.publishedSpeed, 37);
        EXPECT_EQ(object254.publishedHeading, 1234);
        EXPECT_EQ(object254.publishedPoint[0], 41000);
        EXPECT_EQ(object254.publishedPoint[1], 700);
        EXPECT_EQ(object254.publishedPoint[2], 29000);
        EXPECT_EQ(object254.groundTarget, row.floor);
    }
    fade_reset();
    loop_done = 0;
}

} // namespace
