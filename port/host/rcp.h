// The SP, DP and AI hand-off. The RSP and RDP are host code that runs at
// once inside the task start, on the calling game thread; what is modelled
// is timing: the SP event at once, the DP event after the task's RDP cost,
// and the DP freeze that holds graphics tasks until it is lifted. The AI
// hands the game's sample buffers to the host's audio output.
#pragma once

#include "port/sdk/os_io.h"

#include <cstdint>

// What the hand-off calls outside itself; tests put scripted ones in place.
struct RcpCalls {
    int (*gfx_run_task)(uint64_t list, int size, int reserved, int normal);
    uint64_t (*rdp_time_take)(void);
    void (*audio_ucode_run)(void *list, uint32_t size, void *ucode_data);
    void (*audio_set_dac_rate)(uint32_t divider);
};

// Tests: not frozen, nothing held or pending.
void rcp_reset(void);

// Installs a call table; null restores the real entry points.
void rcp_set_calls(const RcpCalls *calls);

// The game's level-cell test microcode: its tasks run without frame
// interpolation (normal flag 0). Called by the level drawing's cell test
// when it lands (issue L2); until then no task is recognised as one.
void rcp_set_level_cell_ucode(const void *ucode);

// osSpTaskStartGo: audio tasks run the audio command list; graphics tasks
// run the display list, or are held (up to 4) while the DP is frozen. The SP
// event is posted at once; the DP event after a full sync, at now + the
// task's RDP cost (pending while frozen).
void rcp_task_start(const RspTask *task);

// osDpSetStatus: 0x8 freezes the DP; 0x4 unfreezes it and runs the held
// tasks in order, then posts a pending DP event.
void rcp_dp_set_status(uint32_t bits);

// osDpGetStatus: 2 while frozen, else 0.
uint32_t rcp_dp_get_status(void);

// The tasks held while frozen (tests).
int rcp_held_count(void);

// The VI clock the AI's divider is taken from: 48681812 Hz at load; the
// audio manager sets the clock of the other TV types when the type is not 1.
constexpr uint32_t VI_CLOCK_NTSC = 48681812;
extern uint32_t viClock;

// osAiSetFrequency: the DAC divider for the rate from the VI clock; -1 when
// below 132 (nothing changes), else the rate it gives.
int32_t rcp_ai_set_frequency(uint32_t rate);

// The AI's buffer calls, forwarded to the audio output.
int32_t rcp_ai_set_next_buffer(void *buffer, uint32_t size);
uint32_t rcp_ai_get_length(void);
uint32_t rcp_ai_get_status(void);
