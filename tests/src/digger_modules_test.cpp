// The digger modules' shared side: the ride-link table's size and its
// entries, a spawn's two bone buffers, headings, matrices and spheres, the
// placement through the model's own matrix, the buffers by frame parity,
// the published player values, and a rider kept in place on a still mount.
#include "src/digger_modules.h"

#include "src/animation.h"
#include "src/charging_walkers.h"
#include "src/digger0.h"
#include "src/digger11.h"
#include "src/digger7.h"
#include "src/draw_passes.h"
#include "src/gun_vehicle.h"
#include "src/objectives.h"
#include "src/wrecker.h"
#include "src/fixed_math.h"
#include "src/plain_diggers.h"
#include "support/tiny_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kX = 2048 * 32, kZ = 1000 * 32;

void publish_square_mount();

class DiggerModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        flat_digger_world(1);
        objectives_reset();  // no level's ramp steers kind 7
    }
    void TearDown() override
    {
        levelState.spawnList = levelState.spawnListEnd = nullptr;
        clear_ride_links();
        digger0_reset();
        plain_diggers_reset();
        charging_walkers_reset();
        digger7_reset();
        digger11_reset();
        gun_vehicle_reset();
        wrecker_reset();
        reset_shadow_records();
        digger_modules_reset();
        clear_collision_spheres();
        clear_model_points();
        models_reset();
        level_world_reset();
        ground_reset();
        frameParity = 0;
        playerSpeed = 0;
        pool_reset();
    }
};

// The table holds the spawn list's diggers (9-byte records) and its
// terminator, never fewer than 12 entries: one kind more than it holds is
// not stored.
TEST_F(DiggerModules, RideLinksFillToTheTablesSize)
{
    struct Row {
        int32_t records, stored;
    };
    const Row rows[] = {{0, 11}, {11, 11}, {12, 12}, {20, 20}, {300, 255}};
    for (const Row &row : rows) {
        std::vector<uint8_t> spawns(9 * (size_t)row.records + 4);
        levelState.spawnList = spawns.data();
        levelState.spawnListEnd = spawns.data() + 9 * row.records;
        clear_ride_links();
        for (int32_t kind = 1; kind <= row.stored + 1; kind++) {
            const uint8_t mounts[3] = {2, 0, 0};
            set_ride_link(kind, mounts);
        }
        for (int32_t kind = 1; kind <= row.stored; kind++)
            EXPECT_NE(ride_link(kind), nullptr) << row.records << " records, kind " << kind;
        EXPECT_EQ(ride_link(row.stored + 1), nullptr) << row.records << " records";
    }
    levelState.spawnList = levelState.spawnListEnd = nullptr;

    // An entry is rewritten in place; only contact point 0 makes a rider.
    clear_ride_links();
    const uint8_t on[3] = {7, 7, 7}, side[3] = {0, 7, 0}, other[3] = {4, 0, 0};
    set_ride_link(5, on);
    set_ride_link(9, other);
    const uint8_t *first = ride_link(5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(is_rider(5), 1);
    EXPECT_EQ(rides_on(5, 7), 1);
    set_ride_link(5, side);
    EXPECT_EQ(ride_link(5), first);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[2], 7);
    EXPECT_EQ(is_rider(5), 0);
    EXPECT_EQ(rides_on(5, 7), 0);
    EXPECT_EQ(is_rider(9), 1);
    EXPECT_EQ(is_rider(4), 0);
    EXPECT_EQ(ride_link(4), nullptr);
}

TEST_F(DiggerModules, BoneBytesAreWholeEightByteSteps)
{
    struct Row {
        uint32_t total, bytes;
    };
    const Row rows[] = {{128, 128}, {125, 128}, {129, 136}, {1, 8}, {0, 0}};
    for (const Row &row : rows) {
        TinyModel m;
        make_model(&m, row.total);
        EXPECT_EQ(model_bone_bytes(&m.head), row.bytes) << row.total;
    }
}

// A spawn without a shape row at (kX, 500, kZ), heading 1000, over an
// object top at height 640: two buffers of the model's size from the pool
// top, the state reset, the ground's height, the headings, the
// model's stored matrix in both buffers, the spheres at scale 1 (x 32).
// Placed at scale 1 with no tilt, the model's point (0, 10, 0) and sphere
// (0, 20, 0) on the placement matrix lie 320 and 640 fine units above it.
TEST_F(DiggerModules, SpawnThenPlace)
{
    static TinyModel m;
    make_model(&m, 128);
    const uint32_t bytes = model_bone_bytes(&m.head);
    uint8_t *top = pool_top();
    memset(top, 0xEE, 2 * bytes);
    ObjectTopTriangle &top5 = *ground.objectTopsEnd++;
    top5 = ObjectTopTriangle{};
    const int32_t flat[3][3] = {{0, 640, 0}, {200000, 640, 0}, {0, 640, 200000}};
    memcpy(top5.world, flat, sizeof flat);
    top5.key = 5;
    DiggerInstance inst;
    memset(&inst, 0x5A, sizeof inst);
    spawn_digger_instance(&inst, 16, &m.head, kX, 500, kZ, 1000, bytes, 0x10000);
    EXPECT_EQ(inst.bones[0], top);
    EXPECT_EQ(inst.bones[1], top + bytes);
    EXPECT_EQ(inst.boneBytes, bytes);
    EXPECT_EQ(inst.position[0], kX);
    EXPECT_EQ(inst.position[1], 640);
    EXPECT_EQ(inst.position[2], kZ);
    EXPECT_EQ(inst.state.heading, 1000);
    EXPECT_EQ(inst.state.travelHeading, 1000);
    EXPECT_EQ(inst.state.trailHeading, 1000);
    EXPECT_EQ(inst.state.speed, 0);
    EXPECT_EQ(inst.state.sphereDivisor, 1);
    EXPECT_EQ(memcmp(inst.bones[0], m.stored, 64), 0);
    EXPECT_EQ(memcmp(inst.bones[1], m.stored, 64), 0);
    const BoundingSphere *bound = bounding_sphere_of(16);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->radius, 100 * 32);
    EXPECT_EQ(collisionSpheres[0].ownerKey, 16);
    EXPECT_EQ(collisionSpheres[0].radius, 50 * 32);

    EXPECT_EQ(digger_placement_offset(&inst), 64u);
    ground.modelAngleX = ground.modelAngleY = ground.modelAngleZ = 0;
    const int32_t y = inst.position[1];
    place_digger_instance(&inst, 16, 0x10000);
    const ModelPointRecord *point = get_collision_point(16, 1);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->x, kX);
    EXPECT_EQ(point->y, y + 320);
    EXPECT_EQ(point->z, kZ);
    EXPECT_EQ(collisionSpheres[0].x, kX);
    EXPECT_EQ(collisionSpheres[0].y, y + 640);
    EXPECT_EQ(collisionSpheres[0].z, kZ);
    EXPECT_EQ(bound->x, kX);
    EXPECT_EQ(bound->z, kZ);

    struct Parity {
        uint8_t parity;
        int drawn;
    };
    const Parity parities[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
    for (const Parity &p : parities) {
        frameParity = p.parity;
        EXPECT_EQ(drawn_bones(&inst), inst.bones[p.drawn]) << int(p.parity);
        EXPECT_EQ(other_bones(&inst), inst.bones[p.drawn ^ 1]) << int(p.parity);
    }
    frameParity = 0;

    inst.state.speed = 77;
    inst.state.travelHeading = 1200;
    publish_driven_digger(16, &inst);
    EXPECT_EQ(playerX, kX);
    EXPECT_EQ(playerY, y);
    EXPECT_EQ(playerZ, kZ);
    EXPECT_EQ(playerSpeed, 77);
    EXPECT_EQ(playerHeading, 1000);
    EXPECT_EQ(playerTravelHeading, 1200);

    file_digger_instance(16, &inst);
    EXPECT_EQ(digger_instance(16), &inst);
    file_digger_instance(19, &inst);
    EXPECT_EQ(digger_instance(19), nullptr);
    EXPECT_EQ(digger_instance(-1), nullptr);
}

// A mount turned by its heading 1024 (no tilt): its bounding sphere at its
// place, its model point and sphere straight above it (turning about y
// moves nothing on the axis).
TEST_F(DiggerModules, AMountPlacesItsSpheresAndPoints)
{
    static TinyModel m;
    make_model(&m, 128);
    DiggerInstance inst;
    memset(&inst, 0, sizeof inst);
    take_digger_instance(&inst, 14, &m.head, model_bone_bytes(&m.head), 0, kX, 300, kZ, 1024);
    const uint8_t *base = reinterpret_cast<const uint8_t *>(&m.head);
    add_collision_spheres(14, base + m.head.spheres, base + m.head.spheresEnd, 0x10000);
    init_model_matrices(inst.slots, &m.head, inst.bones[0], inst.bones[1], inst.boneBytes);
    ground.modelAngleX = ground.modelAngleZ = 300;
    place_mount(&inst, 14, 0x10000);
    EXPECT_EQ(ground.modelAngleX, 0);
    EXPECT_EQ(ground.modelAngleY, 1024);
    EXPECT_EQ(ground.modelAngleZ, 0);
    const BoundingSphere *bound = bounding_sphere_of(14);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->x, kX);
    EXPECT_EQ(bound->y, 300);
    EXPECT_EQ(bound->z, kZ);
    EXPECT_EQ(collisionSpheres[0].x, kX);
    EXPECT_EQ(collisionSpheres[0].y, 300 + 640);
    EXPECT_EQ(collisionSpheres[0].z, kZ);
    const ModelPointRecord *point = get_collision_point(14, 1);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->x, kX);
    EXPECT_EQ(point->y, 300 + 320);
    EXPECT_EQ(point->z, kZ);
}

// Plain digger 8 standing on mount 6: entering measures it on its mount
// only; the mount's update carries it back to its kept place; mount 0
// carries nothing.
TEST_F(DiggerModules, RidersAreMeasuredAndCarriedByTheirMountOnly)
{
    publish_square_mount();
    static TinyModel m;
    make_model(&m, 128);
    spawn_digger_of_kind(8, &m.head, 125 * 32, 0, 220 * 32, 0);
    DiggerInstance &rider = plain_digger(8)->inst;
    const uint8_t on6[3] = {6, 6, 6}, on0[3] = {0, 0, 0};
    set_ride_link(8, on6);
    rider.state.mountMeasure[0] = rider.state.mountMeasure[1] = -7;
    move_riders(7);
    EXPECT_EQ(rider.state.mountMeasure[0], -7);
    move_riders(6);
    EXPECT_EQ(rider.state.mountMeasure[0], 25);
    EXPECT_EQ(rider.state.mountMeasure[1], 20);
    rider.position[0] = 300 * 32;
    rider.position[2] = 300 * 32;
    update_riders(7);
    EXPECT_EQ(rider.position[0], 300 * 32);
    update_riders(6);
    EXPECT_EQ(rider.position[0], 125 * 32);
    EXPECT_EQ(rider.position[2], 220 * 32);
    set_ride_link(8, on0);
    rider.position[0] = 300 * 32;
    update_riders(0);
    EXPECT_EQ(rider.position[0], 300 * 32);
}

// Kind 12 and kinds outside 0-18 spawn nothing and leave the instances as
// they were; kind 0 is the driver, filed as kind 0's instance at its record.
TEST_F(DiggerModules, SpawnRecordsAndTheDriver)
{
    static TinyModel m;
    make_model(&m, 128);
    spawn_digger_of_kind(12, &m.head, 1, 2, 3, 4);
    spawn_digger_of_kind(-1, &m.head, 5, 6, 7, 8);
    spawn_digger_of_kind(19, &m.head, 5, 6, 7, 8);
    for (int32_t kind = 0; kind < VEHICLE_TABLE_KINDS; kind++)
        EXPECT_EQ(digger_instance(kind), nullptr) << kind;
    EXPECT_EQ(digger_instance(-1), nullptr);
    EXPECT_EQ(digger_instance(19), nullptr);
    spawn_digger_of_kind(0, &m.head, kX, 0, kZ, 2000);
    EXPECT_EQ(digger_instance(0), &digger0.inst);
    EXPECT_EQ(digger0.inst.model, &m.head);
    EXPECT_EQ(digger0.inst.position[0], kX);
    EXPECT_EQ(digger0.inst.position[2], kZ);
    EXPECT_EQ(digger0.inst.state.heading, 2000);
    for (int32_t kind = 1; kind < VEHICLE_TABLE_KINDS; kind++)
        EXPECT_EQ(digger_instance(kind), nullptr) << kind;
}

// Mount 6: a square top from (-1000, -1000) to (1000, 1000) model units
// moved by (100, 0, 200) units.
void publish_square_mount()
{
    std::vector<uint8_t> list(8 + 40);
    const int16_t count = 2, n = 1;
    const int32_t offset = 0;
    const int16_t square[2][10] = {{-1000, 0, -1000, 1000, 0, -1000, -1000, 0, 1000, 0},
                                   {1000, 0, -1000, 1000, 0, 1000, -1000, 0, 1000, 0}};
    memcpy(&list[0], &count, 2);
    memcpy(&list[2], &n, 2);
    memcpy(&list[4], &offset, 4);
    memcpy(&list[8], square, sizeof square);
    alignas(8) uint8_t bones[64];
    Mtx16 mtx;
    mtx_translate(100 << 16, 0, 200 << 16, &mtx);
    to_n64_matrix(&mtx);
    memcpy(bones, &mtx, sizeof mtx);
    publish_mount_top(6, list.data(), list.data() + list.size(), bones, sizeof bones);
}

// A rider measured on mount 6 and carried while the mount stands still
// keeps its place and heading; its contact point 0 (not point 1) is the one
// followed.
TEST_F(DiggerModules, ARiderOnAStillMountStaysPut)
{
    publish_square_mount();
    for (uint16_t heading : {0, 1000, 3000}) {
        DiggerInstance rider = {};
        rider.position[0] = 125 * 32;
        rider.position[1] = 77;
        rider.position[2] = 220 * 32;
        rider.state.heading = rider.state.travelHeading = heading;
        const int16_t contacts[3][2] = {{0, 3200}, {3200, 0}, {-3200, 0}};
        memcpy(rider.state.contactOffset, contacts, sizeof contacts);
        measure_rider(&rider, 6);
        EXPECT_EQ(rider.state.mountMeasure[0], 25) << heading;
        EXPECT_EQ(rider.state.mountMeasure[1], 20) << heading;
        EXPECT_EQ(rider.state.mountMeasure[2], heading) << heading;
        rider.position[0] = rider.position[2] = 0;
        rider.state.heading = rider.state.travelHeading = 2048;
        ride_rider_heading(&rider, 6);
        EXPECT_EQ(rider.position[0], 125 * 32) << heading;
        EXPECT_EQ(rider.position[2], 220 * 32) << heading;
        int32_t d = std::abs((int32_t)rider.state.heading - heading);
        d = d > 2048 ? 4096 - d : d;
        EXPECT_LE(d, 2) << heading << " gave " << rider.state.heading;
        EXPECT_EQ(rider.state.travelHeading, rider.state.heading) << heading;
    }
}

// The spawn list reaches each kind's own module: the instance filed under
// the kind at the record's place, slot 0 sampled once at speed 100; the
// driver's shadow record is 40 far, 15 by 15.
TEST_F(DiggerModules, EachSpawnRecordReachesItsKindsModule)
{
    static TinyModel m;
    make_model(&m, 128);
    reset_shadow_records();
    spawn_digger_of_kind(0, &m.head, kX, 0, kZ, 0);
    const int32_t kinds[] = {2, 6, 7, 10, 11, 17, 18};
    for (int i = 0; i < (int)std::size(kinds); i++)
        spawn_digger_of_kind(kinds[i], &m.head, kX + (i + 1) * 32000, 0, kZ, 0);
    for (int i = 0; i < (int)std::size(kinds); i++) {
        const DiggerInstance *inst = digger_instance(kinds[i]);
        ASSERT_NE(inst, nullptr) << kinds[i];
        EXPECT_EQ(inst->position[0], kX + (i + 1) * 32000) << kinds[i];
        EXPECT_EQ(inst->slots[0].speed, 100) << kinds[i];
    }
    const ShadowRecord *driver = nullptr;
    for (const ShadowRecord &r : shadowRecords)
        if (r.kind == 0 && !driver)
            driver = &r;
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->renderDistance, 40.0f);
    EXPECT_EQ(driver->halfWidth, 15);
    EXPECT_EQ(driver->halfLength, 15);
}

} // namespace

namespace {

// The driver stopping after a walk: the walk blends into the idle over
// slot 31, started once at speed 70, and he is no longer walking.
TEST_F(DiggerModules, TheDriverStoppingBlendsIntoTheIdleAt70)
{
    static TinyModel m;
    make_model(&m, 128);
    spawn_digger_of_kind(0, &m.head, kX, 0, kZ, 0);
    DiggerState &s = digger0.inst.state;
    s.speed = 0;
    s.kindByte161 = 1;
    animate_driver(&s);
    EXPECT_EQ(s.kindByte161, 0);
    EXPECT_EQ(digger0.inst.slots[31].speed, 70);
    EXPECT_EQ(digger0.inst.slots[31].state, 1);
}

} // namespace

namespace {

TEST(DiggerStateReset, ClearsItsListedBytesAndKeepsTheRest)
{
    // The record's 166 bytes filled with distinct values; the reset's
    // values by byte range, every other byte kept.
    ASSERT_EQ(sizeof(DiggerState), 166u);
    ASSERT_EQ(offsetof(DiggerState, speed), 118u);
    ASSERT_EQ(offsetof(DiggerState, directionSign), 165u);
    const struct {
        int first, last, value;  // value -1: kept
    } ranges[] = {
        {0, 3, 0},     {4, 39, -1},    {40, 75, 0},    {76, 79, -1},   {80, 80, 1},    {81, 117, -1},
        {118, 119, 0}, {120, 149, -1}, {150, 153, 0},  {154, 154, -1}, {155, 158, 0},  {159, 159, -1},
        {160, 160, 1}, {161, 164, 0},  {165, 165, 0},
    };
    DiggerState s;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&s);
    for (size_t i = 0; i < sizeof s; i++)
        bytes[i] = (uint8_t)(0x81 + i);
    reset_digger_physics(&s);
    for (const auto &r : ranges)
        for (int i = r.first; i <= r.last; i++)
            EXPECT_EQ(bytes[i], r.value < 0 ? (uint8_t)(0x81 + i) : (uint8_t)r.value) << "byte " << i;
}

} // namespace
