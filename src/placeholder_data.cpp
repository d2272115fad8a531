// PLACEHOLDER GAME DATA: stand-in contents in the shapes the game reads
// (see placeholder_data.h). None of these values is the game's.
#include "src/placeholder_data.h"

#include "src/vi_mode_table.h"

#include <iterator>

namespace {

// Every window: a 256 x 160 frame, no behaviour bits, entries in groups of
// four from the start of bank 0 (wrapping inside the bank).
constexpr TazzoWindow stand_in_window(int n)
{
    return TazzoWindow{256, 160, 0, 0, 0, 0, static_cast<uint16_t>((n * 4) % 252), 4, 0, 0, 0,
                       static_cast<uint16_t>((n * 4) % 252), 0, 0};
}

} // namespace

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

TazzoEntry tazzoEntryBank0[TAZZO_BANK_ENTRIES];
TazzoEntry tazzoEntryBank1[TAZZO_BANK_ENTRIES];

const uint8_t levelKindWindow[8] = {40, 41, 42, 43, 44, 45, 46, 47};

const uint16_t actionReplayEntries[3] = {100, 101, 102};

const uint16_t eepromModeEntry = 10;

const uint8_t nameEntryCharacters[33] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K',
                                         'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V',
                                         'W', 'X', 'Y', 'Z', '.', '-', '!', '?', ' ', '\'', 0x7F};

const char *const creditLines[CREDIT_LINE_COUNT] = {
    "CREDIT LINE 1", "CREDIT LINE 2", "CREDIT LINE 3", "CREDIT LINE 4",
    "CREDIT LINE 5", "CREDIT LINE 6", "CREDIT LINE 7", "CREDIT LINE 8",
};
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

constexpr VideoMode placeholder_row(uint8_t type)
{
    VideoMode row = {};
    row.type = type;
    row.comRegs.width = 320;
    return row;
}

} // namespace

const VideoMode viModeTable[] = {
    placeholder_row(0),  placeholder_row(1),  placeholder_row(2),  placeholder_row(3),  placeholder_row(4),
    placeholder_row(5),  placeholder_row(6),  placeholder_row(7),  placeholder_row(8),  placeholder_row(9),
    placeholder_row(10), placeholder_row(11), placeholder_row(12), placeholder_row(13), placeholder_row(14),
    placeholder_row(15), placeholder_row(16),
};

const uint32_t viModeTableRows = std::size(viModeTable);

// Game variables whose modules are not built yet: zeros until each owner lands.
GameStandIns gameStandIns;
