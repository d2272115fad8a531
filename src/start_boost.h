// The start boost: a turbo the start light grants for a well-timed start.
// The driven vehicle's module tests the start light's flag in its update
// and, when it is set, calls apply_start_boost once.
#pragma once

#include <cstdint>

struct DiggerState;

// Sound 85 (not when the next mode is the attract demo's 64), the speed
// set to v + (v >> 1) with v the driven kind's forward speed limit, the
// flag cleared, the blur started (6 passes, strength 0.25, duration 100)
// and held on.
void apply_start_boost(DiggerState *state);
