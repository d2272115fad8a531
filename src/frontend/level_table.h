// The level table: what the game knows of each of its 60 levels before the
// level file loads (kind, opening stage, vehicles, objective count, medal
// time limits). The lap-course and camera columns are filled by the front
// end's own module.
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

// Tests: the rows back to the table as shipped.
void level_table_reset();
