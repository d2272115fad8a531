// The program as a whole process on the synthetic image (made in a temporary
// folder, removed at exit), headless and deterministic:
//   BM_StartupFirstRetrace   start-up to exit after the first retrace
//                            (--frames 1), best of the runs;
//   BM_HeadlessRun           retraces per second of a longer run beyond the
//                            start-up, as a multiple of a 60 Hz clock.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

    // Runs argv in the folder with PORT_ROM_ANY=1, output to /dev/null;
    // seconds taken, negative when it failed.
    double run(const std::vector<const char *> &argv) const
    {
        auto start = Clock::now();
        pid_t pid = fork();
        if (pid < 0)
            return -1;
        if (pid == 0) {
            int out = open("/dev/null", O_WRONLY);
            if (out < 0 || chdir(folder.c_str()) != 0)
                _exit(127);
            dup2(out, 1);
            dup2(out, 2);
            setenv("PORT_ROM_ANY", "1", 1);
            std::vector<char *> args;
            for (const char *a : argv)
                args.push_back(const_cast<char *>(a));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The best of `runs` headless deterministic runs of `frames` retraces.
    double best(int frames, int runs) const
    {
        std::string program = std::string(MQ_BINARY_DIR) + "/marrowquist";
        std::string count = std::to_string(frames);
        double best = -1;
        for (int i = 0; i < runs; i++) {
            double t = run({program.c_str(), "--headless", "--deterministic", "--frames", count.c_str(),
                            image.c_str()});
            if (t < 0)
                return -1;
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
    for (auto _ : state) {
        double t = s.best(1, 10);
        if (t < 0) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(t);
    }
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

}  // namespace
