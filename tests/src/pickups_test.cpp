// Ammunition pickups: who collects a box, what it grants, its fade, and the
// solid sphere it is for every other kind.
#include "src/pickups.h"

#include "src/digger_modules.h"
#include "src/gun_vehicle.h"
#include "src/level_frame.h"
#include "src/object_collision.h"
#include "src/vehicles.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

// Checks ammunition boxes by setting up shared global state, running the pickup functions on it
// and reading the results back. Most tests append boxes straight to the pickups list and call
// update_pickups with the driven kind; others feed 8-byte records through init_pickups, which also
// builds the vertices. Box kind 1 answers to driver 1 and box kind 0 to driver 10; to another
// driver the box becomes a keyed sphere numbered 65536 plus its index. Since the list, the
// spheres, the ammunition and the player's place are all globals, they are reset before each test.
class Pickups : public testing::Test {
protected:
    // Tests with a table of cases call this again for each row, so that ammunition and spheres
    // from one row don't reach the next. The player stands at whole units (2048, 1400); player
    // coordinates count 32 to the unit, while a box stores whole units.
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
    // Appends without going through init_pickups, so there is no check against the 25 boxes kept
    // and no vertices are built; callers must stay within that count. Clearing the entry first
    // drops whatever an earlier test left in it.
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
    // The first two rows pin the reach as inclusive: 100 units collects, 101 doesn't. The second
    // also shows that a box out of reach of its own kind gets no sphere. The last three have the
    // wrong driver, or none of the two kinds, well within reach: nothing is granted and the box
    // turns solid.
    struct Case {
        uint8_t box;
        int32_t driver;
        int16_t dx; // whole units from the driver
        uint8_t collected, sphere;
        int16_t ammo1, ammo10;
    } cases[] = {
        {1, 1, 100, 1, 0, 10, 0}, {1, 1, 101, 0, 0, 0, 0}, {0, 10, 100, 1, 0, 0, 10},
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
    // The offsets are 2048 - 1980 = 68 and 1440 - 1400 = 40. Their squares add to 6224, under 100
    // squared, whereas adding the offsets themselves gives 108 and would miss the box.
    place(1980, 1440, 1);
    update_pickups(1);
    EXPECT_EQ(pickups.list[0].collected, 1);
}

TEST_F(Pickups, TwoBoxesInOneFrameAddTwenty)
{
    place(2048, 1400, 1);
    place(2050, 1410, 1);
    update_pickups(1);
    EXPECT_EQ(digger1_ammunition(), 20);
    // Both boxes are still in the list and still within reach, so this second update proves that a
    // collected box grants nothing more.
    update_pickups(1);
    EXPECT_EQ(digger1_ammunition(), 20);
}

TEST_F(Pickups, ACollectedBoxFadesOutInThirteenFrames)
{
    Pickup &q = place(2048, 1400, 1);
    update_pickups(1);
    // The first entry is taken after the collecting update and is still 255: the fade starts one
    // update later.
    std::vector<int> fades = {q.fade};
    for (int k = 0; k < 15; k++) {
        update_pickups(1);
        fades.push_back(q.fade);
    }
    // Twelve steps of 20 bring 255 down to 15. The thirteenth would pass below zero, so it must
    // stop at 0 and stay there.
    const std::vector<int> expected = {255, 235, 215, 195, 175, 155, 135, 115, 95, 75, 55, 35, 15, 0, 0, 0};
    EXPECT_EQ(fades, expected);
}

TEST_F(Pickups, ADriverWalkingUpMeetsASolidSphere)
{
    place(2048, 1400, 0);
    update_pickups(0);
    ASSERT_EQ(has_keyed_sphere(65536), 1);
    const KeyedSphere *k = nullptr;
    // The sphere is looked up by its id, so the test doesn't depend on which slot it was given.
    for (const KeyedSphere &s : keyedSpheres)
        if (s.id == 65536)
            k = &s;
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->x, 2048 * 32);
    EXPECT_EQ(k->z, 1400 * 32);
    // Spheres use the player's scale, so 640 is a radius of 20 whole units.
    EXPECT_EQ(k->radius, 640);
    // Its own kind arriving removes it.
    update_pickups(10);
    EXPECT_EQ(has_keyed_sphere(65536), 0);
}

TEST_F(Pickups, TheDigitsShowTheTakenBoxesFourADigit)
{
    struct Case {
        int count;
        // One digit covers four boxes, the lowest-numbered box in its lowest bit, and the digits
        // run from the first boxes on. With 5 boxes, 0x18 marks boxes 3 and 4: box 3 makes the
        // first digit 8, box 4 makes the second 1, giving "81". A part group still gets its digit,
        // so 9 boxes show three.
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
    // Each refusal ends the process, so the check runs it in a child process and the test carries
    // on with its own state unchanged.
    EXPECT_EXIT(init_pickups(records.data(), records.data() + records.size()), testing::ExitedWithCode(1),
                "level 3: ammoBoxes: more pickups than the 25 kept \\(26\\)");
    // Byte 6 begins the first record's fourth 16-bit field, the kind. It reads as 2 or as 512
    // depending on byte order, and both are past 1. Passing a single record keeps the count check
    // from refusing first.
    records[6] = 2;
    EXPECT_EXIT(init_pickups(records.data(), records.data() + 8), testing::ExitedWithCode(1),
                "level 3: ammoBoxes: a pickup kind past 1");
    EXPECT_EXIT(init_pickups(records.data() + 8, records.data()), testing::ExitedWithCode(1),
                "level 3: ammoBoxes: the section ends before it starts");
}

TEST_F(Pickups, TheDrawSwitchesModesAndSkipsFadedBoxes)
{
    static GfxCommand list[512];
    // No pickups: the head and the closing sync alone.
    const GfxCommand *empty = draw_pickups(list);
    ASSERT_EQ(empty - list, 7);
    EXPECT_EQ(list[0].w0, 0xE7000000u);
    EXPECT_EQ(list[4].w0, 0xFCFFFFFFu);
    EXPECT_EQ(list[5].w0, 0xBB000001u);
    EXPECT_EQ(list[6].w0, 0xE7000000u);
    // Standing, fading at 135, faded out, standing.
    struct Case {
        uint8_t collected;
        uint16_t fade;
    } cases[] = {{0, 255}, {1, 135}, {1, 0}, {0, 255}};
    for (const Case &c : cases) {
        Pickup &q = place(0, 0, 1);
        q.collected = c.collected;
        q.fade = c.fade;
    }
    // This draw overwrites the same list, so the checks on the empty draw have to come before it.
    const GfxCommand *end = draw_pickups(list);
    std::vector<uint64_t> modes, colours;
    int vertex_loads = 0;
    for (const GfxCommand *p = list; p < end; p++) {
        if (p->w0 == 0xB900031D)
            modes.push_back(p->w1);
        if (p->w0 == 0xFA000000)
            colours.push_back(p->w1);
        if (p->w0 == 0x04700080)
            vertex_loads++;
    }
    EXPECT_EQ(list[0].w0, 0xE7000000u);
    EXPECT_EQ(end[-1].w0, 0xE7000000u);
    // Four boxes are placed but the one at fade 0 loads no vertices.
    EXPECT_EQ(vertex_loads, 3);
    // The low byte of each colour is the box's fade: 0x87 is 135.
    EXPECT_EQ(colours, (std::vector<uint64_t>{0xFFFFFFFF, 0xFFFFFF87, 0xFFFFFFFF}));
    // One switch per change: solid, translucent, solid again.
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_NE(modes[0], modes[1]);
    EXPECT_EQ(modes[0], modes[2]);
}

class PickupsFromRecords : public EffectRomTest {
protected:
    void TearDown() override
    {
        pickups_reset();
        EffectRomTest::TearDown();
    }
};

// Bytes after the last whole 8-byte record (another tool's padding) are
// left alone: the whole records before them make the pickups.
TEST_F(PickupsFromRecords, BytesAfterTheLastWholeRecordAreLeftAlone)
{
    // The four extra values are 8 spare bytes, so the longest row, 25 * 8 + 7 = 207 bytes, stays
    // inside the 208 allocated.
    std::vector<int16_t> records(4 * 25 + 4, 0);
    for (int n = 0; n < 25; n++)
        records[4 * n] = (int16_t)(n + 1);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(records.data());
    // The count is the byte length divided by 8, rounded down: 15 bytes give one box and 7 give
    // none. The last row fills the list to its limit of 25, and its 7 spare bytes must not count
    // as a 26th record.
    struct Row {
        size_t bytes;
        int32_t count;
    } const rows[] = {{12, 1}, {15, 1}, {16, 2}, {7, 0}, {25 * 8 + 7, 25}};
    for (const Row &row : rows) {
        init_pickups(const_cast<uint8_t *>(bytes), const_cast<uint8_t *>(bytes) + row.bytes);
        ASSERT_EQ(pickups.count, row.count) << row.bytes;
        for (int32_t n = 0; n < row.count; n++)
            EXPECT_EQ(pickups.list[n].x, n + 1) << row.bytes << " " << n;
    }
}

TEST_F(PickupsFromRecords, EachRecordGivesABoxAroundItsPlace)
{
    const int16_t records[2][4] = {{100, 5, 200, 1}, {-300, 0, 50, 0}};
    uint8_t bytes[sizeof records];
    memcpy(bytes, records, sizeof records);
    init_pickups(bytes, bytes + sizeof bytes);
    ASSERT_EQ(pickups.count, 2);
    for (int n = 0; n < 2; n++) {
        const Pickup &q = pickups.list[n];
        EXPECT_EQ(q.x, records[n][0]);
        EXPECT_EQ(q.y, records[n][1]);
        EXPECT_EQ(q.z, records[n][2]);
        EXPECT_EQ(q.kind, records[n][3]);
        EXPECT_EQ(q.collected, 0);
        EXPECT_EQ(q.fade, 255);
        ASSERT_NE(q.vertices, nullptr);
        // From (-10, 0, -10) to (10, 20, 10) about the place; texture
        // coordinates 0 or 15 x 32.
        std::set<int> xs, ys, zs, ss, ts;
        // Sets fold the eight corners into their distinct values, so each axis must show exactly
        // two, with no stray corner.
        for (int c = 0; c < 8; c++) {
            xs.insert(q.vertices[c].x);
            ys.insert(q.vertices[c].y);
            zs.insert(q.vertices[c].z);
            ss.insert(q.vertices[c].s);
            ts.insert(q.vertices[c].t);
        }
        EXPECT_EQ(xs, (std::set<int>{records[n][0] - 10, records[n][0] + 10})) << n;
        EXPECT_EQ(ys, (std::set<int>{records[n][1], records[n][1] + 20})) << n;
        EXPECT_EQ(zs, (std::set<int>{records[n][2] - 10, records[n][2] + 10})) << n;
        EXPECT_EQ(ss, (std::set<int>{0, 480})) << n;
        EXPECT_EQ(ts, (std::set<int>{0, 480})) << n;
    }
    // The boxes' vertices lie in one run, eight to a box, in record order.
    EXPECT_EQ(pickups.list[1].vertices, pickups.list[0].vertices + 8);
}

} // namespace

namespace {

TEST_F(Pickups, EachBoxsSolidSphereIsKeyedByItsOwnNumber)
{
    // Boxes 0 and 2 belong to kind 1, box 1 to kind 10: driving kind 1,
    // only box 1 is solid, as sphere 65536 + 1; driving kind 10 it goes and
    // boxes 0 and 2 come as 65536 and 65538.
    place(100, 100, 1);
    place(300, 100, 0);
    place(500, 100, 1);
    // The boxes are far beyond reach of the player at (2048, 1400), so none is collected and a
    // sphere appears whatever the distance.
    update_pickups(1);
    EXPECT_EQ(has_keyed_sphere(65536), 0);
    EXPECT_EQ(has_keyed_sphere(65537), 1);
    EXPECT_EQ(has_keyed_sphere(65538), 0);
    // One below the first key, to catch numbering that starts a place too early.
    EXPECT_EQ(has_keyed_sphere(65535), 0);
    update_pickups(10);
    EXPECT_EQ(has_keyed_sphere(65536), 1);
    EXPECT_EQ(has_keyed_sphere(65537), 0);
    EXPECT_EQ(has_keyed_sphere(65538), 1);
}

TEST_F(PickupsFromRecords, ALevelsBoxesStartUncollectedWhateverCameBefore)
{
    const int16_t records[2][4] = {{100, 5, 200, 1}, {-300, 0, 50, 0}};
    uint8_t bytes[sizeof records];
    memcpy(bytes, records, sizeof records);
    init_pickups(bytes, bytes + sizeof bytes);
    ASSERT_EQ(pickups.count, 2);
    // Leaves both boxes collected and partly faded, so the second load passes only if it sets
    // these fields again.
    pickups.list[0].collected = pickups.list[1].collected = 1;
    pickups.list[0].fade = pickups.list[1].fade = 35;
    init_pickups(bytes, bytes + sizeof bytes);
    for (int n = 0; n < 2; n++) {
        EXPECT_EQ(pickups.list[n].collected, 0) << n;
        EXPECT_EQ(pickups.list[n].fade, 255) << n;
    }
}

} // namespace
