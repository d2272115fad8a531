// The level's top-level display list: 10,000 lists a run of mode 0x4 on
// level 15 (the camera's matrices, the perspective and the orthographic
// matrices included), the neighbours' stages stand-ins.
#include "src/level_frame.h"

#include "src/load.h"
#include "src/master_switch.h"

#include <benchmark/benchmark.h>

static void BM_BuildLevelList(benchmark::State &state)
{
    alignas(16) static GfxCommand layers[2][LEVEL_LAYERS][1];
    for (int p = 0; p < 2; p++) {
        for (int l = 0; l < LEVEL_LAYERS; l++)
            levelLayerLists[p][l] = layers[p][l];
    }
    level_frame_reset();
    game_mode = 0x4;
    levelno = 15;
    levelKind = 1;
    for (auto _ : state) {
        for (int k = 0; k < 10000; k++) {
            int32_t length = 0;
            frameParity = static_cast<uint8_t>(k & 1);
            benchmark::DoNotOptimize(build_level_dl(&gfxFrames[k & 1], &length));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    for (auto &parity : levelLayerLists) {
        for (auto &list : parity)
            list = nullptr;
    }
}
BENCHMARK(BM_BuildLevelList)->Unit(benchmark::kMillisecond);
