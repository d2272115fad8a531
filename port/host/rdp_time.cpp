#include "port/host/rdp_time.h"

namespace {

struct RdpTime {
    double scale;
    uint64_t accumulated;  // ns
};
RdpTime rdp_time;

}  // namespace

void rdp_time_set_scale(double scale) { rdp_time.scale = scale; }

void rdp_time_reset() { rdp_time.accumulated = 0; }

bool rdp_time_enabled() { return rdp_time.scale != 0.0; }

uint64_t rdp_time_add(uint64_t cost)
{
    double scaled = (double)cost * rdp_time.scale;
    // A negative or non-finite scale models no delay rather than wrapping.
    if (scaled > 0.0 && scaled < 1.8e19)
        rdp_time.accumulated += (uint64_t)scaled;
    return rdp_time.accumulated;
}

uint64_t rdp_time_take()
{
    uint64_t t = rdp_time.accumulated;
    rdp_time.accumulated = 0;
    return t;
}
