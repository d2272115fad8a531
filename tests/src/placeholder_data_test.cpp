// The rows of the game's data whose values are known hold them, whatever
// the stand-ins around them hold.
#include "src/placeholder_data.h"

#include <gtest/gtest.h>

namespace {

TEST(GameData, TheKnownWindowFlagsAreSet)
{
    // Windows 2, 3, 8 and 23 give way at once to a new demand; 88 and the
    // browser's pages 94-107 carry their whole flag words.
    for (int n : {2, 3, 8, 23}) {
        SCOPED_TRACE(n);
        EXPECT_NE(tazzoWindows[n].flags & 0x8000000u, 0u);
    }
    EXPECT_EQ(tazzoWindows[88].flags, 0xB1000469u);
    for (int n = 94; n <= 107; n++)
        EXPECT_EQ(tazzoWindows[n].flags, 0xA5000028u) << n;
    EXPECT_EQ(tazzoWindows[93].flags & 0xA5000028u, 0u) << "the pages start at 94";
}

TEST(GameData, TheQuestionWindowAnswersNoWith11AndYesWith12)
{
    // Its first line is bank 1's entry 9; choosing reports the entry index.
    const TazzoWindow &w = tazzoWindows[12];
    EXPECT_NE(w.flags & 0x800u, 0u) << "entries from bank 1";
    EXPECT_NE(w.flags & 0x20u, 0u) << "takes input";
    EXPECT_EQ(w.firstEntry, 9);
    ASSERT_GE(w.firstEntry + w.entryCount - 1, 12);
    EXPECT_STREQ(tazzoEntryBank1[11].text, "NO");
    EXPECT_STREQ(tazzoEntryBank1[12].text, "YES");
    EXPECT_EQ(tazzoEntryBank1[11].flags & 0x1, 0x1);
    EXPECT_EQ(tazzoEntryBank1[12].flags & 0x1, 0x1);
}

} // namespace
