// Model icons on the synthetic image: a model's first draw (read from the
// ROM image, inflated and converted, then its icon list built) against a
// later icon list of the same, already loaded model. Time per draw.
#include "port/host/model_icons.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/rom.h"

#include "bench_image.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t draw(uint64_t picture)
{
    static const int32_t scissor[4] = {0, 0, 320, 240};
    static const uint8_t color[4] = {255, 255, 255, 255};
    int index = model_icons_find_picture(picture);
    return model_icons_draw(index, 100, 60, 140, 100, 0, color, 0, 2, 320, 0, scissor);
}

// state.range(0): 1 = the first draw (everything reset each round), 0 = a
// later draw.
void BM_ModelIconDraw(benchmark::State &state)
{
    if (!install_synthetic_image()) {
        state.SkipWithError("no synthetic image");
        return;
    }
    port_settings.model_icons = 1;
    uint64_t picture = (uint64_t)(uintptr_t)(pool_start() + 0x20000);
    model_icons_reset();
    model_icons_note_picture(picture, 0x900, 0, 1, 0);
    bool first = state.range(0) != 0;
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            model_icons_reset();
            model_icons_note_picture(picture, 0x900, 0, 1, 0);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(draw(picture));
    }
    model_icons_reset();
    rom_reset();
    port_settings.model_icons = 0;
}
BENCHMARK(BM_ModelIconDraw)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
