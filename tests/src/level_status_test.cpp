// The level status on fixture levels: the bytes of the bit string, the
// round trip through record and apply, the made-up statuses by medal and
// the 60-byte bound.
#include "src/level_status.h"
#include "port/host/port.h"

#include "src/beacons.h"
#include "src/buildings.h"

#include <gtest/gtest.h>

#include <cstddef>

#include <cstring>
#include <random>
#include <vector>

namespace {

class LevelStatusTest : public testing::Test {
public:
    // A building model image: its head, then its part triangles.
    struct ModelImage {
        Model head;
        PartTriangle parts[4];
    };
    std::vector<ModelImage> models_ = std::vector<ModelImage>(BUILDING_SLOTS);
    // Gives the model of b the part triangles given, inside its image.
    static PartTriangle *set_parts(BuildingState &b, const PartTriangle *parts, int count)
    {
        ModelImage *image = reinterpret_cast<ModelImage *>(b.model);
        for (int i = 0; i < count; i++)
            image->parts[i] = parts[i];
        b.model->textureGroups = b.model->partTriangles + static_cast<uint32_t>(count * sizeof(PartTriangle));
        return image->parts;
    }

    void SetUp() override
    {
        buildings_reset();
        beacons_reset();
        restoredBonusItems = -1;
    }

    // The buildings point into this test's models: none may outlive it.
    void TearDown() override { buildings_reset(); }

    BuildingState &add(int parts, const std::vector<int> &down = {}, uint8_t target = 0, int32_t kind = 1,
                       uint8_t toughness = 10)
    {
        ModelImage &image = models_[static_cast<size_t>(buildingsEnd - buildingStates)];
        image = ModelImage{};
        Model &model = image.head;
        model.toughness = toughness;
        model.partTriangles = model.textureGroups = offsetof(ModelImage, parts);
        BuildingState &b = *buildingsEnd++;
        b = BuildingState{};
        b.model = &model;
        b.kind = kind;
        b.partCount = static_cast<uint8_t>(parts);
        b.damage[0] = target;
        for (int p : down)
            b.damage[p] = PART_DESTROYED;
        return b;
    }

    static void beacons(int count, const std::vector<int> &collected = {})
    {
        beaconCount = count;
        for (int i : collected)
            beaconCollected[i] = 1;
    }
};

TEST_F(LevelStatusTest, RecordsTheKnownBytes)
{
    struct Case {
        const char *name;
        void (*build)(LevelStatusTest *);
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"nothing", [](LevelStatusTest *) {}, {}},
        {"9 parts, 1 and 9 down; beacon 2 of 3", [](LevelStatusTest *t) {
             t->add(9, {1, 9});
             beacons(3, {2});
         }, {0x80, 0x80, 0x20}},
        {"3 and 5 parts share a byte", [](LevelStatusTest *t) {
             t->add(3, {1, 3});
             t->add(5, {5});
         }, {0xA1}},
        {"a building without parts adds no bit", [](LevelStatusTest *t) {
             t->add(0);
             t->add(2, {2});
         }, {0x40}},
        {"beacons only", [](LevelStatusTest *) { beacons(9, {0, 8}); }, {0x80, 0x80}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.build(this);
        uint8_t buffer[LEVEL_SAVE_SIZE];
        memset(buffer, 0xEE, sizeof buffer);
        int32_t length = record_status(buffer);
        ASSERT_EQ(length, static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), c.bytes);
        EXPECT_EQ(buffer[length], 0xEE);
    }
}

TEST_F(LevelStatusTest, RandomStatesComeBackAfterRecordAndApply)
{
    std::mt19937 random(20261213);
    for (int round = 0; round < 50; round++) {
        SetUp();
        int count = static_cast<int>(random() % 12);
        std::vector<std::vector<uint8_t>> states;
        for (int i = 0; i < count; i++) {
            BuildingState &b = add(static_cast<int>(random() % 17));
            states.emplace_back();
            for (int p = 1; p <= b.partCount; p++) {
                b.damage[p] = random() % 2 ? PART_DESTROYED : static_cast<uint8_t>(random() % 100);
                states.back().push_back(b.damage[p] == PART_DESTROYED);
            }
        }
        int beacon_total = static_cast<int>(random() % 20);
        std::vector<uint8_t> collected;
        beaconCount = beacon_total;
        for (int i = 0; i < beacon_total; i++) {
            beaconCollected[i] = static_cast<uint8_t>(random() % 2);
            collected.push_back(beaconCollected[i]);
        }
        uint8_t buffer[LEVEL_SAVE_SIZE] = {};
        record_status(buffer);
        // A fresh level: nothing down, nothing collected.
        for (BuildingState *b = buildingStates; b < buildingsEnd; b++)
            memset(b->damage + 1, 0, 16);
        memset(beaconCollected, 0, sizeof beaconCollected);
        EXPECT_EQ(apply_status(buffer), beacon_total);
        for (int i = 0; i < count; i++)
            for (size_t p = 0; p < states[static_cast<size_t>(i)].size(); p++)
                EXPECT_EQ(buildingStates[i].damage[p + 1] == PART_DESTROYED, states[static_cast<size_t>(i)][p] != 0);
        for (int i = 0; i < beacon_total; i++)
            EXPECT_EQ(beaconCollected[i], collected[static_cast<size_t>(i)]);
    }
}

TEST_F(LevelStatusTest, ApplyMarksBuildingsTrianglesAndBonusItems)
{
    PartTriangle given[3] = {};
    given[0].part = 1;
    given[1].part = 2;
    given[2].part = 1;
    CollisionTriangle triangles[3] = {};
    triangles[0].ownerIndex = 1;  // owned by part 1: off when it falls
    triangles[0].active = 1;
    triangles[1].ownerIndex = 2;  // uncovered by part 1 while part 2 stands
    triangles[1].tag = 1;
    triangles[2].ownerIndex = 3;  // uncovered by part 1, but its owner is down
    triangles[2].tag = 1;
    BuildingState &a = add(3);
    a.model->unbreakablePart = 2;
    a.model->bonusItems = 4;
    const PartTriangle *parts = set_parts(a, given, 3);
    a.triangles = triangles;
    a.trianglesEnd = triangles + 3;
    BuildingState &b = add(2);
    b.model->bonusItems = 7;
    BuildingState &c = add(0);
    BuildingState &d = add(1);
    d.model->bonusItems = 5;
    // a: parts 1 and 3 down, 2 (unbreakable) standing; b: part 2 down only;
    // c: no bits; d: part 1 standing.
    const uint8_t buffer[LEVEL_SAVE_SIZE] = {0xA8};
    EXPECT_EQ(apply_status(buffer), 0);
    EXPECT_EQ(a.destroyed, 1);
    EXPECT_EQ(b.destroyed, 0);
    EXPECT_EQ(c.destroyed, 1);
    EXPECT_EQ(d.destroyed, 0);
    EXPECT_EQ(restoredBonusItems, 4 + 7);
    EXPECT_EQ(parts[0].gone, 1);
    EXPECT_EQ(parts[1].gone, 0);
    EXPECT_EQ(parts[2].gone, 1);
    EXPECT_EQ(triangles[0].active, 0);
    EXPECT_EQ(triangles[1].active, 1);
    EXPECT_EQ(triangles[2].active, 0);
}

struct CoinCase {
    int32_t coin;
    std::vector<uint8_t> bytes;
};

TEST_F(LevelStatusTest, MadeUpStatusesFollowTheMedal)
{
    // 12 one-part buildings: 0 the switch building, 1 a flimsy target, 2
    // and 5 targets, the other 8 plain candidates: 10 candidates, 3
    // targets (the flimsy one counts but stays up); then 10 beacons.
    const CoinCase cases[] = {
        // 70%: 7 - 3 + 1 = 5 extra: buildings 3, 4, 6, 7, 8; 7 beacons.
        {1, {0x3F, 0x80, 0xFE, 0x00}},
        // 90%: 9 - 3 + 1 = 7: buildings 3, 4, 6-10; 9 beacons.
        {2, {0x3F, 0xE0, 0xFF, 0x80}},
        // 100%: 8 extra, every candidate; every beacon.
        {3, {0x3F, 0xF0, 0xFF, 0xC0}},
        // 10%: 1 - 3 + 1 < 0, no extra: the candidate targets; 1 beacon.
        {4, {0x24, 0x00, 0x80, 0x00}},
        // none: the targets, no beacon.
        {5, {0x24, 0x00, 0x00, 0x00}},
    };
    for (const CoinCase &c : cases) {
        SCOPED_TRACE(c.coin);
        SetUp();
        add(1, {}, 0, SWITCH_BUILDING_KIND);
        add(1, {}, 1, 1, 1);
        for (int i = 2; i < 12; i++)
            add(1, {}, i == 2 || i == 5 ? 1 : 0);
        beacons(10);
        uint8_t buffer[LEVEL_SAVE_SIZE] = {};
        ASSERT_EQ(create_status(buffer, c.coin), 4);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), c.bytes);
    }
}

TEST_F(LevelStatusTest, TheFirstMedalDestroysSixMoreOfTenCandidatesWithTwoTargets)
{
    // 70 x 10 / 100 - 2 + 1 = 6: the first six non-targets, 1-4, 6 and 7.
    for (int i = 0; i < 10; i++)
        add(2, {}, i == 0 || i == 5 ? 1 : 0);
    uint8_t buffer[LEVEL_SAVE_SIZE] = {};
    ASSERT_EQ(create_status(buffer, 1), 3);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{0xFF, 0xFF, 0x00}));
}

TEST_F(LevelStatusTest, ALongStatusStopsAtTheCheckBytes)
{
    // 40 buildings of 15 parts: 600 bits, 75 bytes.
    for (int i = 0; i < 40; i++) {
        BuildingState &b = add(15);
        for (int p = 1; p <= 15; p++)
            b.damage[p] = PART_DESTROYED;
    }
    beacons(8, {0});
    uint8_t buffer[LEVEL_SAVE_SIZE + 8];
    memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(record_status(buffer), 76);
    for (int i = 0; i < LEVEL_SAVE_SIZE - 4; i++)
        EXPECT_EQ(buffer[i], 0xFF) << i;
    for (size_t i = LEVEL_SAVE_SIZE - 4; i < sizeof buffer; i++)
        EXPECT_EQ(buffer[i], 0x5A) << i;
    memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(create_status(buffer, 3), 76);
    for (size_t i = LEVEL_SAVE_SIZE - 4; i < sizeof buffer; i++)
        EXPECT_EQ(buffer[i], 0x5A) << i;
    // Applying reads no byte past the status area: the cut parts stand.
    uint8_t save[LEVEL_SAVE_SIZE];
    memset(save, 0xFF, sizeof save);
    beacons_reset();
    beaconCount = 8;
    apply_status(save);
    EXPECT_EQ(buildingStates[31].damage[15], PART_DESTROYED);  // bit 479, byte 59
    EXPECT_EQ(buildingStates[32].damage[1], 0);                 // bit 480, byte 60
    EXPECT_EQ(beaconCollected[0], 0);
}

// Counts the 1 bits among the first count bits of buffer from bit first on,
// and checks that they lead.
int leading_ones(const uint8_t *buffer, int first, int count)
{
    int ones = 0;
    bool gap = false;
    for (int i = first; i < first + count; i++) {
        int bit = buffer[i / 8] >> (7 - i % 8) & 1;
        if (bit && gap)
            return -1;
        gap = gap || !bit;
        ones += bit;
    }
    return ones;
}

TEST_F(LevelStatusTest, MedalSharesOnAHundredCandidatesAndBeacons)
{
    // Two flimsy targets, then 100 plain one-part candidates: the extra
    // count is 100 x share / 100 - 2 + 1; then 100 beacons, 100 x share / 100
    // of them collected.
    const struct {
        int32_t coin;
        int down;
        int collected;
    } cases[] = {
        {1, 69, 70}, {2, 89, 90}, {3, 99, 100}, {4, 9, 10}, {5, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.coin);
        SetUp();
        add(1, {}, 1, 1, 1);
        add(1, {}, 1, 1, 1);
        for (int i = 0; i < 100; i++)
            add(1);
        beacons(100);
        uint8_t buffer[LEVEL_SAVE_SIZE] = {};
        ASSERT_EQ(create_status(buffer, c.coin), 26);
        EXPECT_EQ(leading_ones(buffer, 0, 2), 0);
        EXPECT_EQ(leading_ones(buffer, 2, 100), c.down);
        EXPECT_EQ(leading_ones(buffer, 13 * 8, 100), c.collected);
    }
}

} // namespace

namespace {

// With no buildings the status is the beacon bits alone: of 100 beacons a
// made-up status marks the first 70, 90, 100, 10 or none collected.
TEST_F(LevelStatusTest, MadeUpStatusesCollectTheMedalsShareOfAHundredBeacons)
{
    const struct {
        uint8_t coin;
        int collected;
    } rows[] = {{1, 70}, {2, 90}, {3, 100}, {4, 10}, {5, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.coin));
        SetUp();
        beacons(100);
        uint8_t buffer[LEVEL_SAVE_SIZE] = {};
        ASSERT_EQ(create_status(buffer, row.coin), 13);
        for (int i = 0; i < 104; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ((buffer[i / 8] >> (7 - i % 8)) & 1, i < row.collected ? 1 : 0);
        }
    }
}

} // namespace

namespace {

// A building keeps at most 16 parts in a status: a model claiming more
// still records, applies and makes up only parts 1..16, and the next
// building's bits follow at once.
TEST_F(LevelStatusTest, AStatusHoldsSixteenPartsOfABuildingAtMost)
{
    std::vector<int> all;
    for (int p = 1; p <= 16; p++)
        all.push_back(p);
    add(20, all, 1);  // a target: a made-up status has it down
    add(1, {1}, 1);
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0x80};
    uint8_t buffer[LEVEL_SAVE_SIZE] = {};
    ASSERT_EQ(record_status(buffer), 3);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), bytes);

    uint8_t made[LEVEL_SAVE_SIZE] = {};
    ASSERT_EQ(create_status(made, 5), 3);
    EXPECT_EQ(std::vector<uint8_t>(made, made + 3), bytes);

    for (BuildingState *b = buildingStates; b < buildingsEnd; b++)
        memset(b->damage + 1, 0, 16);
    apply_status(buffer);
    EXPECT_EQ(buildingStates[0].damage[16], PART_DESTROYED);
    EXPECT_EQ(buildingStates[1].damage[1], PART_DESTROYED);
}

} // namespace

namespace {

// Without targets the formula's "+ 1" gives one extra building for any
// medal, but a level completed without a medal (coin 5) makes up none.
TEST_F(LevelStatusTest, WithoutTargetsOnlyTheNoMedalCoinLeavesEveryBuildingUp)
{
    const struct {
        int32_t coin;
        uint8_t byte;
    } rows[] = {
        {5, 0x00},  // none
        {4, 0x80},  // 3 x 10 / 100 - 0 + 1 = 1: the first
        {1, 0xE0},  // 3 x 70 / 100 - 0 + 1 = 3: all three
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.coin);
        SetUp();
        for (int i = 0; i < 3; i++)
            add(1, {}, 0);
        uint8_t buffer[LEVEL_SAVE_SIZE] = {};
        ASSERT_EQ(create_status(buffer, row.coin), 1);
        EXPECT_EQ(buffer[0], row.byte);
    }
}

} // namespace

namespace {

TEST_F(LevelStatusTest, OnlyAStatusLongerThanItsAreaIsReportedCut)
{
    // 40 buildings of 12 parts fill the 60 bytes exactly; one more part
    // makes 61. The report is a -v line.
    const struct {
        int extra_parts, log_level;
        const char *log;
    } rows[] = {
        {0, 1, ""},
        {1, 1, "level status: 61 bytes, cut to 60\n"},
        {1, 0, ""},
        {9, 2, "level status: 62 bytes, cut to 60\n"},
    };
    for (const auto &row : rows) {
        SetUp();
        for (int i = 0; i < 40; i++)
            add(12);
        if (row.extra_parts)
            add(row.extra_parts);
        uint8_t buffer[LEVEL_SAVE_SIZE + 8];
        const int level = port_log_level;
        port_log_level = row.log_level;
        testing::internal::CaptureStderr();
        record_status(buffer);
        const std::string log = testing::internal::GetCapturedStderr();
        port_log_level = level;
        EXPECT_EQ(log, row.log) << row.extra_parts << " " << row.log_level;
    }
}

} // namespace
