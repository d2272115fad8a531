// PLACEHOLDER GAME DATA: stand-in contents in the shapes the game reads
// (see placeholder_data.h). None of these values is the game's.
#include "src/placeholder_data.h"

#include "src/vi_mode_table.h"

#include <iterator>

namespace {

// A window's position in this list is its level kind's bit. stand_in_window turns that bit into a
// block of four entries, and set_results_choices fills the same blocks by the same bit.
// levelKindWindow further down holds the same numbers in the same order, so the two lists have to
// change together; a window named only there would miss its four choices.
constexpr uint8_t kKindWindows[8] = {15, 20, 25, 34, 61, 90, 91, 92};

// Every window: a 256 x 160 frame, no behaviour bits, entries in groups of
// four from the start of bank 0 (wrapping inside the bank); the rows the
// game's code is known to hold (0, 1, 6, 23, 88, 94-107) take their values.
constexpr TazzoWindow stand_in_window(int n)
{
    // The rules run from top to bottom and the first match returns, so their order is part of the
    // table: a number listed in this switch never reaches the range tests below. In each row the
    // sixth value carries the seconds of the timed windows, the seventh is the first entry, the
    // eighth the number of entries and the twelfth the entry the cursor starts on.
    switch (n) {
    // Five entries from 0, the ones set_pause_lines fills, with the cursor on the first. A width
    // of 256 placed at 32 leaves 32 free on each side of the 320-wide framebuffer.
    case 0: return TazzoWindow{256, 208, 32, 16, 0xF1000039, 0, 0, 5, 27, 28, 29, 0, 0, 0};
    // The same frame as window 0 over the next five entries, 5 to 9, with the cursor on 5. The
    // flags differ from window 0's in the single bit 0x40000000.
    case 1: return TazzoWindow{256, 208, 32, 16, 0xB1000039, 0, 5, 5, 27, 28, 29, 5, 0, 0};
    // This frame runs from -16 to 336, so it passes both sides of the 320-wide framebuffer by 16
    // and its edges fall outside the picture. Its nine entries are 16 to 24, with the cursor on
    // 16.
    case 6: return TazzoWindow{352, 272, -16, -16, 0xB14015E8, 3, 16, 9, 0, 0, 0, 16, 0, 0};
    // A new demand replaces these at once.
    case 2:
    case 3:
    // The entry group follows the number: window 2 has entries 8 to 11, window 3 has 12 to 15 and
    // window 8 has 32 to 35. The product is an int, and brace initialisation refuses a narrowing
    // from a value that is not constant, hence the cast.
    case 8: return TazzoWindow{256, 160, 0, 0, 0x8000000, 0, static_cast<uint16_t>(n * 4), 4, 0, 0, 0,
                               static_cast<uint16_t>(n * 4), 0, 0};
    // The player window, also the erase menu's: four slot rows and a last
    // row (bank 0's entries 2-6), taking input.
    case 10: return TazzoWindow{256, 160, 0, 0, 0x30000020, 0, 2, 5, 0, 0, 0, 2, 0, 0};
    // The yes/no question: bank 1's entry 9 its line (set at run time), 11
    // "NO" and 12 "YES"; the cursor starts on "NO", B cancels.
    case 12: return TazzoWindow{256, 160, 0, 0, 0x20000820, 0, 9, 4, 0, 0, 0, 11, 0, 0};
    // The best times' rows: built at run time (flag 0x8000), taking input.
    case 22: return TazzoWindow{288, 208, 16, 16, 0x30008020, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A strip 32 high at row 192 with a single entry, 42, which is also where the cursor starts;
    // its time is 2 seconds.
    case 23: return TazzoWindow{256, 32, 32, 192, 0x08000008, 2, 42, 1, 0, 0, 0, 42, 0, 0};
    // The story screen's window: one choosable entry (bank 1, 175) that
    // takes A or START and leaves the story; untouched it closes after 8
    // seconds and the attract goes on.
    case 53: return TazzoWindow{256, 64, 32, 160, 0x10000820, 8, 175, 1, 0, 0, 0, 175, 1, 0};
    // 88 * 4 is 352, and 352 % 252 is 100, so this window has entries 100 to 103. The first three
    // are the numbers listed in actionReplayEntries, so a change to the formula has to be matched
    // there.
    case 88: return TazzoWindow{256, 160, 0, 0, 0xB1000469, 0, static_cast<uint16_t>((n * 4) % 252), 4, 0, 0, 0,
                                static_cast<uint16_t>((n * 4) % 252), 0, 0};
    // Leaving the switch without a return hands the number on to the kind list and the range tests
    // below.
    default: break;
    }
    // The level kinds' results windows (levelKindWindow): four choices
    // (best times, restart, replay, world map) from bank 0's entry 160 + 4
    // times the kind's bit, waiting for the player.
    for (int bit = 0; bit < 8; bit++) {
        // The match is on the window number, while the entries come from its position in the list:
        // window 34 is found at bit 3, not at 34. The remaining numbers go on to the ranges after
        // the loop.
        if (n == kKindWindows[bit]) {
            // Each bit owns four entries in a row, so blocks never overlap: bit 0 has 160 to 163,
            // bit 3 has 172 to 175 and bit 7 has 188 to 191. set_results_choices uses the same sum
            // to write the texts, so the 160 and the 4 must agree in both places.
            const uint16_t first = static_cast<uint16_t>(160 + 4 * bit);
            return TazzoWindow{256, 160, 0, 0, 0x30000020, 0, first, 4, 0, 0, 0, first, 0, 0};
        }
    }
    // The attract demos' captions (37-52, 62) close by themselves after 3
    // seconds, before the next caption is due and before a demo's playback
    // ends (an ended demo waits while a window is up). So do the credits'
    // two windows (54, 55), which hold the scrolling lines while shown, the
    // success windows (5, 30, 35) and the failure window (14), the objective
    // (9), the token's (21) and the level hints (70-87).
    // The results windows (40-47, by the level's kind, also attract captions)
    // take A from the start: four choices side by side in choice-index order
    // (world map, replay, restart, best times), the cursor where the results
    // put it.
    if (n >= 40 && n <= 47) {
        // For these eight numbers the general formula lands on the kind windows' blocks: 40 gives
        // 160 and 47 gives 188, which is 160 + 4 * (n - 40). Window 40 + bit therefore shows the
        // same four entries as the results window of that bit, and the texts are written once for
        // both.
        const uint16_t first = static_cast<uint16_t>((n * 4) % 252);
        // The cursor starts on the fourth entry, which set_results_choices labels "WORLD MAP"; for
        // window 40 that is entry 163. This test has to stay above the one for 37 to 52, which
        // would otherwise take these numbers and give them no flags and the cursor on the first
        // entry.
        return TazzoWindow{256, 160, 0, 0, 0x10000460, 3, first, 4, 0, 0, 0, static_cast<uint16_t>(first + 3), 0, 0};
    }
    // The level hints (70-87) close after 3 seconds and lift the pause a
    // hint at the start of play holds.
    if (n >= 70 && n <= 87)
        return TazzoWindow{256, 160, 0, 0, 0x2000000, 3, static_cast<uint16_t>((n * 4) % 252), 4, 0, 0, 0,
                           static_cast<uint16_t>((n * 4) % 252), 0, 0};
    // The token's window shows its message from the run-time entries.
    if (n == 21)
        return TazzoWindow{256, 160, 0, 0, 0x8000, 3, 0, 1, 0, 0, 0, 0, 0, 0};
    // By this point 40 to 47 have returned, so the first range stands for 37 to 39 and 48 to 52.
    // These windows carry no flags, only the 3 seconds, and take the usual group: window 5 has
    // entries 20 to 23, window 54 has 216 to 219 and window 62 has 248 to 251.
    if ((n >= 37 && n <= 52) || n == 54 || n == 55 || n == 62 || n == 5 || n == 30 || n == 35 || n == 9 || n == 14 ||
        (n >= 70 && n <= 87))
        return TazzoWindow{256, 160, 0, 0, 0, 3, static_cast<uint16_t>((n * 4) % 252), 4, 0, 0, 0,
                           static_cast<uint16_t>((n * 4) % 252), 0, 0};
    // The last rule takes whatever number is left. Windows 94 to 107 get their flags here, the
    // others get none, and neither sort has a closing time. Window 94 works out to entries 124 to
    // 127 (376 % 252) and window 107 to entries 176 to 179 (428 % 252).
    const uint32_t flags = n >= 94 && n <= 107 ? 0xA5000028u : 0u;
    // 252 is 63 whole groups of four, so the remainder is a multiple of four and a group never
    // straddles the wrap. Window 62 has the last group, 248 to 251, and window 63 starts again at
    // entry 0, sharing entries with the pause menu.
    return TazzoWindow{256, 160, 0, 0, flags, 0, static_cast<uint16_t>((n * 4) % 252), 4, 0, 0, 0,
                       static_cast<uint16_t>((n * 4) % 252), 0, 0};
}

} // namespace

// The index is the window number, so the calls must stay in order without a gap: a missing call
// would shift every later window by one and leave a zeroed row at the end. The rows are constant
// expressions, so they are in place before any start-up initialiser runs. The table is not const,
// so the program may change a row while it runs.
TazzoWindow tazzoWindows[TAZZO_WINDOW_COUNT] = {
    stand_in_window(0), stand_in_window(1), stand_in_window(2), stand_in_window(3), stand_in_window(4),
    stand_in_window(5), stand_in_window(6), stand_in_window(7), stand_in_window(8), stand_in_window(9),
    stand_in_window(10), stand_in_window(11), stand_in_window(12), stand_in_window(13), stand_in_window(14),
    stand_in_window(15), stand_in_window(16), stand_in_window(17), stand_in_window(18), stand_in_window(19),
    stand_in_window(20), stand_in_window(21), stand_in_window(22), stand_in_window(23), stand_in_window(24),
    stand_in_window(25), stand_in_window(26), stand_in_window(27), stand_in_window(28), stand_in_window(29),
    stand_in_window(30), stand_in_window(31), stand_in_window(32), stand_in_window(33), stand_in_window(34),
    stand_in_window(35), stand_in_window(36), stand_in_window(37), stand_in_window(38), stand_in_window(39),
    stand_in_window(40), stand_in_window(41), stand_in_window(42), stand_in_window(43), stand_in_window(44),
    stand_in_window(45), stand_in_window(46), stand_in_window(47), stand_in_window(48), stand_in_window(49),
    stand_in_window(50), stand_in_window(51), stand_in_window(52), stand_in_window(53), stand_in_window(54),
    stand_in_window(55), stand_in_window(56), stand_in_window(57), stand_in_window(58), stand_in_window(59),
    stand_in_window(60), stand_in_window(61), stand_in_window(62), stand_in_window(63), stand_in_window(64),
    stand_in_window(65), stand_in_window(66), stand_in_window(67), stand_in_window(68), stand_in_window(69),
    stand_in_window(70), stand_in_window(71), stand_in_window(72), stand_in_window(73), stand_in_window(74),
    stand_in_window(75), stand_in_window(76), stand_in_window(77), stand_in_window(78), stand_in_window(79),
    stand_in_window(80), stand_in_window(81), stand_in_window(82), stand_in_window(83), stand_in_window(84),
    stand_in_window(85), stand_in_window(86), stand_in_window(87), stand_in_window(88), stand_in_window(89),
    stand_in_window(90), stand_in_window(91), stand_in_window(92), stand_in_window(93), stand_in_window(94),
    stand_in_window(95), stand_in_window(96), stand_in_window(97), stand_in_window(98), stand_in_window(99),
    stand_in_window(100), stand_in_window(101), stand_in_window(102), stand_in_window(103), stand_in_window(104),
    stand_in_window(105), stand_in_window(106), stand_in_window(107),
};

// Static storage starts zeroed, so an entry that no setter below touches has flags 0 and a null
// text. The setters run as start-up initialisers, in the order in which they are defined in this
// source. An initialiser in another source has no such order relative to them and must not count
// on finding the texts in place.
TazzoEntry tazzoEntryBank0[TAZZO_BANK_ENTRIES];
// Numbers repeat between the banks, so an entry is only identified together with its bank: entry
// 175 here belongs to the story window, while entry 175 of bank 0 is the "WORLD MAP" choice of
// kind bit 3.
TazzoEntry tazzoEntryBank1[TAZZO_BANK_ENTRIES];

namespace {

// Bank 1's entry 175 (the story window's) can be chosen.
const bool storyEntryChoosable = (tazzoEntryBank1[175].flags = 0x1, true);

// The question window's answers (bank 1, 11 and 12) side by side below its
// line; its second line (10) has no text.
bool set_question_answers()
{
    // Window 12 covers the four entries 9 to 12 without a gap, so entry 10 is part of it although
    // nothing is to be shown there. The flag 0x800 marks it as the line without text.
    tazzoEntryBank1[10].flags = 0x800;
    // The strings are literals and live as long as the program, so the text set in an entry stays
    // valid after this function returns.
    static const char *const answers[2] = {"NO", "YES"};
    for (int k = 0; k < 2; k++) {
        TazzoEntry &e = tazzoEntryBank1[11 + k];
        // The same flag that makes the story window's entry choosable. Without it the cursor,
        // which window 12 starts on entry 11, would stand on an entry that cannot be picked.
        e.flags = 0x1;
        e.text = answers[k];
        // Gives -40 for "NO" and 40 for "YES", the same distance to either side of the window's
        // centre. The expression is an int, hence the cast to the 16-bit field.
        e.x = static_cast<int16_t>(-40 + 80 * k);
        e.y = 30;
        e.width = e.height = 20;
    }
    // Only the height of the question's line is set, because its text arrives at run time. From
    // -20 to the answers' 30 there are 50 rows, which leaves the line of entry 10 free between
    // them.
    tazzoEntryBank1[9].y = -20;
    return true;
}
// The variable exists for its initialiser, which calls the function once at start-up; the value
// itself carries no information. Removing it as an unused constant would leave the question window
// without its answers.
const bool questionAnswersSet = set_question_answers();

// The pause menu's lines (window 0, bank 0 entries 0-4): 20-pixel glyphs in
// colour 0, one every 30 rows from 60 above the window's centre, each
// starting 60 left of it.
bool set_pause_lines()
{
    // The order here is the order of entries 0 to 4, and so the order on the screen from top to
    // bottom. Code that acts on the chosen entry number depends on it, so a line cannot be moved
    // here alone.
    static const char *const lines[5] = {"CONTINUE", "RESULTS", "RESTART", "QUIT LEVEL", "OPTIONS"};
    for (int k = 0; k < 5; k++) {
        // Flags are left at 0 here, unlike the answers and the results choices, which get 0x1.
        // Entries 2 to 4 also lie in the range of window 10, which covers entries 2 to 6, so
        // whatever is written to them affects both windows.
        TazzoEntry &e = tazzoEntryBank0[k];
        e.text = lines[k];
        // The place of the first glyph's middle: -50 less half of a 20-pixel glyph is the left
        // edge 60 left of the centre.
        e.x = -50;
        // The five rows come out as -60, -30, 0, 30 and 60, so "RESTART" sits on the window's
        // centre line and the list is balanced around it.
        e.y = static_cast<int16_t>(-60 + 30 * k);
        e.width = e.height = 20;
    }
    return true;
}
// Runs the setter once at start-up in the same way as questionAnswersSet; the stored true is only
// there to give the call a variable to initialise.
const bool pauseLinesSet = set_pause_lines();

// The results windows' choices, last entry first: world map, replay,
// restart, best times; 16-pixel glyphs one every 24 rows.
bool set_results_choices()
{
    // The list runs from offset 0 to offset 3 in a block, so "WORLD MAP" is the fourth entry. The
    // cursor of windows 40 to 47 is placed at first + 3 and relies on that; a reordering here
    // would move it to another choice.
    static const char *const lines[4] = {"BEST TIMES", "RESTART", "REPLAY", "WORLD MAP"};
    // Eight passes of four entries fill 160 to 191 of bank 0, one block for each bit of
    // kKindWindows. Windows 40 to 47 use the same blocks and need no pass of their own.
    for (int bit = 0; bit < 8; bit++) {
        for (int k = 0; k < 4; k++) {
            // For bit 3 and k 2 this is entry 174, the "REPLAY" line of window 34 and also of
            // window 43.
            TazzoEntry &e = tazzoEntryBank0[160 + 4 * bit + k];
            e.flags = 0x1;
            e.text = lines[k];
            e.x = -60;
            // The four rows are -20, 4, 28 and 52. The 24-row step leaves 8 rows between lines of
            // 16-pixel glyphs.
            e.y = static_cast<int16_t>(-20 + 24 * k);
            e.width = e.height = 16;
        }
    }
    return true;
}
// The entries written here, 160 to 191, do not overlap the pause menu's 0 to 4, so the order of
// these two initialisers makes no difference.
const bool resultsChoicesSet = set_results_choices();

} // namespace

// The index is the level kind's bit and the value the number of its results window. kKindWindows
// repeats the list because stand_in_window needs it as a constant at compile time, before this
// definition is reached.
const uint8_t levelKindWindow[8] = {15, 20, 25, 34, 61, 90, 91, 92};

// These are three of the four entries that stand_in_window gives window 88, whose group is 100 to
// 103; entry 103 is left out of this list.
const uint16_t actionReplayEntries[3] = {100, 101, 102};

const uint16_t eepromModeEntry = 10;

// The number in each text is the row's index, so a row out of place is easy to spot. Every tenth
// row from 0 to 80 is a heading with size 20 and first value 0x21; the others have size 14. The
// second value is 0 to 3, except for a 9 on each multiple of seven from 7 to 77 that is not a
// heading. Bit 0x01 of the first value is set throughout, except in rows 76 to 78.
const CreditLine creditLines[CREDIT_LINE_COUNT] = {
    {0x21, 1, 20, "CREDITS 1"},
    {0x05, 1, 14, "CREDIT LINE 1"},
    {0x09, 2, 14, "CREDIT LINE 2"},
    {0x41, 3, 14, "CREDIT LINE 3"},
    {0x11, 0, 14, "CREDIT LINE 4"},
    {0x05, 1, 14, "CREDIT LINE 5"},
    {0x09, 2, 14, "CREDIT LINE 6"},
    {0x41, 9, 14, "CREDIT LINE 7"},
    {0x11, 0, 14, "CREDIT LINE 8"},
    {0x05, 1, 14, "CREDIT LINE 9"},
    {0x21, 1, 20, "CREDITS 2"},
    {0x41, 3, 14, "CREDIT LINE 11"},
    {0x11, 0, 14, "CREDIT LINE 12"},
    {0x05, 1, 14, "CREDIT LINE 13"},
    {0x09, 9, 14, "CREDIT LINE 14"},
    {0x41, 3, 14, "CREDIT LINE 15"},
    {0x11, 0, 14, "CREDIT LINE 16"},
    {0x05, 1, 14, "CREDIT LINE 17"},
    {0x09, 2, 14, "CREDIT LINE 18"},
    {0x41, 3, 14, "CREDIT LINE 19"},
    {0x21, 1, 20, "CREDITS 3"},
    {0x05, 9, 14, "CREDIT LINE 21"},
    {0x09, 2, 14, "CREDIT LINE 22"},
    {0x41, 3, 14, "CREDIT LINE 23"},
    {0x11, 0, 14, "CREDIT LINE 24"},
    {0x05, 1, 14, "CREDIT LINE 25"},
    {0x09, 2, 14, "CREDIT LINE 26"},
    {0x41, 3, 14, "CREDIT LINE 27"},
    {0x11, 9, 14, "CREDIT LINE 28"},
    {0x05, 1, 14, "CREDIT LINE 29"},
    {0x21, 1, 20, "CREDITS 4"},
    {0x41, 3, 14, "CREDIT LINE 31"},
    {0x11, 0, 14, "CREDIT LINE 32"},
    {0x05, 1, 14, "CREDIT LINE 33"},
    {0x09, 2, 14, "CREDIT LINE 34"},
    {0x41, 9, 14, "CREDIT LINE 35"},
    {0x11, 0, 14, "CREDIT LINE 36"},
    {0x05, 1, 14, "CREDIT LINE 37"},
    {0x09, 2, 14, "CREDIT LINE 38"},
    {0x41, 3, 14, "CREDIT LINE 39"},
    {0x21, 1, 20, "CREDITS 5"},
    {0x05, 1, 14, "CREDIT LINE 41"},
    {0x09, 9, 14, "CREDIT LINE 42"},
    {0x41, 3, 14, "CREDIT LINE 43"},
    {0x11, 0, 14, "CREDIT LINE 44"},
    {0x05, 1, 14, "CREDIT LINE 45"},
    {0x09, 2, 14, "CREDIT LINE 46"},
    {0x41, 3, 14, "CREDIT LINE 47"},
    {0x11, 0, 14, "CREDIT LINE 48"},
    {0x05, 9, 14, "CREDIT LINE 49"},
    {0x21, 1, 20, "CREDITS 6"},
    {0x41, 3, 14, "CREDIT LINE 51"},
    {0x11, 0, 14, "CREDIT LINE 52"},
    {0x05, 1, 14, "CREDIT LINE 53"},
    {0x09, 2, 14, "CREDIT LINE 54"},
    {0x41, 3, 14, "CREDIT LINE 55"},
    {0x11, 9, 14, "CREDIT LINE 56"},
    {0x05, 1, 14, "CREDIT LINE 57"},
    {0x09, 2, 14, "CREDIT LINE 58"},
    {0x41, 3, 14, "CREDIT LINE 59"},
    {0x21, 1, 20, "CREDITS 7"},
    {0x05, 1, 14, "CREDIT LINE 61"},
    {0x09, 2, 14, "CREDIT LINE 62"},
    {0x41, 9, 14, "CREDIT LINE 63"},
    {0x11, 0, 14, "CREDIT LINE 64"},
    {0x05, 1, 14, "CREDIT LINE 65"},
    {0x09, 2, 14, "CREDIT LINE 66"},
    {0x41, 3, 14, "CREDIT LINE 67"},
    {0x11, 0, 14, "CREDIT LINE 68"},
    {0x05, 1, 14, "CREDIT LINE 69"},
    {0x21, 1, 20, "CREDITS 8"},
    {0x41, 3, 14, "CREDIT LINE 71"},
    {0x11, 0, 14, "CREDIT LINE 72"},
    {0x05, 1, 14, "CREDIT LINE 73"},
    {0x09, 2, 14, "CREDIT LINE 74"},
    {0x41, 3, 14, "CREDIT LINE 75"},
    {0x10, 0, 14, "CREDIT LINE 76"},
    {0x14, 9, 14, "CREDIT LINE 77"},
    {0x18, 2, 14, "CREDIT LINE 78"},
    {0x41, 3, 14, "CREDIT LINE 79"},
    {0x21, 1, 20, "CREDITS 9"},
    {0x05, 1, 14, "CREDIT LINE 81"},
};
// Each row holds two colours of four bytes, red, green, blue and alpha, with alpha 255 in all of
// them. Row 1, for example, is yellow and then red, the same pair as row 1 of tazzoColours. The
// four rows written here match the values 0 to 3 in the second column of creditLines; the 9 used
// there has no row among them.
const uint8_t creditPalette[CREDIT_PALETTE_COUNT][2][4] = {
    {{0xFF, 0xFF, 0xFF, 0xFF}, {0xC0, 0xC0, 0xC0, 0xFF}},
    {{0xFF, 0xFF, 0x00, 0xFF}, {0xFF, 0x00, 0x00, 0xFF}},
    {{0x80, 0xC0, 0xFF, 0xFF}, {0x00, 0x40, 0xFF, 0xFF}},
    {{0x80, 0xFF, 0x80, 0xFF}, {0x00, 0x80, 0x00, 0xFF}},
};
// Indexed by level number from 0, with the number repeated in the text so that a wrong index shows
// on the screen. Sixty names are written out; if the count grew past them, the added places would
// be null pointers, not empty strings.
const char *const levelNames[LEVEL_NAME_COUNT] = {
    "LEVEL 0", "LEVEL 1", "LEVEL 2", "LEVEL 3", "LEVEL 4", "LEVEL 5",
    "LEVEL 6", "LEVEL 7", "LEVEL 8", "LEVEL 9", "LEVEL 10", "LEVEL 11",
    "LEVEL 12", "LEVEL 13", "LEVEL 14", "LEVEL 15", "LEVEL 16", "LEVEL 17",
    "LEVEL 18", "LEVEL 19", "LEVEL 20", "LEVEL 21", "LEVEL 22", "LEVEL 23",
    "LEVEL 24", "LEVEL 25", "LEVEL 26", "LEVEL 27", "LEVEL 28", "LEVEL 29",
    "LEVEL 30", "LEVEL 31", "LEVEL 32", "LEVEL 33", "LEVEL 34", "LEVEL 35",
    "LEVEL 36", "LEVEL 37", "LEVEL 38", "LEVEL 39", "LEVEL 40", "LEVEL 41",
    "LEVEL 42", "LEVEL 43", "LEVEL 44", "LEVEL 45", "LEVEL 46", "LEVEL 47",
    "LEVEL 48", "LEVEL 49", "LEVEL 50", "LEVEL 51", "LEVEL 52", "LEVEL 53",
    "LEVEL 54", "LEVEL 55", "LEVEL 56", "LEVEL 57", "LEVEL 58", "LEVEL 59",
};

// The VI mode table: every row carries the game's framebuffer width (320),
// the only field the program reads; the other registers are 0. Rows 2 (TV
// type 1) and 16 (other TV types) are the ones the game sets.
static_assert(sizeof(VideoMode) == 80, "a VI mode row is 80 bytes");

namespace {

// Builds one row at compile time, so the finished table is constant data and can be read by any
// initialiser at start-up without regard to order.
constexpr VideoMode placeholder_row(uint8_t type)
{
    // The empty braces zero the whole row, which is what makes the registers not set below read as
    // 0.
    VideoMode row = {};
    row.type = type;
    // The width is the same in all rows, so a reader gets 320 whichever mode it selects.
    row.comRegs.width = 320;
    return row;
}

} // namespace

// In every row the type equals the index, 0 to 16. The list has to reach index 16, because that is
// the row used for the other TV types; cutting it shorter would put that access past the end.
const VideoMode viModeTable[] = {
    placeholder_row(0),  placeholder_row(1),  placeholder_row(2),  placeholder_row(3),  placeholder_row(4),
    placeholder_row(5),  placeholder_row(6),  placeholder_row(7),  placeholder_row(8),  placeholder_row(9),
    placeholder_row(10), placeholder_row(11), placeholder_row(12), placeholder_row(13), placeholder_row(14),
    placeholder_row(15), placeholder_row(16),
};

// Counted from the array itself, so the number, now 17, follows when a row is added or removed.
const uint32_t viModeTableRows = std::size(viModeTable);

// Rows 0, 1, 2 and 7 are known; the rest are stand-ins (see the header).
const GlWarmKey glWarmKeys[GL_WARM_KEY_COUNT] = {
    {0x000000, 0x00000000, 0x00000000, 3, 0, 0, 0, 0, 1, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00440000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0x119623, 0xFF2FFFFF, 0x00504000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0x000000, 0x00000000, 0x00000001, 2, 1, 0, 0, 0, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00000000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00000000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00000000, 1, 0, 0, 0, 0, 0, 0, 0},
    {0x26A004, 0x1FFC93FC, 0x00110000, 1, 1, 1, 1, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00000000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00404000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00404000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00104000, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00104000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00000001, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00000001, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00000001, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00000001, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00440000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00440000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00110000, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00110000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00504000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00504000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x0C184000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x0C184000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x03024000, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x03024000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00401000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00401000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00101000, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00101000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00005008, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00005008, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00005008, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFDF6FB, 0x00005008, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00000000, 0, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00000000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00000000, 1, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00000000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00404000, 0, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00404000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00104000, 1, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00104000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00000001, 0, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00000001, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00000001, 1, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00000001, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00440000, 0, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00440000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00110000, 1, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00110000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00504000, 0, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00504000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x0C184000, 0, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x0C184000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x03024000, 1, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x03024000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00401000, 0, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00401000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00101000, 1, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00101000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00005008, 0, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00005008, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00005008, 1, 1, 0, 0, 1, 0, 0, 0},
    {0xFFFFFF, 0xFFFCF279, 0x00005008, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00000000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00000000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00000000, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00000000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00404000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00404000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00104000, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00104000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00000001, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00000001, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00000001, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00000001, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00440000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00110000, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00110000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00504000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00504000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x0C184000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x0C184000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x03024000, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x03024000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00401000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00401000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00101000, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00101000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00005008, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00005008, 0, 1, 0, 0, 1, 2, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00005008, 1, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFFFF, 0xFFFE793C, 0x00005008, 1, 1, 0, 0, 1, 2, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00000000, 0, 1, 0, 0, 1, 0, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00000000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00000000, 1, 1, 0, 0, 1, 0, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00000000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00404000, 0, 1, 0, 0, 1, 0, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00404000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00104000, 1, 1, 0, 0, 1, 0, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00104000, 1, 1, 0, 0, 1, 2, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00000001, 0, 1, 0, 0, 1, 0, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00000001, 0, 1, 0, 0, 1, 2, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00000001, 1, 1, 0, 0, 1, 0, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00000001, 1, 1, 0, 0, 1, 2, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00440000, 0, 1, 0, 0, 1, 0, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00440000, 0, 1, 0, 0, 1, 2, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00110000, 1, 1, 0, 0, 1, 0, 0, 0},
    {0x121824, 0xFF33FFFF, 0x00110000, 1, 1, 0, 0, 1, 2, 0, 0},
};

// ---- The audio microcode's data ----

namespace {

// Rows 0-31 of the resampling table (rows 32-63 mirror them); rows 0, 1 and
// 31 (the mirror of 32) are the game's, the rest interpolated between, each
// summing to about 32768.
constexpr int16_t audio_resample_half[32][4] = {
    {3129, 26285, 3398, -33}, {2873, 26262, 3679, -40}, {2766, 25950, 4106, -50}, {2659, 25641, 4532, -60},
    {2553, 25330, 4959, -70}, {2446, 25020, 5386, -80}, {2339, 24711, 5812, -90}, {2232, 24400, 6239, -99},
    {2126, 24089, 6666, -109}, {2019, 23779, 7093, -119}, {1912, 23470, 7519, -129}, {1805, 23160, 7946, -139},
    {1699, 22849, 8373, -149}, {1592, 22540, 8799, -159}, {1485, 22230, 9226, -169}, {1378, 21920, 9653, -179},
    {1272, 21608, 10080, -188}, {1165, 21299, 10506, -198}, {1058, 20989, 10933, -208}, {951, 20679, 11360, -218},
    {844, 20370, 11786, -228}, {738, 20059, 12213, -238}, {631, 19749, 12640, -248}, {524, 19440, 13066, -258},
    {417, 19130, 13493, -268}, {311, 18819, 13920, -278}, {204, 18510, 14346, -288}, {97, 18199, 14773, -297},
    {-10, 17889, 15200, -307}, {-116, 17578, 15627, -317}, {-223, 17269, 16053, -327}, {-330, 16970, 16480, -337},
};
// The byte position of the table inside the image. It takes 64 rows of 4 values of 2 bytes, 512 in
// all, so it fills bytes 208 to 719 and AUDIO_UCODE_DATA_SIZE has to be at least 720.
constexpr int audio_resample_offset = 208;

// Expands the 32 stored rows to 64 and writes them as bytes into an otherwise zero image. Being
// constexpr, it lets audioUcodeData be worked out by the compiler instead of at start-up.
constexpr std::array<uint8_t, AUDIO_UCODE_DATA_SIZE> audio_ucode_image()
{
    // The braces zero all bytes; those before and after the table are not written again and stay
    // 0.
    std::array<uint8_t, AUDIO_UCODE_DATA_SIZE> image{};
    for (int row = 0; row < 64; ++row) {
        for (int tap = 0; tap < 4; ++tap) {
            // The second half runs through the stored rows backwards with the four values
            // reversed. Row 32 is row 31 reversed, and row 63 is row 0 reversed: -33, 3398, 26285,
            // 3129. Storing only half keeps the two sides symmetric, so an edit to one row changes
            // its mirror as well.
            int16_t v = row < 32 ? audio_resample_half[row][tap] : audio_resample_half[63 - row][3 - tap];
            // Four values to a row and two bytes to a value: row 1, tap 2 is value 6 and goes to
            // byte 220. The last one, row 63, tap 3, is value 255 and fills bytes 718 and 719.
            int at = audio_resample_offset + 2 * (4 * row + tap);
            // The high byte goes first whatever the byte order of the host, so the image is the
            // same on every machine. The cast to unsigned comes before the shift so that a
            // negative value is moved as its plain bit pattern: -33 is 0xFFDF and is stored as
            // 0xFF, 0xDF, while 3129 is 0x0C39 and is stored as 0x0C, 0x39.
            image[at] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
            image[at + 1] = static_cast<uint8_t>(v);
        }
    }
    return image;
}

} // namespace

// The image is a plain byte array, so code that wants a value from it has to join the two bytes
// again, high byte first, and not read it as a native 16-bit number.
const std::array<uint8_t, AUDIO_UCODE_DATA_SIZE> audioUcodeData = audio_ucode_image();

// The values rise from 0 to 13826, by about 40 a step at the start and by 2 or 3 at the end. They
// follow an arctangent on a scale of 65536 to the full turn, the index being roughly 256 times the
// tangent: entry 256 is 8186, close to the 8192 of 45 degrees, and the last entry is close to the
// angle whose tangent is 4. Steeper angles are not in the table.
const uint16_t atanTable[ATAN_TABLE_SIZE] = {
    0, 40, 81, 121, 162, 203, 243, 284, 325, 365, 406, 447,
    487, 528, 568, 609, 650, 690, 731, 771, 812, 852, 892, 933,
    973, 1014, 1054, 1094, 1134, 1175, 1215, 1255, 1295, 1335, 1375, 1415,
    1455, 1495, 1535, 1575, 1614, 1654, 1694, 1733, 1773, 1812, 1852, 1891,
    1931, 1970, 2009, 2048, 2087, 2126, 2165, 2204, 2243, 2282, 2321, 2360,
    2398, 2437, 2475, 2514, 2552, 2590, 2628, 2667, 2705, 2743, 2781, 2818,
    2856, 2894, 2931, 2969, 3006, 3044, 3081, 3118, 3155, 3192, 3229, 3266,
    3303, 3340, 3376, 3413, 3449, 3486, 3522, 3558, 3594, 3630, 3666, 3702,
    3738, 3773, 3809, 3844, 3880, 3915, 3950, 3985, 4020, 4055, 4090, 4125,
    4159, 4194, 4228, 4262, 4297, 4331, 4365, 4399, 4433, 4466, 4500, 4533,
    4567, 4600, 4633, 4666, 4699, 4732, 4765, 4798, 4831, 4863, 4896, 4928,
    4960, 4992, 5024, 5056, 5088, 5120, 5151, 5183, 5214, 5246, 5277, 5308,
    5339, 5370, 5401, 5431, 5462, 5492, 5523, 5553, 5583, 5613, 5643, 5673,
    5703, 5733, 5762, 5792, 5821, 5850, 5879, 5908, 5937, 5966, 5995, 6023,
    6052, 6080, 6109, 6137, 6165, 6193, 6221, 6249, 6277, 6304, 6332, 6359,
    6386, 6414, 6441, 6468, 6495, 6522, 6548, 6575, 6601, 6628, 6654, 6680,
    6706, 6732, 6758, 6784, 6810, 6836, 6861, 6887, 6912, 6937, 6962, 6987,
    7012, 7037, 7062, 7087, 7111, 7136, 7160, 7185, 7209, 7233, 7257, 7281,
    7305, 7328, 7352, 7376, 7399, 7423, 7446, 7469, 7492, 7515, 7538, 7561,
    7584, 7606, 7629, 7652, 7674, 7696, 7719, 7741, 7763, 7785, 7807, 7828,
    7850, 7872, 7893, 7915, 7936, 7958, 7979, 8000, 8021, 8042, 8063, 8084,
    8104, 8125, 8146, 8166, 8186, 8207, 8227, 8247, 8267, 8287, 8307, 8327,
    8347, 8367, 8386, 8406, 8425, 8445, 8464, 8483, 8502, 8522, 8541, 8560,
    8578, 8597, 8616, 8635, 8653, 8672, 8690, 8709, 8727, 8745, 8763, 8781,
    8799, 8817, 8835, 8853, 8871, 8888, 8906, 8924, 8941, 8958, 8976, 8993,
    9010, 9027, 9044, 9061, 9078, 9095, 9112, 9129, 9145, 9162, 9179, 9195,
    9212, 9228, 9244, 9260, 9277, 9293, 9309, 9325, 9341, 9357, 9372, 9388,
    9404, 9419, 9435, 9451, 9466, 9481, 9497, 9512, 9527, 9542, 9557, 9573,
    9588, 9602, 9617, 9632, 9647, 9662, 9676, 9691, 9705, 9720, 9734, 9749,
    9763, 9777, 9792, 9806, 9820, 9834, 9848, 9862, 9876, 9890, 9904, 9917,
    9931, 9945, 9958, 9972, 9985, 9999, 10012, 10026, 10039, 10052, 10065, 10079,
    10092, 10105, 10118, 10131, 10144, 10157, 10169, 10182, 10195, 10208, 10220, 10233,
    10245, 10258, 10270, 10283, 10295, 10308, 10320, 10332, 10344, 10356, 10369, 10381,
    10393, 10405, 10417, 10428, 10440, 10452, 10464, 10476, 10487, 10499, 10511, 10522,
    10534, 10545, 10557, 10568, 10579, 10591, 10602, 10613, 10625, 10636, 10647, 10658,
    10669, 10680, 10691, 10702, 10713, 10724, 10735, 10745, 10756, 10767, 10777, 10788,
    10799, 10809, 10820, 10830, 10841, 10851, 10862, 10872, 10882, 10893, 10903, 10913,
    10923, 10933, 10943, 10954, 10964, 10974, 10984, 10994, 11003, 11013, 11023, 11033,
    11043, 11053, 11062, 11072, 11082, 11091, 11101, 11110, 11120, 11129, 11139, 11148,
    11158, 11167, 11176, 11186, 11195, 11204, 11213, 11223, 11232, 11241, 11250, 11259,
    11268, 11277, 11286, 11295, 11304, 11313, 11322, 11331, 11339, 11348, 11357, 11366,
    11374, 11383, 11392, 11400, 11409, 11417, 11426, 11434, 11443, 11451, 11460, 11468,
    11476, 11485, 11493, 11501, 11510, 11518, 11526, 11534, 11543, 11551, 11559, 11567,
    11575, 11583, 11591, 11599, 11607, 11615, 11623, 11631, 11639, 11646, 11654, 11662,
    11670, 11678, 11685, 11693, 11701, 11708, 11716, 11723, 11731, 11739, 11746, 11754,
    11761, 11769, 11776, 11784, 11791, 11798, 11806, 11813, 11820, 11828, 11835, 11842,
    11849, 11857, 11864, 11871, 11878, 11885, 11892, 11899, 11906, 11913, 11920, 11927,
    11934, 11941, 11948, 11955, 11962, 11969, 11976, 11983, 11989, 11996, 12003, 12010,
    12017, 12023, 12030, 12037, 12043, 12050, 12057, 12063, 12070, 12076, 12083, 12089,
    12096, 12102, 12109, 12115, 12122, 12128, 12134, 12141, 12147, 12154, 12160, 12166,
    12172, 12179, 12185, 12191, 12197, 12204, 12210, 12216, 12222, 12228, 12234, 12240,
    12247, 12253, 12259, 12265, 12271, 12277, 12283, 12289, 12295, 12301, 12306, 12312,
    12318, 12324, 12330, 12336, 12342, 12347, 12353, 12359, 12365, 12370, 12376, 12382,
    12388, 12393, 12399, 12405, 12410, 12416, 12421, 12427, 12433, 12438, 12444, 12449,
    12455, 12460, 12466, 12471, 12477, 12482, 12487, 12493, 12498, 12504, 12509, 12514,
    12520, 12525, 12530, 12536, 12541, 12546, 12551, 12557, 12562, 12567, 12572, 12578,
    12583, 12588, 12593, 12598, 12603, 12608, 12613, 12619, 12624, 12629, 12634, 12639,
    12644, 12649, 12654, 12659, 12664, 12669, 12674, 12678, 12683, 12688, 12693, 12698,
    12703, 12708, 12713, 12717, 12722, 12727, 12732, 12737, 12741, 12746, 12751, 12756,
    12760, 12765, 12770, 12774, 12779, 12784, 12788, 12793, 12798, 12802, 12807, 12812,
    12816, 12821, 12825, 12830, 12834, 12839, 12843, 12848, 12852, 12857, 12861, 12866,
    12870, 12875, 12879, 12884, 12888, 12892, 12897, 12901, 12905, 12910, 12914, 12918,
    12923, 12927, 12931, 12936, 12940, 12944, 12949, 12953, 12957, 12961, 12965, 12970,
    12974, 12978, 12982, 12986, 12991, 12995, 12999, 13003, 13007, 13011, 13015, 13019,
    13024, 13028, 13032, 13036, 13040, 13044, 13048, 13052, 13056, 13060, 13064, 13068,
    13072, 13076, 13080, 13084, 13088, 13091, 13095, 13099, 13103, 13107, 13111, 13115,
    13119, 13123, 13126, 13130, 13134, 13138, 13142, 13145, 13149, 13153, 13157, 13161,
    13164, 13168, 13172, 13176, 13179, 13183, 13187, 13190, 13194, 13198, 13201, 13205,
    13209, 13212, 13216, 13220, 13223, 13227, 13231, 13234, 13238, 13241, 13245, 13248,
    13252, 13256, 13259, 13263, 13266, 13270, 13273, 13277, 13280, 13284, 13287, 13291,
    13294, 13298, 13301, 13305, 13308, 13311, 13315, 13318, 13322, 13325, 13328, 13332,
    13335, 13339, 13342, 13345, 13349, 13352, 13355, 13359, 13362, 13365, 13369, 13372,
    13375, 13378, 13382, 13385, 13388, 13392, 13395, 13398, 13401, 13405, 13408, 13411,
    13414, 13417, 13421, 13424, 13427, 13430, 13433, 13436, 13440, 13443, 13446, 13449,
    13452, 13455, 13458, 13462, 13465, 13468, 13471, 13474, 13477, 13480, 13483, 13486,
    13489, 13492, 13495, 13498, 13501, 13504, 13507, 13511, 13514, 13517, 13520, 13522,
    13525, 13528, 13531, 13534, 13537, 13540, 13543, 13546, 13549, 13552, 13555, 13558,
    13561, 13564, 13567, 13569, 13572, 13575, 13578, 13581, 13584, 13587, 13590, 13592,
    13595, 13598, 13601, 13604, 13607, 13609, 13612, 13615, 13618, 13621, 13623, 13626,
    13629, 13632, 13634, 13637, 13640, 13643, 13645, 13648, 13651, 13654, 13656, 13659,
    13662, 13664, 13667, 13670, 13673, 13675, 13678, 13681, 13683, 13686, 13689, 13691,
    13694, 13697, 13699, 13702, 13704, 13707, 13710, 13712, 13715, 13717, 13720, 13723,
    13725, 13728, 13730, 13733, 13736, 13738, 13741, 13743, 13746, 13748, 13751, 13753,
    13756, 13758, 13761, 13764, 13766, 13769, 13771, 13774, 13776, 13779, 13781, 13783,
    13786, 13788, 13791, 13793, 13796, 13798, 13801, 13803, 13806, 13808, 13810, 13813,
    13815, 13818, 13820, 13823, 13826,
};

// ---- Results and progress ----

const GfxCommand creditsImageCommands[CREDITS_IMAGE_COMMANDS] = {
    {0xE7000000, 0x00000000}, {0xBA001402, 0x00000000}, {0xB900031D, 0x00504240}, {0xFC119623, 0xFF2FFFFF},
    {0xFA000000, 0xFFFFFF00}, {0xBA000C02, 0x00002000}, {0xFD10003F, 0x00000000}, {0xF5100000, 0x07000000},
    {0xE6000000, 0x00000000}, {0xF3000000, 0x077FF080}, {0xE7000000, 0x00000000}, {0xF5102000, 0x00000000},
    {0xF2000000, 0x000FC07C}, {0xE44802E0, 0x000800E0}, {0xE1000000, 0x00000000}, {0xF1000000, 0x01000100},
    {0xE7000000, 0x00000000}, {0xFA000000, 0xFFFFFFFF},
};

// The camera spline's points: level 38's descent, then the circles of
// levels 49 and 47 (x and z stand-ins).
const CameraSplinePoint cameraSplinePoints[CAMERA_SPLINE_POINTS] = {
    {38, 0, 0, 100, 400, 50, 3, {}},
    {38, 1, 0, 100, 400, 50, 3, {}},
    {38, 2, 0, 200, 400, 100, 3, {}},
    {38, 3, 0, 300, 400, 150, 3, {}},
    {38, 4, 0, 400, 400, 200, 3, {}},
    {38, 5, 0, 500, 400, 250, 3, {}},
    {38, 6, 0, 600, 400, 300, 3, {}},
    {38, 7, 0, 700, 400, 350, 2, {}},
    {38, 8, 0, 800, -4000, 400, 2, {}},
    {38, 9, 0, 800, -4000, 400, 2, {}},
    {49, 0, 0, 150, 200, 0, 5, {}},
    {49, 1, 0, 150, 200, 0, 5, {}},
    {49, 2, 0, 148, 200, 27, 5, {}},
    {49, 3, 0, 140, 200, 53, 5, {}},
    {49, 4, 0, 129, 200, 77, 5, {}},
    {49, 5, 0, 113, 200, 99, 5, {}},
    {49, 6, 0, 94, 200, 117, 5, {}},
    {49, 7, 0, 71, 200, 132, 5, {}},
    {49, 8, 0, 46, 200, 143, 5, {}},
    {49, 9, 0, 20, 200, 149, 5, {}},
    {49, 10, 0, -7, 200, 150, 5, {}},
    {49, 11, 0, -33, 200, 146, 5, {}},
    {49, 12, 0, -59, 200, 138, 5, {}},
    {49, 13, 0, -83, 200, 125, 5, {}},
    {49, 14, 0, -104, 200, 108, 5, {}},
    {49, 15, 0, -121, 200, 88, 5, {}},
    {49, 16, 0, -135, 200, 65, 5, {}},
    {49, 17, 0, -145, 200, 40, 5, {}},
    {49, 18, 0, -149, 200, 13, 5, {}},
    {49, 19, 0, -149, 200, -13, 5, {}},
    {49, 20, 0, -145, 200, -40, 5, {}},
    {49, 21, 0, -135, 200, -65, 5, {}},
    {49, 22, 0, -121, 200, -88, 5, {}},
    {49, 23, 0, -104, 200, -108, 5, {}},
    {49, 24, 0, -83, 200, -125, 5, {}},
    {49, 25, 0, -59, 200, -138, 5, {}},
    {49, 26, 0, -33, 200, -146, 5, {}},
    {49, 27, 0, -7, 200, -150, 5, {}},
    {49, 28, 0, 20, 200, -149, 5, {}},
    {49, 29, 0, 46, 200, -143, 5, {}},
    {49, 30, 0, 71, 200, -132, 5, {}},
    {49, 31, 0, 94, 200, -117, 5, {}},
    {49, 32, 0, 113, 200, -99, 5, {}},
    {49, 33, 0, 129, 200, -77, 5, {}},
    {49, 34, 0, 140, 200, -53, 5, {}},
    {49, 35, 0, 148, 200, -27, 5, {}},
    {49, 36, 0, 148, 200, -27, 5, {}},
    {49, 37, 0, 148, 200, -27, 5, {}},
    {49, 38, 0, 148, 200, -27, 5, {}},
    {49, 39, 0, 148, 200, -27, 5, {}},
    {47, 0, 0, 225, 150, 0, 5, {}},
    {47, 1, 0, 225, 150, 0, 5, {}},
    {47, 2, 0, 221, 150, 40, 5, {}},
    {47, 3, 0, 211, 150, 79, 5, {}},
    {47, 4, 0, 193, 150, 115, 5, {}},
    {47, 5, 0, 169, 150, 148, 5, {}},
    {47, 6, 0, 140, 150, 176, 5, {}},
    {47, 7, 0, 107, 150, 198, 5, {}},
    {47, 8, 0, 70, 150, 214, 5, {}},
    {47, 9, 0, 30, 150, 223, 5, {}},
    {47, 10, 0, -10, 150, 225, 5, {}},
    {47, 11, 0, -50, 150, 219, 5, {}},
    {47, 12, 0, -88, 150, 207, 5, {}},
    {47, 13, 0, -124, 150, 188, 5, {}},
    {47, 14, 0, -155, 150, 163, 5, {}},
    {47, 15, 0, -182, 150, 132, 5, {}},
    {47, 16, 0, -203, 150, 98, 5, {}},
    {47, 17, 0, -217, 150, 60, 5, {}},
    {47, 18, 0, -224, 150, 20, 5, {}},
    {47, 19, 0, -224, 150, -20, 5, {}},
    {47, 20, 0, -217, 150, -60, 5, {}},
    {47, 21, 0, -203, 150, -98, 5, {}},
    {47, 22, 0, -182, 150, -132, 5, {}},
    {47, 23, 0, -155, 150, -163, 5, {}},
    {47, 24, 0, -124, 150, -188, 5, {}},
    {47, 25, 0, -88, 150, -207, 5, {}},
    {47, 26, 0, -50, 150, -219, 5, {}},
    {47, 27, 0, -10, 150, -225, 5, {}},
    {47, 28, 0, 30, 150, -223, 5, {}},
    {47, 29, 0, 70, 150, -214, 5, {}},
    {47, 30, 0, 107, 150, -198, 5, {}},
    {47, 31, 0, 140, 150, -176, 5, {}},
    {47, 32, 0, 169, 150, -148, 5, {}},
    {47, 33, 0, 193, 150, -115, 5, {}},
    {47, 34, 0, 211, 150, -79, 5, {}},
    {47, 35, 0, 221, 150, -40, 5, {}},
    {47, 36, 0, 221, 150, -40, 5, {}},
    {47, 37, 0, 221, 150, -40, 5, {}},
    {47, 38, 0, 221, 150, -40, 5, {}},
    {47, 39, 0, 221, 150, -40, 5, {}},
};

// The landing approach's points (x, z and the angles stand-ins).
const LandingPoint landingPoints[LANDING_POINTS] = {
    {50, 0, 0, 0, 800, 0, {0, 0, 0}, 1, 0, 0, {}},
    {50, 0, 1, 200, 800, 0, {0, 10, 0}, 1, 0, 0, {}},
    {50, 0, 2, 400, 800, 0, {0, 20, 0}, 1, 0, 0, {}},
    {50, 0, 3, 600, 800, 0, {0, 30, 0}, 1, 0, 0, {}},
    {50, 0, 4, 800, 800, 0, {0, 40, 0}, 1, 0, 0, {}},
    {50, 0, 5, 1000, 800, 0, {0, 50, 0}, 1, 0, 0, {}},
    {50, 0, 6, 1200, 800, 0, {0, 60, 0}, 1, 0, 0, {}},
    {50, 1, 0, 0, 700, 0, {0, 0, 0}, 2, 0, 0, {}},
    {50, 1, 1, 300, 675, -100, {0, 10, 0}, 2, 0, 0, {}},
    {50, 1, 2, 600, 650, -200, {0, 20, 0}, 2, 0, 8, {}},
    {50, 1, 3, 900, 626, -300, {0, 30, 0}, 2, 0, 0, {}},
    {50, 1, 4, 1200, 601, -400, {0, 40, 0}, 2, 0, 0, {}},
    {50, 1, 5, 1500, 576, -500, {0, 50, 0}, 2, 0, 0, {}},
    {50, 1, 6, 1800, 551, -600, {0, 60, 0}, 2, 0, 9, {}},
    {50, 1, 7, 2100, 527, -700, {0, 70, 0}, 2, 0, 0, {}},
    {50, 1, 8, 2400, 502, -800, {0, 80, 0}, 2, 0, 0, {}},
    {50, 1, 9, 2700, 477, -900, {0, 90, 0}, 2, 0, 0, {}},
    {50, 1, 10, 3000, 452, -1000, {0, 100, 0}, 2, 0, 0, {}},
    {50, 1, 11, 3300, 428, -1100, {0, 110, 0}, 2, 0, 0, {}},
    {50, 1, 12, 3600, 403, -1200, {0, 120, 0}, 2, 0, 10, {}},
    {50, 1, 13, 3900, 378, -1300, {0, 130, 0}, 2, 0, 4, {}},
    {50, 1, 14, 4200, 353, -1400, {0, 140, 0}, 2, 0, 2, {}},
    {50, 1, 15, 4500, 329, -1500, {0, 150, 0}, 2, 0, 1, {}},
    {50, 1, 16, 4800, 304, -1600, {0, 160, 0}, 2, 0, 0, {}},
    {50, 1, 17, 5100, 279, -1700, {0, 170, 0}, 2, 0, 0, {}},
    {50, 1, 18, 5400, 254, -1800, {0, 180, 0}, 6, 0, 7, {}},
    {50, 1, 19, 5700, 230, -1900, {0, 190, 0}, 6, 0, 0, {}},
    {50, 1, 20, 6000, 205, -2000, {0, 200, 0}, 6, 0, 0, {}},
    {50, 1, 21, 6300, 180, -2100, {0, 210, 0}, 6, 0, 0, {}},
    {50, 1, 16, 4800, 400, 200, {0, 160, 0}, 2, 1, 5, {}},
    {50, 1, 17, 5100, 352, 260, {0, 170, 0}, 4, 1, 0, {}},
    {50, 1, 18, 5400, 304, 320, {0, 180, 0}, 6, 1, 0, {}},
    {50, 1, 19, 5700, 257, 380, {0, 190, 0}, 8, 1, 3, {}},
    {50, 1, 20, 6000, 209, 440, {0, 200, 0}, 10, 1, 6, {}},
    {50, 1, 21, 6300, 161, 500, {0, 210, 0}, 12, 1, 3, {}},
    {50, 1, 22, 6600, 113, 560, {0, 220, 0}, 14, 1, 0, {}},
    {50, 1, 23, 6900, 66, 620, {0, 230, 0}, 16, 1, 3, {}},
    {50, 1, 24, 7200, 18, 680, {0, 240, 0}, 18, 1, 0, {}},
    {50, 1, 25, 7500, -30, 740, {0, 250, 0}, 20, 1, 0, {}},
    {38, 1, 0, 0, 300, 0, {0, 0, 0}, 3, 0, 0, {}},
    {38, 1, 1, 150, 300, 80, {0, 10, 0}, 3, 0, 0, {}},
    {38, 1, 2, 300, 300, 160, {0, 20, 0}, 3, 0, 0, {}},
    {38, 1, 3, 450, 300, 240, {0, 30, 0}, 3, 0, 0, {}},
    {38, 1, 4, 600, 300, 320, {0, 40, 0}, 3, 0, 11, {}},
    {38, 1, 5, 750, 300, 400, {0, 50, 0}, 3, 0, 13, {}},
    {38, 1, 6, 900, 300, 480, {0, 60, 0}, 3, 0, 12, {}},
    {38, 1, 7, 1050, 300, 560, {0, 70, 0}, 2, 0, 0, {}},
    {38, 1, 8, 1200, 2060, 640, {0, 80, 0}, 2, 0, 0, {}},
    {38, 1, 9, 1350, 4060, 720, {0, 90, 0}, 2, 0, 0, {}},
};

// ---- Pop-up windows: the text colours (upper, lower RGBA; 16-20 pulse) ----

uint8_t tazzoColours[TAZZO_COLOUR_COUNT][8] = {
    {255, 255, 255, 255, 160, 160, 160, 255}, {255, 255, 0, 255, 255, 0, 0, 255},
    {0, 255, 0, 255, 0, 128, 0, 255},         {0, 255, 255, 255, 0, 0, 255, 255},
    {255, 128, 0, 255, 128, 64, 0, 255},      {255, 0, 255, 255, 128, 0, 128, 255},
    {128, 128, 255, 255, 64, 64, 128, 255},   {255, 255, 255, 255, 128, 128, 128, 255},
    {96, 96, 96, 255, 48, 48, 48, 255},       {255, 200, 200, 255, 200, 100, 100, 255},
    {200, 255, 200, 255, 100, 200, 100, 255}, {200, 200, 255, 255, 100, 100, 200, 255},
    {255, 255, 128, 255, 200, 200, 64, 255},  {255, 128, 255, 255, 200, 64, 200, 255},
    {128, 255, 255, 255, 64, 200, 200, 255},  {0, 0, 0, 255, 0, 0, 0, 255},
    {255, 255, 255, 255, 255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255}, {255, 255, 255, 255, 192, 192, 192, 255},
    {255, 255, 255, 255, 96, 96, 96, 255},
};

// The second value says how many numbers open the list in braces, and the third how many groups of
// that size follow them. Record {4, 2, 2, 0} thus has two numbers, 50 and 50, and then two pairs,
// 1135 to 1138, while {13, 2, 0, 0} has its two numbers and nothing after. The length used is
// second * (1 + third), so these two values and the list must change together. The first value may
// repeat: 4 stands in three records.
const TextureAnimationRecord textureAnimationRecords[TEXTURE_ANIMATION_RECORDS] = {
    {1, 3, 1, 0, {30, 30, 30, 1100, 1101, 1102}},
    {2, 2, 1, 1, {20, 20, 1110, 1111}},
    {3, 2, 1, 0, {40, 40, 1120, 1121}},
    {4, 2, 1, 0, {25, 25, 1130, 1131}},
    {4, 3, 1, 0, {25, 25, 25, 1132, 1133, 1134}},
    {4, 2, 2, 0, {50, 50, 1135, 1136, 1137, 1138}},
    {5, 2, 1, 0, {30, 30, 1140, 1141}},
    {5, 4, 1, 0, {15, 15, 15, 15, 1142, 1143, 1144, 1145}},
    {13, 2, 1, 0, {60, 60, 1150, 1151}},
    {13, 2, 0, 0, {60, 60}},
    {16, 3, 1, 0, {45, 45, 45, 1160, 1161, 1162}},
    {255, 2, 1, 0, {35, 35, 1170, 1171}},
};

// Stand-ins (see placeholder_data.h).
const uint32_t wallCellTrapAddress = 0x80000000;
const uint32_t sphereDivisorTrapAddress = 0x80000004;

// Stand-ins (see placeholder_data.h): index 0 alone in every record.
namespace {
// The return type is auto because the table's type is local to the function and has no name
// outside it. The work is done at compile time.
constexpr auto stand_in_target_parts()
{
    // A function cannot return a bare array, so the rows travel inside a struct. The empty braces
    // zero every field first, which leaves index 0 in place as the one part in each record.
    struct Table {
        PlaceholderTargetParts rows[PLACEHOLDER_TARGET_PART_RECORDS];
    } table{};
    // The loop runs by reference; with a copy the count would be set on a temporary and the table
    // would keep a count of 0 in every record.
    for (PlaceholderTargetParts &row : table.rows)
        row.count = 1;
    return table;
}
// This object owns the rows for as long as the program runs. The reference below points into it,
// so it has to stay a namespace-scope variable and cannot become a temporary.
constexpr auto kTargetParts = stand_in_target_parts();
} // namespace
// A reference to the whole array, not a pointer, so the number of records remains part of the type
// and a range-based for or std::size works on it. It binds to the rows in kTargetParts without
// copying them.
const PlaceholderTargetParts (&placeholderTargetParts)[PLACEHOLDER_TARGET_PART_RECORDS] = kTargetParts.rows;

// ---- The levels' extra sprites (stand-ins: none) ----
LevelExtraSprite levelExtraSprites[LEVEL_EXTRA_SPRITE_ROWS];

// ---- The action replay's indicator (stand-in: the synthetic image's
// replay picture, texture 2601, one piece drawn as a rectangle) ----
LevelExtraSprite replaySpriteSet = {2601, 1, 0};

// ---- The pop-up windows' icons (stand-ins: none) ----
TazzoIcon tazzoIcons[TAZZO_ICON_COUNT];

// ---- The carrier-path windows and the mode starts' windows (stand-ins: none) ----
int32_t pathBuildingKinds[PATH_BUILDING_COUNT] = {-1, -1, -1, -1, -1, -1, -1};
// Each row is written out because one left to default would be zero, and 0 is the number of a real
// window, the pause menu. The same holds for the other lists of WINDOW_NONE below.
PathMarkedEntry pathMarkedEntries[PATH_MARKED_ENTRY_COUNT] = {
    {WINDOW_NONE, 0}, {WINDOW_NONE, 0}, {WINDOW_NONE, 0}, {WINDOW_NONE, 0}};
// Eight rows, as many as levelKindWindow has kinds. The array is not const, so rows can be filled
// in at run time.
KindWindowPicture kindWindowPictures[8] = {
    {WINDOW_NONE, 0}, {WINDOW_NONE, 0}, {WINDOW_NONE, 0}, {WINDOW_NONE, 0},
    {WINDOW_NONE, 0}, {WINDOW_NONE, 0}, {WINDOW_NONE, 0}, {WINDOW_NONE, 0}};
KindWindowAdjustments kindWindowAdjustments = {{WINDOW_NONE, WINDOW_NONE}, 0, WINDOW_NONE};
uint8_t doneKind1Window = WINDOW_NONE;
// One place for each level from CUT_SCENE_FIRST_LEVEL to CUT_SCENE_LAST_LEVEL, both included,
// which is why 1 is added to the difference. The list writes out 49 values; if the range of levels
// grows, the new places need their own WINDOW_NONE, since they would otherwise be 0 and name
// window 0.
uint8_t cutSceneWindows[CUT_SCENE_LAST_LEVEL - CUT_SCENE_FIRST_LEVEL + 1] = {
    WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE,
    WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE,
    WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE,
    WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE,
    WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE,
    WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE,
    WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE, WINDOW_NONE};
// An unused chain has no window, a 0 and a -1 at the start of its last member. The -1 is written
// out because 0 is itself a valid index and could not mark the place as empty.
TazzoChain tazzoChains[TAZZO_CHAIN_COUNT] = {
    {WINDOW_NONE, 0, {-1}}, {WINDOW_NONE, 0, {-1}}, {WINDOW_NONE, 0, {-1}}, {WINDOW_NONE, 0, {-1}},
    {WINDOW_NONE, 0, {-1}}, {WINDOW_NONE, 0, {-1}}, {WINDOW_NONE, 0, {-1}}, {WINDOW_NONE, 0, {-1}}};

// PLACEHOLDER: the model-icon table. The game's picture ids, model entries
// and segment names are not known; 5 rows use "model_table" entries (100 to
// 103, entry 103 a malformed model in the synthetic image) and 14 share the two
// named pairs "icon_model_a" and "icon_model_b". Every turn is 35 degrees;
// the tilts are the five the table uses.
const ModelIconRow modelIconRows[MODEL_ICON_ROW_COUNT] = {
    {0x900, 0x901, 100, nullptr, 35, 15},        {0x902, 0x903, 101, nullptr, 35, 20},
    {0x904, 0x905, 102, nullptr, 35, 25},        {0x906, 0x907, 103, nullptr, 35, 35},
    {0x908, 0x909, 100, nullptr, 35, 40},        {0x90A, 0x90B, -1, "icon_model_a", 35, 15},
    {0x90C, 0x90D, -1, "icon_model_b", 35, 20}, {0x90E, 0x90F, -1, "icon_model_a", 35, 25},
    {0x910, 0x911, -1, "icon_model_b", 35, 35}, {0x912, 0x913, -1, "icon_model_a", 35, 40},
    {0x914, 0x915, -1, "icon_model_b", 35, 15}, {0x916, 0x917, -1, "icon_model_a", 35, 20},
    {0x918, 0x919, -1, "icon_model_b", 35, 25}, {0x91A, 0x91B, -1, "icon_model_a", 35, 35},
    {0x91C, 0x91D, -1, "icon_model_b", 35, 40}, {0x91E, 0x91F, -1, "icon_model_a", 35, 15},
    {0x920, 0x921, -1, "icon_model_b", 35, 20}, {0x922, 0x923, -1, "icon_model_a", 35, 25},
    {0x924, 0x925, -1, "icon_model_b", 35, 35},
};

// ---- World map ----
// Stand-ins (see placeholder_data.h).
const uint16_t mapIconClassTextures[9] = {2342, 2343, 2344, 2345, 2346, 2347, 2348, 2349, 2350};
// Follows directly on the nine class textures, 2342 to 2350, so the map's icons take up one
// unbroken run of ten numbers.
const uint16_t mapTokenTexture = 2351;
// Indexed from 0 like levelNames, and with the same sixty names written out. The numbers are
// padded to two digits, so all these texts have the same length, which levelNames does not offer.
const char *const mapSiteNames[60] = {
    "SITE 00",
    "SITE 01",
    "SITE 02",
    "SITE 03",
    "SITE 04",
    "SITE 05",
    "SITE 06",
    "SITE 07",
    "SITE 08",
    "SITE 09",
    "SITE 10",
    "SITE 11",
    "SITE 12",
    "SITE 13",
    "SITE 14",
    "SITE 15",
    "SITE 16",
    "SITE 17",
    "SITE 18",
    "SITE 19",
    "SITE 20",
    "SITE 21",
    "SITE 22",
    "SITE 23",
    "SITE 24",
    "SITE 25",
    "SITE 26",
    "SITE 27",
    "SITE 28",
    "SITE 29",
    "SITE 30",
    "SITE 31",
    "SITE 32",
    "SITE 33",
    "SITE 34",
    "SITE 35",
    "SITE 36",
    "SITE 37",
    "SITE 38",
    "SITE 39",
    "SITE 40",
    "SITE 41",
    "SITE 42",
    "SITE 43",
    "SITE 44",
    "SITE 45",
    "SITE 46",
    "SITE 47",
    "SITE 48",
    "SITE 49",
    "SITE 50",
    "SITE 51",
    "SITE 52",
    "SITE 53",
    "SITE 54",
    "SITE 55",
    "SITE 56",
    "SITE 57",
    "SITE 58",
    "SITE 59",
};

// ---- Player-info scroller ----

const char *const crewTexts[4] = {
    "....................CREW 1: THE FOREMAN, WHO HAS NEVER MET A WALL HE LIKED",
    "....................CREW 2: THE DRIVER, FASTEST BULLDOZER IN THE YARD",
    "....................CREW 3: THE ENGINEER, WHO KEEPS THE WRECKERS RUNNING",
    "....................CREW 4: THE NEW RECRUIT, STILL READING THE MANUAL",
};
// The number after the five medal pictures, 2700 to 2704, which the table below and the medal
// tables near the end share.
const uint16_t playerInfoStarTexture = 2705;
// Shifted by one against medalPictureTextures: index 0 is 2704, the texture of medalBannerTexture,
// and indexes 1 to 4 are that table's 0 to 3. An index valid for one table therefore picks a
// different picture in the other.
const uint16_t playerInfoMedalTextures[5] = {2704, 2700, 2701, 2702, 2703};

// ---- Objectives HUD ----

namespace {

// The first value is the number of textures in the braces, one here and two in the set below; it
// must be kept equal to the length of that list.
constexpr HudSpriteSet kHudBuildingSprites = {1, 8, {2610}};
constexpr HudSpriteSet kHudRduSprites = {2, 15, {2611, 2612}};

} // namespace

// Looks up the sprite set of a descriptor. The result points at constant data that lives as long
// as the program, so the caller neither frees nor changes it, and may keep the pointer.
const HudSpriteSet *hud_sprite_set(int32_t descriptor)
{
    switch (descriptor) {
    case 6: return &kHudBuildingSprites;
    case 9: return &kHudRduSprites;
    // Every number other than 6 and 9 gives null, negative ones included, so a caller has to test
    // the result before using it.
    default: return nullptr;
    }
}

// Stand-in (see placeholder_data.h): no sphere is exempt.
const int8_t vehicleNoDeflection[1] = {-1};

namespace {

// A stand-in waypoint of a corridor grid: every direction open.
constexpr MotionWaypoint grid_waypoint(uint8_t level, int32_t k, int32_t x0, int32_t z0, int32_t columns)
{
    // Lays point k out row by row, 300 apart in x and 120 apart in z. With x0 550, z0 1050 and 7
    // columns, k = 9 is column 2 of row 1, so x is 1150 and z is 1170. The 15 has all four low
    // bits set, one for each direction. columns must not be 0, since it is used as a divisor, and
    // the sums must fit in 16 bits.
    return MotionWaypoint{level, (int16_t)(x0 + 300 * (k % columns)), (int16_t)(z0 + 120 * (k / columns)), 15};
}

// Fills the table in four stretches: slots 0 to 3 and 4 to 71 for level 23, then 72 to 74 and the
// rest for level 24. Each level's points are contiguous, with the separately placed ones ahead of
// its grid. MOTION_WAYPOINT_COUNT has to be at least 75, or the fixed slots would fall outside the
// array.
constexpr auto make_motion_waypoints()
{
    std::array<MotionWaypoint, MOTION_WAYPOINT_COUNT> t{};
    // The last number in each point is the same four-bit set of directions that grid_waypoint
    // fills with 15. Here some are closed: 13 leaves out the bit of value 2, 5 leaves out 2 and 8,
    // and 9 leaves out 2 and 4.
    const MotionWaypoint level23[] = {{23, 1250, 750, 13}, {23, 950, 750, 5}, {23, 1750, 750, 13}, {23, 2050, 750, 9}};
    // These three points stand in one line at z 150, 650 apart in x. The outer two have 5 and 9,
    // and the middle one has 13, which is both sets joined.
    const MotionWaypoint level24[] = {{24, 1050, 150, 5}, {24, 1700, 150, 13}, {24, 2350, 150, 9}};
    for (int i = 0; i < 4; i++)
        t[i] = level23[i];
    // Subtracting 4 restarts the grid's own count at 0, so slot 4 is its corner at 550, 1050. The
    // 68 points fill nine rows of seven and five places of a tenth; slot 71 is k = 67 and lies at
    // x 1750, z 2130.
    for (int i = 4; i < 72; i++)
        t[i] = grid_waypoint(23, i - 4, 550, 1050, 7);
    // Slot 72 is the first one after level 23's grid. The bound of the loop above, this offset and
    // the 75 below belong together: an extra point in either list means moving all that follow.
    for (int i = 0; i < 3; i++)
        t[72 + i] = level24[i];
    // Level 24's grid starts at 950, 450 with six columns and takes all the slots that remain, so
    // its number of rows depends on MOTION_WAYPOINT_COUNT.
    for (int i = 75; i < MOTION_WAYPOINT_COUNT; i++)
        t[i] = grid_waypoint(24, i - 75, 950, 450, 6);
    return t;
}
} // namespace

// The result is computed from constants alone, so the table does not depend on the order in which
// start-up initialisers run.
const std::array<MotionWaypoint, MOTION_WAYPOINT_COUNT> motionWaypoints = make_motion_waypoints();

const int16_t triggerTablePosition[3] = {1000, 0, 1000};

// Stand-in wording of the token messages, each shaped as the game's.
const TokenMessageGroup tokenMessages[TOKEN_MESSAGE_GROUPS] = {
    {{"A TOKEN!", "THE KEEPER COUNTS", "0 STILL HIDDEN", "", "", "THE NEXT ONE", "WAITS WHERE THE", "RIVER BENDS", "",
      "LOOK BY THE", "OLD MILL", "", "", "GOOD LUCK"},
     {1, 5, 9, 13, -1}},
    {{"A TOKEN!", "THE KEEPER COUNTS", "0 STILL HIDDEN", "", "", "THE NEXT ONE", "WAITS ON THE", "HIGH ROAD", "",
      "LOOK UNDER", "THE BRIDGE", "", "", "", "GOOD LUCK"},
     {1, 5, 9, 14, -1}},
    {{"A TOKEN!", "THE KEEPER COUNTS", "0 STILL HIDDEN", "", "", "THE NEXT ONE", "WAITS IN THE", "",
      "QUARRY", "", "", "", "GOOD LUCK"},
     {1, 5, 8, 12, -1}},
    {{"A TOKEN!", "THE KEEPER COUNTS", "0 STILL HIDDEN", "", "", "THE NEXT ONE", "WAITS BY THE", "DOCKS", "",
      "LOOK BEHIND", "THE CRANES", "", "ON THE", "", "", "GOOD LUCK"},
     {1, 5, 9, 12, 15}},
    {{"A TOKEN!", "THE KEEPER COUNTS", "0 STILL HIDDEN", "", "", "THE NEXT ONE", "WAITS IN THE", "FOREST", "",
      "LOOK AMONG", "THE PINES", "", "", "NEAR THE", "", "", "", "GOOD LUCK"},
     {1, 5, 9, 13, 17}},
    {{"A TOKEN!", "THE KEEPER COUNTS", "0 STILL HIDDEN", "", "", "THE NEXT ONE", "WAITS ON THE", "HILLTOP", "",
      "LOOK BY THE", "TOWER", "", "", "GOOD LUCK"},
     {1, 5, 9, 13, -1}},
    {{"WELL DONE!", "0 TOKENS LEFT", "", "", "", "THE KEEPER", "IS PLEASED", "", "", "EVERY TOKEN", "IS FOUND", "",
      "", "THANK YOU", "", "", "", "THE END"},
     {1, 5, 9, 13, 17}},
};

// The same four textures, in the same order, as places 1 to 4 of playerInfoMedalTextures; a change
// to one list has to be made in the other.
const uint16_t medalPictureTextures[4] = {2700, 2701, 2702, 2703};
const uint16_t medalBannerTexture = 2704;
// These five entries and the three in bonusCountEntries form one run, 178 to 185, so neither list
// can grow towards the other without a clash.
const uint16_t bonusStarEntries[5] = {178, 179, 180, 181, 182};
const uint16_t bonusCountEntries[3] = {183, 184, 185};

// Each name sits in a fixed field of STORY_NAME_BYTES characters and is padded with zeros. "CREW
// MEMBER THREE" is the longest with 17 characters and needs an 18th for its final zero; the
// compiler rejects a literal that does not fit together with that zero.
const char storyNames[STORY_NAME_COUNT][STORY_NAME_BYTES] = {"CREW MEMBER ONE", "CREW MEMBER TWO",
                                                             "CREW MEMBER THREE", "CREW MEMBER FOUR"};
// The same four names, one 16-bit code for each character, in the same order as storyNames. No
// terminator is written, but the places after the last letter are zeroed, and the field is longer
// than the longest name, so each row still ends in at least one 0. A changed name has to be
// changed in both tables.
const uint16_t storyNameGlyphs[STORY_NAME_COUNT][STORY_NAME_BYTES] = {
    {'C', 'R', 'E', 'W', ' ', 'M', 'E', 'M', 'B', 'E', 'R', ' ', 'O', 'N', 'E'},
    {'C', 'R', 'E', 'W', ' ', 'M', 'E', 'M', 'B', 'E', 'R', ' ', 'T', 'W', 'O'},
    {'C', 'R', 'E', 'W', ' ', 'M', 'E', 'M', 'B', 'E', 'R', ' ', 'T', 'H', 'R', 'E', 'E'},
    {'C', 'R', 'E', 'W', ' ', 'M', 'E', 'M', 'B', 'E', 'R', ' ', 'F', 'O', 'U', 'R'},
};

namespace {

// Draws a round spot, one byte for each pixel, brightest in the middle and fading to 0 towards the
// rim. The value falls with the square of the distance, so the fade is slow near the centre and
// steep near the edge.
constexpr std::array<uint8_t, LEVEL_SPIN_SHADOW_SIDE * LEVEL_SPIN_SHADOW_SIDE> make_spin_shadow()
{
    std::array<uint8_t, LEVEL_SPIN_SHADOW_SIDE * LEVEL_SPIN_SHADOW_SIDE> image{};
    for (int y = 0; y < LEVEL_SPIN_SHADOW_SIDE; y++) {
        for (int x = 0; x < LEVEL_SPIN_SHADOW_SIDE; x++) {
            // Distances are counted in half pixels so that the centre can lie between the two
            // middle pixels: for a side of 32, x 15 gives -1 and x 16 gives 1, and the spot is
            // symmetric. The 31 is the side less one and has to follow if the side changes.
            const int dx = 2 * x - 31, dy = 2 * y - 31;
            // Dividing by 4 undoes the doubling, which leaves the squared distance in whole
            // pixels. The pixel at 15, 15 has (1 + 1) / 4, which is 0; the one at 0, 15 has (961 +
            // 1) / 4, which is 240; the corner has 1922 / 4, which is 480.
            const int d = (dx * dx + dy * dy) / 4;
            // Gives 255 in the middle, 15 at the pixel 0, 15 and 0 in the corners. The test keeps
            // the difference from going negative before the cast: in the corner 255 - 480 is -225,
            // which would wrap to 31 and leave a visible mark outside the circle. Rows are stored
            // one after another, with x running fastest.
            image[y * LEVEL_SPIN_SHADOW_SIDE + x] = static_cast<uint8_t>(d < 255 ? 255 - d : 0);
        }
    }
    return image;
}

} // namespace

// Held as one finished block of bytes without padding between rows, so the pixel below any given
// one is LEVEL_SPIN_SHADOW_SIDE bytes further on.
const std::array<uint8_t, LEVEL_SPIN_SHADOW_SIDE * LEVEL_SPIN_SHADOW_SIDE> levelSpinShadow = make_spin_shadow();
