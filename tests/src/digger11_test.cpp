// Kinds 11, 17 and 18: the row of each kind and the throw-back speed off a
// blocking building (values from the rule: magnitude at least 80, turned
// round and halved).
#include "src/digger11.h"

#include <gtest/gtest.h>
#include "src/chase_camera.h"
#include "src/digger.h"
#include "src/draw_passes.h"
#include "src/engine_sound.h"
#include "src/fixed_math.h"
#include "src/ground.h"
#include "src/collision.h"
#include "src/buildings.h"
#include "src/level_sections.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "support/building_fixture.h"
#include "support/hand_driver.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"
#include "support/shadow_record.h"
#include <cstring>

namespace {

TEST(Digger11, RowsByKind)
{
    struct Case {
        int32_t kind, row;
    } cases[] = {{11, 0}, {17, 1}, {18, 2}, {7, 2}, {0, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(digger11_row(c.kind), c.row) << c.kind;
}

TEST(Digger11, ThrowBackSpeed)
{
    struct Case {
        int16_t speed, result;
    } cases[] = {{200, -100}, {40, -40}, {0, -40}, {79, -40}, {80, -40}, {81, -41}, {-30, 40}, {-200, 100}};
    for (const Case &c : cases)
        EXPECT_EQ(digger11_rebound(c.speed), c.result) << c.speed;
}

// The three kinds spawned in one level on open flat ground, 800 units apart
// along x, all facing +z.
class Digger11Drive : public ::testing::Test {
protected:
    static constexpr int32_t kKinds[3] = {11, 17, 18};
    static constexpr int32_t kZ = 1300 * 32;
    static int32_t x_of(int row) { return (800 + 800 * row) * 32; }
    void SetUp() override
    {
        rig.start();
        flat_digger_world(12);
        reset_shadow_records();
        digger11_reset();
        for (int row = 0; row < 3; row++) {
            make_model(&models[row], 128);
            spawn_digger11(kKinds[row], &models[row].head, x_of(row), 0, kZ, 0);
        }
    }
    void TearDown() override
    {
        currentDigger = 0;
        holdL = holdR = 0;
        padStickX = padStickY = 0;
        digger11_reset();
        digger_modules_reset();
        engine_sound_reset();
        models_reset();
        level_world_reset();
        reset_shadow_records();
        rig.stop();
    }
    // One frame of the driven kind through the game's dispatch.
    void frame(int8_t x = 0, int8_t y = 0)
    {
        padStickX = x;
        padStickY = y;
        frameParity ^= 1;
        update_digger();
    }
    static DiggerState &state(int row) { return digger11Rows[row].inst.state; }
    static int32_t *pos(int row) { return digger11Rows[row].inst.position; }

    SoundRig rig;
    TinyModel models[3];
};

TEST_F(Digger11Drive, EachRowHoldsItsKindsValues)
{
    const int16_t contact[3][2] = {{80, 80}, {-80, 80}, {80, -80}};
    const int16_t mount[3][2] = {{90, 90}, {-90, 90}, {90, -90}};
    const int16_t gears[5][3] = {{-180, 0, 1}, {0, 80, 1}, {80, 140, 1}, {140, 190, 1}, {190, 250, 1}};
    for (int row = 0; row < 3; row++) {
        const DiggerState &s = state(row);
        EXPECT_EQ(memcmp(s.contactOffset, contact, sizeof contact), 0) << row;
        EXPECT_EQ(memcmp(s.mountOffset, mount, sizeof mount), 0) << row;
        EXPECT_EQ(memcmp(s.gearRow, gears, sizeof gears), 0) << row;
        ASSERT_NE(bounding_sphere_of((uint8_t)kKinds[row]), nullptr) << row;
        EXPECT_EQ(bounding_sphere_of((uint8_t)kKinds[row])->radius, (100 * (35000 * 32)) >> 16) << row;
        EXPECT_EQ(pos(row)[0], x_of(row));
        const ShadowRecord *shadow = shadow_record_of((uint8_t)kKinds[row]);
        ASSERT_NE(shadow, nullptr) << row;
        EXPECT_EQ(shadow->renderDistance, 150.0f);
        EXPECT_EQ(shadow->halfWidth, 45);
        EXPECT_EQ(shadow->halfLength, 45);
    }
    currentDigger = 18;
    frame();
    EXPECT_EQ(ground.landingThreshold, 60);
    EXPECT_EQ(ground.bounceDivisor, 4);
    EXPECT_EQ(ground.gravity, -2.0f * 2.0f);
}

TEST_F(Digger11Drive, TheDriverMovesOnlyItsOwnRowAndTheStickDoesNotSteer)
{
    const int8_t sides[] = {0, 80, -80};
    for (int row = 0; row < 3; row++)
        for (int8_t side : sides) {
            TearDown();
            SetUp();
            currentDigger = (uint8_t)kKinds[row];
            enter_digger11();
            for (int n = 0; n < 30; n++)
                frame(side, 80);
            for (int other = 0; other < 3; other++) {
                EXPECT_EQ(pos(other)[0], x_of(other)) << row << " " << other << " " << int(side);
                EXPECT_EQ(state(other).heading, 0) << row << " " << other;
                if (other == row) {
                    EXPECT_GT(pos(other)[2], kZ + 32) << row << " " << int(side);
                    EXPECT_GT(state(other).speed, 0) << row;
                    EXPECT_EQ(playerZ, pos(other)[2]) << row;
                } else {
                    EXPECT_EQ(pos(other)[2], kZ) << row << " " << other;
                    EXPECT_EQ(state(other).speed, 0) << row << " " << other;
                }
            }
        }
}

TEST_F(Digger11Drive, EnteringSetsTheCameraAndTheEngineAndLHoldsTheExtraLoop)
{
    currentDigger = 17;
    chaseCamera.distance = chaseCamera.heightOffset = 1;
    enter_digger11();
    EXPECT_EQ(chaseCamera.distance, 3000);
    EXPECT_EQ(chaseCamera.heightOffset, 0);
    EXPECT_EQ(rig.playing(114), 1);
    EXPECT_EQ(rig.playing(113), 0);
    holdL = 1;
    frame();
    EXPECT_EQ(rig.playing(113), 1);
}

TEST_F(Digger11Drive, LeavingEachKindParksItsRowInBothBuffers)
{
    // Each of the three kinds leaves through the one module, which keeps
    // the parked pose in both bone buffers.
    for (int row = 0; row < 3; row++) {
        TearDown();
        SetUp();
        currentDigger = (uint8_t)kKinds[row];
        inVehicle = 1;
        enter_digger11();
        for (int n = 0; n < 5; n++)
            frame(0, 80);
        Digger11Row &r = digger11Rows[row];
        memset(r.inst.bones[1], 0x3C, DIGGER11_BONE_BYTES);
        set_hand_driver(true);
        leave_digger();
        set_hand_driver(false);
        EXPECT_EQ(currentDigger, 0) << row;
        EXPECT_EQ(memcmp(r.inst.bones[0], r.inst.bones[1], DIGGER11_BONE_BYTES), 0) << row;
        inVehicle = 0;
    }
}

TEST_F(Digger11Drive, TheEnginePitchIsTheSpeedOverThirtyTwo)
{
    // Set from the speed before this frame's speed update.
    const struct {
        int16_t speed, pitch;
    } rows[] = {{200, 6}, {-100, 3}, {31, 0}, {32, 1}, {-32, 1}, {250, 7}};
    currentDigger = 11;
    for (const auto &row : rows) {
        engineSound.lastSpeed = 999;
        state(0).speed = row.speed;
        frame();
        EXPECT_EQ(engineSound.lastSpeed, row.pitch) << row.speed;
    }
}

// The tilt of a rise over a half size of 160, as a 12-bit angle.
int32_t tilt160(int32_t rise)
{
    const int32_t a = atan_ratio((uint32_t)((int64_t)std::abs(rise) * 65536 / 160)) >> 4;
    return rise < 0 ? -a : a;
}

TEST_F(Digger11Drive, OnGroundSlopingAcrossItTheBodyRollsOverItsHalfWidth)
{
    // A plane falling kx per unit of x and kz per unit of z. Point 0 sits
    // at (+80, +80) from the centre, point 1 at (-80, +80) and point 2 at
    // (+80, -80): point 1 stands 160 kx above point 0 and point 2 160 kz.
    // The shadow drawn under it lies at the body's roll and pitch.
    const int32_t x0 = x_of(0), z0 = kZ, y0 = 50000;
    const struct {
        int32_t kxNum, kxDen, kzNum, kzDen;
    } rows[] = {{1, 1, 1, 4}, {3, 5, -1, 2}, {-1, 2, 3, 5}};
    static FloorTriangle floor[1];
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        auto height = [&](int32_t dx, int32_t dz) {
            return y0 - dx * row.kxNum / row.kxDen - dz * row.kzNum / row.kzDen;
        };
        const int32_t corners[3][2] = {{-20000, -20000}, {40000, -20000}, {-20000, 40000}};
        for (int i = 0; i < 3; i++) {
            floor[0].vertex[i][0] = x0 + corners[i][0];
            floor[0].vertex[i][1] = height(corners[i][0], corners[i][1]);
            floor[0].vertex[i][2] = z0 + corners[i][1];
        }
        floor[0].surface = 0;
        floorTrianglesStart = floor;
        floorTrianglesEnd = floor + 1;
        spawn_digger11(11, &models[0].head, x0, y0, z0, 0);
        currentDigger = 11;
        // Settled: every point on the plane.
        for (int n = 0; n < 60 && (n < 2 || state(0).airborne[0] || state(0).airborne[1] || state(0).airborne[2]); n++)
            frame();
        frame();
        const int32_t roll = 160 * row.kxNum / row.kxDen, pitch = 160 * row.kzNum / row.kzDen;
        ASSERT_EQ(pos(0)[0], x0);
        ASSERT_EQ(state(0).pointHeight[1][0] - state(0).pointHeight[0][0], roll) << row.kxNum;
        ASSERT_EQ(state(0).pointHeight[2][0] - state(0).pointHeight[0][0], pitch) << row.kzNum;
        const ShadowRecord *shadow = shadow_record_of(11);
        ASSERT_NE(shadow, nullptr);
        EXPECT_EQ(shadow->tiltZ, (int16_t)-tilt160(roll)) << roll;
        EXPECT_EQ(shadow->tiltX, (int16_t)tilt160(pitch)) << pitch;
        floorTrianglesStart = floorTrianglesEnd = nullptr;
    }
}

TEST_F(Digger11Drive, TheSpawnSettlesEachContactPointWhereItsHeadingPutsIt)
{
    // A sloping top (x falls 1 a unit, z rises 2) under the spawn: each
    // point settles at the plane's height under its offset turned by the
    // spawn's heading. The spawn's own frame then moves the settled
    // heights one place down the history.
    const int32_t x0 = x_of(0), z0 = kZ, y0 = 50000;
    auto height = [&](int32_t dx, int32_t dz) { return y0 - dx + 2 * dz; };
    const int32_t corners[3][2] = {{-20000, -20000}, {40000, -20000}, {-20000, 40000}};
    ObjectTopTriangle top{};
    for (int i = 0; i < 3; i++) {
        top.world[i][0] = x0 + corners[i][0];
        top.world[i][1] = height(corners[i][0], corners[i][1]);
        top.world[i][2] = z0 + corners[i][1];
    }
    const int16_t offsets[3][2] = {{80, 80}, {-80, 80}, {80, -80}};
    for (uint16_t heading : {1024, 3072, 512}) {
        SCOPED_TRACE(heading);
        TearDown();
        SetUp();
        ground.objectTops[0] = top;
        ground.objectTopsEnd = ground.objectTops + 1;
        spawn_digger11(11, &models[0].head, x0, y0, z0, heading);
        for (int i = 0; i < 3; i++) {
            int32_t dx, dz;
            rotate_point(offsets[i][0], offsets[i][1], heading, &dx, &dz);
            EXPECT_EQ(state(0).pointHeight[i][1], height(dx, dz)) << i;
        }
        clear_object_tops();
    }
}

TEST_F(Digger11Drive, TouchingAnotherDiggerNarrowsThisFramesCollision)
{
    // Kind 17 parked beside kind 11; kind 11's spheres reach it. The touch
    // is taken against this frame's collision record: the window narrows,
    // its frame is this one, and the hit reaches the copy the building
    // contact reads next frame.
    spawn_digger11(17, &models[1].head, x_of(0) + 1200, 0, kZ + 300, 0);
    const uint32_t frames = unpausedFrameCount;
    currentDigger = 11;
    enterRequest = 0;
    unpausedFrameCount = 4321;
    frame();
    // The record holds this frame's place (x and z apart), and the place
    // is published for the row's kind.
    EXPECT_EQ(collision.key, 11);
    EXPECT_EQ(collision.x, pos(0)[0]);
    EXPECT_EQ(collision.y, pos(0)[1]);
    EXPECT_EQ(collision.z, pos(0)[2]);
    ASSERT_NE(moveable_geometry_of(11), nullptr);
    EXPECT_EQ(moveable_geometry_of(11)->x, pos(0)[0]);
    EXPECT_EQ(moveable_geometry_of(11)->y, pos(0)[1]);
    EXPECT_EQ(moveable_geometry_of(11)->z, pos(0)[2]);
    EXPECT_EQ(collision.diggerTouched, 1);
    EXPECT_FALSE(deflection_window_open());
    EXPECT_EQ(collision.narrowed, 1);
    EXPECT_EQ(collision.deflectionFrame, 4321u);
    EXPECT_GT(hitKinds2.count, 0);
    EXPECT_EQ(enterRequest, 17);
    // Far apart, nothing is touched and the window stays open.
    TearDown();
    SetUp();
    currentDigger = 11;
    unpausedFrameCount = 4400;
    collision.deflectionFrame = 17;
    frame();
    EXPECT_EQ(collision.diggerTouched, 0);
    EXPECT_TRUE(deflection_window_open());
    EXPECT_EQ(collision.deflectionFrame, 17u);
    EXPECT_EQ(hitKinds2.count, 0);
    unpausedFrameCount = frames;
    enterRequest = 0;
}

TEST_F(Digger11Drive, EachFrameStepsTheRowsAnimation)
{
    // The spawn pose starts slot 0 running forward at speed 100: each
    // frame's update samples it, and the slot moves on through its keys.
    KeyedModel keyed;
    make_keyed_model(&keyed, 0, 3);
    spawn_digger11(17, &keyed.tiny.head, x_of(1), 0, kZ, 0);
    currentDigger = 17;
    const AnimationSlot &slot = digger11Rows[1].inst.slots[0];
    ASSERT_EQ(slot.state, 1);
    float at = static_cast<float>(slot.keyIndex) + slot.phase;
    for (int n = 0; n < 2; n++) {
        frame();
        const float now = static_cast<float>(slot.keyIndex) + slot.phase;
        EXPECT_GT(now, at + 0.1f) << n;
        at = now;
    }
}

TEST_F(Digger11Drive, ABuildingThrowsItBackOnceUntilAFrameIsFree)
{
    // A wall across z 1000 (x 1948 to 2148, 200 high); kind 11 stands just
    // before it facing it, at speed 200.
    using namespace building_fixture;
    ModelDesc d;
    d.radius = 300;
    d.toughness = 2;
    d.tops = {100};
    const uint8_t tags[5] = {1, 1, 1, 0, 1};
    Triangle a{{1948, 0, 1000, 2148, 0, 1000, 1948, 200, 1000}, 2048, {}};
    Triangle b{{2148, 0, 1000, 2148, 200, 1000, 1948, 200, 1000}, 2048, {}};
    memcpy(a.tags, tags, 5);
    memcpy(b.tags, tags, 5);
    d.triangles = {a, b};
    Image wall = make_model(d);
    building_fixture::place(wall.model, 8, 2048, 0, 1000);
    const int32_t x = 2048 * 32, z = 990 * 32;
    spawn_digger11(11, &models[0].head, x, 0, z, 0);
    currentDigger = 11;
    state(0).speed = 200;
    playerZ = -1;
    frame();
    // Thrown back: the frame undone, the speed turned round and halved, not published.
    EXPECT_EQ(pos(0)[2], z);
    EXPECT_LE(state(0).speed, -90);
    EXPECT_GE(state(0).speed, -100);
    EXPECT_EQ(digger11Rows[0].bounced, 1);
    EXPECT_EQ(playerZ, -1);
    // Still against the wall: the move stands and is published.
    const int16_t back = state(0).speed;
    frame();
    EXPECT_EQ(digger11Rows[0].bounced, 1);
    EXPECT_LT(pos(0)[2], z);
    EXPECT_EQ(playerZ, pos(0)[2]);
    EXPECT_GT(state(0).speed, back) << "not thrown back again";
    for (int n = 0; n < 40 && digger11Rows[0].bounced; n++)
        frame();
    EXPECT_EQ(digger11Rows[0].bounced, 0) << "free of the wall";
    buildingsEnd = buildingStates;
}

} // namespace
