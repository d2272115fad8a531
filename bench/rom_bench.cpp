// SHA-1 speed over an 8 MB image, and the same file through sha1sum in the
// same run (fixed argument list, no shell), reported as MB/s and a ratio.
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

// Runs sha1sum on the file and returns its digest ("" on failure).
std::string run_sha1sum(const std::string &path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const char *argv[] = {"sha1sum", "--", path.c_str(), nullptr};
        execvp(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char chunk[256];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, (size_t)got);
    close(fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    return out.substr(0, 40);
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

// Each iteration hashes the file's bytes here and then the file through
// sha1sum (process start and a cached read included); both digests must agree.
void BM_Sha1_vs_sha1sum(benchmark::State &state)
{
    BenchImage &image = bench_image();
    if (image.path.empty()) {
        state.SkipWithError("cannot write the temporary image");
        return;
    }
    double own_seconds = 0, tool_seconds = 0;
    char digest[41];
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        sha1_hex(image.bytes.data(), image.bytes.size(), digest);
        auto t1 = std::chrono::steady_clock::now();
        std::string tool = run_sha1sum(image.path);
        auto t2 = std::chrono::steady_clock::now();
        if (tool != digest) {
            state.SkipWithError("sha1sum is missing or disagrees");
            return;
        }
        own_seconds += std::chrono::duration<double>(t1 - t0).count();
        tool_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    double megabytes = (double)image.bytes.size() * (double)state.iterations() / 1e6;
    state.counters["own_MB/s"] = megabytes / own_seconds;
    state.counters["sha1sum_MB/s"] = megabytes / tool_seconds;
    state.counters["own/sha1sum"] = tool_seconds / own_seconds;
}
BENCHMARK(BM_Sha1_vs_sha1sum)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
