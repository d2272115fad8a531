// Level results: a level's statistics turned into a medal, best times,
// units and stars in the current player's record, and the results window's
// name and time lines.
#pragma once

#include "port/host/gfx_command.h"
#include "src/sprites.h"

#include <cstdint>

// The results' own record: the two window lines, the time line's style
// (1152 plain, 1156 new record, 1412 new record stored), the best vehicle's
// picture set (0 none) and the sprite slot its icon was loaded into
// (SPRITE_NONE none) and the window's colour pair (0-3). Whether a result
// raised the star count goes to the caller through results_compute.
constexpr int RESULTS_LINE_BYTES = 32;
struct Results {
    char nameLine[RESULTS_LINE_BYTES];
    char timeLine[RESULTS_LINE_BYTES];
    uint16_t timeStyle;
    uint8_t iconSet;
    uint8_t iconSlot = SPRITE_NONE;
    uint8_t colourPair;
};
extern Results results;

// The level's results for slot playerNumber and level levelno, from
// levelStatusNew and levelStatusOld. won: completed on this visit; store:
// written into the record (units, stars, points, vehicle, times, state).
// *promotion is 1 when the star count went up (at most one star a result).
// Returns the medal (1-4, 5 completed without one, 0 none).
uint8_t results_compute(uint8_t *promotion, int32_t won, int32_t store);

// The time-based part of every kind but 1: offers a lap level's run as the
// ghost, keeps the chosen vehicle's time when it is better, sets the time
// line, its style, the icon and the window colours. Returns the medal.
uint8_t keep_best_vehicle_time(int32_t level, int32_t won, int32_t store);

// The best vehicle's icon at (24, 100), as the best times place theirs;
// nothing when the last result loaded none.
GfxCommand *draw_results_icon(GfxCommand *p);

// Tests: the record cleared.
void results_reset();
