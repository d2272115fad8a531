// The boot arguments: which flags a string sets and where the parse stops.
#include "src/boot.h"

#include <gtest/gtest.h>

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

} // namespace
