// SHA-1 speed over an 8 MB image in process (the chosen core and the
// portable one), process against process with sha1sum on the same file
// (fixed argument lists, no shell), and core against core with sha1sum's
// (its processor time on 64 MB less its time on nothing), reported as MB/s
// and ratios.
#include "bench_process.h"
#include "port/host/sha1.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Core against core on 64 MB: ours in process (processor time of the
// hashing alone), sha1sum's as the user time of hashing the file less that
// of hashing an empty file (its start and exit). Best of the iterations
// for each; the digests must agree. Counters: each core's MB/s, and
// portable/sha1sum (above 1: our portable core is faster).
void BM_Sha1_Core_vs_sha1sum(benchmark::State &state)
{
    const size_t size = 64 * 1024 * 1024;
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x2468ACE1;
    for (uint8_t &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    char big[] = "/tmp/mq_sha1_core_XXXXXX", empty[] = "/tmp/mq_sha1_empty_XXXXXX";
    int fd = mkstemp(big), fd_empty = mkstemp(empty);
    bool written = fd >= 0 && fd_empty >= 0 && write(fd, bytes.data(), size) == (ssize_t)size;
    if (fd >= 0)
        close(fd);
    if (fd_empty >= 0)
        close(fd_empty);
    auto thread_seconds = [] {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
    };
    double best[4] = {1e30, 1e30, 1e30, 1e30};  // portable, SHA instructions, sha1sum, sha1sum on nothing
    bool agree = written;
    for (auto _ : state) {
        if (!agree)
            break;
        char digests[2][41];
        for (int k = 0; k < 2; k++) {
            sha1_use_shani(k);
            double start = thread_seconds();
            sha1_hex(bytes.data(), size, digests[k]);
            double t = thread_seconds() - start;
            best[k] = t < best[k] ? t : best[k];
        }
        sha1_use_shani(1);
        std::string out;
        double user = 0, user_empty = 0;
        bool ran = bench_process({"sha1sum", "--", big}, nullptr, &out, nullptr, {}, &user) >= 0 &&
                   bench_process({"sha1sum", "--", empty}, nullptr, nullptr, nullptr, {}, &user_empty) >= 0;
        agree = ran && out.compare(0, 40, digests[0]) == 0 && std::strcmp(digests[0], digests[1]) == 0;
        best[2] = user < best[2] ? user : best[2];
        best[3] = user_empty < best[3] ? user_empty : best[3];
        state.SetIterationTime(best[0]);
    }
    unlink(big);
    unlink(empty);
    if (!agree) {
        state.SkipWithError("cannot run sha1sum, write the file, or the digests disagree");
        return;
    }
    double megabytes = (double)size / 1e6, sha1sum_core = best[2] - best[3];
    state.counters["portable_MB/s"] = megabytes / best[0];
    state.counters["shani_MB/s"] = megabytes / best[1];
    state.counters["sha1sum_core_MB/s"] = megabytes / sha1sum_core;
    state.counters["portable/sha1sum"] = sha1sum_core / best[0];
}
BENCHMARK(BM_Sha1_Core_vs_sha1sum)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

} // namespace
