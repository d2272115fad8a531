// Object motion: the bob and the spline path against worked values, the
// path's wrap and lap, the model matrix (motion, then the base), the two
// pushed commands, a path floating on the water, pausing, the corridor
// runner's turns and the delayed turn's stop at 90 degrees.
#include "src/object_motion.h"

#include "port/sdk/gu.h"
#include "src/building_draw.h"
#include "src/digger_modules.h"
#include "src/level_effects.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/sched.h"
#include "src/water.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kX = 2700 * 32, kY = 258 * 32, kZ = 3400 * 32;

class ObjectMotion : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        paused = 0;
        water = Water{};
        triggerState = TriggerState{};
        state.fill(0);
        now[0] = kX;
        now[1] = kY;
        now[2] = kZ;
    }
    void TearDown() override
    {
        water = Water{};
        paused = 0;
        levelno = 0;
        EffectRomTest::TearDown();
    }
    // One frame of the motion; returns the displacement in whole units.
    std::array<int32_t, 3> step(int32_t type, int32_t parameter, int32_t x = kX, int32_t y = kY, int32_t z = kZ)
    {
        BuildingList a{lists[0], lists[0] + 8}, b{lists[1], lists[1] + 8};
        move_animated_object(x, y, z, type, &matrix, state.data(), &a, &b, parameter, now);
        pushed[0] = a.p - lists[0];
        pushed[1] = b.p - lists[1];
        return {(now[0] - x) / 32, (now[1] - y) / 32, (now[2] - z) / 32};
    }
    std::array<float, 3> translation()
    {
        float m[4][4];
        guMtxL2F(m, &matrix);
        return {m[3][0], m[3][1], m[3][2]};
    }
    std::array<uint8_t, 12> state{};
    int32_t now[3];
    Mtx matrix;
    GfxCommand lists[2][8];
    long pushed[2];
};

TEST_F(ObjectMotion, TheBobFollowsItsWorkedValues)
{
    const int32_t expected[] = {3, 7, 11, 14, 16, 18, 19, 19, 19, 18, 16};
    for (int32_t dy : expected) {
        const auto d = step(1, 20, 3000 * 32, 300 * 32, 2600 * 32);
        EXPECT_EQ(d[1], dy);
        EXPECT_EQ(d[0], 0);
        EXPECT_EQ(translation()[1], (float)(300 + dy));
    }
}

TEST_F(ObjectMotion, TheOrbitTurnsItsPointAboutTheTiltedAxis)
{
    // (90, 0, 0) turned about (0.2, 0.7, 0.1) by 30 degrees a frame; the
    // displacement from a script of the rotation's formula.
    const struct {
        int frame;
        float d[3];
    } rows[] = {{1, {78.835f, 9.250f, -42.419f}},
                {2, {48.333f, 22.273f, -72.580f}},
                {3, {6.667f, 35.581f, -82.399f}},
                {6, {-76.667f, 46.667f, 6.667f}},
                {9, {6.667f, 11.086f, 89.065f}}};
    int frame = 0;
    for (const auto &row : rows) {
        std::array<int32_t, 3> d{};
        while (frame < row.frame) {
            d = step(2, 30, 3000 * 32, 300 * 32, 2600 * 32);
            frame++;
        }
        SCOPED_TRACE(row.frame);
        const auto t = translation();
        const float base[3] = {3000.0f, 300.0f, 2600.0f};
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(d[a], static_cast<int32_t>(row.d[a])) << a;
            EXPECT_NEAR(t[a], base[a] + row.d[a], 0.01f) << a;
        }
    }
}

TEST_F(ObjectMotion, BothListsGetThePushOfTheMatrix)
{
    step(1, 20);
    for (int k = 0; k < 2; k++) {
        ASSERT_EQ(pushed[k], 1);
        EXPECT_EQ(lists[k][0].w0, 0x01040040u);
        EXPECT_EQ(lists[k][0].w1, gfx_host_address(&matrix));
    }
}

TEST_F(ObjectMotion, PausedTheMotionStandsStill)
{
    step(1, 20);
    paused = 1;
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(step(1, 20)[1], 3);
    paused = 0;
    EXPECT_EQ(step(1, 20)[1], 7);
}

TEST_F(ObjectMotion, SplineRowZeroFollowsItsWorkedValues)
{
    // Without water the floating path's height is 0.
    std::vector<std::array<int32_t, 3>> frames;
    for (int k = 0; k < 300; k++)
        frames.push_back(step(3, 0));
    struct Case {
        int frame, dx, dz;
    };
    for (const Case &c : {Case{1, -266, 331}, Case{2, -273, 321}, Case{25, -407, -32}, Case{50, -400, -400},
                          Case{250, -260, 340}}) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(frames[c.frame - 1][0], c.dx);
        EXPECT_EQ(frames[c.frame - 1][2], c.dz);
    }
    // A lap is 250 frames.
    EXPECT_EQ(frames[299], frames[49]);
    EXPECT_EQ(frames[251], frames[1]);
}

TEST_F(ObjectMotion, ThePathPassesThroughEveryPoint)
{
    const int32_t points[5][2] = {{-260, 340}, {-400, -400}, {300, -460}, {600, -40}, {280, 440}};
    for (int e = 0; e < 5; e++) {
        int32_t at[3], angles[3];
        spline_path_point(0, e, 0, at, angles);
        EXPECT_EQ(at[0], points[e][0]);
        EXPECT_EQ(at[2], points[e][1]);
    }
    int32_t at[3], angles[3];
    spline_path_point(0, 0, 500, at, angles);
    EXPECT_EQ(at[0], -407);
    EXPECT_EQ(at[2], -32);
    // Row 6 turns through 90, 180, 270 and back to 0 (360) without jumping.
    spline_path_point(6, 3, 500, at, angles);
    EXPECT_GT(angles[1], 270);
    EXPECT_LE(angles[1], 360);
}

TEST_F(ObjectMotion, EveryRowPassesThroughItsPointsAtItsSpeed)
{
    struct Row {
        int32_t count, speed;
        std::vector<std::array<int32_t, 6>> points; // x, y, z, angle x, y, z
    };
    const Row rows[] = {
        {6, 20, {{-260, 0, 340, 0, 0, 0}, {-400, 0, -400, 0, 0, 0}, {300, 0, -460, 0, 0, 0}, {600, 0, -40, 0, 0, 0},
                 {280, 0, 440, 0, 0, 0}}},
        {7, 20, {{0, 0, 0, 0, 0, 0}, {-400, 0, -700, 0, 0, 0}, {300, 0, -760, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
                 {-400, 0, 700, 0, 0, 0}, {300, 0, 700, 0, 0, 0}}},
        {5, 50, {{0, 0, 0, 0, 0, 0}, {0, 0, -100, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 600, 0, 0, 0}}},
        {5, 50, {{0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {-600, 0, 0, 0, 0, 0}}},
        {5, 30, {{0, -7, 0, 0, 0, 3}, {0, 0, 0, 0, 0, 0}, {0, -7, 0, 0, 0, -3}, {0, 0, 0, 0, 0, 0}}},
        {5, 30, {{0, -7, 0, 3, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, -7, 0, -3, 0, 0}, {0, 0, 0, 0, 0, 0}}},
        {5, 30, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 90, 0}, {0, 0, 0, 0, 180, 0}, {0, 0, 0, 0, 270, 0}}},
        {5, 50, {{0, 0, 0, 0, 0, 0}, {300, 0, 0, 0, 0, 0}, {300, 0, 0, 0, 180, 0}, {0, 0, 0, 0, 180, 0}}},
    };
    for (int32_t r = 0; r < 8; r++) {
        SCOPED_TRACE(r);
        const Row &row = rows[r];
        for (int32_t e = 0; e < row.count - 1; e++) {
            int32_t at[3], angles[3];
            spline_path_point(r, e, 0, at, angles);
            for (int a = 0; a < 3; a++) {
                EXPECT_EQ(at[a], row.points[e][a]) << e;
                EXPECT_EQ((angles[a] + 720) % 360, (row.points[e][3 + a] + 360) % 360) << e;
            }
        }
        // One frame moves the phase by the row's speed.
        state.fill(0);
        const auto d = step(3, r);
        int32_t phase;
        memcpy(&phase, state.data(), sizeof phase); // the state's first word
        EXPECT_EQ(phase, row.speed);
        int32_t at[3], angles[3];
        spline_path_point(r, 0, row.speed, at, angles);
        EXPECT_EQ(d[0], at[0]);
        EXPECT_EQ(d[2], at[2]);
        if (r >= 2) {
            EXPECT_EQ(d[1], at[1]);
        }
    }
    // Row 6's turn unwraps past 270 to 360 and 450: halfway it is at 315.
    int32_t at[3], angles[3];
    spline_path_point(6, 3, 500, at, angles);
    EXPECT_EQ(angles[1], 315);
}

TEST_F(ObjectMotion, AFloatingPathRidesTheWaterAtTheDisplacedPoint)
{
    drive_with_dma([] { init_water(54); });
    water.counter = 10;
    const auto d = step(3, 0);
    int16_t y = 0;
    ASSERT_EQ(get_water_height(2700 - 266, 3400 + 331, &y), 1);
    EXPECT_EQ(now[1], 32 * y);
    EXPECT_EQ(d[0], -266);
    const auto t = translation();
    EXPECT_EQ(t[0], (float)(2700 - 266));
    EXPECT_EQ(t[1], (float)y);
    EXPECT_EQ(t[2], (float)(3400 + 331));
}

TEST_F(ObjectMotion, TheCorridorRunnerTakesTheOpenWayNearestThePlayer)
{
    levelno = 23;
    // At waypoint 1 (950, 750: +z and +x open) heading -x; the player far
    // to -x: -x is closed, then -z, so +z.
    now[0] = 950 * 32;
    now[2] = 750 * 32;
    std::array<int32_t, 3> words = {8, 180, -1};
    memcpy(state.data(), words.data(), sizeof words);
    playerX = 100 * 32;
    playerZ = 760 * 32;
    const auto d = step(4, 4, 950 * 32, 0, 700 * 32);
    memcpy(words.data(), state.data(), sizeof words);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[2], 1);
    EXPECT_EQ(d[2], 50 + 4);
    EXPECT_EQ(d[0], 0);
    // The turn: 10 degrees a frame towards 270.
    EXPECT_EQ(words[1], 190);
    // A trigger reverses the way (-z) and forgets the waypoint, so the runner
    // chooses again there: only +x is open besides the reverse, and with
    // -x preferred, -z and +z closed, the last fallback +x is taken.
    triggerState.flag = 1;
    step(4, 4, 950 * 32, 0, 700 * 32);
    memcpy(words.data(), state.data(), sizeof words);
    EXPECT_EQ(words[2], 1);
    EXPECT_EQ(words[0], 4);
}

TEST_F(ObjectMotion, TheRunnerStepsItsWayAndPrefersTheLongerAxis)
{
    levelno = 23;
    // Away from every waypoint, heading -z: a step of 4 down z, facing 90.
    now[0] = 100 * 32;
    now[2] = 100 * 32;
    std::array<int32_t, 3> words = {2, 90, -1};
    memcpy(state.data(), words.data(), sizeof words);
    auto d = step(4, 4, 100 * 32, 0, 100 * 32);
    EXPECT_EQ(d, (std::array<int32_t, 3>{0, 0, -4}));
    // At waypoint 2 (1750, 750: +z, +x, -x) heading -z (so +z is closed),
    // the player farther along z than x and below: -z, closed; then -x.
    now[0] = 1750 * 32;
    now[2] = 750 * 32;
    words = {2, 90, -1};
    memcpy(state.data(), words.data(), sizeof words);
    playerX = 1760 * 32;
    playerZ = -50 * 32;
    d = step(4, 4, 1750 * 32, 0, 750 * 32);
    memcpy(words.data(), state.data(), sizeof words);
    EXPECT_EQ(words[0], 8);
    EXPECT_EQ(d, (std::array<int32_t, 3>{-4, 0, 0}));
    // Heading -x there (so +x is closed), the player 1 along +z and level in
    // x: z is the longer axis and Dz = 1 is above 0, so +z (open) is taken.
    now[0] = 1750 * 32;
    now[2] = 750 * 32;
    words = {8, 180, -1};
    memcpy(state.data(), words.data(), sizeof words);
    playerX = 1750 * 32;
    playerZ = 751 * 32;
    d = step(4, 4, 1750 * 32, 0, 750 * 32);
    memcpy(words.data(), state.data(), sizeof words);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(d, (std::array<int32_t, 3>{0, 0, 4}));
    // While the trigger timer runs the step is half as long again.
    now[0] = 100 * 32;
    now[2] = 100 * 32;
    words = {2, 90, -1};
    memcpy(state.data(), words.data(), sizeof words);
    triggerState.timer = 100;
    const struct {
        int32_t speed, dz;
    } steps[] = {{4, -6}, {5, -7}};
    for (const auto &row : steps) {
        now[0] = 100 * 32;
        now[2] = 100 * 32;
        EXPECT_EQ(step(4, row.speed, 100 * 32, 0, 100 * 32), (std::array<int32_t, 3>{0, 0, row.dz})) << row.speed;
    }
    triggerState.timer = 0;
}

TEST_F(ObjectMotion, TheRunnerTurnsTenDegreesAFrameUntilWithinElevenThenSnaps)
{
    // 11 degrees is 2002 in 65536ths, above 1999: a 10-degree step; 10
    // degrees (1820) takes the heading at once. Away from every waypoint.
    levelno = 23;
    const struct {
        int32_t direction, angle, after;
    } rows[] = {{2, 79, 89}, {2, 80, 90}, {2, 101, 91}, {2, 100, 90}, {2, 0, 10},
                {4, 349, 359}, {4, 350, 0}, {4, 340, 350}, {4, 11, 1}, {4, 10, 0}, {8, 190, 180}};
    for (const auto &row : rows) {
        now[0] = 100 * 32;
        now[2] = 100 * 32;
        std::array<int32_t, 3> words = {row.direction, row.angle, -1};
        memcpy(state.data(), words.data(), sizeof words);
        step(4, 4, 100 * 32, 0, 100 * 32);
        memcpy(words.data(), state.data(), sizeof words);
        EXPECT_EQ(words[1], row.after) << row.direction << " from " << row.angle;
    }
}

TEST_F(ObjectMotion, TheDelayedTurnStopsAt90)
{
    scheduler.retraceCount = 1000;
    step(5, 5);
    int32_t words[3];
    memcpy(words, state.data(), sizeof words);
    EXPECT_EQ(words[0], 1005);
    EXPECT_EQ(words[1], 0);
    for (int k = 0; k < 200; k++) {
        scheduler.retraceCount++;
        step(5, 5);
    }
    memcpy(words, state.data(), sizeof words);
    EXPECT_EQ(words[1], 90);
    const auto d = step(5, 5);
    EXPECT_EQ(d, (std::array<int32_t, 3>{0, 0, 0}));
    scheduler.retraceCount = 0;
}

} // namespace
