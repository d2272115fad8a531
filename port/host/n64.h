// The N64 OS layer: the calls the main loop makes.
#pragma once

#include <cstdint>

// Delivers OS event `event` to the queue set for it (dropped when full).
void n64_post_event(int32_t event);

// Delivers every DMA completion and timer due at `now_counts`; returns the
// earliest pending deadline in counts, or all ones when nothing is pending.
uint64_t n64_service_timers(uint64_t now_counts);
