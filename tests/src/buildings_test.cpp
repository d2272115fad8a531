// The hit-kind sets: no repeats, at most 8 numbers, the copy's two empty
// cases. The delayed damage queue, the support cascade, the counts, the
// target lists and the won test on models laid out in memory.
#include "src/buildings.h"

#include "src/bonus_items.h"

#include "src/carrier.h"
#include "src/chase_camera.h"
#include "src/explosives.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/stats_perm.h"
#include "tests/support/building_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(HitKinds, SetOperations)
{
    modeFrameCount = 5;
    reset_hit_kinds();
    reset_hit_kinds2();
    add_hit_kind(3);
    add_hit_kind(3);
    EXPECT_EQ(hitKinds.count, 1);
    EXPECT_EQ(has_hit_kind(3), 1);
    EXPECT_EQ(has_hit_kind(4), 0);
    EXPECT_EQ(has_other_hit_kind(3), 0);
    add_hit_kind(2);
    EXPECT_EQ(has_other_hit_kind(3), 1);
    EXPECT_EQ(had_hit_kind(3), 0);
    copy_hit_kinds();
    EXPECT_EQ(had_hit_kind(3), 1);
    EXPECT_EQ(had_hit_kind(2), 1);
    reset_hit_kinds();
    EXPECT_EQ(has_hit_kind(3), 0);
    EXPECT_EQ(had_hit_kind(3), 1);
}

TEST(HitKinds, KeepsEightNumbers)
{
    reset_hit_kinds();
    for (uint8_t n = 1; n <= 12; n++)
        add_hit_kind(n);
    EXPECT_EQ(hitKinds.count, 8);
    EXPECT_EQ(has_hit_kind(8), 1);
    EXPECT_EQ(has_hit_kind(9), 0);
}

TEST(HitKinds, CopyEmptiesAtFrameZeroOrFromAnEmptySet)
{
    struct Case {
        uint32_t frame;
        bool fill;
        int had;
    } cases[] = {{1, true, 1}, {0, true, 0}, {1, false, 0}};
    for (const Case &c : cases) {
        reset_hit_kinds2();
        add_hit_kind(6);
        copy_hit_kinds(); // the previous set holds 6 at first
        reset_hit_kinds();
        if (c.fill)
            add_hit_kind(7);
        modeFrameCount = c.frame;
        copy_hit_kinds();
        EXPECT_EQ(had_hit_kind(7), c.had) << c.frame << c.fill;
        EXPECT_EQ(had_hit_kind(6), 0);
    }
    modeFrameCount = 0;
}

} // namespace

// ---- Damage queue, supports, counts, targets and the won test ----

namespace {

using namespace building_fixture;

class Buildings : public testing::Test {
protected:
    std::vector<Image> images_;
    void SetUp() override
    {
        reset_level();
        levelno = 6; // no target-part list
        levelPoints = 0;
        cameraShake = {};
        levelWon = levelLost = 0;
        game_mode = 0x4;
        loop_done = 0;
        successRequest = 0;
        pauseRequest = 0;
        levelState.carrierPresent = levelState.setpiecePresent = 0;
    }
    BuildingState *add(const ModelDesc &s, int32_t kind = 10, int32_t target = 0)
    {
        images_.push_back(make_model(s));
        return place(images_.back().model, kind, 1000, 0, 1000, target);
    }
    // Runs the queue until every slot is free; returns the frames taken.
    static int drain()
    {
        for (int frame = 1; frame <= 25; frame++) {
            update_damage_queue();
            bool busy = false;
            for (const DamageQueueEntry &e : damageQueue)
                busy = busy || e.delay != 0;
            if (!busy)
                return frame;
        }
        return -1;
    }
    static int active_slots()
    {
        int n = 0;
        for (const DamageQueueEntry &e : damageQueue)
            n += e.delay != 0;
        return n;
    }
};

ModelDesc two_part_spec()
{
    ModelDesc s;
    s.parts = 2;
    s.toughness = 2;
    s.points = 1500;
    s.supports = {{2, 5, {{1, 10}}}};
    return s;
}

TEST_F(Buildings, HitsWithinTheDelayMergeAndApplyTogether)
{
    BuildingState *b = add(two_part_spec());
    queue_part_damage(30, 1, b);
    const uint8_t delay = damageQueue[0].delay;
    ASSERT_GE(delay, 1);
    ASSERT_LE(delay, 20);
    queue_part_damage(40, 1, b);
    EXPECT_EQ(active_slots(), 1);
    EXPECT_EQ(damageQueue[0].amount, 70);
    EXPECT_EQ(drain(), delay);
    EXPECT_EQ(b->damage[1], 70);
    EXPECT_EQ(cameraShake.frames, 10);
    EXPECT_EQ(cameraShake.strength, 70);
}

TEST_F(Buildings, LargeAmountsShakeAt500AndStopAt100)
{
    BuildingState *b = add(two_part_spec());
    queue_part_damage(600, 2, b);
    drain();
    EXPECT_EQ(b->damage[2], 100);
    EXPECT_EQ(cameraShake.strength, 500);
}

TEST_F(Buildings, AFullQueueDropsTheFortyFirstEntry)
{
    ModelDesc s;
    s.parts = 16;
    BuildingState *a = add(s), *b = add(s), *c = add(s);
    BuildingState *list[3] = {a, b, c};
    for (int i = 0; i < 40; i++)
        queue_part_damage(5, i % 16 + 1, list[i / 16]);
    ASSERT_EQ(active_slots(), 40);
    queue_part_damage(5, 9, c);
    EXPECT_EQ(active_slots(), 40);
    for (const DamageQueueEntry &e : damageQueue)
        EXPECT_FALSE(e.building == c && e.part == 9);
}

TEST_F(Buildings, DestroyingTheSupporterDropsThePartAndTheBuildingOnce)
{
    frameJitter[0] = -20;
    frameJitter[1] = 5;
    frameJitter[2] = 19;
    BuildingState *b = add(two_part_spec());
    queue_part_damage(200, 1, b);
    drain();
    EXPECT_EQ(b->damage[1], 100);
    EXPECT_EQ(b->falling[1], 1);
    EXPECT_EQ(b->damage[2], 0);  // a falling part keeps its damage until it lands
    EXPECT_EQ((int16_t)b->spin[0][1], -20);
    EXPECT_EQ(b->spin[2][1], 19);
    EXPECT_EQ(b->destroyed, 1);
    EXPECT_EQ(levelPoints, 1500u);
    EXPECT_EQ(buildingCounters.lastPoints, 1500);
    // A later hit on the fallen building adds nothing.
    queue_part_damage(50, 2, b);
    drain();
    EXPECT_EQ(levelPoints, 1500u);
}

TEST_F(Buildings, TheUnbreakablePartIsNotNeeded)
{
    ModelDesc s;
    s.parts = 2;
    s.unbreakable = 2;
    s.points = 70;
    BuildingState *b = add(s);
    queue_part_damage(100, 1, b);
    drain();
    EXPECT_EQ(b->destroyed, 1);
    EXPECT_EQ(levelPoints, 70u);
}

TEST_F(Buildings, CountsLeaveOutFlimsyAndUncountedBuildings)
{
    struct Row {
        uint8_t toughness;
        int32_t points;
        uint8_t destroyed;
    } rows[] = {{1, 100, 1}, {2, 200, 1}, {255, 400, 1}, {3, 800, 0}};
    for (const Row &r : rows) {
        ModelDesc s;
        s.toughness = r.toughness;
        s.points = r.points;
        add(s)->destroyed = r.destroyed;
    }
    count_buildings(0);
    EXPECT_EQ(buildingCounters.buildingTotal, 2);
    EXPECT_EQ(levelStatusNew.bd, 1);
    EXPECT_EQ(levelStatusNew.ip, 300u);
    buildingCounters.countEveryBuilding = 1;
    count_buildings(0);
    EXPECT_EQ(levelStatusNew.bd, 2);
    EXPECT_EQ(levelStatusNew.ip, 1100u);
    EXPECT_EQ(buildingCounters.countEveryBuilding, 0);
}

TEST_F(Buildings, AllTargetsDestroyedFollowsTheListRule)
{
    EXPECT_EQ(all_targets_destroyed(), 1); // no building
    add(ModelDesc{});
    EXPECT_EQ(all_targets_destroyed(), 1); // no target
    add(ModelDesc{}, 10, 1);
    EXPECT_EQ(all_targets_destroyed(), 0); // a target on a level without a list
}

TEST_F(Buildings, Level13TargetsCountByTheirFirstPart)
{
    levelno = 13;
    select_target_part_list(13);
    ASSERT_EQ(targetPartList.count, 11);
    ModelDesc s;
    s.parts = 2;
    BuildingState *other = add(s);
    BuildingState *t = add(s, 10, 1);
    EXPECT_EQ(targetPartList.records[0].building, 2); // building number + 1
    EXPECT_EQ(all_targets_destroyed(), 0);
    t->damage[2] = 100;
    EXPECT_EQ(all_targets_destroyed(), 0);
    t->damage[1] = 100;
    EXPECT_EQ(all_targets_destroyed(), 1);
    EXPECT_EQ(count_destroyed_targets(), 1);
    EXPECT_EQ(target_parts_down(other), 0);
}

TEST_F(Buildings, TargetListsTakeTheirRecordCounts)
{
    struct Case {
        int32_t level, count;
    } cases[] = {{0, 8},   {1, 11},  {2, 5},   {3, 7},   {4, 5},   {5, 10},  {9, 9},  {10, 7},
                 {12, 8},  {13, 11}, {14, 7},  {15, 8},  {16, 3},  {17, 14}, {18, 2}, {26, 11},
                 {29, 10}, {33, 9},  {57, 8},  {58, 7},  {6, 0},   {11, 0},  {59, 0}};
    int32_t total = 0;
    for (const Case &c : cases) {
        select_target_part_list(c.level);
        EXPECT_EQ(targetPartList.count, c.count) << c.level;
        EXPECT_EQ(targetPartList.present, c.count != 0) << c.level;
        total += targetPartList.count;
    }
    EXPECT_EQ(total, 160);
    select_target_part_list(0);
    EXPECT_EQ(targetPartList.records[0].count, 4);
    const uint8_t first[4] = {3, 2, 1, 0};
    EXPECT_EQ(memcmp(targetPartList.records[0].parts, first, 4), 0);
}

TEST_F(Buildings, PlacingRemapsDebrisKindsAndTagsTheTriangles)
{
    ModelDesc s;
    const int16_t rect[4] = {10, 20, 131, 341};
    memcpy(s.rect, rect, sizeof rect);
    for (uint8_t k = 0; k <= 28; k++) {
        DebrisPiece d{};
        d.kind = k;
        s.debris.push_back(d);
    }
    const uint8_t tags[2][5] = {{1, 1, 0, 0, 1}, {1, 1, 0, 2, 1}};
    for (const uint8_t *t : tags) {
        Triangle tri{{0, 0, 0, 10, 0, 0, 0, 10, 0}, 0, {}};
        memcpy(tri.tags, t, 5);
        s.triangles.push_back(tri);
    }
    BuildingState *b = add(s);
    const DebrisPiece *templates = reinterpret_cast<const DebrisPiece *>(reinterpret_cast<const uint8_t *>(b->model) + b->model->debris);
    const uint8_t low[7] = {0, 1, 2, 3, 1, 4, 6};
    for (int k = 0; k <= 28; k++)
        EXPECT_EQ(templates[k].kind, k < 7 ? low[k] : k - 1) << k;
    EXPECT_EQ(b->boxX, 2240); // (10 + 131) x 16, low five bits cleared
    EXPECT_EQ(b->boxZ, 5760); // (20 + 341) x 16
    EXPECT_EQ(b->triangles[0].groupKey, 168);
    EXPECT_EQ(b->triangles[0].active, 1);
    EXPECT_EQ(b->triangles[1].active, 0); // waits for its linked part
}

TEST_F(Buildings, TheWonRequestWinsAtOnceWithoutACarrier)
{
    buildingCounters.levelWonRequest = 1;
    check_level_won();
    EXPECT_EQ(buildingCounters.levelWonRequest, 0);
    EXPECT_EQ(successRequest, 1);
    EXPECT_EQ(pauseRequest, 1);
    EXPECT_EQ(loop_done, 8u);
    EXPECT_EQ(buildingCounters.levelFinishedMark, 1);
}

TEST_F(Buildings, WithTheCarrierTheTargetsMustBeDown)
{
    levelState.carrierPresent = 1;
    buildingCounters.levelWonRequest = 1;
    buildingCounters.allTargetsDown = 0;
    check_level_won();
    EXPECT_EQ(successRequest, 0);
    buildingCounters.levelWonRequest = 1;
    buildingCounters.allTargetsDown = 1;
    check_level_won();
    EXPECT_EQ(successRequest, 1);
    EXPECT_EQ(pauseRequest, 1);
    EXPECT_EQ(loop_done, 0u); // the carrier carries the win on
}

TEST_F(Buildings, TheTargetAheadOfTheCarrierCountsTheEmptyRequiredSlots)
{
    // The carrier at (10000, 10000); a target building's box centre and one
    // required slot (fine units). The distance is in the ground plane; a
    // tie keeps the building, which is looked at first; a slot counts
    // behind the carrier too, a filled one not at all. A building behind the
    // carrier counts only within its radius.
    const struct {
        int32_t buildingZ, radius;
        int32_t slotX, slotZ;
        uint8_t filled;
        int32_t x, z, distance;
    } rows[] = {
        {11000, 0, 10300, 10400, 0, 10300, 10400, 500},  // the slot is nearer
        {11000, 0, 10300, 10400, 1, 10000, 11000, 1000}, // filled: the building
        {10500, 0, 10300, 10400, 0, 10000, 10500, 500},  // a tie keeps the building
        {11000, 0, 10000, 9700, 0, 10000, 9700, 300},    // behind the carrier
        {10499, 0, 10300, 10400, 0, 10000, 10499, 499},  // one nearer: the building
        {9800, 200, 10000, 12000, 0, 10000, 9800, 200},  // behind, at its radius
        {9800, 199, 10000, 12000, 0, 10000, 12000, 2000}, // behind, past its radius
    };
    for (const auto &row : rows) {
        reset_level();
        carrier_reset();
        explosives_reset();
        carrier.inst.position[0] = carrier.inst.position[2] = 10000;
        ModelDesc m;
        m.parts = 1;
        BuildingState *b = add(m, 10, 1);
        b->x = b->boxX = 10000;
        b->z = b->boxZ = row.buildingZ;
        b->radius = row.radius;
        RequiredSlot &q = explosives.required[0];
        q = {};
        q.x = row.slotX;
        q.y = 77;
        q.z = row.slotZ;
        q.filled = row.filled;
        explosives.requiredCount = 1;
        EXPECT_EQ(nearest_target_ahead_of_carrier(), row.distance) << row.buildingZ << " " << row.slotZ;
        EXPECT_EQ(buildingCounters.aheadDistance, row.distance);
        EXPECT_EQ(buildingCounters.aheadX, row.x) << row.buildingZ << " " << row.slotZ;
        EXPECT_EQ(buildingCounters.aheadZ, row.z) << row.buildingZ << " " << row.slotZ;
    }
    explosives_reset();
    carrier_reset();
}

TEST_F(Buildings, BonusItemsLeaveOnlyWithTheFirstPartDown)
{
    // A three-part building holding two items: they are released when
    // exactly one part is destroyed, not before and not with a second.
    const struct {
        int down;
        int released;
    } rows[] = {{0, 0}, {1, 2}, {2, 0}, {3, 0}};
    for (const auto &row : rows) {
        reset_level();
        bonus_items_reset();
        ModelDesc m;
        m.parts = 3;
        BuildingState *b = add(m);
        b->model->bonusItems = 2;
        for (int p = 1; p <= 3; p++)
            b->damage[p] = p <= row.down ? 100 : 40;
        drop_bonus_on_first_part(b);
        int released = 0;
        for (const BonusItem &item : bonusItems.items)
            released += item.state != BONUS_FREE;
        EXPECT_EQ(released, row.released) << row.down;
    }
    bonus_items_reset();
}

TEST_F(Buildings, NoRequestNoWin)
{
    check_level_won();
    EXPECT_EQ(successRequest, 0);
    EXPECT_EQ(loop_done, 0u);
}

TEST_F(Buildings, TheNearestTargetMustBeCloserThanFarAway)
{
    // The search starts at 9999999 and takes only what is strictly closer.
    const struct {
        int32_t x;
        bool found;
    } rows[] = {{9999998, true}, {9999999, false}};
    for (const auto &row : rows) {
        reset_level();
        playerX = playerY = playerZ = 0;
        ModelDesc m;
        BuildingState *b = add(m, 10, 1);
        b->x = row.x;
        b->y = b->z = 0;
        EXPECT_EQ(find_nearest_target() == b, row.found) << row.x;
        EXPECT_EQ(buildingCounters.nearestTargetKind, row.found ? 1 : 0) << row.x;
    }
    reset_level();
    carrier_reset();
    explosives_reset();
    EXPECT_EQ(nearest_target_ahead_of_carrier(), 9999999); // nothing ahead
    playerX = playerY = playerZ = 0;
}

TEST_F(Buildings, TheNearestTargetIsMeasuredToTheNearestWholeUnit)
{
    // First target at sqrt(60^2 + 81^2) = 100.80, the second at
    // sqrt(100^2 + 10^2) = 100.499: rounded they are 101 and 100 and the
    // second is nearer. A third at sqrt(99^2 + 10^2) = 99.504 rounds up to
    // 100 and ties with the second, which keeps it. Cut to whole units the
    // third (99) would win.
    playerX = 2000;
    playerY = 300;
    playerZ = 4000;
    BuildingState *first = add(ModelDesc{}, 10, 1);
    first->x = 2000 + 60;
    first->y = 300;
    first->z = 4000 + 81;
    BuildingState *second = add(ModelDesc{}, 11, 1);
    second->x = 2000 - 100;
    second->y = 300 + 10;
    second->z = 4000;
    BuildingState *third = add(ModelDesc{}, 12, 1);
    third->x = 2000;
    third->y = 300 - 99;
    third->z = 4000 + 10;
    EXPECT_EQ(find_nearest_target(), second);
    EXPECT_EQ(buildingCounters.nearestTargetKind, 1);
    playerX = playerY = playerZ = 0;
}

// The distance takes x, y and z each from its own axis: from (2000, 300,
// 4000) a target 120 along x is nearer than one 125 along z or 130 along
// y, whichever order they are placed in.
TEST_F(Buildings, TheNearestTargetMeasuresEachAxisOnItsOwn)
{
    const int32_t offsets[3][3] = {{0, 130, 0}, {0, 0, 125}, {120, 0, 0}};
    for (int first = 0; first < 3; first++) {
        SCOPED_TRACE(first);
        reset_level();
        playerX = 2000;
        playerY = 300;
        playerZ = 4000;
        BuildingState *along_x = nullptr;
        for (int k = 0; k < 3; k++) {
            const int32_t *o = offsets[(first + k) % 3];
            BuildingState *b = add(ModelDesc{}, 10 + k, 1);
            b->x = 2000 + o[0];
            b->y = 300 + o[1];
            b->z = 4000 + o[2];
            if (o[0])
                along_x = b;
        }
        EXPECT_EQ(find_nearest_target(), along_x);
    }
    playerX = playerY = playerZ = 0;
}

// A required slot strictly nearer than the nearest target building is the
// answer, of kind 2 with the slot's corners; one farther leaves the
// building, of kind 1.
TEST_F(Buildings, ANearerRequiredSlotIsTheTargetOfKind2)
{
    const struct {
        int32_t slotX;
        bool slot;
    } rows[] = {{2000 + 110, true}, {2000 + 130, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.slotX);
        reset_level();
        explosives_reset();
        playerX = 2000;
        playerY = 300;
        playerZ = 4000;
        BuildingState *b = add(ModelDesc{}, 10, 1);
        b->x = 2000;
        b->y = 300;
        b->z = 4000 + 120;
        RequiredSlot &q = explosives.required[0];
        q = {};
        q.x = row.slotX;
        q.y = 300;
        q.z = 4000;
        explosives.requiredCount = 1;
        EXPECT_EQ(find_nearest_target(), row.slot ? static_cast<const void *>(&q) : static_cast<const void *>(b));
        EXPECT_EQ(buildingCounters.nearestTargetKind, row.slot ? 2 : 1);
        if (row.slot) {
            EXPECT_EQ(buildingCounters.nearestTargetCorners, &q.corners[0][0]);
        }
    }
    explosives_reset();
    playerX = playerY = playerZ = 0;
}

TEST_F(Buildings, TriangleRecordsGiveTheirTagsInPlace)
{
    // Record bytes 20..24: solid side, owner part, deflect tag, linked part,
    // source kind; each lands in its own field; the group byte is 168 and
    // the motion parameter the last tag.
    ModelDesc s;
    s.parts = 3;
    s.triangles = {{{0, 0, 0, 10, 0, 0, 0, 10, 0}, 0, {2, 3, 5, 0, 1}}};
    images_.push_back(make_model(s));
    BuildingState *b = buildingsEnd;
    setup_building(images_.back().model, 10, 1000, 0, 1000, 0, 7);
    const CollisionTriangle &t = b->triangles[0];
    EXPECT_EQ(t.solidSide, 2);
    EXPECT_EQ(t.ownerIndex, 3);
    EXPECT_EQ(t.triggerKey, 5);
    EXPECT_EQ(t.tag, 0);
    EXPECT_EQ(t.sourceKind, 1);
    EXPECT_EQ(t.groupKey, 168);
    EXPECT_EQ(t.tag2, 7);
    EXPECT_EQ(t.active, 1);
    reset_level(); // the model goes with the test
}

} // namespace

namespace {

TEST_F(Buildings, ASupportCascadeSweepsAgainUntilNoPartStartsFalling)
{
    // Part 3 rests on part 2, part 2 on part 1; part 3's record comes first,
    // so its fall needs a second sweep after part 2's. Part 4 rests on
    // part 3 with a threshold its weight meets: it stays until part 3 goes.
    ModelDesc s;
    s.parts = 4;
    s.toughness = 2;
    s.supports = {{3, 5, {{2, 10}}}, {2, 5, {{1, 10}}}, {4, 7, {{3, 7}}}};
    BuildingState *b = add(s);
    queue_part_damage(200, 1, b);
    drain();
    EXPECT_EQ(b->damage[1], 100);
    EXPECT_EQ(b->falling[1], 1);  // part 2
    EXPECT_EQ(b->falling[2], 1);  // part 3, in the second sweep
    EXPECT_EQ(b->falling[3], 1);  // part 4, in the third
}

} // namespace

namespace {

TEST_F(Buildings, ASearchThatFindsNoTargetClearsTheLastOnesKindAndCorners)
{
    playerX = 300;
    playerY = 20;
    playerZ = 700;
    BuildingState *b = add(ModelDesc{}, 10, 1);
    ASSERT_EQ(find_nearest_target(), b);
    ASSERT_EQ(buildingCounters.nearestTargetKind, 1);
    ASSERT_NE(buildingCounters.nearestTargetCorners, nullptr);
    b->destroyed = 1;
    EXPECT_EQ(find_nearest_target(), nullptr);
    EXPECT_EQ(buildingCounters.nearestTargetKind, 0);
    EXPECT_EQ(buildingCounters.nearestTargetCorners, nullptr);
}

} // namespace

namespace {

// The built-in blockers of level 14 sit at (189728, 6080, 162784) with keys
// 1-4, (189664, 6080, 175104) with keys 5-8 and (189664, 6080, 188768) with
// keys 9-12; the one of level 29 at (167424, 7232, 151008) shares keys 1-4.
// From (189700, 6000, 166000) they lie 3217, 9104, 22768 and 26879 away
// (rounded). A blocker counts when one of its keys has an active triangle.
TEST_F(Buildings, AnActivePathBlockerOfTheLevelIsTheTargetOfKind3)
{
    constexpr int NONE = -1;
    const struct {
        const char *name;
        int32_t level;
        uint8_t activeKeys[2];
        uint8_t idleKey;
        int32_t buildingAt; // distance along +z; 0 for no building
        int32_t slotAt;     // distance along +x; 0 for no slot
        int blocker;        // expected blocker row, else NONE
        int kind;
    } rows[] = {
        {"first blocker nearer than the building", 14, {3, 0}, 0, 3218, 0, 0, 3},
        {"a tie keeps the building", 14, {3, 0}, 0, 3217, 0, NONE, 1},
        {"a nearer building", 14, {3, 0}, 0, 3216, 0, NONE, 1},
        {"its last key alone", 14, {4, 0}, 1, 0, 0, 0, 3},
        {"an idle nearer blocker is passed over", 14, {7, 0}, 3, 9105, 0, 1, 3},
        {"the second blocker farther than the building", 14, {7, 0}, 3, 9103, 0, NONE, 1},
        {"the nearer of two active blockers", 14, {12, 2}, 0, 0, 0, 0, 3},
        {"a nearer slot", 14, {3, 0}, 0, 0, 3216, NONE, 2},
        {"a tie keeps the slot", 14, {3, 0}, 0, 0, 3217, NONE, 2},
        {"a farther slot", 14, {3, 0}, 0, 0, 3218, 0, 3},
        {"only this level's blockers", 29, {2, 0}, 0, 0, 0, 3, 3},
        {"no active key", 14, {0, 0}, 2, 0, 0, NONE, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        reset_level();
        explosives_reset();
        levelno = row.level;
        modelTrianglesEnd = modelTriangles;
        // An idle triangle of the key first: the first triangle of a key decides.
        if (row.idleKey) {
            *modelTrianglesEnd = {};
            modelTrianglesEnd->triggerKey = row.idleKey;
            modelTrianglesEnd++;
        }
        for (uint8_t key : row.activeKeys) {
            if (!key)
                continue;
            *modelTrianglesEnd = {};
            modelTrianglesEnd->triggerKey = key;
            modelTrianglesEnd->active = 1;
            modelTrianglesEnd++;
        }
        playerX = 189700;
        playerY = 6000;
        playerZ = 166000;
        const BuildingState *b = nullptr;
        if (row.buildingAt) {
            BuildingState *nb = add(ModelDesc{}, 10, 1);
            nb->x = playerX;
            nb->y = playerY;
            nb->z = playerZ + row.buildingAt;
            b = nb;
        }
        const RequiredSlot *q = nullptr;
        if (row.slotAt) {
            RequiredSlot &s = explosives.required[0];
            s = {};
            s.x = playerX + row.slotAt;
            s.y = playerY;
            s.z = playerZ;
            explosives.requiredCount = 1;
            q = &s;
        }
        const void *expected = row.blocker != NONE ? static_cast<const void *>(&pathBlockers[row.blocker])
                               : row.kind == 2     ? static_cast<const void *>(q)
                                                   : static_cast<const void *>(b);
        EXPECT_EQ(find_nearest_target(), expected);
        EXPECT_EQ(buildingCounters.nearestTargetKind, row.kind);
        if (row.blocker != NONE) {
            const uint8_t *record = reinterpret_cast<const uint8_t *>(&pathBlockers[row.blocker]);
            EXPECT_EQ(reinterpret_cast<const uint8_t *>(buildingCounters.nearestTargetCorners), record + 22);
        }
    }
    modelTrianglesEnd = modelTriangles;
    explosives_reset();
    playerX = playerY = playerZ = 0;
}

} // namespace
