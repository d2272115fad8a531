// Fuzz target: a movie's mode-switch file. The input is read as the switches
// of a fixed 40-read log (with a checkpoint at each recorded switch); a
// refusal must name the file and a line, and a file taken is played through
// with the port switching as the log's reads do, up to the first mode the
// replay forces: a mode the game runs, and one the file or the checkpoints
// hold.
#include "fuzz_check.h"

#include "port/host/replay.h"
#include "src/master_switch.h"
#include "src/level_frame.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// The log's modes, a run of reads each: (mode, reads).
struct ModeRun {
    uint64_t mode;
    int reads;
};
const ModeRun kRuns[] = {{0x20, 1},   {0x10, 5}, {0x2, 5}, {0x40000, 5},
                         {0x4000, 5}, {0x4, 10}, {0x8, 5}, {0x4000, 4}};
// The switches as recorded, steps towards a mode first.
const char kSwitches[] = "1,10\n6,400000000000000\n6,2\n11,20000000000000\n11,40000\n16,4000\n21,2000\n21,4\n"
                         "31,8\n36,4000\n";
constexpr size_t kLineLimit = 255;

std::string fuzz_folder;
uint64_t fuzz_modes[64];
int fuzz_reads;
std::set<uint64_t> fuzz_checkpoint_modes;

void fuzz_write(const std::string &name, const std::string &text)
{
    FILE *out = fopen((fuzz_folder + name).c_str(), "wb");
    fuzz_require(out != nullptr, "can't write the movie");
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
}

void fuzz_setup()
{
    char folder[] = "/tmp/replay_fuzz_XXXXXX";
    fuzz_require(mkdtemp(folder) != nullptr, "no folder");
    fuzz_folder = std::string(folder) + "/";
    atexit([] { std::system(("rm -rf '" + fuzz_folder + "'").c_str()); });
    std::string polls;
    for (const ModeRun &run : kRuns) {
        for (int k = 0; k < run.reads; k++) {
            fuzz_modes[fuzz_reads] = run.mode;
            fuzz_reads++;
            char line[96];
            snprintf(line, sizeof line, "%d,0,%d,%d,%llx,0\n", fuzz_reads, fuzz_reads, fuzz_reads - 1,
                     static_cast<unsigned long long>(run.mode));
            polls += line;
        }
    }
    fuzz_write("polls.csv", polls);
    std::string checkpoints;
    const char *p = kSwitches;
    uint32_t read = 0;
    uint64_t mode = 0;
    while (*p) {
        std::string line(p, strcspn(p, "\n"));
        p += line.size() + (p[line.size()] ? 1 : 0);
        fuzz_require(replay_parse_switch(line.c_str(), &read, &mode) == 1, "a seed switch");
        char head[64];
        snprintf(head, sizeof head, "%u,%llx,", read + 1, static_cast<unsigned long long>(mode));
        checkpoints += head + std::string(2808, '0') + "\n";
        fuzz_checkpoint_modes.insert(mode);
    }
    fuzz_write("checkpoints.csv", checkpoints);
}

// The modes of the file's rows, read line by line as the loader does; 0
// when a line the loader reads is no switch.
int fuzz_switch_modes(const uint8_t *data, size_t size, std::set<uint64_t> *modes)
{
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != '\n')
            end++;
        std::string line(reinterpret_cast<const char *>(data + at), end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > kLineLimit)
            continue;
        uint32_t read = 0;
        uint64_t mode = 0;
        const int parsed = replay_parse_switch(line.c_str(), &read, &mode);
        if (parsed < 0)
            return 0;
        if (parsed > 0)
            modes->insert(mode);
    }
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_folder.empty())
        fuzz_setup();
    fuzz_write("input.csv", std::string(reinterpret_cast<const char *>(data), size));
    const std::string path = fuzz_folder + "input.csv";
    replay_reset();
    replay_load((fuzz_folder + "polls.csv").c_str());
    char message[512] = "";
    if (replay_load_switch_file(path.c_str(), message, sizeof message) < 0) {
        fuzz_require(std::string(message).rfind(path + ": line ", 0) == 0, "a refusal names the file and line");
        replay_reset();
        return 0;
    }
    std::set<uint64_t> forcible = fuzz_checkpoint_modes;
    fuzz_require(fuzz_switch_modes(data, size, &forcible), "a file taken holds only switch rows");
    // The port switches as the log's reads do.
    for (int i = 0; i < fuzz_reads; i++) {
        game_mode = fuzz_modes[i];
        levelFrameCount = static_cast<uint32_t>(i);
        replay_pad_read();
        uint16_t buttons = 0;
        int32_t x = 0;
        int32_t y = 0;
        replay_pad_values(&buttons, &x, &y);
        const uint64_t request = i + 1 < fuzz_reads ? fuzz_modes[i + 1] : 0x4000;
        loop_done = request;
        replay_mode_switch();
        // The first forced mode ends the play: the port would follow it
        // elsewhere, and forcing a read again ends a replay for good.
        if (loop_done != request) {
            fuzz_require(master_switch_knows_mode(loop_done), "a forced mode the game runs");
            fuzz_require(forcible.count(loop_done) == 1, "a forced mode of the file or a checkpoint");
            break;
        }
    }
    replay_reset();
    loop_done = 0;
    game_mode = 0;
    levelFrameCount = 0;
    return 0;
}
