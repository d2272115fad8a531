// The program as a whole process on the synthetic image (made in a temporary
// folder, removed at exit), headless and deterministic:
//   BM_StartupFirstRetrace   start-up to exit after the first retrace
//                            (--frames 1), best of the runs (processor
//                            time, and the best wall-clock time);
//   BM_HeadlessRun           retraces per second of a longer run beyond the
//                            start-up, as a multiple of a 60 Hz clock (best
//                            and median);
//   BM_HeadlessRunDrawing    the same, drawing the pictures no one sees, on
//                            the title (/0) and in level 1 alone (/1:
//                            scripted presses, PORT_LEVEL=1; the runs to
//                            the level's last retrace less those to its
//                            first), with the wall-clock multiple as well;
//   BM_HeadlessRunAllCores   the drawn level-1 run of 3000 retraces on every
//                            core against the same run held to one core
//                            (taskset, each run on the next allowed core),
//                            alternating, best and median of
//                            7 each: what the drawing threads cost beyond
//                            the work itself (x_one_core, goal at most 1.05),
//                            and the wall-clock ratio (x_one_core_wall: at
//                            most 1, no slower on every core than on one),
//                            each run's wall-clock multiple of real time,
//                            labelled with the pixel loops' instruction set
//                            and the machine's load as the runs began;
//   BM_HeadlessRunWav        a 6000-retrace run with --wav, and its ratio to
//                            the same run without;
//   BM_FirstPresent          start-up to the first presented picture, as the
//                            program's -v line gives it (processor time of
//                            the process, and the wall clock since the
//                            start-up began): /0 software headless, /1
//                            software in a window, /2 OpenGL in a window
//                            (the windows on an Xvfb server of the
//                            benchmark's own); best of 7 deterministic runs,
//                            beside the peers: sha1sum of the same image
//                            and, for a window, mq_sdl_first_present (one
//                            picture in an SDL window of the same renderer,
//                            no game before it).
// All as processor time (user and system) of the process, unless named wall.
#include "bench_process.h"
#include "port/host/gfx_sw.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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
    // negative when it failed. The wall-clock seconds into *wall when given.
    double run(const std::vector<const char *> &argv, bool draw = false, bool level1 = false,
               double *wall = nullptr) const
    {
        std::vector<const char *> env = {"PORT_ROM_ANY=1", "PORT_PERF=1"};
        if (draw)
            env.push_back("PORT_DRAW=1");
        if (level1) {
            env.push_back("PORT_AUTOSTART=2");
            env.push_back("PORT_LEVEL=1");
        }
        bench_fresh_save(folder);
        auto start = std::chrono::steady_clock::now();
        double t = bench_process(argv, nullptr, nullptr, folder.c_str(), env);
        if (wall)
            *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return t;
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
            double elapsed = 0;
            double t = run(argv, draw, level1, &elapsed);
            if (t < 0)
                return {};
            out.push_back(t);
            if (wall && (i == 0 || elapsed < *wall))
                *wall = elapsed;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The best of those runs, negative when one failed.
    double best(int frames, int runs, const char *wav = nullptr, bool draw = false, double *wall = nullptr,
                bool level1 = false) const
    {
        std::vector<double> t = times(frames, runs, wav, draw, wall, level1);
        return t.empty() ? -1 : t.front();
    }
};

const Synthetic &synthetic()
{
    static Synthetic s;
    return s;
}

// The retraces of the scripted run's level 1: the first and last controller
// reads in the level's mode (PORT_PACE); false when the run failed or never
// reached the level.
bool level1_span(const Synthetic &s, int *first, int *last)
{
    std::string pace = s.folder + "/pace.csv";
    std::string env = "PORT_PACE=" + pace;
    std::string program = std::string(MQ_BINARY_DIR) + "/marrowquist";
    bench_fresh_save(s.folder);
    if (bench_process({program.c_str(), "--headless", "--deterministic", "--frames", "6001", s.image.c_str()},
                      nullptr, nullptr, s.folder.c_str(),
                      {"PORT_ROM_ANY=1", "PORT_AUTOSTART=2", "PORT_LEVEL=1", env.c_str()}) < 0)
        return false;
    FILE *f = std::fopen(pace.c_str(), "r");
    if (!f)
        return false;
    *first = *last = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long poll, retraces, frames, mode;
        if (std::sscanf(line, "%lu,%lu,%lu,%lx", &poll, &retraces, &frames, &mode) != 4 || mode != 0x4)
            continue;
        if (*first < 0)
            *first = (int)retraces;
        *last = (int)retraces;
    }
    std::fclose(f);
    return *first >= 1 && *last > *first;
}

// A headless run as a multiple of real time, over retraces `from` to `to`:
// the best and the median of `runs` runs of `to` retraces, less the best run
// of `from`; processor time, and the best wall-clock times likewise.
void run_multiple(benchmark::State &state, int from, int to, bool draw, int runs, bool level1)
{
    const Synthetic &s = synthetic();
    double best = 0, median = 0, wall = 0;
    for (auto _ : state) {
        double wall_from = 0, wall_to = 0;
        double base = s.best(from, 5, nullptr, draw, &wall_from, level1);
        std::vector<double> many = s.times(to, runs, nullptr, draw, &wall_to, level1);
        if (base < 0 || many.empty()) {
            state.SkipWithError("the program failed");
            return;
        }
        best = (many.front() - base) / (to - from);
        median = (many[many.size() / 2] - base) / (to - from);
        wall = (wall_to - wall_from) / (to - from);
        state.SetIterationTime(best);
    }
    state.counters["retraces"] = to - from;
    state.counters["x_real_time"] = RETRACE_SECONDS / best;
    state.counters["x_real_time_median"] = RETRACE_SECONDS / median;
    state.counters["x_real_time_wall"] = RETRACE_SECONDS / wall;
}

// A headless run beyond its start-up (6000 retraces on from the first).
void headless_multiple(benchmark::State &state, bool draw, int runs)
{
    if (synthetic().image.empty()) {
        state.SkipWithError("cannot make the synthetic image");
        return;
    }
    run_multiple(state, 1, 6001, draw, runs, false);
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
// such runs skipped them: on the title (/0), and in level 1 alone (/1: the
// retraces from its first to its last controller read in the level).
void BM_HeadlessRunDrawing(benchmark::State &state)
{
    if (state.range(0) == 0) {
        headless_multiple(state, true, 3);
        return;
    }
    int first = 0, last = 0;
    if (synthetic().image.empty() || !level1_span(synthetic(), &first, &last)) {
        state.SkipWithError("the scripted run did not play level 1");
        return;
    }
    run_multiple(state, first, last, true, 3, true);
}
BENCHMARK(BM_HeadlessRunDrawing)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HeadlessRunAllCores(benchmark::State &state)
{
    const Synthetic &s = synthetic();
    if (s.image.empty()) {
        state.SkipWithError("cannot make the synthetic image");
        return;
    }
    std::string program = std::string(MQ_BINARY_DIR) + "/marrowquist";
    std::vector<const char *> all = {program.c_str(), "--headless", "--deterministic", "--frames", "3000",
                                     s.image.c_str()};
    // The one-core runs take the allowed cores in turn: on a shared or
    // virtual machine one core can be much slower than the rest for minutes.
    std::vector<int> cores;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int c = 0; c < CPU_SETSIZE; c++) {
            if (CPU_ISSET(c, &allowed))
                cores.push_back(c);
        }
    }
    if (cores.empty())
        cores.push_back(0);
    std::vector<double> on_all, on_one, wall_all, wall_one;
    // The program takes the widest pixel loops the processor has, as this
    // process does.
    int lanes = gfx_sw_use_lanes(16);
    state.SetLabel(lanes == 16 ? "AVX-512" : lanes == 8 ? "AVX2" : "SSE2");
    double load[1] = {-1};
    getloadavg(load, 1);
    state.counters["load"] = load[0];
    for (auto _ : state) {
        for (int i = 0; i < 7; i++) {
            std::string core = std::to_string(cores[(size_t)i % cores.size()]);
            std::vector<const char *> one = {"taskset", "-c", core.c_str()};
            one.insert(one.end(), all.begin(), all.end());
            double wa = 0, wo = 0;
            double a = s.run(all, true, true, &wa), o = s.run(one, true, true, &wo);
            if (a < 0 || o < 0) {
                state.SkipWithError("the program failed");
                return;
            }
            on_all.push_back(a);
            on_one.push_back(o);
            wall_all.push_back(wa);
            wall_one.push_back(wo);
        }
        for (std::vector<double> *v : {&on_all, &on_one, &wall_all, &wall_one})
            std::sort(v->begin(), v->end());
        state.SetIterationTime(on_all.front());
    }
    size_t mid = on_all.size() / 2;
    state.counters["one_core_s"] = on_one.front();
    state.counters["x_one_core"] = on_all.front() / on_one.front();
    state.counters["x_one_core_median"] = on_all[mid] / on_one[mid];
    state.counters["one_core_wall_s"] = wall_one.front();
    state.counters["x_one_core_wall"] = wall_all.front() / wall_one.front();
    state.counters["x_one_core_wall_median"] = wall_all[mid] / wall_one[mid];
    const double real = 3000 * RETRACE_SECONDS;
    state.counters["x_real_time_wall"] = real / wall_all.front();
    state.counters["x_real_time_wall_median"] = real / wall_all[mid];
    state.counters["one_core_x_real_time_wall"] = real / wall_one.front();
    state.counters["one_core_x_real_time_wall_median"] = real / wall_one[mid];
}
BENCHMARK(BM_HeadlessRunAllCores)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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

// An Xvfb server for the windowed runs, started at the first ask and
// stopped at exit; display empty when it cannot start.
struct Xvfb {
    pid_t pid = -1;
    std::string display;

    Xvfb()
    {
        int fds[2];
        if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                  "tcp", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char number[16] = {};
        ssize_t got = pid > 0 ? read(fds[0], number, sizeof number - 1) : -1;
        close(fds[0]);
        if (got > 0 && number[0] >= '0' && number[0] <= '9')
            display = ":" + std::to_string(std::atoi(number));
    }
    ~Xvfb()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

const Xvfb &xvfb()
{
    static Xvfb x;
    return x;
}

// One deterministic run to its first retrace with PORT_PERF; the figures of its
// first-present line into *cpu_ms and *wall_ms. False when it failed.
bool first_present(const Synthetic &s, int kind, double *cpu_ms, double *wall_ms)
{
    std::string program = std::string(MQ_BINARY_DIR) + "/marrowquist";
    std::vector<const char *> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", program.c_str(), "-v",
                                      "--deterministic", "--frames", "1"};
    if (kind == 0)
        argv.push_back("--headless");
    else {
        argv.push_back("--renderer");
        argv.push_back(kind == 1 ? "sw" : "gl");
    }
    argv.push_back(s.image.c_str());
    std::string display = "DISPLAY=" + xvfb().display;
    // The timing line is in the PORT_PERF report only.
    std::vector<const char *> env = {"PORT_ROM_ANY=1", "PORT_PERF=1"};
    if (kind != 0)
        env.push_back(display.c_str());
    std::string log;
    bench_fresh_save(s.folder);
    if (bench_process(argv, nullptr, &log, s.folder.c_str(), env) < 0)
        return false;
    const char *line = std::strstr(log.c_str(), "first picture presented: ");
    return line && std::sscanf(line, "first picture presented: %lf ms of processor time, %lf ms", cpu_ms,
                               wall_ms) == 2;
}

#ifdef MQ_SDL_PEER
// The peer's processor time to its first picture in ms (an SDL window with
// nothing of a game before it, software or OpenGL as `kind`), or negative
// when it cannot run.
double bare_sdl_present(int kind)
{
    std::vector<const char *> argv = {MQ_SDL_PEER, kind == 1 ? "sw" : "gl"};
    std::string display = "DISPLAY=" + xvfb().display;
    std::string out;
    double ms = -1;
    if (bench_process(argv, nullptr, &out, nullptr, {display.c_str()}) < 0 ||
        std::sscanf(out.c_str(), "first picture presented: %lf ms of processor time", &ms) != 1)
        return -1;
    return ms;
}
#endif

void BM_FirstPresent(benchmark::State &state)
{
    const Synthetic &s = synthetic();
    int kind = (int)state.range(0);
    if (s.image.empty()) {
        state.SkipWithError("cannot make the synthetic image");
        return;
    }
    if (kind != 0 && xvfb().display.empty()) {
        state.SkipWithError("no Xvfb server for the window");
        return;
    }
    double cpu = 0, wall = 0, peer = 0, bare = -1;
    for (auto _ : state) {
        for (int i = 0; i < 7; i++) {
            double c = 0, w = 0;
            if (!first_present(s, kind, &c, &w)) {
                state.SkipWithError("the program failed or gave no first-present line");
                return;
            }
            cpu = i == 0 ? c : std::min(cpu, c);
            wall = i == 0 ? w : std::min(wall, w);
            double p = bench_process({"sha1sum", s.image.c_str()});
            if (p < 0) {
                state.SkipWithError("sha1sum failed");
                return;
            }
            peer = i == 0 ? p : std::min(peer, p);
#ifdef MQ_SDL_PEER
            double b = kind != 0 ? bare_sdl_present(kind) : -1;
            if (b >= 0)
                bare = bare < 0 ? b : std::min(bare, b);
#endif
        }
        state.SetIterationTime(cpu / 1000);
    }
    state.counters["wall_ms"] = wall;
    state.counters["sha1sum_ms"] = peer * 1000;
    state.counters["x_sha1sum"] = cpu / (peer * 1000);
    if (bare > 0) {
        state.counters["bare_sdl_ms"] = bare;
        state.counters["x_bare_sdl"] = cpu / bare;
    } else if (kind != 0) {
        state.SetLabel("the bare SDL peer did not run");
    }
}
BENCHMARK(BM_FirstPresent)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
