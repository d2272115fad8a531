// The object passes' small rules: the clear heading, the keyed spheres, a
// strike on a building part, and the table effects' starters.
#include "src/object_collision.h"

#include "src/building_draw.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/effects.h"
#include "support/building_fixture.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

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
    void TearDown() override
    {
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
    Image image_;
};

TEST_F(Strikes, AStrikeOf300OnToughness2FinishesAPartAt40)
{
    struct Case {
        int32_t kind;
        uint8_t damage;
        bool dust, falling;
    } cases[] = {{10, 100, true, true}, {SWITCH_BUILDING_KIND, 40, false, false}};
    for (const Case &c : cases) {
        SetUp();
        BuildingState *b = two_slabs(c.kind);
        b->damage[1] = 40;
        strike_part(b, b->triangles, 300);
        EXPECT_EQ(cameraShake.frames, 10) << c.kind;
        EXPECT_EQ(cameraShake.strength, 200) << c.kind;
        EXPECT_EQ(b->damage[1], c.damage) << c.kind;
        EXPECT_EQ(buildingEffects.dust[0].timer != 0, c.dust) << c.kind;
        EXPECT_EQ(b->falling[1] != 0, c.falling) << c.kind;
        EXPECT_EQ(b->triangles[0].active, c.damage == 100 ? 0 : 1) << c.kind;
    }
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
    EXPECT_EQ(effects.slots[0].z, 3 * 65536);
    spawn_explosion_smoke(5, 6, 7);
    EXPECT_EQ(effects.slots[1].descriptor, effect_table_row(19));
    EXPECT_EQ(effects.slots[1].scale, 365000);
    EXPECT_EQ(effects.slots[1].y, 6 * 2048);
}

} // namespace
