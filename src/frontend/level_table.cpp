/*
 * Builds the per-level settings table from constant rows and answers questions about it. One dense
 * table gives each level its base values, and sparse tables keyed by level number then overwrite
 * single fields for the levels they list. The result is the mutable global levelInfo, filled by a
 * static constructor before main and rebuilt by calling level_table_reset again. Later the kind
 * field is switched according to the player's game state, so a kind read from the table can differ
 * from the constant row.
 */
#include "src/frontend/level_table.h"

#include "src/frontend/pfs_handler.h"
#include "src/game_modes.h"
#include "src/master_switch.h"

#include <iterator>

namespace {

// The columns the framework reads, row by level: kind, stage, vehicle mask,
// objective count, medal limits (top medal first) in tenths of a second.
struct LevelRow {
    uint8_t kind;
    uint8_t stage;
    // Needs more than 16 bits: masks such as 0x10010 and 0x10400 set bit 16.
    uint32_t vehicleMask;
    uint32_t count;
    // Ascending in each row, which medal_for_time relies on as it tests them from first to last.
    // For example 140 means 14.0 seconds.
    uint16_t limits[4];
};

// The position in this array is the level number, so inserting or moving a row renumbers the
// levels after it and breaks the match with the sparse tables below. Each kind here is a single
// bit from 1 to 64.
constexpr LevelRow levelRows[] = {
    {1, 1, 0x190, 6, {140, 250, 300, 400}},
    {1, 3, 0x20, 4, {950, 1700, 1800, 1900}},
    {1, 2, 0x20, 4, {600, 1050, 1100, 1150}},
    {1, 1, 0x10010, 4, {230, 400, 500, 600}},
    {1, 3, 0x20, 4, {400, 700, 800, 900}},
    {1, 2, 0x8, 4, {440, 850, 900, 1100}},
    {8, 2, 0x430, 1000000, {370, 500, 600, 1500}},
    {4, 2, 0x8, 4, {40, 100, 200, 600}},
    {16, 2, 0xE538, 85, {290, 350, 400, 800}},
    {1, 3, 0x4098, 4, {570, 1250, 1400, 1500}},
    {1, 1, 0x26A0, 4, {280, 500, 600, 800}},
    {2, 2, 0xE538, 4, {950, 1200, 1400, 1800}},
    {1, 3, 0x20, 4, {1550, 2200, 2300, 2400}},
    {1, 2, 0x290, 4, {720, 1050, 1150, 1200}},
    {1, 3, 0x450, 4, {1750, 3600, 4200, 4800}},
    {1, 1, 0x406, 4, {360, 700, 800, 1100}},
    {1, 1, 0x8608, 4, {280, 700, 900, 1100}},
    {1, 2, 0xD6, 4, {540, 900, 1200, 1600}},
    {1, 2, 0x20D0, 4, {750, 950, 1200, 1600}},
    {4, 1, 0x200, 7, {300, 800, 1200, 3000}},
    {2, 2, 0xE538, 4, {730, 1100, 1300, 2100}},
    {2, 2, 0xE538, 4, {360, 400, 500, 600}},
    {2, 2, 0xE538, 4, {250, 350, 500, 720}},
    {64, 3, 0x20, 400, {750, 1200, 1700, 1800}},
    {64, 4, 0x20, 224, {450, 700, 1100, 1200}},
    {2, 2, 0xE538, 4, {400, 500, 600, 750}},
    {1, 3, 0x10000, 4, {550, 1050, 1150, 1400}},
    {2, 2, 0xE138, 4, {460, 550, 700, 1000}},
    {4, 1, 0x2, 6, {120, 400, 500, 600}},
    {1, 2, 0x8380, 4, {450, 1750, 1800, 2000}},
    {32, 2, 0x400, 6, {120, 200, 300, 600}},
    {32, 2, 0x200, 6, {210, 300, 400, 700}},
    {4, 2, 0x20, 17, {350, 700, 850, 1100}},
    {1, 2, 0x400, 4, {270, 520, 550, 600}},
    {4, 2, 0x10, 6, {300, 600, 900, 1200}},
    {2, 2, 0xE138, 4, {930, 1050, 1300, 2100}},
    {32, 4, 0x200, 8, {500, 1200, 1800, 2400}},
    {32, 4, 0x200, 10, {200, 400, 500, 900}},
    {1, 7, 0x0, 6, {210, 400, 500, 600}},
    {4, 2, 0x400, 17, {300, 500, 800, 1200}},
    {4, 7, 0x20, 30, {1400, 2400, 3200, 3600}},
    {2, 2, 0xE538, 4, {360, 400, 500, 800}},
    {2, 2, 0xE138, 4, {610, 700, 1500, 1600}},
    {2, 9, 0x38, 4, {700, 800, 1500, 1600}},
    {4, 9, 0x20, 28, {1350, 2000, 2400, 2800}},
    {32, 9, 0x20, 9, {1100, 3000, 3600, 4800}},
    {2, 9, 0x20, 4, {880, 1000, 1100, 1200}},
    {1, 14, 0x6138, 4, {210, 900, 1050, 2400}},
    {32, 2, 0x4, 25, {300, 600, 1000, 1200}},
    {1, 14, 0x6138, 4, {210, 750, 1000, 1200}},
    {1, 6, 0x20, 31, {540, 700, 800, 900}},
    {4, 2, 0x400, 11, {440, 900, 1200, 1500}},
    {4, 4, 0x200, 14, {600, 1200, 1800, 3000}},
    {4, 1, 0x4, 11, {150, 300, 1200, 1800}},
    {32, 4, 0x200, 15, {450, 1000, 1800, 3600}},
    {4, 1, 0x20, 3, {110, 220, 350, 3600}},
    {2, 2, 0xE138, 4, {670, 800, 900, 1200}},
    {1, 3, 0x10400, 4, {400, 900, 1050, 1200}},
    {1, 2, 0x4, 4, {220, 360, 450, 500}},
    {4, 4, 0x200, 15, {900, 1500, 1800, 2400}},
};
// Catches a missing or surplus row, since the reset indexes this array with each level up to
// LEVEL_COUNT.
static_assert(std::size(levelRows) == LEVEL_COUNT, "one row per level");

// Lap courses: box area, start line (whole units) and the boxes' order.
struct LapRow {
    uint8_t level;
    uint16_t lapArea[4];
    // Two corners, the smaller coordinates first: level 0 runs from 351, 1499 to 489, 1550.
    int16_t startLine[4];
    // A permutation of 0 to 3, so each of the four boxes appears once.
    uint8_t boxOrder[4];
};

// Rows are found by their level field, not by position, and the reset uses that field as an index
// without checking it, so it must stay below LEVEL_COUNT. The same holds for the other sparse
// tables.
constexpr LapRow lapRows[] = {
    {0, {0, 400, 1000, 2000}, {351, 1499, 489, 1550}, {2, 3, 1, 0}},
    {11, {0, 0, 13000, 10600}, {6764, 4334, 6884, 4354}, {1, 3, 2, 0}},
    {20, {0, 0, 8000, 8000}, {4306, 3600, 4406, 3620}, {1, 3, 2, 0}},
    {21, {0, 0, 4000, 4000}, {1480, 1600, 1620, 1630}, {0, 2, 3, 1}},
    {22, {0, 0, 4000, 4000}, {1625, 1764, 1745, 1804}, {0, 1, 3, 2}},
    {25, {0, 0, 4000, 4000}, {1365, 1813, 1524, 1832}, {0, 2, 3, 1}},
    {27, {0, 0, 6000, 6000}, {3100, 2860, 4060, 2880}, {1, 3, 2, 0}},
    {28, {0, 0, 8000, 10000}, {4500, 5583, 5520, 5603}, {0, 1, 2, 3}},
    {35, {0, 0, 16100, 7900}, {7000, 3300, 7020, 3580}, {0, 2, 3, 1}},
    {41, {0, 0, 4000, 4000}, {1680, 1897, 1800, 1947}, {0, 2, 3, 1}},
    {42, {0, 0, 4000, 4000}, {1305, 1819, 1505, 1859}, {0, 2, 3, 1}},
    {43, {0, 0, 10000, 10000}, {3653, 5610, 4453, 5690}, {2, 3, 1, 0}},
    {46, {0, 0, 10000, 8000}, {5180, 2060, 5260, 2700}, {1, 3, 2, 0}},
    {47, {0, 0, 10000, 8000}, {5180, 2060, 5260, 2700}, {1, 3, 2, 0}},
    {51, {0, 0, 6000, 6000}, {3100, 2860, 4060, 2880}, {1, 3, 2, 0}},
    {56, {0, 0, 5400, 5400}, {3431, 2684, 4041, 2744}, {1, 3, 2, 0}},
};

// A pair of values per level; the levels not listed read the default.
struct PairRow {
    uint8_t level;
    int16_t values[2];
};

constexpr int16_t kHeightBandDefault[2] = {0, 0};
constexpr int16_t kHeightBandLow[2] = {0, 320};
// Levels sharing the one band {0, 320}. None of them is also in heightBandRows; if one were, the
// row there would win because it is applied later.
constexpr uint8_t kHeightBandLowLevels[] = {30, 31, 32, 33, 34, 39, 42, 43, 44, 45, 46, 47, 48, 49, 50, 53, 55, 56, 57, 58};
constexpr PairRow heightBandRows[] = {
    {0, {140, 500}}, {4, {320, 800}}, {10, {0, 600}},   {13, {0, 1000}}, {16, {180, 800}},
    {19, {180, 800}}, {29, {0, 820}}, {36, {0, 1200}}, {37, {550, 1500}}, {38, {0, 500}},
    {40, {40, 350}},  {52, {0, 3000}}, {54, {300, 620}}, {59, {0, 2000}},
};

constexpr PairRow reservedPairRows[] = {
    {3, {93, 375}}, {6, {60, 200}}, {12, {560, 760}}, {29, {200, 620}}, {40, {50, 350}}, {53, {100, 350}},
};

// The lowest value an int16_t can hold, so no 16-bit height lies below it.
constexpr int16_t kNoFallHeight = -32768;
constexpr uint8_t kFallHeightLevel = 54;
constexpr int16_t kFallHeight = 260;

struct StartRow {
    uint8_t level;
    int16_t position[3];
};

constexpr int16_t kObject254Default[3] = {1000, 500, 1000};
constexpr StartRow object254Rows[] = {
    {0, {1380, 218, 5018}},   {1, {937, 406, 2812}},    {26, {937, 406, 2812}},  {2, {3111, 700, 7335}},
    {3, {1462, 612, 4128}},   {4, {1956, 600, 3416}},   {5, {2289, 480, 5076}},  {9, {3591, 600, 5575}},
    {10, {1337, 506, 4312}},  {12, {3350, 1000, 8490}}, {13, {3000, 1500, 11650}}, {14, {5000, 450, 6500}},
    {15, {2280, 500, 6547}},  {16, {6311, 800, 7559}},  {17, {1800, 800, 5800}}, {18, {751, 250, 4500}},
    {29, {5571, 400, 9539}},  {33, {1900, 350, 3640}},  {57, {1571, 218, 4865}}, {58, {4500, 700, 7360}},
};

// The camera's pull-back: on, largest distance, step, obstacle radius.
struct CameraRow {
    uint8_t level;
    int32_t max;
    int16_t step;
    uint16_t radius;
};

constexpr CameraRow cameraRows[] = {
    {2, 625, 350, 200}, {13, 625, 350, 200}, {15, 625, 350, 200}, {16, 625, 350, 200}, {29, 625, 350, 200},
    {53, 625, 350, 200}, {9, 425, 350, 200}, {11, 275, 350, 100}, {17, 250, 350, 200},
};

// The player's game state from which the main levels take their timed form
// on the world map.
constexpr uint8_t kTimedFormState = 11;
constexpr uint8_t kKindMain = 1;
// No constant row has this bit; it enters the table only through set_level_kinds_by_game_state.
constexpr uint8_t kKindTimed = 128;

} // namespace

LevelInfo levelInfo[LEVEL_COUNT];

// Rebuilds every record in two passes: base values and defaults for all levels, then the sparse
// tables over them. The order matters, because running the first pass last would wipe the
// overrides. A reset also returns timed levels to kind 1, so set_level_kinds_by_game_state has to
// run again if the timed form is wanted.
void level_table_reset()
{
    for (int level = 0; level < LEVEL_COUNT; level++) {
        const LevelRow &row = levelRows[level];
        // Starting from a fresh record rather than the existing entry drops anything written at
        // run time, including in fields that no table sets for this level.
        LevelInfo info{};
        info.kind = row.kind;
        info.stage = row.stage;
        info.vehicleMask = row.vehicleMask;
        info.count = row.count;
        for (int i = 0; i < 4; i++)
            info.limits[i] = row.limits[i];
        info.heightBand[0] = kHeightBandDefault[0];
        info.heightBand[1] = kHeightBandDefault[1];
        info.fallHeight = level == kFallHeightLevel ? kFallHeight : kNoFallHeight;
        for (int i = 0; i < 3; i++)
            info.object254Start[i] = kObject254Default[i];
        levelInfo[level] = info;
    }
    for (const LapRow &row : lapRows) {
        LevelInfo &info = levelInfo[row.level];
        for (int i = 0; i < 4; i++) {
            info.lapArea[i] = row.lapArea[i];
            info.startLine[i] = row.startLine[i];
            info.boxOrder[i] = row.boxOrder[i];
        }
    }
    // Replaces the {0, 0} default from the first pass; levels in neither band table keep that
    // default.
    for (uint8_t level : kHeightBandLowLevels) {
        levelInfo[level].heightBand[0] = kHeightBandLow[0];
        levelInfo[level].heightBand[1] = kHeightBandLow[1];
    }
    for (const PairRow &row : heightBandRows) {
        levelInfo[row.level].heightBand[0] = row.values[0];
        levelInfo[row.level].heightBand[1] = row.values[1];
    }
    for (const PairRow &row : reservedPairRows) {
        levelInfo[row.level].reserved1[0] = row.values[0];
        levelInfo[row.level].reserved1[1] = row.values[1];
    }
    // Levels without a row keep the default start of 1000, 500, 1000.
    for (const StartRow &row : object254Rows)
        for (int i = 0; i < 3; i++)
            levelInfo[row.level].object254Start[i] = row.position[i];
    for (const CameraRow &row : cameraRows) {
        LevelInfo &info = levelInfo[row.level];
        // Set only for listed levels, so having a row is what turns the pull-back on.
        info.cameraPullBack = 1;
        info.cameraPullBackMax = row.max;
        info.cameraPullBackStep = row.step;
        info.cameraPullBackRadius = row.radius;
    }
}

// Returns the current kind, which may be the timed one. An out-of-range level gives 0, which
// matches no kind bit.
uint8_t level_info_kind(int32_t level)
{
    return level >= 0 && level < LEVEL_COUNT ? levelInfo[level].kind : 0;
}

// Works in both directions: on the world map with a state of 11 or more the main levels become
// 128, and any other call turns them back to 1. It must therefore be called again when the mode or
// the state changes.
void set_level_kinds_by_game_state()
{
    // The mask keeps the player index within 0 to 3.
    uint8_t state = players[playerNumber & 3][PLAYER_GAME_STATE];
    uint8_t kind = state >= kTimedFormState && loop_done == MODE_WORLD_MAP ? kKindTimed : kKindMain;
    // Testing for either bit also finds levels switched by an earlier call; testing for the main
    // bit alone would leave them timed for good. Other kinds are left as they are.
    for (LevelInfo &info : levelInfo)
        if (info.kind & (kKindMain | kKindTimed))
            info.kind = kind;
}

// Grades a time from 4 (best) down to 1, with 5 for no medal or an invalid level, so a larger
// result is not always better. Limits are inclusive. With level 0's limits 140, 250, 300 and 400,
// a time of 250 gives 3, 251 gives 2, 301 gives 1 and 401 gives 5.
uint8_t medal_for_time(int32_t level, uint32_t tenths, uint8_t game_state)
{
    if (level < 0 || level >= LEVEL_COUNT)
        return 5;
    const uint16_t *limits = levelInfo[level].limits;
    // The top grade needs a state above 11, while the timed form already starts at 11. At state 11
    // a time of 140 on level 0 falls through to the next test and gives 3.
    if (tenths <= limits[0] && game_state > kTimedFormState)
        return 4;
    if (tenths <= limits[1])
        return 3;
    if (tenths <= limits[2])
        return 2;
    if (tenths > limits[3])
        return 5;
    return 1;
}

namespace {

// The table holds its shipped rows from program start.
struct LevelTableStart {
    // levelInfo is defined earlier in the same source file, so it is initialised before this
    // constructor fills it. Static constructors in other source files have no such guarantee and
    // may run before the table is filled.
    LevelTableStart() { level_table_reset(); }
} levelTableStart;

} // namespace
