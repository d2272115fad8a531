// The wrecking machine (kind 6) on open ground: the boom's limits, the
// swing, the strike and the leave test, and a blocked frame stopping the
// boom and the swing and restarting the strike. It never moves.
#include "src/wrecker.h"

#include "src/chase_camera.h"
#include "src/level_sections.h"
#include "src/model_points.h"
#include "src/models.h"
#include "src/buildings.h"
#include "src/collision.h"
#include "support/building_fixture.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"
#include "src/plain_diggers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int32_t kX = 2400 * 32, kZ = 1300 * 32;

class WreckerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.start();
        flat_digger_world(18);
        wrecker_reset();
        make_model(&model, 128);
        spawn_digger6(&model.head, kX, 0, kZ, 0);
        currentDigger = 6;
        enter_digger6();
    }
    void TearDown() override
    {
        currentDigger = 0;
        holdA = holdB = holdL = holdR = holdDLeft = holdDRight = 0;
        wrecker_reset();
        digger_modules_reset();
        models_reset();
        level_world_reset();
        rig.stop();
    }
    void frame()
    {
        frameParity ^= 1;
        update_digger6();
    }
    AnimationSlot &slot(int n) { return wrecker()->inst.slots[n]; }
    // Voices of sound id still playing (not released) 20 ms on: the test
    // sound's wave lasts about 90 ms, so only a stop ends it that soon.
    int sounding(int id)
    {
        rig.run_until(sound_player_time() + 20000);
        int32_t free_count = 0, busy_count = 0, n = 0;
        for (SoundState *s = count_sound_states(&free_count, &busy_count); s; s = s->newer)
            n += s->sound == &rig.sounds[id - 1] && s->state == 1;
        return n;
    }
    DiggerState &state() { return wrecker()->inst.state; }

    SoundRig rig;
    TinyModel model, other;
};

TEST_F(WreckerTest, ABoomRisesTo09AndBLowersItTo01)
{
    holdA = 1;
    int n = 0;
    while (slot(5).phase <= 0.9f && n++ < 2000)
        frame();
    ASSERT_GT(slot(5).phase, 0.9f);
    const float top = slot(5).phase;
    EXPECT_LT(top, 0.95f);
    for (int k = 0; k < 20; k++)
        frame();
    EXPECT_EQ(slot(5).phase, top) << "held at the top";
    EXPECT_EQ(slot(5).speed, 0);
    holdA = 0;
    holdB = 1;
    n = 0;
    while (slot(5).phase >= 0.1f && n++ < 2000)
        frame();
    ASSERT_LT(slot(5).phase, 0.1f);
    const float bottom = slot(5).phase;
    EXPECT_GT(bottom, 0.05f);
    for (int k = 0; k < 20; k++)
        frame();
    EXPECT_EQ(slot(5).phase, bottom);
    EXPECT_EQ(playerSpeed, 0);
    EXPECT_EQ(playerX, kX);
    EXPECT_EQ(playerZ, kZ);
}

TEST_F(WreckerTest, LStrikesAndTheDriverWaitsForItsEnd)
{
    EXPECT_EQ(can_leave_digger6(), 1);
    holdL = 1;
    frame();
    holdL = 0;
    EXPECT_EQ(state().kindByte161, 1);
    EXPECT_EQ(slot(2).state, 1);
    EXPECT_EQ(slot(2).loopCount, 1);
    EXPECT_EQ(can_leave_digger6(), 0);
    int n = 0;
    while (state().kindByte161 && n++ < 5000)
        frame();
    EXPECT_EQ(slot(2).state, 0);
    EXPECT_EQ(can_leave_digger6(), 1);
}

TEST_F(WreckerTest, TheSwingRunsWhileTheDPadIsHeld)
{
    const struct {
        uint8_t left, right;
        uint8_t speed, direction;
    } rows[] = {{1, 0, 1, 0}, {0, 1, 1, 1}, {0, 0, 0, 0}};
    for (const auto &row : rows) {
        holdDLeft = row.left;
        holdDRight = row.right;
        frame();
        EXPECT_EQ(slot(4).speed, row.speed);
        if (row.speed) {
            EXPECT_EQ(slot(4).direction, row.direction);
        }
    }
}

TEST_F(WreckerTest, ABlockedFrameStopsTheBoomAndTheSwingAndRestartsTheStrike)
{
    holdA = 1;
    holdDLeft = 1;
    frame();
    ASSERT_EQ(slot(5).speed, 1);
    ASSERT_EQ(slot(4).speed, 1);
    state().kindByte162 = 1;
    frame();
    EXPECT_EQ(slot(5).speed, 0);
    EXPECT_EQ(slot(4).speed, 0);
    EXPECT_EQ(slot(2).state, 1);
    EXPECT_EQ(state().kindByte161, 1);
    EXPECT_EQ(can_leave_digger6(), 0);
}

TEST_F(WreckerTest, OnLevel17TheGroundUnderTheToolSphereRestartsTheStrike)
{
    // The tool (key 6, radius 957) stands at (100, 0, 100) whole units, the
    // machine's own sphere at (2400, 0, 1300); a triangle of the level's
    // second list lies under one of them, or none.
    static int16_t underTool[10] = {0, 0, 0, 400, 0, 0, 0, 0, 400, 0};
    static int16_t underMachine[10] = {2300, 0, 1200, 2600, 0, 1200, 2300, 0, 1500, 0};
    // Only the ground under the centre counts: a triangle within the
    // sphere's reach (957 is about 30 units) but not under its centre does
    // not, nor one under the centre with x and z swapped.
    static int16_t nearTool[10] = {110, 0, 110, 300, 0, 110, 110, 0, 300, 0};
    static int16_t narrow[10] = {0, 0, 200, 100, 0, 200, 50, 0, 400, 0};
    const struct {
        int32_t level;
        int16_t *triangle;
        int32_t toolX, toolZ;
        uint8_t striking;
    } rows[] = {
        {17, underTool, 100, 100, 1},
        {17, underMachine, 100, 100, 0},
        {17, nullptr, 100, 100, 0},
        {18, underTool, 100, 100, 0},
        {17, nearTool, 100, 100, 0},
        {17, narrow, 50, 300, 1},
        {17, narrow, 300, 50, 0},
    };
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        levelno = row.level;
        CollisionSphere *free = collisionSpheres;
        while (free->state != SPHERE_FREE)
            free++;
        *free = {row.toolX * 32, 0, row.toolZ * 32, 957, 2, 6, SPHERE_POSITIONED};
        if (row.triangle) {
            levelState.terrainTriangles2Start = (uint8_t *)row.triangle;
            levelState.terrainTriangles2End = (uint8_t *)(row.triangle + 10);
        }
        frame();
        EXPECT_EQ(state().kindByte161, row.striking) << row.level << " " << (row.triangle == underTool);
        EXPECT_EQ(slot(2).state, row.striking) << row.level;
        levelState.terrainTriangles2Start = levelState.terrainTriangles2End = nullptr;
    }
}

TEST_F(WreckerTest, TheToolLeavesAStrikeStandingAtItsEnd)
{
    // Slot 2 at its end is key 1 with its phase x 100 rounded to 100.
    static int16_t underTool[10] = {0, 0, 0, 400, 0, 0, 0, 0, 400, 0};
    const struct {
        int16_t key;
        float phase;
        uint8_t striking;
    } rows[] = {{1, 1.0f, 0}, {1, 0.996f, 0}, {1, 0.994f, 1}, {0, 1.0f, 1}, {2, 1.0f, 1}};
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        levelno = 17;
        CollisionSphere *free = collisionSpheres;
        while (free->state != SPHERE_FREE)
            free++;
        *free = {100 * 32, 0, 100 * 32, 957, 2, 6, SPHERE_POSITIONED};
        levelState.terrainTriangles2Start = (uint8_t *)underTool;
        levelState.terrainTriangles2End = (uint8_t *)(underTool + 10);
        slot(2).keyIndex = row.key;
        slot(2).phase = row.phase;
        frame();
        EXPECT_EQ(state().kindByte161, row.striking) << row.key << " " << row.phase;
        levelState.terrainTriangles2Start = levelState.terrainTriangles2End = nullptr;
    }
}

TEST_F(WreckerTest, EachMovementPlaysItsLoopWhileItRuns)
{
    // Boom 111 while A or B moves it, swing 110 while the D-pad is held,
    // strike 109 from L until the strike has ended.
    const struct {
        uint8_t *hold;
        int sound;
    } rows[] = {{&holdA, 111}, {&holdDLeft, 110}, {&holdDRight, 110}, {&holdL, 109}};
    const int sounds[] = {109, 110, 111};
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        *row.hold = 1;
        frame();
        for (int id : sounds)
            EXPECT_EQ(sounding(id), id == row.sound) << row.sound << " " << id;
        *row.hold = 0;
        int n = 0;
        while (state().kindByte161 && n++ < 5000)
            frame();
        frame();
        for (int id : sounds)
            EXPECT_EQ(sounding(id), 0) << row.sound << " " << id;
    }
}

TEST_F(WreckerTest, SpawnAndEnterWriteTheKindsValues)
{
    const int16_t contact[3][2] = {{80, 80}, {-80, 80}, {80, -80}};
    const int16_t mount[3][2] = {{90, 90}, {-90, 90}, {90, -90}};
    for (int p = 0; p < 3; p++)
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(state().contactOffset[p][k], contact[p][k]) << p << "," << k;
            EXPECT_EQ(state().mountOffset[p][k], mount[p][k]) << p << "," << k;
        }
    EXPECT_EQ(state().kindByte161, 0);
    EXPECT_EQ(state().kindByte162, 0);
    EXPECT_EQ(chaseCamera.distance, 6000);
    EXPECT_EQ(chaseCamera.heightOffset, 9000);
    // Strike (2) once at speed 1 and back; swing (4) looping; boom (5) back and forth.
    const struct {
        int n;
        uint8_t speed, direction, endMode;
    } slots[] = {{2, 1, 0, 1}, {4, 0, 0, 0}, {5, 0, 0, 1}};
    for (const auto &s : slots) {
        EXPECT_EQ(slot(s.n).speed, s.speed) << s.n;
        EXPECT_EQ(slot(s.n).direction, s.direction) << s.n;
        EXPECT_EQ(slot(s.n).endMode, s.endMode) << s.n;
    }
}

TEST_F(WreckerTest, ItsLightIsTakenWhereItStands)
{
    // A full-light zone of radius 10 units round the machine, one off it
    // along z only: the machine is lit by the first and not the second.
    frame();
    const int32_t *at = wrecker()->inst.position;
    const int32_t offsets[] = {0, 20 * 32};
    const uint32_t lights[] = {77, ambientLight};
    for (int k = 0; k < 2; k++) {
        light_zone_round(at[0], at[1], at[2] + offsets[k], 6);
        frame();
        ASSERT_NE(moveable_geometry_of(6), nullptr);
        EXPECT_EQ(moveable_geometry_of(6)->light, (int32_t)lights[k]) << k;
    }
    lightZonesEnd = lightZones;
}

TEST_F(WreckerTest, ItsModelPointFollowsIt)
{
    // The model's one point lies on its vertical axis.
    frame();
    const ModelPointRecord *p = get_collision_point(6, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->key, 6);
    EXPECT_NEAR(p->x, wrecker()->inst.position[0], 32);
    EXPECT_NEAR(p->z, wrecker()->inst.position[2], 32);
}

} // namespace

namespace {

// A wall 5 whole units to the machine's +x (plane x = 2405, solid from its
// side), as a level triangle or as one standing building part.
constexpr int16_t kWall[9] = {2405, -500, 800, 2405, -500, 1800, 2405, 1500, 800};

void level_wall()
{
    uint8_t rec[20] = {};
    for (int i = 0; i < 9; i++) {
        rec[2 * i] = (uint8_t)((uint16_t)kWall[i] >> 8);
        rec[2 * i + 1] = (uint8_t)kWall[i];
    }
    rec[18] = 1024 >> 8;
    modelTriangles[0] = {};
    make_collision_triangle(&modelTriangles[0], rec, 0, 1, 0, 0, 0, 0, 0);
    modelTriangles[0].active = 1;
    modelTrianglesEnd = modelTriangles + 1;
}

} // namespace

// Only the tool's and the buildings' blocking hits stop the machine: a level
// wall it touches narrows its window but leaves the boom running.
TEST_F(WreckerTest, OnlyABuildingPartStopsTheMachine)
{
    building_fixture::ModelDesc desc;
    desc.radius = 300;
    desc.toughness = 250;
    desc.tops = {1500};
    const uint8_t tags[5] = {1, 1, 1, 0, 1};
    building_fixture::Triangle a{{kWall[0], kWall[1], kWall[2], kWall[3], kWall[4], kWall[5], kWall[6], kWall[7],
                                  kWall[8]},
                                 1024,
                                 {}};
    memcpy(a.tags, tags, 5);
    desc.triangles = {a};
    building_fixture::Image image = building_fixture::make_model(desc);
    const struct {
        const char *what;
        bool wall, building;
        uint8_t struck;
    } rows[] = {{"open ground", false, false, 0}, {"a level wall", true, false, 0}, {"a building part", false, true, 1}};
    for (const auto &row : rows) {
        buildings_reset();
        modelTrianglesEnd = modelTriangles;
        if (row.wall)
            level_wall();
        if (row.building)
            building_fixture::place(image.model, 8, 2405, 0, 1300);
        frame();
        EXPECT_EQ(state().kindByte162, row.struck) << row.what;
        EXPECT_EQ(collision.narrowed, row.wall || row.building ? 1 : 0) << row.what;
    }
    buildings_reset();
    modelTrianglesEnd = modelTriangles;
}

namespace {

TEST_F(WreckerTest, LeavingStopsAllThreeLoops)
{
    holdA = holdDLeft = holdL = 1;
    frame();
    holdA = holdDLeft = holdL = 0;
    for (int id : {109, 110, 111})
        ASSERT_EQ(sounding(id), 1) << id;
    leave_digger6();
    for (int id : {109, 110, 111})
        EXPECT_EQ(sounding(id), 0) << id;
}

TEST_F(WreckerTest, TheSpawnsOwnFrameReadsNoControls)
{
    TearDown();
    rig.start();
    flat_digger_world(18);
    wrecker_reset();
    holdA = holdL = holdDRight = 1;
    make_model(&model, 128);
    spawn_digger6(&model.head, kX, 0, kZ, 0);
    EXPECT_EQ(state().kindByte161, 0);
    EXPECT_EQ(slot(2).state, 0);
    for (int id : {109, 110, 111})
        EXPECT_EQ(sounding(id), 0) << id;
}

TEST_F(WreckerTest, AnotherDiggerTouchingItLeavesItRunning)
{
    make_model(&other, 128);
    spawn_plain_digger(8, &other.head, kX + 200, 0, kZ + 100, 0);
    frame();
    EXPECT_EQ(collision.diggerTouched, 1);
    EXPECT_EQ(state().kindByte162, 0);
    plain_diggers_reset();
}

} // namespace
