// Deflate on the test corpus (as one stream) at levels 1, 6 and 9, like for
// like against busybox gzip, gzip and pigz -p 1 at the same level:
//   BM_DeflateCorpus/L       deflate_buffer in process (bytes/s, size ratio);
//   BM_DeflateProcess/L      whole processes, ours (mq_deflate --member, a
//                            gzip member like the tools write) and each tool,
//                            each compressing the same file to /dev/null;
//                            counters are the tool's processor time over ours
//                            (above 1: ours is faster), best of five rounds in
//                            which ours and the tools take turns; busybox gzip
//                            has one level (its output at -1 and -9 is its -6
//                            output), so it is a peer at level 6 only;
//   BM_DeflateInput/I/L      the same process figures, taking turns, against
//                            gzip and pigz -p 1 on four other inputs: I = 0 the synthetic image,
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

// One command of a comparison and the file on its standard input (none when
// it reads its input by name).
struct Contender {
    std::vector<const char *> argv;
    const char *input;
};

// The best run of each contender over `rounds` rounds in which they take
// turns, so that a change in the machine's load falls on all alike; a
// negative value for one that failed a run.
std::vector<double> best_in_turns(const std::vector<Contender> &contenders, int rounds)
{
    std::vector<double> best(contenders.size(), -1);
    std::vector<bool> failed(contenders.size(), false);
    for (int round = 0; round < rounds; round++)
        for (size_t i = 0; i < contenders.size(); i++) {
            if (failed[i]) continue;
            double t = bench_process(contenders[i].argv, contenders[i].input);
            failed[i] = t < 0;
            if (failed[i]) best[i] = -1;
            else if (best[i] < 0 || t < best[i]) best[i] = t;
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
    std::vector<double> best;
    for (auto _ : state) {
        best = best_in_turns(
            {
                {{ours.c_str(), "--member", "input", "0", level.c_str(), path.c_str(), "/dev/null"}, nullptr},
                {{"gzip", level.c_str(), "-c", "-n"}, path.c_str()},
                {{"pigz", "-p", "1", level.c_str(), "-c", "-n"}, path.c_str()},
            },
            5);
        if (best[0] < 0) {
            state.SkipWithError("mq_deflate did not run");
            return;
        }
        state.SetIterationTime(best[0]);
    }
    if (best[1] > 0) state.counters["gzip/ours"] = best[1] / best[0];
    if (best[2] > 0) state.counters["pigz_p1/ours"] = best[2] / best[0];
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
        std::vector<double> best = best_in_turns(
            {
                {{ours.c_str(), "--member", "tiny.txt", "0", "-6", path.c_str(), "/dev/null"}, nullptr},
                {{"gzip", "-6", "-c", "-n"}, path.c_str()},
            },
            21);
        own = best[0];
        gzip = best[1];
        if (own < 0 || gzip < 0) {
            state.SkipWithError("mq_deflate or gzip did not run");
            return;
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
    std::vector<const char *> names = {"gzip", "pigz_p1"};
    std::vector<Contender> contenders = {
        {{ours.c_str(), "--member", "corpus.bin", "0", level.c_str(), c.path.c_str(), "/dev/null"}, nullptr},
        {{"gzip", level.c_str(), "-c", "-n"}, c.path.c_str()},
        {{"pigz", "-p", "1", level.c_str(), "-c", "-n"}, c.path.c_str()},
    };
    if (state.range(0) == 6) {
        names.push_back("busybox");
        contenders.push_back({{"busybox", "gzip", "-c"}, c.path.c_str()});
    }
    std::vector<double> best;
    for (auto _ : state) {
        best = best_in_turns(contenders, 5);
        if (best[0] < 0) {
            state.SkipWithError("mq_deflate did not run");
            return;
        }
        state.SetIterationTime(best[0]);
    }
    for (size_t i = 0; i < names.size(); i++)
        if (best[i + 1] > 0) state.counters[std::string(names[i]) + "/ours"] = best[i + 1] / best[0];
    state.counters["ours_MB/s"] = double(c.data.size()) / best[0] / 1e6;
}
BENCHMARK(BM_DeflateProcess)->Arg(1)->Arg(6)->Arg(9)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
