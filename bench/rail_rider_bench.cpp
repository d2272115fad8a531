// Kind 7, the rail vehicle, driven on open flat ground with a kind-8 vehicle
// riding on it: 10,000 frames of its update followed by the ride pass that
// carries the rider, and its peer, 10,000 updates of kind 7 alone. Items are
// frames.
#include "src/controller.h"
#include "src/digger7.h"
#include "src/digger_modules.h"
#include "src/plain_diggers.h"
#include "tests/support/tiny_model.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int32_t kX = 2048 * 32, kZ = 1000 * 32;
constexpr int kFrames = 10000, kBatch = 100;

void rail_world(TinyModel *mount, TinyModel *rider, int with_rider)
{
    flat_digger_world(10);
    digger7_reset();
    plain_diggers_reset();
    clear_ride_links();
    make_model(mount, 128);
    spawn_digger7(&mount->head, kX, 0, kZ, 1024);
    if (with_rider) {
        make_model(rider, 128);
        spawn_plain_digger(8, &rider->head, kX, 9, kZ, 1024);
        const uint8_t mounts[3] = {7, 7, 7};
        set_ride_link(8, mounts);
    }
    currentDigger = 7;
}

void run(benchmark::State &state, int with_rider)
{
    static TinyModel mount, rider;
    int64_t frames = 0;
    for (auto _ : state) {
        rail_world(&mount, &rider, with_rider);
        for (int n = 0; n < kFrames; n++) {
            if (n % kBatch == 0)
                digger7.inst.position[0] = kX;
            padStickY = 80;
            frameParity ^= 1;
            update_digger7();
            if (with_rider) {
                ridePass = 1;
                update_riders(7);
            }
        }
        benchmark::DoNotOptimize(digger7.inst.position[0]);
        frames += kFrames;
    }
    state.SetItemsProcessed(frames);
}

void BM_Kind7WithRider(benchmark::State &state)
{
    run(state, 1);
}
BENCHMARK(BM_Kind7WithRider)->Unit(benchmark::kMillisecond);

void BM_Kind7Alone(benchmark::State &state)
{
    run(state, 0);
}
BENCHMARK(BM_Kind7Alone)->Unit(benchmark::kMillisecond);

} // namespace
