// The diggers' contact with the buildings: the damage rules worked by hand,
// one damage per part and pass, the rocking rule's 21st frame, the switch
// building's won request and the unbreakable part's result byte.
#include "src/building_contact.h"

#include "src/animation_slot.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/digger_modules.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/frontend/pfs_handler.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/stats_perm.h"
#include "src/target_markers.h"
#include "src/tazzo.h"
#include "src/utils2.h"
#include "tests/support/building_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace building_fixture;

// A wall of part 1 across z = 1000 (whole units), x 900-1100, y 0-200, and
// one of part 2 behind it at z 1010.
ModelDesc wall_spec(uint8_t toughness, int16_t top = 100)
{
    ModelDesc s;
    s.parts = 2;
    s.radius = 300;
    s.toughness = toughness;
    s.points = 10;
    s.tops = {top, top};
    for (int part = 1; part <= 2; part++) {
        const int16_t z = (int16_t)(part == 1 ? 1000 : 1010);
        const uint8_t tags[5] = {1, (uint8_t)part, 1, 0, 1};
        Triangle a{{900, 0, z, 1100, 0, z, 900, 200, z}, 2048, {}};
        Triangle b{{1100, 0, z, 1100, 200, z, 900, 200, z}, 2048, {}};
        memcpy(a.tags, tags, 5);
        memcpy(b.tags, tags, 5);
        s.triangles.push_back(a);
        s.triangles.push_back(b);
    }
    return s;
}

class BuildingContactTest : public testing::Test {
protected:
    std::vector<Image> images_;
    DiggerState digger_{};
    AnimationSlot slots_[32]{};

    void SetUp() override
    {
        reset_level();
        reset_building_contact();
        ground_reset();
        clear_collision_spheres();
        reset_hit_kinds();
        reset_hit_kinds2();
        collision = CollisionState{};
        collision.deflectionHigh = 4095;
        cameraShake = {};
        levelno = 6;
        unpausedFrameCount = 100;
        modeFrameCount = 100;
        padStickX = 0;
        contactSlots = slots_;
    }
    // The level-45 case raises the level's failure signal: later suites
    // start without it.
    void TearDown() override
    {
        ground_reset();
        // The placed buildings point at this fixture's models, freed with it.
        buildings_reset();
        contactSlots = nullptr;
        currentDigger = 0;
    }
    BuildingState *add(const ModelDesc &s, int32_t kind = 8)
    {
        images_.push_back(make_model(s));
        return place(images_.back().model, kind, 1000, 0, 1000);
    }
    // The key's bounding sphere and n contact spheres of value base at
    // (x, y, z) whole units.
    static void spheres(uint8_t key, int n, int16_t base, int32_t x, int32_t y, int32_t z)
    {
        boundingSpheres[0] = {x * 32, y * 32, z * 32, 100 * 32, key, 1};
        for (int i = 0; i < n; i++)
            collisionSpheres[i] = {x * 32, y * 32, z * 32, 15 * 32, base, key, 1};
    }
    void pass(int32_t kind, int16_t speed)
    {
        collision.speed = speed;
        collision.x = 1000 * 32;
        collision.y = 50 * 32;
        collision.z = 990 * 32;
        reset_hit_kinds();
        collide_digger_with_buildings(kind, &digger_);
    }
};

TEST_F(BuildingContactTest, DamageRulesWorkedByHand)
{
    BuildingState *b = add(wall_spec(2));
    struct Case {
        const char *what;
        int32_t kind, contact, base, toughness, speed, level, y, slotState;
        float phase;
        bool worldHit;
        int32_t damage;
    } cases[] = {
        {"kind 8 by speed", 8, 1, 3, 2, 100, 6, 0, 0, 0, false, 65},
        {"kind 5 forward", 5, 1, 2, 4, 50, 6, 0, 0, 0, false, 62},
        {"kind 5 reverse", 5, 1, 2, 4, -50, 6, 0, 0, 0, false, 15},
        {"kind 1 arm swinging", 1, 4, 1, 2, 100, 6, 0, 1, 0.5f, false, 115},
        {"kind 1 arm still", 1, 4, 1, 2, 100, 6, 0, 0, 0.5f, false, 3},
        {"kind 1 flimsy", 1, 2, 1, 1, 0, 6, 0, 0, 0, false, 100},
        {"kind 10 flimsy", 10, 1, 1, 1, 0, 6, 0, 0, 0, false, 100},
        {"kind 9 from below the top", 9, 1, 1, 2, 100, 6, 1000, 0, 0, false, 0},
        {"kind 9 from above", 9, 1, 1, 2, 100, 6, 2000, 0, 0, false, 100},
        {"kind 4 level 13 after a world hit", 4, 1, 1, 2, 0, 13, 0, 0, 0, true, 100},
        {"kind 4 level 13 without one", 4, 1, 1, 2, 0, 13, 0, 0, 0, false, 0},
        {"kind 7 without a table entry", 7, 9, 5, 1, 100, 6, 0, 0, 0, false, 0},
        {"the carrier against flimsy", 255, 1, 1, 1, 0, 6, 0, 0, 0, false, 100},
        {"the carrier against sturdy", 255, 1, 1, 2, 100, 6, 0, 0, 0, false, 0},
    };
    for (const Case &c : cases) {
        levelno = c.level;
        collision.speed = (int16_t)c.speed;
        collision.y = c.y;
        collision.deflectionFrame = c.worldHit ? unpausedFrameCount - 1 : 0;
        slots_[5].state = (uint8_t)c.slotState;
        slots_[5].keyIndex = 0;
        slots_[5].phase = c.phase;
        EXPECT_EQ(compute_part_damage(1, c.base, c.kind, b, c.toughness, c.contact), c.damage) << c.what;
    }
}

// Base 2 on toughness 2 gives the rule's argument at speed 16, or the
// slot's value itself; every contact of every kind is tried, and the one
// past a kind's last contact has no entry.
TEST_F(BuildingContactTest, EveryKindAndContactTakesItsTableRule)
{
    BuildingState *b = add(wall_spec(2));
    auto damage = [&](int32_t kind, int32_t contact, int16_t speed, int32_t slot, int32_t key, bool strike) {
        for (AnimationSlot &a : slots_)
            a = {};
        if (slot != 0) {
            slots_[slot].state = 1;
            slots_[slot].keyIndex = (uint8_t)key;
        }
        buildingContact.strike = strike;
        collision.speed = speed;
        collision.y = 0;
        collision.deflectionFrame = 0;
        const int32_t d = compute_part_damage(1, 2, kind, b, 2, contact);
        buildingContact.strike = 0;
        return d;
    };
    const struct {
        int32_t kind, first, last;
        int16_t speed;
        int32_t damage;
    } speeds[] = {
        {1, 1, 5, 16, 1},   {2, 1, 1, 16, 1},   {2, 2, 6, 16, 24},  {3, 1, 6, 16, 10},  {4, 1, 6, 16, 50},
        {5, 1, 2, 16, 40},  {5, 1, 2, -16, 10}, {5, 3, 3, -16, 10}, {5, 3, 3, 16, 10},  {7, 1, 3, -16, 55},
        {8, 1, 3, 16, 7},   {13, 1, 3, 16, 7},  {14, 1, 3, 16, 7},  {15, 1, 3, 16, 7},  {10, 1, 4, 16, 4},
        {16, 1, 6, 16, 1},  {0, 1, 3, 16, 0},   {6, 1, 3, 16, 0},   {9, 1, 6, 16, 0},   {11, 1, 4, 16, 0},
        {17, 1, 4, 16, 0},  {18, 1, 4, 16, 0},  {1, 6, 6, 16, 0},   {2, 7, 7, 16, 0},   {3, 7, 7, 16, 0},
        {4, 7, 7, 16, 0},   {5, 4, 4, 16, 0},   {7, 4, 4, 16, 0},   {8, 4, 4, 16, 0},   {13, 4, 4, 16, 0},
        {14, 4, 4, 16, 0},  {15, 4, 4, 16, 0},  {10, 5, 5, 16, 0},  {16, 7, 7, 16, 0},
    };
    for (const auto &r : speeds)
        for (int32_t contact = r.first; contact <= r.last; contact++)
            EXPECT_EQ(damage(r.kind, contact, r.speed, 0, 0, false), r.damage)
                << r.kind << "/" << contact << " at speed " << r.speed;
    for (int32_t kind : {2, 16})
        for (int32_t contact = 1; contact <= 6; contact++)
            EXPECT_EQ(damage(kind, contact, 16, 0, 0, true), 255) << kind << "/" << contact << " strike";
    const std::vector<int32_t> twos(9, 2), ones(9, 1), rising = {140, 150, 160, 170, 180, 190, 200, 210, 220},
                               kind2Slot3 = {1, 1, 1, 200, 200, 200, 200}, hundreds(8, 200);
    const struct {
        int32_t kind, first, last, slot;
        const std::vector<int32_t> *values;
    } slots[] = {
        {2, 1, 6, 1, &twos},       {2, 1, 6, 5, &twos},     {2, 1, 3, 2, &rising},  {2, 4, 4, 2, &twos},
        {2, 5, 6, 2, &rising},     {2, 1, 6, 3, &kind2Slot3}, {16, 1, 6, 1, &ones}, {16, 1, 6, 5, &ones},
        {16, 1, 6, 6, &ones},      {16, 1, 6, 2, &rising},  {16, 1, 6, 3, &hundreds},
    };
    const std::vector<int32_t> arm = {210, 250};
    // At speed 32, where each contact's speed rule would give twice its
    // argument, unlike any slot's value.
    for (const auto &r : slots)
        for (int32_t contact = r.first; contact <= r.last; contact++)
            for (size_t key = 0; key <= r.values->size(); key++) // one past the last reads the last
                EXPECT_EQ(damage(r.kind, contact, 32, r.slot, (int32_t)key, false),
                          (*r.values)[std::min(key, r.values->size() - 1)])
                    << r.kind << "/" << contact << " slot " << r.slot << " key " << key;
    for (int32_t contact : {4, 5})
        for (int32_t key = 0; key < 3; key++)
            EXPECT_EQ(damage(1, contact, 16, 5, key, false), arm[(size_t)std::min(key, 1)]) << contact << " " << key;
}

TEST_F(BuildingContactTest, TheUnbreakablePartTakesNothingAndSaysSo)
{
    ModelDesc s = wall_spec(2);
    s.unbreakable = 1;
    BuildingState *b = add(s);
    spheres(8, 1, 3, 1000, 50, 990);
    currentDigger = 8;
    pass(8, 100);
    EXPECT_EQ(b->damage[1], 0);
    EXPECT_EQ(digger_.touchedUnbreakable, 1);
    EXPECT_EQ(digger_.touchedBuilding, 1);
    EXPECT_EQ(buildingContact.hitFlag, 0);
}

TEST_F(BuildingContactTest, TwoSpheresOnOnePartDamageItOnce)
{
    BuildingState *b = add(wall_spec(2));
    spheres(8, 2, 3, 1000, 50, 990);
    currentDigger = 8;
    pass(8, 100);
    EXPECT_EQ(b->damage[1], 65);
    EXPECT_EQ(b->damage[2], 0);
    EXPECT_EQ(digger_.touchedBuilding, 1);
    EXPECT_EQ(digger_.passedDestroyedPart, 0);
    EXPECT_EQ(cameraShake.frames, 10);
    EXPECT_EQ(cameraShake.strength, 65);
    EXPECT_EQ(collision.touched, 1);
    EXPECT_EQ(buildingContact.buildingHitFlag, 1);
}

// A one-part wall across z = 1000 at angle 1500, touched from the origin's
// side of its plane (z 990: window (angle - 1024, angle + 1024)) or from
// behind (z 1010: (angle + 1024, angle - 1024)). A one-sided part (source
// kind 0) narrows the window only on the side its solid-side tag names; a
// deflect tag of 0 never narrows it.
TEST_F(BuildingContactTest, APartsDeflectionFollowsItsSideTags)
{
    const struct {
        uint8_t solid, deflect, source;
        int32_t z;
        uint16_t low, high;
    } rows[] = {
        {1, 1, 0, 990, 476, 2524},  {0, 1, 0, 990, 0, 4095},    {1, 1, 0, 1010, 0, 4095},
        {0, 1, 0, 1010, 2524, 476}, {0, 1, 1, 990, 476, 2524},  {1, 1, 1, 1010, 2524, 476},
        {1, 0, 1, 990, 0, 4095},    {0, 0, 0, 1010, 0, 4095},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "solid " << int(row.solid) << " deflect " << int(row.deflect)
                                        << " source " << int(row.source) << " z " << row.z);
        TearDown();
        SetUp();
        ModelDesc s;
        s.parts = 1;
        s.radius = 300;
        s.toughness = 2;
        s.tops = {100};
        const uint8_t tags[5] = {row.solid, 1, row.deflect, 0, row.source};
        Triangle a{{900, 0, 1000, 1100, 0, 1000, 900, 200, 1000}, 1500, {}};
        Triangle b{{1100, 0, 1000, 1100, 200, 1000, 900, 200, 1000}, 1500, {}};
        memcpy(a.tags, tags, 5);
        memcpy(b.tags, tags, 5);
        s.triangles = {a, b};
        BuildingState *building = add(s);
        spheres(8, 1, 3, 1000, 50, row.z);
        currentDigger = 8;
        collision.speed = 100;
        collision.x = 1000 * 32;
        collision.y = 50 * 32;
        collision.z = row.z * 32;
        collide_digger_with_buildings(8, &digger_);
        EXPECT_EQ(digger_.touchedBuilding, 1);
        EXPECT_EQ(building->damage[1], 65);
        EXPECT_EQ(collision.deflectionLow, row.low);
        EXPECT_EQ(collision.deflectionHigh, row.high);
    }
}

// Kind 4 at speed 0 touching in consecutive frames: the repeated contact
// does nothing in frames 2-20; with the stick centred the 21st frame does
// 100, with steering held it stays unarmed.
TEST_F(BuildingContactTest, RockingArmsInThe21stFrameOnlyWithTheStickCentred)
{
    struct Case {
        const char *what;
        int8_t stickX;
        uint8_t damage21, shakeFrames21;
        int32_t shakeStrength21;
    } cases[] = {
        {"stick centred", 0, 100, 15, 400},
        {"steering held", 40, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        BuildingState *b = add(wall_spec(2));
        spheres(4, 1, 1, 1000, 50, 990);
        currentDigger = 4;
        padStickX = c.stickX;
        for (int frame = 1; frame <= 21; frame++) {
            unpausedFrameCount = 100 + (uint32_t)frame;
            cameraShake = {};
            pass(4, 0);
            SCOPED_TRACE(frame);
            if (frame == 1) {
                EXPECT_EQ(cameraShake.frames, 10); // a damaging touch of 0
            } else if (frame < 21) {
                EXPECT_EQ(cameraShake.frames, 0); // the repeated contact does nothing
                EXPECT_EQ(b->damage[1], 0);
            } else {
                EXPECT_EQ(b->damage[1], c.damage21);
                EXPECT_EQ(cameraShake.frames, c.shakeFrames21);
                EXPECT_EQ(cameraShake.strength, c.shakeStrength21);
            }
        }
    }
}

TEST_F(BuildingContactTest, TheDriverOnFootAtTheSwitchBuildingWins)
{
    BuildingState *b = add(wall_spec(1), SWITCH_BUILDING_KIND);
    spheres(0, 1, 3, 1000, 50, 990);
    currentDigger = 0;
    cameraShake = {1, 99};
    pass(0, 30);
    EXPECT_EQ(buildingCounters.levelWonRequest, 1);
    EXPECT_EQ(b->damage[1], 0);
    EXPECT_EQ(cameraShake.frames, 10);
    EXPECT_EQ(cameraShake.strength, 0);
    // A digger touching it does nothing else.
    buildingCounters.levelWonRequest = 0;
    clear_collision_spheres();
    spheres(3, 1, 3, 1000, 50, 990);
    currentDigger = 3;
    unpausedFrameCount++;
    pass(3, 100);
    EXPECT_EQ(buildingCounters.levelWonRequest, 0);
    EXPECT_EQ(b->damage[1], 0);
}

TEST_F(BuildingContactTest, ATouchWhileAirborneRamsThePartDown)
{
    BuildingState *b = add(wall_spec(2));
    spheres(0, 1, 3, 1000, 50, 990);
    currentDigger = 0;
    digger_.airborne[1] = 1;
    pass(0, 10);
    EXPECT_EQ(b->damage[1], 100);
    EXPECT_EQ(digger_.passedDestroyedPart, 1);
    EXPECT_EQ(buildingContact.rawDamage, 100);
    // Its triangles are off: the next pass meets part 2 only.
    EXPECT_EQ(b->triangles[0].active, 0);
    EXPECT_EQ(b->triangles[2].active, 1);
}

TEST_F(BuildingContactTest, Level45FailsAndNoLaterTouchDamages)
{
    levelno = 45;
    add(wall_spec(2), 231);
    BuildingState *other = add(wall_spec(2));
    spheres(8, 1, 3, 1000, 50, 990);
    currentDigger = 8;
    pass(8, 100);
    EXPECT_EQ(level_end_contact(), 1);
    EXPECT_EQ(other->damage[1], 0);
}

} // namespace

// The hints hear of a building hit through the contact's own flag: on level
// 0 (hints every play) a first touch of a plain building asks for hint 78,
// a second touch of the same building asks for nothing, another building
// then gets 79 (78 was shown); flimsy, target and switch buildings never
// raise the flag.
TEST_F(BuildingContactTest, ABuildingHitReachesTheHintTriggers)
{
    struct Row {
        const char *what;
        uint8_t toughness;
        int32_t kind, target;
        bool raised;
    } rows[] = {
        {"plain building", 2, 8, 0, true},
        {"flimsy", 1, 8, 0, false},
        {"target", 2, 8, 1, false},
        {"switch building", 2, 56, 0, false},
    };
    const uint64_t mode = game_mode;
    uint8_t records[sizeof players];
    memcpy(records, players, sizeof players);
    for (const Row &r : rows) {
        buildings_reset();
        reset_building_contact();
        reset_hint_triggers();
        tazzo_reset();
        reset_target_markers();
        models_reset();
        levelno = 0;
        playerNumber = 0;
        memset(players, 0, sizeof players);
        levelAwards = LevelAwards{};
        game_mode = 0x4;
        currentDigger = 8;
        images_.push_back(make_model(wall_spec(r.toughness)));
        place(images_.back().model, r.kind, 1000, 0, 1000, r.target);
        spheres(8, 1, 3, 1000, 50, 990);
        pass(8, 0);
        check_hint_triggers();
        EXPECT_EQ(get_tazzo_demand(), r.raised ? 0xA000u | 78 : 0u) << r.what;
    }
    // The plain building touched again: nothing new.
    set_tazzo_demand(TAZZO_DEMAND_OFF);
    pass(8, 0);
    check_hint_triggers();
    EXPECT_EQ(get_tazzo_demand(), 0u);
    // A second plain building, noted apart from the first.
    buildings_reset();
    reset_building_contact();
    reset_hint_triggers();
    tazzo_reset();
    images_.push_back(make_model(wall_spec(2)));
    BuildingState *first = place(images_.back().model, 8, 1000, 0, 1000);
    images_.push_back(make_model(wall_spec(2)));
    place(images_.back().model, 9, 3000, 0, 3000);
    pass(8, 0);
    check_hint_triggers();
    EXPECT_EQ(get_tazzo_demand(), 0xA000u | 78);
    set_tazzo_demand(TAZZO_DEMAND_OFF);
    // Move the first away and the second under the spheres.
    first->x = first->z = 3000 * 32;
    buildingStates[1].x = buildingStates[1].z = 1000 * 32;
    spheres(8, 1, 3, 1000, 50, 990);
    pass(8, 0);
    EXPECT_EQ(buildingContact.lastBuildingHit, &buildingStates[1]);
    check_hint_triggers();
    EXPECT_EQ(get_tazzo_demand(), 0xA000u | 79);
    EXPECT_EQ(buildingContact.buildingHitFlag, 0);
    // No window left waiting, nor this test's mode and records.
    tazzo_reset();
    reset_hint_triggers();
    game_mode = mode;
    memcpy(players, records, sizeof players);
}

namespace {

TEST_F(BuildingContactTest, FromAboveSparesAPartHoldingUpAStandingOne)
{
    // Kind 9 from above (contact 1, y 2000) on part 1: no damage while a
    // support record names part 1 as a supporter of a standing part.
    using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;
    const struct {
        const char *what;
        Support support;
        bool part2_down;
        int32_t damage;
    } rows[] = {
        {"part 1 holds part 2 up", {2, 7, Pairs{{1, 5}}}, false, 0},
        {"the same at threshold 0", {2, 0, Pairs{{1, 5}}}, false, 0},
        {"part 1 second of two supporters", {2, 3, Pairs{{2, 4}, {1, 5}}}, false, 0},
        {"part 2 already down", {2, 7, Pairs{{1, 5}}}, true, 100},
        {"part 1 is held, not holding", {1, 7, Pairs{{2, 5}}}, false, 100},
        {"a record for no part", {0, 3, Pairs{{1, 5}}}, false, 100},
    };
    for (const auto &row : rows) {
        SetUp();
        ModelDesc spec = wall_spec(2);
        spec.supports = {row.support};
        BuildingState *b = add(spec);
        if (row.part2_down)
            b->damage[2] = PART_DESTROYED;
        levelno = 6;
        collision.speed = 100;
        collision.y = 2000;
        collision.deflectionFrame = 0;
        EXPECT_EQ(compute_part_damage(1, 1, 9, b, 2, 1), row.damage) << row.what;
    }
}

} // namespace
