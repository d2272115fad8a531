// The mount side of ground contact: a mount's top triangles published
// through its bone matrices (reused per key, appended, bounded), points
// mapped between the world and the mount's coordinates (a point off the
// mount keeps the last answer), the heading a rider takes from its mount's
// move, and the level's second triangle list's nearest height.
#include "src/ground.h"

#include "src/fixed_math.h"
#include "src/level_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A square mount top from (-1000, -1000) to (1000, 1000) (model units) as
// two triangles, placed by one matrix moved by (100, 0, 200): the world
// (fine units) is (model + (100, 0, 200)) * 32.
constexpr int32_t kTx = 100, kTz = 200;

std::vector<uint8_t> top_list(int16_t count, const int16_t (*triangles)[10])
{
    std::vector<uint8_t> list(4 + 4 + 20 * (size_t)count);
    const int16_t n = 1;
    const int32_t offset = 0;
    memcpy(&list[0], &count, 2);
    memcpy(&list[2], &n, 2);
    memcpy(&list[4], &offset, 4);
    memcpy(&list[8], triangles, 20 * (size_t)count);
    return list;
}

const int16_t kSquare[2][10] = {{-1000, 0, -1000, 1000, 0, -1000, -1000, 0, 1000, 0},
                                {1000, 0, -1000, 1000, 0, 1000, -1000, 0, 1000, 0}};

class Mount : public ::testing::Test {
protected:
    void SetUp() override
    {
        ground_reset();
        Mtx16 m;
        mtx_translate(kTx << 16, 0, kTz << 16, &m);
        to_n64_matrix(&m);
        memcpy(bones, &m, sizeof m);
        list = top_list(2, kSquare);
    }
    void publish(int32_t key) { publish_mount_top(key, list.data(), list.data() + list.size(), bones, sizeof bones); }
    uint8_t bones[64];
    std::vector<uint8_t> list;
};

TEST_F(Mount, TopsArePublishedInTheWorldAndReusedByKey)
{
    publish(6);
    ASSERT_EQ(ground.objectTopsEnd - ground.objectTops, 2);
    const ObjectTopTriangle &t = ground.objectTops[1];
    EXPECT_EQ(t.key, 6);
    EXPECT_EQ(t.model[1][2], 1000);
    const int32_t world[3][3] = {{1100 * 32, 0, -800 * 32}, {1100 * 32, 0, 1200 * 32}, {-900 * 32, 0, 1200 * 32}};
    for (int k = 0; k < 3; k++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(t.world[k][c], world[k][c]) << k << c;
    // Again: the same records; another key appends; the first key reuses.
    publish(6);
    EXPECT_EQ(ground.objectTopsEnd - ground.objectTops, 2);
    publish(7);
    EXPECT_EQ(ground.objectTopsEnd - ground.objectTops, 4);
    publish(6);
    EXPECT_EQ(ground.objectTopsEnd - ground.objectTops, 4);
    EXPECT_EQ(ground.objectTops[2].key, 7);
}

TEST_F(Mount, TooManyTopsOrABadListIsFatal)
{
    for (int key = 1; key <= 50; key++)
        publish(key);
    EXPECT_EQ(ground.objectTopsEnd - ground.objectTops, OBJECT_TOP_SLOTS);
    EXPECT_EXIT(publish(51), testing::ExitedWithCode(1), "mount kind 51: more than 100 top triangles");
    ground_reset();
    EXPECT_EXIT(publish_mount_top(6, list.data(), list.data() + list.size() - 1, bones, sizeof bones),
                testing::ExitedWithCode(1), "mount kind 6: a top list of 2 triangles");
    EXPECT_EXIT(publish_mount_top(6, list.data(), list.data() + list.size(), bones, 63), testing::ExitedWithCode(1),
                "mount kind 6: top matrix 0 at 0 lies outside the 63-byte bone buffer");
}

TEST_F(Mount, PointsMapBetweenTheWorldAndTheMount)
{
    publish(6);
    const struct {
        int32_t x, z;      // world
        int32_t lx, lz;    // model (the previous answer when off the mount)
    } rows[] = {
        {-900 * 32, -800 * 32, -1000, -1000},  // a vertex
        {100 * 32 + 800, 200 * 32 + 600, 25, 19},  // 18.75 rounds to 19
        {1100 * 32, 1200 * 32, 1000, 1000},
        {2000 * 32, 0, 1000, 1000},            // off the mount: kept
    };
    for (const auto &r : rows) {
        int32_t lz = 0;
        EXPECT_EQ(mount_world_to_local(6, r.x, r.z, &lz), r.lx) << r.x << "," << r.z;
        EXPECT_EQ(lz, r.lz) << r.x << "," << r.z;
    }
    // Another key's query finds nothing of key 6: the last answer stays.
    int32_t lz = 0;
    EXPECT_EQ(mount_world_to_local(7, 100 * 32, 200 * 32, &lz), 1000);
    EXPECT_EQ(lz, 1000);
    int32_t z = 0;
    EXPECT_EQ(mount_local_to_world(6, 25, 19, &z), 100 * 32 + 800);
    EXPECT_EQ(z, 200 * 32 + 608);
    EXPECT_EQ(mount_local_to_world(6, 5000, 0, &z), 100 * 32 + 800);
    int16_t z16 = 0;
    EXPECT_EQ(get_mount_local(6, 100 * 32 + 800, 200 * 32 + 600, &z16), 25);
    EXPECT_EQ(z16, 19);
    EXPECT_EQ(get_mount_world(6, -1000, -1000, &z16), (int16_t)(-900 * 32));
    EXPECT_EQ(z16, (int16_t)(-800 * 32));
}

// The rider stood at heading 0 with its contact point 0 at offset (0,
// 16000); measured on the mount, the point now lies at turn g from the
// position: the new heading is about g, either way round, from each of the
// three half-chord ranges.
TEST_F(Mount, TheRiderTurnsWithItsMount)
{
    publish(6);
    const int16_t offset[2] = {0, 16000};
    const struct {
        int32_t turn;
        int32_t expected;
    } rows[] = {{300, 300}, {-300, 3795}, {1500, 1500}, {-1500, 2596}, {2600, 2600}, {0, 0}};
    for (const auto &r : rows) {
        const double a = r.turn * 2.0 * M_PI / 4096.0;
        const int32_t qx = (int32_t)std::lround(16000.0 / 32.0 * std::sin(a));
        const int32_t qz = (int32_t)std::lround(16000.0 / 32.0 * std::cos(a));
        const int32_t got = ride_heading(6, 0, 0, qx, qz, offset, 0);
        int32_t d = std::abs(got - r.expected);
        d = d > 2048 ? 4096 - d : d;
        EXPECT_LE(d, 2) << r.turn << " gave " << got;
    }
    // Coincident points: the heading stays.
    EXPECT_EQ(ride_heading(6, 10, 10, 10, 10, offset, 1234), 1234);
}

// The same turn, mirrored or begun a quarter turn on, comes out exactly the
// same way round: f - v below 0 gains 4095, f + v at 4096 or more loses it.
TEST_F(Mount, TheTurnWrapsBy4095BothWays)
{
    publish(6);
    const int16_t offset[2] = {0, 16000};
    auto turned = [&](int32_t from, int32_t turn) {
        const double a = (from + turn) * 2.0 * M_PI / 4096.0;
        const int32_t qx = (int32_t)std::lround(16000.0 / 32.0 * std::sin(a));
        const int32_t qz = (int32_t)std::lround(16000.0 / 32.0 * std::cos(a));
        return (int32_t)ride_heading(6, 0, 0, qx, qz, offset, (uint16_t)from);
    };
    // Rows whose geometry maps exactly onto the plain turn's (others differ
    // by the rounding of the rotated offset).
    EXPECT_EQ(turned(0, -300), 4095 - turned(0, 300));
    EXPECT_EQ(turned(0, -2600), 4095 - turned(0, 2600));
    EXPECT_EQ(turned(3072, 300), 3072 + turned(0, 300));
    EXPECT_EQ(turned(3072, 1500), 3072 + turned(0, 1500) - 4095);
}

TEST(LevelTriangles, TheNearestHeightUnderThePoint)
{
    // Two stacked squares' first triangles at y 10 and y 40 (whole units).
    const int16_t records[2][10] = {{0, 10, 0, 100, 10, 0, 0, 10, 100, 0}, {0, 40, 0, 100, 40, 0, 0, 40, 100, 0}};
    level_world_reset();
    levelState.terrainTriangles2Start = (uint8_t *)records;
    levelState.terrainTriangles2End = (uint8_t *)records + sizeof records;
    const struct {
        int32_t x, z, ref, found, height;
    } rows[] = {
        {320, 320, 0, 1, 320},        {320, 320, 2000, 1, 1280}, {320, 320, 800, 1, 1280},
        {320, 320, 799, 1, 320},      {3200 - 32, 3200 - 32, 0, 0, 0}, {-1, 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        ground.levelTriangleHeight = 0;
        EXPECT_EQ(find_level_triangle_height(r.x, r.z, r.ref), r.found) << r.x << " " << r.ref;
        EXPECT_EQ(ground.levelTriangleHeight, r.height) << r.x << " " << r.ref;
    }
    levelState.terrainTriangles2Start = levelState.terrainTriangles2End = nullptr;
    EXPECT_EQ(find_level_triangle_height(320, 320, 0), 0);
}

} // namespace
