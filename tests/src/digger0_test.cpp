// The driver's side of leaving a vehicle on open ground (every spot free):
// the exit table by level, kind and zone, the spots tried and where the
// driver is put; the ride links' refusal of partly carried vehicles; the
// stored 178-byte state.
#include "src/digger0.h"
#include "port/host/native.h"
#include "src/explosives.h"
#include "src/building_contact.h"

#include "src/collision.h"
#include "src/digger_modules.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/models.h"
#include "src/utils2.h"
#include "support/hand_driver.h"
#include "support/tiny_model.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Driver0 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ground_reset();
        level_world_reset();
        floorTrianglesStart = floorTrianglesEnd = nullptr;
        terrainCells = nullptr;
        levelState.bounds[2] = levelState.bounds[3] = 32000;
        set_hand_driver(true);
    }
    void TearDown() override
    {
        digger0_reset();
        level_world_reset();
        currentDigger = 0;
        levelno = 0;
    }
};

TEST_F(Driver0, TheExitTableByLevelKindAndZone)
{
    const struct {
        int32_t level, kind, x, z;
        int32_t direction, multiplier;
    } rows[] = {
        {10, 7, 0, 3277 * 32, 2, 9},   {10, 7, 0, 3508 * 32 + 31, 2, 9}, {10, 7, 0, 3276 * 32, 2, 1},
        {10, 7, 0, 3509 * 32, 2, 1},   {14, 6, 0, 0, 1, 1},              {17, 4, 2100 * 32, 1200 * 32, 2, 1},
        {17, 4, 2099 * 32, 1200 * 32, 0, 1}, {9, 7, 0, 0, 2, 1},         {2, 8, 0, 0, 0, 1},
        {17, 4, 2400 * 32 + 31, 1500 * 32 + 31, 2, 1}, {17, 4, 2401 * 32, 1200 * 32, 0, 1},
        {17, 4, 2100 * 32, 1501 * 32, 0, 1}, {17, 4, 2100 * 32, 1199 * 32 + 31, 0, 1},
        {13, 7, 0, 0, 2, 1}, {18, 7, 0, 0, 2, 1}, {14, 7, 0, 0, 0, 1}, {14, 6, 0, 3400 * 32, 1, 1},
    };
    for (const auto &row : rows) {
        int32_t multiplier = 0;
        EXPECT_EQ(exit_direction(row.level, row.kind, row.x, row.z, &multiplier), row.direction)
            << row.level << " " << row.kind << " " << row.z;
        EXPECT_EQ(multiplier, row.multiplier) << row.level << " " << row.kind << " " << row.z;
    }
}

TEST_F(Driver0, LeavingPutsTheDriverAtTheVehicleAndAimsTheWalkOut)
{
    const struct {
        int32_t level, kind, distance, z;
        int32_t target;     // along the exit direction
        int32_t y;          // the driver's height
        uint16_t heading;
    } rows[] = {
        {2, 8, 2000, 50000, 50000 + 2000, 640, 0},
        {2, 17, 100, 50000, 50000 + 100, 640 + 500, 0},
        {10, 7, 1030, 3300 * 32, 40000 + 9 * 1030, 640, 1024},
        {2, 11, 100, 50000, 50000 + 100, 640 + 500, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        levelno = row.level;
        currentDigger = (uint8_t)row.kind;
        playerX = 40000;
        playerY = 640;
        playerZ = row.z;
        buildingContact.driverLeft = 0;
        ASSERT_TRUE(place_driver_outside(row.distance)) << row.kind;
        EXPECT_EQ(buildingContact.driverLeft, 1);
        EXPECT_EQ(digger0.exitTarget, row.target) << row.kind;
        EXPECT_EQ(digger0.inst.position[0], 40000) << row.kind;
        EXPECT_EQ(digger0.inst.position[2], row.z) << row.kind;
        EXPECT_EQ(digger0.inst.position[1], row.y) << row.kind;
        EXPECT_EQ(digger0.inst.state.heading, row.heading) << row.kind;
        EXPECT_EQ(digger0.walkingOut, 1);
        EXPECT_EQ(digger0.placing, 0);
    }
}

TEST_F(Driver0, TheWalkOutTakesStepsOfAHundredToTheTarget)
{
    levelno = 2;
    currentDigger = 8;
    playerX = 40000;
    playerY = 0;
    playerZ = 50000;
    ASSERT_TRUE(place_driver_outside(2000));
    int steps = 0;
    while (digger0.walkingOut && steps < 100) {
        walk_out_step(&digger0.inst.state);
        steps++;
        EXPECT_EQ(digger0.inst.state.speed, digger0.walkingOut ? 80 : 0);
    }
    EXPECT_EQ(steps, 20);
    EXPECT_EQ(digger0.inst.position[2], 52000);
}

TEST_F(Driver0, AnUnspawnedDriverCannotLeave)
{
    digger0.active = 0;
    currentDigger = 8;
    buildingContact.driverLeft = 0;
    EXPECT_FALSE(place_driver_outside(2000));
    EXPECT_EQ(buildingContact.driverLeft, 1);
}

TEST_F(Driver0, PartlyCarriedVehiclesRefuseEntering)
{
    const struct {
        const char *what;
        std::vector<std::vector<uint8_t>> links;  // rider, three mounts
        int32_t kind;
        int32_t refused;
    } rows[] = {
        {"nothing on it", {{8, 0, 0, 0}}, 7, 0},
        {"the driver fully on it", {{0, 7, 7, 7}}, 7, 0},
        {"a vehicle on two points", {{8, 7, 7, 0}}, 7, 1},
        {"a vehicle on one point", {{8, 0, 0, 7}}, 7, 1},
        {"a rider fully on, carrying one partly", {{8, 7, 7, 7}, {3, 8, 0, 0}}, 7, 1},
        // Two vehicles fully on each other: the search ends, and still finds
        // a partial rider behind the loop.
        {"two vehicles fully on each other", {{8, 7, 7, 7}, {9, 8, 8, 8}, {7, 9, 9, 9}}, 7, 0},
        {"a loop carrying one partly", {{8, 7, 7, 7}, {7, 8, 8, 8}, {3, 0, 8, 0}}, 7, 1},
        {"a rider fully on, carrying one fully", {{8, 7, 7, 7}, {3, 8, 8, 8}}, 7, 0},
    };
    for (const auto &row : rows) {
        clear_ride_links();
        for (const auto &l : row.links) {
            const uint8_t mounts[3] = {l[1], l[2], l[3]};
            set_ride_link(l[0], mounts);
        }
        EXPECT_EQ(has_riders(row.kind), row.refused) << row.what;
    }
    EXPECT_TRUE(rides_on(3, 8));
    EXPECT_FALSE(rides_on(8, 3));
}

TEST_F(Driver0, TheStateAndPositionRoundTripIn178Bytes)
{
    DiggerState s{};
    for (size_t i = 0; i < sizeof s; i++)
        reinterpret_cast<uint8_t *>(&s)[i] = (uint8_t)(i * 7 + 3);
    uint8_t block[DIGGER_BLOCK_BYTES + 2];
    memset(block, 0xEE, sizeof block);
    save_digger_state(block, &s, -5, 70000, 123456);
    EXPECT_EQ(block[DIGGER_BLOCK_BYTES], 0xEE);
    EXPECT_EQ(memcmp(block, &s, 166), 0);
    int32_t x = 0, y = 0, z = 0;
    DiggerState back{};
    restore_digger_state(block, &back, &x, &y, &z);
    EXPECT_EQ(memcmp(&back, &s, sizeof s), 0);
    EXPECT_EQ(x, -5);
    EXPECT_EQ(y, 70000);
    EXPECT_EQ(z, 123456);
    // The driver's own pair goes through the same block.
    digger0.inst.state = s;
    digger0.inst.position[0] = 1;
    digger0.inst.position[1] = 2;
    digger0.inst.position[2] = 3;
    uint8_t own[DIGGER_BLOCK_BYTES];
    save_digger0_state(own);
    digger0_reset();
    restore_digger0_state(own);
    EXPECT_EQ(memcmp(&digger0.inst.state, &s, sizeof s), 0);
    EXPECT_EQ(digger0.inst.position[2], 3);
}

} // namespace

// An explosive on the way out to 1600 (spots every 100 fine units) refuses
// the leave, though the final spot is free; the tries stop at the first
// spot within its reach of 26 units (26 included), where the driver is
// left. Leaving kind 11 takes no explosives' test, and a spent explosive
// blocks nothing.
TEST_F(Driver0, AnExplosiveOnTheWayOutRefusesLeaving)
{
    const struct {
        int32_t explosiveZ; // whole units; 0 none
        uint8_t active;
        int32_t kind;
        bool placed;
        int32_t stoppedAt;  // the spot's offset when refused
    } rows[] = {{0, 1, 5, true, 0},     {1608, 1, 5, false, 700}, {1570, 1, 5, false, 0},
                {1609, 1, 5, false, 700}, {1610, 1, 5, false, 700}, {1611, 1, 5, false, 800},
                {1570, 0, 5, true, 0},    {1570, 1, 11, true, 0}};
    for (const auto &row : rows) {
        SetUp();
        explosives_reset();
        if (row.explosiveZ) {
            explosives.explosiveCount = 1;
            explosives.explosives[0].x = 40000;
            explosives.explosives[0].z = row.explosiveZ * 32;
            explosives.explosives[0].active = row.active;
        }
        levelno = 2;
        currentDigger = (uint8_t)row.kind;
        playerX = 40000;
        playerY = 0;
        playerZ = 50000;
        digger0.walkingOut = 0;
        EXPECT_EQ(place_driver_outside(1600) != 0, row.placed) << row.explosiveZ;
        EXPECT_EQ(digger0.walkingOut, row.placed ? 1 : 0) << row.explosiveZ;
        if (!row.placed) {
            EXPECT_EQ(digger0.inst.position[2], 50000 + row.stoppedAt) << row.explosiveZ;
        }
        EXPECT_EQ(digger0.placing, 0);
    }
    explosives_reset();
}

TEST_F(Driver0, TheDriversContactMountAndSpeedRows)
{
    DiggerState s{};
    digger0_constants(&s);
    const int16_t contact[3][2] = {{30, 30}, {-30, 30}, {30, -30}};
    const int16_t mount[3][2] = {{35, 35}, {-35, 35}, {35, -35}};
    const int16_t gears[5][3] = {{-40, 0, 2}, {0, 40, 2}, {40, 60, 2}, {60, 80, 2}, {80, 100, 2}};
    EXPECT_EQ(memcmp(s.contactOffset, contact, sizeof contact), 0);
    EXPECT_EQ(memcmp(s.mountOffset, mount, sizeof mount), 0);
    EXPECT_EQ(memcmp(s.gearRow, gears, sizeof gears), 0);
}

// The walk's footsteps: the walk animation reaching key 2 plays sound 20 and
// key 6 sound 21, once each as the key changes, on every level but 38 and
// 49, where the sound player keeps those two ids quiet.
TEST_F(Driver0, FootstepsSoundByTheWalkKeyButNotOnLevels38And49)
{
    const struct {
        int32_t level;
        int steps;
    } rows[] = {{2, 1}, {37, 1}, {38, 0}, {39, 1}, {48, 1}, {49, 0}, {50, 1}};
    for (const auto &row : rows) {
        SoundRig rig;
        rig.start(16);
        set_hand_driver(true);
        levelno = row.level;
        DiggerState &s = digger0.inst.state;
        s.speed = 60;
        s.kindByte161 = 1;
        AnimationSlot *a = digger0.inst.slots;
        digger0.lastWalkKey = 1;
        a[1].keyIndex = 2;
        animate_driver(&s);
        EXPECT_EQ(rig.playing(20), row.steps) << row.level;
        animate_driver(&s);  // the same key: no second step
        EXPECT_EQ(rig.playing(20), row.steps) << row.level;
        a[1].keyIndex = 6;
        animate_driver(&s);
        EXPECT_EQ(rig.playing(21), row.steps) << row.level;
        EXPECT_EQ(digger0.lastWalkKey, 6);
        rig.stop();
    }
}

// In play the stick drives the driver through the slow walking bands; only
// while he walks out of a vehicle does the update step him 100 at a time.
TEST(Driver0Play, TheStickWalksHimAndAWalkOutStepsHimAHundred)
{
    flat_digger_world(2);
    TinyModel model;
    make_model(&model, 128);
    const int32_t x0 = 65536, z0 = 40000;
    spawn_digger0(&model.head, x0, 0, z0, 0);
    currentDigger = 0;
    padStickY = 80;
    for (int n = 0; n < 3; n++) {
        frameParity ^= 1;
        update_digger0();
    }
    const DiggerState &s = digger0.inst.state;
    EXPECT_GT(s.speed, 0);
    EXPECT_LE(s.speed, 40);
    EXPECT_EQ(digger0.inst.position[0], x0);
    EXPECT_GT(digger0.inst.position[2], z0);
    EXPECT_LT(digger0.inst.position[2], z0 + 3 * 40);
    const int32_t z1 = digger0.inst.position[2];
    digger0.walkingOut = 1;
    digger0.exitDirection = 0;
    digger0.exitTarget = z1 + 250;
    padStickY = 0;
    frameParity ^= 1;
    update_digger0();
    EXPECT_EQ(digger0.inst.position[2], z1 + 100);
    EXPECT_EQ(digger0.walkingOut, 1);
    padStickY = 0;
    currentDigger = 0;
    digger0_reset();
    level_world_reset();
}

// The walk's blends: setting off blends the first running idle (and only
// that one) into the walk through slot 31 once at speed 40; stopping blends
// through slot 31 once at speed 70.
TEST(Driver0Play, SettingOffAndStoppingBlendThroughSlot31)
{
    flat_digger_world(2);
    TinyModel model;
    make_model(&model, 128);
    spawn_digger0(&model.head, 65536, 0, 40000, 0);
    currentDigger = 0;
    DiggerState &s = digger0.inst.state;
    AnimationSlot *a = digger0.inst.slots;
    for (int n : {2, 3, 4, 31})
        a[n].state = 0;
    a[2].state = 1;
    a[4].state = 1;
    s.speed = 30;
    s.kindByte161 = 0;
    animate_driver(&s);
    EXPECT_EQ(a[2].state, 0);
    EXPECT_EQ(a[4].state, 1);
    EXPECT_EQ(a[31].state, 1);
    EXPECT_EQ(a[31].speed, 40);
    EXPECT_EQ(a[31].loopCount, 1);
    EXPECT_EQ(s.kindByte161, 1);
    a[31].state = 0;
    s.speed = 0;
    s.kindByte161 = 1;
    animate_driver(&s);
    EXPECT_EQ(s.kindByte161, 0);
    EXPECT_EQ(a[31].state, 1);
    EXPECT_EQ(a[31].speed, 70);
    EXPECT_EQ(a[31].loopCount, 1);
    currentDigger = 0;
    digger0_reset();
    level_world_reset();
}

// Setting off makes him walking at once, so the blend runs only once: while
// it plays the walk waits (no second blend, the walk slot still), and when
// it ends the walk runs forever at |speed| / 11, backwards for a negative
// speed. Speed 0 then stops the walk.
TEST(Driver0Play, TheSettingOffBlendLeadsIntoTheWalk)
{
    const struct {
        int16_t speed;
        uint8_t pace, direction;
    } rows[] = {{33, 3, 0}, {-22, 2, 1}, {55, 5, 0}, {10, 0, 0}};
    for (const auto &row : rows) {
        flat_digger_world(2);
        TinyModel model;
        make_model(&model, 128);
        spawn_digger0(&model.head, 65536, 0, 40000, 0);
        currentDigger = 0;
        levelno = 2;
        SoundRig rig;
        rig.start(16);
        DiggerState &s = digger0.inst.state;
        AnimationSlot *a = digger0.inst.slots;
        for (int n : {1, 2, 3, 4, 31})
            a[n].state = 0;
        s.speed = row.speed;
        s.kindByte161 = 0;
        animate_driver(&s);
        EXPECT_EQ(s.kindByte161, 1) << row.speed;
        EXPECT_EQ(a[31].state, 1) << row.speed;
        EXPECT_EQ(a[1].state, 0) << row.speed;
        a[31].speed = 55;  // a second blend would set 40 again
        animate_driver(&s);
        EXPECT_EQ(a[31].speed, 55) << row.speed;
        EXPECT_EQ(a[1].state, 0) << row.speed;
        a[31].state = 0;
        animate_driver(&s);
        EXPECT_EQ(a[31].state, 0) << row.speed;
        EXPECT_EQ(a[1].state, 1) << row.speed;
        EXPECT_EQ(a[1].loopCount, 0xFFFF) << row.speed;
        EXPECT_EQ(a[1].speed, row.pace) << row.speed;
        EXPECT_EQ(a[1].direction, row.direction) << row.speed;
        EXPECT_EQ(s.kindByte161, 1) << row.speed;
        s.speed = 0;
        animate_driver(&s);
        EXPECT_EQ(a[1].state, 0) << row.speed;
        EXPECT_EQ(s.kindByte161, 0) << row.speed;
        rig.stop();
        currentDigger = 0;
        levelno = 0;
        digger0_reset();
        level_world_reset();
    }
}

namespace {

// A one-bone animation of five keys whose translation x is 10, 20, 30, 40,
// 50 (key k: 10 (k + 1)), in the loaded layout.
struct alignas(8) FiveKeys {
    uint8_t bytes[160];
};

void make_five_keys(FiveKeys *f)
{
    memset(f->bytes, 0, sizeof f->bytes);
    f->bytes[0] = 5;
    for (int k = 1; k <= 5; k++)
        f->bytes[k] = 1;
    f->bytes[6] = 1;
    uint8_t *bone = f->bytes + native_first_bone_record(0, 5);
    for (int k = 0; k < 5; k++) {
        const int16_t key[10] = {256, 256, 256, 0, 0, 0, (int16_t)(10 * (k + 1)), 0, 0, 0};
        memcpy(bone + 8 + 20 * k, key, sizeof key);
    }
}

// The driver spawned on flat level 2 (a model of 128 bytes) with the five
// keys at hand; the driver and the world are reset when it goes.
struct SpawnedDriver {
    TinyModel model;
    FiveKeys keys;

    SpawnedDriver()
    {
        flat_digger_world(2);
        make_model(&model, 128);
        spawn_digger0(&model.head, 65536, 0, 40000, 0);
        make_five_keys(&keys);
    }
    ~SpawnedDriver()
    {
        digger0_reset();
        level_world_reset();
    }
};

// The translation x of the blend's first (0) or second (1) pose.
int16_t blend_x(const AnimationSlot *a, int pose)
{
    const uint8_t *bone = static_cast<const uint8_t *>(a[31].data) + native_first_bone_record(0, 2);
    int16_t x;
    memcpy(&x, bone + 8 + 20 * pose + 12, sizeof x);
    return x;
}

} // namespace

// Standing still with no idle or blend playing, he draws from the second
// generator: 0 of 0-20 starts an idle (0-2 of a second draw: slot 3, 4 or
// 2) once from key 0; any other first draw starts none. A playing idle or
// blend, or a walk to stop, draws nothing. (Seeds and states from the
// generator's rule: state x 1103515245 + 12345.)
TEST(Driver0Play, IdlesStartByTheSecondGenerator)
{
    const struct {
        uint32_t seed;
        int busy;  // a slot already playing, or 0
        uint8_t walking;
        int started;  // the idle slot started, or 0
        uint32_t after;
    } rows[] = {
        {218, 0, 0, 3, 2454950888u}, {109, 0, 0, 4, 3004683571u}, {37, 0, 0, 2, 4116473771u},
        {2, 0, 0, 0, 2207042835u},   {35, 0, 0, 0, 4263307552u},  {218, 3, 0, 0, 218},
        {218, 4, 0, 0, 218},         {218, 2, 0, 0, 218},         {218, 31, 0, 0, 218},
        {218, 0, 1, 0, 218},
    };
    for (const auto &row : rows) {
        SpawnedDriver driver;
        FiveKeys &keys = driver.keys;
        DiggerState &s = digger0.inst.state;
        AnimationSlot *a = digger0.inst.slots;
        for (int n : {2, 3, 4, 31}) {
            a[n].data = keys.bytes;
            a[n].state = 0;
            a[n].keyIndex = 1;
            a[n].loopCount = 7;
        }
        if (row.busy)
            a[row.busy].state = 1;
        s.speed = 0;
        s.kindByte161 = row.walking;
        randomSeed2 = row.seed;
        animate_driver(&s);
        EXPECT_EQ(randomSeed2, row.after) << row.seed << " " << row.busy;
        for (int n : {2, 3, 4}) {
            const bool started = n == row.started;
            EXPECT_EQ(a[n].state, started || n == row.busy ? 1 : 0) << row.seed << " " << n;
            // Stopping a walk seeks idle 3 to key 0 for its blend.
            const bool sought = started || (row.walking && n == 3);
            EXPECT_EQ(a[n].keyIndex, sought ? 0 : 1) << row.seed << " " << n;
            if (started) {
                EXPECT_EQ(a[n].loopCount, 1) << row.seed << " " << n;
            }
        }
    }
}

// The blends carry a pose into the next animation. Setting off: the first
// running idle of 2, 3, 4 at its own key (else idle 3 sought to key 0) into
// the walk sought to key 2; that idle stops, the others and any other slot
// are left. Stopping: the walk at its key into idle 3 sought to key 0.
// Each slot stands at a key of its own (walk 3, idles 2: 1, 3: 2, 4: 3,
// slot 5: 4), so the pose tells which slot and which key were read.
TEST(Driver0Play, TheBlendsCarryTheIdleOrTheWalkPoseOn)
{
    const struct {
        int16_t speed;
        uint8_t walking;
        std::vector<int> running;
        int16_t first, second;
        std::vector<int> stopped;
        std::vector<int> still;
    } rows[] = {
        {30, 0, {2, 4}, 20, 30, {2}, {4}},
        {30, 0, {3, 4}, 30, 30, {3}, {4}},
        {-30, 0, {4}, 40, 30, {4}, {}},
        {30, 0, {}, 10, 30, {}, {}},
        {30, 0, {1}, 10, 30, {}, {1}},
        {30, 0, {5}, 10, 30, {}, {5}},
        {0, 1, {1}, 40, 10, {1}, {}},
    };
    for (const auto &row : rows) {
        SpawnedDriver driver;
        FiveKeys &keys = driver.keys;
        DiggerState &s = digger0.inst.state;
        AnimationSlot *a = digger0.inst.slots;
        const int key_of_slot[6] = {0, 3, 1, 2, 3, 4};
        for (int n = 1; n <= 5; n++) {
            a[n].data = keys.bytes;
            a[n].state = 0;
            a[n].keyIndex = (uint8_t)key_of_slot[n];
            a[n].phase = 0.0f;
        }
        a[31].state = 0;
        a[31].direction = 1;
        for (int n : row.running)
            a[n].state = 1;
        s.speed = row.speed;
        s.kindByte161 = row.walking;
        animate_driver(&s);
        const std::string where = std::to_string(row.speed) + " " + std::to_string(row.running.size());
        EXPECT_EQ(a[31].direction, 0) << where;
        EXPECT_EQ(a[31].state, 1) << where;
        EXPECT_EQ(a[31].speed, row.speed ? 40 : 70) << where;
        EXPECT_EQ(blend_x(a, 0), row.first) << where;
        EXPECT_EQ(blend_x(a, 1), row.second) << where;
        for (int n : row.stopped)
            EXPECT_EQ(a[n].state, 0) << where << " slot " << n;
        for (int n : row.still)
            EXPECT_EQ(a[n].state, 1) << where << " slot " << n;
    }
}
