// Ghost poses over a full sample buffer: the replay's per-frame work.
#include "src/ghostdigger.h"

#include "src/master_switch.h"
#include "src/sched.h"

#include <benchmark/benchmark.h>

namespace {

void BM_GhostPoses(benchmark::State &state)
{
    static GhostSample samples[GHOST_SAMPLES];
    for (int i = 0; i < GHOST_SAMPLES; i++)
        samples[i] = GhostSample{i * 40, i, -i * 40, {static_cast<uint16_t>(i * 7 % 4096), 0, 0},
                                 static_cast<uint16_t>(i * 2)};
    ghost_reset();
    ghost.stored = samples;
    ghost.storedCount = GHOST_SAMPLES;
    ghost.present = 1;
    game_mode = 0x4;
    int64_t poses = 0;
    for (auto _ : state) {
        ghost.index = 0;
        // A replay: the level timer moves one retrace a pose, to the end.
        for (int32_t c = 0; c < GHOST_SAMPLES * 2; c++) {
            ghost.replayStart = static_cast<int32_t>(scheduler.unpausedRetraceCount) - c;
            int32_t p[3], a[3];
            ghost_sample_position(p, a);
            benchmark::DoNotOptimize(p);
            benchmark::DoNotOptimize(a);
        }
        poses += GHOST_SAMPLES * 2;
    }
    state.counters["poses_per_second"] = benchmark::Counter(static_cast<double>(poses), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GhostPoses);

} // namespace
