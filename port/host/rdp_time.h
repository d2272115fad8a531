// The modelled RDP time: graphics tasks add their cost, the DP hand-off takes it.
#pragma once

#include <cstdint>

// Start-up: the PORT_RDP_SCALE setting (0 means no modelled delay).
void rdp_time_set_scale(double scale);
// Clears the accumulator (tests).
void rdp_time_reset();

// Whether a scale is set: the interpreter then counts covered pixels.
bool rdp_time_enabled();
// Adds cost x scale, truncated to whole nanoseconds; returns the accumulator.
uint64_t rdp_time_add(uint64_t cost);
// Returns the accumulator and empties it.
uint64_t rdp_time_take();
