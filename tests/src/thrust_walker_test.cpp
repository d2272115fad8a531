// The thrust walker (kind 9) on open flat ground in level 16 (height band
// 180-800, marks 5760 and 25600): the walk, the push and the camera by
// height, the thrust from the ground (the air step with gravity -2), the
// refusal above the high mark, the rest and the leave answers, the stomp.
#include "src/thrust_walker.h"

#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/draw_passes.h"
#include "src/effects.h"
#include "src/fixed_math.h"
#include "src/digger_modules.h"
#include "src/controller.h"
#include "src/frontend/level_table.h"
#include "src/ground.h"
#include "src/level_sections.h"
#include "src/models.h"
#include "support/building_fixture.h"
#include "support/rom_image_fixture.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kX = 2048 * 32, kZ = 1000 * 32;
constexpr int32_t kLow = 180 * 32, kHigh = 800 * 32;

// The test model with five keys at rate 30 for the leans (animations 3
// and 4) and the walk (6): four segments, keys 0-3 on the loop.
struct WalkModel {
    TinyModel tiny;
    uint8_t walk[8];
};

// One floor triangle at height 0 under the machine's side of the field
// (x from 10000 fine units on); nothing west of it.
FloorTriangle floorEast[1] = {{{{10000, 0, -100000}, {400000, 0, -100000}, {10000, 0, 400000}}, 1}};

class ThrustWalkerTest : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        rig.start();
        level_table_reset();
        flat_digger_world(16);
        // The world's pool reset took the texture directory's room back.
        textures_reset();
        drive_with_dma([] { load_texture_directory(); });
        reset_effect_caches();
        reset_shadow_records();
        thrust_walker_reset();
        make_model(&model, 128);
        spawn_digger9(&model.head, kX, 0, kZ, 0);
        currentDigger = 9;
        enter_digger9();
    }
    // A fresh machine of the five-key model, on the ground where SetUp put
    // one.
    void respawn_with_keys()
    {
        make_model(&keyed.tiny, 128);
        const uint8_t keys[8] = {5, 30, 30, 30, 30, 30, 0, 0};
        memcpy(keyed.walk, keys, sizeof keys);
        for (int n : {3, 4, 6})
            keyed.tiny.animations[n] = (uint16_t)(offsetof(WalkModel, walk) - offsetof(TinyModel, animations));
        thrust_walker_reset();
        spawn_digger9(&keyed.tiny.head, kX, 0, kZ, 0);
        enter_digger9();
    }
    void TearDown() override
    {
        currentDigger = 0;
        controlMethod = 0;
        cameraShake = CameraShake{};
        holdA = holdB = holdL = holdR = 0;
        padStickX = padStickY = 0;
        thrust_walker_reset();
        digger_modules_reset();
        models_reset();
        level_world_reset();
        ground_reset();
        reset_building_contact();
        reset_effect_caches();
        reset_shadow_records();
        floorTrianglesStart = floorTrianglesEnd = nullptr;
        buildingsEnd = buildingStates;
        rig.stop();
        EffectRomTest::TearDown();
    }
    void drive(int8_t stick = 0)
    {
        padStickY = stick;
        frameParity ^= 1;
        update_digger9();
    }
    DiggerState &state() { return thrust_walker()->inst.state; }
    int32_t y() { return thrust_walker()->inst.position[1]; }

    // A wall building of one part across the machine's z (whole units 1000),
    // x 1948-2148, y 0-200: a blocking hit wherever it stands. In the air it
    // rams (full damage) and only an unbreakable part blocks it.
    void add_wall(uint8_t unbreakable = 0)
    {
        using namespace building_fixture;
        ModelDesc d;
        d.unbreakable = unbreakable;
        d.radius = 300;
        d.toughness = 2;
        d.tops = {100};
        const uint8_t tags[5] = {1, 1, 1, 0, 1};
        Triangle a{{1948, 0, 1000, 2148, 0, 1000, 1948, 200, 1000}, 2048, {}};
        Triangle b{{2148, 0, 1000, 2148, 200, 1000, 1948, 200, 1000}, 2048, {}};
        memcpy(a.tags, tags, 5);
        memcpy(b.tags, tags, 5);
        d.triangles = {a, b};
        wall = make_model(d);
        place(wall.model, 8, 2048, 0, 1000);
    }

    SoundRig rig;
    TinyModel model;
    WalkModel keyed;
    building_fixture::Image wall;
};

TEST_F(ThrustWalkerTest, WalkingWithTheStickForward)
{
    cameraShake = CameraShake{};
    const int16_t after[] = {153, 150, 163};
    for (int n = 1; n <= 15; n++) {
        drive(80);
        EXPECT_EQ(state().speed, n <= 12 ? 13 * n : after[n - 13]) << "update " << n;
        EXPECT_EQ(state().kindByte161, 0);
    }
    EXPECT_EQ(cameraShake.frames, 0) << "only a landing from a stomp shakes";
    EXPECT_EQ(rig.playing(125), 0);
    const int16_t walking[5][3] = {{-100, 0, 4}, {0, 150, 4}, {0, 150, 4}, {0, 150, 4}, {0, 150, 4}};
    EXPECT_EQ(memcmp(state().gearRow, walking, sizeof walking), 0);
    const int16_t mounts[3][2] = {{400, 400}, {-400, 400}, {400, -400}};
    EXPECT_EQ(memcmp(state().mountOffset, mounts, sizeof mounts), 0);
    // Its shadow record: distance 100, half sizes 45 by 45.
    const ShadowRecord *shadow = nullptr;
    for (const ShadowRecord &r : shadowRecords)
        if (r.kind == 9 && !shadow)
            shadow = &r;
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->renderDistance, 100.0f);
    EXPECT_EQ(shadow->halfWidth, 45);
    EXPECT_EQ(shadow->halfLength, 45);
}

TEST_F(ThrustWalkerTest, ThePushAndTheCameraByHeight)
{
    const struct {
        int32_t y, low, high;
        int32_t push, distance, height;
    } rows[] = {
        {0, kLow, kHigh, 30, 3400, 600},       {kLow, kLow, kHigh, 30, 3400, 600},
        {10000, kLow, kHigh, 24, 2888, 1112},  {kLow + 1, kLow, kHigh, 30, 3400, 600},
        {kHigh - 1, kLow, kHigh, 1, 1001, 2999}, {kHigh, kLow, kHigh, 0, 1000, 3000},
        {100, 0, 0, 0, 1000, 3000},            {0, 0, 0, 30, 1000, 3000},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(thrust_push(row.y, row.low, row.high), row.push) << row.y;
        int32_t distance = 0, height = 0;
        thrust_camera(row.y, row.low, row.high, &distance, &height);
        EXPECT_EQ(distance, row.distance) << row.y;
        EXPECT_EQ(height, row.height) << row.y;
    }
    EXPECT_EQ(thrust_walker()->lowMark, kLow);
    EXPECT_EQ(thrust_walker()->highMark, kHigh);
}

TEST_F(ThrustWalkerTest, HoldingRLiftsItEachFrameByTheRisePlusThePush)
{
    // Each push restarts the three points at the rise plus 30 (below the
    // low mark); the air step's first frame adds the velocity less 2.
    holdR = 1;
    const int32_t heights[] = {28, 84, 168, 280, 420};
    for (int32_t h : heights) {
        drive();
        EXPECT_EQ(y(), h);
        EXPECT_EQ(state().kindByte161, 1);
        EXPECT_EQ(thrust_walker_airborne(), 1);
        EXPECT_EQ(chaseCamera.distance, 3400);
    }
    EXPECT_EQ(can_leave_digger9(), 0) << "a point is in the air";
    const int16_t air[5][3] = {{-200, 0, 2}, {0, 250, 2}, {0, 250, 2}, {0, 250, 2}, {0, 250, 2}};
    EXPECT_EQ(memcmp(state().gearRow, air, sizeof air), 0);
    // The bounding sphere follows it up.
    const BoundingSphere *sphere = nullptr;
    for (const BoundingSphere &b : boundingSpheres)
        if (b.state != 0 && b.ownerKey == 9 && !sphere)
            sphere = &b;
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->x, kX);
    EXPECT_EQ(sphere->y, 420);
    EXPECT_EQ(sphere->z, kZ);
    // Thrusting plays the thrust sound; coasting in the air, the air sound.
    EXPECT_EQ(rig.playing(2), 1);
    EXPECT_EQ(rig.playing(15), 0);
    holdR = 0;
    drive();
    ASSERT_EQ(state().kindByte161, 1);
    EXPECT_EQ(rig.playing(15), 1);
}

TEST_F(ThrustWalkerTest, LandingLevelsEveryContactPointsHistoryAtItsHeight)
{
    // Three pushes, then it falls back until the first point is down; the
    // points' older heights are then set apart (1500, 1600, 1700). The
    // next frame sees the landing: it walks (state 0) and every point's
    // heights become the machine's height, which the ground step then
    // shifts into each point's last two frames.
    holdR = 1;
    for (int n = 0; n < 3; n++)
        drive();
    holdR = 0;
    ASSERT_EQ(state().kindByte161, 1);
    int n = 0;
    while (state().airborne[0] && n++ < 200)
        drive();
    ASSERT_EQ(state().airborne[0], 0);
    ASSERT_EQ(state().kindByte161, 1);
    for (int i = 0; i < 3; i++)
        state().pointHeight[i][1] = state().pointHeight[i][2] = 1500 + 100 * i;
    const int32_t before = y();
    ASSERT_LT(before, 1500);
    drive();
    ASSERT_EQ(state().kindByte161, 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(state().pointHeight[i][1], before) << i;
        EXPECT_EQ(state().pointHeight[i][2], before) << i;
    }
}

TEST_F(ThrustWalkerTest, InTheAirTheStickLeansItForwardOrBack)
{
    // From upright (0.5) toward 0.5 + y / 160 by 0.06 x (0.5 - the distance
    // from 0.5), back by 0.005 with the stick centred or already beyond.
    // Slot 3 is posed at key 1 below 0.5, key 2 above; slot 4 likewise with
    // 1 - lean_x (upright here: key 2 at 0.5).
    const struct {
        int8_t stick;
        float lean[2]; // stick y, then minus stick y
    } frames[] = {
        {80, {0.53f, 0.47f}},        // lift-off frame, from 0.5
        {80, {0.5582f, 0.4418f}},    // 0.06 x 0.47 = 0.0282
        {0, {0.5532f, 0.4468f}},     // centred: back by 0.005
        {8, {0.5482f, 0.4518f}},     // the target 0.55 (0.45) lies nearer: back
    };
    for (int sign : {1, -1}) {
        if (sign < 0) {
            TearDown(); // a fresh machine, upright on the ground
            SetUp();
        }
        respawn_with_keys();
        holdR = 1;
        const AnimationSlot *slot = thrust_walker()->inst.slots;
        for (const auto &row : frames) {
            drive(static_cast<int8_t>(sign * row.stick));
            ASSERT_EQ(state().kindByte161, 1);
            EXPECT_NEAR(thrust_walker()->leanY, row.lean[sign < 0], 1e-5f) << sign * row.stick;
            EXPECT_EQ(slot[3].keyIndex, sign > 0 ? 2 : 1) << sign * row.stick;
            EXPECT_NEAR(slot[3].phase, row.lean[sign < 0], 1e-5f) << sign * row.stick;
            EXPECT_EQ(slot[4].keyIndex, 2) << sign * row.stick;
            EXPECT_NEAR(slot[4].phase, 0.5f, 1e-5f) << sign * row.stick;
        }
    }
}

TEST_F(ThrustWalkerTest, ALightZoneAroundItLightsIt)
{
    // A zone of fixed light 77 around where it stands (height 0); one far
    // above it leaves the ambient light.
    const struct {
        int32_t zoneY;
        int32_t light;
    } rows[] = {{0, 77}, {kX, 40}};
    LightZone *const end = lightZonesEnd;
    const uint8_t ambient = ambientLight;
    ambientLight = 40;
    for (const auto &row : rows) {
        lightZones[0] = LightZone{};
        lightZones[0].x = kX;
        lightZones[0].y = row.zoneY;
        lightZones[0].z = kZ;
        lightZones[0].radius = 100;
        lightZones[0].mode = 1;
        lightZones[0].active = 1;
        lightZones[0].keyCount = 1;
        lightZones[0].light = 77;
        lightZones[0].keys[0] = 9;
        lightZonesEnd = lightZones + 1;
        drive();
        ASSERT_NE(moveable_geometry_of(9), nullptr);
        EXPECT_EQ(moveable_geometry_of(9)->light, row.light) << row.zoneY;
    }
    lightZones[0] = LightZone{};
    lightZonesEnd = end;
    ambientLight = ambient;
}

TEST_F(ThrustWalkerTest, ARestoredStateTakesBackItsPlace)
{
    std::vector<uint8_t> block(sizeof(DiggerState) + 12);
    save_digger_state(block.data(), &state(), 111, 222, 333);
    restore_digger9_state(block.data());
    const int32_t expected[3] = {111, 222, 333};
    for (int axis = 0; axis < 3; axis++)
        EXPECT_EQ(thrust_walker()->inst.position[axis], expected[axis]) << axis;
}

TEST_F(ThrustWalkerTest, NoThrustAboveTheHighMark)
{
    thrust_walker()->inst.position[1] = kHigh + 1;
    for (int i = 0; i < 3; i++)
        state().pointHeight[i][0] = state().pointHeight[i][1] = state().pointHeight[i][2] = kHigh + 1;
    holdA = 1;
    drive();
    EXPECT_EQ(thrust_walker()->thrustStarted, 0);
    EXPECT_EQ(chaseCamera.distance, 1000);
    EXPECT_EQ(chaseCamera.heightOffset, 3000);
}

TEST_F(ThrustWalkerTest, ThirtyStillFramesSitItDownAndLeavingStandsItUp)
{
    for (int n = 1; n <= 29; n++) {
        drive();
        EXPECT_EQ(state().kindByte161, 0) << n;
    }
    EXPECT_EQ(can_leave_digger9(), 1);
    drive();
    EXPECT_EQ(state().kindByte161, 5);
    // Sitting down: the walk stops, the sit plays once from key 0 at speed 3.
    const AnimationSlot &walk = thrust_walker()->inst.slots[6], &sit = thrust_walker()->inst.slots[7];
    EXPECT_EQ(walk.state, 0);
    EXPECT_EQ(sit.state, 1);
    EXPECT_EQ(sit.speed, 3);
    EXPECT_EQ(sit.direction, 0);
    EXPECT_EQ(sit.interpolation, 0);
    EXPECT_EQ(sit.endMode, 1);
    EXPECT_EQ(sit.loopCount, 1);
    EXPECT_EQ(thrust_walker_airborne(), 0);
    EXPECT_EQ(can_leave_digger9(), 2);
    EXPECT_EQ(state().kindByte161, 0) << "it stands up";
    // Standing up: slot 9 once from key 0 at speed 3, forwards, linear.
    const AnimationSlot &stand = thrust_walker()->inst.slots[9];
    EXPECT_EQ(stand.state, 1);
    EXPECT_EQ(stand.keyIndex, 0);
    EXPECT_EQ(stand.speed, 3);
    EXPECT_EQ(stand.direction, 0);
    EXPECT_EQ(stand.interpolation, 0);
    EXPECT_EQ(stand.endMode, 1);
    EXPECT_EQ(stand.loopCount, 1);
    EXPECT_EQ(can_leave_digger9(), 2) << "while standing up";
    // Standing up is not standing still; thirty still frames after it, it
    // sits down again.
    int n = 0;
    while (thrust_walker()->inst.slots[9].state == 1 && n++ < 2000) {
        drive();
        ASSERT_EQ(state().kindByte161, 0) << n;
    }
    EXPECT_GT(n, 30);
    EXPECT_EQ(can_leave_digger9(), 1);
    for (int k = 1; k <= 29; k++) {
        drive();
        ASSERT_EQ(state().kindByte161, 0) << k;
    }
    drive();
    EXPECT_EQ(state().kindByte161, 5);
    for (uint8_t s : {1, 2, 3, 4}) {
        state().kindByte161 = s;
        EXPECT_EQ(can_leave_digger9(), 2) << int(s);
    }
}

TEST_F(ThrustWalkerTest, BInTheAirStompsDownAndTheLandingShakes)
{
    cameraShake = CameraShake{};
    holdR = 1;
    for (int n = 0; n < 10; n++)
        drive();
    holdR = 0;
    for (int n = 0; n < 3; n++)
        drive();
    EXPECT_EQ(state().kindByte161, 1);
    holdB = 1;
    drive();
    EXPECT_EQ(state().kindByte161, 4);
    EXPECT_EQ(thrust_walker()->stompTimer, 20);
    holdB = 0;
    int frames = 0;
    // No ground lies under it here: a point lands as soon as it descends.
    while (state().kindByte161 == 4 && frames++ < 200)
        drive();
    EXPECT_EQ(state().kindByte161, 0);
    EXPECT_EQ(state().airborne[0], 0);
    EXPECT_EQ(cameraShake.frames, 20);
    EXPECT_EQ(cameraShake.strength, 800);
}

TEST_F(ThrustWalkerTest, ThreeQuickLChangesStompOnlyAfterNineAirFrames)
{
    holdR = 1;
    drive();
    holdR = 0;
    // Frames 2-4 in the air: the counter still runs.
    for (uint8_t l : {1, 0, 1}) {
        holdL = l;
        drive();
        EXPECT_NE(state().kindByte161, 4);
    }
    holdL = 0;
    for (int n = 0; n < 8; n++)
        drive();
    ASSERT_EQ(state().kindByte161, 1);
    for (uint8_t l : {1, 0, 1}) {
        holdL = l;
        drive();
    }
    EXPECT_EQ(state().kindByte161, 4);
}

TEST_F(ThrustWalkerTest, InTheAirACentredStickSlowsItByEightOnlyUnderTheFirstControlMethod)
{
    holdR = 1;
    for (int n = 0; n < 10; n++)
        drive();
    holdR = 0;
    // A centred stick leaves the speed step nothing to do; then 8 toward 0
    // under the first method only, then the drift of 1 toward 0.
    const struct {
        uint8_t method;
        int16_t from, after;
    } rows[] = {
        {0, 100, 91}, {1, 100, 99}, {0, -100, -91}, {1, -100, -99}, {0, 5, 0}, {1, 1, 0}, {1, -1, 0}, {1, 0, 0},
    };
    for (const auto &row : rows) {
        controlMethod = row.method;
        state().speed = row.from;
        drive();
        ASSERT_EQ(state().kindByte161, 1);
        EXPECT_EQ(state().speed, row.after) << int(row.method) << " from " << row.from;
    }
}

TEST_F(ThrustWalkerTest, TheRideHandlerMovesItWhereTheMountMapsIt)
{
    // Off any mount the mapping answers the last query's place.
    ground.landingSound = 1;
    ground.mountWorld[0] = kX + 320;
    ground.mountWorld[1] = kZ + 640;
    ride_mount_digger9(0);
    EXPECT_EQ(ground.landingSound, 0);
    ASSERT_NE(moveable_geometry_of(9), nullptr);
    EXPECT_EQ(moveable_geometry_of(9)->x, kX + 320);
    EXPECT_EQ(moveable_geometry_of(9)->z, kZ + 640);
}

TEST_F(ThrustWalkerTest, TheWalkStepsWithSound90AtKey0AndSound91AtKey3)
{
    // Forwards the keys run 2, 3, 0, 1, ...; backwards 2, 1, 0, 3, ...: each
    // change to key 0 or 3 is one footstep, no other key sounds.
    for (int8_t stick : {80, -80}) {
        TearDown();
        SetUp();
        respawn_with_keys();
        const AnimationSlot &slot = thrust_walker()->inst.slots[6];
        ASSERT_EQ(slot.keyIndex, 2);
        int16_t last = 0;
        int steps[2] = {0, 0};
        for (int n = 1; n <= 24; n++) {
            const int16_t key = slot.keyIndex;
            const int before[2] = {rig.playing(90), rig.playing(91)};
            drive(stick);
            ASSERT_EQ(state().kindByte161, 0);
            const bool changed = key != last;
            EXPECT_EQ(rig.playing(90) - before[0], changed && key == 0) << int(stick) << " frame " << n;
            EXPECT_EQ(rig.playing(91) - before[1], changed && key == 3) << int(stick) << " frame " << n;
            steps[0] += changed && key == 0;
            steps[1] += changed && key == 3;
            last = key;
        }
        EXPECT_GE(steps[0], 2) << int(stick);
        EXPECT_GE(steps[1], 2) << int(stick);
    }
}

TEST_F(ThrustWalkerTest, InTheAirTheSteeringStrengthGrowsOnlyBeyondFifty)
{
    const struct {
        uint8_t from;
        int8_t stickX;
        uint8_t after;
    } rows[] = {
        {20, 51, 22}, {20, -51, 22}, {20, 50, 20}, {60, -50, 20}, {60, 0, 20}, {98, 127, 100}, {100, -128, 100},
    };
    holdR = 1;
    drive();
    ASSERT_EQ(state().kindByte161, 1);
    for (const auto &row : rows) {
        thrust_walker()->steerStrength = row.from;
        padStickX = row.stickX;
        drive();
        ASSERT_EQ(state().kindByte161, 1);
        EXPECT_EQ(thrust_walker()->steerStrength, row.after) << int(row.from) << " " << int(row.stickX);
    }
}

TEST_F(ThrustWalkerTest, LChangesCountOnlyWithinFourFramesOfTheLast)
{
    // Press, release, press with gap frames from one change to the next:
    // the third change stomps while each came within 4 frames of the last.
    const struct {
        int gap;
        bool stomps;
    } rows[] = {{1, true}, {2, true}, {4, true}, {5, false}};
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        holdR = 1; // thrust keeps it up; nine air frames pass
        for (int n = 0; n < 12; n++)
            drive();
        ASSERT_EQ(state().kindByte161, 1);
        int changes = 0;
        for (int n = 0; n < 2 * row.gap + 1 && state().kindByte161 != 4; n++) {
            if (n % row.gap == 0)
                holdL = ++changes & 1;
            drive();
        }
        EXPECT_EQ(state().kindByte161 == 4, row.stomps) << row.gap;
        EXPECT_EQ(changes, 3) << row.gap;
    }
}

TEST_F(ThrustWalkerTest, OnSurface100ItHopsAsIfThrusting)
{
    const struct {
        uint8_t surface;
        uint8_t state;
        int32_t y;
        int thrustSound;
    } rows[] = {{100, 1, 28, 1}, {99, 0, 0, 0}};
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        state().surfaceMax = row.surface;
        drive();
        EXPECT_EQ(state().kindByte161, row.state) << int(row.surface);
        EXPECT_EQ(y(), row.y) << int(row.surface);
        EXPECT_EQ(rig.playing(2), row.thrustSound) << int(row.surface);
    }
}

TEST_F(ThrustWalkerTest, ParkedItSettlesLevelOnTheGroundWithSurface0)
{
    floorTrianglesStart = floorEast;
    floorTrianglesEnd = floorEast + 1;
    thrust_walker()->inst.position[1] = 500;
    state().surfaceAverage = 7;
    move_digger9();
    EXPECT_EQ(y(), 0);
    EXPECT_EQ(state().surfaceAverage, 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ground.ptSurface[i], 0) << i;
        EXPECT_EQ(state().pointHeight[i][0], 0) << i;
    }
    ASSERT_NE(moveable_geometry_of(9), nullptr);
    EXPECT_EQ(moveable_geometry_of(9)->y, 0);
}

TEST_F(ThrustWalkerTest, TheDiveFallsAt1200OnceTheDiveAnimationEnds)
{
    // Over a real floor: sixteen thrust frames lift it to 3808; the stomp
    // holds it (velocity 0) until slot 5 ends, then drops it at -1200.
    floorTrianglesStart = floorEast;
    floorTrianglesEnd = floorEast + 1;
    holdR = 1;
    for (int n = 0; n < 16; n++)
        drive();
    holdR = 0;
    EXPECT_EQ(y(), 3808);
    holdB = 1;
    drive();
    holdB = 0;
    ASSERT_EQ(state().kindByte161, 4);
    int frames = 0;
    while (thrust_walker()->stompArmed && frames++ < 100) {
        const int32_t before = y();
        drive();
        if (!thrust_walker()->stompArmed) {
            ASSERT_GT(before, 1202);
            EXPECT_EQ(y(), before - 1202);
        } else {
            EXPECT_LE(y(), before);
        }
    }
    EXPECT_EQ(thrust_walker()->stompArmed, 0);
    // It lands hard, but the ground step's landing sound (12) is off.
    while (state().kindByte161 == 4 && frames++ < 100)
        drive();
    EXPECT_EQ(state().kindByte161, 0);
    EXPECT_EQ(rig.playing(125), 1);
    EXPECT_EQ(rig.playing(12), 0);
}

TEST_F(ThrustWalkerTest, TheJetsPuffEveryFourthFrameWhileResting)
{
    for (int n = 0; n < 30; n++)
        drive();
    ASSERT_EQ(state().kindByte161, 5);
    auto puffs = [] {
        int n = 0;
        for (const EffectSlot &e : effects.slots)
            if (e.active && e.descriptor == effect_table_row(18) && e.scale == 90000) {
                // taken once where the point stood, depth tested, late list
                EXPECT_EQ(e.mode, 0);
                EXPECT_EQ(e.floor, EFFECT_FIXED_FLOOR);
                EXPECT_EQ(e.depthTested, 1);
                EXPECT_EQ(e.lateList, 1);
                n++;
            }
        return n;
    };
    std::vector<int> at;
    for (int n = 1; n <= 7; n++) {
        const int before = puffs();
        drive();
        ASSERT_EQ(state().kindByte161, 5);
        const int made = puffs() - before;
        if (made)
            at.push_back(n);
        EXPECT_TRUE(made == 0 || made == 2) << n; // model points 1 and 2
    }
    ASSERT_EQ(at.size(), 2u);
    EXPECT_LE(at[0], 4);
    EXPECT_EQ(at[1] - at[0], 4);
}

TEST_F(ThrustWalkerTest, ABuildingKnocksItOffInTheAirOrJustAfterAStompElseDeflects)
{
    // stompTimer 3 before the frames: it stands at 2 in the first, so the
    // wall in frame 4 comes 3 frames after (knocked), in frame 5, 4 after.
    const struct {
        const char *what;
        bool air;
        uint8_t stompTimer;
        int framesBefore;
        uint8_t state, deflected;
    } rows[] = {
        {"walking", false, 0, 0, 0, 1},
        {"3 frames after the timer stood at 2", false, 3, 3, 2, 0},
        {"4 frames after", false, 3, 4, 0, 1},
        {"in the air", true, 0, 0, 2, 0},
    };
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        holdR = row.air;
        drive();
        holdR = 0;
        ASSERT_EQ(state().kindByte161, row.air ? 1 : 0) << row.what;
        thrust_walker()->stompTimer = row.stompTimer;
        for (int n = 0; n < row.framesBefore; n++)
            drive();
        add_wall(row.air);
        drive();
        EXPECT_EQ(state().kindByte161, row.state) << row.what;
        EXPECT_EQ(thrust_walker()->knocked, row.state == 2) << row.what;
        EXPECT_EQ(thrust_walker()->wasDeflected, row.deflected) << row.what;
    }
}

// Two model triangles of group key `group` where add_wall puts its wall
// (whole units z 1000, x 1948-2148, y 0-200), as a mount publishes them.
void add_model_wall(uint8_t group)
{
    const int16_t faces[2][9] = {{1948, 0, 1000, 2148, 0, 1000, 1948, 200, 1000},
                                 {2148, 0, 1000, 2148, 200, 1000, 1948, 200, 1000}};
    CollisionTriangle *t = modelTriangles;
    for (const int16_t *v : faces) {
        uint8_t record[20] = {};
        for (int i = 0; i < 9; i++) {
            record[2 * i] = (uint8_t)((uint16_t)v[i] >> 8);
            record[2 * i + 1] = (uint8_t)v[i];
        }
        record[18] = 2048 >> 8;
        t = make_collision_triangle(t, record, 0, 1, 1, group, 0, 0, 0);
        t[-1].active = 1;
    }
    modelTrianglesEnd = t;
}

TEST_F(ThrustWalkerTest, KindSevensModelTrianglesKnockItInTheAirOtherWallsDeflect)
{
    const struct {
        const char *what;
        bool air;
        uint8_t group;
        uint8_t state, knocked, deflected;
    } rows[] = {
        {"in the air, kind 7's triangles", true, 7, 2, 1, 0},
        {"in the air, kind 6's triangles", true, 6, 1, 0, 1},
        {"walking, kind 7's triangles", false, 7, 0, 0, 1},
    };
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        holdR = row.air;
        drive();
        holdR = 0;
        ASSERT_EQ(state().kindByte161, row.air ? 1 : 0) << row.what;
        add_model_wall(row.group);
        drive();
        modelTrianglesEnd = modelTriangles;
        EXPECT_EQ(state().kindByte161, row.state) << row.what;
        EXPECT_EQ(thrust_walker()->knocked, row.knocked) << row.what;
        EXPECT_EQ(thrust_walker()->wasDeflected, row.deflected) << row.what;
    }
}

TEST_F(ThrustWalkerTest, AKnockThrowsItUpOnceAt330UnderFourfoldGravity)
{
    // Knocked on the ground just after a stomp (as above).
    thrust_walker()->stompTimer = 3;
    for (int n = 0; n < 3; n++)
        drive();
    add_wall();
    drive();
    ASSERT_EQ(state().kindByte161, 2);
    buildingsEnd = buildingStates;
    // Rises by 330 - 8 (t = 1), then by 330 - 3 x 8 (t = 2): one launch.
    int32_t before = y();
    for (int32_t rise : {322, 306, 290}) {
        drive();
        ASSERT_EQ(state().kindByte161, 2);
        EXPECT_EQ(y() - before, rise);
        before = y();
    }
}

TEST_F(ThrustWalkerTest, MeasuredOnAMountItRidesWhereTheMountTakesIt)
{
    // A square top of key 6, +-1000 model units around a matrix at whole
    // (2000, 0, 1030): the machine stands at its (48, -30). The mount moves
    // by (100, 0, 50); the ride puts the machine at the same place on it.
    const int16_t square[2][10] = {{-1000, 0, -1000, 1000, 0, -1000, -1000, 0, 1000, 0},
                                   {1000, 0, -1000, 1000, 0, 1000, -1000, 0, 1000, 0}};
    std::vector<uint8_t> list(8 + sizeof square);
    const int16_t head[2] = {2, 1};
    memcpy(list.data(), head, sizeof head);
    memcpy(list.data() + 8, square, sizeof square);
    auto publish = [&](int32_t tx, int32_t tz) {
        uint8_t bones[64];
        Mtx16 m;
        mtx_translate(tx << 16, 0, tz << 16, &m);
        to_n64_matrix(&m);
        memcpy(bones, &m, sizeof m);
        publish_mount_top(6, list.data(), list.data() + list.size(), bones, sizeof bones);
    };
    publish(2000, 1030);
    measure_mount_digger9(6);
    EXPECT_EQ(state().mountMeasure[0], 48);
    EXPECT_EQ(state().mountMeasure[1], -30);
    publish(2100, 1080);
    ride_mount_digger9(6);
    ASSERT_NE(moveable_geometry_of(9), nullptr);
    EXPECT_EQ(moveable_geometry_of(9)->x, 2148 * 32);
    EXPECT_EQ(moveable_geometry_of(9)->z, 1050 * 32);
}

TEST_F(ThrustWalkerTest, ALevelTriangleJustAboveLiftsItAndOneUnder200AboveHopsIt)
{
    // One triangle of the second list under it at a whole-unit height (x 32
    // fine); no ground here, so a point that starts to fall lands where it is.
    const struct {
        int32_t y;
        int16_t triangle;
        uint8_t state;
        int32_t velocity, yAfter;
        uint8_t thrust;
    } rows[] = {
        {25, 7, 1, 30, 53, 1},  // 199 above: the hop
        {24, 7, 1, 0, 24, 0},   // 200 above: the lift
        {9, 94, 1, 0, 9, 0},    // 2999 above
        {8, 94, 0, 0, 8, 0},    // 3000 above: nothing
        {40, 1, 0, 0, 40, 0},   // below it: nothing
    };
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        const int16_t h = row.triangle;
        const int16_t record[10] = {0, h, 0, 4000, h, 0, 0, h, 4000, 0};
        levelState.terrainTriangles2Start = (uint8_t *)record;
        levelState.terrainTriangles2End = (uint8_t *)record + sizeof record;
        thrust_walker()->inst.position[1] = row.y;
        for (int i = 0; i < 3; i++)
            state().pointHeight[i][0] = state().pointHeight[i][1] = state().pointHeight[i][2] = row.y;
        drive();
        EXPECT_EQ(state().kindByte161, row.state) << row.y;
        EXPECT_EQ(state().takeoffSpeed[0], row.velocity) << row.y;
        EXPECT_EQ(y(), row.yAfter) << row.y;
        EXPECT_EQ(thrust_walker()->thrustStarted, row.thrust) << row.y;
        levelState.terrainTriangles2Start = levelState.terrainTriangles2End = nullptr;
    }
}

TEST_F(ThrustWalkerTest, TheHitOptionByStateAndByTheStompTimerAtFour)
{
    // 1 in the air, 2 while stomping or within 3 frames of the stomp timer
    // standing at 4, else 0; stompTimer 5 stands at 4 in the first frame.
    const struct {
        const char *what;
        bool air;
        uint8_t stompTimer;
        int frames;
        uint8_t option;
    } rows[] = {
        {"walking", false, 0, 1, 0},
        {"3 frames after the timer stood at 4", false, 5, 4, 2},
        {"4 frames after", false, 5, 5, 0},
        {"in the air", true, 0, 1, 1},
    };
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        holdR = row.air;
        thrust_walker()->stompTimer = row.stompTimer;
        for (int n = 0; n < row.frames; n++)
            drive();
        EXPECT_EQ(state().kindByte161, row.air ? 1 : 0) << row.what;
        EXPECT_EQ(collision.effectSwitch, row.option) << row.what;
    }
    // Stomping.
    holdR = 1;
    for (int n = 0; n < 12; n++)
        drive();
    holdR = 0;
    holdB = 1;
    drive();
    ASSERT_EQ(state().kindByte161, 4);
    EXPECT_EQ(collision.effectSwitch, 2);
}

} // namespace
