// The driver's walk on level 2 of the synthetic image through the harness's
// "level" scenario, headless and deterministic: stick y 80 from the fifth
// level frame, 20,000 retraces (10,000 level frames at two retraces a
// frame). Items are level frames (the trace's lines); the time is the
// process's processor time. Its peer drives the kind-8 vehicle of level 12
// the same way (A held: into the building, through it, to the bounds and
// back from the spawn), one kind-8 update a level frame.
#include "bench_process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr const char *kRetraces = "20000";

struct WalkFiles {
    std::string folder, image, script, driveScript, trace;  // folder: temporary, removed at exit

    ~WalkFiles()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
};

const WalkFiles &walk_files()
{
    static WalkFiles w;
    if (!w.folder.empty())
        return w;
    char folder[] = "/tmp/mq_level_walk_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "level_walk_bench: cannot make a temporary folder\n");
        std::exit(1);
    }
    w.folder = folder;
    w.image = w.folder + "/synthetic.z64";
    w.script = w.folder + "/walk.script";
    w.trace = w.folder + "/walk.trace";
    const std::string maker = std::string(MQ_SOURCE_DIR) + "/tools/make_image.py";
    if (bench_process({"/usr/bin/python3", maker.c_str(), w.image.c_str()}) < 0) {
        std::fprintf(stderr, "level_walk_bench: cannot make the image with %s\n", maker.c_str());
        std::exit(1);
    }
    std::ofstream(w.script) << "5 100000 0 0 80\n";
    w.driveScript = w.folder + "/drive.script";
    std::ofstream(w.driveScript) << "5 100000 8000 0 0\n";
    return w;
}

int64_t trace_lines(const std::string &path)
{
    std::ifstream file(path);
    int64_t lines = 0;
    for (std::string line; std::getline(file, line);)
        lines++;
    return lines;
}

// The harness on level (a number's text) with the script; items are the
// trace's lines.
void harness_level_run(benchmark::State &state, const char *level, const std::string &script_path)
{
    const WalkFiles &w = walk_files();
    const std::string harness = std::string(MQ_BINARY_DIR) + "/mq_harness";
    const std::string script = "PORT_LEVEL_SCRIPT=" + script_path, trace = "PORT_LEVEL_TRACE=" + w.trace;
    const std::string level_env = std::string("PORT_LEVEL=") + level;
    int64_t frames = 0;
    for (auto _ : state) {
        const double seconds =
            bench_process({harness.c_str(), "level", "--headless", "--deterministic", "--frames", kRetraces,
                           w.image.c_str()},
                          nullptr, nullptr, w.folder.c_str(),
                          {"PORT_ROM_ANY=1", level_env.c_str(), "PORT_AUTOSTART=2", script.c_str(), trace.c_str()});
        if (seconds < 0) {
            state.SkipWithError("the harness run did not run");
            return;
        }
        state.SetIterationTime(seconds);
        frames += trace_lines(w.trace);
    }
    state.SetItemsProcessed(frames);
}

void BM_HarnessLevelWalk(benchmark::State &state)
{
    harness_level_run(state, "2", walk_files().script);
}
BENCHMARK(BM_HarnessLevelWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HarnessLevelDrive(benchmark::State &state)
{
    harness_level_run(state, "12", walk_files().driveScript);
}
BENCHMARK(BM_HarnessLevelDrive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
