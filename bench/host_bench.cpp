// The main loop's own cost: retraces on deterministic virtual time. The game
// side is the loop's real calls; until the thread layer lands there is no
// game thread, so this measures the loop, the VI seam and the presents.
#include "port/host/host.h"
#include "port/host/perf.h"
#include "port/host/port.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int bench_retraces = 1000;

int bench_presents;

void bench_present(void)
{
    bench_presents++;
}

int bench_should_quit(void)
{
    return bench_presents >= bench_retraces;
}

void BM_VirtualTimeRetraces(benchmark::State &state)
{
    port_settings_default(&port_settings);
    port_settings.deterministic = 1;
    port_settings.renderer = 0;
    port_settings.interpolate = 0;
    host_reset();
    host_clock_start();
    perf_init();
    HostLoopCalls calls = *host_real_loop_calls();
    calls.window_present = bench_present;
    calls.window_should_quit = bench_should_quit;
    host_set_loop_calls(&calls);
    for (auto _ : state) {
        bench_presents = 0;
        host_run();
    }
    state.SetItemsProcessed(state.iterations() * bench_retraces);
    state.counters["retraces/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * bench_retraces), benchmark::Counter::kIsRate);
    host_reset();
}

BENCHMARK(BM_VirtualTimeRetraces);

} // namespace
