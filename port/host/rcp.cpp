/*
 * Runs audio and graphics tasks synchronously and posts the events that stand for the hardware
 * finishing them. Graphics work goes through rcp_run_graphics, either straight from rcp_task_start
 * or later, when rcp_dp_set_status lifts a freeze. The state in rcp carries the freeze, the held
 * tasks and a pending DP event between those calls. Task work goes through a replaceable call
 * table, while the AI buffer calls go directly to the audio output.
 */
#include "port/host/rcp.h"

#include "port/host/audio.h"
#include "port/host/audio_ucode.h"
#include "port/host/gfx.h"
#include "port/host/host.h"
#include "port/host/rdp_time.h"

#include <iterator>

uint32_t viClock = VI_CLOCK_NTSC;

namespace {

constexpr int rcp_hold_size = 4;
constexpr uint32_t rcp_min_divider = 132;

// A graphics task held while the DP is frozen.
struct RcpHeldTask {
    // Only the pointers are kept, so the list and microcode must stay valid until the freeze is
    // lifted.
    void *list;
    uint32_t size;
    const void *ucode;
};

struct Rcp {
    uint8_t frozen;
    RcpHeldTask held[rcp_hold_size];
    int held_count;
    int dp_pending;
    uint64_t dp_pending_cost;  // ns
    const void *level_cell_ucode;
};

Rcp rcp;

const RcpCalls rcp_real_calls = {gfx_run_task, rdp_time_take, audio_ucode_run,
                                 audio_set_dac_rate};

const RcpCalls *rcp_calls = &rcp_real_calls;

// Runs a graphics task to its end and posts its events.
void rcp_run_graphics(void *list, uint32_t size, const void *ucode)
{
    // The null test comes first so that, with no level-cell microcode set, a task whose ucode is
    // null still counts as normal.
    int normal = !(rcp.level_cell_ucode && ucode == rcp.level_cell_ucode);
    int full_sync = rcp_calls->gfx_run_task(reinterpret_cast<uint64_t>(list), static_cast<int>(size), 0, normal);
    uint64_t cost = rcp_calls->rdp_time_take();
    host_post_event(EVENT_SP);
    if (!full_sync)
        return;
    if (!rcp.frozen) {
        host_post_event_at(EVENT_DP, host_time_ns() + cost);
        return;
    }
    rcp.dp_pending = 1;
    rcp.dp_pending_cost = cost;
}

} // namespace

void rcp_reset(void)
{
    // Forgets the level-cell microcode too, but leaves the call table and viClock alone.
    rcp = Rcp{};
}

void rcp_set_calls(const RcpCalls *calls)
{
    rcp_calls = calls ? calls : &rcp_real_calls;
}

void rcp_set_level_cell_ucode(const void *ucode)
{
    rcp.level_cell_ucode = ucode;
}

void rcp_task_start(const RspTask *task)
{
    switch (task->type) {
    case RSP_TASK_AUDIO:
        rcp_calls->audio_ucode_run(task->data_ptr, task->data_size, task->ucode_data);
        host_post_event(EVENT_SP);
        return;
    case RSP_TASK_GRAPHICS:
        if (rcp.frozen && rcp.held_count < rcp_hold_size) {
            rcp.held[rcp.held_count++] = RcpHeldTask{task->data_ptr, task->data_size, task->ucode};
            return;
        }
        rcp_run_graphics(task->data_ptr, task->data_size, task->ucode);
        return;
    default:
        host_post_event(EVENT_SP);
        return;
    }
}

void rcp_dp_set_status(uint32_t bits)
{
    if (bits & DP_SET_FREEZE)
        rcp.frozen = 1;
    // Clear is handled after set, so a word with both bits ends unfrozen.
    if (!(bits & DP_CLEAR_FREEZE))
        return;
    // Unfrozen before the held tasks run, so their DP events are scheduled directly instead of
    // becoming pending.
    rcp.frozen = 0;
    int count = rcp.held_count;
    rcp.held_count = 0;
    for (int i = 0; i < count; i++)
        rcp_run_graphics(rcp.held[i].list, rcp.held[i].size, rcp.held[i].ucode);
    if (rcp.dp_pending) {
        rcp.dp_pending = 0;
        // The cost counts from the unfreeze, not from when the task ran.
        host_post_event_at(EVENT_DP, host_time_ns() + rcp.dp_pending_cost);
    }
}

uint32_t rcp_dp_get_status(void)
{
    return rcp.frozen ? DP_STATUS_FROZEN : 0;
}

int rcp_held_count(void)
{
    return rcp.held_count;
}

int32_t rcp_ai_set_frequency(uint32_t rate)
{
    // Single precision, as the SDK computes it; a rate of 0 gives no divider.
    if (rate == 0)
        return -1;
    // Adding 0.5 before the truncation rounds to nearest: at the NTSC clock, 32000 gives 1521.8,
    // so divider 1521 and a returned rate of 32006.
    float quotient = static_cast<float>(viClock) / static_cast<float>(rate) + 0.5f;
    uint32_t divider = static_cast<uint32_t>(quotient);
    if (divider < rcp_min_divider)
        return -1;
    rcp_calls->audio_set_dac_rate(divider);
    return static_cast<int32_t>(viClock / divider);
}

int32_t rcp_ai_set_next_buffer(void *buffer, uint32_t size)
{
    return audio_ai_set_next_buffer(buffer, size);
}

uint32_t rcp_ai_get_length(void)
{
    return audio_ai_get_length();
}

uint32_t rcp_ai_get_status(void)
{
    return audio_ai_get_status();
}
