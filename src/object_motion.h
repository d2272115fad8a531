// Motion of the placed objects that move by themselves: bob, orbit, a
// closed spline path (floating on the water or in the air), a corridor
// runner that picks its turns by where the player is, and a delayed turn.
// The building drawing calls it each frame for each such object.
#pragma once

#include <cstdint>

struct BuildingList;
union Mtx;

// A motion's state: three words, zero when the object is placed.
struct MotionState {
    int32_t counter;   // bob counter, orbit unused, spline phase, runner direction, turn start time
    int32_t angle;     // orbit and runner angle (degrees), spline segment, turn angle
    int32_t waypoint;  // the runner's last waypoint (-1 none); the turn's started flag
};
static_assert(sizeof(MotionState) == 12, "a motion state is three words");

// The motion of type (1 bob, 2 orbit, 3 spline path, 4 corridor runner, 5
// delayed turn; others none) with parameter for the object based at (x, y,
// z) (position units). now holds the object's current position on entry
// and its displaced position on return. The model matrix, the motion
// matrix then the translation to the base (the base height counts as 0 on
// a path floating on the water), goes to matrix, and slot_a and slot_b each
// get the command that pushes it.
void move_animated_object(int32_t x, int32_t y, int32_t z, int32_t type, Mtx *matrix, uint8_t *state,
                          BuildingList *slot_a, BuildingList *slot_b, int32_t parameter, int32_t now[3]);

// The spline path's displacement (whole units) for row at segment and
// phase (0-999), without advancing, and its angles (degrees).
void spline_path_point(int32_t row, int32_t segment, int32_t phase, int32_t out[3], int32_t angles[3]);
