// Seam: replaced by host_time_ns and host_count (port/host/host.h) when the
// main loop's clocks land. Until then time is a plain counter tests set.
#pragma once

#include <cstdint>

inline uint64_t clock_seam_time_ns = 0;

inline uint64_t host_time_ns_seam()
{
    return clock_seam_time_ns;
}

inline uint64_t host_count_seam()
{
    return clock_seam_time_ns * 3 / 64;
}
