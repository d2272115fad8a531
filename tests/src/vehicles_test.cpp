// The vehicles of kinds 1, 3, 4 and 5 on open flat ground (no triangles
// anywhere, so every point stands at the spawn height): the speeds and
// distances of a full-throttle drive by kind, kind 3's boost and its
// release, kind 1's aim and arm swing, the rebound of a blocked move, the
// can-leave answers.
#include "src/vehicles.h"

#include "port/host/pool.h"
#include "src/animation.h"
#include "src/chase_camera.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/driving.h"
#include "src/engine_sound.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/models.h"
#include "src/object_collision.h"
#include "src/collision.h"
#include "src/buildings.h"
#include "src/model_points.h"
#include "src/texture_anims.h"
#include "src/tracks.h"
#include "src/effects.h"
#include "support/rom_image_fixture.h"
#include "support/building_fixture.h"
#include "support/tiny_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A vehicle model in native layout: no points, a bounding radius and no
// collision spheres, every animation four keys of no bones, 2048 bytes of
// bone buffer with the placement matrix first, and three one-command lists
// (the blur range) at entries 0-2.
struct alignas(16) HandVehicle {
    VehicleModel head;
    uint8_t spheres[4];
    uint16_t animations[32];
    uint8_t animation[8];
    uint32_t bones[2];
    GfxCommand area[3];
};
static_assert(offsetof(HandVehicle, area) % 16 == 0, "the lists are 16-byte aligned");

HandVehicle hand_vehicle()
{
    HandVehicle m{};
    m.head.points = m.head.spheres = offsetof(HandVehicle, spheres);
    m.head.spheresEnd = offsetof(HandVehicle, animations);
    m.spheres[0] = 100;
    m.head.animations = offsetof(HandVehicle, animations);
    for (uint16_t &a : m.animations)
        a = (uint16_t)(offsetof(HandVehicle, animation) - offsetof(HandVehicle, animations));
    const uint8_t animation[8] = {4, 1, 1, 1, 1, 0, 0, 0};
    memcpy(m.animation, animation, sizeof animation);
    m.head.bones = offsetof(HandVehicle, bones);
    m.bones[0] = VEHICLE_BONE_BYTES;
    m.bones[1] = 0;
    const uint32_t area = offsetof(HandVehicle, area);
    m.head.listArea = area;
    m.head.listAreaEnd = area + sizeof m.area;
    m.head.vertices = area + sizeof m.area;
    for (int i = 0; i < 9; i++)
        m.head.entries[i] = area + 16 * (i < 3 ? i : 3);
    m.head.extraList = area + sizeof m.area;
    for (GfxCommand &c : m.area)
        c = {0xB8000000, 0};
    return m;
}

constexpr int32_t kStart[3] = {2048 * 32, 0, 1000 * 32};

class Vehicles : public ::testing::Test {
protected:
    HandVehicle model = hand_vehicle();
    void SetUp() override
    {
        pool_reset();
        pool_set_top(pool_start() + 0x100);
        models_reset();
        ground_reset();
        level_world_reset();
        clear_collision_spheres();
        clear_model_points();
        clear_ride_links();
        driving_reset();
        controller_reset();
        vehicles_reset();
        floorTrianglesStart = floorTrianglesEnd = nullptr;
        terrainCells = nullptr;
        // No walls, wall kinds, model triangles or buildings anywhere.
        wallGrid[0] = wallGrid[1] = nullptr;
        wallKindTrianglesStart = wallKindTrianglesEnd = nullptr;
        modelTrianglesEnd = modelTriangles;
        wallKindsEnd = D_803BD310;
        boxPoolStart = boxPoolEnd = nullptr;
        buildings_reset();
        levelState.bounds[0] = levelState.bounds[1] = 0;
        levelState.bounds[2] = levelState.bounds[3] = 32000;
        levelKind = 1;
        levelno = 1;
        frameParity = 0;
        chaseCamera = ChaseCamera{};
        reset_animation_lists();
    }
    void TearDown() override
    {
        vehicles_reset();
        currentDigger = 0;
        controller_reset();
    }
    void spawn(int32_t kind, int32_t heading = 0)
    {
        spawn_vehicle(kind, &model.head, kStart[0], kStart[1], kStart[2], heading);
        currentDigger = (uint8_t)kind;
    }
    static void update(int32_t kind)
    {
        switch (kind) {
        case 1:
            update_digger1();
            break;
        case 3:
            update_digger3();
            break;
        case 4:
            update_digger4();
            break;
        default:
            update_digger5();
            break;
        }
    }
    static const Vehicle &v(int32_t kind) { return *vehicle_of(kind); }
};

TEST_F(Vehicles, FullThrottleOnTheFlatByKind)
{
    // Speeds after updates 1-5 and 10, the range it then cycles through
    // (friction down to the top band's max, one band step back up), and the
    // distance along +z after 10 and 40 updates.
    struct Row {
        int32_t kind;
        int16_t first[5];
        int16_t tenth;
        int16_t settledHigh, settledLow;
        int32_t dz10, dz40;
    } const rows[] = {
        {1, {19, 38, 57, 76, 91}, 150, 227, 220, 921, 7368},
        {3, {7, 22, 37, 52, 67}, 146, 257, 257, 749, 7808},
        {4, {23, 46, 69, 92, 107}, 166, 257, 250, 1073, 8180},
        {5, {7, 30, 53, 76, 99}, 142, 227, 220, 905, 7180},
    };
    for (const Row &row : rows) {
        SetUp();
        spawn(row.kind);
        padStickY = 80;
        std::vector<int16_t> speeds;
        int32_t dz10 = 0;
        for (int n = 1; n <= 40; n++) {
            update(row.kind);
            speeds.push_back(playerSpeed);
            if (n == 10)
                dz10 = playerZ - kStart[2];
            EXPECT_EQ(playerX, kStart[0]) << row.kind << " update " << n;
            EXPECT_EQ(playerY, 0) << row.kind << " update " << n;
        }
        for (int n = 0; n < 5; n++)
            EXPECT_EQ(speeds[n], row.first[n]) << row.kind << " update " << n + 1;
        EXPECT_EQ(speeds[9], row.tenth) << row.kind;
        for (int n = 30; n < 40; n++)
            EXPECT_TRUE(speeds[n] <= row.settledHigh && speeds[n] >= row.settledLow)
                << row.kind << " update " << n + 1 << ": " << speeds[n];
        EXPECT_EQ(dz10, row.dz10) << row.kind;
        EXPECT_EQ(playerZ - kStart[2], row.dz40) << row.kind;
        EXPECT_EQ(moveable_geometry_of(row.kind)->z, playerZ) << row.kind;
        // The placement matrix (first in the drawn buffer, split layout)
        // carries the position in whole units.
        const uint8_t *bones = v(row.kind).inst.bones[frameParity & 1];
        uint32_t words[8];
        memcpy(words, bones, sizeof words);
        EXPECT_EQ((int16_t)(words[6] >> 16), playerX >> 5) << row.kind;
        EXPECT_EQ((int16_t)(words[6] & 0xFFFF), playerY >> 5) << row.kind;
        EXPECT_EQ((int16_t)(words[7] >> 16), playerZ >> 5) << row.kind;
        TearDown();
    }
}

TEST_F(Vehicles, Kind3BoostsFromCruiseAndFallsBackOnRelease)
{
    spawn(3);
    padStickY = 80;
    for (int n = 0; n < 40; n++)
        update_digger3();
    ASSERT_EQ(playerSpeed, 257);
    ASSERT_EQ(v(3).boostFuel, 100);
    holdL = 1;
    const int16_t boosting[] = {296, 335, 374};
    for (int n = 0; n < 25; n++) {
        update_digger3();
        EXPECT_EQ(playerSpeed, boosting[n < 3 ? n : 2]) << "boost frame " << n + 1;
    }
    EXPECT_EQ(v(3).boostFuel, 0);
    // The fuel is spent: still holding L for one frame, the speed falls
    // back, and on after L is released.
    const int16_t release[] = {348, 322, 296, 270, 257, 257};
    for (int n = 0; n < 6; n++) {
        update_digger3();
        holdL = 0;
        EXPECT_EQ(playerSpeed, release[n]) << "after the fuel, frame " << n + 1;
    }
    EXPECT_EQ(v(3).boostFuel, 6);
}

TEST_F(Vehicles, Kind1AimsItsArmByTheCameraYaw)
{
    struct Row {
        int16_t yaw;
        uint8_t key;
        float phase;
    } const rows[] = {{0, 1, 683.0f / 1365.0f}, {2047, 2, 0.0f}, {2048, 0, 1.0f / 1365.0f}, {1000, 2, 318.0f / 1365.0f}};
    for (const Row &row : rows) {
        SetUp();
        spawn(1);
        chaseCamera.skyYaw = row.yaw;
        update_digger1();
        const AnimationSlot &aim = v(1).inst.slots[2];
        EXPECT_EQ(aim.keyIndex, row.key) << row.yaw;
        EXPECT_FLOAT_EQ(aim.phase, row.phase) << row.yaw;
        TearDown();
    }
}

TEST_F(Vehicles, Kind1SwingCostsOneBoxRoundAndLocksTenFrames)
{
    spawn(1);
    holdR = 1;
    update_digger1();
    EXPECT_EQ(v(1).ammunition, 0) << "no ammunition, no swing";
    EXPECT_EQ(v(1).inst.slots[5].state, 0);
    add_ammunition_box();
    EXPECT_EQ(digger1_ammunition(), 10);
    update_digger1();
    EXPECT_EQ(digger1_ammunition(), 9);
    EXPECT_EQ(v(1).inst.slots[5].state, 1);
    EXPECT_EQ(can_leave_digger1(), 5) << "refused while the arm swings";
    stop_anim_slot(5, vehicle_of(1)->inst.slots);
    EXPECT_EQ(can_leave_digger1(), 1);
    for (int n = 0; n < 10; n++) {
        update_digger1();
        EXPECT_EQ(digger1_ammunition(), 9) << "locked frame " << n + 1;
    }
    update_digger1();
    EXPECT_EQ(digger1_ammunition(), 8);
}

TEST_F(Vehicles, AnAirbornePointRefusesLeaving)
{
    for (int32_t kind : {1, 3, 4, 5}) {
        SetUp();
        spawn(kind);
        currentDigger = (uint8_t)kind;
        EXPECT_EQ(can_leave_digger(), 1) << kind;
        for (int p = 0; p < 3; p++) {
            vehicle_of(kind)->inst.state.airborne[p] = 1;
            EXPECT_EQ(can_leave_digger(), 0) << kind << " point " << p;
            vehicle_of(kind)->inst.state.airborne[p] = 0;
        }
        TearDown();
    }
}

TEST_F(Vehicles, ABlockedMoveReboundsByKind)
{
    // Negated and halved with at least 80 (kinds 3 and 5; 0 counts as
    // forward); kind 4 clamps to 62..125 or -90..-45 and negates.
    struct Row {
        int32_t kind, speed, rebound;
    } const rows[] = {
        {3, 30, -40},  {5, 30, -40},  {3, 0, -40},   {3, -30, 40},  {5, 200, -100}, {3, -201, 100},
        {4, 0, -62},   {4, -10, 45},  {4, 100, -100}, {4, 300, -125}, {4, -60, 60}, {4, -200, 90},
    };
    for (const Row &row : rows)
        EXPECT_EQ(vehicle_rebound_speed(row.kind, row.speed), row.rebound) << row.kind << " " << row.speed;
}

TEST_F(Vehicles, Kind4TurnsInPlaceOthersNeedSpeed)
{
    // Standing, stick right: kind 4 turns 75 x |x| / 80 a frame; the others'
    // rate is their speed over a divisor, so they stand.
    struct Row {
        int32_t kind;
        int8_t stick;
        uint16_t heading;
    } const rows[] = {{4, 80, 4096 - 75}, {4, 40, 4096 - 37}, {4, -80, 75}, {1, 80, 0}, {3, 80, 0}, {5, -80, 0}};
    for (const Row &row : rows) {
        SetUp();
        spawn(row.kind);
        padStickX = row.stick;
        update(row.kind);
        EXPECT_EQ(playerHeading, row.heading) << row.kind << " " << int(row.stick);
        EXPECT_EQ(playerSpeed, 0) << row.kind;
        TearDown();
    }
}

TEST_F(Vehicles, EnteringSetsTheCameraByKind)
{
    struct Row {
        int32_t kind;
        int16_t distance;
        int32_t height;
        int32_t ownerSpeed; // every texture animation of the kind runs forever at this speed
    } const rows[] = {{1, 3400, 300, 100}, {3, 3400, 1000, 0}, {4, 3000, 1000, 0}, {5, 3400, 300, 0}};
    for (const Row &row : rows) {
        SetUp();
        spawn(row.kind);
        vehicle_of(row.kind)->inst.state.sliding = 1;
        change_digger(row.kind);
        EXPECT_EQ(chaseCamera.distance, row.distance) << row.kind;
        EXPECT_EQ(chaseCamera.heightOffset, row.height) << row.kind;
        EXPECT_EQ(v(row.kind).inst.state.sliding, 0) << row.kind;
        for (const TextureAnimationRecord &r : textureAnimationRecords) {
            if (r.kind != row.kind)
                continue;
            const AnimationSlot *slot = find_owner_anim_slot(&r);
            ASSERT_TRUE(slot) << row.kind;
            EXPECT_EQ(slot->state, 1) << row.kind << " record " << &r - textureAnimationRecords;
            EXPECT_EQ(slot->loopCount, LOOP_FOREVER) << row.kind << " record " << &r - textureAnimationRecords;
            EXPECT_EQ(slot->speed, row.ownerSpeed) << row.kind << " record " << &r - textureAnimationRecords;
        }
        TearDown();
    }
}

TEST_F(Vehicles, TheStoredBlockRestoresStateAndPlace)
{
    using Save = void (*)(uint8_t *);
    using Restore = void (*)(const uint8_t *);
    struct Row {
        int32_t kind;
        Save save;
        Restore restore;
    } const rows[] = {{1, save_digger1_state, restore_digger1_state},
                      {3, save_digger3_state, restore_digger3_state},
                      {4, save_digger4_state, restore_digger4_state},
                      {5, save_digger5_state, restore_digger5_state}};
    for (const Row &row : rows) {
        SetUp();
        spawn(row.kind);
        Vehicle &w = *vehicle_of(row.kind);
        w.inst.position[0] = 111;
        w.inst.position[1] = 222;
        w.inst.position[2] = 333;
        w.inst.state.speed = 77;
        uint8_t block[DIGGER_BLOCK_BYTES];
        row.save(block);
        w.inst.position[0] = w.inst.position[1] = w.inst.position[2] = 0;
        w.inst.state.speed = 0;
        row.restore(block);
        EXPECT_EQ(w.inst.position[0], 111) << row.kind;
        EXPECT_EQ(w.inst.position[1], 222) << row.kind;
        EXPECT_EQ(w.inst.position[2], 333) << row.kind;
        EXPECT_EQ(w.inst.state.speed, 77) << row.kind;
        TearDown();
    }
}

TEST_F(Vehicles, PadLevelsStepAndReturn)
{
    // Kind 3's tilt and kind 1's aim elevation: 5 a frame by the pad's left
    // and right within 0-100, back toward 50 by 10 (tilt) or 5 (elevation).
    struct Row {
        int32_t kind;
        uint8_t left, right;
        int frames;
        uint8_t level;
    } const rows[] = {{3, 1, 0, 3, 35}, {3, 1, 0, 12, 0}, {3, 0, 1, 11, 100}, {3, 0, 1, 10, 100},
                      {1, 1, 0, 9, 5}, {1, 0, 1, 11, 100}};
    for (const Row &row : rows) {
        SetUp();
        spawn(row.kind);
        holdDLeft = row.left;
        holdDRight = row.right;
        for (int n = 0; n < row.frames; n++)
            update(row.kind);
        const Vehicle &w = v(row.kind);
        EXPECT_EQ(row.kind == 3 ? w.tiltLevel : w.aimElevation, row.level) << row.kind << " " << row.frames;
        holdDLeft = holdDRight = 0;
        update(row.kind);
        const int back = row.kind == 3 ? 10 : 5;
        const int expect = row.level < 50 ? row.level + back : row.level - back;
        EXPECT_EQ(row.kind == 3 ? w.tiltLevel : w.aimElevation, expect) << row.kind << " returning";
        TearDown();
    }
}

TEST_F(Vehicles, LeanFollowsTheThrottleButtons)
{
    spawn(3);
    holdA = 1;
    for (int n = 0; n < 12; n++)
        update_digger3();
    EXPECT_FLOAT_EQ(v(3).leanBlend, 1.0f);
    holdA = 0;
    update_digger3();
    EXPECT_FLOAT_EQ(v(3).leanBlend, 0.97f);
    holdZOrB = 1;
    for (int n = 0; n < 30; n++)
        update_digger3();
    EXPECT_FLOAT_EQ(v(3).leanBlend, 0.0f);
    holdZOrB = 0;
    update_digger3();
    EXPECT_FLOAT_EQ(v(3).leanBlend, 0.03f);
}

TEST_F(Vehicles, LeanHoldsNearTheTopSpeedByTheKindsMargin)
{
    // On open ground the top speed is the fifth band's max (250, 250, 220);
    // the lean only moves while the speed is at least the margin (10, 30,
    // 10) below it.
    const struct {
        int32_t kind;
        int16_t speed;
        float lean;
    } rows[] = {
        {3, 240, 0.55f}, {3, 241, 0.5f}, {4, 220, 0.55f}, {4, 221, 0.5f}, {5, 210, 0.55f}, {5, 211, 0.5f},
    };
    for (const auto &row : rows) {
        SetUp();
        spawn(row.kind);
        vehicle_of(row.kind)->inst.state.speed = row.speed;
        holdA = 1;
        update(row.kind);
        EXPECT_FLOAT_EQ(v(row.kind).leanBlend, row.lean) << row.kind << " " << row.speed;
        TearDown();
    }
}

TEST_F(Vehicles, Kind3BoostTracksFadeFrom120By8)
{
    reset_track_marks();
    spawn_vehicle(3, &model.head, 2048 * 32, 0, 31744 + 300, 0);
    currentDigger = 3;
    // A frame without boost sets the fade's start.
    update(3);
    holdL = 1;
    const int16_t alphas[] = {112, 104, 96};
    for (int16_t alpha : alphas) {
        reset_track_marks();
        update(3);
        const TrackEntry &e = trackMarks.ring[trackMarks.newest];
        EXPECT_EQ(e.alpha[0], alpha);
        EXPECT_EQ(e.alpha[1], alpha);
    }
    holdL = 0;
    update(3);
    holdL = 1;
    reset_track_marks();
    update(3);
    EXPECT_EQ(trackMarks.ring[trackMarks.newest].alpha[0], 112);
}

TEST_F(Vehicles, WheelsAndEnginePitchFollowTheSpeed)
{
    // The controls run before the move: the rates come from the speed the
    // previous update left. Kind 4 leaves its speed before the move as the
    // engine's last speed.
    struct Row {
        int32_t kind;
        int32_t (*rate)(int32_t speed);
    } const rows[] = {
        {1, [](int32_t s) { return (s >> 1) / 7; }},
        {3, [](int32_t s) { return s / 30; }},
        {5, [](int32_t s) { return (s >> 1) / 7; }},
    };
    for (const Row &row : rows) {
        SetUp();
        spawn(row.kind);
        currentDigger = (uint8_t)row.kind;
        padStickY = 80;
        int32_t before = 0;
        for (int n = 0; n < 20; n++) {
            update(row.kind);
            EXPECT_EQ(v(row.kind).inst.slots[1].speed, row.rate(before)) << row.kind << " update " << n + 1;
            EXPECT_EQ(engineSound.lastSpeed, row.rate(before)) << row.kind << " update " << n + 1;
            before = playerSpeed;
        }
        TearDown();
    }
    SetUp();
    spawn(4);
    padStickY = 80;
    int32_t before = 0;
    for (int n = 0; n < 10; n++) {
        update_digger4();
        EXPECT_EQ(engineSound.lastSpeed, before) << "kind 4 update " << n + 1;
        before = playerSpeed;
    }
}

TEST_F(Vehicles, OnlyKinds1To5ButNot2HaveThisModule)
{
    for (int32_t kind = -1; kind < 20; kind++)
        EXPECT_EQ(vehicle_of(kind) != nullptr, kind == 1 || kind == 3 || kind == 4 || kind == 5) << kind;
}

TEST_F(Vehicles, Kind5KeepsItsTurretReferenceFromTheCamera)
{
    struct Row {
        float yaw;
        int32_t heading;
        uint16_t reference;
    } const rows[] = {{90.0f, 0, 1024}, {315.0f, 1000, 489}, {0.0f, 4095, 4095}, {45.0f, 100, 612}};
    for (const Row &row : rows) {
        SetUp();
        chaseCamera.yaw = row.yaw;
        spawn(5, row.heading);
        EXPECT_EQ(v(5).turretReference, row.reference) << row.yaw << " " << row.heading;
        TearDown();
    }
}

TEST_F(Vehicles, Kind4TracksRunByTheSpeedOrAgainstEachOtherStanding)
{
    // Records 0 and 1 of kind 4 are its tracks: with speed both run its
    // way at |speed| >> 1; standing, the left one backward for a left stick,
    // the right one backward for a centred or right stick, at |x|.
    struct Row {
        int8_t stickX, stickY;
        int frames;
        uint8_t leftDirection, rightDirection;
        bool moving;
    } const rows[] = {{-80, 0, 1, 1, 0, false}, {80, 0, 1, 0, 1, false}, {0, 0, 1, 0, 1, false},
                      {0, 80, 3, 0, 0, true},   {0, -80, 3, 1, 1, true}};
    for (const Row &row : rows) {
        SetUp();
        spawn(4);
        padStickX = row.stickX;
        padStickY = row.stickY;
        int32_t before = 0;
        for (int n = 0; n < row.frames; n++) {
            before = v(4).inst.state.speed;
            update_digger4();
        }
        const AnimationSlot *left = find_owner_anim_slot(&textureAnimationRecords[3]);
        const AnimationSlot *right = find_owner_anim_slot(&textureAnimationRecords[4]);
        ASSERT_TRUE(left && right);
        EXPECT_EQ(left->direction, row.leftDirection) << int(row.stickX) << " " << int(row.stickY);
        EXPECT_EQ(right->direction, row.rightDirection) << int(row.stickX) << " " << int(row.stickY);
        const int rate = row.moving ? std::abs(before) >> 1 : std::abs(row.stickX);
        EXPECT_EQ(left->speed, rate) << int(row.stickX) << " " << int(row.stickY);
        EXPECT_EQ(right->speed, rate) << int(row.stickX) << " " << int(row.stickY);
        TearDown();
    }
}

TEST_F(Vehicles, ParkedVehiclesMoveButNotTheDrivenOne)
{
    spawn(1);
    spawn(3);
    for (int32_t kind : {1, 3}) {
        MoveableGeometry *g = moveable_geometry_of(kind);
        g->selfMove = 1;
        g->x = -1;
    }
    move_parked_diggers();
    EXPECT_EQ(moveable_geometry_of(1)->x, kStart[0]);
    EXPECT_EQ(moveable_geometry_of(3)->x, -1);
}

TEST_F(Vehicles, LeavingParksTheVehicle)
{
    spawn(4);
    padStickY = 80;
    for (int n = 0; n < 5; n++)
        update_digger4();
    ASSERT_NE(v(4).inst.state.speed, 0);
    leave_digger4();
    EXPECT_EQ(v(4).inst.state.speed, 0);
    EXPECT_EQ(memcmp(v(4).inst.bones[0], v(4).inst.bones[1], VEHICLE_BONE_BYTES), 0);
}

TEST_F(Vehicles, SpawnWritesTheKindsContactMountAndGearRows)
{
    struct Row {
        int32_t kind;
        int16_t contact[3][2], mount[3][2], gear[5][3];
    } const rows[] = {
        {1, {{360, 360}, {-360, 360}, {360, -360}}, {{380, 380}, {-380, 380}, {380, -380}},
         {{-180, 0, 5}, {0, 60, 5}, {60, 100, 4}, {100, 180, 3}, {180, 220, 2}}},
        {3, {{304, 362}, {-304, 362}, {304, -362}}, {{320, 370}, {-320, 370}, {320, -370}},
         {{-180, 5, 2}, {0, 120, 4}, {120, 160, 5}, {160, 220, 2}, {220, 250, 2}}},
        {4, {{200, 300}, {-200, 300}, {200, -300}}, {{300, 450}, {-300, 450}, {300, -450}},
         {{-180, 0, 6}, {0, 80, 6}, {80, 140, 4}, {140, 190, 2}, {190, 250, 2}}},
        {5, {{360, 360}, {-360, 360}, {360, -360}}, {{380, 380}, {-380, 380}, {380, -380}},
         {{-120, 0, 2}, {0, 80, 6}, {80, 100, 4}, {100, 140, 2}, {140, 220, 2}}},
    };
    for (const Row &row : rows) {
        SetUp();
        spawn(row.kind);
        const DiggerState &s = v(row.kind).inst.state;
        for (int p = 0; p < 3; p++)
            for (int k = 0; k < 2; k++) {
                EXPECT_EQ(s.contactOffset[p][k], row.contact[p][k]) << row.kind << " contact " << p << "," << k;
                EXPECT_EQ(s.mountOffset[p][k], row.mount[p][k]) << row.kind << " mount " << p << "," << k;
            }
        for (int b = 0; b < 5; b++)
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(s.gearRow[b][k], row.gear[b][k]) << row.kind << " gear " << b << "," << k;
        TearDown();
    }
}

TEST_F(Vehicles, EachRideHandlerMovesItsOwnVehicle)
{
    // Off any mount the mapping answers the last query's place; kinds 4 and
    // 5 also arm the landing sound.
    struct Row {
        int32_t kind;
        uint8_t landingSound;
    } const rows[] = {{3, 0}, {4, 1}, {5, 1}};
    for (const Row &row : rows) {
        SetUp();
        spawn(row.kind);
        ground.landingSound = 0;
        ground.mountWorld[0] = kStart[0] + 320;
        ground.mountWorld[1] = kStart[2] + 640;
        switch (row.kind) {
        case 3:
            ride_mount_digger3(0);
            break;
        case 4:
            ride_mount_digger4(0);
            break;
        default:
            ride_mount_digger5(0);
            break;
        }
        EXPECT_EQ(ground.landingSound, row.landingSound) << row.kind;
        EXPECT_EQ(moveable_geometry_of(row.kind)->x, kStart[0] + 320) << row.kind;
        EXPECT_EQ(moveable_geometry_of(row.kind)->z, kStart[2] + 640) << row.kind;
        TearDown();
    }
}

TEST_F(Vehicles, ASlidingVehicleMarksTracksBehindItsRearWheels)
{
    // Wheels at (400, -300) and (-400, -300) before turning, heading 0,
    // alpha 50: centres ((x + dx) >> 5, (z + dz) >> 5), edges +- the half
    // width on x. z is chosen so that z - 300 is a whole unit.
    struct Row {
        int32_t kind, halfWidth;
    } const rows[] = {{3, 4}, {4, 5}};
    const int32_t x = 2048 * 32, z = 31744 + 300;
    for (const Row &row : rows) {
        SetUp();
        reset_track_marks();
        spawn_vehicle(row.kind, &model.head, x, 0, z, 0);
        currentDigger = (uint8_t)row.kind;
        vehicle_of(row.kind)->inst.state.sliding = 1;
        update(row.kind);
        const TrackEntry &e = trackMarks.ring[trackMarks.newest];
        const int16_t left = (x + 400) >> 5, right = (x - 400) >> 5, along = 31744 >> 5;
        const int16_t expected[4][2] = {{(int16_t)(left + row.halfWidth), along},
                                        {(int16_t)(left - row.halfWidth), along},
                                        {(int16_t)(right + row.halfWidth), along},
                                        {(int16_t)(right - row.halfWidth), along}};
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(e.points[k][0], expected[k][0]) << row.kind << " point " << k;
            EXPECT_EQ(e.points[k][2], expected[k][1]) << row.kind << " point " << k;
        }
        EXPECT_EQ(e.alpha[0], 50) << row.kind;
        EXPECT_EQ(e.alpha[1], 50) << row.kind;
        EXPECT_EQ(e.style, 0) << row.kind;
        TearDown();
    }
}

TEST_F(Vehicles, PullingBackBrakesByTheKindsStep)
{
    // From the same speed on the flat, a frame with the stick pulled back
    // ends lower than a frame with it centred by exactly the brake step.
    struct Row {
        int32_t kind, brake;
    } const rows[] = {{1, 20}, {3, 20}, {4, 20}, {5, 8}};
    for (const Row &row : rows) {
        int32_t after[2] = {};
        for (int pulled = 0; pulled < 2; pulled++) {
            SetUp();
            spawn(row.kind);
            padStickY = 80;
            for (int n = 0; n < 10; n++)
                update(row.kind);
            ASSERT_GT(playerSpeed, 100) << row.kind;
            padStickY = pulled ? -80 : 0;
            update(row.kind);
            after[pulled] = playerSpeed;
            TearDown();
        }
        EXPECT_EQ(after[0] - after[1], row.brake) << row.kind;
    }
}

// The vehicles on the test model with one point and one collision sphere,
// with the texture directory loaded for the effects that carry a palette.
class VehicleContacts : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        flat_digger_world(1);
        textures_reset();
        drive_with_dma([] { load_texture_directory(); });
        reset_effect_caches();
        clear_ride_links();
        vehicles_reset();
        chaseCamera = ChaseCamera{};
        reset_animation_lists();
        levelKind = 1;
    }
    void TearDown() override
    {
        vehicles_reset();
        currentDigger = 0;
        controller_reset();
        modelTrianglesEnd = modelTriangles;
        reset_effect_caches();
        level_world_reset();
        EffectRomTest::TearDown();
    }
    // A fresh row on the same world (the texture directory stays).
    void next_row()
    {
        vehicles_reset();
        clear_collision_spheres();
        clear_model_points();
        clear_ride_links();
        driving_reset();
        ground_reset();
        controller_reset();
        reset_effect_caches();
        reset_animation_lists();
        modelTrianglesEnd = modelTriangles;
        frameParity = 0;
    }
    void spawn(int32_t kind)
    {
        make_model(&model, 128);
        spawn_vehicle(kind, &model.head, kStart[0], kStart[1], kStart[2], 0);
        currentDigger = (uint8_t)kind;
    }
    TinyModel model;
};

// A one-sided wall 5 whole units to the vehicle's +x (plane x = 2053, the
// record's angle 1024, so the window is 0-2048 from the vehicle's side).
void one_sided_wall(uint8_t solid, uint8_t source)
{
    uint8_t rec[20] = {};
    const int16_t v[9] = {2053, -500, 500, 2053, -500, 1500, 2053, 1500, 500};
    for (int i = 0; i < 9; i++) {
        rec[2 * i] = (uint8_t)((uint16_t)v[i] >> 8);
        rec[2 * i + 1] = (uint8_t)v[i];
    }
    rec[18] = 1024 >> 8;
    modelTriangles[0] = {};
    make_collision_triangle(&modelTriangles[0], rec, 0, solid, source, 0, 0, 0, 0);
    modelTriangles[0].active = 1;
    modelTrianglesEnd = modelTriangles + 1;
}

TEST_F(VehicleContacts, AWallTouchedFromItsOpenSideLeavesTheDriveAlone)
{
    // Full throttle for one frame. From the open side nothing answers: the
    // speed is that of open ground and the travel stays 0; from the solid
    // side (or two-sided) the travel is pushed to the window's edge, 120,
    // and the speed is 3 less.
    const struct {
        int32_t kind;
        int8_t wall; // -1 none, else the solid side
        uint8_t source;
        uint8_t collided;
        uint16_t travel;
    } rows[] = {
        {3, -1, 0, 0, 0}, {3, 0, 0, 0, 0}, {3, 1, 0, 1, 120}, {3, 0, 1, 1, 120},
        {4, -1, 0, 0, 0}, {4, 0, 0, 0, 0}, {4, 1, 0, 1, 120},
        {5, -1, 0, 0, 0}, {5, 0, 0, 0, 0}, {5, 1, 0, 1, 120},
        {1, -1, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 1, 0, 1, 120},
    };
    int16_t open = 0;
    for (const auto &row : rows) {
        next_row();
        spawn(row.kind);
        if (row.wall >= 0)
            one_sided_wall((uint8_t)row.wall, row.source);
        padStickY = 80;
        frameParity ^= 1;
        switch (row.kind) {
        case 1:
            update_digger1();
            break;
        case 3:
            update_digger3();
            break;
        case 4:
            update_digger4();
            break;
        default:
            update_digger5();
            break;
        }
        const Vehicle &w = *vehicle_of(row.kind);
        const int16_t speed = w.inst.state.speed;
        if (row.wall < 0)
            open = speed;
        EXPECT_EQ(w.collided, row.collided) << row.kind << " " << int(row.wall) << int(row.source);
        EXPECT_EQ(w.inst.state.travelHeading, row.travel) << row.kind << " " << int(row.wall) << int(row.source);
        EXPECT_EQ(speed, row.collided ? std::max(open - 3, 0) : open) << row.kind << " " << int(row.wall);
    }
}

// A standing building part where the wall stood (x = 2053, deflecting from
// either side): kind 1 runs its building pass before it answers the hit, so
// the part turns its travel to the window's edge and slows it as a wall
// would; a touch that destroys nothing leaves the part standing.
TEST_F(VehicleContacts, Kind1AnswersAStandingBuildingPartInTheSameFrame)
{
    const building_fixture::ModelDesc desc = building_fixture::standing_wall_part(2053);
    for (const bool standing : {false, true}) {
        next_row();
        buildings_reset();
        building_fixture::Image image = building_fixture::make_model(desc);
        if (standing)
            building_fixture::place(image.model, 8, 2053, 0, 1000);
        spawn(1);
        padStickY = 80;
        frameParity ^= 1;
        update_digger1();
        const Vehicle &w = *vehicle_of(1);
        EXPECT_EQ(w.collided, standing ? 1 : 0);
        EXPECT_EQ(w.inst.state.travelHeading, standing ? 120 : 0);
        if (standing) {
            EXPECT_LT(buildingStates[0].damage[1], 100);
        }
        buildings_reset();
    }
}

TEST_F(VehicleContacts, PuffsAndTheFlameStayWhereTheirPointStood)
{
    // Kind 4 sliding: a puff (row 5, 200000) at point 1, in the late list;
    // kind 3 boosting: the flame (row 16, 100000) at point 1, in the early
    // list. Both depth tested, taken once: a free effect at the point's
    // position x 2048 that never moves and never bounces.
    const struct {
        int32_t kind;
        int32_t row, scale;
        uint8_t late;
    } rows[] = {{4, 5, 200000, 1}, {3, 16, 100000, 0}};
    for (const auto &row : rows) {
        next_row();
        spawn(row.kind);
        vehicle_of(row.kind)->inst.state.sliding = row.kind == 4;
        holdL = row.kind == 3;
        const ModelPointRecord *p = get_collision_point(row.kind, 1);
        ASSERT_NE(p, nullptr);
        const int32_t at[3] = {p->x, p->y, p->z};
        if (row.kind == 3)
            update_digger3();
        else
            update_digger4();
        holdL = 0;
        int found = 0;
        for (const EffectSlot &e : effects.slots) {
            if (!e.active || e.descriptor != effect_table_row(row.row) || e.scale != row.scale)
                continue;
            found++;
            EXPECT_EQ(e.mode, 0) << row.kind;
            EXPECT_EQ(e.x, at[0] * 2048) << row.kind;
            EXPECT_EQ(e.y, at[1] * 2048) << row.kind;
            EXPECT_EQ(e.z, at[2] * 2048) << row.kind;
            EXPECT_EQ(e.vx | e.vy | e.vz | e.ax | e.ay | e.az, 0) << row.kind;
            EXPECT_EQ(e.floor, EFFECT_FIXED_FLOOR) << row.kind;
            EXPECT_EQ(e.depthTested, 1) << row.kind;
            EXPECT_EQ(e.lateList, row.late) << row.kind;
        }
        EXPECT_EQ(found, 1) << row.kind;
    }
}

TEST_F(VehicleContacts, SlidePuffsWaitForRoomAmongTheLiveEffects)
{
    // Kind 3 sliding: two puffs (170000) with at most 14 effects live; kind
    // 4: one (200000) with at most 13; kind 4 starting to move: one
    // (120000) whatever is live.
    const struct {
        int32_t kind;
        int32_t live;
        uint8_t starting;
        int32_t scale, puffs;
    } rows[] = {
        {3, 0, 0, 170000, 2},  {3, 14, 0, 170000, 2}, {3, 15, 0, 170000, 0}, {4, 13, 0, 200000, 1},
        {4, 14, 0, 200000, 0}, {4, 0, 1, 120000, 1},  {4, 15, 1, 120000, 1},
    };
    const EffectDescriptor *puff = effect_table_row(EFFECT_ROW_PUFF);
    for (const auto &row : rows) {
        next_row();
        spawn(row.kind);
        DiggerState &s = vehicle_of(row.kind)->inst.state;
        s.sliding = !row.starting;
        s.speed = row.starting ? 50 : 0;
        engineSound.lastSpeed = 0;
        for (int32_t i = 0; i < row.live; i++)
            effects.slots[i].active = 1;
        if (row.kind == 3)
            update_digger3();
        else
            update_digger4();
        int32_t n = 0;
        for (const EffectSlot &e : effects.slots)
            n += e.active && e.descriptor == puff && e.scale == row.scale;
        EXPECT_EQ(n, row.puffs) << row.kind << " live " << row.live << " starting " << int(row.starting);
        for (int32_t i = 0; i < row.live; i++)
            effects.slots[i] = EffectSlot{};
    }
}

} // namespace

namespace {

TEST_F(Vehicles, AParkedVehiclesMoveStandsItLevelOnWhatLiesUnderItsPoints)
{
    // Kind 1 parked, lifted and tilted, over no ground at all: each contact
    // point's ground is then the reference height, so its parked move
    // stands it level there, all nine heights alike, surface average 0.
    spawn(1);
    spawn(3);
    Vehicle &w = *vehicle_of(1);
    const int32_t lifted = w.inst.position[1] + 3000;
    w.inst.position[1] = lifted;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            w.inst.state.pointHeight[i][j] = 700 + 10 * i + j;
    w.inst.state.surfaceAverage = 7;
    moveable_geometry_of(1)->selfMove = 1;
    move_parked_diggers();
    EXPECT_EQ(w.inst.position[1], lifted);
    EXPECT_EQ(moveable_geometry_of(1)->y, lifted);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(w.inst.state.pointHeight[i][j], lifted) << i << " " << j;
    EXPECT_EQ(w.inst.state.surfaceAverage, 0);
}

TEST_F(Vehicles, Kind5SeeksBothTurretAnimationsByTheCameraYaw)
{
    // Spawned facing the camera (yaw 0, heading 0: reference 0); then the
    // camera turns: b = yaw x 4096 / 360, key (b mod 2048) / 85.
    const struct {
        float yaw;
        int key;
    } rows[] = {{90.0f, 12}, {200.0f, 2}, {45.0f, 6}};
    for (const auto &row : rows) {
        SetUp();
        chaseCamera.yaw = 0.0f;
        spawn(5, 0);
        std::vector<AnimationSlot *> turret;
        for (const TextureAnimationRecord &r : textureAnimationRecords)
            if (r.kind == 5)
                turret.push_back(find_owner_anim_slot(&r));
        ASSERT_EQ(turret.size(), 2u);
        chaseCamera.yaw = row.yaw;
        update(5);
        for (size_t n = 0; n < turret.size(); n++) {
            ASSERT_NE(turret[n], nullptr);
            EXPECT_EQ(turret[n]->keyIndex, row.key) << row.yaw << " turret animation " << n;
        }
        TearDown();
    }
}

} // namespace
