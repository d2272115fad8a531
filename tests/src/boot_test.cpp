// The boot arguments: which flags a string sets and where the parse stops.
#include "src/boot.h"

#include "port/host/rom.h"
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
