/*
 * Checks the pool's account of how far its top stands above the place the N64's top would have, a
 * surplus that comes from display lists and assets being wider on the host. The tests move the
 * top, then read the surplus, the log lines or the fatal message that follows from it. State runs
 * through the pool and the game's level variables, so the fixture resets both around each test.
 * pool_end_level closes one level's account and opens the next, which is why several tests call it
 * before they build up a surplus.
 */
#include "port/host/pool.h"

#include "port/host/overlay.h"
#include "src/level_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

// The game's variables the pool reads: the level, its kind and whether the
// front end is loaded.
void set_game_state(int32_t level, uint32_t kind, uint8_t front_end)
{
    levelno = level;
    levelKind = kind;
    frontEndPresent = front_end;
}

class Pool : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("PORT_POOL_LOG");
        pool_reset();
        set_game_state(0, 0, 0);
        // A known top with no surplus, from which each test measures its growth.
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    }
    void TearDown() override
    {
        unsetenv("PORT_POOL_LOG");
        set_game_state(0, 0, 0);
        pool_reset();
    }
    static uint32_t surplus() { return uint32_t(pool_top() - pool_n64_top()); }
};

TEST_F(Pool, DisplayListAllocationsCountHalfTheirGrowthInWholeCommands)
{
    struct Case {
        uint32_t growth;
        uint32_t surplus;
    };
    // A host command takes 16 bytes and the N64's 8, so half the growth is surplus, cut to whole
    // 8-byte commands: 0x1C is 28, half is 14, which counts as 8; 0xF gives 7, which counts as 0.
    const Case cases[] = {{0x1000, 0x800}, {0x1C, 8}, {0x10, 8}, {0xF, 0}, {0, 0}};
    for (const Case &c : cases) {
        // Clears the surplus of the row before, which would otherwise add to this one.
        pool_reset();
        uint8_t *before = pool_top();
        EXPECT_EQ(pool_set_gfx_top(before + c.growth), before + c.growth);
        EXPECT_EQ(surplus(), c.surplus) << "growth 0x" << std::hex << c.growth;
    }
}

TEST_F(Pool, WidenedAssetsCountOnlyInTheFreePart)
{
    uint8_t *top = pool_top();
    // The arguments are the place, the N64 size and the host size. Below the top the growth
    // already shows in the top itself, so it isn't counted again.
    pool_resize_asset(top - 0x100, 0x80, 0x100);  // loaded below the top
    EXPECT_EQ(surplus(), 0u);
    pool_resize_asset(top, 0x80, 0x100);  // at the top: the free part
    EXPECT_EQ(surplus(), 0x80u);
    pool_resize_asset(pool_end(), 0x80, 0x100);  // past the pool
    EXPECT_EQ(surplus(), 0x80u);
    // The surplus can shrink too: 0x10 bytes that become 0 take 0x80 down to 0x70.
    pool_resize_asset(top + 0x40, 0x10, 0);  // an empty list gives its bytes back
    EXPECT_EQ(surplus(), 0x70u);
}

TEST_F(Pool, SegmentAddressesOfTheFixedRegions)
{
    struct Case {
        const uint8_t *pointer;
        uint64_t want;
    };
    const uint64_t seg2 = uintptr_t(port_regions.segment2);
    // An address in a fixed region becomes its segment number in bits 24 and up, its offset, and 1
    // as the mark. The mark is added, not merged in: setup60 + 0xF is 0x100006F + 1 = 0x1000070. A
    // pointer into the pool stays as it is.
    const Case cases[] = {
        {port_regions.segment2, 0x2000001},
        {port_regions.segment2 + 0x3EC00, 0x2000001 + 0x3EC00},
        {port_regions.segment2 + PORT_REGION_SEGMENT2_SIZE - 1, 0x2000001 + PORT_REGION_SEGMENT2_SIZE - 1},
        {port_regions.setup10, 0x1000011},
        {port_regions.setup10 + 0x4F, 0x1000011 + 0x4F},
        {port_regions.setup60, 0x1000061},
        {port_regions.setup60 + 0xF, 0x1000070},
        {port_pool, uint64_t(uintptr_t(port_pool))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pool_segment_address(uintptr_t(c.pointer)), c.want) << uintptr_t(c.pointer) - seg2;
    // One byte past the 0x10 bytes of setup60 belongs to no region, so it comes back unchanged.
    EXPECT_EQ(pool_segment_address(uintptr_t(port_regions.setup60) + 0x10), uintptr_t(port_regions.setup60) + 0x10);
    EXPECT_EQ(pool_segment_address(0), 0u);
}

TEST_F(Pool, LogIsSilentWhenPortPoolLogIsZero)
{
    setenv("PORT_POOL_LOG", "0", 1);
    // Reset again after the variable is set, as the fixture's own reset ran without it.
    pool_reset();
    testing::internal::CaptureStderr();
    pool_end_level();
    pool_set_effects_top(pool_top() + 0x100);
    pool_end_level();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Pool, LogPrintsOneLinePerLevelEndAndEffectsHeap)
{
    setenv("PORT_POOL_LOG", "1", 1);
    pool_reset();
    set_game_state(7, 0x20, 0);
    testing::internal::CaptureStderr();
    pool_end_level();  // nothing logged yet: level 7 becomes the logged level
    pool_set_top(pool_start() + 0x1000);
    // Grows the top by 0x2000, of which half, 0x1000, is surplus: the number both lines of level 7
    // must show.
    pool_set_gfx_top(pool_start() + 0x3000);
    pool_set_effects_top(pool_top() + 0x100);
    set_game_state(8, 0, 0);
    // Logs level 7, although levelno already says 8: a line names the level whose account it
    // closes. The next call then closes level 8, with a surplus of 0.
    pool_end_level();
    pool_end_level();
    std::string err = testing::internal::GetCapturedStderr();
    const std::regex line(
        "pool: level (-?\\d+) ([a-z ()]+): top 0x[0-9a-f]+ \\(N64 0x[0-9a-f]+, display lists 0x([0-9A-F]+) more\\), "
        "end 0x[0-9a-f]+, room 0x([0-9A-F]+)\n");
    auto begin = std::sregex_iterator(err.begin(), err.end(), line);
    std::string labels;
    for (auto it = begin; it != std::sregex_iterator(); ++it)
        labels += (*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + ";";
    EXPECT_EQ(labels, "7 effects (the lower limit) 1000;7 end 1000;8 end (front end) 0;") << err;
    // The regex passes over text that doesn't match, so the count of line ends is what rules out a
    // fourth line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3);
}

TEST_F(Pool, TopPastThePoolsEndIsFatal)
{
    uint8_t *past = pool_end() + 0x20;
    // EXPECT_EXIT runs its call in a child process, so the pool here is untouched and the second
    // check starts from a surplus of 0.
    EXPECT_EXIT(pool_set_gfx_top(past), testing::ExitedWithCode(1),
                "fatal: pool: display lists: the top is 0x20 bytes past the pool's end \\(its N64 place 0x[0-9A-F]+, "
                "its display lists 0x[0-9A-F]+ bytes more than the N64's: port_regions's PORT_POOL_GFX_N64 is too "
                "small\\)");
    EXPECT_EXIT(pool_set_effects_top(past), testing::ExitedWithCode(1),
                "fatal: pool: the effects' heap: the top is 0x20 bytes past the pool's end \\(its N64 place 0x[0-9A-F]+, "
                "its display lists 0x0 bytes more");
}

TEST_F(Pool, ExactEndIsNotPast)
{
    pool_set_gfx_top(pool_end());
    EXPECT_EQ(pool_top(), pool_end());
}

TEST_F(Pool, EffectsHeapWhileTheFrontEndIsLoadedIsFatal)
{
    set_game_state(3, 0, 1);
    EXPECT_EXIT(pool_set_effects_top(pool_top() + 0x10), testing::ExitedWithCode(1),
                "fatal: pool: the effects' heap while the front end is loaded\n");
}

TEST_F(Pool, FrontEndOverrunOnlyBecauseOfTheSurplusIsFatal)
{
    uint8_t *variables = pool_start() + PORT_POOL_FRONT_END_OFFSET;
    set_game_state(2, 0, 1);
    pool_end_level();  // starts the account of level 2
    // From 0x100 below the variables to 0x100 above is a growth of 0x200, a surplus of 0x100. The
    // N64's top would be exactly at the variables and not yet in them, so the overrun is the
    // host's alone.
    pool_set_top(variables - 0x100);
    pool_set_gfx_top(variables + 0x100);  // surplus 0x100: the N64 top stays at the variables
    EXPECT_EXIT(pool_end_level(), testing::ExitedWithCode(1),
                "fatal: pool: the front end's top was 0x100 bytes into its variables \\(its N64 place 0x1BCC40, its "
                "display lists 0x100 bytes more than the N64's\\)\n");
}

TEST_F(Pool, FrontEndOverrunTheConsoleHadTooIsNotFatal)
{
    uint8_t *variables = pool_start() + PORT_POOL_FRONT_END_OFFSET;
    set_game_state(2, 0, 1);
    pool_end_level();
    pool_set_top(variables - 0x10);
    // The growth is 0x110, so the N64's top would stand 0x78 bytes into the variables as well.
    pool_set_gfx_top(variables + 0x100);  // surplus 0x88: the N64 top is in the variables too
    pool_end_level();
    EXPECT_EQ(surplus(), 0u);
}

TEST_F(Pool, LevelEndStartsAFreshAccount)
{
    // Leaves a surplus of 0x80, which the level's end must clear.
    pool_set_gfx_top(pool_top() + 0x100);
    pool_end_level();
    EXPECT_EQ(surplus(), 0u);
}

}  // namespace
