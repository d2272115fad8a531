/*
 * Runs the game's machine from one loop: host_run passes on events, services timers and runs
 * threads until a retrace falls due, then presents the picture and gives the game its retrace. The
 * settings choose the time: a virtual clock that jumps between deadlines, a virtual clock held to
 * the host's by sleeping, or the host clock itself. The functions share one static HostState, in
 * which the pacing code turns measured lateness into an in-between image limit and a choice of
 * direct or queued presents. Replacement clocks, call tables and host_clock_start belong before
 * host_run; host_reset undoes them all.
 */
#include "port/host/host.h"

#include "port/host/audio.h"
#include "port/host/digest.h"
#include "port/host/file.h"
#include "port/host/gfx_gl.h"
#include "port/host/gfx_interp.h"
#include "port/host/n64.h"
#include "port/host/perf.h"
#include "port/host/port.h"
#include "port/host/replay.h"
#include "port/host/hd_text.h"
#include "port/host/thread.h"
#include "port/host/vi.h"
#include "port/host/window.h"
#include "src/master_switch.h"
#include "src/sched.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int host_fifo_size = 32;
constexpr int host_timer_count = 16;
constexpr uint64_t host_never = UINT64_MAX;
constexpr uint64_t host_half_retrace_ns = 8333333;
constexpr uint64_t host_quarter_retrace_ns = 4166666;
constexpr uint64_t host_skip_ahead_ns = 83333330;      // five retraces
constexpr uint64_t host_min_sleep_ns = 50000;
constexpr int host_pacing_window = 120;                // retraces
// Stands for no limit as a plain large number, so std::min with the pass count needs no special
// case.
constexpr int host_interp_no_limit = 99;
constexpr double host_late_ms = 2.0;
constexpr double host_slow_work_ms = 13.3333328;
constexpr double host_queue_calm_ms = 20000.0;

uint64_t host_system_now_ns(void)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// timespec wants tv_nsec below one second, hence the split: 1500000000 ns becomes 1 s and
// 500000000 ns. A signal can end nanosleep early and the rest is not slept; in real time the loop
// reads the clock again on its next pass anyway.
void host_system_sleep_ns(uint64_t ns)
{
    timespec span;
    span.tv_sec = static_cast<time_t>(ns / 1000000000u);
    span.tv_nsec = static_cast<long>(ns % 1000000000u);
    nanosleep(&span, nullptr);
}

uint32_t host_game_frame_count(void)
{
    return levelFrameCount;
}

const HostClock host_system_clock = {host_system_now_ns, host_system_sleep_ns};

// The loop reaches the rest of the port through this table, so host_set_loop_calls can put other
// functions in place of all of these at once.
const HostLoopCalls host_real_calls = {
    .thread_run_one = thread_run_one,
    .thread_spinning_now = thread_spinning_now,
    .thread_woken_ready = thread_woken_ready,
    .n64_post_event = n64_post_event,
    .n64_service_timers = n64_service_timers,
    .n64_vi_retrace = n64_vi_retrace,
    .replay_active = replay_active,
    .replay_retrace_due = replay_retrace_due,
    .replay_may_retrace = replay_may_retrace,
    .replay_give_retrace = replay_give_retrace,
    .window_present = window_present,
    .window_present_late = window_present_late,
    .window_present_between = window_present_between,
    .window_present_held = window_present_held,
    .window_holds_picture = window_holds_picture,
    .window_should_quit = window_should_quit,
    .hd_text_step = hd_text_step,
    .gfx_interp_pass_count = gfx_interp_pass_count,
    .gfx_gl_gpu_behind = gfx_gl_gpu_behind,
    .game_frame_count = host_game_frame_count,
};

struct HostTimer {
    int32_t event;
    uint64_t due_ns;
};

struct HostState {
    const HostClock *clock = &host_system_clock;
    const HostLoopCalls *calls = &host_real_calls;
    HostStats stats;

    // Clocks
    uint64_t start_ns;          // the monotonic clock at start
    // The game's time in deterministic and paced mode. Only host_run and host_sleep_until move it,
    // so it stands still while threads run.
    uint64_t virtual_ns;
    // Grows when host_sleep_until gives up on lost time, so a virtual time plus this offset is the
    // host time at which it is due.
    double paced_offset_ms;     // host ms - virtual ms in paced mode
    uint32_t time_dropped;

    // Host event FIFO: a ring taken from the front
    int32_t fifo[host_fifo_size];
    int fifo_first;
    int fifo_count;
    // Unordered: entries 0 to timer_count - 1 are in use, and host_move_due_timers fills a gap
    // with the last one.
    HostTimer timers[host_timer_count];
    int timer_count;

    // Pacing
    int queued;
    int queue_value;            // PORT_QUEUE
    int adapt = -1;             // PORT_ADAPT; -1 until read
    int interp_limit = host_interp_no_limit;
    // How long a lowered limit must stay before it may rise. It doubles from 20 s while below 600
    // s, so the largest value it reaches is 640 s.
    double backoff_ms = 20000.0;
    // Far in the past, so the first lowering does not count as following a raise and leaves the
    // backoff alone.
    double last_raise_ms = -1000000000.0;
    double last_lower_ms;
    int adapt_retraces;
    int adapt_late;
    int queue_retraces;
    int queue_late;
    double last_slow_ms;
    double retrace_end_ms = -1.0; // clock at the end of the previous retrace; -1 unset
    double made_ms = -1.0;        // when the current picture was made; -1 unset

    // Queued presents
    double held_due_ms;
    double queued_lateness_ms;
    uint64_t queued_presents;
    uint64_t queued_after_slot;

    // Controller reads
    int reads_started;
    uint32_t read_count;
    FILE *pace_file;
    FileOutput pace;
    const char *dump_list;
};

HostState host;

// Deterministic and paced mode both read virtual_ns as the time; they differ in that only paced
// mode sleeps to keep it in step with the host clock.
int host_uses_virtual_time(void)
{
    return port_settings.deterministic || port_settings.paced;
}

uint64_t host_clock_since_start_ns(void)
{
    return host_monotonic_ns() - host.start_ns;
}

double host_clock_ms(void)
{
    return host_clock_since_start_ns() / 1e6;
}

int host_fifo_take(int32_t *event)
{
    if (host.fifo_count == 0)
        return 0;
    *event = host.fifo[host.fifo_first];
    host.fifo_first = (host.fifo_first + 1) % host_fifo_size;
    host.fifo_count--;
    return 1;
}

int host_adapt_on(void)
{
    if (host.adapt < 0) {
        host.adapt = port_env_on("PORT_ADAPT");
    }
    return host.adapt;
}

// ceil(counts x 64 / 3) in ns, saturating far in the future.
uint64_t host_counts_to_ns(uint64_t counts)
{
    // Above this bound counts x 64 + 2 would overflow 64 bits. Rounding up matters because
    // host_count rounds down: 1 count becomes 22 ns, and 22 x 3 / 64 is 1 again, while 21 ns would
    // still read as 0 and the loop would wake too early.
    if (counts > (host_never - 2) / 64)
        return host_never;
    return (counts * 64 + 2) / 3;
}

// Due host timers move to the FIFO (the last timer taking each freed place);
// returns the earliest of the deadline and the remaining due times.
uint64_t host_move_due_timers(uint64_t now, uint64_t deadline)
{
    int i = 0;
    while (i < host.timer_count) {
        HostTimer &timer = host.timers[i];
        // The event is copied out before the last timer overwrites this slot, and i stays put so
        // that the moved timer is tested too. Because of these moves, timers due in the same pass
        // may be posted in another order than they were added.
        if (timer.due_ns <= now) {
            int32_t event = timer.event;
            timer = host.timers[--host.timer_count];
            host_post_event(event);
            continue;
        }
        deadline = std::min(deadline, timer.due_ns);
        i++;
    }
    return deadline;
}

void host_real_sleep(uint64_t ns)
{
    perf_enter(PERF_IDLE);
    if (perf_enabled()) {
        double before = perf_now_ms();
        host.clock->sleep_ns(ns);
        // The two perf_now_ms reads around the sleep are added to the count by hand.
        host.stats.clock_reads += 2;
        perf_note_sleep(ns / 1e6, perf_now_ms() - before);
    } else {
        host.clock->sleep_ns(ns);
    }
    host.stats.sleeps++;
    perf_leave();
}

// PORT_ADAPT: the in-between image limit follows the late retraces.
void host_adapt_limit(double lateness_ms)
{
    const HostLoopCalls &calls = *host.calls;
    // A late retrace is not counted while gfx_gl_gpu_behind reports true, so such lateness does
    // not lower the limit.
    if (lateness_ms > host_late_ms && !calls.gfx_gl_gpu_behind())
        host.adapt_late++;
    if (++host.adapt_retraces < host_pacing_window)
        return;
    double now = host_clock_ms();
    int passes = std::min(calls.gfx_interp_pass_count(), host.interp_limit);
    // More than 5% late: with a window of 120, 6 late retraces pass and 7 lower the limit. It
    // halves from the smaller of the current pass count and the old limit, so 5 goes to 2, then 1,
    // then 0; at 0 there is nothing left to lower.
    if (passes > 0 && host.adapt_late * 20 > host_pacing_window) {
        // Late again within 30 s of a raise means the higher limit did not hold, so the next try
        // waits twice as long.
        if (now - host.last_raise_ms < 30000.0 && host.backoff_ms < 600000.0)
            host.backoff_ms *= 2.0;
        host.interp_limit = passes / 2;
        host.last_lower_ms = now;
        port_log("pacing: %d of %d retraces late: at most %d in-between images a frame for %.0f s\n",
                 host.adapt_late, host_pacing_window, host.interp_limit, host.backoff_ms / 1000.0);
    } else if (host.interp_limit < host_interp_no_limit && host.adapt_late == 0 &&
               now - host.last_lower_ms > host.backoff_ms) {
        // Climbs back by 2n + 1, so 0 goes to 1, then 3, then no limit, and 2 goes to 5, then no
        // limit. A step needs a window without a counted late retrace, and setting last_lower_ms
        // below makes the next step wait the whole backoff again.
        host.interp_limit = 2 * host.interp_limit >= 6 ? host_interp_no_limit : 2 * host.interp_limit + 1;
        host.last_lower_ms = now;
        host.last_raise_ms = now;
        port_log("pacing: at most %d in-between images a frame again\n", host.interp_limit);
    }
    host.adapt_retraces = 0;
    host.adapt_late = 0;
}

// PORT_QUEUE: queued mode starts after late retraces and ends after calm ones.
void host_queue_pacing(double lateness_ms)
{
    double now = host_clock_ms();
    double made = host.made_ms >= 0.0 ? host.made_ms : now;
    if (host.queue_value == 1) {
        double work = made - host.retrace_end_ms;
        if (host.queued) {
            if (work > host_slow_work_ms) {
                host.last_slow_ms = now;
            } else if (now - host.last_slow_ms > host_queue_calm_ms) {
                host.queued = 0;
                port_log("pacing: the pictures presented at their retraces again\n");
            }
        } else {
            if (lateness_ms > host_late_ms)
                host.queue_late++;
            if (host.queue_late >= 3) {
                host.queued = 1;
                host.last_slow_ms = now;
                port_log("pacing: %d retraces late in 2 s: each picture presented a retrace later\n",
                         host.queue_late);
                host.queue_late = 0;
            }
        }
        if (++host.queue_retraces >= host_pacing_window) {
            host.queue_retraces = 0;
            host.queue_late = 0;
        }
    }
    // Outside queued mode no picture may stay held, so one still waiting goes out now; the huge
    // advance makes it count as due.
    if (!host.queued)
        host_present_queued(1e9);
}

} // namespace

// The output is closed first because the assignment overwrites its FileOutput. The assignment also
// brings back the system clock and the real calls, so replacements have to be set after a reset,
// and PORT_ADAPT is read afresh.
void host_reset(void)
{
    file_close_output(&host.pace, "PORT_PACE");
    host = HostState{};
}

void host_set_clock(const HostClock *clock)
{
    host.clock = clock ? clock : &host_system_clock;
}

// The table is kept by pointer and must outlive its use. host_run takes its reference once on
// entry while the pacing functions look it up on each call, so a change during a run would mix two
// tables.
void host_set_loop_calls(const HostLoopCalls *calls)
{
    host.calls = calls ? calls : &host_real_calls;
}

const HostLoopCalls *host_real_loop_calls(void)
{
    return &host_real_calls;
}

// Host times are measured from this moment; without the call start_ns is 0 and they count from the
// clock's own zero.
void host_clock_start(void)
{
    host.start_ns = host_monotonic_ns();
}

uint64_t host_monotonic_ns(void)
{
    host.stats.clock_reads++;
    return host.clock->now_ns();
}

uint64_t host_time_ns(void)
{
    if (host_uses_virtual_time())
        return host.virtual_ns;
    return host_clock_since_start_ns();
}

// Converts at 3 counts per 64 ns, so one second gives 46875000 counts.
uint64_t host_count(void)
{
    return host_time_ns() * 3 / 64;
}

int host_is_deterministic(void)
{
    return port_settings.deterministic;
}

int host_load_waits(void)
{
    return port_settings.load_waits;
}

// Returns the number of events queued beforehand, 0 to 32. A return of 32 means the ring was full
// and the event was not stored.
int host_post_event(int32_t event)
{
    int before = host.fifo_count;
    if (before < host_fifo_size) {
        host.fifo[(host.fifo_first + before) % host_fifo_size] = event;
        host.fifo_count++;
    }
    return before;
}

int host_post_event_at(int32_t event, uint64_t due_ns)
{
    // An event already due skips the timers. So does one that finds all 16 slots taken, which then
    // arrives ahead of its time.
    if (host_time_ns() >= due_ns || host.timer_count == host_timer_count)
        return host_post_event(event);
    host.timers[host.timer_count++] = HostTimer{event, due_ns};
    return host.timer_count;
}

// Presents the held picture once it is due within advance_ms. Returns advance_ms when none is
// held, the milliseconds still to wait when it is too early, and 0 after presenting: due at 1000
// ms with an advance of 0, a call at 998 ms returns 2. Lateness is negative for a picture sent
// ahead of its slot.
double host_present_queued(double advance_ms)
{
    const HostLoopCalls &calls = *host.calls;
    if (!calls.window_holds_picture())
        return advance_ms;
    double now = host_clock_ms();
    double wait = host.held_due_ms - advance_ms - now;
    if (wait > 0.0)
        return wait;
    perf_enter(PERF_PRESENT);
    host.queued_presents++;
    host.queued_lateness_ms = now - host.held_due_ms;
    if (host.queued_lateness_ms > host_late_ms)
        host.queued_after_slot++;
    calls.window_present_held();
    perf_leave();
    return 0.0;
}

// Paced mode's wait: sleeps until the host time matching target_ns, then sets the virtual clock to
// the target. A target already past by up to four steps gets no sleep, which lets the game catch
// up.
void host_sleep_until(uint64_t target_ns, uint64_t step_ns, int at_retrace)
{
    double host_target = host.paced_offset_ms + target_ns / 1e6;
    double now = host_clock_ms();
    // Taken before the sleep, so it marks when the work for this retrace ended and not when the
    // retrace came.
    if (at_retrace)
        host.made_ms = now;
    // Over four steps late, the loss is written off by moving the offset. With a step of 16.67 ms,
    // offset 0 and a target of 1000 ms, arriving at 1070 ms makes the offset 70, so the next
    // target, 1016.67 ms, is due at 1086.67 ms.
    if (now > 4.0 * step_ns / 1e6 + host_target) {
        host.paced_offset_ms = now - target_ns / 1e6;
        host.time_dropped++;
        host.virtual_ns = target_ns;
        return;
    }
    perf_enter(PERF_IDLE);
    double planned = host_target - now;
    if (planned > 0.0) {
        uint64_t ns = static_cast<uint64_t>(planned * 1e6 + 0.5);
        host.clock->sleep_ns(ns);
        host.stats.sleeps++;
        perf_note_sleep(planned, perf_enabled() ? host_clock_ms() - now : planned);
    }
    perf_leave();
    host.virtual_ns = target_ns;
}

void host_run(void)
{
    const HostLoopCalls &calls = *host.calls;
    const PortSettings &s = port_settings;
    const int deterministic = s.deterministic;
    // Deterministic wins when both are set, which leaves exactly one of the three modes on.
    const int paced = s.paced && !deterministic;
    const int real_time = !deterministic && !paced;

    const uint64_t start = real_time ? host_clock_since_start_ns() : host.virtual_ns;
    uint64_t next_retrace = start + HOST_RETRACE_NS;        // H
    uint64_t last_retrace = start;                          // M
    const uint64_t between_ns =                             // K
        s.interpolate == 1 && s.display_hz >= 61 && !deterministic ? 1000000000u / s.display_hz : 0;
    uint64_t next_between = between_ns ? last_retrace + between_ns : host_never;   // V
    uint64_t first_due = 0;                                 // F
    int work_due = 0;                                       // W
    int retrace_given = 0;                                  // G

    const char *queue = getenv("PORT_QUEUE");
    host.queue_value = queue ? atoi(queue) : 1;
    // Queued presents need paced mode, renderer 1 and no in-between pictures; otherwise PORT_QUEUE
    // has no effect.
    if (between_ns > 0 || !paced || s.renderer != 1)
        host.queue_value = 0;
    host.queued = host.queue_value == 2;

    for (;;) {
        host.stats.passes++;
        // A held picture now due, the host event FIFO, the replay's SI event
        if (host.queued)
            host_present_queued(0.0);
        int32_t event;
        while (host_fifo_take(&event))
            calls.n64_post_event(event);
        if (calls.replay_retrace_due())
            continue;

        // 4-6
        uint64_t now = host_time_ns();
        // While the replay holds the retrace, reaching its time is not enough to take it;
        // retrace_given lifts the hold for one retrace.
        const int held = calls.replay_active() && !calls.replay_may_retrace() && !retrace_given;
        uint64_t threshold = next_retrace;
        // After a late retrace the next one keeps at least half a period away. One due at 100 ms
        // but taken at 112 ms leaves the next due at 116.67 ms, and this moves it to 120.33 ms.
        if (real_time && !retrace_given)
            threshold = std::max(next_retrace, last_retrace + host_half_retrace_ns);

        if (now < threshold || held) {
            // Between retraces: an in-between picture
            if (now >= next_between) {
                // One step on, or a full step from now if that slot has passed too, so missed
                // pictures are not made up in a burst.
                next_between = next_between + between_ns >= now ? next_between + between_ns : now + between_ns;
                int64_t since = static_cast<int64_t>(now - last_retrace);
                int64_t until = static_cast<int64_t>(next_retrace - now);
                double fraction = static_cast<double>(since) / HOST_RETRACE_NS;
                int64_t half = static_cast<int64_t>(between_ns / 2);
                // The slots are not realigned at a retrace, so one may fall close to it; a picture
                // less than half a step from either neighbour is dropped. The differences are
                // signed because next_retrace may already lie behind now.
                if (since >= half && until >= half && fraction < 1.0)
                    calls.window_present_between(fraction);
                continue;
            }
            // N64 timers and DMA completions
            if (real_time && calls.n64_service_timers(0) <= host_count())
                work_due = 1;
            const uint64_t n64_deadline = calls.n64_service_timers(host_count());
            // A thread spins past the retrace that the replay holds
            const int spinning = calls.thread_spinning_now();
            // The spinning thread would keep the loop busy while the replay waits, so the retrace
            // is handed over. Setting next_retrace to now makes it due on the next pass.
            if (now >= threshold && spinning && held) {
                calls.replay_give_retrace();
                retrace_given = 1;
                next_retrace = now;
                continue;
            }
            // The next deadline
            uint64_t deadline = held && !spinning ? next_between : std::min(threshold, next_between);
            if (n64_deadline != host_never)
                deadline = std::min(deadline, host_counts_to_ns(n64_deadline));
            deadline = host_move_due_timers(now, deadline);
            // Work to do
            if (host.fifo_count > 0 || calls.thread_run_one())
                continue;
            // Nothing to do: wait for the deadline
            const uint64_t now2 = host_time_ns();
            // No timer, in-between picture or runnable thread is left to move things on, so
            // waiting would not end; the retrace is given instead.
            if (held && deadline == host_never) {
                calls.replay_give_retrace();
                retrace_given = 1;
                work_due = 0;
                next_retrace = now2;
                continue;
            }
            work_due = 0;
            if (deterministic) {
                // Nothing sleeps here: time jumps straight to the next deadline, so a run does not
                // depend on the host's speed. The test keeps the clock from going back.
                if (deadline > host.virtual_ns) {
                    host.virtual_ns = deadline;
                    host.stats.time_jumps++;
                }
            } else if (paced) {
                // Only retraces and in-between pictures are waited for in host time. A timer
                // deadline before them just moves the virtual clock, and its work is done early.
                if (deadline < next_retrace) {
                    if (deadline == next_between)
                        host_sleep_until(deadline, between_ns, 0);
                    else if (deadline > host.virtual_ns)
                        host.virtual_ns = deadline;
                } else {
                    host_sleep_until(next_retrace, HOST_RETRACE_NS, 1);
                }
            } else if (deadline != host_never && deadline > now2 + host_min_sleep_ns) {
                host_real_sleep(deadline - now2);
            }
            continue;
        }

        // The retrace. In real time the game may first finish work that fell due,
        // for up to a quarter retrace; and a thread woken before the retrace
        // always runs before it, however late: a host that is behind (a slow
        // present) would otherwise take retraces back to back while the game's
        // threads wait, and the messages they have not received yet (the
        // audio timer's) would meet the next retrace's in the wrong order.
        if (real_time) {
            // The quarter-retrace window opens at the first pass that finds the retrace due and
            // stays fixed over the passes that follow; 0 means not yet opened.
            if (first_due == 0)
                first_due = now;
            const int in_window = now < first_due + host_quarter_retrace_ns;
            if (in_window && calls.n64_service_timers(0) <= host_count()) {
                calls.n64_service_timers(host_count());
                work_due = 1;
                continue;
            }
            if (((work_due && in_window) || calls.thread_woken_ready()) &&
                (host.fifo_count > 0 || calls.thread_run_one()))
                continue;
        }

        // Lateness
        host.stats.retraces++;
        // Paced mode compares host times, since its virtual clock is set to exactly the retrace
        // and would show no lateness.
        const double lateness = paced ? host_clock_ms() - (host.paced_offset_ms + next_retrace / 1e6)
                                      : static_cast<int64_t>(now - next_retrace) / 1e6;
        if (perf_enabled())
            perf_frame_end(lateness, perf_presents_noted(), calls.game_frame_count());
        double pacing_lateness = lateness;
        // The picture held since the last retrace must be out before the new one takes its place.
        // Pacing then judges that picture's own lateness, also when an earlier pass presented it.
        if (host.queued) {
            host_present_queued(1e9);
            pacing_lateness = host.queued_lateness_ms;
        }
        // Pacing
        if (s.interpolate == 1 && !deterministic && host_adapt_on())
            host_adapt_limit(pacing_lateness);
        if (host.queue_value > 0)
            host_queue_pacing(pacing_lateness);

        // Far behind: skip the missed retraces
        if (now > next_retrace + host_skip_ahead_ns)
            next_retrace = now;
        next_retrace += HOST_RETRACE_NS;

        // Present, one HD-text glyph, quit
        perf_enter(PERF_PRESENT);
        if (host.queued) {
            calls.window_present_late();
            // next_retrace has already moved on, so the picture is due one retrace after this one,
            // converted to host time.
            host.held_due_ms = next_retrace / 1e6 + host.paced_offset_ms;
        } else {
            calls.window_present();
        }
        perf_leave();
        calls.hd_text_step();
        // Leaving here means the picture was presented but the game does not get this retrace.
        if (calls.window_should_quit() || port_stop_signal())
            break;

        // The game's retrace
        if (host.queue_value > 0)
            host.retrace_end_ms = host_clock_ms();
        // Unset again, so a retrace reached without a sleep is measured up to the current time and
        // not with an old value.
        host.made_ms = -1.0;
        calls.n64_vi_retrace();
        first_due = 0;
        work_due = 0;
        retrace_given = 0;
        last_retrace = now;
    }
}

// The first read fetches the settings and writes the CSV header. The count goes up before it is
// used, so polls are numbered from 1 in the digest, the pace rows and the dump list alike.
void host_on_controller_read(void)
{
    if (!host.reads_started) {
        host.reads_started = 1;
        host.dump_list = getenv("PORT_DUMP");
        const char *pace = getenv("PORT_PACE");
        if (pace && pace[0] != '\0') {
            file_open_output(&host.pace, pace, "w", "PORT_PACE");
            host.pace_file = host.pace.file;
            fputs("poll,retraces,frames,mode,audio_samples\n", host.pace_file);
        }
    }
    host.read_count++;
    digest_poll(host.read_count);
    if (host.pace_file) {
        fprintf(host.pace_file, "%u,%u,%u,%016llX,%llu\n", host.read_count, sched_retrace_count(),
                host.calls->game_frame_count(), static_cast<unsigned long long>(game_mode),
                static_cast<unsigned long long>(audio_samples_written()));
        file_check_output(&host.pace, "PORT_PACE");
    }
    dump_if_listed(host.dump_list, host.read_count, DUMP_LIST_COMMAS);
}

int host_interp_limit(void)
{
    return host.interp_limit;
}

// Points into the live state: the numbers go on changing, and host_reset clears them in place.
const HostStats *host_stats(void)
{
    return &host.stats;
}

HostPacing host_pacing(void)
{
    return HostPacing{host.time_dropped, host.queued, host.queued_presents, host.queued_after_slot};
}
