// Sprite effects and particles: one level frame's draw_effects and
// draw_particles with every texture block in use (four effects of 2 x 2
// tiles that load their frames every frame, or sixteen cached one-tile
// ones) and a burst of 50 particles, over a ROM image whose texture directory holds empty rows.
// Items are frames.
#include "src/effects.h"

#include "bench_game.h"
#include "src/master_switch.h"
#include "src/particles.h"

#include <benchmark/benchmark.h>

namespace {

void set_up()
{
    bench_rom_set_up();
    reset_effect_caches();
    init_particles();
    init_effect_caches();
}

// The 16 blocks hold sixteen tiles: four 2 x 2 effects (loaded every
// frame), or sixteen cached one-tile ones.
int32_t spawn_all(bool large)
{
    const int32_t row = large ? 1 : 16, count = large ? 4 : EFFECT_SLOTS;
    for (int k = 0; k < count; k++)
        spawn_effect(effect_table_row(row), 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, EFFECT_FIXED_FLOOR, 0, k & 1);
    return count;
}

} // namespace

static void BM_DrawEffectsAndParticles(benchmark::State &state)
{
    set_up();
    static GfxCommand list[1024];
    int32_t frame = 0;
    const int32_t live = spawn_all(state.range(0) != 0);
    for (auto _ : state) {
        if (!particles.active) {
            particles.cooldown = 0;
            start_emitter(0, 0, 100000, 0, 0);
            update_particles();
        }
        nextdma = 0;
        reset_texture_decode_queue();
        frameParity = (uint8_t)(frame++ & 1);
        draw_effects();
        update_particles();
        benchmark::DoNotOptimize(draw_particles(list, frameParity));
        // The effects live on; the frame's reads complete.
        for (EffectSlot &e : effects.slots)
            e.frame = 0;
        benchClockNs += 1000000;
        pi_deliver_due(host_count());
        OSMesg m;
        while (osRecvMesg(&textureDmaMessageQ, &m, 0) == 0) {
        }
        benchmark::ClobberMemory();
    }
    if (count_active_effects() != live)
        state.SkipWithError("not every effect stayed live");
    state.SetItemsProcessed(state.iterations());
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    bench_rom_tear_down();
}
BENCHMARK(BM_DrawEffectsAndParticles)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
