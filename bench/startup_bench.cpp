// The program as a whole process on the synthetic image (made in a temporary
// folder, removed at exit), headless and deterministic:
//   BM_StartupFirstRetrace   start-up to exit after the first retrace
//                            (--frames 1), best of the runs (processor
//                            time, and the best wall-clock time);
//   BM_HeadlessRun           retraces per second of a longer run beyond the
//                            start-up, as a multiple of a 60 Hz clock;
//   BM_HeadlessRunWav        a 6000-retrace run with --wav, and its ratio to
//                            the same run without.
// Both as processor time (user and system) of the process.
#include "bench_process.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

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

    // Runs argv in the folder with PORT_ROM_ANY=1; processor seconds taken,
    // negative when it failed.
    double run(const std::vector<const char *> &argv) const
    {
        return bench_process(argv, nullptr, nullptr, folder.c_str(), {"PORT_ROM_ANY=1"});
    }

    // The best of `runs` headless deterministic runs of `frames` retraces
    // (with a WAV copy when wav is given); the best wall-clock time of a run
    // into *wall when given.
    double best(int frames, int runs, const char *wav = nullptr, double *wall = nullptr) const
    {
        std::string program = std::string(MQ_BINARY_DIR) + "/marrowquist";
        std::string count = std::to_string(frames);
        double best = -1;
        for (int i = 0; i < runs; i++) {
            std::vector<const char *> argv = {program.c_str(), "--headless", "--deterministic", "--frames",
                                              count.c_str()};
            if (wav) {
                argv.push_back("--wav");
                argv.push_back(wav);
            }
            argv.push_back(image.c_str());
            auto start = std::chrono::steady_clock::now();
            double t = run(argv);
            if (t < 0)
                return -1;
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (wall && (i == 0 || elapsed < *wall))
                *wall = elapsed;
            best = best < 0 || t < best ? t : best;
        }
        return best;
    }
};

const Synthetic &synthetic()
{
    static Synthetic s;
    return s;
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
        double t = s.best(1, 10, nullptr, &wall);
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

void BM_HeadlessRun(benchmark::State &state)
{
    const Synthetic &s = synthetic();
    if (s.image.empty()) {
        state.SkipWithError("cannot make the synthetic image");
        return;
    }
    const int frames = 6001;
    double per_retrace = 0;
    for (auto _ : state) {
        double one = s.best(1, 5), many = s.best(frames, 3);
        if (one < 0 || many < 0) {
            state.SkipWithError("the program failed");
            return;
        }
        per_retrace = (many - one) / (frames - 1);
        state.SetIterationTime(per_retrace);
    }
    state.counters["x_real_time"] = RETRACE_SECONDS / per_retrace;
}
BENCHMARK(BM_HeadlessRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
