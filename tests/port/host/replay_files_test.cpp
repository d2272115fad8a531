// Line limits of the movie's files: 255 characters a line, 2935 for the
// checkpoints; a longer line is skipped whole and counted.
#include "port/host/replay.h"

#include "port/host/engine.h"
#include "src/master_switch.h"
#include "support/movie_folder.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

class ReplayFileLines : public testing::Test {
protected:
    void SetUp() override
    {
        unset_replay_variables(env);
        replay_reset();
    }
    void TearDown() override
    {
        replay_reset();
        engine_reset();
    }
    void write(const std::string &name, const std::string &text) { movie.write(name, text); }
    // Loads the movie; what it logged.
    std::string load()
    {
        testing::internal::CaptureStderr();
        replay_load((folder + "polls.csv").c_str());
        return testing::internal::GetCapturedStderr();
    }

    ScopedEnv env;
    MovieFolder movie{"replay_lines"};
    const std::string &folder = movie.path();
};

TEST_F(ReplayFileLines, ALogLineOf255CharactersIsReadAndOf256Skipped)
{
    const struct {
        size_t length;
        const char *reads;
        bool skipped;
    } rows[] = {{255, "replay: 2 reads from ", false}, {256, "replay: 1 reads from ", true},
                {254, "replay: 2 reads from ", false}};
    for (const auto &row : rows) {
        SetUp();
        // Read 2 with its pad written with leading zeros to the length.
        std::string line = "2,0,2,1,4,";
        line += std::string(row.length - line.size(), '0');
        ASSERT_EQ(line.size(), row.length);
        write("polls.csv", "1,0,1,0,4,0\n" + line + "\n");
        const std::string err = load();
        EXPECT_NE(err.find(std::string(row.reads) + folder + "polls.csv\n"), std::string::npos)
            << row.length << ": " << err;
        EXPECT_EQ(err.find("1 lines skipped") != std::string::npos, row.skipped) << row.length << ": " << err;
        TearDown();
    }
}

TEST_F(ReplayFileLines, ACheckpointLineOf2935CharactersIsReadAndOf2936Skipped)
{
    const struct {
        size_t length;
        const char *count;
        int skipped;  // -1: a short line, not a long one
    } rows[] = {{2935, "replay: 1 checkpoints from ", 0}, {2936, "replay: 0 checkpoints from ", 1},
                {2815, "replay: 1 checkpoints from ", 0}, {2814, "replay: 0 checkpoints from ", -1}};
    for (const auto &row : rows) {
        SetUp();
        write("polls.csv", "1,0,1,0,4,0\n2,0,2,1,4,0\n3,0,3,2,2000,0\n");
        write("switches.csv", "2,2000\n");
        // Read 3, mode 0x2000, then the 1404-byte blob (2808 digits) and
        // more digits to the length.
        std::string line = "3,2000,";
        line += std::string(row.length - line.size(), '0');
        ASSERT_EQ(line.size(), row.length);
        write("checkpoints.csv", line + "\n");
        const std::string err = load();
        EXPECT_NE(err.find(std::string(row.count) + folder + "checkpoints.csv\n"), std::string::npos)
            << row.length << ": " << err;
        if (row.skipped >= 0) {
            EXPECT_EQ(err.find("1 lines skipped") != std::string::npos, row.skipped == 1) << row.length << ": " << err;
        }
        TearDown();
    }
}

} // namespace
