// Entry points of the game's modules that are not built yet, each a thin
// seam named after what replaces it. Each one goes when its module lands.
#pragma once

#include <cstdint>

// The level's per-run words at the end of its set-up: the per-level
// counters the level features keep.
void init_level_run_words(const int32_t position[3]);

// Seam: replaced by !port_no_autostart() once the scripted runs' frame
// budgets allow the attract demo to wait for its pop-ups.
int32_t port_autostart_or_replay();

// What the chase camera reads of the level's objects, targets, sequences
// and pop-up windows (positions in position units).
void marked_target_point(int32_t out[3]);
void nearest_target_position(int32_t out[3]);
void course_point(float out[3]);
int32_t start_view_height_offset();
