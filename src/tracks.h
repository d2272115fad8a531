// Tyre tracks: dark translucent strips behind the wheels, one or two per
// vehicle, kept in an 80-entry ring whose oldest entries fade once it holds
// more than 70. The vehicle modules add a point each frame their wheels
// touch the ground; a frame without a call ends the strip. Some areas of
// eleven levels take no tracks.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

#include <cstdint>

constexpr int TRACK_ENTRIES = 80;
constexpr int TRACK_LIST_COMMANDS = 394;

struct TrackEntry {
    int16_t points[4][3];   // whole units: the first strip's edges, then the second's
    uint8_t alpha[2];
    uint8_t gap;            // 1: not part of a strip
    uint8_t style;          // 0 two strips, else one
};

struct TrackMarks {
    TrackEntry ring[TRACK_ENTRIES];
    uint8_t oldest, newest; // newest: the current entry, not yet committed
    uint8_t segment;        // frames into the current segment
    int32_t lastFrame;      // the level frame of the last call; -1 none
    Vtx vertices[2][TRACK_ENTRIES * 4];
    GfxCommand list[2][TRACK_LIST_COMMANDS];
};
extern TrackMarks trackMarks;

// Level start: an empty ring.
void reset_track_marks();

// A wheel point of the vehicle at (x, y, z) (position units) heading
// heading: the wheels' offsets (whole units before turning), the strips'
// half width (whole units, low byte), their alphas and style. A point is
// committed every segment_frames calls on consecutive frames; a point in a
// no-track zone of the level records nothing.
void add_track_mark(int32_t segment_frames, int32_t y, int32_t left_dx, int32_t left_dz, int32_t right_dx,
                    int32_t right_dz, int32_t x, int32_t z, int32_t heading, int32_t half_width, int32_t alpha1,
                    int32_t alpha2, int32_t style);

// Fades the oldest entries of a ring fuller than 70, then draws the strips
// into the parity's sub-list and calls it from the list.
GfxCommand *draw_track_marks(GfxCommand *list, int32_t parity);

// Entries held (committed, up to the current one).
int32_t track_marks_held();
