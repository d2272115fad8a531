/*
 * Splits elapsed time among nested zones and logs a summary each time a window of retraces has
 * been measured. perf_enter and perf_leave charge the time since the last switch to the innermost
 * open zone, and perf_frame_end closes a retrace, storing its samples and rolling the zone times
 * into the window's totals. When the window is full, perf_report sorts the samples, prints them
 * and starts the next window. All of it shares one unlocked state, which perf_init has to set up
 * first; until PORT_PERF turns it on, the timing calls return at once.
 */
#include "port/host/perf.h"

#include "port/host/host.h"
#include "port/host/port.h"
#include "port/host/audio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <cstdio>

namespace {

const char *const perf_zone_names[] = {"loop", "game",    "gfx",    "gfx2",    "audio",
                                       "present", "idle", "shaders", "gl-draws"};
// Checks only the count: the names must also stay in the order of the zone numbers, which index
// them in the report.
static_assert(std::size(perf_zone_names) == PERF_ZONE_COUNT);

constexpr int perf_stack_size = 16;
constexpr double perf_over_retrace_ms = 16.666666666666668;
// Just under 4, so a lateness a rounding step short of 4 ms still counts in the report's ">=4 ms"
// figure.
constexpr double perf_late_ms = 3.9999998807907104;

struct PerfState {
    int enabled;
    int window;                      // retraces a report covers
    double zone_ms[PERF_ZONE_COUNT]; // this retrace
    double totals[PERF_ZONE_COUNT];  // this window
    int stack[perf_stack_size];
    int depth;
    double last_switch;
    float *work;
    float *late;
    int samples;
    int over;
    int late_count;
    uint32_t game_frames;
    uint32_t last_frame_counter;
    uint64_t presents_start;
    uint64_t presents_noted;
    int sleeps;
    double overshoot_total;
    double overshoot_max;
    double window_start;
    double last_retrace;
    uint32_t measured;
};

PerfState perf;

void perf_charge(double now)
{
    // With no zone open the time goes to PERF_LOOP. Past 16 levels it goes to the deepest zone
    // stored: depth 18 reads slot 15.
    int zone = perf.depth > 0 ? perf.stack[std::min(perf.depth, perf_stack_size) - 1] : PERF_LOOP;
    perf.zone_ms[zone] += now - perf.last_switch;
    perf.last_switch = now;
}

// The element at int(p x (n - 1) + 0.5) of the sorted samples.
double perf_percentile(const float *sorted, int n, double p)
{
    // Needs n of at least 1. For 600 samples and p 0.95, 569.55 is cut to index 569.
    return sorted[static_cast<int>(p * (n - 1) + 0.5)];
}

void perf_report(double now)
{
    int n = perf.samples;
    // Sorting in place loses the retrace order, which no longer matters because the sample count
    // restarts at 0 below.
    std::sort(perf.work, perf.work + n);
    std::sort(perf.late, perf.late + n);
    double seconds = (now - perf.window_start) / 1000.0;
    double per_second = seconds > 0.0 ? 1.0 / seconds : 0.0;
    char means[PERF_ZONE_COUNT * 48];
    size_t length = 0;
    for (int zone = 0; zone < PERF_ZONE_COUNT; zone++) {
        int written = snprintf(means + length, sizeof means - length, " %s %.2f", perf_zone_names[zone],
                               perf.totals[zone] / perf.window);
        // snprintf returns the length it wanted, not what fitted; the clamp keeps the remaining
        // size above 0, and a failed write adds nothing.
        length = std::min(sizeof means - 1, length + static_cast<size_t>(std::max(written, 0)));
    }
    int audio_ms = -1;
    unsigned audio_resets = 0;
    audio_queue_stats(&audio_ms, &audio_resets);
    HostPacing pacing = host_pacing();
    port_log("perf: to retrace %u, %d in %.2f s: work/retrace ms median %.2f p95 %.2f p99 %.2f max %.2f; "
             "over 16.7 ms %d; late p50 %.2f p99 %.2f (>=4 ms %d); new images %.1f/s, game frames %.1f/s; "
             "mean ms:%s; sleeps %d, overshoot mean %.2f max %.2f; audio queued %d ms, %u dropped; "
             "time dropped %u times; queue %s, %llu presents, %llu after their slot\n",
             perf.measured, perf.window, seconds, perf_percentile(perf.work, n, 0.5),
             perf_percentile(perf.work, n, 0.95), perf_percentile(perf.work, n, 0.99), double(perf.work[n - 1]),
             perf.over, perf_percentile(perf.late, n, 0.5), perf_percentile(perf.late, n, 0.99), perf.late_count,
             double(perf.presents_noted - perf.presents_start) * per_second, perf.game_frames * per_second,
             means, perf.sleeps, perf.sleeps ? perf.overshoot_total / perf.sleeps : 0.0,
             perf.overshoot_max, audio_ms, audio_resets, pacing.time_dropped, pacing.queued ? "on" : "off",
             static_cast<unsigned long long>(pacing.queued_presents),
             static_cast<unsigned long long>(pacing.queued_after_slot));

    perf.samples = 0;
    perf.over = 0;
    perf.late_count = 0;
    perf.game_frames = 0;
    perf.presents_start = perf.presents_noted;
    perf.sleeps = 0;
    perf.overshoot_total = 0.0;
    perf.overshoot_max = 0.0;
    perf.window_start = now;
    memset(perf.totals, 0, sizeof perf.totals);
}

} // namespace

double perf_now_ms(void)
{
    return host_monotonic_ns() / 1e6;
}

void perf_init(void)
{
    // Must come before the state is cleared, which would lose the pointers of an earlier run.
    free(perf.work);
    free(perf.late);
    perf = PerfState{};
    int window = static_cast<int>(port_env_whole("PORT_PERF", 0));
    if (window == 0)
        return;
    // 1 acts as a plain switch and gives 600 retraces, as does a negative value.
    perf.window = window >= 2 ? window : 600;
    perf.work = static_cast<float *>(calloc(perf.window, sizeof(float)));
    perf.late = static_cast<float *>(calloc(perf.window, sizeof(float)));
    if (!perf.work || !perf.late)
        port_fatal("perf: no memory for %d samples", perf.window);
    perf.enabled = 1;
    double now = perf_now_ms();
    perf.last_switch = now;
    perf.window_start = now;
    perf.last_retrace = now;
}

int perf_enabled(void)
{
    return perf.enabled;
}

void perf_enter(int zone)
{
    if (!perf.enabled)
        return;
    perf_charge(perf_now_ms());
    if (perf.depth < perf_stack_size)
        perf.stack[perf.depth] = zone;
    // Counts even when the zone was not stored, so that each perf_leave still pairs with its
    // perf_enter.
    perf.depth++;
}

void perf_leave(void)
{
    if (!perf.enabled)
        return;
    perf_charge(perf_now_ms());
    if (perf.depth > 0)
        perf.depth--;
}

void perf_note_sleep(double planned_ms, double actual_ms)
{
    if (!perf.enabled)
        return;
    double overshoot = actual_ms - planned_ms;
    perf.sleeps++;
    perf.overshoot_total += overshoot;
    // Starts from 0, so a sleep that ended early lowers the mean but never shows as the maximum.
    perf.overshoot_max = std::max(perf.overshoot_max, overshoot);
}

void perf_note_presents(uint64_t count)
{
    perf.presents_noted = count;
}

uint64_t perf_presents_noted(void)
{
    return perf.presents_noted;
}

void perf_frame_end(double lateness_ms, uint64_t presents, uint32_t game_frames)
{
    if (!perf.enabled)
        return;
    double now = perf_now_ms();
    // Has to precede the work sum, so that a still open idle zone is counted up to now.
    perf_charge(now);
    perf.presents_noted = presents;
    double work = now - perf.last_retrace - perf.zone_ms[PERF_IDLE];
    perf.last_retrace = now;
    perf.work[perf.samples] = static_cast<float>(work);
    perf.late[perf.samples] = static_cast<float>(lateness_ms);
    perf.samples++;
    perf.measured++;
    if (work > perf_over_retrace_ms)
        perf.over++;
    if (lateness_ms >= perf_late_ms)
        perf.late_count++;
    // Unsigned, so a counter wrapping from 0xFFFFFFFE to 1 gives 3. A restart or a large first
    // value gives a jump above 15 and is left out.
    uint32_t increase = game_frames - perf.last_frame_counter;
    if (increase >= 1 && increase <= 15)
        perf.game_frames += increase;
    perf.last_frame_counter = game_frames;

    for (int zone = 0; zone < PERF_ZONE_COUNT; zone++) {
        perf.totals[zone] += perf.zone_ms[zone];
        perf.zone_ms[zone] = 0.0;
    }
    // The report sets samples back to 0, which keeps the next write inside the buffers.
    if (perf.samples == perf.window)
        perf_report(now);
}

double perf_zone_ms(int zone)
{
    // Time charged since the last perf_frame_end; the running zone's share is missing until the
    // next switch.
    return perf.zone_ms[zone];
}
