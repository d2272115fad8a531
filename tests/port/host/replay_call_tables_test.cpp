// A read's call tables: the counter reads keep the calls of 64 routines and
// the audio answers of 32 (kind, routine) pairs; a routine that finds its
// table full is answered from its first row at every call.
#include "port/host/replay.h"

#include "port/host/engine.h"
#include "port/host/n64.h"
#include "port/host/vi.h"
#include "src/master_switch.h"
#include "src/level_frame.h"
#include "src/sched.h"
#include "src/utils2.h"
#include "support/movie_folder.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// More than either table holds, so both the 64-place and the 32-place one can be overfilled from
// the same files.
constexpr int kRoutines = 70;

// Routines lie 0x100 apart: routine 1 is func_80200100 and routine 63 is func_80203F00.
std::string routine(int i)
{
    char name[32];
    snprintf(name, sizeof name, "func_%08X", 0x80200000u + static_cast<uint32_t>(i) * 0x100u);
    return name;
}

class ReplayCallTables : public testing::Test {
protected:
    void SetUp() override
    {
        unset_replay_variables(env);
        // kRoutines routines, each with two rows for read 1 (counters: level
        // timer i*10+1 then i*10+2; audio kind 0: the same values).
        std::string map, counters, audio;
        char line[96];
        for (int i = 0; i < kRoutines; i++) {
            const uint32_t at = 0x80200000u + static_cast<uint32_t>(i) * 0x100u;
            // Dropping the five characters of "func_" leaves the bare hex address that a map line
            // starts with.
            map += routine(i).substr(5) + " T " + routine(i) + "\n";
            for (int k = 1; k <= 2; k++) {
                // The logged address is 8 bytes into the routine, so a row finds its routine only
                // through the map, not by an equal address.
                snprintf(line, sizeof line, "1,%X,%d,%d\n", at + 8, i * 10 + k, i * 10 + k);
                counters += line;
                snprintf(line, sizeof line, "1,%X,0,%d\n", at + 8, i * 10 + k);
                audio += line;
            }
        }
        write("map.txt", map);
        write("counter_reads.csv", counters);
        write("audio_reads.csv", audio);
        write("polls.csv", "1,0,1,0,4,0\n2,0,2,1,4,0\n");
        env.set("PORT_N64_FUNCS", (folder + "map.txt").c_str());
        replay_reset();
        vi_reset();
        n64_create_queue(&retraces, retraceSlots, 64);
        vi_set_event(&retraces, 0, 1);
        scheduler = Scheduler{};
        game_mode = 4;
        levelFrameCount = 0;
        randomSeed = 0;
        // Only the log's path is passed; the counter and audio rows lie beside it under their own
        // names, so all the files must be written by now.
        replay_load((folder + "polls.csv").c_str());
        // Takes read 1, the read that the rows belong to, before any test asks for an answer. Mode
        // 4 and frame 0 set above agree with the log's first line.
        replay_pad_read();
        uint16_t buttons = 0;
        int32_t x = 0, y = 0;
        replay_pad_values(&buttons, &x, &y);
    }
    void TearDown() override
    {
        replay_reset();
        engine_reset();
        game_mode = 0;
        levelFrameCount = 0;
        randomSeed = 0;
    }
    void write(const std::string &name, const std::string &text) { movie.write(name, text); }

    ScopedEnv env;
    MovieFolder movie{"replay_tables"};
    const std::string &folder = movie.path();
    MessageQueue retraces;
    OSMesg retraceSlots[64];
};

TEST_F(ReplayCallTables, SixtyFourRoutinesKeepTheirCounterCalls)
{
    // Routines 0..63 take a place each; 64 and later find the table full.
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(replay_read_counter(1, routine(i).c_str()), static_cast<uint32_t>(i * 10 + 1)) << i;
    // The loop has used up the first call of routines 0 to 63. Routine 63 therefore moves on to
    // its second row, 632, while 64 has no place to count its calls in and reads 641 again.
    const struct {
        int routine;
        uint32_t second;  // what its second call reads
    } rows[] = {{0, 2}, {63, 632}, {64, 641}, {65, 651}, {69, 691}};
    for (const auto &row : rows) {
        const std::string name = routine(row.routine);
        // These routines were not part of the loop, so their first call is made here; otherwise
        // the next check would not be a second call.
        if (row.routine >= 64) {
            EXPECT_EQ(replay_read_counter(1, name.c_str()), static_cast<uint32_t>(row.routine * 10 + 1));
        }
        EXPECT_EQ(replay_read_counter(1, name.c_str()), row.second) << row.routine;
    }
}

TEST_F(ReplayCallTables, ThirtyTwoAudioAnswersKeepTheirCalls)
{
    // All calls use kind 0, so 32 different routines make the 32 pairs that fill the table. After
    // that routine 31 goes on to 312, but routine 32 stays at 321.
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(replay_audio_answer(0, -1, routine(i).c_str()), i * 10 + 1) << i;
    const struct {
        int routine;
        int32_t second;
    } rows[] = {{0, 2}, {31, 312}, {32, 321}, {33, 331}, {40, 401}};
    for (const auto &row : rows) {
        const std::string name = routine(row.routine);
        if (row.routine >= 32) {
            EXPECT_EQ(replay_audio_answer(0, -1, name.c_str()), row.routine * 10 + 1);
        }
        EXPECT_EQ(replay_audio_answer(0, -1, name.c_str()), row.second) << row.routine;
    }
}

} // namespace
