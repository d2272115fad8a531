// The water surface: one level frame's update_water and draw_water on
// level 54's 20 x 20 grid (441 heights, 21 chunks), over a ROM image whose
// texture directory holds empty rows. Items are frames.
#include "src/water.h"

#include "bench_game.h"
#include "src/master_switch.h"

#include <benchmark/benchmark.h>

static void BM_UpdateAndDrawWater(benchmark::State &state)
{
    bench_rom_set_up();
    bench_on_a_thread([] { init_water(54); });
    static GfxCommand list[256];
    paused = 0;
    int32_t frame = 0;
    for (auto _ : state) {
        const int32_t parity = frame++ & 1;
        update_water(parity);
        benchmark::DoNotOptimize(draw_water(list, parity, 1));
        benchmark::ClobberMemory();
    }
    if (!water.active)
        state.SkipWithError("level 54 has no water");
    state.SetItemsProcessed(state.iterations());
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    water = Water{};
    bench_rom_tear_down();
}
BENCHMARK(BM_UpdateAndDrawWater)->Unit(benchmark::kMicrosecond);
