// The plain diggers (kinds 8, 13, 14, 15) on open flat ground: the speed
// and the way with the throttle held (values from a model of the speed
// bands, the clamp and the friction), the start boost once, the leave
// test, and a model whose bones do not fit the kind's buffer.
#include "src/plain_diggers.h"
#include "src/blur.h"

#include "port/host/pool.h"
#include "src/building_contact.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/draw_passes.h"
#include "src/driving.h"
#include "src/engine_sound.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/object_collision.h"
#include "src/objectives.h"
#include "src/models.h"
#include "src/start_boost.h"
#include "src/animation.h"
#include "src/texture_anims.h"
#include "src/tracks.h"
#include "src/digger.h"
#include "support/object_top.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kX = 2048 * 32, kZ = 1000 * 32;

class PlainDiggers : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.start();
        reset_world();
    }
    void TearDown() override
    {
        objectives.turboGranted = 0;
        currentDigger = 0;
        padStickX = padStickY = 0;
        plain_diggers_reset();
        digger_modules_reset();
        models_reset();
        level_world_reset();
        rig.stop();
    }
    void reset_world()
    {
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        models_reset();
        level_world_reset();
        ground_reset();
        driving_reset();
        controller_reset();
        clear_collision_spheres();
        clear_model_points();
        digger_modules_reset();
        plain_diggers_reset();
        engine_sound_reset();
        reset_building_contact();
        floorTrianglesStart = floorTrianglesEnd = nullptr;
        terrainCells = nullptr;
        // Open ground: no walls, wall kinds, model triangles or boxes.
        wallGrid[0] = wallGrid[1] = nullptr;
        wallKindTrianglesStart = wallKindTrianglesEnd = nullptr;
        modelTrianglesEnd = modelTriangles;
        boxPoolStart = boxPoolEnd = nullptr;
        buildingsEnd = buildingStates;
        levelState.bounds[0] = levelState.bounds[1] = 0;
        levelState.bounds[2] = levelState.bounds[3] = 32000;
        levelState.baseValue = -2.0f;
        game_mode = 0x4;
        levelKind = 1;  // a main level: the plain diggers take no blur copy
        modeFrameCount = 5;
        levelno = 12;
        frameParity = 0;
        objectives.turboGranted = 0;
        ridePass = 0;
    }

    void spawn(int32_t kind)
    {
        make_model(&model, 128);
        spawn_plain_digger(kind, &model.head, kX, 0, kZ, 0);
        currentDigger = (uint8_t)kind;
    }
    // One driven frame with the stick's y at stick.
    void drive(int32_t kind, int8_t stick)
    {
        padStickX = 0;
        padStickY = stick;
        frameParity ^= 1;
        update_plain_digger(kind);
    }
    DiggerState &state(int32_t kind) { return plain_digger(kind)->inst.state; }
    int32_t z(int32_t kind) { return plain_digger(kind)->inst.position[2]; }

    SoundRig rig;
    TinyModel model, model14;
};

TEST_F(PlainDiggers, FlatGroundWithTheThrottleHeld)
{
    // Speeds after updates 1-5 and 10, the way along +z after 10 and 40,
    // and the band the speed settles in (both ends met).
    const struct {
        int32_t kind;
        int16_t first[5];
        int16_t tenth;
        int32_t dz10, dz40;
        int16_t low, high;
    } rows[] = {
        {8, {7, 22, 37, 52, 67}, 158, 785, 9628, 350, 357},
        {13, {7, 10, 13, 16, 19}, 34, 205, 3052, 340, 347},
        {14, {31, 62, 93, 124, 155}, 294, 1689, 11756, 330, 345},
        {15, {7, 22, 37, 52, 67}, 142, 745, 9444, 320, 327},
    };
    for (const auto &row : rows) {
        reset_world();
        spawn(row.kind);
        EXPECT_EQ(state(row.kind).speed, 0);
        EXPECT_EQ(z(row.kind), kZ);
        for (int n = 1; n <= 40; n++) {
            drive(row.kind, 80);
            if (n <= 5) {
                EXPECT_EQ(state(row.kind).speed, row.first[n - 1]) << row.kind << " update " << n;
            }
            if (n == 10) {
                EXPECT_EQ(state(row.kind).speed, row.tenth) << row.kind;
                EXPECT_EQ(z(row.kind) - kZ, row.dz10) << row.kind;
            }
            EXPECT_EQ(plain_digger(row.kind)->inst.position[0], kX) << row.kind;
            EXPECT_EQ(playerZ, z(row.kind));
            EXPECT_EQ(playerSpeed, state(row.kind).speed);
        }
        EXPECT_EQ(z(row.kind) - kZ, row.dz40) << row.kind;
        for (int n = 41; n <= 200; n++)
            drive(row.kind, 80);
        int16_t low = 32767, high = -32768;
        for (int n = 0; n < 40; n++) {
            drive(row.kind, 80);
            low = std::min(low, state(row.kind).speed);
            high = std::max(high, state(row.kind).speed);
        }
        EXPECT_EQ(low, row.low) << row.kind;
        EXPECT_EQ(high, row.high) << row.kind;
    }
}

TEST_F(PlainDiggers, EachKindsConstants)
{
    // Contact points, mount points, speed bands; landing threshold and
    // bounce divisor; the bounding sphere's radius at the kind's scale.
    const struct {
        int32_t kind;
        int16_t contact[3][2], mount[3][2], rows[5][3];
        uint8_t threshold, divisor;
        int32_t scale;
    } rows[] = {
        {8, {{200, 350}, {-200, 350}, {200, -350}}, {{320, 500}, {-320, 500}, {320, -500}},
         {{-180, 0, 2}, {0, 80, 4}, {80, 160, 5}, {160, 250, 3}, {250, 350, 2}}, 60, 3, 13000},
        {13, {{200, 350}, {-200, 350}, {200, -350}}, {{320, 500}, {-320, 500}, {320, -500}},
         {{-180, 0, 2}, {0, 80, 1}, {80, 160, 2}, {160, 180, 3}, {180, 340, 2}}, 150, 6, 17000},
        {14, {{250, 400}, {-250, 400}, {250, -400}}, {{320, 500}, {-320, 500}, {320, -500}},
         {{-180, 0, 8}, {0, 80, 8}, {80, 160, 8}, {160, 250, 8}, {250, 330, 4}}, 60, 3, 22000},
        {15, {{175, 250}, {-175, 250}, {175, -250}}, {{320, 500}, {-320, 500}, {320, -500}},
         {{-180, 0, 2}, {0, 280, 4}, {280, 300, 5}, {300, 310, 3}, {310, 320, 2}}, 60, 3, 13000},
    };
    for (const auto &row : rows) {
        reset_world();
        spawn(row.kind);
        drive(row.kind, 0);
        const DiggerState &s = state(row.kind);
        EXPECT_EQ(memcmp(s.contactOffset, row.contact, sizeof row.contact), 0) << row.kind;
        EXPECT_EQ(memcmp(s.mountOffset, row.mount, sizeof row.mount), 0) << row.kind;
        EXPECT_EQ(memcmp(s.gearRow, row.rows, sizeof row.rows), 0) << row.kind;
        EXPECT_EQ(ground.landingThreshold, row.threshold) << row.kind;
        EXPECT_EQ(ground.bounceDivisor, row.divisor) << row.kind;
        EXPECT_EQ(ground.gravity, -2.0f * 4.0f) << row.kind;
        EXPECT_EQ(bounding_sphere_of((uint8_t)row.kind)->radius, (100 * (row.scale * 32)) >> 16) << row.kind;
    }
}

TEST_F(PlainDiggers, EachNamedOperationRunsItsOwnKind)
{
    spawn(13);
    make_model(&model14, 128);
    spawn_plain_digger(14, &model14.head, kX + 32000, 0, kZ, 0);
    currentDigger = 13;
    padStickY = 80;
    update_digger13();
    EXPECT_EQ(state(13).speed, 7);
    EXPECT_EQ(state(14).speed, 0);
    // Parked: put back on the ground where it stands and in its instance.
    MoveableGeometry *g = moveable_geometry_of(14);
    g->x = g->z = 0;
    move_digger14();
    EXPECT_EQ(g->x, kX + 32000);
    EXPECT_EQ(g->z, kZ);
    EXPECT_EQ(plain_digger(14)->inst.position[2], kZ);
    EXPECT_EQ(state(14).speed, 0);
}

TEST_F(PlainDiggers, TheStartBoostIsTakenOnceBeforeTheFriction)
{
    const struct {
        int32_t kind;
        int16_t boosted;  // before the friction of that update
    } rows[] = {{8, 502}, {13, 487}, {14, 472}, {15, 457}};
    for (const auto &row : rows) {
        reset_world();
        spawn(row.kind);
        objectives.turboGranted = 1;
        drive(row.kind, 0);
        EXPECT_EQ(state(row.kind).speed, row.boosted - 1) << row.kind;
        EXPECT_EQ(objectives.turboGranted, 0);
        EXPECT_EQ(blur.mode, 1) << "the blur fades in";
        stop_blur();
        drive(row.kind, 0);
        EXPECT_EQ(state(row.kind).speed, row.boosted - 2) << row.kind;
        EXPECT_EQ(blur.mode, 0) << "started once";
        set_blur_hold(0);
    }
}

TEST_F(PlainDiggers, TheBoostIsTheDrivenKindsLimitAndAHalf)
{
    const struct {
        uint8_t kind;
        int16_t speed;
    } rows[] = {{8, 502}, {3, 352}, {4, 352}, {5, 307}, {10, 367}, {13, 487}, {14, 472}, {15, 457}};
    for (const auto &row : rows) {
        DiggerState s{};
        currentDigger = row.kind;
        objectives.turboGranted = 1;
        set_blur_hold(0);
        apply_start_boost(&s);
        EXPECT_EQ(s.speed, row.speed) << int(row.kind);
        EXPECT_EQ(objectives.turboGranted, 0);
        EXPECT_EQ(blur_end_armed(), 1);
    }
    set_blur_hold(0);
}

TEST_F(PlainDiggers, TheBoostSoundIsNotPlayedForTheAttractDemo)
{
    DiggerState s{};
    currentDigger = 8;
    for (uint64_t next : {uint64_t(0), uint64_t(64), uint64_t(4)}) {
        loop_done = next;
        apply_start_boost(&s);
        rig.run_until(sound_player_time() + 70000);
        EXPECT_EQ(rig.playing(85) > 0, next != 64) << next;
        stop_all_sounds();
        rig.run_until(sound_player_time() + 70000);
    }
    loop_done = 0;
    currentDigger = 0;
    blur_reset();  // the boost started a blur that later tests must not see
}

TEST_F(PlainDiggers, LeavingWaitsForEveryPointOnTheGround)
{
    spawn(8);
    const struct {
        uint8_t a[3];
        int32_t allowed;
    } rows[] = {{{0, 0, 0}, 1}, {{1, 0, 0}, 0}, {{0, 1, 0}, 0}, {{0, 0, 1}, 0}, {{2, 0, 0}, 1}};
    for (const auto &row : rows) {
        memcpy(state(8).airborne, row.a, 3);
        EXPECT_EQ(can_leave_plain_digger(8), row.allowed) << int(row.a[0]) << int(row.a[1]) << int(row.a[2]);
    }
    EXPECT_EQ(can_leave_plain_digger(9), 0);
}

TEST_F(PlainDiggers, SpawningPlacesTheSpheresAndPointAtTheVehicle)
{
    spawn(14);
    const ModelPointRecord *p = get_collision_point(14, 1);
    ASSERT_NE(p, nullptr);
    // (0, 10, 0) at scale 22000 (16.16) lifts by 10 x 22000 / 65536 whole units.
    EXPECT_EQ(p->x, kX);
    EXPECT_EQ(p->z, kZ);
    EXPECT_EQ(p->y, (10 * 22000) >> 11);
    const BoundingSphere *b = bounding_sphere_of(14);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->radius, (100 * (22000 * 32)) >> 16);
    EXPECT_EQ(moveable_geometry_of(14)->z, kZ);
}

// A one-sided wall 5 whole units to the digger's +x (plane x = 2053, the
// record's angle 1024): touched from its open side it must leave the drive
// alone; from its solid side, or two-sided, the first frame's response
// deflects the travel to the window's edge (120), turns the facing by
// round(0.16 x 7) = 1 and slows 7 to 4.
TEST_F(PlainDiggers, AWallTouchedFromItsOpenSideLeavesTheDriveAlone)
{
    const struct {
        uint8_t source, solid;
        uint8_t deflected;
        int16_t speed;
        uint16_t travel, heading;
    } rows[] = {
        {0, 0, 0, 7, 0, 0},   // the open side
        {0, 1, 1, 4, 120, 1}, // the solid side
        {1, 0, 1, 4, 120, 1}, // two-sided
    };
    for (const auto &row : rows) {
        reset_world();
        spawn(8);
        CollisionTriangle &t = modelTriangles[0];
        t = {};
        uint8_t rec[20] = {};
        const int16_t v[9] = {2053, -500, 500, 2053, -500, 1500, 2053, 1500, 500};
        for (int i = 0; i < 9; i++) {
            rec[2 * i] = (uint8_t)((uint16_t)v[i] >> 8);
            rec[2 * i + 1] = (uint8_t)v[i];
        }
        rec[18] = 1024 >> 8;
        make_collision_triangle(&t, rec, 0, row.solid, row.source, 0, 0, 0, 0);
        t.active = 1;
        modelTrianglesEnd = modelTriangles + 1;
        drive(8, 80);
        EXPECT_EQ(plain_digger(8)->wasDeflected, row.deflected) << int(row.source) << int(row.solid);
        EXPECT_EQ(state(8).speed, row.speed) << int(row.source) << int(row.solid);
        EXPECT_EQ(state(8).travelHeading, row.travel) << int(row.source) << int(row.solid);
        EXPECT_EQ(state(8).heading, row.heading) << int(row.source) << int(row.solid);
        modelTrianglesEnd = modelTriangles;
    }
}

TEST_F(PlainDiggers, EachKindsSoundsCameraBrakeTurnAndSteering)
{
    // On entering: the chase camera at 3000, 1000 and the kind's engine
    // loop; L held: its extra loop. From speed 100 with the stick pulled
    // back the brake step and the friction of 1 take the speed down; with
    // the facing 1000 ahead of the trail the trail follows by turn rate x
    // surface average (1 on flat ground) / speed 100; full stick left turns
    // by round(100 / 3.6) = 28, by round(100 / 11) = 9 with a point in the
    // air.
    const struct {
        int32_t kind;
        int engine, extra;
        int16_t braked;
        uint16_t trail;
    } rows[] = {{8, 206, 164, 83, 60}, {13, 206, 13, 79, 120}, {14, 123, 84, 74, 200}, {15, 206, 118, 83, 80}};
    for (const auto &row : rows) {
        rig.stop();
        rig.start();
        reset_world();
        spawn(row.kind);
        chaseCamera.distance = chaseCamera.heightOffset = 0;
        enter_plain_digger(row.kind);
        EXPECT_EQ(chaseCamera.distance, 3000) << row.kind;
        EXPECT_EQ(chaseCamera.heightOffset, 1000) << row.kind;
        holdL = 1;
        drive(row.kind, 0);
        rig.run_until(sound_player_time() + 70000);
        EXPECT_EQ(rig.playing(row.engine), 1) << row.kind;
        EXPECT_EQ(rig.playing(row.extra), 1) << row.kind;
        holdL = 0;
        ASSERT_EQ(state(row.kind).surfaceAverage, 1) << row.kind;

        state(row.kind).speed = 100;
        drive(row.kind, -80);
        EXPECT_EQ(state(row.kind).speed, row.braked) << row.kind;

        DiggerState &s = state(row.kind);
        s.speed = 100;
        s.heading = 1000;
        s.trailHeading = s.travelHeading = 0;
        s.sliding = 0;
        drive(row.kind, 0);
        EXPECT_EQ(s.trailHeading, row.trail) << row.kind;
        EXPECT_EQ(s.sliding, 1) << row.kind;

        for (uint8_t air : {0, 1}) {
            s.speed = 100;
            s.heading = s.trailHeading = s.travelHeading = 0;
            s.sliding = 0;
            s.airborne[0] = air;
            padStickX = -80;
            padStickY = 0;
            frameParity ^= 1;
            update_plain_digger(row.kind);
            EXPECT_EQ(s.heading, air ? 9 : 28) << row.kind;
        }
        padStickX = 0;
        leave_plain_digger(row.kind);
    }
}

TEST_F(PlainDiggers, ThePoseSlotAndKind13sTool)
{
    // Each kind's slot 0 plays at 100, its shadow record is drawn to 60
    // with extents 25, 25, and each named parked move puts its own kind
    // back in its instance.
    const struct {
        int32_t kind;
        void (*move)();
    } kinds[] = {{8, move_digger8}, {13, move_digger13}, {14, move_digger14}, {15, move_digger15}};
    for (const auto &k : kinds) {
        reset_world();
        reset_shadow_records();
        spawn(k.kind);
        EXPECT_EQ(plain_digger(k.kind)->inst.slots[0].speed, 100) << k.kind;
        ASSERT_EQ(shadowRecordCount, 1);
        EXPECT_EQ(shadowRecords[0].kind, k.kind);
        EXPECT_EQ(shadowRecords[0].renderDistance, 60.0f);
        EXPECT_EQ(shadowRecords[0].halfWidth, 25);
        EXPECT_EQ(shadowRecords[0].halfLength, 25);
        MoveableGeometry *g = moveable_geometry_of(k.kind);
        g->x = g->z = 0;
        k.move();
        EXPECT_EQ(g->x, kX) << k.kind;
        EXPECT_EQ(g->z, kZ) << k.kind;
    }
    // Entering kind 13 starts both its texture animations looping at 32;
    // with L held its tool counter runs 1..13 and wraps to 2, the key being
    // half of it; released, key 0.
    reset_world();
    reset_animation_lists();
    spawn(13);
    enter_plain_digger(13);
    const AnimationSlot *tool[2] = {find_owner_anim_slot(digger_texture_anim(13, 0)),
                                    find_owner_anim_slot(digger_texture_anim(13, 1))};
    for (const AnimationSlot *slot : tool) {
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->state, 1);
        EXPECT_EQ(slot->loopCount, LOOP_FOREVER);
        EXPECT_EQ(slot->speed, 32);
    }
    const uint8_t keys[] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 1, 1, 2};
    holdL = 1;
    for (uint8_t key : keys) {
        drive(13, 0);
        EXPECT_EQ(tool[0]->keyIndex, key);
        EXPECT_EQ(tool[1]->keyIndex, key);
    }
    holdL = 0;
    drive(13, 0);
    EXPECT_EQ(tool[0]->keyIndex, 0);
    leave_plain_digger(13);
    reset_animation_lists();
}

TEST(PlainDiggerRebound, AtLeastFiftyTurnedRoundAndHalved)
{
    const struct {
        int16_t speed, after;
    } rows[] = {{300, -150}, {120, -60}, {30, -25}, {20, -25}, {0, -25}, {49, -25}, {50, -25},
                {51, -26}, {-80, 40}, {-30, 25}, {-49, 25}, {-51, 25}, {-53, 26}};
    for (const auto &row : rows)
        EXPECT_EQ(plain_digger_rebound(row.speed), row.after) << row.speed;
}

using PlainDiggersDeath = PlainDiggers;

TEST_F(PlainDiggersDeath, BonesPastTheKindsBufferAreFatalNamingTheModel)
{
    make_model(&model, 512);
    EXPECT_EXIT(spawn_plain_digger(8, &model.head, kX, 0, kZ, 0), ::testing::ExitedWithCode(1), "fatal: model 8: ");
}

TEST_F(PlainDiggers, TheBoostsBlurIsSixPassesAQuarterApartAtSize100)
{
    // Two camera places 100 units apart: size 100 over 100 gives the field
    // of view 44.967 degrees in the game's steps; 101 would give about 45.3.
    blur_reset();
    chaseCamera = ChaseCamera{};
    playerX = playerY = playerZ = 0;
    record_camera_trail();
    chaseCamera.smoothedEye[2] = -100 * 65536;
    record_camera_trail();
    DiggerState s{};
    currentDigger = 8;
    objectives.turboGranted = 1;
    apply_start_boost(&s);
    EXPECT_EQ(blur.passLimit, 6);
    EXPECT_EQ(blur.step, 0.25f);
    EXPECT_NEAR(blur.fieldOfView, 44.967f, 0.005f);
    EXPECT_EQ(blur.boostHold, 1);
    set_blur_hold(0);
    blur_reset();
    chaseCamera = ChaseCamera{};
    playerX = playerY = playerZ = 0;
}

TEST_F(PlainDiggers, SkidMarksNeedTheThirdPointDownAndASmoothSurface)
{
    // A sliding digger at heading 0 marks its wheels at (250, -400) and
    // (-400, -400), edges 3 to each side, alpha 50, while the third point is
    // down, the surface average is 2 or less and it is off floor triangles.
    const struct {
        uint8_t sliding, air0, air2, surface, onFloor;
        bool marked;
    } rows[] = {
        {1, 0, 0, 2, 0, true},  {1, 1, 0, 1, 0, true},  {1, 0, 1, 1, 0, false}, {1, 0, 0, 3, 0, false},
        {1, 0, 0, 1, 1, false}, {0, 0, 0, 1, 0, false},
    };
    for (const auto &row : rows) {
        reset_world();
        spawn(8);
        reset_track_marks();
        levelFrameCount = 40;
        DiggerState &s = state(8);
        s.speed = 0;
        s.heading = s.travelHeading = s.trailHeading = 0;
        s.sliding = row.sliding;
        s.airborne[0] = row.air0;
        s.airborne[1] = 0;
        s.airborne[2] = row.air2;
        s.surfaceAverage = row.surface;
        s.onFloorTriangle = row.onFloor;
        drive(8, 0);
        const int at = int(row.sliding) * 100 + row.air0 * 10 + row.air2;
        if (!row.marked) {
            EXPECT_EQ(trackMarks.lastFrame, -1) << at << " " << int(row.surface) << int(row.onFloor);
            continue;
        }
        ASSERT_EQ(trackMarks.lastFrame, 40) << at << " " << int(row.surface);
        const TrackEntry &e = trackMarks.ring[trackMarks.newest];
        const int16_t xs[4] = {((kX + 250) >> 5) + 3, ((kX + 250) >> 5) - 3, ((kX - 400) >> 5) + 3,
                               ((kX - 400) >> 5) - 3};
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(e.points[k][0], xs[k]) << k;
            EXPECT_EQ(e.points[k][2], (kZ - 400) >> 5) << k;
        }
        EXPECT_EQ(e.alpha[0], 50);
        EXPECT_EQ(e.alpha[1], 50);
        EXPECT_EQ(e.style, 0);
        EXPECT_EQ(trackMarks.segment, 1);
    }
    reset_track_marks();
}

TEST_F(PlainDiggers, EachRideHandlerPlacesItsOwnKindWhereTheMountMapsIt)
{
    // Off any mount the mapping answers the last query's place: the
    // instance, the model's marked point and the spheres go there.
    const struct {
        int32_t kind;
        void (*ride)(int32_t);
    } rows[] = {{8, ride_mount_digger8}, {13, ride_mount_digger13}, {14, ride_mount_digger14},
                {15, ride_mount_digger15}};
    for (const auto &row : rows) {
        reset_world();
        spawn(row.kind);
        ground.mountWorld[0] = kX + 320;
        ground.mountWorld[1] = kZ + 640;
        row.ride(0);
        EXPECT_EQ(plain_digger(row.kind)->inst.position[0], kX + 320) << row.kind;
        EXPECT_EQ(plain_digger(row.kind)->inst.position[2], kZ + 640) << row.kind;
        EXPECT_EQ(moveable_geometry_of(row.kind)->x, kX + 320) << row.kind;
        EXPECT_EQ(moveable_geometry_of(row.kind)->z, kZ + 640) << row.kind;
        const ModelPointRecord *p = get_collision_point(row.kind, 1);
        ASSERT_NE(p, nullptr) << row.kind;
        EXPECT_EQ(p->x, kX + 320) << row.kind;
        EXPECT_EQ(p->z, kZ + 640) << row.kind;
    }
}

} // namespace

namespace {

// A level top at height 800 under the spawn point (and nowhere near the
// points with x and z exchanged): the spawn settles every contact point on
// it, so each point's older heights are 800 after the spawn's own frame.
TEST_F(PlainDiggers, SpawningSettlesThePointsOnTheTopUnderThem)
{
    constexpr int32_t kTop = 800;
    only_mount_top_at(kX, kTop, kZ);
    spawn(8);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(state(8).pointHeight[i][1], kTop) << i;
        EXPECT_EQ(state(8).pointHeight[i][2], kTop) << i;
    }
    EXPECT_EQ(plain_digger(8)->inst.position[1], kTop);
    ground.objectTopsEnd = ground.objectTops;
}

} // namespace

namespace {

// Slot 0 of a model whose first animation has five keys of rate 3: each
// sample advances it by speed 100 x 3 / 300 = one whole key. The spawn
// samples once, rewinds, samples again and runs one frame, so slot 0
// stands two keys on, at key 2, phase 0.
TEST_F(PlainDiggers, TheSpawnRewindsTheFirstSampleOfSlotZero)
{
    KeyedModel keyed;
    make_keyed_model(&keyed, 0);
    spawn_plain_digger(8, &keyed.tiny.head, kX, 0, kZ, 0);
    const AnimationSlot &slot = plain_digger(8)->inst.slots[0];
    EXPECT_EQ(slot.keyIndex, 2);
    EXPECT_EQ(slot.phase, 0.0f);
    EXPECT_EQ(slot.state, 1);
}

} // namespace
