// Bonus items: the release into free slots and its count, the random draws
// from the second generator, the run out to the spot, the flee square and
// its bounds, the step along a heading, the transport's choice, its timer
// and the pick-up, the level start and the introduction's aim, and the
// running picture's row.
#include "src/bonus_items.h"

#include "src/carrier.h"
#include "src/chase_camera.h"
#include "src/controller.h"
#include "src/digger_modules.h"
#include "src/frontend/pfs_handler.h"
#include "src/level_draw.h"
#include "src/level_frame.h"
#include "src/level_status.h"
#include "src/master_switch.h"
#include "src/object254.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"
#include "src/utils2.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Fixture around the global item table, transport, player and level status that the tests drive
// directly. It resets the item table and the transport before and after a test, so what one test
// leaves there cannot reach the next.
class BonusItemsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bonus_items_reset();
        object254_reset();
        carrier = Carrier{};
        levelStatusNew = LevelStatus{};
        paused = 1; // no hint demands
        // The player stands still at the origin, which lies inside the flee square of an item
        // waiting near it. A test that wants its items left in peace has to move the player far
        // away first.
        playerX = playerZ = 0;
        playerHeading = 0;
        playerSpeed = 0;
    }
    void TearDown() override
    {
        bonus_items_reset();
        object254_reset();
        paused = 0;
    }
    // A waiting item at (x, z) in a square of half-size 100 around (ax, az).
    BonusItem &waiting(int slot, int16_t x, int16_t z, int16_t ax = 0, int16_t az = 0)
    {
        // The returned reference points into the global table, so a test can go on changing the
        // slot and sees what the updates do to it. The whole slot is overwritten first, which
        // clears the speed, hold and heading of an earlier use. The flee square (half 150) is
        // wider than the square the item may move in (half 100).
        BonusItem &b = bonusItems.items[slot];
        b = BonusItem{};
        b.x = x;
        b.z = z;
        b.areaX = ax;
        b.areaZ = az;
        b.areaHalf = 100;
        b.fleeHalf = 150;
        b.state = BONUS_WAITING;
        return b;
    }
};

// One step of the second generator, worked out apart from the code under test. Unsigned arithmetic
// wraps modulo 2^32, so repeated calls give the seed expected after that many draws.
uint32_t lcg(uint32_t s)
{
    return s * 1103515245u + 12345u;
}

int free_slots()
{
    int n = 0;
    for (const BonusItem &b : bonusItems.items)
        n += b.state == BONUS_FREE;
    return n;
}

TEST_F(BonusItemsTest, ReleaseFillsFreeSlotsAndCountsEveryItem)
{
    // freeAfter follows from the 20 slots: 3 taken and 4 released leave 13, while 25 released into
    // an empty table fill all 20 and lose 5. cr still rises by the full count, so it may exceed
    // the number of items placed.
    struct Row {
        int taken, count, freeAfter, cr, sound36;
    };
    // The third item of a call sounds 36; a call that places fewer is silent.
    const Row rows[] = {
        {0, 25, 0, 25, 1},  // the rest dropped, all counted
        {3, 4, 13, 4, 1},
        {0, 3, 17, 3, 1},
        {18, 3, 0, 3, 0},
        {19, 2, 0, 2, 0},
        {0, 0, 20, 0, 0},
    };
    for (const Row &r : rows) {
        // A fresh rig for each row, so that playing(36) cannot count a sound started by the row
        // before.
        auto rig = std::make_unique<SoundRig>();
        rig->start();
        bonus_items_reset();
        levelStatusNew.cr = 0;
        // Spreads the taken slots over the table: 3 taken are slots 0, 6 and 13. The release then
        // has to step over used slots between free ones, not merely append after a full block. The
        // slots never coincide, as the quotient grows by at least one from i to i + 1.
        for (int i = 0; i < r.taken; i++)
            bonusItems.items[i * 20 / (r.taken ? r.taken : 1) % 20].state = BONUS_WAITING;
        spawn_bonus_items(100, 5, 200, 50, 3, r.count);
        EXPECT_EQ(free_slots(), r.freeAfter) << r.taken << " taken, " << r.count;
        EXPECT_EQ(levelStatusNew.cr, r.cr);
        EXPECT_EQ(rig->playing(36), r.sound36) << r.taken << " taken, " << r.count;
        rig->stop();
    }
}

TEST_F(BonusItemsTest, AReleaseAsksForHint72UnlessPausedOrEmpty)
{
    levelno = 3; // lists hint 72
    game_mode = MODE_PLAY;
    uint8_t *record = players[playerNumber & 3];
    // The test clears the player's record for its rows, so the bytes are copied here and put back
    // at the end. The fixture does not restore them.
    std::vector<uint8_t> saved(record, record + sizeof players[0]);
    const struct {
        int count;
        uint8_t paused;
        uint32_t demand;
    } rows[] = {{0, 0, 0}, {2, 1, 0}, {1, 0, 0xA000u | 72u}};
    for (const auto &row : rows) {
        // The record and the hint state are cleared again for each row, so that a demand can come
        // from this row's release alone. Two items while paused give no demand, and one item while
        // unpaused gives 0xA048.
        memset(record, 0, sizeof players[0]);
        tazzo_reset();
        bonus_items_reset();
        paused = row.paused;
        spawn_bonus_items(100, 5, 200, 50, 3, row.count);
        EXPECT_EQ(get_tazzo_demand(), row.demand) << row.count << " paused " << int(row.paused);
    }
    memcpy(record, saved.data(), saved.size());
    tazzo_reset();
    game_mode = 0;
    levelno = 0;
}

TEST_F(BonusItemsTest, ReleaseDrawsFiveNumbersAnItemFromTheSecondGeneratorInsideItsSquare)
{
    struct Row {
        int32_t spread, f;
    };
    // The first number is the spread passed in, the second the half-size expected from it: 300
    // comes out as 200, while 100 and 7 are used as they are. The 7 exercises the integer
    // divisions: the flee half is 7 * 3 / 2 = 10 and the centre may shift by 7 / 5 = 1.
    for (const Row &r : {Row{300, 200}, Row{100, 100}, Row{7, 7}}) {
        bonus_items_reset();
        randomSeed = 0x1234;
        randomSeed2 = 637453;
        spawn_bonus_items(1000, 40, 2000, r.spread, 9, 2);
        // Two items at five draws each advance the seed ten steps. An extra or missing draw would
        // shift each later number, so the exact end value is compared.
        uint32_t expected = 637453;
        for (int i = 0; i < 10; i++)
            expected = lcg(expected);
        EXPECT_EQ(randomSeed2, expected);
        // The first generator must keep its seed: a release may not disturb whatever else draws
        // from it.
        EXPECT_EQ(randomSeed, 0x1234u);
        for (int i = 0; i < 2; i++) {
            const BonusItem &b = bonusItems.items[i];
            EXPECT_EQ(b.state, BONUS_RUNNING);
            EXPECT_EQ(b.x, 1000);
            EXPECT_EQ(b.y, 40);
            EXPECT_EQ(b.z, 2000);
            EXPECT_EQ(b.cell, 9);
            EXPECT_EQ(b.areaHalf, r.f);
            EXPECT_EQ(b.fleeHalf, r.f * 3 / 2);
            EXPECT_EQ(b.heading, 4000);
            // 1e8 is larger than any distance between two points with 16-bit coordinates, so the
            // first distance measured on the run always counts as coming closer.
            EXPECT_EQ(b.lastDistance, 1e8f);
            // The square is centred off the release point, toward lower x and higher z, by its
            // half-size give or take a fifth. For a half-size of 200 the centre's x lies in 760 to
            // 840 and its z in 2160 to 2240.
            EXPECT_GE(b.areaX, 1000 - r.f - r.f / 5);
            EXPECT_LE(b.areaX, 1000 - r.f + r.f / 5);
            EXPECT_GE(b.areaZ, 2000 + r.f - r.f / 5);
            EXPECT_LE(b.areaZ, 2000 + r.f + r.f / 5);
            // The spot to run to is drawn about the square's centre, not about the release point,
            // and stays within the half-size on both axes.
            EXPECT_LE(std::abs(b.landX - b.areaX), r.f);
            EXPECT_LE(std::abs(b.landZ - b.areaZ), r.f);
            EXPECT_LE(std::abs(b.turnOffset), 500);
        }
    }
}

TEST_F(BonusItemsTest, RunsOutFiveUnitsAFrameAndWaitsAtItsSpot)
{
    object254.state = O254_FLY; // busy: nothing is chosen
    struct Row {
        int16_t landX, landZ, firstX, firstZ;
        int framesToWait;
    };
    const Row rows[] = {
        {30, 40, 3, 4, 11},   // d 50: ten steps of (3, 4), then it waits
        {-30, -40, -3, -4, 11},
        {0, 0, 0, 0, 1},      // its spot is its start: it waits at once
    };
    for (const Row &r : rows) {
        BonusItem &b = bonusItems.items[0];
        b = BonusItem{};
        b.state = BONUS_RUNNING;
        b.landX = r.landX;
        b.landZ = r.landZ;
        b.lastDistance = 1e8f;
        // The flee square is 10 about (5000, 5000), so the player at the origin is outside it.
        // Otherwise the item could flee on arrival and never be seen waiting.
        b.areaX = b.areaZ = 5000; // the player far from its square
        b.fleeHalf = 10;
        update_bonus_items();
        // In the row with a single frame the item has already stopped, so there is no first step
        // to check.
        if (r.framesToWait > 1) {
            EXPECT_EQ(b.x, r.firstX);
            EXPECT_EQ(b.z, r.firstZ);
        }
        // One update has run before the loop, so the pass for i checks the state after i updates
        // and then runs the next. For 11 frames the item must still be running after the tenth and
        // waiting after the eleventh.
        for (int i = 1; i < r.framesToWait; i++) {
            EXPECT_EQ(b.state, BONUS_RUNNING) << "frame " << i;
            update_bonus_items();
        }
        EXPECT_EQ(b.state, BONUS_WAITING);
        EXPECT_EQ(b.x, r.landX);
        EXPECT_EQ(b.z, r.landZ);
    }
}

TEST_F(BonusItemsTest, FleeSquareIsMinInclusiveMaxExclusive)
{
    waiting(0, 0, 0, 1000, 2000); // flee half 150
    struct Row {
        int32_t x, z, near;
    };
    // About the centre (1000, 2000) the half of 150 gives x from 850 to 1149 and z from 1850 to
    // 2149. The first two rows are the extreme corners inside; each of the others lies just past
    // one edge, with the other coordinate at the centre.
    const Row rows[] = {
        {850, 1850, 1}, {1149, 2149, 1}, {1150, 2000, 0}, {1000, 2150, 0}, {849, 2000, 0}, {1000, 1849, 0},
    };
    for (const Row &r : rows) {
        // Player positions are in 1/32 units and item positions in whole units, hence the factor
        // 32 here and in the other tests.
        playerX = r.x * 32;
        playerZ = r.z * 32;
        EXPECT_EQ(bonus_item_near_player(0), r.near) << r.x << "," << r.z;
    }
    // Slot numbers just outside the table on either side must answer 0.
    EXPECT_EQ(bonus_item_near_player(-1), 0);
    EXPECT_EQ(bonus_item_near_player(BONUS_ITEM_SLOTS), 0);
}

TEST_F(BonusItemsTest, StepAlongAHeadingByQuarter)
{
    struct Row {
        int32_t heading, speed, dx, dz;
    };
    // 10 x 32767 >> 15 is 9; a half quarter (512) is 8193 of 65536: 7 and 7.
    const Row rows[] = {
        {0, 10, 0, 9}, {1024, 10, 9, 0}, {2048, 10, 0, -9}, {3072, 10, -9, 0},
        {512, 10, 7, 7}, {1536, 10, 7, -7}, {2560, 10, -7, -7}, {3584, 10, -7, 7}, {4095, 0, 0, 0},
    };
    // A full turn is 4096, with heading 0 along +z and 1024 along +x. The negative directions
    // expect -9, the mirror image of 9: shifting the negative product -327670 right by 15 would
    // round down to -10, so the sign has to be applied after the shift.
    for (const Row &r : rows) {
        int32_t dx, dz;
        bonus_item_step(r.heading, r.speed, &dx, &dz);
        EXPECT_EQ(dx, r.dx) << r.heading;
        EXPECT_EQ(dz, r.dz) << r.heading;
    }
}

TEST_F(BonusItemsTest, FleeingStaysInItsSquareAndStopsWithAStandingPlayer)
{
    object254.state = O254_FLY;
    // Starts 5 units from the +x edge and flees along +x, so it meets the border within the first
    // frames and the bounds below are really put to use. The allowed range is -100 to 99, as the
    // upper edge is exclusive.
    BonusItem &b = waiting(0, 95, 0);
    playerX = 10 * 32;
    playerZ = 0;
    playerHeading = 1024 - 1024; // the item's heading: a quarter turn on
    playerSpeed = 4000;          // a target speed of 100
    for (int i = 0; i < 300; i++) {
        update_bonus_items();
        ASSERT_EQ(b.state, BONUS_FLEEING);
        ASSERT_GE(b.x, -100);
        ASSERT_LE(b.x, 99);
        ASSERT_GE(b.z, -100);
        ASSERT_LE(b.z, 99);
    }
    // The speed climbs by one a frame, so 300 frames are ample to reach the target, and it must
    // then stay there and not overshoot.
    EXPECT_EQ(b.speed, 100);
    // With the player standing, the target falls to 0. A hundred frames are enough from 100 when
    // the speed drops by at least one a frame. The item still counts as fleeing, since the player
    // has not left its square.
    playerSpeed = 0;
    for (int i = 0; i < 100; i++)
        update_bonus_items();
    EXPECT_EQ(b.speed, 0);
    const int16_t x = b.x, z = b.z;
    update_bonus_items();
    EXPECT_EQ(b.x, x);
    EXPECT_EQ(b.z, z);
    // Leaving the flee square, and not standing still, is what returns the item to waiting.
    playerX = 5000 * 32;
    update_bonus_items();
    EXPECT_EQ(b.state, BONUS_WAITING);
}

TEST_F(BonusItemsTest, SlowPlayerGivesTheLeastSpeed)
{
    object254.state = O254_FLY;
    BonusItem &b = waiting(0, 0, 0);
    // 39 is one short of the 40 that make one unit of target speed, and the sign shows that
    // reversing counts too. The target is then raised to 2, and five frames are more than the
    // climb of one a frame needs. A player speed of exactly 0 gives no such minimum.
    playerSpeed = -39;
    for (int i = 0; i < 5; i++)
        update_bonus_items();
    EXPECT_EQ(b.speed, 2);
}

TEST_F(BonusItemsTest, AChosenItemThatFleesCallsTheTransportOff)
{
    // The player at the origin is inside this item's flee square. Once the item moves, the
    // position handed to the transport no longer holds, so the update that starts the flight must
    // also change the transport's state.
    BonusItem &b = waiting(0, 0, 0);
    b.state = BONUS_CHOSEN;
    object254.state = O254_FLY;
    update_bonus_items();
    EXPECT_EQ(b.state, BONUS_FLEEING);
    EXPECT_EQ(object254.state, O254_CALL_OFF);
}

TEST_F(BonusItemsTest, TransportIsSentToTheFarthestThenAfterAPickUpTheNearest)
{
    playerX = 100000 * 32; // far from every square
    object254.inst.position[0] = 0;
    object254.inst.position[2] = 0;
    // The distances from the transport are 100, 300 and 200, so slot 5 is the farthest. The
    // differing heights show in groundTarget which item's y was taken: 8 * 32 for slot 5 and later
    // 7 * 32 for slot 3.
    waiting(3, 100, 0, 100, 0).y = 7;
    waiting(5, 300, 0, 300, 0).y = 8;
    waiting(8, 200, 0, 200, 0);
    update_bonus_items();
    const BonusItem &far = bonusItems.items[5];
    EXPECT_EQ(far.state, BONUS_CHOSEN);
    EXPECT_EQ(object254.state, O254_FLY);
    EXPECT_EQ(object254.targetX, 300 * 32);
    EXPECT_EQ(object254.targetZ, 0);
    EXPECT_EQ(object254.groundTarget, 8 * 32);
    EXPECT_EQ(bonusItems.transportTimer, 600);
    EXPECT_EQ(bonusItems.transportItem, 5);
    // The hoist is down: the chosen item is taken, then freed when idle,
    // and the nearest waiting one goes next.
    object254.dropDone = 1;
    // dropDone is a handshake: the transport raises it, and the item update answers by marking the
    // item taken, clearing the flag and stopping the timer. Left set, it could count as a second
    // pick-up.
    update_bonus_items();
    EXPECT_EQ(far.state, BONUS_TAKEN);
    EXPECT_EQ(object254.dropDone, 0);
    EXPECT_EQ(bonusItems.transportTimer, TRANSPORT_TIMER_NONE);
    // The taken item keeps its slot until the transport is idle. The same update then frees the
    // slot and chooses again. The test never moves the transport from the origin, so slot 3 at 100
    // beats slot 8 at 200.
    object254.state = O254_IDLE;
    update_bonus_items();
    EXPECT_EQ(far.state, BONUS_FREE);
    EXPECT_EQ(bonusItems.items[3].state, BONUS_CHOSEN);
    EXPECT_EQ(bonusItems.transportItem, 3);
    EXPECT_EQ(object254.groundTarget, 7 * 32);
}

TEST_F(BonusItemsTest, TheChosenItemSoundsByThePlayersDistance)
{
    // Sound 37 for the chosen item: full (32767) while twice the player's
    // distance (1/32 units) is below 2233, else 35000 - twice, silent
    // below 4001.
    const struct {
        int32_t distance;
        int plays;
        int16_t volume;
    } rows[] = {{0, 1, 32767}, {1116, 1, 32767}, {1117, 1, 32766}, {15499, 1, 4002}, {15500, 0, 0}};
    // The rows sit on both sides of the two limits: 1116 doubles to 2232 and stays full, 1117
    // doubles to 2234 and gives 35000 - 2234 = 32766. 15499 gives 4002, while 15500 would give
    // 4000 and so starts no sound.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.distance);
        auto rig = std::make_unique<SoundRig>();
        rig->start();
        bonus_items_reset();
        object254_reset();
        // A flee half of 0 makes the square empty, because its upper edge is exclusive. Even a
        // player standing exactly on the item does not scare it off.
        waiting(2, 100, 200, 100, 200).fleeHalf = 0; // never flees
        playerX = 100 * 32;
        playerZ = 200 * 32 + row.distance;
        update_bonus_items();
        ASSERT_EQ(bonusItems.items[2].state, BONUS_CHOSEN);
        EXPECT_EQ(rig->playing(37), row.plays);
        // Lets the player run on, so that the volume asked for has reached the sound state before
        // it is read.
        rig->run_until(sound_player_time() + 50000);
        int32_t free_count = 0, busy_count = 0;
        // Walks the linked sound states for the one that holds sound 37. Sounds are numbered from
        // 1, so it is entry 36 of the array. In the silent row there is no such sound to compare.
        for (SoundState *s = count_sound_states(&free_count, &busy_count); s; s = s->newer)
            if (s->sound == &rig->sounds[36]) {
                EXPECT_EQ(s->volume, row.volume);
            }
        rig->stop();
    }
}

TEST_F(BonusItemsTest, TransportRunsOutOfTimeAfter600Frames)
{
    playerX = 100000 * 32;
    BonusItem &b = waiting(2, 100, 0, 100, 0);
    update_bonus_items();
    ASSERT_EQ(b.state, BONUS_CHOSEN);
    // The first update chose the item and set the timer to 600. These 599 bring the total to 600
    // updates with the transport still flying, and the next one calls it off.
    for (int i = 1; i < 600; i++)
        update_bonus_items();
    EXPECT_EQ(b.state, BONUS_CHOSEN);
    EXPECT_EQ(object254.state, O254_FLY);
    update_bonus_items();
    EXPECT_EQ(object254.state, O254_CALL_OFF);
    EXPECT_EQ(b.state, BONUS_WAITING);
    // Giving up is not a pick-up: the item goes back to waiting and the next choice is still for
    // the farthest.
    EXPECT_EQ(bonusItems.pickNearest, 0);
}

TEST_F(BonusItemsTest, BusyTransportChoosesNothingAndTakenItemsWait)
{
    playerX = 100000 * 32;
    BonusItem &b = waiting(0, 100, 0, 100, 0);
    // Any state but idle blocks both steps: a taken item is not freed and a waiting one is not
    // chosen. Freeing the slot early would let a release reuse it while the transport is still
    // busy.
    object254.state = O254_CLIMB;
    bonusItems.items[1].state = BONUS_TAKEN;
    update_bonus_items();
    EXPECT_EQ(b.state, BONUS_WAITING);
    EXPECT_EQ(bonusItems.items[1].state, BONUS_TAKEN);
}

TEST_F(BonusItemsTest, LevelStartFreesReseedsAndRestoresTheCount)
{
    restoredBonusItems = 6;
    uint8_t save[16] = {};
    struct Row {
        uint8_t *save;
        uint8_t cr;
    };
    // With a save the count comes from restoredBonusItems, not from the buffer, which holds zeros.
    // Without one it is 0. The stale 99 and the timer of 5 prove that both are overwritten and not
    // merely left alone.
    for (const Row &r : {Row{save, 6}, Row{nullptr, 0}}) {
        waiting(4, 1, 1);
        bonusItems.transportTimer = 5;
        levelStatusNew.cr = 99;
        reset_bonus_items(r.save);
        EXPECT_EQ(free_slots(), BONUS_ITEM_SLOTS);
        EXPECT_EQ(bonusItems.transportTimer, TRANSPORT_TIMER_NONE);
        EXPECT_EQ(levelStatusNew.cr, r.cr);
    }
    // The fixture does not reset this global, so the test does.
    restoredBonusItems = 0;
}

TEST_F(BonusItemsTest, IntroductionAimsAtTheCarrierFor2000Frames)
{
    carrier.inst.position[0] = 57600;
    carrier.inst.position[2] = 216608;
    playerX = 1;
    playerY = 2;
    playerZ = 3;
    // The carrier's position is already in the transport's units, so it is copied without the
    // factor 32 used for items. The player's position is stored alongside, and the timer starts at
    // 2000 in place of the usual 600.
    aim_object254_at_carrier();
    EXPECT_EQ(object254.targetX, 57600);
    EXPECT_EQ(object254.targetZ, 216608);
    EXPECT_EQ(object254.savedPlayer[0], 1);
    EXPECT_EQ(object254.savedPlayer[1], 2);
    EXPECT_EQ(object254.savedPlayer[2], 3);
    EXPECT_EQ(object254.state, O254_FLY);
    EXPECT_EQ(bonusItems.transportTimer, 2000);
}

TEST_F(BonusItemsTest, RunningPictureRowBySeenHeading)
{
    struct Row {
        float yaw;
        int32_t heading, row, mirrored;
    };
    // At yaw 135 the seen heading equals the item's own, and its quarter picks the row: 0, 1, 0
    // mirrored, 2. The pairs 1023/1024, 2047/2048 and 3071/3072 pin the borders. At yaw 315 the
    // view is half a turn on, so heading 1100 lands in the last quarter.
    const Row rows[] = {
        {135.0f, 0, 0, 0},    {135.0f, 1023, 0, 0}, {135.0f, 1024, 1, 0}, {135.0f, 2047, 1, 0},
        {135.0f, 2048, 0, 1}, {135.0f, 3071, 0, 1}, {135.0f, 3072, 2, 0}, {135.0f, 4000, 2, 0},
        // (315 - 135) / -360 x 4095 is -2047: heading 0 seen as 2048.
        {315.0f, 0, 0, 1},    {315.0f, 1100, 2, 0},
    };
    for (const Row &r : rows) {
        // Starts at a value that is neither answer, so a call that failed to write the flag would
        // be noticed.
        int32_t mirrored = -1;
        EXPECT_EQ(bonus_item_running_row(r.yaw, r.heading, &mirrored), r.row) << r.yaw << " " << r.heading;
        EXPECT_EQ(mirrored, r.mirrored) << r.yaw << " " << r.heading;
    }
}

TEST_F(BonusItemsTest, ABackwardStepTurnsTheHeadingHalfAndHoldsFiveFrames)
{
    // Player heading 2048: the item heads 3072 (steps along -x). The first
    // frame's step is 0 (speed 1), a tie: forward, and the change of
    // direction holds it five frames; then the step toward the player is
    // the nearer, so it steps back, its heading 3072 + 2048 - 4095.
    object254.state = O254_FLY;
    BonusItem &b = waiting(0, 0, 0);
    // 140 units away is inside the flee half of 150, so the item starts fleeing on the first
    // update.
    playerX = -140 * 32;
    playerZ = 0;
    playerHeading = 2048;
    playerSpeed = 4000;
    // At speed n the step is n - 1, because n * 32767 >> 15 rounds down. Frames 1 to 6 therefore
    // move 0, 1, 2, 3, 4 and 5 units, 15 in all. Meanwhile the hold counts from 5 to 0, and on
    // frame 7 the item may turn: 6 units back takes it from -15 to -9.
    const struct {
        int frame;
        int16_t x, heading;
        uint8_t hold;
    } steps[] = {{1, 0, 3072, 5}, {2, -1, 3072, 4}, {6, -15, 3072, 0}, {7, -9, 1025, 5}};
    // The frame count carries over from row to row, so the rows are snapshots of one continuous
    // run and must be listed in rising order.
    int frame = 0;
    for (const auto &s : steps) {
        while (frame < s.frame) {
            update_bonus_items();
            frame++;
        }
        EXPECT_EQ(b.state, BONUS_FLEEING) << s.frame;
        EXPECT_EQ(b.x, s.x) << s.frame;
        EXPECT_EQ(b.heading, s.heading) << s.frame;
        EXPECT_EQ(b.holdFrames, s.hold) << s.frame;
    }
}

TEST_F(BonusItemsTest, ABackwardStepFromHalfATurnWrapsTo1)
{
    // The same run turned a quarter and moved off the axis: player heading
    // 1024, the item heads 2048 (steps along -z) from z 500 with the
    // player 140 behind; the backward step's heading 2048 + 2048 - 4095.
    object254.state = O254_FLY;
    BonusItem &b = waiting(0, 0, 500, 0, 500);
    playerX = 0;
    playerZ = 360 * 32;
    playerHeading = 1024;
    playerSpeed = 4000;
    // The same steps as along x: 500 - 15 = 485 by frame 6, then 6 back to 491. The half turn is
    // taken as 2048 less 4095, not 4096, so the new heading is 1 and not 0.
    const struct {
        int frame;
        int16_t z, heading;
        uint8_t hold;
    } steps[] = {{1, 500, 2048, 5}, {2, 499, 2048, 4}, {6, 485, 2048, 0}, {7, 491, 1, 5}};
    int frame = 0;
    for (const auto &s : steps) {
        while (frame < s.frame) {
            update_bonus_items();
            frame++;
        }
        EXPECT_EQ(b.state, BONUS_FLEEING) << s.frame;
        // Headings 2048 and 1 run along z, and the sideways part of so small a step rounds to 0,
        // so x must not drift.
        EXPECT_EQ(b.x, 0) << s.frame;
        EXPECT_EQ(b.z, s.z) << s.frame;
        EXPECT_EQ(b.heading, s.heading) << s.frame;
        EXPECT_EQ(b.holdFrames, s.hold) << s.frame;
    }
}

TEST_F(BonusItemsTest, ABackwardStepAlongXAwayFromTheOrigin)
{
    // The first backward-step run moved 500 along x: the item heads 3072
    // from x 500 in a square about x 500, the player 140 behind at x 360;
    // each position is the first run's plus 500.
    object254.state = O254_FLY;
    BonusItem &b = waiting(0, 500, 0, 500, 0);
    playerX = 360 * 32;
    playerZ = 0;
    playerHeading = 2048;
    playerSpeed = 4000;
    // The same speeds and holds as at the origin show that the choice between forward and back
    // depends on positions relative to each other, not on absolute coordinates.
    const struct {
        int frame;
        int16_t x, heading;
        uint8_t hold;
    } steps[] = {{1, 500, 3072, 5}, {2, 499, 3072, 4}, {6, 485, 3072, 0}, {7, 491, 1025, 5}};
    int frame = 0;
    for (const auto &s : steps) {
        while (frame < s.frame) {
            update_bonus_items();
            frame++;
        }
        EXPECT_EQ(b.state, BONUS_FLEEING) << s.frame;
        EXPECT_EQ(b.x, s.x) << s.frame;
        EXPECT_EQ(b.z, 0) << s.frame;
        EXPECT_EQ(b.heading, s.heading) << s.frame;
        EXPECT_EQ(b.holdFrames, s.hold) << s.frame;
    }
}

TEST_F(BonusItemsTest, AReleasedItemStartsStillAndUnheld)
{
    BonusItem &b = bonusItems.items[0];
    // Leftovers from a former item in this slot. The release has to clear them, or the new item
    // would start with another's speed and hold.
    b.speed = 7;
    b.holdFrames = 3;
    spawn_bonus_items(0, 0, 0, 100, 0, 1);
    EXPECT_EQ(b.state, BONUS_RUNNING);
    EXPECT_EQ(b.speed, 0);
    EXPECT_EQ(b.holdFrames, 0);
    EXPECT_EQ(b.heading, 4000);
}

TEST_F(BonusItemsTest, AWaitingItemShowsSixPicturesEachForSixFramesThenTheFirstAgain)
{
    // levelDraw is shared by other tests and the fixture does not reset it, so it is copied here
    // and put back afterwards.
    const LevelDraw kept = levelDraw;
    // The list of cells to draw holds cell 0 alone, with -1 as its end mark. The item is placed in
    // that cell so that it is drawn.
    levelDraw.sorted[0] = 0;
    levelDraw.sorted[1] = -1;
    waiting(0, 0, 0).cell = 0;
    static GfxFrame frame;
    static GfxCommand list[256];
    std::vector<int> shown; // the picture of each run of equal frames
    int run = 0;
    // The first picture shows for five frames (its timer starts at 0).
    for (int n = 0; n < 5 + 6 * 7; n++) {
        // The loop draws 5 + 42 = 47 frames: picture 0 for 5 frames, then 1 to 5, 0 and 1 for 6
        // frames each, which makes the eight entries expected at the end.
        draw_bonus_items(list, &frame);
        // The command with this w0 carries the picture's address in w1. Comparing that address
        // with the 31 known pictures turns it back into an index, and -1 stands for no match.
        const GfxCommand *load = std::find_if(list, list + 256, [](const GfxCommand &c) { return c.w0 == 0xFD100000; });
        ASSERT_NE(load, list + 256);
        int picture = -1;
        for (int k = 0; k < 31; k++)
            if (load->w1 == gfx_host_address(bonusItemPictures[k]))
                picture = k;
        if (!shown.empty() && picture == shown.back()) {
            run++;
            continue;
        }
        // Checks the run that has just ended. The first change is left out, since picture 0 shows
        // for one frame fewer the first time.
        if (shown.size() >= 2) {
            EXPECT_EQ(run, 6) << "picture " << shown.back();
        }
        shown.push_back(picture);
        run = 1;
    }
    levelDraw = kept;
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 1}));
}

// The transport's choice among waiting items by their 2-D distance from it:
// the nearest or the farthest, the lower slot on equal distances, slot 0 and
// an item right under the transport included.
TEST_F(BonusItemsTest, TheTransportChoosesTheNearestOrFarthestWaitingItemTheLowerSlotOnATie)
{
    struct Item {
        int slot;
        int16_t x, z;
    };
    // In the tie rows slots 6 and 2 are both 200 away and slot 6 is filled first, so the slot
    // number decides and not the order of filling. In the last row slot 3 is 90 away and slot 5 is
    // 100 (60, 80); comparing the longer axis alone would wrongly pick slot 5.
    const struct {
        const char *name;
        uint8_t nearest;
        std::vector<Item> items;
        int chosen;
    } rows[] = {
        {"nearest in slot 0", 1, {{0, 100, 0}, {1, 300, 0}, {2, 200, 0}}, 0},
        {"farthest in slot 0", 0, {{0, 0, 300}, {1, 100, 0}, {2, 200, 0}}, 0},
        {"farthest, the only one under the transport", 0, {{4, 0, 0}}, 4},
        {"nearest, the only one under the transport", 1, {{4, 0, 0}}, 4},
        {"nearest on a tie", 1, {{6, 0, 200}, {2, 200, 0}, {7, 250, 0}}, 2},
        {"farthest on a tie", 0, {{6, 0, 200}, {2, 200, 0}, {1, 50, 0}}, 2},
        {"nearest along z", 1, {{3, 0, 90}, {5, 60, 80}}, 3},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        bonus_items_reset();
        // The row before left the transport flying. It must be idle again, or nothing would be
        // chosen.
        object254_reset();
        playerX = 100000 * 32; // far from every square
        bonusItems.pickNearest = row.nearest;
        for (const Item &item : row.items)
            waiting(item.slot, item.x, item.z, item.x, item.z);
        update_bonus_items();
        EXPECT_EQ(bonusItems.transportItem, row.chosen);
        for (const Item &item : row.items)
            EXPECT_EQ(bonusItems.items[item.slot].state, item.slot == row.chosen ? BONUS_CHOSEN : BONUS_WAITING)
                << item.slot;
    }
}

// The drawn quads: each item's picture (standing items the waiting
// animation, running and moving fleeing items the running row of their seen
// heading), its four corners turned by the camera's yaw - 135 about y and
// placed at the item; while the hoist is not up a taken item hangs as
// picture 30 at the transport's point 1 in whole units.
TEST_F(BonusItemsTest, EachItemDrawsItsPictureAtItsPlaceWithCornersFacingTheCamera)
{
    const LevelDraw kept = levelDraw;
    const float keptYaw = chaseCamera.yaw;
    Vtx keptVertices[4];
    memcpy(keptVertices, bonusItemVertices, sizeof keptVertices);
    levelDraw.sorted[0] = 0;
    levelDraw.sorted[1] = -1;
    // The corners are deliberately uneven, so that a wrong sign, swapped axes or a mixed-up corner
    // moves a vertex visibly. The s values 100 to 400 then tell which corner is which.
    const int16_t corner[4][3] = {{-8, 0, 3}, {8, 0, -5}, {9, 40, 7}, {-7, 41, -9}};
    for (int k = 0; k < 4; k++) {
        bonusItemVertices[k].x = corner[k][0];
        bonusItemVertices[k].y = corner[k][1];
        bonusItemVertices[k].z = corner[k][2];
        bonusItemVertices[k].s = static_cast<int16_t>(100 * (k + 1));
    }
    // The running rows start at pictures 6, 14 and 22, eight apart: seen heading 500 gives row 0,
    // 1500 row 1 and 4000 row 2, while 2500 is row 0 mirrored. A fleeing item with speed 0 falls
    // back to the waiting animation, here at its first picture after the reset.
    const struct {
        const char *name;
        uint8_t state;
        uint8_t speed;
        int16_t heading;
        float yaw;
        uint8_t riseDone;
        int picture;   // the item's; -1 none drawn
        int mirrored;
        int hanging;   // picture 30 drawn under the transport
    } rows[] = {
        {"running out, seen heading 4000", BONUS_RUNNING, 0, 4000, 135.0f, 1, 22, 0, 0},
        {"fleeing, seen heading 500", BONUS_FLEEING, 3, 500, 135.0f, 1, 6, 0, 0},
        {"fleeing, seen heading 1500", BONUS_FLEEING, 3, 1500, 135.0f, 1, 14, 0, 0},
        {"fleeing, seen heading 2500", BONUS_FLEEING, 2, 2500, 135.0f, 1, 6, 1, 0},
        {"fleeing while standing", BONUS_FLEEING, 0, 500, 135.0f, 1, 0, 0, 0},
        {"chosen", BONUS_CHOSEN, 0, 4000, 225.0f, 1, 0, 0, 0},
        {"taken, hoist down", BONUS_TAKEN, 0, 0, 225.0f, 0, -1, 0, 1},
        {"taken, hoist up", BONUS_TAKEN, 0, 0, 225.0f, 1, -1, 0, 0},
    };
    static GfxFrame frame;
    static GfxCommand list[256];
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        bonus_items_reset();
        BonusItem &b = waiting(0, 40, 60);
        b.y = 50;
        b.state = row.state;
        b.speed = row.speed;
        b.heading = row.heading;
        chaseCamera.yaw = row.yaw;
        object254.riseDone = row.riseDone;
        // The transport's point is in 1/32 units, so the hanging picture belongs at (100, 200,
        // 300).
        object254.point[0] = 3200;
        object254.point[1] = 6400;
        object254.point[2] = 9600;
        memset(list, 0, sizeof list);
        const GfxCommand *end = draw_bonus_items(list, &frame);
        std::vector<int> pictures;
        // Scans just the commands written by this call and notes the pictures in drawing order, so
        // an extra, missing or misplaced picture fails the comparison.
        for (const GfxCommand *c = list; c < end; c++) {
            if (c->w0 != 0xFD100000)
                continue;
            for (int k = 0; k < 31; k++)
                if (c->w1 == gfx_host_address(bonusItemPictures[k]))
                    pictures.push_back(k);
        }
        std::vector<int> want;
        if (row.picture >= 0)
            want.push_back(row.picture);
        if (row.hanging)
            want.push_back(30);
        EXPECT_EQ(pictures, want);
        // The corners turned by theta = yaw - 135 about y: x' = x cos + z sin,
        // z' = z cos - x sin (to within the float's truncation).
        const double theta = (row.yaw - 135.0f) * M_PI / 180.0;
        // The quads are kept in two sets chosen by the frame's parity, so the check must read the
        // set this frame has written.
        const auto &quads = bonusItems.quads[frameParity & 1];
        auto check = [&](const Vtx *v, int32_t x, int32_t y, int32_t z) {
            for (int k = 0; k < 4; k++) {
                SCOPED_TRACE(k);
                // At yaw 225 theta is a quarter turn, so x' = z and z' = -x: corner (-8, 0, 3)
                // becomes (3, 0, 8), and for the item at (40, 50, 60) the vertex is (43, 50, 68).
                // At yaw 135 theta is 0 and the corners are just shifted.
                const double cx = corner[k][0] * std::cos(theta) + corner[k][2] * std::sin(theta);
                const double cz = corner[k][2] * std::cos(theta) - corner[k][0] * std::sin(theta);
                EXPECT_NEAR(v[k].x, cx + x, 1.0);
                EXPECT_EQ(v[k].y, corner[k][1] + y);
                EXPECT_NEAR(v[k].z, cz + z, 1.0);
                // Mirroring leaves the positions alone and swaps s within the pairs 0/1 and 2/3.
                // Corner 0 then carries 200 and corner 1 carries 100.
                EXPECT_EQ(v[k].s, 100 * ((row.mirrored ? k ^ 1 : k) + 1));
            }
        };
        if (row.picture >= 0)
            check(quads[0], 40, 50, 60);
        // The hanging picture has a quad of its own just after those of the item slots, so it
        // cannot overwrite an item's.
        if (row.hanging)
            check(quads[BONUS_ITEM_SLOTS], 100, 200, 300);
    }
    // The vertices, the camera's yaw and the draw list are globals the fixture leaves alone, so
    // all three are put back here.
    memcpy(bonusItemVertices, keptVertices, sizeof keptVertices);
    chaseCamera.yaw = keptYaw;
    levelDraw = kept;
}

} // namespace
