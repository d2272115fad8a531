/*
 * Checks the game's own formatting, memory and string routines against exact bytes and return
 * values. Output buffers are prefilled with a marker character, so a write past the terminator or
 * the given size shows up as a changed byte. The formatting tests pick lengths on both sides of
 * 1024, where a result stops fitting the internal stack buffer.
 */
#include "port/sdk/libc.h"

#include <gtest/gtest.h>

#include <cstdarg>

#include <string>
#include <vector>

namespace {

TEST(GameSprintf, ShortAndLongResults)
{
    char small[32];
    EXPECT_EQ(game::sprintf(small, "%d-%s-%04X", -12, "ab", 0xBEEFu), 11);
    EXPECT_STREQ(small, "-12-ab-BEEF");

    // 1023 characters and their terminator just fill 1024 bytes, 1024 no longer fit, and 3000 is
    // far beyond.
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
    // The plain x comes before the bad character, so formatting straight into out would already
    // have changed it. The text may be copied only once formatting has succeeded.
    EXPECT_LT(game::sprintf(out, "x%lsy", L"\u20AC"), 0);
    EXPECT_STREQ(out, "untouched");
}

TEST(GameMemory, CopiesAllowOverlapInBothDirections)
{
    char forward[] = "abcdefgh";
    // bcopy takes the source first and the destination second. Copying upward byte by byte would
    // reread what it had just written and give abababah.
    game::bcopy(forward, forward + 2, 5);
    EXPECT_STREQ(forward, "ababcdeh");

    char backward[] = "abcdefgh";
    game::bcopy(backward + 2, backward, 5);
    EXPECT_STREQ(backward, "cdefgfgh");

    char viaMemcpy[] = "abcdefgh";
    // Unlike the standard function, this memcpy must cope with overlap, as memmove does; it
    // returns the destination.
    EXPECT_EQ(game::memcpy(viaMemcpy + 1, viaMemcpy, 6), viaMemcpy + 1);
    EXPECT_STREQ(viaMemcpy, "aabcdefh");

    char zeroed[] = "abcdef";
    game::bzero(zeroed + 1, 3);
    // The explicit length is needed because the zeroed bytes would otherwise end the string after
    // the a.
    EXPECT_EQ(std::string(zeroed, 6), std::string("a\0\0\0ef", 6));
}

TEST(GameStrings, LengthAndSearch)
{
    // The literal is split because a hex escape takes every hex digit that follows, and c is one.
    const char text[] = "ab\xE9" "c";
    EXPECT_EQ(game::strlen(""), 0u);
    EXPECT_EQ(game::strlen(text), 4u);
    EXPECT_EQ(game::strchr(text, 'b'), text + 1);
    EXPECT_EQ(game::strchr(text, 0xE9), text + 2);  // compared as a byte
    EXPECT_EQ(game::strchr(text, -23), text + 2);   // the same byte as a signed char
    // Only the low byte of the argument counts, so 0x163 finds the c.
    EXPECT_EQ(game::strchr(text, 0x100 + 'c'), text + 3);
    // The terminator is part of the searched string, so looking for 0 yields its address, not
    // null.
    EXPECT_EQ(game::strchr(text, 0), text + 4);
    EXPECT_EQ(game::strchr(text, 'z'), nullptr);
}


// The game's own formats through the bounded form, into a buffer of the
// given size: the whole text when it fits, else its first size - 1
// characters; the result is the whole text's length either way.
TEST(GameSnprintf, TheGamesFormatsCutAtTheirBuffer)
{
    using Format = int (*)(char *, size_t);
    // Each call sits in a captureless lambda because variadic arguments of differing types cannot
    // be table data. In the time rows 03:07.9 has 7 characters: size 8 holds it whole, while size
    // 7 keeps six and the terminator yet still returns 7.
    const struct {
        const char *name;
        Format format;
        size_t size;
        const char *expected;
        int result;
    } cases[] = {
        {"time", [](char *o, size_t n) { return game::snprintf(o, n, "%02u:%02u.%u", 3u, 7u, 9u); }, 16,
         "03:07.9", 7},
        {"time, one short", [](char *o, size_t n) { return game::snprintf(o, n, "%02u:%02u.%u", 3u, 7u, 9u); }, 7,
         "03:07.", 7},
        {"time, exact", [](char *o, size_t n) { return game::snprintf(o, n, "%02u:%02u.%u", 3u, 7u, 9u); }, 8,
         "03:07.9", 7},
        {"statistic", [](char *o, size_t n) { return game::snprintf(o, n, "***%2d (%d%c)*", 4, 57, '%'); }, 32,
         "*** 4 (57%)*", 12},
        {"left-justified count", [](char *o, size_t n) { return game::snprintf(o, n, "*******%-2d**", 3); }, 32,
         "*******3 **", 11},
        {"name cut to 7", [](char *o, size_t n) { return game::snprintf(o, n, "%-7.7s %s", "ABCDEFGHI", "1:02"); },
         32, "ABCDEFG 1:02", 12},
        {"short name padded", [](char *o, size_t n) { return game::snprintf(o, n, "%-7.7s|", "AB"); }, 32,
         "AB     |", 8},
        {"right-justified", [](char *o, size_t n) { return game::snprintf(o, n, "%16s%c", "NOTE", '.'); }, 32,
         "            NOTE.", 17},
        {"precision from the argument",
         [](char *o, size_t n) { return game::snprintf(o, n, "%.*s", 3, "SMASHED"); }, 32, "SMA", 3},
        {"64-bit money", [](char *o, size_t n) { return game::snprintf(o, n, "$%lld LEFT", 5000000000LL); }, 32,
         "$5000000000 LEFT", 16},
        {"hex name", [](char *o, size_t n) { return game::snprintf(o, n, "v%X", 0xAu); }, 8, "vA", 2},
        {"negative", [](char *o, size_t n) { return game::snprintf(o, n, "%d/%d", -3, 12); }, 8, "-3/12", 5},
        {"size 1", [](char *o, size_t n) { return game::snprintf(o, n, "%d", 123); }, 1, "", 3},
        {"longer than the stack buffer",
         [](char *o, size_t n) { return game::snprintf(o, n, "%1100d|", 5); }, 4, "   ", 1101},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Four marker bytes follow the size passed on, so a write past the bound is caught.
        std::vector<char> out(c.size + 4, '#');
        EXPECT_EQ(c.format(out.data(), c.size), c.result);
        EXPECT_EQ(std::string(out.data()), c.expected);
        EXPECT_EQ(std::string(out.data() + c.size, 4), "####"); // nothing past the bound
    }
}

TEST(GameSnprintf, SizeZeroWritesNothingAndLongTextsKeepTheirTail)
{
    char untouched[8] = "keep";
    // Size 0 leaves no room even for a terminator, yet the full length of 9 is still returned.
    EXPECT_EQ(game::snprintf(untouched, 0, "%s", "overwrite"), 9);
    EXPECT_STREQ(untouched, "keep");

    // A result past the 1024-byte stack buffer is formatted whole and cut.
    std::vector<char> out(3001, '#');
    std::string text(2000, 'a');
    text += std::string(999, 'b');
    // The whole text is 2000 + 999 + 1 = 3000 characters, and size 3000 keeps 2999 of them, so
    // exactly the Z is lost.
    EXPECT_EQ(game::snprintf(out.data(), 3000, "%sZ", text.c_str()), 3000);
    EXPECT_EQ(std::string(out.data()), text);
    EXPECT_EQ(out[3000], '#');
}

// The attribute lets the compiler check the arguments from the fourth on against the format, the
// third parameter.
int append_with(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int append_with(char *out, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = game::vsnprintf(out, size, format, args);
    va_end(args);
    return result;
}

TEST(GameSnprintf, TheArgumentListFormTakesTheSameBound)
{
    char out[8] = "#######";
    // LAP-12 has 6 characters; size 6 keeps 5 and puts the terminator in out[5], so out[6] must
    // still be a marker.
    EXPECT_EQ(append_with(out, 6, "%s-%d", "LAP", 12), 6);
    EXPECT_STREQ(out, "LAP-1");
    EXPECT_EQ(out[6], '#');
}

} // namespace
