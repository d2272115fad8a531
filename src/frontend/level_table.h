// The level table: what the game knows of each of its 60 levels before the
// level file loads (kind, opening stage, vehicles, objective count, medal
// time limits, the lap course, heights, level object 254's start and the
// camera's pull-back). Only the main levels' kinds change at run time.
#pragma once

#include "src/load.h"

#include <cstdint>

struct LevelInfo {
    uint8_t kind;
    uint8_t stage;
    uint16_t lapArea[4];
    int16_t startLine[4];
    uint8_t boxOrder[4];
    uint8_t reserved0[2];
    uint32_t count;
    int16_t heightBand[2];
    int16_t reserved1[2];
    int16_t fallHeight;
    int16_t object254Start[3];
    uint32_t vehicleMask;
    uint16_t limits[4];  // the last is the level's time limit
    uint8_t cameraPullBack;
    uint8_t reserved2[3];
    int32_t cameraPullBackMax;
    int16_t cameraPullBackStep;
    uint16_t cameraPullBackRadius;
};
static_assert(sizeof(LevelInfo) == 68, "a LevelInfo row is 68 bytes");

extern LevelInfo levelInfo[LEVEL_COUNT];

// A level's kind byte as the table holds it now; 0 for a number outside
// 0-59.
uint8_t level_info_kind(int32_t level);

// Main levels (kind 1 or 128) read 128, their timed form, while the world
// map is entered (loop_done) by a player at game state 11 or above; else 1.
void set_level_kinds_by_game_state();

// The medal (1-3 lowest to highest, 4 the top medal, 5 none) a time in
// tenths earns on a level; each limit is inclusive, the top medal needs a
// game state above 11.
uint8_t medal_for_time(int32_t level, uint32_t tenths, uint8_t game_state);

// Tests: the rows back to the table as shipped.
void level_table_reset();
