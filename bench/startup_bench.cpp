// The program as a whole process on the synthetic image (made in a temporary
// folder, removed at exit), headless and deterministic:
//   BM_StartupFirstRetrace   start-up to exit after the first retrace
//                            (--frames 1), best of the runs (processor
//                            time, and the best wall-clock time);
//   BM_HeadlessRun           retraces per second of a longer run beyond the
//                            start-up, as a multiple of a 60 Hz clock (best
//                            and median);
//   BM_HeadlessRunDrawing    the same, drawing the pictures no one sees, on
//                            the title (/0) and on the way into level 1 and
//                            through it (/1: scripted presses, PORT_LEVEL=1);
//   BM_HeadlessRunWav        a 6000-retrace run with --wav, and its ratio to
//                            the same run without.
// All as processor time (user and system) of the process.
#include "bench_process.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double RETRACE_SECONDS = 1.0 / 60.0;

struct Synthetic {
    std::string folder, image;

    Synthetic()
    {
        char name[] = "/tmp/mq_startup_bench_XXXXXX";
        if (!mkdtemp(name))
            return;
        folder = name;
        image = folder + "/synthetic.z64";
        std::string script = std::string(MQ_SOURCE_DIR) + "/tools/make_image.py";
        if (run({"/usr/bin/python3", script.c_str(), image.c_str()}) < 0)
            image.clear();
    }
    ~Synthetic()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

    // Runs argv in the folder with PORT_ROM_ANY=1 (and `draw`: PORT_DRAW=1;
    // `level1`: the presses that play level 1); processor seconds taken,
    // negative when it failed.
    double run(const std::vector<const char *> &argv, bool draw = false, bool level1 = false) const
    {
        std::vector<const char *> env = {"PORT_ROM_ANY=1"};
        if (draw)
            env.push_back("PORT_DRAW=1");
        if (level1) {
            env.push_back("PORT_AUTOSTART=2");
            env.push_back("PORT_LEVEL=1");
        }
        return bench_process(argv, nullptr, nullptr, folder.c_str(), env);
    }

    // The times of `runs` headless deterministic runs of `frames` retraces
    // (with a WAV copy when wav is given; drawing the pictures no one sees
    // with `draw`), least first; empty when one failed. The best wall-clock
    // time of a run into *wall when given.
    std::vector<double> times(int frames, int runs, const char *wav = nullptr, bool draw = false,
                              double *wall = nullptr, bool level1 = false) const
    {
        std::string program = std::string(MQ_BINARY_DIR) + "/marrowquist";
        std::string count = std::to_string(frames);
        std::vector<double> out;
        for (int i = 0; i < runs; i++) {
            std::vector<const char *> argv = {program.c_str(), "--headless", "--deterministic", "--frames",
                                              count.c_str()};
            if (wav) {
                argv.push_back("--wav");
                argv.push_back(wav);
            }
            argv.push_back(image.c_str());
            auto start = std::chrono::steady_clock::now();
            double t = run(argv, draw, level1);
            if (t < 0)
                return {};
            out.push_back(t);
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (wall && (i == 0 || elapsed < *wall))
                *wall = elapsed;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The best of those runs, negative when one failed.
    double best(int frames, int runs, const char *wav = nullptr, bool draw = false, double *wall = nullptr) const
    {
        std::vector<double> t = times(frames, runs, wav, draw, wall);
        return t.empty() ? -1 : t.front();
    }
};

const Synthetic &synthetic()
{
    static Synthetic s;
    return s;
}

// A headless run beyond its start-up as a multiple of real time: the best and
// the median of `runs` runs of `frames` retraces, less the best run of one.
void headless_multiple(benchmark::State &state, bool draw, int runs, bool level1 = false)
{
    const Synthetic &s = synthetic();
    if (s.image.empty()) {
        state.SkipWithError("cannot make the synthetic image");
        return;
    }
    const int frames = 6001;
    double best = 0, median = 0;
    for (auto _ : state) {
        double one = s.best(1, 5);
        std::vector<double> many = s.times(frames, runs, nullptr, draw, nullptr, level1);
        if (one < 0 || many.empty()) {
            state.SkipWithError("the program failed");
            return;
        }
        best = (many.front() - one) / (frames - 1);
        median = (many[many.size() / 2] - one) / (frames - 1);
        state.SetIterationTime(best);
    }
    state.counters["x_real_time"] = RETRACE_SECONDS / best;
    state.counters["x_real_time_median"] = RETRACE_SECONDS / median;
}

void BM_StartupFirstRetrace(benchmark::State &state)
{
    const Synthetic &s = synthetic();
    if (s.image.empty()) {
        state.SkipWithError("cannot make the synthetic image");
        return;
    }
    double wall = 0;
    for (auto _ : state) {
        double t = s.best(1, 10, nullptr, false, &wall);
        if (t < 0) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(t);
    }
    // Processor time counts the second thread's hashing too; the wall
    // clock shows what overlapping it saves.
    state.counters["wall_ms"] = wall * 1000;
}
BENCHMARK(BM_StartupFirstRetrace)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HeadlessRun(benchmark::State &state) { headless_multiple(state, false, 5); }
BENCHMARK(BM_HeadlessRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same run drawing the pictures no one sees (PORT_DRAW=1), as before
// such runs skipped them.
void BM_HeadlessRunDrawing(benchmark::State &state) { headless_multiple(state, true, 3, state.range(0) != 0); }
BENCHMARK(BM_HeadlessRunDrawing)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HeadlessRunWav(benchmark::State &state)
{
    const Synthetic &s = synthetic();
    if (s.image.empty()) {
        state.SkipWithError("cannot make the synthetic image");
        return;
    }
    const int frames = 6000;
    double with = 0, without = 0;
    for (auto _ : state) {
        with = s.best(frames, 3, "run.wav");
        without = s.best(frames, 3);
        if (with < 0 || without < 0) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(with);
    }
    state.counters["without_wav_s"] = without;
    state.counters["ratio"] = with / without;
}
BENCHMARK(BM_HeadlessRunWav)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
