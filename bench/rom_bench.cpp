// SHA-1 speed over an 8 MB image in process (the chosen core and the
// portable one), and process against process with sha1sum on the same file
// (fixed argument lists, no shell), reported as MB/s and ratios.
#include "bench_process.h"
#include "port/host/sha1.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t bench_image_size = 8 * 1024 * 1024;

struct BenchImage {
    std::vector<uint8_t> bytes;
    std::string path;

    BenchImage() : bytes(bench_image_size)
    {
        uint32_t x = 0x12345678;
        for (uint8_t &b : bytes) {
            x = x * 1103515245u + 12345u;
            b = (uint8_t)(x >> 16);
        }
        char name[] = "/tmp/mq_rom_bench_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) {
            path = name;
            if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
                path.clear();
            close(fd);
        }
    }
    ~BenchImage()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
};

BenchImage &bench_image()
{
    static BenchImage image;
    return image;
}

// The first 40 characters argv prints ("" on failure), with the processor
// time it took.
std::string run_digest(const std::vector<const char *> &argv, double *seconds)
{
    std::string out;
    *seconds = bench_process(argv, nullptr, &out);
    return *seconds < 0 ? "" : out.substr(0, 40);
}

void BM_Sha1_8MB(benchmark::State &state)
{
    BenchImage &image = bench_image();
    char digest[41];
    for (auto _ : state) {
        sha1_hex(image.bytes.data(), image.bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.bytes.size());
    state.counters["MB"] = benchmark::Counter((double)image.bytes.size() / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Sha1_8MB)->Unit(benchmark::kMillisecond);

// The portable core alone, in process.
void BM_Sha1_8MB_Portable(benchmark::State &state)
{
    BenchImage &image = bench_image();
    sha1_use_shani(0);
    char digest[41];
    for (auto _ : state) {
        sha1_hex(image.bytes.data(), image.bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    sha1_use_shani(1);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.bytes.size());
}
BENCHMARK(BM_Sha1_8MB_Portable)->Unit(benchmark::kMillisecond);

// Process against process on the same 8 MB file (start, a cached read and
// the hash, as processor time): mq_rom_check --sha1 with the SHA instructions where there are
// some, and with the portable core, against sha1sum. Best of the
// iterations for each; every digest must agree. Counters: sha1sum's time
// over ours (above 1: ours is faster).
void BM_Sha1_vs_sha1sum(benchmark::State &state)
{
    BenchImage &image = bench_image();
    if (image.path.empty()) {
        state.SkipWithError("cannot write the temporary image");
        return;
    }
    std::string ours = std::string(MQ_BINARY_DIR) + "/mq_rom_check";
    const char *path = image.path.c_str();
    const std::vector<const char *> commands[3] = {
        {ours.c_str(), "--sha1", path},
        {ours.c_str(), "--portable", "--sha1", path},
        {"sha1sum", "--", path},
    };
    double best[3] = {1e30, 1e30, 1e30};
    for (auto _ : state) {
        std::string digests[3];
        for (int k = 0; k < 3; k++) {
            double t = 0;
            digests[k] = run_digest(commands[k], &t);
            best[k] = t < best[k] ? t : best[k];
        }
        if (digests[0].size() != 40 || digests[0] != digests[1] || digests[0] != digests[2]) {
            state.SkipWithError("a digest is missing or they disagree");
            return;
        }
        state.SetIterationTime(best[0]);
    }
    double megabytes = (double)image.bytes.size() / 1e6;
    state.counters["ours_MB/s"] = megabytes / best[0];
    state.counters["portable_MB/s"] = megabytes / best[1];
    state.counters["sha1sum_MB/s"] = megabytes / best[2];
    state.counters["sha1sum/ours"] = best[2] / best[0];
    state.counters["sha1sum/portable"] = best[2] / best[1];
}
BENCHMARK(BM_Sha1_vs_sha1sum)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

} // namespace
