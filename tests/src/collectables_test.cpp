// Hidden collectables: the reach (75 finds, 76 does not), the level flags
// by index, restoring and recording them, the found routes the map reads and
// the burst a find throws.
#include "src/collectables.h"

#include "port/host/pool.h"
#include "port/sdk/gu.h"
#include "src/debris.h"
#include "src/digger_modules.h"
#include "src/frontend/pfs_handler.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "support/image_builder.h"
#include "support/rom_image_fixture.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Each test stands the player at a chosen spot, runs update_collectables and reads the results
// from globals. Set-up puts two collectables 1000 units apart on level 9, far enough that a player
// near one is out of reach of the other. Because all of this state is global, both SetUp and
// TearDown put it back.
class Collectables : public testing::Test {
protected:
    void SetUp() override
    {
        collectables = CollectablesState{};
        playerNumber = playerNumberAtStart = 0;
        // Level 9 has to match the index 9 that bits() and the level state byte use; change one
        // and the others must follow.
        levelno = 9;
        levelKind = 1;
        game_mode = MODE_PLAY;
        paused = 1; // no hint demands
        bits() = 0;
        players[0][PLAYER_LEVEL_STATE + 9] = 0;
        reset_debris();
        place(0, 0, 0, 0);
        place(1, 0, 0, 1000);
        collectables.count = 2;
    }
    void TearDown() override
    {
        collectables = CollectablesState{};
        paused = 0;
        bits() = 0;
        reset_debris();
        playerX = playerY = playerZ = 0;
        levelno = 0;
        levelKind = 0;
        game_mode = 0;
    }
    // Handing out a reference lets a test clear the byte and read it back through the same call.
    // It is tied to player 0 and level 9, whatever levelno holds.
    static uint8_t &bits() { return players[0][PLAYER_LEVEL_BITS + 9]; }
    // Takes whole units and stores 32 steps to the unit, so 100 becomes 3200. The whole record is
    // replaced, which also clears its found mark; the count is left for the caller to set.
    static void place(int i, int32_t x, int32_t y, int32_t z)
    {
        Collectable &c = collectables.list[i];
        c = Collectable{};
        c.x = x * 32;
        c.y = y * 32;
        c.z = z * 32;
    }
    // Uses the same factor of 32 as place, so a test can give both in whole units and the offset
    // between them is the distance under test.
    static void stand(int32_t x, int32_t y, int32_t z)
    {
        playerX = x * 32;
        playerY = y * 32;
        playerZ = z * 32;
    }
};

TEST_F(Collectables, FoundWithinSeventyFiveUnits)
{
    // Offsets from the collectable in whole units. 45 and 60 make exactly 75 (2025 + 3600 = 5625),
    // while 46 and 61 make about 76.4. The rows put the offset on different axes and signs, so a
    // check that ignores height or sign fails.
    struct Case {
        int32_t x, y, z;
        int16_t found;
    } cases[] = {{0, 0, 75, 1}, {0, 0, 76, 0}, {0, 75, 0, 1}, {0, 76, 0, 0},
                  {-76, 0, 0, 0}, {45, 0, 60, 1}, {46, 0, 61, 0},
                  // To the nearest unit: 75.42 is 75, 75.54 is 76.
                  {8, 0, 75, 1}, {9, 0, 75, 0}, {0, -75, 9, 0}};
    for (const Case &c : cases) {
        // Set-up is run again by hand because a found mark from the row before would otherwise
        // still be there and hide a miss.
        SetUp();
        stand(c.x, c.y, c.z);
        update_collectables();
        EXPECT_EQ(collectables.list[0].found, c.found) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(collectables.list[1].found, 0);
        // The same offsets from a collectable away from the origin.
        SetUp();
        // Collectable 0 moves and the player moves with it, so the expected answers stay the same.
        // A reach measured from the origin instead of from the collectable would fail here.
        place(0, 300, 200, -500);
        stand(300 + c.x, 200 + c.y, -500 + c.z);
        update_collectables();
        EXPECT_EQ(collectables.list[0].found, c.found) << "off the origin: " << c.x << "," << c.y << "," << c.z;
    }
}

TEST_F(Collectables, OnlyTheCountedCollectablesAreFound)
{
    collectables.count = 1;
    // The distance is zero, so the count is the one thing that can keep collectable 1 from being
    // found. Its record is still filled in from set-up.
    stand(0, 0, 1000); // on collectable 1, past the count
    update_collectables();
    EXPECT_EQ(collectables.list[1].found, 0);
    EXPECT_EQ(collectables.list[0].found, 0);
}

TEST_F(Collectables, AFindThrowsAColumnOfTwentyFourPieces)
{
    place(0, 100, 20, 300);
    stand(100, 20, 300);
    update_collectables();
    int busy = 0;
    for (int k = 0; k < DEBRIS_SLOTS; k++) {
        const DebrisPiece &d = debrisSlots[k];
        if (d.free)
            continue;
        // Debris positions are finer than collectable positions by 2048, which makes 32 * 2048 =
        // 65536 steps to a whole unit.
        EXPECT_EQ(d.x, 100 * 32 * 2048);
        EXPECT_EQ(d.z, 300 * 32 * 2048);
        // Height and size are tied to the piece's own delay, not to its slot number, so the pieces
        // may lie in the pool in another order. A piece with delay 3 starts 30 units above the
        // collectable with scale 50000 + 42000 = 92000.
        EXPECT_EQ(d.y, (20 + 10 * d.delay) * 32 * 2048);
        EXPECT_EQ(d.scale, 50000 + 14000 * d.delay);
        EXPECT_EQ(d.kind, 21);
        EXPECT_EQ(d.floor, -65536000);
        EXPECT_EQ(d.damageRadius, 0);
        busy++;
    }
    EXPECT_EQ(busy, 24);
    // Found once: standing there again throws nothing more.
    reset_debris();
    // The pool was emptied just before, so a busy slot after this call could come from nothing but
    // a second burst.
    update_collectables();
    for (const DebrisPiece &d : debrisSlots)
        EXPECT_TRUE(d.free);
}

TEST_F(Collectables, AFindSounds94Once)
{
    SoundRig rig;
    rig.start();
    stand(0, 0, 0);
    update_collectables();
    // The two counts work together: one says that sound 94 plays once, the other that no further
    // sound was started beside it.
    EXPECT_EQ(rig.playing(94), 1);
    EXPECT_EQ(rig.busy(), 1);
    update_collectables(); // already found: silent
    EXPECT_EQ(rig.playing(94), 1);
    EXPECT_EQ(rig.busy(), 1);
    rig.stop();
}

TEST_F(Collectables, IndexZeroKeepsFlagTwoAndIndexOneFlagOne)
{
    // The flags run against the index: with two collectables, index 0 goes to bit 1 and index 1 to
    // bit 0. The last case below, with a count of one, puts index 0 in bit 0, which fits bit =
    // count - 1 - index.
    struct Case {
        int16_t found0, found1;
        uint8_t bits;
    } cases[] = {{1, 0, 0x02}, {0, 1, 0x01}, {1, 1, 0x03}, {0, 0, 0x00}};
    for (const Case &c : cases) {
        // Starts from an empty byte, so that what is read back comes from this row alone.
        bits() = 0;
        collectables.list[0].found = c.found0;
        collectables.list[1].found = c.found1;
        record_collectables_found();
        EXPECT_EQ(bits(), c.bits);
        // 7 is neither of the two stored answers, so restoring must write the zeros as well as the
        // ones for the comparisons to hold.
        collectables.list[0].found = collectables.list[1].found = 7;
        restore_collectables_found();
        EXPECT_EQ(collectables.list[0].found, c.found0);
        EXPECT_EQ(collectables.list[1].found, c.found1);
    }
    // One collectable: it keeps flag 1.
    collectables.count = 1;
    bits() = 0;
    collectables.list[0].found = 1;
    record_collectables_found();
    EXPECT_EQ(bits(), 0x01);
}

TEST_F(Collectables, TheFoundRoutesCountTheLevelsFlags)
{
    // The answer counts set bits, but just those that belong to a route of the level: 0x04 on
    // level 9 and 0x02 on level 5 count for nothing. 255 sets a level without routes apart from
    // one where nothing has been found yet, which answers 0.
    struct Case {
        int32_t level;
        uint8_t bits;
        uint8_t answer;
    } cases[] = {
        {9, 0x00, 0}, {9, 0x01, 1}, {9, 0x02, 1}, {9, 0x03, 2}, {9, 0x04, 0}, // two routes
        {5, 0x01, 1}, {5, 0x02, 0},                                            // one route: bit 0 alone
        {0, 0x03, 255},                                                        // none
    };
    for (const Case &c : cases) {
        levelno = c.level;
        // Indexed by the row's level, since bits() reaches level 9 alone. The byte is zeroed again
        // after the check because TearDown would leave those of levels 5 and 0 behind.
        players[0][PLAYER_LEVEL_BITS + c.level] = c.bits;
        EXPECT_EQ(level_collectables_found(), c.answer) << c.level << " " << int(c.bits);
        players[0][PLAYER_LEVEL_BITS + c.level] = 0;
    }
}

TEST_F(Collectables, OnACompletedLevelOfAnotherKindAFindEndsTheVisit)
{
    // Both conditions differ from the fixture's defaults, which are kind 1 and state 0.
    levelKind = 2;
    players[0][PLAYER_LEVEL_STATE + 9] = 3;
    pauseRequest = 0;
    stand(0, 0, 0);
    update_collectables();
    EXPECT_EQ(pauseRequest, 1);
    EXPECT_EQ(bits(), 0x02); // recorded at once
    // TearDown does not touch the level state or pauseRequest, so this test puts them back itself.
    players[0][PLAYER_LEVEL_STATE + 9] = 0;
    pauseRequest = 0;
}

// The set-up over a level header and the image's model 150.
class CollectablesSetUp : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        // A failed ASSERT leaves SetUp at this point, and gtest then skips the test body but still
        // runs TearDown. The model segments must be in the image before a test creates
        // collectables from them.
        ASSERT_TRUE(image_builder_place(image_, "m.model_segments()"));
        models_reset();
        collectables = CollectablesState{};
        levelno = 9;
    }
    void TearDown() override
    {
        collectables = CollectablesState{};
        models_reset();
        levelno = 0;
        EffectRomTest::TearDown();
    }
    // A header whose collectable section (words 10 and 11) holds records.
    void create(const std::vector<std::array<int16_t, 4>> &records)
    {
        // 64 bytes of header come first, then 8 bytes for each record. The number of records is
        // not stored: two records give a section from 64 to 80, and 16 / 8 = 2 is the count the
        // tests expect.
        header.assign(64 + 8 * records.size(), 0);
        const uint32_t first = 64, end = static_cast<uint32_t>(64 + 8 * records.size());
        memcpy(header.data() + 40, &first, 4);
        memcpy(header.data() + 44, &end, 4);
        for (size_t i = 0; i < records.size(); i++)
            memcpy(header.data() + 64 + 8 * i, records[i].data(), 8);
        // The lambda reads header through this, and header is a member, so the bytes are still in
        // place after create returns.
        drive_with_dma([this] { create_collectables(header.data()); });
    }
    std::vector<uint8_t> header;
};

TEST_F(CollectablesSetUp, RecordsGivePlaceBoxAndLooks)
{
    create({{100, 20, 300, 7}, {-50, -4, 1200, 9}});
    ASSERT_EQ(collectables.count, 2);
    const struct {
        int32_t x, y, z;
        int16_t fourth;
    } rows[] = {{100, 20, 300, 7}, {-50, -4, 1200, 9}};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const Collectable &c = collectables.list[i];
        EXPECT_EQ(c.x, rows[i].x * 32);
        EXPECT_EQ(c.y, rows[i].y * 32);
        EXPECT_EQ(c.z, rows[i].z * 32);
        EXPECT_EQ(c.fourth, rows[i].fourth);
        // The radius is the same for both rows although their fourth values differ, so it does not
        // come from the record.
        EXPECT_EQ(c.radius, 640);
        EXPECT_EQ(c.found, 0);
        // The box: x +-10, y to y + 20, z +-10, each corner once.
        std::vector<std::array<int16_t, 3>> corners, expected;
        // The box is in whole units, unlike x, y and z, which carry the factor of 32. For the
        // first row its corners are x 90 and 110, y 20 and 40, z 290 and 310.
        for (const Vtx &v : c.box)
            corners.push_back({v.x, v.y, v.z});
        // The loops run from low to high with x outermost, so expected is built in sorted order
        // and only corners needs the sort. That keeps the test free of the order in which the box
        // lists its vertices.
        for (int dx : {-10, 10})
            for (int dy : {0, 20})
                for (int dz : {-10, 10})
                    expected.push_back({static_cast<int16_t>(rows[i].x + dx), static_cast<int16_t>(rows[i].y + dy),
                                        static_cast<int16_t>(rows[i].z + dz)});
        std::sort(corners.begin(), corners.end());
        EXPECT_EQ(corners, expected);
    }
    // Slot 0 of both looks at full speed, forwards, looping, linear, started
    // for one pass; the found look prepares slots 1 and 2 as well (not
    // started), and no more.
    const struct {
        int look, slot;
        uint8_t speed, state;
        uint16_t loops;
    } slots[] = {{0, 0, 100, 1, 1}, {0, 1, 0, 0, 0},   {1, 0, 100, 1, 1},
                 {1, 1, 100, 0, 0}, {1, 2, 100, 0, 0}, {1, 3, 0, 0, 0}};
    for (const auto &row : slots) {
        SCOPED_TRACE(testing::Message() << row.look << " " << row.slot);
        const AnimationSlot &slot = collectables.looks[row.look][row.slot];
        EXPECT_EQ(slot.speed, row.speed);
        EXPECT_EQ(slot.state, row.state);
        EXPECT_EQ(slot.loopCount, row.loops);
        EXPECT_EQ(slot.direction, 0);
        EXPECT_EQ(slot.endMode, 0);
        EXPECT_EQ(slot.interpolation, 0);
    }
    // Four bone buffers of the model's size, 8-byte aligned, apart from each
    // other, below the pool top; each look sampled into both of its buffers
    // at the same point of its animation (rewound between the two samples).
    const uint32_t bytes = model_bone_bytes(collectables.model);
    std::vector<uint8_t *> buffers;
    for (int look = 0; look < 2; look++) {
        for (int parity = 0; parity < 2; parity++) {
            uint8_t *buffer = collectables.bones[look][parity];
            // An ASSERT, because the buffer is read by memcmp further down and a null one would
            // crash the run.
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 8, 0u);
            EXPECT_LE(buffer + bytes, pool_top());
            buffers.push_back(buffer);
        }
        EXPECT_EQ(memcmp(collectables.bones[look][0], collectables.bones[look][1], bytes), 0) << look;
    }
    // Once sorted, it is enough to compare neighbours: if each gap is at least one buffer long, no
    // two of the four overlap.
    std::sort(buffers.begin(), buffers.end());
    for (size_t i = 1; i < buffers.size(); i++)
        EXPECT_GE(buffers[i] - buffers[i - 1], static_cast<ptrdiff_t>(bytes)) << i;
}

TEST_F(CollectablesSetUp, EachCollectableDrawsItsBoxTestMatrixAndTheModelsTwoLists)
{
    create({{100, 20, 300, 7}, {-50, -4, 1200, 9}});
    // Marking collectable 1 as found makes the expected look equal to the loop index below.
    collectables.list[1].found = 1;
    static GfxCommand list[16];
    static GfxFrame frame;
    GfxCommand *end = draw_collectables(list, &frame, 1);
    // One command opens the list and two follow for each collectable, five in all. Collectable i
    // has its bone buffer at 1 + 2i and the call of its own list at 2 + 2i.
    ASSERT_EQ(end - list, 1 + 2 * 2);
    // The model's entries are byte offsets from its start, so the address is taken as a byte
    // pointer before they are added.
    const uint8_t *model = reinterpret_cast<const uint8_t *>(collectables.model);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const int look = i; // collectable 1 is found
        // The second index is the 1 passed to draw_collectables, which picks the buffer of the
        // pair.
        EXPECT_EQ(list[1 + 2 * i].w1, gfx_host_address(collectables.bones[look][1]));
        const GfxCommand *sub = reinterpret_cast<const GfxCommand *>(list[2 + 2 * i].w1);
        EXPECT_EQ(sub[0].w0, 0x04700080u); // the eight box vertices
        EXPECT_EQ(sub[0].w1, gfx_host_address(collectables.list[i].box));
        EXPECT_EQ(sub[1].w0, 0xBE000000u); // the visibility test on them
        EXPECT_EQ(sub[2].w0, 0x01040040u); // push, multiply: the 64-byte translation
        float m[4][4];
        // The matrix is stored in fixed point and is turned into floats for comparing. The
        // translation stands in its last row, m[3][0] to m[3][2].
        guMtxL2F(m, reinterpret_cast<Mtx *>(static_cast<uintptr_t>(sub[2].w1)));
        const float at[2][3] = {{100, 20, 300}, {-50, -4, 1200}}; // whole units
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(m[3][k], at[i][k]) << k;
        EXPECT_EQ(sub[3].w0, 0x06000000u);
        EXPECT_EQ(sub[3].w1, gfx_host_address(model + collectables.model->entries[0]));
        EXPECT_EQ(sub[4].w0, 0x06000000u);
        EXPECT_EQ(sub[4].w1, gfx_host_address(model + collectables.model->entries[1]));
        EXPECT_EQ(sub[5].w0, 0xBD000000u); // pop
        EXPECT_EQ(sub[6].w0, 0xB8000000u);
    }
}

} // namespace
