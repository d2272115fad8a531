// The host's clocks, the retrace main loop with its pacing, and the two ways
// host code posts OS events to the game: the host event FIFO and host timers.
#pragma once

#include <cstdint>

// A retrace: 16666666 ns of host or virtual time.
constexpr uint64_t HOST_RETRACE_NS = 16666666;

// Where the host reads its monotonic clock and sleeps. Tests install a fake
// one; the default is clock_gettime and nanosleep.
struct HostClock {
    uint64_t (*now_ns)(void);      // monotonic, any epoch
    void (*sleep_ns)(uint64_t ns);
};

// Everything the loop calls outside itself. The default table holds the real
// entry points; tests put scripted ones in their place.
struct HostLoopCalls {
    int (*thread_run_one)(void);
    int (*thread_spinning_now)(void);
    int (*thread_woken_ready)(void);
    void (*n64_post_event)(int32_t event);
    uint64_t (*n64_service_timers)(uint64_t now_counts);
    void (*n64_vi_retrace)(void);
    int (*replay_active)(void);
    int (*replay_retrace_due)(void);
    int (*replay_may_retrace)(void);
    void (*replay_give_retrace)(void);
    void (*window_present)(void);
    void (*window_present_late)(void);
    void (*window_present_between)(double fraction);
    void (*window_present_held)(void);
    int (*window_holds_picture)(void);
    int (*window_should_quit)(void);
    void (*hd_text_step)(void);
    int (*gfx_interp_pass_count)(void);
    int (*gfx_gl_gpu_behind)(void);
    uint32_t (*game_frame_count)(void);
};

// What the loop has done, for tests and benchmarks.
struct HostStats {
    uint64_t passes;
    uint64_t retraces;
    uint64_t sleeps;        // host sleeps (real and paced time)
    uint64_t clock_reads;   // monotonic clock reads
    uint64_t time_jumps;    // virtual-time jumps to a deadline
};

// Figures of the pacing that the performance report prints.
struct HostPacing {
    uint32_t time_dropped;  // paced-clock rebases
    int queued;             // queued-present mode
    uint64_t queued_presents;
    uint64_t queued_after_slot;
};

// Start-up

// Clears every host state (tests start clean with it).
void host_reset(void);

// Installs a clock source or a loop-call table; null restores the default.
void host_set_clock(const HostClock *clock);
void host_set_loop_calls(const HostLoopCalls *calls);

// The table of the real entry points (to copy and change a few).
const HostLoopCalls *host_real_loop_calls(void);

// Records the start epoch from the monotonic clock.
void host_clock_start(void);

// Clocks

// Nanoseconds since start: virtual time in deterministic and paced runs,
// else the monotonic clock since the start epoch.
uint64_t host_time_ns(void);

// The N64 count: host_time_ns() x 3 / 64 (46.875 MHz).
uint64_t host_count(void);

// The monotonic clock's raw reading (ns).
uint64_t host_monotonic_ns(void);

// The deterministic flag (--deterministic, --replay); whether load waits are "n64".
int host_is_deterministic(void);
int host_load_waits(void);

// Events

// Appends an OS event to the FIFO that the loop delivers at its next pass
// (dropped when 32 are queued); returns the count before the call.
int host_post_event(int32_t event);

// Posts the event when host_time_ns() reaches `due_ns`: at once when that has
// passed or all 16 host timers are in use (as host_post_event), else as a host
// timer, returning the new timer count.
int host_post_event_at(int32_t event, uint64_t due_ns);

// The main loop

// Runs retraces until the window asks to quit.
void host_run(void);

// Queued mode: presents the held picture when its due time, minus `advance_ms`,
// has come (returns 0); else returns the ms still to wait (`advance_ms` when
// nothing is held).
double host_present_queued(double advance_ms);

// Paced mode: sleeps until virtual time `target_ns` on the host clock and sets
// the virtual time to it; more than four steps behind, rebases the clock.
void host_sleep_until(uint64_t target_ns, uint64_t step_ns, int at_retrace);

// Every controller read: the pacing CSV (PORT_PACE), the digest and the
// dumps (PORT_DUMP).
void host_on_controller_read(void);

// The most in-between images a frame (99 = no limit), lowered with PORT_ADAPT.
int host_interp_limit(void);

// Reports
const HostStats *host_stats(void);
HostPacing host_pacing(void);
