#include "port/sdk/libc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(GameSprintf, ShortAndLongResults)
{
    char small[32];
    EXPECT_EQ(game::sprintf(small, "%d-%s-%04X", -12, "ab", 0xBEEFu), 11);
    EXPECT_STREQ(small, "-12-ab-BEEF");

    for (size_t length : {1023u, 1024u, 3000u}) {
        std::vector<char> out(length + 8, 'x');
        std::string text(length, 'q');
        EXPECT_EQ(game::sprintf(out.data(), "%s", text.c_str()), (int)length);
        EXPECT_EQ(std::string(out.data()), text);
        EXPECT_EQ(out[length + 1], 'x'); // nothing past the terminator
    }
}

TEST(GameSprintf, FormattingErrorCopiesNothing)
{
    // A wide character the "C" locale cannot encode makes the formatting fail.
    char out[16] = "untouched";
    EXPECT_LT(game::sprintf(out, "x%lsy", L"\u20AC"), 0);
    EXPECT_STREQ(out, "untouched");
}

TEST(GameMemory, CopiesAllowOverlapInBothDirections)
{
    char forward[] = "abcdefgh";
    game::bcopy(forward, forward + 2, 5);
    EXPECT_STREQ(forward, "ababcdeh");

    char backward[] = "abcdefgh";
    game::bcopy(backward + 2, backward, 5);
    EXPECT_STREQ(backward, "cdefgfgh");

    char viaMemcpy[] = "abcdefgh";
    EXPECT_EQ(game::memcpy(viaMemcpy + 1, viaMemcpy, 6), viaMemcpy + 1);
    EXPECT_STREQ(viaMemcpy, "aabcdefh");

    char zeroed[] = "abcdef";
    game::bzero(zeroed + 1, 3);
    EXPECT_EQ(std::string(zeroed, 6), std::string("a\0\0\0ef", 6));
}

TEST(GameStrings, LengthAndSearch)
{
    const char text[] = "ab\xE9" "c";
    EXPECT_EQ(game::strlen(""), 0u);
    EXPECT_EQ(game::strlen(text), 4u);
    EXPECT_EQ(game::strchr(text, 'b'), text + 1);
    EXPECT_EQ(game::strchr(text, 0xE9), text + 2);  // compared as a byte
    EXPECT_EQ(game::strchr(text, -23), text + 2);   // the same byte as a signed char
    EXPECT_EQ(game::strchr(text, 0x100 + 'c'), text + 3);
    EXPECT_EQ(game::strchr(text, 0), text + 4);
    EXPECT_EQ(game::strchr(text, 'z'), nullptr);
}

} // namespace
