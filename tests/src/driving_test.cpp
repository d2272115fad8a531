// The driving steps on open ground (no ground sources: every point finds its
// own height): the driver's walk from a standstill, the steering rate, the
// slide threshold, the speed bands on rough ground and the reversal into a
// wall; and the ground step's take-off, landing, shared point and respawn.
#include "src/driving.h"

#include "src/collision.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/digger0.h"
#include "src/digger_modules.h"
#include "src/ground.h"
#include "src/hints.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/objectives.h"

#include "src/effects.h"
#include "support/rom_image_fixture.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Most of what the driving and ground steps read is global (collision, ground, levelState, the
// stick), so each test begins from the state set here: a field without walls or ground sources,
// and a driver placed by driver(). The tests then change the few values their table needs and call
// one step directly. SetUp does not write levelKind, currentDigger or hints here, so the tests
// that change those put them back at their end.
class Driving : public EffectRomTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first so that the resets and values below are the last word on the
        // shared state.
        EffectRomTest::SetUp();
        driving_reset();
        ground_reset();
        digger0_reset();
        level_world_reset();
        collision = CollisionState{};
        // The deflection window is the range of headings open to travel. From 0 to 4095 it covers
        // the whole turn, so nothing deflects the digger until a test narrows it.
        collision.deflectionLow = 0;
        collision.deflectionHigh = 4095;
        // Bounds are in whole units while positions carry 32 steps to the unit. The driver's start
        // at (2048, 1000) is well inside 0 to 4096, so no test leaves the field by accident.
        levelState.bounds[0] = levelState.bounds[1] = 0;
        levelState.bounds[2] = levelState.bounds[3] = 4096;
        padStickX = padStickY = 0;
        holdZ = holdL = holdR = 0;
        turnInPlace = turnInPlaceSlow = exactHeadingMode = 0;
        game_mode = 0x4;
        loop_done = 0;
        levelno = 2;
        // With neither floor triangles nor terrain cells, a point finds no source and its ground
        // is its own last height, pointHeight[i][0]. The tables below use this to place the ground
        // just by writing that height.
        floorTrianglesStart = floorTrianglesEnd = nullptr;
        terrainCells = nullptr;
    }
    void TearDown() override
    {
        // The stick and the level are cleared before the base tears down, the reverse of the order
        // in SetUp.
        padStickX = padStickY = 0;
        level_world_reset();
        EffectRomTest::TearDown();
    }
    // The driver standing at (2048, 0, 1000) whole units, heading h.
    DiggerState *driver(uint16_t h)
    {
        DiggerState *s = &digger0.inst.state;
        // The physics are cleared before the driver's constants are loaded, and the headings come
        // last. All three headings are equal, so the digger starts without a slide and with its
        // travel straight ahead.
        reset_digger_physics(s);
        digger0_constants(s);
        s->heading = s->travelHeading = s->trailHeading = h;
        // In position steps this is 65536, and the z below is 32000: the same two numbers that
        // later tests pass straight to the ground steps.
        digger0.inst.position[0] = 2048 * 32;
        digger0.inst.position[1] = 0;
        digger0.inst.position[2] = 1000 * 32;
        return s;
    }
};

// Each update changes the speed first and then moves by the new speed, so the distance is the
// running sum of the speeds: 5 + 10 + ... + 50 = 275 after ten updates, and 1050 after twenty.
TEST_F(Driving, TheDriverWalksUpToHisTopSpeedAndHoldsItOnFlatGround)
{
    DiggerState *s = driver(0);
    padStickY = 80;
    const int32_t z0 = digger0.inst.position[2];
    std::vector<int32_t> speeds;
    for (int update = 1; update <= 40; update++) {
        move_driver(s);
        speeds.push_back(s->speed);
        EXPECT_EQ(digger0.inst.position[0], 2048 * 32) << update;
        EXPECT_EQ(digger0.inst.position[1], 0) << update;
        if (update == 10) {
            EXPECT_EQ(digger0.inst.position[2] - z0, 275);
        }
        if (update == 20) {
            EXPECT_EQ(digger0.inst.position[2] - z0, 1050);
        }
    }
    // 1050 from the first twenty updates, plus two full rounds of the cycle below (2 x 812) and
    // its first four speeds (410), gives 3084.
    EXPECT_EQ(digger0.inst.position[2] - z0, 3084);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(speeds[i], 5 * (i + 1)) << i;
    // At 100 or below the speed gains 5 and above 100 it loses 3, so it never settles: 100 goes to
    // 105, 102, 99, then 104, 101, 98, then 103, 100, and round again. The 5 equals the 8 that
    // update_speed adds on even ground less the driver's friction of 3, both tested below.
    const int32_t cycle[8] = {105, 102, 99, 104, 101, 98, 103, 100};
    for (int i = 20; i < 40; i++)
        EXPECT_EQ(speeds[i], cycle[(i - 20) % 8]) << i;
}

TEST_F(Driving, TheStickTurnsByItsShareOfTheRate)
{
    // The turn is rate x stick / 80 with the fraction dropped: 140 x 41 / 80 = 71.75 gives 71. A
    // stick to the right lowers the heading, wrapping by 4096 (100 - 140 gives 4056), yet the
    // value returned stays positive, so callers cannot read the side from it.
    const struct {
        int8_t stick;
        uint16_t before, after;
        int32_t turn;
    } rows[] = {
        {-80, 0, 140, 140}, {-40, 0, 70, 70}, {80, 100, 4056, 140}, {41, 0, 4025, 71}, {0, 7, 7, 0},
    };
    for (const auto &row : rows) {
        padStickX = row.stick;
        uint16_t heading = row.before;
        EXPECT_EQ(steer_digger(140, &heading), row.turn) << int(row.stick);
        EXPECT_EQ(heading, row.after) << int(row.stick);
        EXPECT_EQ(publishedHeading, row.after);
    }
}

TEST_F(Driving, TheTrailSlidesOnlyPastAFifthOfAQuarterTurn)
{
    // The limit is 341 headings (1024 / 3, rounded down) to either side of the trail at 0. Up to
    // it the travel snaps to the heading; one further and the digger slides, its travel staying at
    // 0 because the rate of 0 keeps the trail from following.
    const struct {
        uint16_t heading;
        uint8_t sliding;
        uint16_t travel;
    } rows[] = {{341, 0, 341}, {342, 1, 0}, {4096 - 341, 0, 4096 - 341}, {4096 - 342, 1, 0}};
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        s->heading = row.heading;
        s->speed = 100;
        turn_digger(0, s, 0);
        EXPECT_EQ(s->sliding, row.sliding) << row.heading;
        EXPECT_EQ(s->travelHeading, row.travel) << row.heading;
    }
}

TEST_F(Driving, RoughGroundLeavesTheFirstThreeBands)
{
    // The surface average decides how many speed rows may be used: the rougher the ground, the
    // fewer. With the stick pushed, a speed held by a usable row gains 8, and one held by none
    // loses 6. The loss does not stop at zero: 0 becomes -6 on average 7.
    const struct {
        uint8_t average;
        int16_t speed, after;
    } rows[] = {
        {1, 80, 88},   // row 4 usable
        {4, 60, 68},   // row 2 holds 60
        {4, 61, 55},   // rows 3 and 4 unusable: no band, -6
        {7, 0, -6},    // no rows at all
        {0, 0, 8},     // 0 counts as 1
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        s->surfaceAverage = row.average;
        s->speed = row.speed;
        padStickY = 80;
        int32_t traction;
        update_speed(s, 3, 6, &traction);
        EXPECT_EQ(s->speed, row.after) << int(row.average) << " " << row.speed;
        // Traction does not depend on the surface here: all three points are on the ground, which
        // gives 4 in mode 3.
        EXPECT_EQ(traction, 4);
    }
}

TEST_F(Driving, ReversingIntoAWallTurnsTheTravelAndTheSpeedsSign)
{
    DiggerState *s = driver(0);
    s->travelHeading = 2048;
    s->speed = 50;
    collision.deflectionLow = 100;
    collision.deflectionHigh = 3000;
    // The driver faces 0 and travels at 2048, straight backwards. The travel becomes 2048 - 2047 =
    // 1 with a negative speed, the same motion told from the front, and the window must turn with
    // it: 100 + 2047 and 3000 - 2047.
    reverse_if_backwards(s);
    EXPECT_EQ(s->travelHeading, 1);
    EXPECT_EQ(s->speed, -50);
    EXPECT_EQ(collision.deflectionLow, 2147);
    EXPECT_EQ(collision.deflectionHigh, 953);
    // 1024 is the very edge of the facing's window and still counts as forwards, so neither the
    // travel nor the speed changes.
    s->travelHeading = 1024;
    s->speed = 20;
    reverse_if_backwards(s);
    EXPECT_EQ(s->travelHeading, 1024);
    EXPECT_EQ(s->speed, 20);
}

// The facing's window reaches 1024 either side, its ends wrapped by 4095:
// a travel heading just inside stays, one just outside turns half round
// (+2048 below 2048, else -2047) and the speed changes sign.
TEST_F(Driving, TheReversingWindowWrapsBy4095)
{
    // For heading 100 the window is 100 - 1024 + 4095 = 3171 up through 0 to 1124. An end that
    // lands exactly on 0 or 4095 wraps as well: heading 1024 has its low end at 4095 rather than
    // 0, so travel 4095 stays, and heading 3071 has its high end at 0.
    const struct {
        uint16_t heading, travel;
        bool reversed;
    } rows[] = {
        {2000, 976, false},  {2000, 975, true},   {2000, 3024, false}, {2000, 3025, true},
        {100, 3171, false},  {100, 3170, true},   {100, 1124, false},  {100, 1125, true},
        {4000, 929, false},  {4000, 930, true},   {4000, 2976, false}, {4000, 2975, true},
        {1024, 4095, false}, {1024, 2049, true},  {3071, 0, false},    {3071, 2046, true},
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        s->heading = row.heading;
        s->travelHeading = row.travel;
        s->speed = 37;
        collision.deflectionLow = 500;
        collision.deflectionHigh = 1500;
        reverse_if_backwards(s);
        // The expected value is worked out from the rule instead of listed: 975 becomes 3023 and
        // 3025 becomes 978. The cast brings the int result back to the width of the heading.
        const uint16_t turned = (uint16_t)(row.travel < 2048 ? row.travel + 2048 : row.travel - 2047);
        EXPECT_EQ(s->travelHeading, row.reversed ? turned : row.travel) << row.heading << " " << row.travel;
        EXPECT_EQ(s->speed, row.reversed ? -37 : 37) << row.heading << " " << row.travel;
        EXPECT_EQ(collision.deflectionLow, row.reversed ? 2547 : 500) << row.heading << " " << row.travel;
        EXPECT_EQ(collision.deflectionHigh, row.reversed ? 3548 : 1500) << row.heading << " " << row.travel;
    }
}

// Reversing turns the travel heading (+2048 below 2048, else -2047) and the
// deflection window half round: its low end +2047 below 2048, -2048 below
// 6144, else -6143; its high end +2048 below 2048, else -2047.
TEST_F(Driving, TheReversalTurnsTheWindowHalfRound)
{
    // The driver faces 0, so travels from 1900 to 2500 all lie behind him and each row reverses.
    // The rows sit on either side of the thresholds, and the low end, the high end and the travel
    // are each turned by their own value: 6143 gives 4095, while 6144 gives 1.
    const struct {
        uint16_t travel, low, high;
        uint16_t turned, turnedLow, turnedHigh;
    } rows[] = {
        {2047, 2047, 2048, 4095, 4094, 1},  {2048, 2048, 2047, 1, 0, 4095},
        {2100, 6143, 4095, 53, 4095, 2048}, {1900, 6144, 0, 3948, 1, 2048},
        {2500, 7000, 100, 453, 857, 2148},
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        s->travelHeading = row.travel;
        // A negative speed must come out positive, which shows that the sign is flipped and not
        // simply made negative.
        s->speed = -23;
        collision.deflectionLow = row.low;
        collision.deflectionHigh = row.high;
        reverse_if_backwards(s);
        EXPECT_EQ(s->travelHeading, row.turned) << row.travel;
        EXPECT_EQ(s->speed, 23) << row.travel;
        EXPECT_EQ(collision.deflectionLow, row.turnedLow) << row.low;
        EXPECT_EQ(collision.deflectionHigh, row.turnedHigh) << row.high;
    }
}

TEST_F(Driving, APointLeavesTheGroundThirtyAbove)
{
    // The height predicted is last + (last - before) + gravity, and the point takes off when that
    // is at least 30 above the ground. With gravity -70 a rise of 100 gives 230 and leaves; with
    // -71 it gives 229 and stays.
    const struct {
        int32_t last, before;
        float gravity;
        uint8_t airborne;
        int32_t height;
    } rows[] = {
        {200, 170, 0.0f, 1, 230},   // rise 30: predicted 230, ground 200
        {200, 171, 0.0f, 0, 200},   // rise 29 stays
        {200, 100, -70.0f, 1, 230}, // rise 100 less 70
        {200, 100, -71.0f, 0, 200},
        {200, -900, 0.0f, 1, 776},  // the rise is capped at 576
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        s->pointHeight[0][0] = row.last;
        s->pointHeight[0][1] = row.before;
        ground.gravity = row.gravity;
        // No ground source under the point: the ground is its last height.
        step_grounded_point(0, 65536, 32000, 0, s);
        EXPECT_EQ(ground.ptAirborne[0], row.airborne) << row.before << " " << row.gravity;
        EXPECT_EQ(ground.ptHeight[0], row.height) << row.before;
        if (row.airborne) {
            // The take-off speed is the capped rise without gravity, so gravity is taken back out
            // of the height: 230 - 200 + 70 = 100. The flight adds gravity by itself from the
            // frame count, and storing it here too would count it twice.
            EXPECT_EQ(s->takeoffSpeed[0], row.height - row.last - (int32_t)row.gravity);
            // The take-off step has already flown the first frame, so the next one is frame 2.
            EXPECT_EQ(s->airFrames[0], 2);
            EXPECT_EQ(s->takeoffHeight[0], row.last);
        }
    }
}

TEST_F(Driving, ALandingAboveTheThresholdBouncesAtAThird)
{
    // Falling from 2000 with no speed at gravity g: after t frames the fall
    // is round(t^2 g); the point lands where the ground (its last height, no
    // source) is reached. The last frame's speed is |fall(t) - fall(t - 1)|.
    const struct {
        float gravity;
        int32_t frames;  // airFrames at the landing
        int32_t takeoff, height;
        uint8_t threshold;
        uint8_t bounced;
        int32_t speed;
    } rows[] = {
        // t = 5: fall -125, the frame before -80: speed 45.
        {-5.0f, 5, 2000, 2000 - 125, 45, 0, 0},
        {-5.0f, 5, 2000, 2000 - 125, 44, 1, 15},
        // t = 40: fall -38400, the frame before -36504: 1896 / 3 = 632, capped.
        {-24.0f, 40, 0, 0, 40, 1, 576},
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        ground.gravity = row.gravity;
        // Only a speed above the threshold bounces: 45 against 45 lands, 45 against 44 bounces and
        // leaves with 45 / 3 = 15.
        ground.landingThreshold = row.threshold;
        ground.bounceDivisor = 3;
        s->airborne[0] = 1;
        s->airFrames[0] = row.frames;
        s->takeoffSpeed[0] = 0;
        s->takeoffHeight[0] = row.takeoff;
        // The ground under the point is its last height: set it to meet the fall.
        s->pointHeight[0][0] = row.height > 0 ? row.height : 0;
        step_airborne_point(0, 65536, 32000, 0, s);
        EXPECT_EQ(ground.ptAirborne[0], row.bounced) << row.threshold;
        // A bounce begins a new flight, with its count back at 2 and its take-off height where it
        // touched. A plain landing leaves the count simply one further on.
        EXPECT_EQ(s->airFrames[0], row.bounced ? 2 : row.frames + 1);
        if (row.bounced) {
            EXPECT_EQ(s->takeoffSpeed[0], row.speed);
            EXPECT_EQ(s->takeoffHeight[0], ground.ptHeight[0]);
        }
    }
}

TEST_F(Driving, KindNineFacingAStepFallsOnlyOverADropOf1700AndABounceSounds12)
{
    // Falling with no speed at no gravity from the take-off height 3000: the
    // ground under the point is its last height. Kind 9 with its step-up flag
    // stays airborne while the ground lies more than 1700 above the target.
    const struct {
        int32_t kind;
        uint8_t stepUp;
        int32_t ground;
        uint8_t airborne;
    } rows[] = {
        {9, 1, 3000 + 1700, 0}, {9, 1, 3000 + 1701, 1}, {9, 0, 3000 + 1701, 0},
        {8, 1, 3000 + 1701, 0}, {9, 1, 2999, 1},
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        // Without speed or gravity the target is 3000 whatever the frame count, so the outcome
        // rests on the ground's height, the kind and the flag alone.
        ground.gravity = 0.0f;
        // A threshold of 255 rules out a bounce, so an airborne result means that the point did
        // not land.
        ground.landingThreshold = 255;
        ground.stepUp = row.stepUp;
        s->airborne[0] = 1;
        s->airFrames[0] = 3;
        s->takeoffSpeed[0] = 0;
        s->takeoffHeight[0] = 3000;
        s->pointHeight[0][0] = row.ground;
        step_airborne_point(0, 65536, 32000, row.kind, s);
        EXPECT_EQ(ground.ptAirborne[0], row.airborne) << row.kind << " " << int(row.stepUp) << " " << row.ground;
        // A point still in the air reports the flight's target and one that landed reports the
        // ground, even where that ground is 1700 higher. The last row is ordinary flight: the
        // ground at 2999 has not been reached.
        EXPECT_EQ(ground.ptHeight[0], row.airborne ? 3000 : row.ground) << row.ground;
    }
    ground.stepUp = 0;

    // A bounce plays sound 12 when the module asks for it (never on a mode's
    // first frame).
    for (uint8_t asked : {0, 1}) {
        SoundRig rig;
        rig.start();
        modeFrameCount = 5;
        DiggerState *s = driver(0);
        ground.gravity = -5.0f;
        ground.landingThreshold = 44;
        ground.bounceDivisor = 3;
        ground.landingSound = asked;
        s->airborne[0] = 1;
        s->airFrames[0] = 5;
        s->takeoffSpeed[0] = 0;
        s->takeoffHeight[0] = 2000;
        s->pointHeight[0][0] = 2000 - 125;
        step_airborne_point(0, 65536, 32000, 0, s);
        ASSERT_EQ(ground.ptAirborne[0], 1);
        // The flag doubles as the count expected: no sound when it is 0, one when it is 1. The
        // bounce itself happens in both rounds.
        EXPECT_EQ(rig.playing(12), asked);
        rig.stop();
    }
    ground.landingSound = 0;
    modeFrameCount = 0;
}

TEST_F(Driving, ZeroOffsetsShareThePointZero)
{
    DiggerState *s = driver(0);
    // When the contact offsets are all zero the three points fall together, so only point 0 is
    // stepped and its result serves for the others.
    memset(s->contactOffset, 0, sizeof s->contactOffset);
    s->pointHeight[0][0] = 500;
    s->pointHeight[0][1] = 400;  // rising: point 0 leaves the ground
    // Points 1 and 2 get flat heights of 0, which by themselves would keep them on the ground.
    // Their 600 and their take-off values can therefore only come from point 0: 500 plus its rise
    // of 100.
    s->pointHeight[1][0] = s->pointHeight[1][1] = 0;
    s->pointHeight[2][0] = s->pointHeight[2][1] = 0;
    int32_t x, y, z;
    move_on_ground(65536, 32000, &x, &z, &y, 0, 60, 60, s);
    EXPECT_TRUE(ground.singlePoint);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(s->airborne[i], 1) << i;
        EXPECT_EQ(s->pointHeight[i][0], 600) << i;
        EXPECT_EQ(s->takeoffSpeed[i], 100) << i;
        EXPECT_EQ(s->takeoffHeight[i], 500) << i;
    }
    EXPECT_EQ(y, 600);
}

TEST_F(Driving, LeavingTheBoundsRespawnsAtTheKindsRecord)
{
    // Spawn records: kind 8 at (300, 10, 400), the driver at (100, 0, 200),
    // kind 7 at (1500, 0, 1500).
    static uint8_t list[] = {8, 0x01, 0x2C, 0x00, 0x0A, 0x01, 0x90, 0x00, 0x00,
                             0, 0x00, 0x64, 0x00, 0x00, 0x00, 0xC8, 0x04, 0x00,
                             7, 0x05, 0xDC, 0x00, 0x00, 0x05, 0xDC, 0x00, 0x00};
    // A record is nine bytes: the kind, then x, y and z as 16-bit numbers with the high byte
    // first, in whole units (0x01, 0x2C is 300), then two bytes this test does not check. The end
    // pointer lies one past the last record.
    levelState.spawnList = list;
    levelState.spawnListEnd = list + sizeof list;
    levelState.bounds[2] = levelState.bounds[3] = 2000;
    // On a level of kind 1 a vehicle goes back to the record of its own kind. On most other level
    // kinds it would look for a kind 1 record, which this list does not have.
    levelKind = 1;
    // Positions are compared in whole units: 2000 x 32 + 31 is still unit 2000 and stays inside,
    // 2001 x 32 is out, and a z of -1 is already below the lower bound. The extra lines hold for
    // kind 7 on the listed levels only: kind 8 on level 13 and kind 7 on level 2 pass.
    const struct {
        int32_t level, kind, x, z;
        bool respawned;
        int32_t rx, ry, rz;
    } rows[] = {
        {2, 0, 2001 * 32, 500 * 32, true, 100 * 32, 0, 200 * 32},
        {2, 0, 2000 * 32 + 31, 500 * 32, false, 2000 * 32 + 31, 0, 500 * 32},
        {2, 0, 500 * 32, 2001 * 32, true, 100 * 32, 0, 200 * 32},
        {2, 8, 500 * 32, -1, true, 300 * 32, 10 * 32, 400 * 32},
        // Kind 7's own lines: level 0 below x 1000, 18 below z 900, 13 below z 1100.
        {0, 7, 999 * 32 + 31, 1800 * 32, true, 1500 * 32, 0, 1500 * 32},
        {0, 7, 1000 * 32, 1800 * 32, false, 1000 * 32, 0, 1800 * 32},
        {18, 7, 1800 * 32, 899 * 32 + 31, true, 1500 * 32, 0, 1500 * 32},
        {18, 7, 1800 * 32, 900 * 32, false, 1800 * 32, 0, 900 * 32},
        {13, 7, 1800 * 32, 1099 * 32 + 31, true, 1500 * 32, 0, 1500 * 32},
        {13, 7, 1800 * 32, 1100 * 32, false, 1800 * 32, 0, 1100 * 32},
        {13, 8, 1800 * 32, 1099 * 32, false, 1800 * 32, 0, 1099 * 32},
        {2, 7, 500 * 32, 500 * 32, false, 500 * 32, 0, 500 * 32},
    };
    for (const auto &row : rows) {
        levelno = row.level;
        DiggerState *s = driver(0);
        s->speed = 90;
        // The flag and the hints are cleared for each row, or a respawn in one row would still
        // show in the next.
        ground.respawned = 0;
        hints = HintState{};
        int32_t x, y, z;
        move_on_ground(row.x, row.z, &x, &z, &y, row.kind, 60, 60, s);
        EXPECT_EQ(ground.respawned, row.respawned) << row.level << " " << row.kind << " " << row.x;
        EXPECT_EQ(x, row.rx);
        EXPECT_EQ(z, row.rz);
        // A respawn also stops the digger, levels its model and raises a hint, so that no motion
        // or tilt is carried to the new place.
        if (row.respawned) {
            EXPECT_EQ(s->speed, 0);
            EXPECT_EQ(ground.modelAngleX, 0);
            EXPECT_EQ(ground.modelAngleZ, 0);
            EXPECT_EQ(hints.type, 1);
            EXPECT_EQ(hints.mode, 1);
            EXPECT_EQ(hints.repeats, 4);
        }
    }
    levelKind = 0;
    hints = HintState{};
}

TEST_F(Driving, AVehicleRespawnsAtTheKindOneRecordOutsideKinds1And128WithSound108)
{
    // Records: kind 1 at (700, 0, 800), kind 8 at (300, 10, 400), the driver
    // at (100, 0, 200).
    static uint8_t list[] = {1, 0x02, 0xBC, 0x00, 0x00, 0x03, 0x20, 0x00, 0x00,
                             8, 0x01, 0x2C, 0x00, 0x0A, 0x01, 0x90, 0x00, 0x00,
                             0, 0x00, 0x64, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00};
    levelState.spawnList = list;
    levelState.spawnListEnd = list + sizeof list;
    levelState.bounds[2] = levelState.bounds[3] = 2000;
    // Level kinds 1 and 128 use the vehicle's own record; any other kind tried here uses the kind
    // 1 record. 129 is among the others, so the level kind is compared as a whole value and not by
    // its bits. The driver keeps his own record even on kind 2.
    const struct {
        uint8_t levelKind;
        int32_t kind, rx, rz;
    } rows[] = {
        {1, 8, 300 * 32, 400 * 32},  {128, 8, 300 * 32, 400 * 32}, {2, 8, 700 * 32, 800 * 32},
        {129, 8, 700 * 32, 800 * 32}, {2, 0, 100 * 32, 200 * 32},
    };
    for (const auto &row : rows) {
        SoundRig rig;
        rig.start();
        levelKind = row.levelKind;
        DiggerState *s = driver(0);
        hints = HintState{};
        int32_t x, y, z;
        move_on_ground(2001 * 32, 500 * 32, &x, &z, &y, row.kind, 60, 60, s);
        EXPECT_EQ(x, row.rx) << int(row.levelKind) << " " << row.kind;
        EXPECT_EQ(z, row.rz) << int(row.levelKind) << " " << row.kind;
        EXPECT_EQ(rig.playing(108), 1) << int(row.levelKind) << " " << row.kind;
        rig.stop();
    }
    levelKind = 0;
    hints = HintState{};
}

TEST_F(Driving, SurfacesUnderThePointsEndTheLevel)
{
    // One floor triangle at height 0 under the whole field.
    static FloorTriangle floor[1];
    // The start (65536, 32000) lies well inside the triangle, whose long side runs where x + z =
    // 300000. All points therefore stand on it at height 0 and read its surface.
    floor[0] = {{{-100000, 0, -100000}, {400000, 0, -100000}, {-100000, 0, 400000}}, 0};
    floorTrianglesStart = floor;
    floorTrianglesEnd = floor + 1;
    const uint32_t frames = modeFrameCount;
    // Surface 102 ends the level for both kinds tried, even on the mode's first frame. Surface 100
    // does so only after that frame, and not for kinds 9, 11, 17 and 18. Their neighbours 99, 101
    // and 103 never do. In the average, surfaces from 100 up count as 2, while 99 counts as
    // itself.
    const struct {
        uint8_t surface;
        int32_t kind;
        uint32_t frame;
        uint8_t failed, average;
    } rows[] = {
        {102, 0, 1, 1, 2}, {102, 9, 0, 1, 2},  {100, 0, 1, 1, 2},  {100, 0, 0, 0, 2},  {100, 9, 1, 0, 2},
        {100, 11, 1, 0, 2}, {100, 17, 1, 0, 2}, {100, 18, 1, 0, 2}, {100, 19, 1, 1, 2}, {100, 10, 1, 1, 2},
        {101, 0, 1, 0, 2}, {99, 0, 1, 0, 99},  {103, 0, 1, 0, 2},
    };
    for (const auto &row : rows) {
        floor[0].surface = row.surface;
        modeFrameCount = row.frame;
        DiggerState *s = driver(0);
        ground.levelFailed = 0;
        int32_t x, y, z;
        move_on_ground(65536, 32000, &x, &z, &y, row.kind, 60, 60, s);
        EXPECT_EQ(s->airborne[0], 0);
        EXPECT_EQ(y, 0);
        // The maximum keeps the raw surface number even where the average counts it as 2.
        EXPECT_EQ(s->surfaceMax, row.surface);
        EXPECT_EQ(s->surfaceAverage, row.average);
        EXPECT_EQ(level_end_contact(), row.failed) << (int)row.surface << " kind " << row.kind << " " << row.frame;
    }
    modeFrameCount = frames;
    floorTrianglesStart = floorTrianglesEnd = nullptr;
}

TEST_F(Driving, SpawnSettlesEveryPointOnItsGround)
{
    // No source under the points: each keeps the given height.
    DiggerState *s = driver(0);
    // The stale 7s must vanish from all three entries of each point's height history. If an older
    // entry stayed, the first step would see a rise of 640 - 7 and throw the point into the air.
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            s->pointHeight[i][k] = 7;
    int32_t y = 640;
    settle_on_ground(s, &y, 65536, 32000, 0);
    EXPECT_EQ(y, 640);
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(s->pointHeight[i][k], 640) << i << " " << k;
    EXPECT_EQ(s->surfaceAverage, 1);
}

// The height under a point of the plane y = x / 2 + z / 4 + 100.
TEST_F(Driving, TriangleHeightFollowsThePlane)
{
    // The corners fit the plane: 400 / 2 + 200 / 4 + 100 = 350. The query at (300, 300) lies
    // beyond the edge between the second and third corners and still gets 325, so the function
    // extends the plane and does not check that the point is inside.
    const int32_t tilted[3][3] = {{0, 100, 0}, {400, 350, 200}, {100, 250, 400}};
    // Seen from above, these corners lie on the line x = z. Such a triangle has no area and no
    // single height, and the function answers with its marker value.
    const int32_t line[3][3] = {{0, 0, 0}, {100, 50, 100}, {200, 80, 200}};
    const struct {
        const int32_t (*v)[3];
        int32_t x, z, height;
    } rows[] = {
        {tilted, 0, 0, 100}, {tilted, 200, 100, 225}, {tilted, 300, 300, 325}, {tilted, 400, 200, 350},
        {line, 50, 50, FLAT_TRIANGLE_HEIGHT},
    };
    for (const auto &row : rows)
        EXPECT_EQ(triangle_height(row.x, row.z, row.v), row.height) << row.x << " " << row.z;
}

TEST_F(Driving, TractionByModeAndGroundedPoints)
{
    // An air value of 1 lifts that point off the ground. Modes 3 and 5 keep the full 4 while one
    // point still touches, mode 4 keeps it with none, and mode 1 drops to 0 once point 2 is up. In
    // mode 2 losing point 0 costs less (3) than losing point 2 (2).
    const struct {
        int32_t mode;
        uint8_t air[3];
        int32_t traction;
    } rows[] = {
        {0, {0, 0, 0}, 4}, {0, {0, 1, 1}, 2}, {0, {1, 1, 0}, 0}, {1, {0, 0, 0}, 4}, {1, {0, 0, 1}, 0},
        {2, {0, 0, 0}, 4}, {2, {1, 0, 0}, 3}, {2, {0, 0, 1}, 2}, {2, {1, 1, 0}, 2}, {3, {1, 1, 0}, 4},
        {3, {1, 1, 1}, 0}, {3, {1, 0, 1}, 4}, {4, {1, 1, 1}, 4}, {5, {1, 1, 0}, 4}, {5, {1, 1, 1}, 0},
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        memcpy(s->airborne, row.air, sizeof row.air);
        s->speed = 30;
        // No row expects -1, so a traction that was never written would show up.
        int32_t traction = -1;
        update_speed(s, row.mode, 6, &traction);
        EXPECT_EQ(traction, row.traction) << row.mode << " " << (int)row.air[0] << (int)row.air[1] << (int)row.air[2];
        // With the stick at rest the speed stays as it was, even in the rows without traction.
        EXPECT_EQ(s->speed, 30);
    }
}

TEST_F(Driving, PushingHalvesTheOuterBands)
{
    // The driver's bands run from -40 to 100: pushing holds -20 to 50.
    const struct {
        // While pushing, the speed is cut straight to the halved limit: 80 becomes 50 and -30
        // becomes -20, while 45 is inside and stays. Level 34 is exempt, and so are diggers 11, 17
        // and 18; digger 10 is not.
        uint8_t pushing;
        int32_t level, digger;
        int16_t speed, after;
    } rows[] = {
        {1, 2, 0, 80, 50},  {1, 2, 0, 50, 50},  {1, 2, 0, 45, 45},  {1, 2, 0, -30, -20}, {1, 2, 0, -20, -20}, {0, 2, 0, 80, 80},
        {1, 34, 0, 80, 80}, {1, 2, 11, 80, 80}, {1, 2, 17, -30, -30}, {1, 2, 18, 80, 80},  {1, 2, 10, 80, 50},
    };
    // SetUp does not write currentDigger, so its value is kept here and put back after the rows.
    const int32_t digger = currentDigger;
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        driving.pushing = row.pushing;
        levelno = row.level;
        currentDigger = row.digger;
        s->speed = row.speed;
        int32_t traction;
        update_speed(s, 3, 6, &traction);
        EXPECT_EQ(s->speed, row.after) << row.level << " " << row.digger << " " << row.speed;
    }
    currentDigger = digger;
    driving.pushing = 0;
}

TEST_F(Driving, SlopeAndFrictionSlowTheDigger)
{
    // Friction works toward zero and stops there, so a speed of 2 or -2 ends at 0 and does not
    // change sign. The slope is the larger rise of points 0 and 1 over point 2, here 100 - 40 = 60
    // over a length of 60, and costs 4; with friction 1, 50 becomes 45.
    const struct {
        int32_t clamp, kind;
        int16_t speed;
        int32_t h0, h1, h2;
        int16_t after;
    } rows[] = {
        // Flat ground: friction alone, 3 for kinds 0, 2, 9 and 16.
        {0, 0, 50, 0, 0, 0, 47},   {0, 1, 50, 0, 0, 0, 49},   {0, 2, 50, 0, 0, 0, 47},
        {0, 9, 50, 0, 0, 0, 47},   {0, 15, 50, 0, 0, 0, 49},  {0, 16, 50, 0, 0, 0, 47},
        {0, 17, 50, 0, 0, 0, 49},  {0, 255, -50, 0, 0, 0, -49}, {0, 0, 2, 0, 0, 0, 0}, {0, 0, -2, 0, 0, 0, 0},
        // Uphill by 60 over 60: 4 slower; a tie of magnitudes takes point 0's rise.
        {0, 1, 50, 100, 0, 40, 45}, {0, 1, 50, 60, -60, 0, 45},
        // The clamp holds -60 to 150 (the bands' ends and their halves).
        {1, 1, 200, 0, 0, 0, 149}, {1, 1, 150, 0, 0, 0, 149}, {1, 1, -90, 0, 0, 0, -59}, {0, 1, 200, 0, 0, 0, 199},
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        s->speed = row.speed;
        s->pointHeight[0][0] = row.h0;
        s->pointHeight[1][0] = row.h1;
        s->pointHeight[2][0] = row.h2;
        // The clamp comes before the friction: 200 is cut to 150 and then slowed to 149. The other
        // way round it would end at exactly 150.
        EXPECT_EQ(apply_slope_and_friction(s, row.clamp, row.kind, 60.0f), row.after) << row.kind << " " << row.speed;
        EXPECT_EQ(s->speed, row.after);
    }
}

TEST_F(Driving, TheWindowsMiddleAndTheTurnTowardTheTravel)
{
    // A window whose low end is above its high end runs through 0, so 4096 is added before
    // halving: (3000 + 1001 + 4096) / 2 = 4048. For 3500 and 1000 the half is 4298, which wraps to
    // 202. Odd sums round down.
    const struct {
        uint16_t low, high, middle;
    } windows[] = {{100, 300, 200}, {100, 301, 200}, {3000, 1001, 4048}, {3500, 1000, 202}, {0, 4095, 2047}};
    for (const auto &w : windows) {
        collision.deflectionLow = w.low;
        collision.deflectionHigh = w.high;
        EXPECT_EQ(get_deflection_heading(), w.middle) << w.low << " " << w.high;
    }
    // The turn stops on the travel when it would pass it, but a turn away from the travel is not
    // held back: 100 with -30 goes to 70. The wrap here is by 4095, unlike in steer_digger: 4090 +
    // 20 gives 15, and 10 - 30 gives 4075.
    const struct {
        uint16_t heading, travel;
        int32_t turn;
        uint16_t after;
    } turns[] = {
        {100, 150, 80, 150}, {100, 150, 50, 150}, {100, 150, 30, 130}, {150, 100, -80, 100},
        {150, 100, -30, 120}, {4000, 50, 200, 50}, {50, 4000, -200, 4000}, {4000, 50, 20, 4020},
        {100, 150, -30, 70}, {100, 100, 30, 100}, {4090, 50, 20, 15}, {10, 4000, -30, 4075},
    };
    for (const auto &t : turns) {
        DiggerState *s = driver(t.heading);
        s->travelHeading = t.travel;
        turn_heading_toward_travel(t.turn, s);
        EXPECT_EQ(s->heading, t.after) << t.heading << " " << t.travel << " " << t.turn;
    }
}

TEST_F(Driving, TheShrunkWindowsEndsStillHoldTheFacing)
{
    // 120 in from each end the facing is kept (no turn); one further out it
    // is not, and the travel (outside) goes to the nearer shrunk edge, the
    // low one on a tie; speed 40 x 0.25 turns by 10.
    const struct {
        uint16_t low, high, facing;
        uint16_t deflected;
        int32_t turn;
    } rows[] = {
        {1000, 2000, 1120, 1120, 0},  {1000, 2000, 1880, 1880, 0},
        {1000, 2000, 1119, 1120, 10}, {1000, 2000, 1881, 1120, -10},
        {3500, 500, 3620, 3620, 0},   {3500, 500, 380, 380, 0},
        {3500, 500, 3619, 3620, 10},  {3500, 500, 381, 3620, -10},
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(row.facing);
        s->speed = 40;
        collision.deflectionLow = row.low;
        collision.deflectionHigh = row.high;
        // The travel must lie outside the window: 500 for the plain one, 2000 for the one through
        // 0. From 2000 both shrunk ends, 3620 and 380, are 1620 away, which is the tie that goes
        // to the low end.
        const uint16_t travel = row.low < row.high ? 500 : 2000;
        // -99 is no row's turn, so the rows that expect 0 prove that the function writes it.
        int32_t turn = -99;
        EXPECT_EQ(deflect_heading(travel, row.facing, 0.25f, s, &turn), row.deflected) << row.low << " " << row.facing;
        EXPECT_EQ(turn, row.turn) << row.low << " " << row.facing;
    }
}

TEST_F(Driving, DeflectionPushesTheTravelIntoTheWindow)
{
    // The turn has a fixed size, speed x 0.25 = 10, and takes the shorter way round however far
    // the target is. Shrinking takes 120 from each end, so a window 100 wide has nothing left and
    // its middle is used. From travel 1500 the end at 380 is 1120 away and the one at 3120 is
    // 1620, so 380 wins.
    const struct {
        uint16_t low, high, travel, facing;
        int16_t speed;
        uint16_t deflected;
        int32_t turn;
    } rows[] = {
        {1000, 2000, 1500, 1200, 40, 1200, 0},   // the facing inside the shrunk window stays
        {1000, 2000, 1500, 600, 40, 1500, 10},   // the travel inside is kept; the facing turns toward it
        {1000, 2000, 600, 500, 40, 1120, 10},    // the nearer shrunk edge
        {1000, 2000, 2600, 500, 40, 1880, 10},
        {1000, 1000, 500, 500, 40, 1000, 10},    // a closed window: its middle
        {1000, 1100, 500, 500, 40, 1050, 10},    // too narrow to shrink: the middle
        {3000, 500, 2000, 100, 40, 100, 0},      // a window through 0
        {3000, 500, 3500, 2000, 40, 3500, 10},
        {3000, 500, 1500, 2000, 40, 380, -10},
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(row.facing);
        s->speed = row.speed;
        collision.deflectionLow = row.low;
        collision.deflectionHigh = row.high;
        int32_t turn = -99;
        EXPECT_EQ(deflect_heading(row.travel, row.facing, 0.25f, s, &turn), row.deflected)
            << row.low << " " << row.high << " " << row.travel;
        EXPECT_EQ(turn, row.turn) << row.low << " " << row.high << " " << row.travel;
    }
}

TEST_F(Driving, TheSkidSoundPlaysEverySeventhSlidingFrameAtItsSpeedsPitch)
{
    // Sliding for 21 frames at speed 100 x frame (the trail never catches
    // up at rate 0): sound 10 starts in frames 7, 14 and 21, its pitch
    // factor |speed| x 0.0025 + 0.5 (2.25, 4.0, 5.75); with the sound off,
    // never.
    const struct {
        // skid is the sound switch passed to turn_digger. plays holds the count of sound 10 after
        // each frame and pitch the factor of each new one.
        int32_t skid;
        int plays[21];
        float pitch[3];
    } rows[] = {
        {1, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3}, {2.25f, 4.0f, 5.75f}},
        {0, {0}, {0, 0, 0}},
    };
    for (const auto &row : rows) {
        SoundRig rig;
        rig.start();
        driving_reset();
        modeFrameCount = 5;
        DiggerState *s = driver(0);
        // 2000 is far past the slide limit from a trail at 0, and a rate of 0 leaves the trail
        // there, so the slide lasts through all 21 frames.
        s->heading = 2000;
        s->sliding = 1;
        s->surfaceAverage = 1;
        int heard = 0;
        for (int n = 1; n <= 21; n++) {
            // A different speed in each frame makes the pitch tell which frame started the sound:
            // 700 x 0.0025 + 0.5 = 2.25 for the seventh.
            s->speed = (int16_t)(100 * n);
            turn_digger(0, s, row.skid);
            ASSERT_EQ(s->sliding, 1);
            EXPECT_EQ(rig.playing(10), row.plays[n - 1]) << n;
            if (rig.playing(10) > heard) {
                // The player is run on a little before its states are read. Following the newer
                // links to the end then finds the sound started last, whose pitch is the one to
                // compare.
                rig.run_until(sound_player_time() + 1000);
                int32_t free_count = 0, busy = 0;
                const SoundState *newest = nullptr;
                for (SoundState *t = count_sound_states(&free_count, &busy); t; t = t->newer)
                    newest = t;
                ASSERT_NE(newest, nullptr);
                // Sound numbers start at 1 and the array at 0, so sound 10 is entry 9.
                EXPECT_EQ(newest->sound, &rig.sounds[9]);
                EXPECT_FLOAT_EQ(newest->pitch_factor, row.pitch[heard]) << n;
                heard++;
            }
        }
        rig.stop();
    }
}

TEST_F(Driving, AHitSlowsByThreeDownToTheFloorAndKeepsTheDirection)
{
    // The floor limits the size of the speed in both directions: 50 with floor 48 stops at 48
    // instead of 47, and -50 at -48. The sign comes from the speed before the hit, where 0 counts
    // as negative.
    const struct {
        uint32_t frame;
        int16_t speed, floor;
        int16_t after;
        int8_t sign;
    } rows[] = {
        {1, 100, 0, 97, 1},   {1, 2, 0, 0, 1},     {1, 50, 48, 48, 1}, {1, 0, 0, 0, -1},
        {1, -100, 0, -97, -1}, {1, -2, 0, 0, -1},  {1, -50, 48, -48, -1},
        {0, 100, 0, 100, 7},  // the mode's first frame: nothing
    };
    for (const auto &row : rows) {
        DiggerState *s = driver(0);
        s->speed = row.speed;
        // 7 is neither 1 nor -1, so it still being there on frame 0 shows that the function left
        // early without touching the sign.
        s->directionSign = 7;
        modeFrameCount = row.frame;
        slow_after_hit(row.floor, s);
        EXPECT_EQ(s->speed, row.after) << row.speed << " " << row.floor;
        EXPECT_EQ(s->directionSign, row.sign) << row.speed;
    }
    modeFrameCount = 0;
}

TEST_F(Driving, TurningInPlaceAndTheWideViewSetTheRate)
{
    // Full stick left turns by the whole rate: in place 200 (slow 100)
    // whatever is passed; a wide-view level takes a third off (140 -> 94).
    const struct {
        // The slow flag matters only together with turning in place, and turning in place also
        // overrides the wide view, as the last row shows.
        uint8_t inPlace, slow, wide;
        int32_t rate, turn;
    } rows[] = {{1, 0, 0, 140, 200}, {1, 1, 0, 140, 100}, {0, 1, 0, 140, 140}, {0, 0, 1, 140, 94},
                {0, 0, 1, -141, -94}, {1, 0, 1, 140, 200}};
    for (const auto &row : rows) {
        turnInPlace = row.inPlace;
        turnInPlaceSlow = row.slow;
        set_level_field_of_view(row.wide ? 45 : 41);
        driving_reset();  // the level's set-up keeps the camera's flag
        padStickX = -80;
        uint16_t heading = 1000;
        EXPECT_EQ(steer_digger(row.rate, &heading), row.turn) << row.rate;
        EXPECT_EQ(heading, 1000 + row.turn) << row.rate;
        // Division drops the fraction toward zero: 140 / -3 is -46, leaving 94, and -141 gives
        // -94. With the stick fully over, the turn in place equals the rate published for it.
        EXPECT_EQ(publishedTurnRate, row.inPlace ? row.turn : row.rate + row.rate / -3 * row.wide);
    }
    turnInPlace = turnInPlaceSlow = 0;
    set_level_field_of_view(0);
}

TEST_F(Driving, TheTrailTakesTheShorterWayRoundAndLevelElevensOverride)
{
    // Speed 100 on average 1: a rate r steps the trail by r / 100.
    const struct {
        // A rate of 10000 makes a step of 100. From 4050 toward 300 the way up through 0 is the
        // shorter, so 4150 wraps to 54.
        int32_t level;
        uint32_t age;
        int32_t rate;
        uint16_t trail, heading, after;
    } rows[] = {
        {2, 0, 10000, 2049, 0, 2149},   // 2047 ahead through 4096
        {2, 0, 10000, 0, 2049, 3996},   // 2047 behind through 0
        {2, 0, 10000, 2048, 0, 1948},   // exactly half a turn: downward
        {2, 0, 10000, 4050, 300, 54},   // across 0 the short way
        {2, 0, 10000, 4050, 3990, 3990}, // within the step: reaches it
        {11, 0, 0, 0, 1000, 460},       // after a hit on level 11: 46000
        {11, 4, 0, 0, 1000, 460},
        {11, 5, 0, 0, 1000, 0},         // its five frames are over
        {12, 0, 0, 0, 1000, 0},
    };
    unpausedFrameCount = 100;
    for (const auto &row : rows) {
        DiggerState *s = driver(row.heading);
        levelno = row.level;
        // The age of the last hit is the frame count less deflectionFrame. Ages 0 to 4 still use
        // level 11's own rate in place of the 0 passed in; at age 5 the trail stands still.
        collision.deflectionFrame = 100 - row.age;
        s->trailHeading = row.trail;
        s->speed = 100;
        s->surfaceAverage = 1;
        turn_digger(row.rate, s, 0);
        EXPECT_EQ(s->trailHeading, row.after) << row.level << " " << row.trail << " " << row.heading;
    }
    unpausedFrameCount = 0;
    levelno = 2;
}

TEST_F(Driving, AdvancingMovesAlongTheHeadingsQuarter)
{
    // Speed 100: heading 0 is +z, 1024 +x, 2048 -z, 3072 -x; a slope of 0.5
    // shortens it to 75, a slope of 2 to 25.
    const struct {
        // A heading beyond a full turn is wrapped: 4096 + 1024 moves like 1024. Only the size of
        // the slope counts, so 0.5 and -0.5 both give 75.
        uint16_t heading;
        float slope;
        int32_t dx, dz;
    } rows[] = {{0, 0, 0, 100},   {1024, 0, 100, 0},  {2048, 0, 0, -100}, {3072, 0, -100, 0},
                {4096 + 1024, 0, 100, 0}, {0, 0.5f, 0, 75}, {0, -0.5f, 0, 75}, {1024, 2.0f, 25, 0}};
    for (const auto &row : rows) {
        // Starting away from zero shows that the step is added to the position and does not
        // replace it.
        int32_t x = 5000, z = 7000;
        advance_along_heading(row.heading, 100, &x, &z, row.slope);
        EXPECT_EQ(x - 5000, row.dx) << row.heading << " " << row.slope;
        EXPECT_EQ(z - 7000, row.dz) << row.heading << " " << row.slope;
    }
}

TEST_F(Driving, AWrappedTurnStopsOnTheTravelAndTheHeldHeadingFlipsWithTheSign)
{
    // 100 -> 3100 is 1096 down through 0: a turn of -1096 lands on it.
    DiggerState *s = driver(100);
    s->travelHeading = 3100;
    // By the 4095 wrap of the earlier turn test this sum is 3099, one past the travel, and the
    // heading is still held at 3100.
    turn_heading_toward_travel(-1096, s);
    EXPECT_EQ(s->heading, 3100);
    // When the speed's sign differs from the direction held, the deflected heading is turned half
    // round, by -2048 from 2048 up and +2047 below: 3000 gives 952 and 100 gives 2147. A speed of
    // 0 counts as not forwards, so it flips against a sign of 1.
    const struct {
        int16_t speed;
        int8_t sign;
        uint16_t deflected, travel;
    } rows[] = {{50, 1, 3000, 3000}, {-50, -1, 3000, 3000}, {-50, 1, 3000, 952}, {-50, 1, 2048, 0},
                {50, -1, 2047, 4094}, {50, -1, 100, 2147}, {0, 1, 100, 2147}};
    for (const auto &row : rows) {
        s = driver(0);
        s->speed = row.speed;
        s->directionSign = row.sign;
        hold_deflected_heading(&row.deflected, s);
        EXPECT_EQ(s->travelHeading, row.travel) << row.speed << " " << row.deflected;
    }
}

TEST_F(Driving, AWindowEndingJustPastZeroShrinksThroughTheWrap)
{
    // low 3950, high 50: shrunk ends l = 50 - 120 + 4096 = 4026 and
    // m = 4070; a facing at or below l (or at m and above) is kept. A
    // travel between them goes to the nearer end: 50 - 120 + 4095.
    const struct {
        // Facing 4027 is one past l and is no longer kept. With travel 100, which is open, it
        // turns up through 0 toward it; with travel 4050, inside the closed gap, the target
        // becomes 4025 and the turn goes down.
        uint16_t travel, facing, deflected;
        int32_t turn;
    } rows[] = {{100, 4026, 4026, 0}, {100, 4070, 4070, 0}, {100, 4027, 100, 10}, {4050, 4027, 4025, -10}};
    for (const auto &row : rows) {
        DiggerState *s = driver(row.facing);
        s->speed = 40;
        // Only the high end has passed 0. Taking 120 from it carries it back below, to 4026, so
        // the shrunk window is no longer one that runs through 0 in the usual way, and the gap is
        // just 4027 to 4069.
        collision.deflectionLow = 3950;
        collision.deflectionHigh = 50;
        int32_t turn = -99;
        EXPECT_EQ(deflect_heading(row.travel, row.facing, 0.25f, s, &turn), row.deflected) << row.facing;
        EXPECT_EQ(turn, row.turn) << row.facing;
    }
}

} // namespace
