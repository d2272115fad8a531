// The charging walkers (kinds 2 and 16) on open flat ground: the walk with
// the stick forward (a model of the bands (0, 160, 4) with traction 4, no
// clamp and friction 3), the charge's start, speed, strike and end, the
// strike flag, the leave test and the idle choices.
#include "src/charging_walkers.h"
#include "src/blur.h"

#include "port/host/pool.h"
#include "src/building_contact.h"
#include "src/chase_camera.h"
#include "src/animation.h"
#include "src/buildings.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/draw_passes.h"
#include "src/driving.h"
#include "src/engine_sound.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/object_collision.h"
#include "src/texture_anims.h"
#include "support/building_fixture.h"
#include "support/rom_image_fixture.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kX = 2048 * 32, kZ = 1000 * 32;

class ChargingWalkers : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        rig.start();
        reset_world();
    }
    void TearDown() override
    {
        currentDigger = 0;
        frameTimeStamp = 0;
        padStickX = padStickY = 0;
        holdA = holdB = holdL = holdR = 0;
        controlMethod = 0;
        charging_walkers_reset();
        blur_reset();
        digger_modules_reset();
        models_reset();
        level_world_reset();
        rig.stop();
        EffectRomTest::TearDown();
    }
    void reset_world()
    {
        flat_digger_world(18);
        // The world's pool reset took the texture directory's room back.
        textures_reset();
        drive_with_dma([] { load_texture_directory(); });
        reset_effect_caches();
        charging_walkers_reset();
        blur_reset();
    }
    // On the tiny model, or on head when given.
    void spawn(int32_t kind, VehicleModel *head = nullptr)
    {
        make_model(&model, 128);
        spawn_charging_walker(kind, head ? head : &model.head, kX, 0, kZ, 0);
        currentDigger = (uint8_t)kind;
    }
    void drive(int32_t kind, int8_t stick)
    {
        padStickX = 0;
        padStickY = stick;
        frameParity ^= 1;
        update_charging_walker(kind);
    }
    // Drives with the stick forward until the speed reaches at least speed.
    void walk_to(int32_t kind, int16_t speed)
    {
        for (int n = 0; n < 40 && state(kind).speed < speed; n++)
            drive(kind, 80);
    }
    // Runs frames (stick forward) until byte 161 becomes action.
    int until_action(int32_t kind, uint8_t action)
    {
        for (int n = 1; n <= 400; n++) {
            drive(kind, 80);
            if (state(kind).kindByte161 == action)
                return n;
        }
        return -1;
    }
    // A fresh walker of kind at speed 160 charged (L for one frame) and
    // driven on, stick forward, into action 1 (the wind-up) or 2 (the run).
    void charge_into(int32_t kind, uint8_t action, VehicleModel *head = nullptr)
    {
        reset_world();
        spawn(kind, head);
        state(kind).speed = 160;
        holdL = 1;
        drive(kind, 0);
        holdL = 0;
        if (action == 2)
            ASSERT_GT(until_action(kind, 2), 0);
        else
            drive(kind, 80);
        ASSERT_EQ(state(kind).kindByte161, action);
    }
    // A fresh world, with a standing wall part 5 units beside the spawn
    // point when standing, and a walker of kind spawned; the caller keeps
    // the part's model.
    building_fixture::Image spawn_beside_part(int32_t kind, bool standing)
    {
        reset_world();
        buildings_reset();
        building_fixture::Image image = building_fixture::make_model(building_fixture::standing_wall_part(2053));
        if (standing)
            building_fixture::place(image.model, 8, 2053, 0, 1000);
        spawn(kind);
        return image;
    }
    DiggerState &state(int32_t kind) { return charging_walker(kind)->inst.state; }
    int32_t z(int32_t kind) { return charging_walker(kind)->inst.position[2]; }
    int sound_playing(int id)
    {
        rig.run_until(sound_player_time() + 70000);
        return rig.playing(id);
    }

    // After a stop: long enough for the release.
    int stopped_playing(int id)
    {
        rig.run_until(sound_player_time() + 200000);
        return rig.playing(id);
    }

    SoundRig rig;
    TinyModel model;
};

TEST_F(ChargingWalkers, WalkingWithTheStickForward)
{
    // 16 a frame less friction 3 up to 156; above the bands' 160 the
    // speed is left to the friction until a band holds it again.
    const int16_t after[] = {169, 166, 163, 160, 173};
    for (int32_t kind : {2, 16}) {
        reset_world();
        spawn(kind);
        EXPECT_EQ(state(kind).speed, 0);
        int32_t way = 0;
        for (int n = 1; n <= 17; n++) {
            drive(kind, 80);
            const int16_t expected = n <= 12 ? (int16_t)(13 * n) : after[n - 13];
            way += expected;
            EXPECT_EQ(state(kind).speed, expected) << kind << " update " << n;
            EXPECT_EQ(z(kind) - kZ, way) << kind << " update " << n;
            EXPECT_EQ(charging_walker(kind)->inst.position[0], kX);
            EXPECT_EQ(playerSpeed, state(kind).speed);
            EXPECT_EQ(playerZ, z(kind));
            EXPECT_EQ(state(kind).kindByte161, 0);
        }
        // Walking clears the strike flag a charge left.
        buildingContact.strike = 1;
        drive(kind, 80);
        EXPECT_EQ(buildingContact.strike, 0) << kind;
        // One contact point: the three share its height, the body is level.
        EXPECT_EQ(ground.modelAngleX, 0);
        EXPECT_EQ(ground.modelAngleZ, 0);
    }
}

TEST_F(ChargingWalkers, TheChargeStartsAt150AndHoldsItsSpeed)
{
    const struct {
        int32_t kind;
        int16_t start;
        uint8_t l, a, method;
        bool charges;
        int16_t published;  // the held speed less the friction
    } rows[] = {
        {2, 149, 1, 0, 0, false, 0}, {2, 150, 1, 0, 0, true, 443}, {2, 156, 0, 1, 0, true, 443},
        {2, 156, 0, 1, 1, false, 0}, {2, 200, 0, 0, 0, false, 0}, {16, 149, 1, 0, 0, false, 0},
        {16, 150, 1, 0, 0, true, 277}, {16, 150, 0, 1, 0, true, 277}, {16, 150, 0, 1, 1, false, 0},
    };
    for (const auto &row : rows) {
        reset_world();
        spawn(row.kind);
        state(row.kind).speed = row.start;
        holdL = row.l;
        holdA = row.a;
        controlMethod = row.method;
        drive(row.kind, 0);
        EXPECT_EQ(state(row.kind).kindByte161, row.charges ? 1 : 0) << row.kind << " at " << row.start;
        if (!row.charges)
            continue;
        EXPECT_EQ(blur.mode, 1) << "the blur fades in";
        if (row.kind == 16) {
            EXPECT_EQ(charging_walker(16)->inst.slots[31].speed, 80) << "the walk blends into the charge at 80";
        }
        holdL = holdA = 0;
        drive(row.kind, 0);
        EXPECT_EQ(state(row.kind).speed, row.published) << row.kind;
        EXPECT_EQ(playerSpeed, row.published);
        EXPECT_GT(sound_playing(81), 0) << "the charge sound";
        // The wind-up's blend ends and the run holds the speed.
        ASSERT_GT(until_action(row.kind, 2), 0) << row.kind;
        EXPECT_EQ(state(row.kind).speed, row.published);
    }
}

TEST_F(ChargingWalkers, TheBlendSlotRunsAtEachStepsSpeed)
{
    // Stopping blends at 30, walking off (the frame after the speed left 0)
    // at 40, the charge at the kind's wind-up speed (kind 2 35, kind 16 80)
    // with the blur of 6 passes, step 0.1 and size 100.
    for (int32_t kind : {2, 16}) {
        reset_world();
        spawn(kind);
        const AnimationSlot *slots = charging_walker(kind)->inst.slots;
        drive(kind, 0);
        ASSERT_EQ(state(kind).speed, 0) << kind;
        EXPECT_EQ(slots[31].speed, 30) << kind << " stopping";
        drive(kind, 80);
        ASSERT_NE(state(kind).speed, 0) << kind;
        EXPECT_EQ(slots[31].speed, 30) << kind << " still stopping";
        drive(kind, 80);
        EXPECT_EQ(slots[31].speed, 40) << kind << " walking off";
        reset_world();
        spawn(kind);
        state(kind).speed = 150;
        holdL = 1;
        drive(kind, 0);
        holdL = 0;
        ASSERT_EQ(state(kind).kindByte161, 1) << kind;
        EXPECT_EQ(slots[31].speed, kind == 2 ? 35 : 80) << kind << " the charge";
        const Blur charged = blur;
        blur_reset();
        start_blur(6, 0.1f, 100);
        EXPECT_EQ(charged.passLimit, blur.passLimit) << kind;
        EXPECT_EQ(charged.step, blur.step) << kind;
        EXPECT_EQ(charged.fieldOfView, blur.fieldOfView) << kind;
    }
}

// Kind 2's footsteps: the walk cycle reaching key 6 sounds 78, key 2 sounds
// 79, each once as the key changes.
TEST_F(ChargingWalkers, Kind2sFootstepsSoundByTheWalkKey)
{
    const struct {
        uint8_t key;
        int sounds78;
        int sounds79;
    } rows[] = {{6, 1, 0}, {2, 0, 1}, {4, 0, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        reset_world();
        spawn(2);
        walk_to(2, 60);
        stop_digger_sounds();
        rig.run_until(sound_player_time() + 200000);
        ASSERT_EQ(rig.playing(78) + rig.playing(79), 0);
        AnimationSlot &walkSlot = charging_walker(2)->inst.slots[1];
        walkSlot.state = 1;
        walkSlot.keyIndex = row.key;
        charging_walker(2)->lastStepKey = 3;
        drive(2, 80);
        EXPECT_EQ(sound_playing(78), row.sounds78);
        EXPECT_EQ(sound_playing(79), row.sounds79);
    }
}

// Stopping after a walk seeks the first idle (slot 7) back to its key 0
// before blending the walk into it.
TEST_F(ChargingWalkers, StoppingSeeksTheFirstIdleToItsStart)
{
    reset_world();
    spawn(2);
    walk_to(2, 60);
    AnimationSlot *a = charging_walker(2)->inst.slots;
    a[7].state = 0;
    a[7].keyIndex = 1;
    a[7].phase = 0.5f;
    state(2).speed = 0;
    drive(2, 0);
    EXPECT_EQ(state(2).kindByte163, 0);
    EXPECT_EQ(a[7].keyIndex, 0);
    EXPECT_EQ(a[7].phase, 0.0f);
}

TEST_F(ChargingWalkers, TheGaitIsChosenByTheSpeedsBands)
{
    // Kind 2: the fast walk from |speed| 120. Kind 16: trot from 60, run
    // from 110. Chosen when the cycle in use has stopped.
    const struct {
        int32_t kind;
        int16_t speed;
        uint8_t gait;
        int slot;
    } rows[] = {
        {2, 119, 0, 1},  {2, 120, 1, 5},   {2, -120, 1, 5},  {2, 149, 1, 5},  {16, 59, 0, 1},
        {16, 60, 1, 5},  {16, -60, 1, 5},  {16, 109, 1, 5},  {16, 110, 2, 6}, {16, 149, 2, 6},
    };
    for (const auto &row : rows) {
        reset_world();
        spawn(row.kind);
        AnimationSlot *slots = charging_walker(row.kind)->inst.slots;
        stop_anim_slot(1, slots);
        state(row.kind).speed = row.speed;
        drive(row.kind, 0);
        EXPECT_EQ(state(row.kind).kindByte162, row.gait) << row.kind << " at " << row.speed;
        // Backwards from key 0 a cycle ends at once.
        if (row.speed > 0) {
            EXPECT_EQ(slots[row.slot].state, 1) << row.kind << " at " << row.speed;
        }
    }
}

TEST_F(ChargingWalkers, ARunThatMeetsNothingEndsWalkingAt60)
{
    for (int32_t kind : {2, 16}) {
        reset_world();
        spawn(kind);
        state(kind).speed = 160;
        holdR = 1;
        drive(kind, 0);
        holdR = 0;
        ASSERT_GT(until_action(kind, 2), 0);
        if (kind == 16) {
            EXPECT_EQ(charging_walker(16)->inst.slots[2].speed, 10) << "the run plays at 10";
            charging_walker(16)->inst.slots[31].direction = ANIM_BACKWARDS;
            charging_walker(16)->inst.slots[31].endMode = 1;
        }
        ASSERT_GT(until_action(kind, 0), 0) << "the run animation ends the charge";
        if (kind == 16) {
            EXPECT_EQ(charging_walker(16)->inst.slots[31].speed, 50) << "blended back to the walk at 50";
            EXPECT_EQ(charging_walker(16)->inst.slots[31].direction, ANIM_FORWARDS);
            EXPECT_EQ(charging_walker(16)->inst.slots[31].endMode, 0);
        }
        // 60 set, then the stick's 16 and the friction's 3 in the same frame.
        EXPECT_EQ(state(kind).speed, 60 + 16 - 3) << kind;
        EXPECT_EQ(can_leave_charging_walker(kind), 1);
    }
}

TEST_F(ChargingWalkers, EachKindIsLitWhereItStands)
{
    // A full-light zone of radius 10 units round the walker lights it.
    for (int32_t kind : {2, 16}) {
        reset_world();
        spawn(kind);
        drive(kind, 0);
        const int32_t *at = charging_walker(kind)->inst.position;
        ASSERT_NE(at[0], at[2]);
        light_zone_round(at[0], at[1], at[2], (uint8_t)kind);
        drive(kind, 0);
        ASSERT_NE(moveable_geometry_of(kind), nullptr);
        EXPECT_EQ(moveable_geometry_of(kind)->light, 77) << kind;
        lightZonesEnd = lightZones;
    }
}

TEST_F(ChargingWalkers, ABreakThroughStrikesAndRecovers)
{
    // State 1 or 2 with a part passed: half speed, state 3, the strike flag;
    // the strike ends the charge sound and plays 75; the recovery sets the
    // flag again and walks on.
    const struct {
        int32_t kind;
        uint8_t in;
        int16_t published;
    } rows[] = {{2, 2, 221 - 3}, {2, 1, 221 - 3}, {16, 2, 138 + 16 - 3}, {16, 1, 138 + 16 - 3}};
    for (const auto &row : rows) {
        charge_into(row.kind, row.in);
        if (HasFatalFailure())
            return;
        state(row.kind).passedDestroyedPart = 1;
        drive(row.kind, 80);
        EXPECT_EQ(state(row.kind).kindByte161, 3) << row.kind;
        EXPECT_EQ(state(row.kind).speed, row.published) << row.kind;
        EXPECT_EQ(charging_walker(row.kind)->inst.slots[31].speed, 33) << row.kind << " the blend into the strike";
        EXPECT_EQ(buildingContact.strike, 1);
        EXPECT_EQ(can_leave_charging_walker(row.kind), 0) << "not while striking";
        state(row.kind).passedDestroyedPart = 0;
        drive(row.kind, 80);
        EXPECT_GT(sound_playing(75), 0) << row.kind;
        EXPECT_EQ(stopped_playing(81), 0) << row.kind;
        ASSERT_GT(until_action(row.kind, 4), 0);
        EXPECT_EQ(buildingContact.strike, 0) << "cleared while recovering";
        EXPECT_EQ(can_leave_charging_walker(row.kind), 0);
        ASSERT_GT(until_action(row.kind, 0), 0);
        EXPECT_EQ(buildingContact.strike, 1);
        EXPECT_EQ(can_leave_charging_walker(row.kind), 1);
    }
}

// The strike slot (five keys here) is sought to the kind's strike key, 3
// for kind 2 and 0 for kind 16; a break in the run stops the run slot, one
// in the wind-up leaves it as it was.
TEST_F(ChargingWalkers, ABreakThroughSeeksTheStrikeKeyAndStopsTheRun)
{
    const struct {
        int32_t kind;
        uint8_t in;
        uint8_t strikeKey;
    } rows[] = {{2, 2, 3}, {2, 1, 3}, {16, 2, 0}, {16, 1, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.kind << " from " << int(row.in));
        KeyedModel keyed;
        make_keyed_model(&keyed, 3);
        charge_into(row.kind, row.in, &keyed.tiny.head);
        if (HasFatalFailure())
            return;
        AnimationSlot *slots = charging_walker(row.kind)->inst.slots;
        const uint8_t run_before = slots[2].state;
        if (row.in == 2) {
            ASSERT_EQ(run_before, 1);
        }
        slots[3].keyIndex = 2;
        state(row.kind).passedDestroyedPart = 1;
        drive(row.kind, 80);
        state(row.kind).passedDestroyedPart = 0;
        ASSERT_EQ(state(row.kind).kindByte161, 3);
        EXPECT_EQ(slots[3].keyIndex, row.strikeKey);
        EXPECT_EQ(slots[2].state, row.in == 2 ? 0 : run_before);
        EXPECT_EQ(slots[31].state, 1);
    }
}

// The blend into the strike ends on the strike's own key: the strike slot
// is sought to the kind's key (3 for kind 2, 0 for kind 16) before the
// blend takes its pose, from the run or from the wind-up's blend alike.
// The one bone's x at keys 0-4: 110, 230, 370, 410, 590.
TEST_F(ChargingWalkers, TheStrikeBlendEndsOnTheStrikeKeysPose)
{
    const struct {
        int32_t kind;
        uint8_t in;
        int16_t endX;
    } rows[] = {{2, 2, 410}, {2, 1, 410}, {16, 2, 110}, {16, 1, 110}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.kind << " from " << int(row.in));
        MovingBoneModel moving;
        make_moving_bone_model(&moving);
        charge_into(row.kind, row.in, &moving.tiny.head);
        if (HasFatalFailure())
            return;
        AnimationSlot *slots = charging_walker(row.kind)->inst.slots;
        slots[3].keyIndex = 2;
        slots[3].phase = 0.0f;
        state(row.kind).passedDestroyedPart = 1;
        drive(row.kind, 80);
        state(row.kind).passedDestroyedPart = 0;
        ASSERT_EQ(state(row.kind).kindByte161, 3);
        const uint8_t *blend = static_cast<const uint8_t *>(slots[31].data);
        ASSERT_NE(blend, nullptr);
        ASSERT_EQ(blend[0], 2);
        ASSERT_EQ(blend[3], 1);  // the one bone, found in both
        const uint8_t *bone = blend + native_first_bone_record(0, 2);
        int16_t end[3];
        memcpy(end, bone + 8 + 20 + 12, sizeof end);
        EXPECT_EQ(end[0], row.endX);
        EXPECT_EQ(end[1], 7);
        EXPECT_EQ(end[2], -9);
    }
}

TEST_F(ChargingWalkers, AHeadOnHitOrAnIntactPartEndsTheCharge)
{
    const struct {
        int32_t kind;
        uint8_t in;
        uint8_t headOn, touched;
    } rows[] = {{2, 1, 0, 1}, {2, 2, 0, 1}, {2, 2, 1, 0}, {16, 1, 1, 0}, {16, 2, 0, 1}};
    for (const auto &row : rows) {
        reset_world();
        spawn(row.kind);
        state(row.kind).speed = 160;
        holdL = 1;
        drive(row.kind, 0);
        if (row.in == 2)
            ASSERT_GT(until_action(row.kind, 2), 0);
        else
            drive(row.kind, 0);
        ASSERT_EQ(state(row.kind).kindByte161, row.in);
        EXPECT_EQ(can_leave_charging_walker(row.kind), 0);
        charging_walker(row.kind)->headOn = row.headOn;
        state(row.kind).touchedBuilding = row.touched;
        drive(row.kind, 0);
        EXPECT_EQ(state(row.kind).kindByte161, 0) << row.kind;
        // 60, less the coast (8, no stick) and the friction (3).
        EXPECT_EQ(state(row.kind).speed, 60 - 8 - 3) << row.kind;
        EXPECT_EQ(stopped_playing(81), 0);
    }
}

TEST_F(ChargingWalkers, HeadOnIsTheWayBackWithin400OfTheWindowsMiddle)
{
    const struct {
        uint16_t low, high, travel;
        uint8_t headOn;
    } rows[] = {
        {1848, 2248, 0, 1},  {2000, 2000, 352, 1}, {2000, 2000, 353, 0}, {2000, 2000, 3648, 1},
        {2000, 2000, 3647, 0}, {100, 100, 1747, 1}, {100, 100, 1742, 0}, {0, 4095, 1024, 0},
    };
    for (const auto &row : rows) {
        DiggerState s{};
        s.speed = 100;
        s.heading = s.travelHeading = row.travel;
        collision.deflectionLow = row.low;
        collision.deflectionHigh = row.high;
        uint8_t head_on = 9;
        uint16_t deflected;
        respond_to_hit(&s, 0.25f, &deflected, &head_on);
        EXPECT_EQ(head_on, row.headOn) << row.low << "-" << row.high << " travel " << row.travel;
    }
}

TEST_F(ChargingWalkers, LeavingParksTheWalkerAndStopsItsSounds)
{
    spawn(2);
    enter_digger2();
    EXPECT_GT(sound_playing(80), 0);
    walk_to(2, 40);
    EXPECT_EQ(can_leave_digger2(), 1);
    leave_digger2();
    EXPECT_EQ(state(2).speed, 0);
    EXPECT_EQ(stopped_playing(80), 0);
    const ChargingWalker *w = charging_walker(2);
    EXPECT_EQ(memcmp(w->inst.bones[0], w->inst.bones[1], CHARGING_WALKER_BONE_BYTES), 0);
}

TEST_F(ChargingWalkers, EachKindsConstantsAndPlacement)
{
    const struct {
        int32_t kind;
        int32_t scale;
        int16_t cameraDistance, cameraHeight;
        uint8_t levelAnimSpeed;
    } rows[] = {{2, 26000, 4200, 3000, 25}, {16, 8500, 2000, -1000, 100}};
    const int16_t mount[3][2] = {{80, 80}, {-80, 80}, {80, -80}};
    const int16_t gears[5][3] = {{-100, 0, 4}, {0, 160, 4}, {0, 160, 4}, {0, 160, 4}, {0, 160, 4}};
    for (const auto &row : rows) {
        reset_world();
        reset_shadow_records();
        reset_animation_lists();
        spawn(row.kind);
        // The shadow record: drawn to 100, extents 45 and 45.
        ASSERT_EQ(shadowRecordCount, 1) << row.kind;
        EXPECT_EQ(shadowRecords[0].kind, row.kind);
        EXPECT_EQ(shadowRecords[0].renderDistance, 100.0f);
        EXPECT_EQ(shadowRecords[0].halfWidth, 45);
        EXPECT_EQ(shadowRecords[0].halfLength, 45);
        enter_charging_walker(row.kind);
        EXPECT_EQ(chaseCamera.distance, row.cameraDistance) << row.kind;
        EXPECT_EQ(chaseCamera.heightOffset, row.cameraHeight) << row.kind;
        // The model's texture animation loops at the kind's speed.
        const AnimationSlot *level_anim = find_owner_anim_slot(digger_texture_anim(row.kind, 0));
        ASSERT_TRUE(level_anim) << row.kind;
        EXPECT_EQ(level_anim->speed, row.levelAnimSpeed) << row.kind;
        EXPECT_EQ(level_anim->loopCount, LOOP_FOREVER) << row.kind;
        drive(row.kind, 80);
        const DiggerState &s = state(row.kind);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(s.contactOffset[i][0], 0);
            EXPECT_EQ(s.contactOffset[i][1], 0);
        }
        EXPECT_EQ(memcmp(s.mountOffset, mount, sizeof mount), 0) << row.kind;
        EXPECT_EQ(memcmp(s.gearRow, gears, sizeof gears), 0) << row.kind;
        EXPECT_EQ(ground.landingThreshold, 40);
        EXPECT_EQ(ground.bounceDivisor, 3);
        EXPECT_EQ(ground.gravity, -2.0f * 4.0f);
        EXPECT_EQ(bounding_sphere_of((uint8_t)row.kind)->radius, (100 * (row.scale * 32)) >> 16) << row.kind;
        // The model faces a quarter turn ahead and stands where the walker is:
        // its point (0, 10, 0) a little above the ground.
        EXPECT_EQ(ground.modelAngleY, 1024);
        const ModelPointRecord *p = get_collision_point(row.kind, 1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->key, row.kind);
        EXPECT_NEAR(p->x, charging_walker(row.kind)->inst.position[0], 64);
        EXPECT_NEAR(p->z, z(row.kind), 64);
        EXPECT_GE(p->y, 0);
        EXPECT_LT(p->y, 1000);
    }
}

TEST_F(ChargingWalkers, StandingStillPlaysOneIdleAtATime)
{
    for (int32_t kind : {2, 16}) {
        reset_world();
        spawn(kind);
        enter_charging_walker(kind);
        int starts[3] = {0, 0, 0};
        bool was[3] = {false, false, false};
        // Enough frames for some two hundred idles: the chances 1/4, 1/2, 1/4
        // hold whatever the generator's state at the start.
        for (int n = 0; n < 40000; n++) {
            drive(kind, 0);
            int running = 0;
            for (int i = 0; i < 3; i++) {
                const bool now = charging_walker(kind)->inst.slots[7 + i].state == 1;
                running += now;
                starts[i] += now && !was[i];
                was[i] = now;
            }
            ASSERT_LE(running, 1) << kind << " frame " << n;
        }
        EXPECT_GT(starts[0], 0) << kind;
        EXPECT_GT(starts[1], starts[0]) << kind << ": slot 8 twice as often";
        EXPECT_GT(starts[1], starts[2]) << kind;
        EXPECT_GT(starts[2], 0) << kind;
    }
}

TEST_F(ChargingWalkers, TheStickTurnsByTheActionsSteeringValue)
{
    // Full stick turns by the value: 0 standing, the busy value in the
    // charge (kind 2: wind-up and run; kind 16: every action), else walking.
    const struct {
        int32_t kind;
        uint8_t action;
        int16_t speed;
        int32_t turn;
    } rows[] = {{2, 0, 0, 0}, {2, 0, 100, 120}, {2, 1, 100, 50}, {2, 2, 100, 50}, {2, 3, 100, 120},
                {2, 4, 100, 120}, {16, 0, 0, 0}, {16, 0, 100, 110}, {16, 1, 100, 5}, {16, 3, 100, 5},
                {16, 4, 100, 5}};
    for (const auto &row : rows) {
        reset_world();
        spawn(row.kind);
        state(row.kind).kindByte161 = row.action;
        state(row.kind).speed = row.speed;
        // The run (2) and the recovery (4) go on while their slots play.
        AnimationSlot *slots = charging_walker(row.kind)->inst.slots;
        if (row.action == 2 || row.action == 4) {
            set_anim_slot_speed(row.action == 2 ? 2 : 3, 10, slots);
            start_anim_slot(row.action == 2 ? 2 : 3, 1, slots);
        }
        padStickX = -80;
        padStickY = 0;
        frameParity ^= 1;
        const uint16_t before = state(row.kind).heading;
        uint16_t heading = before;
        steer_digger(row.turn, &heading);
        update_charging_walker(row.kind);
        EXPECT_EQ(state(row.kind).heading, heading) << row.kind << " action " << int(row.action);
        EXPECT_EQ(row.turn == 0, heading == before);
    }
}

TEST_F(ChargingWalkers, AnActionOutOfRangeIsTheGamesTrap)
{
    const struct {
        int32_t kind;
        uint8_t action, gait;
    } rows[] = {{2, 5, 0}, {16, 5, 0}, {2, 0, 2}, {16, 0, 3}};
    for (const auto &row : rows) {
        reset_world();
        spawn(row.kind);
        state(row.kind).kindByte161 = row.action;
        state(row.kind).kindByte162 = row.gait;
        state(row.kind).speed = 100;
        EXPECT_EXIT(drive(row.kind, 80), testing::ExitedWithCode(1), "the engine trapped: break 7 at 802B192C");
    }
}

TEST_F(ChargingWalkers, EnteringSetsTheIdleAndWalkSlots)
{
    // Idles 7 and 8 at speed 2, 9 at 4: kind 2's played back and forth on a
    // spline, kind 16's only given their speeds (straight, played through);
    // the walk cycles on a spline of tension 0.5; the strike linear.
    struct Case {
        int32_t kind;
        int slot;
        uint8_t speed, endMode, interpolation;
        float tension;
    } cases[] = {{2, 7, 2, 1, 1, 0.5f},  {2, 8, 2, 1, 1, 0.5f},  {2, 9, 4, 1, 1, 0.5f},  {2, 1, 0, 0, 1, 0.5f},
                 {2, 5, 0, 0, 1, 0.5f},  {2, 3, 0, 0, 0, 0.0f},  {16, 7, 2, 0, 0, 0.0f}, {16, 8, 2, 0, 0, 0.0f},
                 {16, 9, 4, 0, 0, 0.0f}, {16, 1, 0, 0, 1, 0.5f}, {16, 5, 0, 0, 1, 0.5f}, {16, 6, 0, 0, 1, 0.5f},
                 {16, 3, 0, 0, 0, 0.0f}};
    for (int32_t kind : {2, 16}) {
        reset_world();
        spawn(kind);
        state(kind).sliding = 1;
        enter_charging_walker(kind);
        EXPECT_EQ(state(kind).sliding, 0) << kind;
        const AnimationSlot *slots = charging_walker(kind)->inst.slots;
        for (const Case &c : cases) {
            if (c.kind != kind)
                continue;
            if (c.speed) {
                EXPECT_EQ(slots[c.slot].speed, c.speed) << kind << " slot " << c.slot;
                EXPECT_EQ(slots[c.slot].endMode, c.endMode) << kind << " slot " << c.slot;
            }
            EXPECT_EQ(slots[c.slot].interpolation, c.interpolation) << kind << " slot " << c.slot;
            if (c.interpolation) {
                EXPECT_EQ(slots[c.slot].tension, c.tension) << kind << " slot " << c.slot;
            }
        }
    }
}

TEST_F(ChargingWalkers, TheModelFacesAQuarterTurnAhead)
{
    // heading + 1024, less 4095 once it passes 4095.
    struct Case {
        uint16_t heading, model;
    } cases[] = {{0, 1024}, {3071, 4095}, {3072, 1}, {4095, 1024}};
    for (int32_t kind : {2, 16}) {
        for (const Case &c : cases) {
            reset_world();
            spawn(kind);
            state(kind).heading = c.heading;
            drive(kind, 0);
            ASSERT_EQ(state(kind).heading, c.heading) << kind;
            EXPECT_EQ(ground.modelAngleY, c.model) << kind << " heading " << c.heading;
        }
    }
}

// The live effect slot with this scale, or null.
const EffectSlot *effect_of_scale(int32_t scale)
{
    for (const EffectSlot &slot : effects.slots)
        if (slot.active && slot.scale == scale)
            return &slot;
    return nullptr;
}

TEST_F(ChargingWalkers, WalkingDustFollowsPoint2AndTheStrikePuffStaysAtPoint1)
{
    // Walking: dust of size 60000 following point 2 on frames whose time
    // stamp has bits 8-11 and 13 clear. Striking: a puff of 140000 taken
    // once at point 1. Only kind 2 raises dust.
    const struct {
        int32_t kind;
        uint64_t stamp;
        bool walk_dust, puff;
    } rows[] = {
        {2, 0, true, true},       {2, 0xD0FF, true, true},  {2, 0x100, false, true}, {2, 0x800, false, true},
        {2, 0x2000, false, true}, {16, 0, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " stamp " << row.stamp);
        reset_world();
        frameTimeStamp = row.stamp;
        spawn(row.kind);
        for (int n = 0; n < 60; n++)
            drive(row.kind, 40);
        ASSERT_EQ(state(row.kind).kindByte161, 0);
        const EffectSlot *walk = effect_of_scale(60000);
        ASSERT_EQ(walk != nullptr, row.walk_dust);
        if (walk) {
            EXPECT_EQ(walk->descriptor, effect_table_row(EFFECT_ROW_DUST));
            EXPECT_EQ(walk->mode, 1);
            EXPECT_EQ(walk->owner, row.kind);
            EXPECT_EQ(walk->point, 2);
        }
        reset_effect_caches();
        frameTimeStamp = 0x100;
        state(row.kind).speed = 160;
        holdL = 1;
        drive(row.kind, 0);
        holdL = 0;
        drive(row.kind, 80);
        ASSERT_EQ(state(row.kind).kindByte161, 1);
        state(row.kind).passedDestroyedPart = 1;
        drive(row.kind, 80);
        state(row.kind).passedDestroyedPart = 0;
        ASSERT_EQ(state(row.kind).kindByte161, 3);
        drive(row.kind, 80);
        const EffectSlot *puff = effect_of_scale(140000);
        ASSERT_EQ(puff != nullptr, row.puff);
        EXPECT_EQ(effect_of_scale(60000), nullptr) << "no walking dust while striking";
        if (puff) {
            EXPECT_EQ(puff->descriptor, effect_table_row(EFFECT_ROW_DUST));
        }
    }
}

TEST_F(ChargingWalkers, Kind16sGaitIsWalkBelow60TrotBelow110ElseRun)
{
    // With no walk cycle running, the gait is chosen from |speed| and its
    // cycle (slot 1, 5 or 6) starts at |speed| / 24.
    const struct {
        int16_t speed;
        uint8_t gait;
        int slot;
    } rows[] = {{59, 0, 1}, {60, 1, 5}, {109, 1, 5}, {110, 2, 6}, {-60, 1, 5}, {-59, 0, 1}, {240, 2, 6}};
    for (const auto &row : rows) {
        reset_world();
        spawn(16);
        for (int n : {1, 5, 6})
            charging_walker(16)->inst.slots[n].state = 0;
        state(16).speed = row.speed;
        drive(16, 0);
        EXPECT_EQ(state(16).kindByte162, row.gait) << row.speed;
        const AnimationSlot &cycle = charging_walker(16)->inst.slots[row.slot];
        if (row.speed > 0) {
            EXPECT_EQ(cycle.state, 1) << row.speed;  // backwards from key 0 the test's two keys run out at once
        }
        EXPECT_EQ(cycle.speed, std::abs(row.speed) / 24) << row.speed;
        EXPECT_EQ(cycle.direction, row.speed < 0 ? 1 : 0) << row.speed;
    }
}

TEST_F(ChargingWalkers, Kind16StoppingBlendsIntoTheFirstIdleAt30)
{
    spawn(16);
    state(16).speed = 0;
    drive(16, 0);
    EXPECT_EQ(state(16).kindByte163, 0) << "no longer moving";
    EXPECT_EQ(charging_walker(16)->inst.slots[31].speed, 30);
}

TEST_F(ChargingWalkers, LeavingKind16ParksItAndStopsItsSounds)
{
    spawn(16);
    enter_digger16();
    EXPECT_GT(sound_playing(80), 0);
    walk_to(16, 40);
    EXPECT_EQ(can_leave_digger16(), 1);
    leave_digger16();
    EXPECT_EQ(state(16).speed, 0);
    EXPECT_EQ(stopped_playing(80), 0);
    const ChargingWalker *w = charging_walker(16);
    EXPECT_EQ(memcmp(w->inst.bones[0], w->inst.bones[1], CHARGING_WALKER_BONE_BYTES), 0);
}

} // namespace

TEST_F(ChargingWalkers, Kind2BrakesBy12AndItsTrailFollowsAt23000)
{
    // Stick back from 130: the brake step, then friction 3, each frame.
    reset_world();
    spawn(2);
    walk_to(2, 130);
    ASSERT_EQ(state(2).speed, 130);
    for (int16_t expected : {115, 100, 85}) {
        drive(2, -80);
        EXPECT_EQ(state(2).speed, expected) << "braking";
    }
    // Above the bands' top the stick holds the speed, so the trail heading
    // moves 23000 x surfaceAverage / speed towards the heading this frame:
    // 23001 = 3 x 11 x 17 x 41, so at 187 (or 374 on average 2) a rate one
    // higher lands on a whole step more; at 200 one lower a step less.
    const struct {
        int16_t speed;
        int32_t average;
        int32_t step;
    } rows[] = {{187, 1, 122}, {374, 2, 122}, {561, 3, 122}, {451, 1, 50}, {200, 1, 115}};
    for (const auto &row : rows) {
        reset_world();
        spawn(2);
        state(2).speed = row.speed;
        state(2).surfaceAverage = (uint8_t)row.average;
        state(2).heading = 0;
        state(2).trailHeading = 4096 - 1000;
        drive(2, 80);
        EXPECT_EQ(state(2).heading, 0);
        EXPECT_EQ(state(2).trailHeading, 4096 - 1000 + row.step) << row.speed;
    }
}

TEST_F(ChargingWalkers, Kind2sChargeBlurIsSizedForItsCameraAt100)
{
    // Two camera places 100 units apart: size 100 gives a field of view of
    // 44.967 degrees in the game's steps, 101 about 45.3.
    reset_world();
    spawn(2);
    state(2).speed = 150;
    const ChaseCamera camera = chaseCamera;
    chaseCamera = ChaseCamera{};
    playerX = playerY = playerZ = 0;
    record_camera_trail();
    chaseCamera.smoothedEye[2] = -100 * 65536;
    record_camera_trail();
    holdL = 1;
    drive(2, 0);
    chaseCamera = camera;
    ASSERT_EQ(state(2).kindByte161, 1);
    EXPECT_EQ(blur.passLimit, 6);
    EXPECT_EQ(blur.step, 0.1f);
    EXPECT_NEAR(blur.fieldOfView, 44.967f, 0.005f);
}

// A standing building part 5 units beside the walker (x = 2053, deflecting
// from either side), no wall of the world: the building pass runs before the
// hit is answered, so the part's narrowed window counts as the frame's hit.
TEST_F(ChargingWalkers, AStandingBuildingPartIsAnsweredInTheSameFrame)
{
    for (const int32_t kind : {2, 16}) {
        for (const bool standing : {false, true}) {
            building_fixture::Image image = spawn_beside_part(kind, standing);
            drive(kind, 80);
            EXPECT_EQ(state(kind).touchedBuilding, standing ? 1 : 0) << kind;
            EXPECT_EQ(charging_walker(kind)->collided, standing ? 1 : 0) << kind;
            if (standing) {
                EXPECT_LT(buildingStates[0].damage[1], 100) << kind << " the touch leaves the part standing";
            }
            buildings_reset();
        }
    }
}

// Beside the standing part the spawn's own frame hits at rest: the answer
// restarts the walker at 10 and slows it by 3. The next frame gains 3 less
// than the same frame in the open (the hit's slowing, no restart while
// moving). A frame after that, the part gone, clears the hit flags.
TEST_F(ChargingWalkers, AHitSlowsBy3AndAFrameWithoutOneClearsItsFlags)
{
    for (const int32_t kind : {2, 16}) {
        int32_t open_gain = 0;
        for (const bool standing : {false, true}) {
            building_fixture::Image image = spawn_beside_part(kind, standing);
            const int16_t before = state(kind).speed;
            drive(kind, 80);
            const int32_t gain = state(kind).speed - before;
            if (!standing) {
                EXPECT_EQ(before, 0) << kind;
                open_gain = gain;
                continue;
            }
            ASSERT_EQ(charging_walker(kind)->collided, 1) << kind;
            EXPECT_EQ(before, 10 - 3) << kind;
            EXPECT_EQ(gain, open_gain - 3) << kind;
            buildings_reset();
            charging_walker(kind)->headOn = 1;
            drive(kind, 80);
            EXPECT_EQ(charging_walker(kind)->collided, 0) << kind;
            EXPECT_EQ(charging_walker(kind)->headOn, 0) << kind;
        }
    }
}

// A break-through in the wind-up ends the blur at once for both kinds; in the
// run kind 2 keeps it until its strike blend ends, kind 16 ends it at once.
TEST_F(ChargingWalkers, TheBlurOfABreakThroughEndsByTheKindAndTheAction)
{
    const struct {
        int32_t kind;
        uint8_t in;
        bool blurAfterBreak;
    } rows[] = {{2, 1, false}, {2, 2, true}, {16, 1, false}, {16, 2, false}};
    for (const auto &row : rows) {
        charge_into(row.kind, row.in);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(blur.mode, 1) << row.kind << " the charge's blur runs";
        state(row.kind).passedDestroyedPart = 1;
        drive(row.kind, 80);
        state(row.kind).passedDestroyedPart = 0;
        ASSERT_EQ(state(row.kind).kindByte161, 3);
        EXPECT_EQ(blur.mode == 1, row.blurAfterBreak) << row.kind << " from action " << (int)row.in;
        ASSERT_GT(until_action(row.kind, 4), 0);
        EXPECT_NE(blur.mode, 1) << row.kind << " ended when the strike blend ends";
    }
}
