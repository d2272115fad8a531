// Loading speed of a replay: a log of 1,000,000 reads and 3,000,000 counter
// rows (written to MQ_BINARY_DIR/replay_bench/ so other readers, such as
// Python's csv module, can be timed on the same files); and the digest's
// time a read with 200 keys.
#include "port/host/digest.h"
#include "port/host/engine.h"
#include "port/host/replay.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int bench_reads = 1000000;
constexpr int bench_counter_rows = 3000000;

const std::string &bench_movie()
{
    static const std::string log = [] {
        const std::string folder = MQ_BINARY_DIR "/replay_bench/";
        std::string command = "mkdir -p '" + folder + "'";
        if (system(command.c_str()) != 0)
            return std::string();
        FILE *polls = fopen((folder + "polls.csv").c_str(), "w");
        FILE *counters = fopen((folder + "counter_reads.csv").c_str(), "w");
        FILE *map = fopen((folder + "map.txt").c_str(), "w");
        for (int i = 0; i < 64; i++)
            fprintf(map, "%08X T func_%08X\n", 0x80200000 + i * 0x1000, 0x80200000 + i * 0x1000);
        for (int k = 1; k <= bench_reads; k++) {
            fprintf(polls, "%d,0,%d,%d,4,%x,%x,%x,%x,%x\n", k, 2 * k, k - 1, (k * 2654435761u) & 0x8000FFFF,
                    k * 1103515245u, k & 0xFFFF, (k * 3) & 0xFFFF, (k * 5) & 0xFFFF);
            for (int r = 0; r < 3; r++)
                fprintf(counters, "%d,%X,%d,%d\n", k, 0x80200000 + ((k + r) % 64) * 0x1000 + 16, k * 2, k * 2 + r);
        }
        fclose(polls);
        fclose(counters);
        fclose(map);
        return folder + "polls.csv";
    }();
    return log;
}

void BM_ReplayLoad(benchmark::State &state)
{
    const std::string &log = bench_movie();
    setenv("PORT_N64_FUNCS", MQ_BINARY_DIR "/replay_bench/map.txt", 1);
    for (auto _ : state) {
        replay_reset();
        replay_load(log.c_str());
    }
    replay_reset();
    engine_reset();
    unsetenv("PORT_N64_FUNCS");
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(bench_reads + bench_counter_rows) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// A line of 200 keys of which a few change each read.
void BM_DigestPoll(benchmark::State &state)
{
    setenv("PORT_DIGEST", "/dev/null", 1);
    digest_reset();
    uint32_t read = 0;
    for (auto _ : state) {
        read++;
        digest_poll(read);
        for (int i = 0; i < 195; i++)
            digest_key("k", "%d", i % 7 == 0 ? static_cast<int>(read) : i);
    }
    digest_reset();
    unsetenv("PORT_DIGEST");
}
BENCHMARK(BM_DigestPoll);

} // namespace
