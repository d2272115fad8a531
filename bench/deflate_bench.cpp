// Deflate on the test corpus (as one stream) at levels 1, 6 and 9, like for
// like against busybox gzip, gzip and pigz -p 1 at the same level:
//   BM_DeflateCorpus/L       deflate_buffer in process (bytes/s, size ratio);
//   BM_DeflateProcess/L      whole processes, ours (mq_deflate --member, a
//                            gzip member like the tools write) and each tool,
//                            each compressing the same file to /dev/null;
//                            counters are the tool's processor time over ours
//                            (above 1: ours is faster), best of five runs each;
//   BM_DeflateInput/I/L      the same process figures against gzip and pigz -p 1
//                            on four other inputs: I = 0 the synthetic image,
//                            1 twenty screenshots of a level run (one file),
//                            2 3 MB of random bytes, 3 2.2 MB of C++ text (this
//                            tree's sources in name order);
//   BM_DeflateStartup        a member of twelve bytes, ours and gzip
//                            alternating, best of 21 each: the start-up
//                            the pack build pays once per member
//                            (gzip_ms and ours less gzip).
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
#include <random>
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

void write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                std::streamsize(data.size()));
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The four other inputs' paths, made once in the corpus's temporary folder.
const std::vector<std::string> &bench_inputs()
{
    static std::vector<std::string> paths;
    if (!paths.empty()) return paths;
    const std::string &folder = bench_corpus().folder;
    auto fail = [](const char *what) {
        std::fprintf(stderr, "deflate_bench: cannot make %s\n", what);
        std::exit(1);
    };

    std::string image = folder + "/synthetic.z64";
    std::string maker = std::string(MQ_SOURCE_DIR) + "/tools/make_image.py";
    if (bench_process({"/usr/bin/python3", maker.c_str(), image.c_str()}) < 0) fail("the synthetic image");

    std::string shots = folder + "/shots";
    std::filesystem::create_directory(shots);
    std::string prefix = shots + "/s";
    std::string program = std::string(MQ_BINARY_DIR) + "/marrowquist";
    if (bench_process({program.c_str(), "--headless", "--deterministic", "--frames", "600", "--screenshot",
                       prefix.c_str(), image.c_str()},
                      nullptr, nullptr, folder.c_str(),
                      {"PORT_ROM_ANY=1", "PORT_AUTOSTART=2", "PORT_LEVEL=1", "PORT_TYPE=ab", "PORT_SHOT_EVERY=30"}) < 0)
        fail("the screenshots");
    std::vector<std::string> pictures;
    for (const auto &entry : std::filesystem::directory_iterator(shots)) pictures.push_back(entry.path().string());
    std::sort(pictures.begin(), pictures.end());
    if (pictures.size() != 20) fail("twenty screenshots");
    std::vector<uint8_t> joined;
    for (const std::string &picture : pictures) {
        std::vector<uint8_t> bytes = read_file(picture);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    write_file(folder + "/shots.bin", joined);

    std::vector<uint8_t> random(3 << 20);
    std::mt19937 rng(1);
    for (uint8_t &b : random) b = uint8_t(rng() >> 24);
    write_file(folder + "/random.bin", random);

    std::vector<std::string> sources;
    for (const char *dir : {"src", "port", "tests"}) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(std::string(MQ_SOURCE_DIR) + "/" + dir)) {
            if (entry.path().extension() == ".cpp") sources.push_back(entry.path().string());
        }
    }
    std::sort(sources.begin(), sources.end());
    std::vector<uint8_t> text;
    const size_t text_size = 2200 * 1024;
    for (const std::string &source : sources) {
        if (text.size() >= text_size) break;
        std::vector<uint8_t> bytes = read_file(source);
        text.insert(text.end(), bytes.begin(), bytes.end());
    }
    if (text.size() < text_size) fail("2.2 MB of text");
    text.resize(text_size);
    write_file(folder + "/text.txt", text);

    paths = {image, folder + "/shots.bin", folder + "/random.bin", folder + "/text.txt"};
    return paths;
}

void BM_DeflateInput(benchmark::State &state)
{
    const std::string &path = bench_inputs()[size_t(state.range(0))];
    std::string level = "-" + std::to_string(state.range(1));
    std::string ours = std::string(MQ_BINARY_DIR) + "/mq_deflate";
    const int runs = 5;
    double own = -1;
    for (auto _ : state) {
        own = best_run({ours.c_str(), "--member", "input", "0", level.c_str(), path.c_str(), "/dev/null"}, nullptr,
                       runs);
        if (own < 0) {
            state.SkipWithError("mq_deflate did not run");
            return;
        }
        state.SetIterationTime(own);
    }
    double gzip = best_run({"gzip", level.c_str(), "-c", "-n"}, path.c_str(), runs);
    double pigz = best_run({"pigz", "-p", "1", level.c_str(), "-c", "-n"}, path.c_str(), runs);
    if (gzip > 0) state.counters["gzip/ours"] = gzip / own;
    if (pigz > 0) state.counters["pigz_p1/ours"] = pigz / own;
    state.SetLabel(std::filesystem::path(path).filename().string());
}
BENCHMARK(BM_DeflateInput)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 6, 9}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DeflateStartup(benchmark::State &state)
{
    const BenchCorpus &c = bench_corpus();
    std::string path = c.folder + "/tiny.txt";
    write_file(path, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'm', 'e', 'm', 'b', 'e', 'r'});
    std::string ours = std::string(MQ_BINARY_DIR) + "/mq_deflate";
    double own = -1, gzip = -1;
    for (auto _ : state) {
        for (int i = 0; i < 21; i++) {
            double o = best_run({ours.c_str(), "--member", "tiny.txt", "0", "-6", path.c_str(), "/dev/null"}, nullptr,
                                1);
            double g = best_run({"gzip", "-6", "-c", "-n"}, path.c_str(), 1);
            if (o < 0 || g < 0) {
                state.SkipWithError("mq_deflate or gzip did not run");
                return;
            }
            own = i == 0 ? o : std::min(own, o);
            gzip = i == 0 ? g : std::min(gzip, g);
        }
        state.SetIterationTime(own);
    }
    state.counters["gzip_ms"] = gzip * 1000;
    state.counters["ours_less_gzip_ms"] = (own - gzip) * 1000;
}
BENCHMARK(BM_DeflateStartup)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
