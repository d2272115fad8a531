// The buildings' drawing. Built so far: the heading between two points, which
// the drawing's angle ranges and the collision passes share, and the level-50
// switch-building rule.
#pragma once

#include <cstdint>

// The 12-bit heading from (x1, z1) to (x2, z2) (heading 0 along +z, 1024
// along +x), by the table arcsine of the single-precision ratio; 0 when the
// points are equal.
int32_t heading_between(int32_t x1, int32_t z1, int32_t x2, int32_t z2);

// True on level 50 while the player has not completed it: the level's
// kind-56 building is left alone.
int32_t level_50_check();
