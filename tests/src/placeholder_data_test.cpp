// The rows of the game's data whose values are known hold them, whatever
// the stand-ins around them hold.
#include "src/placeholder_data.h"

#include <gtest/gtest.h>

namespace {

TEST(GameData, TheKnownWindowRowsHoldTheirValues)
{
    // width, height, x, y, flags, auto-close, first entry, entry count, and
    // the three sounds (-1 not known).
    const struct {
        int window;
        int width, height, x, y;
        uint32_t flags;
        int autoClose, first, count;
        int open, close, move;
    } rows[] = {
        {0, 256, 208, 32, 16, 0xF1000039, 0, 0, 5, 27, 28, 29},
        {1, 256, 208, 32, 16, 0xB1000039, 0, 5, 5, -1, -1, -1},
        {6, 352, 272, -16, -16, 0xB14015E8, 3, 16, 9, -1, -1, -1},
        {23, 256, 32, 32, 192, 0x08000008, 2, 42, 1, -1, -1, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.window);
        const TazzoWindow &w = tazzoWindows[row.window];
        EXPECT_EQ(w.width, row.width);
        EXPECT_EQ(w.height, row.height);
        EXPECT_EQ(w.x, row.x);
        EXPECT_EQ(w.y, row.y);
        EXPECT_EQ(w.flags & 0xFFFFFFFFu, row.flags);
        EXPECT_EQ(w.autoClose, row.autoClose);
        EXPECT_EQ(w.firstEntry, row.first);
        EXPECT_EQ(w.entryCount, row.count);
        if (row.open >= 0) {
            EXPECT_EQ(w.openSound, row.open);
            EXPECT_EQ(w.closeSound, row.close);
            EXPECT_EQ(w.moveSound, row.move);
        }
    }
}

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
