// deflate_buffer on the test corpus (as one stream) at levels 1, 6 and 9,
// against busybox gzip and gzip -6 compressing the same bytes in the same
// run. Counters: speed_vs_busybox and speed_vs_gzip6 are the tool's time over
// ours (above 1: faster than the tool); size is our output over the input.
#include "port/host/deflate.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs argv with stdin from input and stdout to /dev/null; seconds taken,
// or a negative value when the program could not run.
double bench_run(const std::vector<const char *> &argv, const char *input)
{
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int in = input ? open(input, O_RDONLY) : open("/dev/null", O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        std::vector<char *> args;
        for (const char *a : argv) args.push_back(const_cast<char *>(a));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct BenchCorpus {
    std::vector<uint8_t> data;
    std::string path;
    double busybox_seconds = -1;
    double gzip6_seconds = -1;
};

const BenchCorpus &bench_corpus()
{
    static BenchCorpus corpus = [] {
        BenchCorpus c;
        std::string dir = std::string(MQ_BINARY_DIR) + "/deflate_corpus";
        std::string script = std::string(MQ_SOURCE_DIR) + "/tests/port/host/deflate_corpus.py";
        if (bench_run({"python3", script.c_str(), dir.c_str()}, nullptr) < 0) {
            std::fprintf(stderr, "deflate_bench: cannot generate the corpus with %s\n", script.c_str());
            std::exit(1);
        }
        // Every corpus file, in name order, as one stream.
        std::vector<std::string> files;
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename() != "VERSION") files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        for (const std::string &f : files) {
            std::ifstream file(f, std::ios::binary);
            c.data.insert(c.data.end(), std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        c.path = std::string(MQ_BINARY_DIR) + "/deflate_bench_corpus.bin";
        std::ofstream(c.path, std::ios::binary).write(reinterpret_cast<const char *>(c.data.data()),
                                                      std::streamsize(c.data.size()));
        // Each tool: the best of three runs.
        for (int i = 0; i < 3; i++) {
            double b = bench_run({"busybox", "gzip", "-c"}, c.path.c_str());
            double g = bench_run({"gzip", "-c", "-n", "-6"}, c.path.c_str());
            if (b > 0 && (c.busybox_seconds < 0 || b < c.busybox_seconds)) c.busybox_seconds = b;
            if (g > 0 && (c.gzip6_seconds < 0 || g < c.gzip6_seconds)) c.gzip6_seconds = g;
        }
        return c;
    }();
    return corpus;
}

void BM_DeflateCorpus(benchmark::State &state)
{
    const BenchCorpus &c = bench_corpus();
    int level = int(state.range(0));
    double seconds = 0;
    size_t out_length = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        uint8_t *out = deflate_buffer(c.data.data(), c.data.size(), level, &out_length);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(out);
        std::free(out);
        runs++;
    }
    double ours = seconds / double(runs);
    state.SetBytesProcessed(int64_t(c.data.size()) * runs);
    state.counters["size"] = double(out_length) / double(c.data.size());
    if (c.busybox_seconds > 0) state.counters["speed_vs_busybox"] = c.busybox_seconds / ours;
    if (c.gzip6_seconds > 0) state.counters["speed_vs_gzip6"] = c.gzip6_seconds / ours;
}
BENCHMARK(BM_DeflateCorpus)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
