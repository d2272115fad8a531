// Ammunition pickups: who collects a box, what it grants, its fade, and the
// solid sphere it is for every other kind.
#include "src/pickups.h"

#include "src/digger_modules.h"
#include "src/game_seams.h"
#include "src/gun_vehicle.h"
#include "src/level_frame.h"
#include "src/object_collision.h"
#include "src/vehicles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Pickups : public testing::Test {
protected:
    void SetUp() override
    {
        pickups_reset();
        clear_keyed_spheres();
        vehicles_reset();
        gun_vehicle_reset();
        playerX = 2048 * 32;
        playerY = 0;
        playerZ = 1400 * 32;
    }
    void TearDown() override
    {
        pickups_reset();
        vehicles_reset();
    }
    Pickup &place(int16_t x, int16_t z, uint8_t kind)
    {
        Pickup &q = pickups.list[pickups.count++];
        q = Pickup{};
        q.x = x;
        q.z = z;
        q.kind = kind;
        q.fade = 255;
        return q;
    }
};

TEST_F(Pickups, OnlyItsOwnKindCollectsABoxWithinReach)
{
    struct Case {
        uint8_t box;
        int32_t driver;
        int16_t dx; // whole units from the driver
        uint8_t collected, sphere;
        int16_t ammo1, ammo10;
    } cases[] = {
        {1, 1, 99, 1, 0, 10, 0}, {1, 1, 100, 0, 0, 0, 0}, {0, 10, 99, 1, 0, 0, 10},
        {0, 1, 10, 0, 1, 0, 0},  {1, 10, 10, 0, 1, 0, 0}, {1, 0, 10, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        Pickup &q = place((int16_t)(2048 + c.dx), 1400, c.box);
        update_pickups(c.driver);
        EXPECT_EQ(q.collected, c.collected) << int(c.box) << " by " << c.driver << " at " << c.dx;
        EXPECT_EQ(has_keyed_sphere(65536), c.sphere) << int(c.box) << " by " << c.driver;
        EXPECT_EQ(digger1_ammunition(), c.ammo1);
        EXPECT_EQ(digger10_ammunition(), c.ammo10);
    }
    // The 3-D distance: 78 units across (68, 40) is within reach.
    SetUp();
    place(1980, 1440, 1);
    update_pickups(1);
    EXPECT_EQ(pickups.list[0].collected, 1);
}

TEST_F(Pickups, TwoBoxesInOneFrameAddTwenty)
{
    place(2048, 1400, 1);
    place(2050, 1410, 1);
    update_pickups(1);
    EXPECT_EQ(ammo_count(1), 20);
    update_pickups(1);
    EXPECT_EQ(ammo_count(1), 20);
}

TEST_F(Pickups, ACollectedBoxFadesOutInThirteenFrames)
{
    Pickup &q = place(2048, 1400, 1);
    update_pickups(1);
    std::vector<int> fades = {q.fade};
    for (int k = 0; k < 15; k++) {
        update_pickups(1);
        fades.push_back(q.fade);
    }
    const std::vector<int> expected = {255, 235, 215, 195, 175, 155, 135, 115, 95, 75, 55, 35, 15, 0, 0, 0};
    EXPECT_EQ(fades, expected);
}

TEST_F(Pickups, ADriverWalkingUpMeetsASolidSphere)
{
    place(2048, 1400, 0);
    update_pickups(0);
    ASSERT_EQ(has_keyed_sphere(65536), 1);
    const KeyedSphere *k = nullptr;
    for (const KeyedSphere &s : keyedSpheres)
        if (s.id == 65536)
            k = &s;
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->x, 2048 * 32);
    EXPECT_EQ(k->z, 1400 * 32);
    EXPECT_EQ(k->radius, 640);
    // Its own kind arriving removes it.
    update_pickups(10);
    EXPECT_EQ(has_keyed_sphere(65536), 0);
}

TEST_F(Pickups, TheDigitsShowTheTakenBoxesFourADigit)
{
    struct Case {
        int count;
        uint32_t taken; // bit n: pickup n
        const char *digits;
    } cases[] = {{1, 0, "0"}, {1, 1, "1"}, {4, 0xA, "A"}, {5, 0x18, "81"}, {9, 0x100, "001"}, {8, 0xF0, "0F"}};
    for (const Case &c : cases) {
        pickups_reset();
        for (int n = 0; n < c.count; n++)
            place(0, 0, 1).collected = (uint8_t)(c.taken >> n & 1);
        EXPECT_STREQ(pickup_digits(), c.digits) << c.count << " " << c.taken;
    }
}

TEST_F(Pickups, TooManyOrBrokenRecordsAreRefused)
{
    levelno = 3;
    std::vector<uint8_t> records(26 * 8, 0);
    EXPECT_EXIT(init_pickups(records.data(), records.data() + records.size()), testing::ExitedWithCode(1),
                "level 3: ammoBoxes: more pickups than the 25 kept \\(26\\)");
    EXPECT_EXIT(init_pickups(records.data(), records.data() + 12), testing::ExitedWithCode(1),
                "level 3: ammoBoxes: the section is not whole 8-byte records");
    records[6] = 2;
    EXPECT_EXIT(init_pickups(records.data(), records.data() + 8), testing::ExitedWithCode(1),
                "level 3: ammoBoxes: a pickup kind past 1");
    EXPECT_EXIT(init_pickups(records.data() + 8, records.data()), testing::ExitedWithCode(1),
                "level 3: ammoBoxes: the section ends before it starts");
}

} // namespace
