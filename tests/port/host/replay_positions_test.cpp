// The player's position against the log's: compared on the world map and in
// play only, and reported in whole units (the 1/32 units shifted down by 5).
#include "port/host/replay.h"

#include "port/host/engine.h"
#include "port/host/n64.h"
#include "port/host/vi.h"
#include "src/chase_camera.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/sched.h"
#include "src/utils2.h"
#include "support/death_notes.h"
#include "support/movie_folder.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Gives each test a fresh replay, empty scheduler state and a movie folder of its own. The tests
// place the player by writing chaseCamera.followed, which is why TearDown clears the camera as
// well.
class ReplayPositions : public testing::Test {
protected:
    void SetUp() override
    {
        unset_replay_variables(env);
        movie.write("map.txt", "80200000 T func_80200000\n");
        env.set("PORT_N64_FUNCS", (folder + "map.txt").c_str());
        replay_reset();
        vi_reset();
        n64_create_queue(&retraces, retraceSlots, 64);
        vi_set_event(&retraces, 0, 1);
        scheduler = Scheduler{};
        levelFrameCount = 0;
        randomSeed = 0;
    }
    void TearDown() override
    {
        replay_reset();
        engine_reset();
        game_mode = 0;
        levelFrameCount = 0;
        randomSeed = 0;
        chaseCamera = ChaseCamera{};
    }

    ScopedEnv env;
    MovieFolder movie{"replay_positions"};
    const std::string &folder = movie.path();
    MessageQueue retraces;
    OSMesg retraceSlots[64];
};

TEST_F(ReplayPositions, ThePlayerIsComparedOnTheMapAndInPlay)
{
    const struct {
        uint64_t mode;
        // In 1/32 units, like the log's hex values: 352 >> 5 is 11, and 0x140 is 320, which is 10.
        int32_t followed[3];
        const char *logged;  // x,y,z as the log line has them (hex)
        // The comparison uses the full 1/32 units, so 97 against 96 is reported although both
        // sides print as 3. The shift rounds down: -33 prints as -2, where a division would give
        // -1. Only modes 0x4 and 0x4000 are compared; the last three rows differ from the log and
        // still report nothing.
        const char *report;  // null: nothing reported
    } rows[] = {
        {0x4, {320, -64, 96}, "140,FFFFFFC0,60", nullptr},
        {0x4, {352, -64, 96}, "140,FFFFFFC0,60", "the player at 11,-2,3, the log has 10,-2,3"},
        {0x4000, {320, -64, 97}, "140,FFFFFFC0,60", "the player at 10,-2,3, the log has 10,-2,3"},
        {0x4, {-33, 0, 0}, "0,0,0", "the player at -2,0,0, the log has 0,0,0"},
        {0x4, {0, 0, 0}, "FFFFFFDF,20,0", "the player at 0,0,0, the log has -2,1,0"},
        {0x2000, {352, -64, 96}, "140,FFFFFFC0,60", nullptr},
        {0x100, {352, -64, 96}, "140,FFFFFFC0,60", nullptr},
        {0x40, {352, -64, 96}, "140,FFFFFFC0,60", nullptr},
    };
    for (const auto &row : rows) {
        // Each row needs a replay that has seen no earlier mismatch, so the fixture is set up and
        // torn down inside the loop, besides the framework's own calls around the test.
        SetUp();
        char line[160];
        // The mode goes in as hex, and the last three columns are the position. Both reads carry
        // the same values, but only the first is taken.
        snprintf(line, sizeof line, "1,0,1,0,%llx,0,0,%s\n2,0,2,1,%llx,0,0,%s\n",
                 static_cast<unsigned long long>(row.mode), row.logged, static_cast<unsigned long long>(row.mode),
                 row.logged);
        movie.write("polls.csv", line);
        replay_load((folder + "polls.csv").c_str());
        game_mode = row.mode;
        levelFrameCount = 0;
        for (int i = 0; i < 3; i++)
            chaseCamera.followed[i] = row.followed[i];
        // Capturing starts after the load, so err holds only what the read itself logs.
        testing::internal::CaptureStderr();
        replay_pad_read();
        const std::string err = testing::internal::GetCapturedStderr();
        if (row.report) {
            EXPECT_NE(err.find(row.report), std::string::npos) << std::hex << row.mode << ": " << err;
        } else {
            EXPECT_EQ(err.find("the player at"), std::string::npos) << std::hex << row.mode << ": " << err;
        }
        TearDown();
    }
}

// The first place the player is elsewhere ends the run once it is over,
// naming the log's line and read and both positions in whole units.
TEST_F(ReplayPositions, TheFirstStrayPositionEndsTheRunNamingItsLine)
{
    movie.write("polls.csv", "1,0,1,0,4,0,0,140,FFFFFFC0,60\n2,0,2,1,4,0,0,140,FFFFFFC0,60\n");
    replay_load((folder + "polls.csv").c_str());
    game_mode = 4;
    chaseCamera.followed[0] = 352;
    chaseCamera.followed[1] = -64;
    // 160 >> 5 is 5, where the log has 0x60, or 3.
    chaseCamera.followed[2] = 160;
    testing::internal::CaptureStderr();
    replay_pad_read();
    levelFrameCount = 1;
    chaseCamera.followed[2] = 224;
    replay_pad_read();
    testing::internal::GetCapturedStderr();
    // replay_summary ends the process with code 1, so it runs in the child process of a death
    // test. The log's path differs between runs and is matched through its noted name.
    EXPECT_EXIT(
        {
            death_note("log", folder + "polls.csv");
            replay_summary();
        },
        testing::ExitedWithCode(1),
        noted_message("fatal: replay: {log}: line 1: the run cannot follow the log: at the log's read 1 (mode "
                      "0000000000000004 frame 0) the player is at 11,-2,5, the log has 10,-2,3\n"));
}

} // namespace
