// Best times: for the current level, the four saved games' times grouped
// by vehicle (four ranked rows a vehicle, the groups by their best time),
// shown as the rows of window 22.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

constexpr int BEST_TIMES_GROUPS = 16;
constexpr int BEST_TIMES_ROWS = 4 * BEST_TIMES_GROUPS;
constexpr int BEST_TIMES_TEXT_BYTES = 32;

// The rows' owners (4 none), each group's vehicle kind, the row count, the
// rows' texts and the vehicle icons' first sprite slot.
struct BestTimes {
    uint8_t owners[BEST_TIMES_ROWS];
    uint8_t groups[BEST_TIMES_GROUPS];
    uint32_t rows;
    char (*texts)[BEST_TIMES_TEXT_BYTES];
    uint8_t icons;
};
extern BestTimes bestTimes;

// Reads the saved games' times of levelno (blocking on the save thread for
// each) and builds window 22's rows; then marks them and loads the icons.
void best_times_build();
// Each row's highlight and colour pair from its owner.
void best_times_mark_rows();
// Z or R: the next player owning a row becomes playerNumber.
void best_times_refresh();
// The icon of the highlighted row's vehicle (none on a timed main level).
GfxCommand *draw_best_times(GfxCommand *p);

// Tests: cleared.
void best_times_reset();
