// The boot arguments: which flags a string sets and where the parse stops.
#include "src/boot.h"

#include "port/host/rom.h"
#include "port/sdk/os_pi.h"
#include "tests/port/host/thread_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct BootArgsCase {
    const char *args;
    const char *flags;  // the flags set, in the order v d s j m l c C
    int count;          // arguments found
};

const BootArgsCase bootArgsCases[] = {
    {"", "", 0},
    {"-v", "v", 1},
    {"-d -s -j -m -l", "dsjml", 5},
    {"-c", "c", 1},
    {"-C", "cC", 1},
    {"-x -v", "v", 2},          // an unknown letter sets nothing
    {"-v junk -d", "v", 3},     // the walk stops at an argument without "-"
    {"junk -v", "", 2},
    {"-vd", "v", 1},            // only the second character counts
    {"-", "", 1},
    {"-v  -d", "v", 3},         // two spaces make an empty argument: the walk stops there
};

std::string flags_set()
{
    std::string out;
    const struct {
        int32_t value;
        char name;
    } flags[] = {{bootFlags.v, 'v'}, {bootFlags.d, 'd'}, {bootFlags.s, 's'}, {bootFlags.j, 'j'},
                 {bootFlags.m, 'm'}, {bootFlags.l, 'l'}, {bootFlags.c, 'c'}, {bootFlags.C, 'C'}};
    for (const auto &flag : flags)
        if (flag.value)
            out += flag.name;
    return out;
}

TEST(BootArgs, FlagsUpToTheFirstArgumentWithoutADash)
{
    for (const BootArgsCase &c : bootArgsCases) {
        SCOPED_TRACE(c.args);
        boot_reset();
        char buffer[65] = {};
        strncpy(buffer, c.args, sizeof buffer - 1);
        EXPECT_EQ(parse_boot_args(buffer), c.count);
        EXPECT_EQ(flags_set(), c.flags);
    }
}

class BootGame : public ThreadTest {
protected:
    // The flags read here (-l writes dummy records) must not reach later tests.
    void TearDown() override
    {
        boot_reset();
        rom_reset();
        ThreadTest::TearDown();
    }
};

// An image reaching past 0xFFB000 carries its boot arguments there, in the
// ROM's byte order.
TEST_F(BootGame, ReadsTheArgumentsFromThePiAndStartsTheIdleThread)
{
    struct {
        const char *args;
        const char *flags;
    } cases[] = {{"-C -d", "dcC"}, {"", ""}, {"-l -v x -s", "vl"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        SetUp();
        boot_reset();
        // The ROM module takes ownership of a block from malloc.
        const uint32_t size = 0x1000000;
        uint8_t *image = static_cast<uint8_t *>(calloc(size, 1));
        memcpy(image + 0xFFB000, c.args, strlen(c.args));
        rom_install_image(image, size);
        GameThread *boot = spawn(127, [] { boot_game(); });
        (void)boot;
        // One pass: the boot thread runs to its end; the idle thread waits.
        ASSERT_EQ(thread_run_one(), 1);
        EXPECT_EQ(flags_set(), c.flags);
        TearDown();
    }
}

} // namespace

namespace {

// The boot thread starts the idle thread at priority 10; the idle thread
// starts the main thread at the same priority, gives the PI manager a
// 194-message command queue and parks.
TEST_F(BootGame, IdleThreadStartsTheMainThreadAtItsOwnPriorityAndParks)
{
    const uint32_t size = 0x1000000;
    uint8_t *image = static_cast<uint8_t *>(calloc(size, 1));
    rom_install_image(image, size);
    spawn(127, [] { boot_game(); });
    const struct {
        const char *lines[2];  // thread states expected after this pass, in slot order
    } passes[] = {
        {{"pri 127 dead", "pri  10 runnable"}},  // boot ended; idle ready
        {{"pri  10 runnable", "pri   0 parked"}}, // main ready; idle parked
    };
    for (const auto &pass : passes) {
        ASSERT_EQ(thread_run_one(), 1);
        testing::internal::CaptureStderr();
        thread_dump();
        const std::string dump = testing::internal::GetCapturedStderr();
        size_t at = 0;
        for (const char *line : pass.lines) {
            SCOPED_TRACE(line);
            at = dump.find(line, at);
            ASSERT_NE(at, std::string::npos) << dump;
        }
    }
    ASSERT_NE(osPiGetCmdQueue(), nullptr);
    EXPECT_EQ(osPiGetCmdQueue()->msgCount, 194);
}

// Only the 16 words from 0xFFB000 are read: a flag in the word after them is
// never seen.
TEST_F(BootGame, ReadsSixteenWordsOfArguments)
{
    const struct {
        const char *args;  // placed at 0xFFB000
        const char *flags;
    } cases[] = {
        // 64 bytes, then " -d" in the 17th word
        {"-v -s xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx -d", "vs"},
        {"-v -sxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx -d", "vs"},
        {"-v -s -d", "vds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        SetUp();
        boot_reset();
        const uint32_t size = 0x1000000;
        uint8_t *image = static_cast<uint8_t *>(calloc(size, 1));
        memcpy(image + 0xFFB000, c.args, strlen(c.args));
        rom_install_image(image, size);
        spawn(127, [] { boot_game(); });
        ASSERT_EQ(thread_run_one(), 1);
        EXPECT_EQ(flags_set(), c.flags);
        TearDown();
    }
}

} // namespace
