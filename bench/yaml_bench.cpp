// Parse speed of the YAML reader on a 1 MB document shaped like a pack's
// layout and texture lists, made in memory: the benchmark writes no file.
#include "port/host/yaml.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

std::string bench_document()
{
    std::string text = "# generated for the parse benchmark\nformat: 1\nversion: us.v11\nsegments:\n";
    char line[512];
    // The size is tested only between entries, so the text ends with a whole segment, slightly
    // past 1 MiB.
    for (int i = 0; text.size() < (1u << 20); i++) {
        // For i = 61 this gives kind raw, level 01, part_5, start 0x004C40, size 1061, flag 13 and
        // id 0x03D.
        snprintf(line, sizeof line,
                 "  - name: segment_%05d.us.v11\n"
                 "    kind: %s\n"
                 "    file: \"levels/level %02d/part_%d.bin\"\n"
                 "    start: 0x%06X\n"
                 "    size: %d\n"
                 "    flags: [compressed, 'aligned', %d]\n"
                 "    texture: {id: 0x%03X, format: rgba16, width: 32, height: 32}\n",
                 i, i % 3 ? "raw" : "gzip", i % 60, i % 7, i * 0x140, 1000 + i, i & 15, i & 0xFFF);
        text += line;
        // Runs for i = 0, 50, 100 and so on. The four-space indent makes notes another key of the
        // segment just appended, so it must follow that append.
        if (i % 50 == 0) {
            text += "    notes: |\n      A block scalar that spans\n      a few lines of text.\n";
        }
    }
    return text;
}

void BM_YamlParse(benchmark::State &state)
{
    // Static, so repeated calls by the library build the document once.
    static const std::string text = bench_document();
    char error[256];
    for (auto _ : state) {
        YamlNode *root = yaml_parse(text.data(), text.size(), error, sizeof error);
        if (!root) {
            state.SkipWithError(error);
            break;
        }
        benchmark::DoNotOptimize(root);
        // Freed inside the loop, so the figure includes releasing the tree and memory does not
        // grow with the iterations.
        yaml_free(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_YamlParse)->Unit(benchmark::kMillisecond);

}  // namespace
