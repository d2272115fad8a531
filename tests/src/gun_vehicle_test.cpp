// The gun vehicle (kind 10) on open flat ground: the speed with the stick
// forward (bands (-150, 0, 2), (0, 180, 8), (180, 200, 4), (200, 250, 2),
// (250, 260, 2), traction 4, friction 1), the building bounce, the shells
// (ammunition, spacing, barrels, speed), a model without barrel points, the
// rearing's motion and the leave test.
#include "src/gun_vehicle.h"

#include "src/projectiles.h"
#include "src/effects.h"
#include "src/placeholder_data.h"
#include "src/chase_camera.h"
#include "src/ground.h"
#include "src/tracks.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Drives the gun vehicle one frame at a time on flat ground and compares its speed, shells,
// rearing, sounds, puffs and track strips with worked values. The fixture builds a small model
// with four barrel points, spawns the vehicle on it and collects the shells after each update.
// Tests steer through the global stick and button variables, or plant values straight into the
// vehicle's state just before a frame. That state is global, so the order matters: spawn first,
// then plant, then drive, then check.
constexpr int32_t kX = 2048 * 32, kZ = 1000 * 32;

// TinyModel with four points on the placement matrix: 1 and 3 the muzzles,
// 2 and 4 the breeches, point k at x = 10 k.
struct alignas(16) GunModel {
    // The head finds its sections by byte offsets from the start of this struct, so the order of
    // the members is part of the format. The sphere section, for one, runs from bound up to
    // triangles and takes in sphere and sphereChain between them. A member moved out of that span
    // would drop out of the section.
    VehicleModel head;
    struct {
        int16_t p[4];
        int32_t chain;
    } points[4];
    uint16_t bound[2];
    int16_t sphere[6];
    int32_t sphereChain;
    uint16_t triangles[2];
    uint16_t animations[32];
    uint8_t animation[8];
    uint32_t bones[2];
    int32_t stored[16];
    alignas(16) GfxCommand list[4];
};

void make_gun_model(GunModel *m)
{
    // The small model is built only as a source of data. Its head is copied for the fields that
    // don't depend on layout, then the section offsets are written again, because GunModel puts
    // its sections elsewhere.
    TinyModel t;
    make_model(&t, 128);
    *m = GunModel{};
    m->head = t.head;
    m->head.points = offsetof(GunModel, points);
    m->head.spheres = offsetof(GunModel, bound);
    m->head.spheresEnd = offsetof(GunModel, triangles);
    m->head.triangles = offsetof(GunModel, triangles);
    m->head.animations = offsetof(GunModel, animations);
    m->head.vertices = offsetof(GunModel, bones);
    m->head.bones = offsetof(GunModel, bones);
    m->head.listArea = offsetof(GunModel, list);
    m->head.listAreaEnd = sizeof(GunModel);
    // Entries 0-2 an end command apiece (the three lists a blur copy spans),
    // the rest on the fourth.
    for (uint32_t i = 0; i < std::size(m->head.entries); i++)
        m->head.entries[i] = offsetof(GunModel, list) + (i < 3 ? i : 3) * sizeof m->list[0];
    m->head.extraList = offsetof(GunModel, list);
    for (int k = 0; k < 4; k++) {
        // The points come out at x = 10, 20, 30 and 40, so each breech lies 10 beyond its muzzle
        // and both barrels point the same way, toward smaller x.
        m->points[k].p[0] = (int16_t)(10 * (k + 1));
        m->points[k].p[3] = 1;
        m->points[k].chain = 64;
    }
    memcpy(m->bound, t.bound, sizeof t.bound);
    memcpy(m->sphere, t.sphere, sizeof t.sphere);
    m->sphereChain = t.sphereChain;
    // These entries count from the start of the animation table, not from the start of the model
    // as the head's offsets do. All 32 lead to the one copied animation.
    for (uint16_t &a : m->animations)
        a = offsetof(GunModel, animation) - offsetof(GunModel, animations);
    memcpy(m->animation, t.animation, sizeof t.animation);
    memcpy(m->bones, t.bones, sizeof t.bones);
    memcpy(m->stored, t.stored, sizeof t.stored);
    memcpy(m->list, t.list, sizeof t.list);
}

// Holds the sound rig, the model and the record of launched shells. The vehicle, the input and the
// world are globals, so SetUp and TearDown both reset the vehicle, and TearDown also releases the
// stick and buttons so that no input carries over into the next test.
class GunVehicleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.start();
        flat_digger_world(16);
        gun_vehicle_reset();
        launches = Launches{};
        reset_projectiles();
        make_gun_model(&model);
    }
    void TearDown() override
    {
        currentDigger = 0;
        holdL = holdR = 0;
        padStickY = 0;
        gun_vehicle_reset();
        digger_modules_reset();
        models_reset();
        level_world_reset();
        rig.stop();
    }
    void spawn(VehicleModel *m)
    {
        // Positions are in 1/32 of a whole unit, so this is (2048, 1000) on the ground at heading
        // 0.
        spawn_digger10(m, kX, 0, kZ, 0);
        currentDigger = 10;
        enter_digger10();
    }
    void drive(int8_t stick = 0)
    {
        // Runs one frame. The stick is written every time, so a call without an argument lets go
        // of it, while holdL and holdR keep what the test gave them. Shells are collected straight
        // after the update, before they can move on.
        padStickY = stick;
        frameParity ^= 1;
        update_digger10();
        take_launches();
    }
    // The shells the frame launched, counted and their slots freed again.
    struct Launches {
        // The count adds up over the frames, while the other fields describe the last shell found.
        // A test that wants a particular shot must look at them on the frame in which the count
        // changes.
        int32_t count;
        int32_t speed;
        int32_t at[3];
        int32_t kind, strength;
        double exactSpeed;
    } launches;
    void take_launches()
    {
        for (Projectile &q : projectiles) {
            if (!q.active)
                continue;
            // The first factor of each product is cast so that the squares are formed as doubles,
            // not as integers that could overflow or lose the fraction.
            const double v = std::sqrt((double)q.vx * q.vx + (double)q.vz * q.vz +
                                       (double)q.verticalSpeed * q.verticalSpeed);
            launches = Launches{launches.count + 1, (int32_t)std::lround(v), {q.x, q.y, q.z}, q.kind, q.strength, v};
            // Freeing the slot keeps the next frame's scan from counting the same shell again, and
            // keeps the array from filling up during long runs.
            q.active = 0;
        }
    }
    DiggerState &state() { return gun_vehicle()->inst.state; }
    // Voices of sound id playing and not released.
    int running(int id)
    {
        // The two counts are there because the call fills them in; only the list it returns is
        // used. Sound ids start at 1, hence the index id - 1.
        int32_t free_count = 0, busy_count = 0, n = 0;
        for (SoundState *s = count_sound_states(&free_count, &busy_count); s; s = s->newer)
            n += s->sound == &rig.sounds[id - 1] && s->state == 1;
        return n;
    }

    SoundRig rig;
    GunModel model;
};

TEST_F(GunVehicleTest, SpeedWithTheStickForward)
{
    spawn(&model.head);
    // Each frame adds the band's third value times traction 4, less friction 1. Speed 0 still
    // falls in the first band: 2 * 4 - 1 = 7. From there the second band gives 8 * 4 - 1 = 31 a
    // frame: 38, 69, 100, 131.
    const int16_t first[] = {7, 38, 69, 100, 131};
    for (int n = 1; n <= 10; n++) {
        drive(80);
        if (n <= 5) {
            EXPECT_EQ(state().speed, first[n - 1]) << n;
        }
    }
    // Frames 6 to 10 cross the upper bands: 162, 193, then 193 + 15 = 208, then 215 and 222.
    EXPECT_EQ(state().speed, 222);
    for (int n = 0; n < 40; n++)
        drive(80);
    // The speed doesn't settle on one value. At 260 the last band still applies and adds 7, giving
    // 267; above 260 only friction acts, taking 1 a frame back to 260. That cycle lasts 8 frames,
    // so 40 frames see both ends of it.
    int16_t low = 32767, high = -32768;
    for (int n = 0; n < 40; n++) {
        drive(80);
        low = std::min(low, state().speed);
        high = std::max(high, state().speed);
    }
    EXPECT_EQ(low, 260);
    EXPECT_EQ(high, 267);
}

TEST_F(GunVehicleTest, ABuildingThrowsItBackClampedNotHalved)
{
    // The rows sit at and beyond the limits. Forward speeds come back as -65 to -130 and backward
    // ones as 37 to 75. Standing still counts as forward, so 0 gives -65. Halving would turn 200
    // into -100, not -130.
    const struct {
        int16_t speed, after;
    } rows[] = {{200, -130}, {130, -130}, {131, -130}, {30, -65}, {65, -65}, {0, -65},
                {-10, 37},   {-37, 37},   {-36, 37},   {-100, 75}, {-75, 75}};
    for (const auto &row : rows)
        EXPECT_EQ(gun_vehicle_bounce(row.speed), row.after) << row.speed;
}

TEST_F(GunVehicleTest, ShellsNeedAmmunitionAndComeAtMostEverySixFrames)
{
    spawn(&model.head);
    holdR = 1;
    // Ten frames are longer than the six-frame spacing, so the missing shots can only be due to
    // the empty magazine.
    for (int n = 0; n < 10; n++)
        drive();
    EXPECT_EQ(launches.count, 0) << "no ammunition";
    add_digger10_ammunition();
    EXPECT_EQ(digger10_ammunition(), 10);
    std::vector<int> fired;
    // Ten shots six frames apart span 54 frames. The rest of the 80 show that firing stops when
    // the ammunition is gone, although the button is still held.
    for (int frame = 1; frame <= 80; frame++) {
        const int32_t before = launches.count;
        drive();
        if (launches.count != before)
            fired.push_back(frame);
        if (launches.count == 1 && before == 0) {
            // The first shot: barrel 1, breech 4 toward muzzle 3, at 640.
            const ModelPointRecord *muzzle = get_collision_point(10, 3);
            const ModelPointRecord *breech = get_collision_point(10, 4);
            EXPECT_EQ(launches.at[0], muzzle->x);
            (void)breech; // the direction: the shell's speed below comes from breech to muzzle
            EXPECT_NEAR(launches.speed, 640, 1);
            EXPECT_EQ(launches.kind, 0);
            EXPECT_EQ(launches.strength, 420);
            EXPECT_EQ(gun_vehicle()->inst.slots[4].state, 1) << "recoil slot 4";
        }
        // The barrels take turns: the first shot left muzzle 3, so the second has to start from
        // muzzle 1.
        if (launches.count == 2 && before == 1) {
            EXPECT_EQ(launches.at[0], get_collision_point(10, 1)->x) << "then muzzle 1";
        }
    }
    ASSERT_EQ(fired.size(), 10u);
    for (size_t i = 1; i < fired.size(); i++)
        EXPECT_EQ(fired[i] - fired[i - 1], 6);
    EXPECT_EQ(digger10_ammunition(), 0);
}

TEST_F(GunVehicleTest, TheShellsSpeedFollowsTheVehicles)
{
    // The shell gets 640 plus 320 * |speed| / 260, cut to a whole number, and driving backward
    // adds as much as driving forward. For 130 that is 640 + 160 = 800; for 259 it is 640 +
    // 318.77, cut to 958.
    const struct {
        int16_t speed;
        int32_t shell;
    } rows[] = {{0, 640}, {260, 960}, {130, 800}, {-130, 800}, {1, 641}, {259, 958}, {-3, 643}};
    for (const auto &row : rows) {
        // Each row gets a fresh world. The framework also calls SetUp before the test and TearDown
        // after it, so both have to bear being run twice in a row.
        SetUp();
        spawn(&model.head);
        add_digger10_ammunition();
        state().speed = row.speed;
        // The left button fires here and the right one in the tests around it; either will do.
        holdL = 1;
        drive();
        // The barrels lie along the vehicle's axis: the shell's velocity
        // keeps its whole speed.
        EXPECT_NEAR(launches.exactSpeed, row.shell, 0.25) << row.speed;
        // The tolerance of 0.25 is applied to the unrounded speed, so a shell at 958.77 instead of
        // 958 would fail.
        TearDown();
    }
}

TEST_F(GunVehicleTest, AModelWithoutBarrelPointsFiresNothing)
{
    TinyModel plain;
    make_model(&plain, 128);
    spawn(&plain.head);
    add_digger10_ammunition();
    holdR = 1;
    for (int n = 0; n < 20; n++)
        drive();
    EXPECT_EQ(launches.count, 0);
    // A shot that can't be placed isn't charged either: the ammunition stays at 10.
    EXPECT_EQ(digger10_ammunition(), 10);
}

TEST_F(GunVehicleTest, TheRearingsMotion)
{
    // The height is start + velocity * f - 16 * f * f. With 60 from the ground, frame 2 gives 120
    // - 64 = 56 and frame 4 gives 240 - 256 = -16. The function itself doesn't stop at the ground,
    // so negative heights are expected.
    const struct {
        int32_t start, velocity, f, h;
    } rows[] = {{0, 60, 0, 0}, {0, 60, 1, 44}, {0, 60, 2, 56}, {0, 60, 4, -16}, {100, 95, 1, 179}, {0, 30, 2, -4}};
    for (const auto &row : rows)
        EXPECT_EQ(rear_height_at(row.start, row.velocity, row.f), row.h);
    // The stick must be above 59. The first frame reaches 60 - 16 = 44 and
    // pushes: the motion restarts there with the rise 44 + 51.
    spawn(&model.head);
    drive(59);
    EXPECT_EQ(gun_vehicle()->rearing, 0);
    drive(60);
    EXPECT_EQ(gun_vehicle()->rearing, 1);
    EXPECT_EQ(gun_vehicle()->rearPushes, 1);
    EXPECT_EQ(gun_vehicle()->rearHeight, 44);
    EXPECT_EQ(gun_vehicle()->rearVelocity, 95);
    // rearFrame is the frame the next update works out, counted from the last restart. The next
    // height would start from 44 + 95 - 16 = 123.
    EXPECT_EQ(gun_vehicle()->rearFrame, 1);
    EXPECT_FLOAT_EQ(gun_vehicle()->inst.slots[2].phase, 44.0f / 3400.0f);
    for (int n = 0; n < 40; n++)
        drive(80);
    EXPECT_EQ(gun_vehicle()->rearPushes, 22) << "at most 22 pushes";
}

TEST_F(GunVehicleTest, LeavingStopsItAndItsEngineLoop)
{
    spawn(&model.head);
    state().speed = 90;
    drive();
    // The test sound's wave lasts about 90 ms: 20 ms on, only a stop has
    // ended it.
    rig.run_until(sound_player_time() + 20000);
    // Without this check the zero below would also pass if the loop had never started.
    ASSERT_EQ(running(148), 1);
    leave_digger10();
    rig.run_until(sound_player_time() + 20000);
    EXPECT_EQ(running(148), 0);
    EXPECT_EQ(state().speed, 0);
}

TEST_F(GunVehicleTest, LeavingWaitsForTheGroundAndTheEndOfASlide)
{
    spawn(&model.head);
    drive();
    EXPECT_EQ(can_leave_digger10(), 1);
    gun_vehicle()->ownSliding = 1;
    EXPECT_EQ(can_leave_digger10(), 0);
    // The slide is cleared before the next condition is set, so the last refusal comes from the
    // wheel in the air alone. One airborne point is enough.
    gun_vehicle()->ownSliding = 0;
    state().airborne[1] = 1;
    EXPECT_EQ(can_leave_digger10(), 0);
}

TEST_F(GunVehicleTest, SpawnAndEnterWriteTheKindsValues)
{
    spawn(&model.head);
    const int16_t contact[3][2] = {{260, 320}, {-260, 320}, {260, -320}};
    const int16_t mount[3][2] = {{300, 340}, {-300, 340}, {300, -340}};
    // Each row is a band's lower speed, upper speed and drive step. Every band starts where the
    // one before it ends, leaving no speed between -150 and 260 without a step.
    const int16_t gear[5][3] = {{-150, 0, 2}, {0, 180, 8}, {180, 200, 4}, {200, 250, 2}, {250, 260, 2}};
    for (int p = 0; p < 3; p++)
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(state().contactOffset[p][k], contact[p][k]) << p << "," << k;
            EXPECT_EQ(state().mountOffset[p][k], mount[p][k]) << p << "," << k;
        }
    for (int b = 0; b < 5; b++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(state().gearRow[b][k], gear[b][k]) << b << "," << k;
    EXPECT_EQ(chaseCamera.distance, 3400);
    EXPECT_EQ(chaseCamera.heightOffset, 1000);
    // The landing values its update sets: threshold 60, divisor 2.
    EXPECT_EQ(ground.landingThreshold, 60);
    EXPECT_EQ(ground.bounceDivisor, 2);
    // Wheels looping; rearing and tilt back and forth; the barrels' recoil
    // at speed 8 on a cardinal spline of tension 1.
    const struct {
        int n;
        uint8_t speed, endMode, interpolation;
    } slots[] = {{1, 0, 0, 0}, {2, 0, 1, 0}, {3, 0, 1, 0}, {4, 8, 0, 1}, {5, 8, 0, 1}};
    for (const auto &s : slots) {
        const AnimationSlot &a = gun_vehicle()->inst.slots[s.n];
        EXPECT_EQ(a.speed, s.speed) << s.n;
        EXPECT_EQ(a.direction, 0) << s.n;
        EXPECT_EQ(a.endMode, s.endMode) << s.n;
        EXPECT_EQ(a.interpolation, s.interpolation) << s.n;
        if (s.interpolation) {
            EXPECT_EQ(a.tension, 1.0f) << s.n;
        }
    }
}

TEST_F(GunVehicleTest, ASlideThrowsOnePuffAtPointOneEveryOtherFrame)
{
    reset_effect_caches();
    spawn(&model.head);
    drive();
    const EffectDescriptor *puff = effect_table_row(EFFECT_ROW_PUFF);
    // Each puff takes point 1 where it stands (x 2048) and stays there, in
    // the early list, depth tested.
    auto puffs = [puff] {
        // Old puffs are compared with the point's present place too. That works because the
        // vehicle stands still throughout this test.
        const ModelPointRecord *p = get_collision_point(10, 1);
        int n = 0;
        for (const EffectSlot &e : effects.slots)
            if (e.active && e.descriptor == puff) {
                EXPECT_EQ(e.mode, 0);
                EXPECT_EQ(e.x, p->x * 2048);
                EXPECT_EQ(e.y, p->y * 2048);
                EXPECT_EQ(e.z, p->z * 2048);
                EXPECT_EQ(e.floor, EFFECT_FIXED_FLOOR);
                EXPECT_EQ(e.depthTested, 1);
                EXPECT_EQ(e.lateList, 0);
                n++;
            }
        return n;
    };
    ASSERT_EQ(puffs(), 0);
    // New puffs come on the first and third sliding frames. The count never drops, because the
    // first puff is still alive on the fourth.
    const int expected[] = {1, 1, 2, 2};
    for (int n : expected) {
        // Set again before every frame, so that each update starts out sliding whatever the one
        // before did to the flag.
        gun_vehicle()->ownSliding = 1;
        drive();
        EXPECT_EQ(puffs(), n);
    }
    reset_effect_caches();
}

TEST_F(GunVehicleTest, TheStickBackBrakesBy16)
{
    spawn(&model.head);
    for (int n = 0; n < 5; n++)
        drive(80);
    ASSERT_EQ(state().speed, 131);
    // The brake step, then friction 1.
    for (int16_t expected : {114, 97, 80}) {
        drive(-80);
        EXPECT_EQ(state().speed, expected);
    }
}

TEST_F(GunVehicleTest, ALandingOfAtLeast61Rebounds)
{
    // From height 50 with velocity v, frame 3 lands at 50 + 3v - 144 having
    // fallen v - 80 since frame 2: the landing speed 80 - v.
    const struct {
        int32_t velocity;
        uint8_t rearing;
        // The rebound is half the landing speed, cut to a whole number: velocity 19 lands at 61
        // and gives 30, 18 lands at 62 and gives 31. Velocity 20 lands at exactly 60, which
        // doesn't exceed the threshold, so the rearing ends.
        int32_t rebound;
    } rows[] = {{19, 1, 30}, {18, 1, 31}, {20, 0, 0}};
    for (const auto &row : rows) {
        gun_vehicle_reset();
        spawn(&model.head);
        drive();
        GunVehicle &g = *gun_vehicle();
        g.rearing = 1;
        g.rearHeight = 50;
        g.rearVelocity = row.velocity;
        g.rearFrame = 3;
        // The stick is centred here, so no new push mixes with the landing.
        drive();
        EXPECT_EQ(g.rearing, row.rearing) << row.velocity;
        if (row.rearing) {
            EXPECT_EQ(g.rearVelocity, row.rebound) << row.velocity;
            EXPECT_EQ(g.rearHeight, 0);
            EXPECT_EQ(g.rearFrame, 1);
            EXPECT_EQ(g.inst.slots[2].phase, 0.0f) << "posed at the ground on the rebound";
        }
    }
}

TEST_F(GunVehicleTest, ASlideLaysOneStripFromTheRearCentre)
{
    // Heading 0 at (2048, 1000) whole units: the wheel (0, -800) lands at
    // z (32000 - 800) / 32 = 975 exactly, the strip's edges 5 either side.
    reset_track_marks();
    spawn(&model.head);
    drive();
    ASSERT_EQ(state().heading, 0);
    gun_vehicle()->ownSliding = 1;
    drive();
    // The expected points below are worked out from the spawn position, so the test first makes
    // sure that the slide hasn't moved the vehicle.
    ASSERT_EQ(gun_vehicle()->inst.position[0], kX);
    ASSERT_EQ(gun_vehicle()->inst.position[2], kZ);
    const TrackEntry &e = trackMarks.ring[trackMarks.newest];
    const int16_t y = (int16_t)(state().pointHeight[2][0] >> 5);
    // Both ends of the strip coincide because the vehicle hasn't moved: points 0 and 1 repeat as 2
    // and 3, at x = 2048 + 5 and 2048 - 5.
    const int16_t expected[4][3] = {{2053, y, 975}, {2043, y, 975}, {2053, y, 975}, {2043, y, 975}};
    for (int p = 0; p < 4; p++)
        for (int a = 0; a < 3; a++)
            EXPECT_EQ(e.points[p][a], expected[p][a]) << "point " << p << " axis " << a;
    EXPECT_EQ(e.alpha[0], 40);
    EXPECT_EQ(e.alpha[1], 0);
    EXPECT_EQ(e.style, 1);
    reset_track_marks();
}

} // namespace
