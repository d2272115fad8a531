// The world map with all 60 levels completed. BM_WorldMapFrames: each frame
// the choice/stick/camera step and the three lists (the orrery, every route
// with its picking, the marker's flight) without pictures; the stick turns
// slowly so that jumps and flights happen along the way. BM_WorldMapRender:
// on the synthetic image, the map entered (its pictures unpacked and its
// static lists built) and each frame's three lists built and drawn by the
// software renderer. Items are map frames.
#include "src/frontend/world_map.h"

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/gfx_sw.h"
#include "port/host/gfx_wide.h"
#include "src/frontend/globe.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/sprites.h"
#include "src/textures.h"

#include "src/controller.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/master_switch.h"

#include "bench_game.h"
#include "bench_image.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void complete_every_level()
{
    memset(players[0], 0, PLAYER_RECORD_BYTES);
    players[0][PLAYER_GAME_STATE] = 13;
    players[0][PLAYER_TOKENS] = 0x3F;
    for (int level = 0; level < LEVEL_COUNT; level++) {
        players[0][PLAYER_LEVEL_STATE + level] = 1;
        players[0][PLAYER_LEVEL_BITS + level] = 0xF;
    }
}

OSMesg dmaMessages[TEXTURE_QUEUE_MAX];

// Once a run: the benchmark library calls a benchmark more than once, and
// the static area joins the loader's rooms only once.
bool enter_the_map()
{
    static int entered = -1;
    if (entered >= 0)
        return entered == 1;
    entered = 0;
    bench_game_set_up(false);
    if (!install_synthetic_image())
        return false;
    textures_reset();
    reset_sprites();
    osCreateMesgQueue(&textureDmaMessageQ, dmaMessages, TEXTURE_QUEUE_MAX);
    frontend_reset();
    level_table_reset();
    complete_every_level();
    init_framebuffers();
    game_mode = 0x4000;
    bench_on_a_thread([] {
        load_static_area();
        world_map_init(0);
    });
    gfx_reset();
    gfx_wide_reset();
    gfx_sw_reset();
    gfx_backend_set(&gfx_sw_backend);
    entered = globeLists.sphereList != nullptr;
    return entered == 1;
}

} // namespace

static void BM_WorldMapRender(benchmark::State &state)
{
    if (!enter_the_map()) {
        state.SkipWithError("the synthetic image or the map's entry failed");
        return;
    }
    uint32_t frame = 0;
    for (auto _ : state) {
        const uint8_t parity = static_cast<uint8_t>(frame++ & 1);
        frameParity = parity;
        world_map_step(parity);
        gfx_run_task(gfx_host_address(gfxFrames[parity].list), gfxFrameCommands[parity] * 16, 0, 1);
        gfx_run_task(gfx_host_address(map_route_list(parity)), map_route_commands(parity) * 16, 0, 1);
        gfx_run_task(gfx_host_address(map_marker_list(parity)), map_marker_commands(parity) * 16, 0, 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorldMapRender)->Unit(benchmark::kMillisecond);

static void BM_WorldMapFrames(benchmark::State &state)
{
    frontend_reset();
    level_table_reset();
    complete_every_level();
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
