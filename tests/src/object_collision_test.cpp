// The object passes' small rules: the clear heading, the keyed spheres, a
// strike on a building part, the table effects' starters, the diggers an
// explosion touches, level 23's wrap and the nearest surface.
#include "src/object_collision.h"

#include "src/bonus_items.h"
#include "src/building_draw.h"
#include "src/carrier.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/debris.h"
#include "src/digger.h"
#include "src/effects.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "support/building_fixture.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace building_fixture;

TEST(ClearHeading, TheNearerEdgeLessItsMarginOrTheMiddle)
{
    struct Case {
        uint16_t h, lo, hi, expected;
    } cases[] = {
        {10, 0, 4095, 120},    // both edges 10 away: the tie takes the low edge
        {1000, 500, 1100, 980}, {800, 500, 1100, 620}, // a tie inside the window
        {100, 3900, 200, 80},  // a wrapped window, nearer its high edge
        {560, 500, 600, 550},  // 480 lies outside: the middle
        {4000, 3980, 100, 4000 - 3995}, // low edge 3980 >= 3976: 3980 - 3975
        {50, 3000, 60, 3975 + 60},       // high edge below 120: 60 + 3975
        {0, 2048, 2047, 2047 - 120},     // 2048 away counts as 2048: hi is nearer
    };
    for (const Case &c : cases) {
        collision.deflectionLow = c.lo;
        collision.deflectionHigh = c.hi;
        EXPECT_EQ(clear_heading(c.h), c.expected) << c.h << " in " << c.lo << ".." << c.hi;
    }
}

TEST(KeyedSpheres, AnIdKeepsItsSlotAndA26thIsNotStored)
{
    clear_keyed_spheres();
    for (int id = 0; id < KEYED_SPHERE_SLOTS; id++)
        set_keyed_sphere(256 + id, id, 0, 0, 10);
    set_keyed_sphere(256 + 3, 77, 1, 2, 30);
    EXPECT_EQ(keyedSpheres[3].x, 77);
    EXPECT_EQ(keyedSpheres[3].radius, 30);
    EXPECT_EQ(has_keyed_sphere(256 + 24), 1);
    set_keyed_sphere(5, 0, 0, 0, 10);
    EXPECT_EQ(has_keyed_sphere(5), 0);
    remove_keyed_sphere(256 + 7);
    EXPECT_EQ(keyedSpheres[7].id, -1);
    set_keyed_sphere(5, 0, 0, 0, 10);
    EXPECT_EQ(keyedSpheres[7].id, 5);
    clear_keyed_spheres();
    EXPECT_EQ(has_keyed_sphere(5), 0);
}

class Strikes : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        reset_level();
        reset_debris();
        reset_building_effects();
        cameraShake = {};
    }
    // No building outlives the models the fixture made for it.
    void TearDown() override
    {
        reset_level();
        EffectRomTest::TearDown();
    }
    BuildingState *two_slabs(int32_t kind)
    {
        ModelDesc d;
        d.parts = 2;
        d.toughness = 2;
        d.groups = {{{{1, 0, 99}}, {cmd(0xE7000000)}, {}}};
        d.supports = {{2, 5, {{1, 10}}}};
        d.triangles = {{{0, 0, 0, 10, 0, 0, 0, 10, 0}, 0, {1, 1, 1, 0, 1}},
                       {{0, 10, 0, 10, 10, 0, 0, 20, 0}, 0, {1, 2, 1, 0, 1}}};
        image_ = make_model(d);
        return place(image_.model, kind, 100, 0, 100);
    }
    // Three parts of toughness 2, one triangle of part 2 and one of part 3,
    // placed as kind 10.
    BuildingState *three_parts(ModelDesc d)
    {
        d.parts = 3;
        d.toughness = 2;
        d.triangles = {{{0, 0, 0, 10, 0, 0, 0, 10, 0}, 0, {1, 2, 1, 0, 1}},
                       {{0, 10, 0, 10, 10, 0, 0, 20, 0}, 0, {1, 3, 1, 0, 1}}};
        image_ = make_model(d);
        return place(image_.model, 10, 100, 0, 100);
    }
    Image image_;
};

TEST_F(Strikes, AStrikeOf300OnToughness2FinishesAPartAt40)
{
    // 120 / 2 = 60 brings 40 to exactly 100; 118 stops at 99.
    struct Case {
        int32_t kind;
        uint8_t damage;
        bool dust, falling;
        int32_t strength = 300;
    } cases[] = {{10, 100, true, true}, {SWITCH_BUILDING_KIND, 40, false, false}, {10, 100, true, true, 120},
                 {10, 99, false, false, 118}};
    for (const Case &c : cases) {
        SetUp();
        BuildingState *b = two_slabs(c.kind);
        b->damage[1] = 40;
        strike_part(b, b->triangles, c.strength);
        EXPECT_EQ(cameraShake.frames, 10) << c.kind;
        EXPECT_EQ(cameraShake.strength, 200) << c.kind;
        EXPECT_EQ(b->damage[1], c.damage) << c.kind;
        EXPECT_EQ(buildingEffects.dust[0].timer != 0, c.dust) << c.kind;
        EXPECT_EQ(b->falling[1] != 0, c.falling) << c.kind;
        EXPECT_EQ(b->triangles[0].active, c.damage == 100 ? 0 : 1) << c.kind;
    }
}

// Parts are numbered 1 to 16: a triangle of part 16 takes 60 / 2 = 30 more;
// one owned by 0 or 17 names no part, and the target flag in slot 0 and
// part 16's damage stay as they were. Every strike shakes the camera.
TEST_F(Strikes, OnlyATriangleOfAPartFrom1To16TakesDamage)
{
    const struct {
        uint8_t owner;
        uint8_t target, last;  // damage[0] and damage[16] after
    } rows[] = {{16, 1, 40}, {0, 1, 10}, {17, 1, 10}, {1, 1, 10}};
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.owner));
        SetUp();
        ModelDesc d;
        d.parts = 16;
        d.toughness = 2;
        d.triangles = {{{0, 0, 0, 10, 0, 0, 0, 10, 0}, 0, {1, row.owner, 1, 0, 1}}};
        image_ = make_model(d);
        BuildingState *b = place(image_.model, 10, 100, 0, 100);
        b->damage[0] = 1;
        b->damage[1] = 20;
        b->damage[16] = 10;
        strike_part(b, &b->triangles[0], 60);
        EXPECT_EQ(cameraShake.frames, 10);
        EXPECT_EQ(b->damage[0], row.target);
        EXPECT_EQ(b->damage[16], row.last);
        EXPECT_EQ(b->damage[1], row.owner == 1 ? 50 : 20);
    }
}

// The part's debris follows the damage the strike leaves: 20 + 60 / 2 = 50
// releases part 1's template of threshold 45 and keeps the one of 55.
TEST_F(Strikes, TheDebrisFollowsTheDamageTheStrikeLeaves)
{
    ModelDesc d;
    d.parts = 2;
    d.toughness = 2;
    d.triangles = {{{0, 0, 0, 10, 0, 0, 0, 10, 0}, 0, {1, 1, 1, 0, 1}}};
    for (const uint8_t threshold : {45, 55}) {
        DebrisPiece t{};
        t.scale = 65536;
        t.kind = 2;
        t.part = 1;
        t.threshold = threshold;
        d.debris.push_back(t);
    }
    image_ = make_model(d);
    BuildingState *b = place(image_.model, 10, 100, 0, 100);
    b->damage[1] = 20;
    strike_part(b, &b->triangles[0], 60);
    ASSERT_EQ(b->damage[1], 50);
    const DebrisPiece *templates =
        reinterpret_cast<const DebrisPiece *>(reinterpret_cast<const uint8_t *>(b->model) + b->model->debris);
    EXPECT_EQ(templates[0].free, 1);
    EXPECT_EQ(templates[1].free, 0);
}

// A strike that finishes a part of a toppling building of a sinking kind
// (198) starts the part's topple and the building's collapse; one that
// leaves it at 99 starts neither.
TEST_F(Strikes, FinishingAPartStartsItsToppleAndTheCollapse)
{
    for (const int32_t strength : {120, 118}) {
        SCOPED_TRACE(strength);
        SetUp();
        ModelDesc d;
        d.parts = 2;
        d.toughness = 2;
        d.topple = 1;
        d.heights = {30, 30};
        d.tops = {6, 6};
        d.pivots = {0, 0, 0, 10, 30, 20};
        d.groups = {{{{1, 0, 99}}, {cmd(0xE7000000)}, {cmd(0xE7000000)}}};
        d.triangles = {{{0, 0, 0, 10, 0, 0, 0, 10, 0}, 0, {1, 1, 1, 0, 1}}};
        image_ = make_model(d);
        BuildingState *b = place(image_.model, 198, 100, 0, 100);
        b->damage[1] = 40;
        strike_part(b, &b->triangles[0], strength);
        const bool finished = strength == 120;
        ASSERT_EQ(b->damage[1], finished ? 100 : 99);
        EXPECT_EQ(buildingEffects.topple[0].active, finished ? 1 : 0);
        EXPECT_EQ(buildingEffects.collapse.active, finished ? 1 : 0);
    }
}

TEST_F(Strikes, ABuildingAlreadyDownEarnsItsPointsOnce)
{
    // Three parts, part 3 unbreakable, 700 points. A strike that finishes
    // part 2 brings the building down and adds its points; a later strike
    // that finishes the unbreakable part 3 leaves the points as they are.
    ModelDesc d;
    d.points = 700;
    d.unbreakable = 3;
    BuildingState *b = three_parts(d);
    b->damage[1] = 100;
    b->damage[2] = 30;
    levelPoints = 250;
    buildingCounters.lastPoints = 0;
    strike_part(b, &b->triangles[0], 300); // 150 more on part 2
    ASSERT_EQ(b->damage[2], 100);
    EXPECT_EQ(b->destroyed, 1);
    EXPECT_EQ(levelPoints, 950u);
    EXPECT_EQ(buildingCounters.lastPoints, 700);
    buildingCounters.lastPoints = 0;
    strike_part(b, &b->triangles[1], 300); // the unbreakable part goes too
    EXPECT_EQ(b->damage[3], 100);
    EXPECT_EQ(b->destroyed, 1);
    EXPECT_EQ(levelPoints, 950u);
    EXPECT_EQ(buildingCounters.lastPoints, 0);
    levelPoints = 0;
}

// A strike that finishes a part sets the gone flag of that part's part
// triangles only, and releases the building's 3 bonus items when it is
// the first part down: not with a part already down, not short of 100
// (30 + 118 / 2 = 89; 30 + 300 / 2 reaches 100).
TEST_F(Strikes, FinishingTheFirstPartMarksItsPartTrianglesAndDropsTheBonus)
{
    const struct {
        const char *name;
        uint8_t struck;
        int32_t strength;
        uint8_t before[3];
        uint8_t gone[3];
        int released;
    } rows[] = {
        {"the first part down", 2, 300, {40, 30, 20}, {0, 1, 0}, 3},
        {"the last part's triangles", 3, 300, {40, 20, 30}, {0, 0, 1}, 3},
        {"a second part down", 2, 300, {100, 30, 20}, {0, 1, 0}, 0},
        {"short of 100", 2, 118, {40, 30, 20}, {0, 0, 0}, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        bonus_items_reset();
        BuildingState *b = three_parts({});
        b->model->bonusItems = 3;
        for (int p = 1; p <= 3; p++)
            b->damage[p] = row.before[p - 1];
        strike_part(b, &b->triangles[row.struck - 2], row.strength);
        ASSERT_EQ(b->damage[row.struck], row.strength == 300 ? 100 : 89);
        uint8_t gone[4] = {};
        for (const PartTriangle *t = model_part_triangles(b->model); t < model_part_triangles_end(b->model); t++)
            gone[t->part] = t->gone;
        for (int p = 1; p <= 3; p++)
            EXPECT_EQ(gone[p], row.gone[p - 1]) << "part " << p;
        int released = 0;
        for (const BonusItem &item : bonusItems.items)
            released += item.state != BONUS_FREE;
        EXPECT_EQ(released, row.released);
    }
    bonus_items_reset();
}
TEST_F(Strikes, TableEffectsStartStillAndFreeInTheirList)
{
    struct Case {
        void (*start)(int32_t, int32_t, int32_t, int32_t, int32_t);
        uint8_t late;
    } cases[] = {{spawn_table_effect, 0}, {spawn_table_effect_option, 1}};
    for (const Case &c : cases) {
        reset_effect_caches();
        c.start(10, 20, 30, 19, 220000);
        const EffectSlot &s = effects.slots[0];
        ASSERT_EQ(s.active, 1);
        EXPECT_EQ(s.descriptor, effect_table_row(19));
        EXPECT_EQ(s.scale, 220000);
        EXPECT_EQ(s.x, 10 * 2048);
        EXPECT_EQ(s.y, 20 * 2048);
        EXPECT_EQ(s.z, 30 * 2048);
        EXPECT_EQ(s.floor, -65536000);
        EXPECT_EQ(s.depthTested, 0);
        EXPECT_EQ(s.lateList, c.late);
        EXPECT_EQ(s.mode, 0);
    }
    reset_effect_caches();
    spawn_effect_at(1, 2, 3);
    EXPECT_EQ(effects.slots[0].descriptor, effect_table_row(8));
    EXPECT_EQ(effects.slots[0].scale, 165000);
    EXPECT_EQ(effects.slots[0].x, 1 * 65536);
    EXPECT_EQ(effects.slots[0].y, 2 * 65536);
    EXPECT_EQ(effects.slots[0].z, 3 * 65536);
    spawn_explosion_smoke(5, 6, 7);
    EXPECT_EQ(effects.slots[1].descriptor, effect_table_row(19));
    EXPECT_EQ(effects.slots[1].scale, 365000);
    EXPECT_EQ(effects.slots[1].x, 5 * 2048);
    EXPECT_EQ(effects.slots[1].y, 6 * 2048);
    EXPECT_EQ(effects.slots[1].z, 7 * 2048);
}

// Queued area damage around the pass's point (x 2048 in, / 2048 out): the
// slabs' sphere (3200, 0, 3200), radius 3200, is reached by a radius of 1
// unit (32) from 6431 on x or z (3231 on y) but not from 6432 (3232); each intact part gets
// strength / toughness.
TEST_F(Strikes, AreaDamageQueuesEveryPartInReach)
{
    struct Row {
        int32_t x, z;
        bool queued;
        int32_t y = 0;
    };
    const Row rows[] = {{3200, 6431, true},      {3200, 6432, false},      {6431, 3200, true},
                        {6432, 3200, false},     {3200, 3200, true, 3231}, {3200, 3200, false, 3232}};
    for (const Row &row : rows) {
        SetUp();
        clear_damage_queue();
        BuildingState *b = two_slabs(10);
        begin_explosion(row.x, row.y, row.z);
        damage_at_explosion(20, 1);
        int queued = 0;
        for (const DamageQueueEntry &e : damageQueue) {
            if (e.delay == 0)
                continue;
            queued++;
            EXPECT_EQ(e.building, b) << row.x << "," << row.y << "," << row.z;
            EXPECT_EQ(e.amount, 10) << row.x << "," << row.y << "," << row.z;
        }
        EXPECT_EQ(queued, row.queued ? 2 : 0) << row.x << "," << row.y << "," << row.z;
    }
    clear_damage_queue();
}

TEST_F(Strikes, KindsOnASurfaceTakeItsHeight)
{
    // Kinds 186 to 188 take the surface height under their start; with no
    // floor, object top or terrain anywhere that is the start height itself.
    const struct {
        int32_t kind, height;
    } rows[] = {{185, 0}, {186, 100 * 32}, {187, 100 * 32}, {188, 100 * 32}, {189, 0}};
    for (const auto &row : rows) {
        SetUp();
        ModelDesc m;
        image_ = make_model(m);
        BuildingState *c = place(image_.model, row.kind, 1000, 100, 1000);
        EXPECT_EQ(c->surfaceHeight, row.height) << row.kind;
    }
    reset_level(); // the model goes with the test
}

// The carrier shakes loose every intact building standing within its
// radius x 32: area damage of radius 10 units and strength 100000 at the
// building's own position, strength / toughness (as u16) a part. Building A
// (radius 100 units, 3200) stands at (1000, 1000, 1000) units, B beside it:
// A's blast reaches B while their distance is below 320 + 3200.
TEST_F(Strikes, TheCarrierShakesLooseTheBuildingsNearIt)
{
    struct Row {
        int32_t carrierBack; // units the carrier stands off A along -x
        int axis;            // 0 x, 1 y, 2 z: where B stands off A
        int32_t bOffset;     // units
        bool aDestroyed;
        int aQueued, bQueued;
    };
    const Row rows[] = {
        {0, 0, 109, false, 1, 1},  {0, 0, 110, false, 1, 0},   {0, 1, 109, false, 1, 1},
        {0, 1, 110, false, 1, 0},  {0, 2, 109, false, 1, 1},   {0, 2, 110, false, 1, 0},
        {100, 0, 109, false, 1, 1}, {101, 0, 109, false, 0, 0}, {0, 0, 109, true, 0, 0},
    };
    for (const Row &row : rows) {
        SetUp();
        clear_damage_queue();
        carrier_reset();
        ModelDesc m;
        m.toughness = 1;
        Image a_image = make_model(m), b_image = make_model(m);
        int32_t at[3] = {1000, 1000, 1000};
        BuildingState *a = place(a_image.model, 10, at[0], at[1], at[2]);
        at[row.axis] += row.bOffset;
        BuildingState *b = place(b_image.model, 10, at[0], at[1], at[2]);
        a->destroyed = row.aDestroyed;
        carrier.inst.position[0] = (1000 - row.carrierBack) * 32;
        carrier.inst.position[1] = carrier.inst.position[2] = 1000 * 32;
        damage_buildings_near_carrier(100);
        int queued[2] = {0, 0};
        for (const DamageQueueEntry &e : damageQueue) {
            if (e.delay == 0)
                continue;
            queued[e.building == b]++;
            EXPECT_EQ(e.amount, (uint16_t)100000); // toughness 1, kept in 16 bits
        }
        EXPECT_EQ(queued[0], row.aQueued) << row.carrierBack << " " << row.axis << " " << row.bOffset;
        EXPECT_EQ(queued[1], row.bQueued) << row.carrierBack << " " << row.axis << " " << row.bOffset;
        reset_level();
    }
    clear_damage_queue();
    carrier_reset();
}

// An explosion of radius 840 (760 falls short) standing 800 (fine units) off a vertex of the
// slabs (in the plane z = 0, collision units x 4), inside the building's
// sphere: every touched switched-on triangle deflects, only the first one
// touched takes the strike, a zero strength strikes nothing. The second
// slab lies 80 further from the first one's corner (1, 80 x 4 across).
TEST_F(Strikes, AnExplosionStrikesTheFirstTouchedPartOnly)
{
    struct Row {
        const char *what;
        int triangle, vertex; // where the explosion stands
        int32_t offset;       // added to its x (fine units)
        int32_t radius, strength;
        bool active;
        int32_t touched;
        uint8_t damage1, damage2;
    };
    const Row rows[] = {
        {"one slab's corner", 0, 1, 0, 840, 20, true, 1, 10, 0},
        {"the shared corner", 0, 2, 0, 840, 20, true, 1, 10, 0},
        {"no strength", 0, 1, 0, 840, 0, true, 1, 0, 0},
        {"switched off", 0, 1, 0, 840, 20, false, 0, 0, 0},
        {"far away", 0, 1, 40000, 840, 20, true, 0, 0, 0},
        {"just out of reach", 0, 1, 0, 760, 20, true, 0, 0, 0},
        {"past the corner along x", 0, 1, 200, 840, 20, true, 1, 10, 0},
    };
    for (const Row &row : rows) {
        SetUp();
        BuildingState *b = two_slabs(10);
        for (CollisionTriangle *t = b->triangles; t < b->trianglesEnd; t++)
            t->active = row.active;
        const CollisionTriangle &at = b->triangles[row.triangle];
        begin_explosion(at.vertex[row.vertex][0] * 4 + row.offset, at.vertex[row.vertex][1] * 4,
                        at.vertex[row.vertex][2] * 4 + 800);
        EXPECT_EQ(damage_buildings_at_explosion(row.radius, row.strength) != 0, row.touched != 0) << row.what;
        EXPECT_EQ(b->damage[1], row.damage1) << row.what;
        EXPECT_EQ(b->damage[2], row.damage2) << row.what;
        EXPECT_EQ(objectPass.strength, row.strength) << row.what;
        EXPECT_EQ(collision.deflectionLow == 0 && collision.deflectionHigh == 4095, row.touched == 0) << row.what;
        EXPECT_EQ(cameraShake.frames, row.damage1 ? 10 : 0) << row.what;
    }
}

// Explosion at the origin, radius 100, against the owners' spheres (on the
// x axis): an owner counts once when one of its spheres overlaps; the
// driver on foot only outside a vehicle; kind 6's radius-957 sphere is
// passed over; a touch narrows the window.
class ExplosionDiggers : public testing::Test {
protected:
    void SetUp() override
    {
        clear_collision_spheres();
        inVehicle = 0;
        currentDigger = 3;
    }
    void TearDown() override
    {
        clear_collision_spheres();
        inVehicle = 0;
        currentDigger = 0;
        begin_explosion(0, 0, 0);
    }
};

TEST_F(ExplosionDiggers, OwnersTouchedOnceEach)
{
    struct Sphere {
        int32_t x, radius;
    };
    struct Owner {
        uint8_t key;
        Sphere bound;
        std::vector<Sphere> spheres;
    };
    struct Row {
        const char *what;
        std::vector<Owner> owners;
        uint8_t inVehicle;
        int32_t count;
        uint8_t playerHit, carrierHit;
    };
    const Row rows[] = {
        {"the driven digger", {{3, {150, 60}, {{150, 60}}}}, 0, 1, 1, 0},
        {"just out of reach", {{3, {160, 60}, {{160, 60}}}}, 0, 0, 0, 0},
        {"another digger", {{4, {150, 60}, {{150, 60}}}}, 0, 1, 0, 0},
        {"the driver on foot", {{0, {150, 60}, {{150, 60}}}}, 0, 1, 0, 0},
        {"the driver in a vehicle", {{0, {150, 60}, {{150, 60}}}}, 1, 0, 0, 0},
        {"the carrier", {{255, {150, 60}, {{150, 60}}}}, 0, 1, 0, 1},
        {"kind 6's radius 957", {{6, {1000, 957}, {{1000, 957}}}}, 0, 0, 0, 0},
        {"kind 6's radius 956", {{6, {1000, 957}, {{1000, 956}}}}, 0, 1, 0, 0},
        {"radius 957 of another kind", {{5, {1000, 957}, {{1000, 957}}}}, 0, 1, 0, 0},
        {"two spheres, two owners", {{3, {150, 60}, {{150, 60}, {120, 30}}}, {4, {150, 60}, {{-150, 60}}}}, 0, 2, 1,
         0},
        {"a missed bound hides its spheres", {{4, {500, 60}, {{150, 60}}}}, 0, 0, 0, 0},
        {"a missing sphere, the next owner", {{4, {150, 60}, {{300, 60}}}, {5, {150, 60}, {{150, 60}}}}, 0, 1, 0, 0},
    };
    for (const Row &row : rows) {
        SetUp();
        inVehicle = row.inVehicle;
        int b = 0, s = 0;
        for (const Owner &o : row.owners) {
            boundingSpheres[b++] = BoundingSphere{o.bound.x, 0, 0, o.bound.radius, o.key, SPHERE_POSITIONED};
            for (const Sphere &c : o.spheres)
                collisionSpheres[s++] = CollisionSphere{c.x, 0, 0, c.radius, (int16_t)s, o.key, SPHERE_POSITIONED};
        }
        begin_explosion(0, 0, 0);
        objectPass.playerHit = objectPass.carrierHit = 1;
        EXPECT_EQ(damage_diggers_at_explosion(100), row.count) << row.what;
        EXPECT_EQ(objectPass.playerHit, row.playerHit) << row.what;
        EXPECT_EQ(objectPass.carrierHit, row.carrierHit) << row.what;
        EXPECT_EQ(collision.narrowed, row.count > 0) << row.what;
        EXPECT_EQ(collision.touched, row.count > 0) << row.what;
    }
}

// Level 23's wrap-around: x past 86400 or at 9600 and below, z past 80000
// or below 16001, cut the camera; a z wrap or a cut starts the smoke (row
// 19, scale 1000000, late list) at the new place.
TEST_F(Strikes, Level23WrapsCutAndSmoke)
{
    struct Row {
        int32_t level, x, z;
        uint8_t cut;
        int32_t newX, newZ;
        uint8_t cutAfter, smoke;
    };
    const Row rows[] = {
        {23, 86401, 50000, 0, 11200, 50000, 1, 1}, {23, 86400, 50000, 0, 86400, 50000, 0, 0},
        {23, 9600, 50000, 0, 84800, 50000, 1, 1},  {23, 9601, 50000, 0, 9601, 50000, 0, 0},
        {23, 40000, 80001, 0, 40000, 17600, 1, 1}, {23, 40000, 80000, 0, 40000, 80000, 0, 0},
        {23, 40000, 16000, 0, 40000, 78400, 1, 1}, {23, 40000, 16001, 0, 40000, 16001, 0, 0},
        {23, 40000, 50000, 1, 40000, 50000, 1, 1}, {22, 90000, 90000, 0, 90000, 90000, 0, 0},
    };
    for (const Row &row : rows) {
        reset_effect_caches();
        levelno = row.level;
        chaseCamera.cut = row.cut;
        int32_t x = row.x, y = 700, z = row.z;
        spawn_level23_effect(&x, &y, &z);
        EXPECT_EQ(x, row.newX) << row.x << "," << row.z;
        EXPECT_EQ(y, 700) << row.x << "," << row.z;
        EXPECT_EQ(z, row.newZ) << row.x << "," << row.z;
        EXPECT_EQ(chaseCamera.cut, row.cutAfter) << row.x << "," << row.z;
        const EffectSlot &s = effects.slots[0];
        EXPECT_EQ(s.active, row.smoke) << row.x << "," << row.z;
        if (row.smoke) {
            EXPECT_EQ(s.descriptor, effect_table_row(19));
            EXPECT_EQ(s.scale, 1000000);
            EXPECT_EQ(s.x, row.newX * 2048);
            EXPECT_EQ(s.y, 700 * 2048);
            EXPECT_EQ(s.z, row.newZ * 2048);
            EXPECT_EQ(s.lateList, 1);
        }
    }
    levelno = 0;
    chaseCamera.cut = 0;
}

// The surface nearest the probe 120 above y: the terrain unless the floor
// or the object top is strictly nearer, then the object top only when
// strictly nearer than the floor (its key then the owner), y itself when
// nothing is found, never below 0. Flat triangles over (100, 100); the
// terrain in one grid cell, in whole units.
TEST(NearestSurface, FloorOrObjectTop)
{
    struct Row {
        int32_t y;
        bool floor;
        int32_t floorY;
        bool top;
        int32_t topY, want;
        int32_t owner;
        bool terrain = false;
        int32_t terrainY = 0;
    };
    const Row rows[] = {
        {1000, true, 900, false, 0, 900, 0},     {1000, false, 0, true, 1100, 1100, 7},
        {1000, true, 900, true, 1300, 1300, 7},  {1000, true, 1000, true, 1240, 1000, 0},
        {1000, true, 1300, true, 900, 1300, 0},  {1000, false, 0, false, 0, 1000, 0},
        {-300, false, 0, false, 0, 0, 0},        {-100, true, -200, false, 0, 0, 0},
        {1000, false, 0, false, 0, 960, 0, true, 960},
        {1000, true, 1300, false, 0, 960, 0, true, 960},  // 180 against 160
        {1000, true, 1250, false, 0, 1250, 0, true, 960}, // 130 against 160
        {1000, false, 0, true, 1280, 960, 0, true, 960},  // a tie keeps the terrain
        {1000, false, 0, true, 1270, 1270, 7, true, 960},
    };
    FloorTriangle floor[1] = {};
    alignas(4) uint8_t cell[20 + 4] = {};
    const uint8_t *cells[2] = {cell, cell + sizeof cell};
    for (const Row &row : rows) {
        const int16_t units = (int16_t)(row.terrainY / 32);
        const int16_t v[9] = {0, units, 0, 100, units, 0, 0, units, 100};
        memcpy(cell, v, sizeof v);
        terrainCells = row.terrain ? cells : nullptr;
        levelState.terrainGrid = LevelGrid{1, 1, 100000, 100000};
        floor[0] = FloorTriangle{{{0, row.floorY, 0}, {1000, row.floorY, 0}, {0, row.floorY, 1000}}, 3};
        floorTrianglesStart = floor;
        floorTrianglesEnd = floor + (row.floor ? 1 : 0);
        ground.objectTopsEnd = ground.objectTops;
        if (row.top) {
            ObjectTopTriangle &t = *ground.objectTopsEnd++;
            t = ObjectTopTriangle{};
            const int32_t v[3][3] = {{0, row.topY, 0}, {1000, row.topY, 0}, {0, row.topY, 1000}};
            memcpy(t.world, v, sizeof v);
            t.key = 7;
        }
        nearestSurfaceOwner = -1;
        EXPECT_EQ(nearest_surface_height(100, 100, row.y), row.want) << row.y << " " << row.floorY << " " << row.topY;
        EXPECT_EQ(nearestSurfaceOwner, row.owner) << row.y << " " << row.floorY << " " << row.topY;
    }
    floorTrianglesStart = floorTrianglesEnd = nullptr;
    ground.objectTopsEnd = ground.objectTops;
    terrainCells = nullptr;
    levelState.terrainGrid = LevelGrid{};
}

} // namespace
