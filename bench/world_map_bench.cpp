// The world map's logic and picking with all 60 levels completed: each
// frame the choice/stick/camera step, the camera matrix, both picking passes
// over every route and the marker's flight. The stick turns slowly so that
// jumps and flights happen along the way. Items are map frames.
#include "src/frontend/world_map.h"

#include "src/controller.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/master_switch.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

static void BM_WorldMapFrames(benchmark::State &state)
{
    frontend_reset();
    level_table_reset();
    memset(players[0], 0, PLAYER_RECORD_BYTES);
    players[0][PLAYER_GAME_STATE] = 13;
    for (int level = 0; level < LEVEL_COUNT; level++) {
        players[0][PLAYER_LEVEL_STATE + level] = 1;
        players[0][PLAYER_LEVEL_BITS + level] = 0xF;
    }
    world_map_start(0);
    uint32_t frame = 0;
    for (auto _ : state) {
        for (int k = 0; k < 1000; k++, frame++) {
            float a = static_cast<float>(frame % 360) * 0.0174533f;
            bool pushed = frame % 40 >= 20;
            padStickX = static_cast<int8_t>(pushed ? 40.0f * std::sin(a) : 0.0f);
            padStickY = static_cast<int8_t>(pushed ? 40.0f * std::cos(a) : 0.0f);
            world_map_step(static_cast<uint8_t>(frame & 1));
        }
        benchmark::DoNotOptimize(worldMap.pointedSite);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    frontend_reset();
}
BENCHMARK(BM_WorldMapFrames)->Unit(benchmark::kMillisecond);
