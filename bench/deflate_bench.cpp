// Deflate on the test corpus (as one stream) at levels 1, 6 and 9, like for
// like against busybox gzip, gzip and pigz -p 1 at the same level:
//   BM_DeflateCorpus/L       deflate_buffer in process (bytes/s, size ratio);
//   BM_DeflateProcess/L      whole processes, ours (mq_deflate --member, a
//                            gzip member like the tools write) and each tool,
//                            each compressing the same file to /dev/null;
//                            counters are the tool's processor time over ours
//                            (above 1: ours is faster), best of five runs each.
// Every file the benchmark makes lives in a temporary folder removed at exit.
#include "bench_process.h"
#include "port/host/deflate.h"

#include <benchmark/benchmark.h>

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

// The best of `runs` runs, or a negative value when any run failed.
double best_run(const std::vector<const char *> &argv, const char *input, int runs)
{
    double best = -1;
    for (int i = 0; i < runs; i++) {
        double t = bench_process(argv, input);
        if (t < 0) return -1;
        if (best < 0 || t < best) best = t;
    }
    return best;
}

struct BenchCorpus {
    std::string folder;  // temporary, removed at exit
    std::vector<uint8_t> data;
    std::string path;

    ~BenchCorpus()
    {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

const BenchCorpus &bench_corpus()
{
    static BenchCorpus c;
    if (!c.folder.empty()) return c;
    char folder[] = "/tmp/mq_deflate_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "deflate_bench: cannot make a temporary folder\n");
        std::exit(1);
    }
    c.folder = folder;
    std::string dir = c.folder + "/corpus";
    std::string script = std::string(MQ_SOURCE_DIR) + "/tests/port/host/deflate_corpus.py";
    if (bench_process({"/usr/bin/python3", script.c_str(), dir.c_str()}) < 0) {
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
    c.path = c.folder + "/corpus.bin";
    std::ofstream(c.path, std::ios::binary).write(reinterpret_cast<const char *>(c.data.data()),
                                                  std::streamsize(c.data.size()));
    return c;
}

void BM_DeflateCorpus(benchmark::State &state)
{
    const BenchCorpus &c = bench_corpus();
    int level = int(state.range(0));
    size_t out_length = 0;
    for (auto _ : state) {
        uint8_t *out = deflate_buffer(c.data.data(), c.data.size(), level, &out_length);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(int64_t(c.data.size()) * state.iterations());
    state.counters["size"] = double(out_length) / double(c.data.size());
}
BENCHMARK(BM_DeflateCorpus)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_DeflateProcess(benchmark::State &state)
{
    const BenchCorpus &c = bench_corpus();
    std::string level = "-" + std::to_string(state.range(0));
    std::string ours = std::string(MQ_BINARY_DIR) + "/mq_deflate";
    const int runs = 5;
    double own = -1;
    for (auto _ : state) {
        own = best_run({ours.c_str(), "--member", "corpus.bin", "0", level.c_str(), c.path.c_str(), "/dev/null"},
                       nullptr, runs);
        if (own < 0) {
            state.SkipWithError("mq_deflate did not run");
            return;
        }
        state.SetIterationTime(own);
    }
    struct Peer {
        const char *name;
        std::vector<const char *> argv;
    };
    const Peer peers[] = {
        {"busybox", {"busybox", "gzip", level.c_str(), "-c"}},
        {"gzip", {"gzip", level.c_str(), "-c", "-n"}},
        {"pigz_p1", {"pigz", "-p", "1", level.c_str(), "-c", "-n"}},
    };
    for (const Peer &peer : peers) {
        double t = best_run(peer.argv, c.path.c_str(), runs);
        if (t > 0) state.counters[std::string(peer.name) + "/ours"] = t / own;
    }
    state.counters["ours_MB/s"] = double(c.data.size()) / own / 1e6;
}
BENCHMARK(BM_DeflateProcess)->Arg(1)->Arg(6)->Arg(9)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
