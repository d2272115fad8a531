#include "port/host/replay.h"
#include "support/death_notes.h"

#include "port/host/engine.h"
#include "port/host/n64.h"
#include "port/host/port.h"
#include "port/host/vi.h"
#include "src/frontend/frontend.h"
#include "src/frontend/pfs_handler.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sched.h"
#include "src/utils2.h"
#include "support/movie_folder.h"
#include "support/temp_folder.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern const char replay_link_map[];

namespace {

// A movie's files in a folder of their own; returns the log's path.
std::string write_movie(const std::string &name, const std::map<std::string, std::string> &files)
{
    const std::string folder = TempFolders::make("replay_" + name + "_") + "/";
    EXPECT_NE(folder, "/");
    for (const auto &[file, text] : files) {
        FILE *out = fopen((folder + file).c_str(), "w");
        EXPECT_NE(out, nullptr);
        fputs(text.c_str(), out);
        fclose(out);
    }
    return folder + "polls.csv";
}

// A log of n reads in mode 4: read k at frame k - 1, retrace count k, pad
// word pads(k).
std::string reads_log(int n, const std::function<uint32_t(int)> &pads = [](int) { return 0u; })
{
    std::string text;
    char line[128];
    for (int k = 1; k <= n; k++) {
        snprintf(line, sizeof line, "%d,0,%d,%d,4,%x\n", k, k, k - 1, pads(k));
        text += line;
    }
    return text;
}

// The function table every run-time test uses.
const char *const functions_map = "80200000 T func_80200000\n"
                                  "80210000 T func_80210000\n"
                                  "80220000 T func_80220000\n";

class Replay : public testing::Test {
protected:
    void SetUp() override
    {
        unset_replay_variables(env);
        functions = write_movie("functions", {{"map.txt", functions_map}});
        functions = functions.substr(0, functions.size() - strlen("polls.csv")) + "map.txt";
        replay_reset();
        n64_reset();  // no event queue another test left on its stack
        vi_reset();
        n64_create_queue(&retraces, retrace_slots, 4096);
        vi_set_event(&retraces, 0, 1);
        scheduler = Scheduler{};
        game_mode = 4;
        levelFrameCount = 0;
        randomSeed = 0;
    }

    void TearDown() override
    {
        replay_reset();
        engine_reset();
        game_mode = 0;
        levelFrameCount = 0;
        loop_done = 0;
        levelno = 0;
        playerNumber = 0;
        memset(players, 0, sizeof players);
        memset(eepromTimeBlocks, 0, sizeof eepromTimeBlocks);
        randomSeed = 0;
    }

    // One game read at the given frame: started, then its values taken.
    uint16_t read_at(uint32_t frame)
    {
        levelFrameCount = frame;
        replay_pad_read();
        uint16_t buttons = 0;
        int32_t x = 0;
        int32_t y = 0;
        replay_pad_values(&buttons, &x, &y);
        return buttons;
    }

    // The VI's retrace messages (the replay's retrace clock).
    void retrace(int count)
    {
        for (int i = 0; i < count; i++)
            n64_vi_retrace();
    }

    ScopedEnv env;
    std::string functions;
    MessageQueue retraces;
    OSMesg retrace_slots[4096];
};

// ---- Loading ----

struct LoadError {
    const char *what;
    std::map<std::string, std::string> files;
    std::vector<std::pair<const char *, const char *>> variables;
    const char *message;   // after "fatal: "; %s is the movie's folder
};

TEST_F(Replay, LoadErrorsAreFatalWithTheirMessage)
{
    const LoadError cases[] = {
        {"no file", {}, {}, "can't open %spolls.csv"},
        {"a gap", {{"polls.csv", "1,0,1,0,4,0\n2,0,2,1,4,0\n4,0,3,2,4,0\n"}}, {},
         "%spolls.csv: line 3: read 4 out of order"},
        {"a first line that is no read", {{"polls.csv", "poll,retraces\n1,0,1,0,4,0\n"}}, {},
         "%spolls.csv: line 1: not a read (\"number,0,retraces,frame,mode,pad\" and more)"},
        {"junk in the middle", {{"polls.csv", "1,0,1,0,4,0\n2,0,2,x,4,0\n3,0,3,2,4,0\n"}}, {},
         "%spolls.csv: line 2: not a read (\"number,0,retraces,frame,mode,pad\" and more)"},
        {"no reads", {{"polls.csv", "\n\n"}}, {}, "%spolls.csv: no reads"},
        {"a mode the game doesn't run", {{"polls.csv", reads_log(2)}, {"switches.csv", "1,4\n1,abc\n"}}, {},
         "%sswitches.csv: line 2: mode ABC is none the game runs"},
        {"timing", {{"polls.csv", reads_log(2)}}, {{"PORT_REPLAY_TIMING", "x"}},
         "PORT_REPLAY_TIMING=x: movie or free"},
        {"no function table", {{"polls.csv", reads_log(2)}, {"counter_reads.csv", "1,80200000,1,1\n"}},
         {{"PORT_N64_FUNCS", "/nonexistent/map.txt"}}, "replay: no function table (PORT_N64_FUNCS=/nonexistent/map.txt)"},
        {"a counter row past the log", {{"polls.csv", reads_log(2)}, {"counter_reads.csv", "1,80200000,1,1\n3,80200000,1,1\n"}},
         {}, "%scounter_reads.csv: line 2: read 3 out of order"},
        {"a falling counter row", {{"polls.csv", reads_log(3)}, {"counter_reads.csv", "2,80200000,1,1\n1,80200000,1,1\n"}},
         {}, "%scounter_reads.csv: line 2: read 1 out of order"},
        {"a falling retrace count", {{"polls.csv", "1,0,5,0,4,0\n2,0,6,1,4,0\n3,0,4,2,4,0\n"}}, {},
         "%spolls.csv: line 3: the retrace count falls"},
        {"five columns", {{"polls.csv", "1,0,1,0,4,0\n2,0,2,1,4\n"}}, {},
         "%spolls.csv: line 2: not a read (\"number,0,retraces,frame,mode,pad\" and more)"},
        {"a checkpoint's level", {{"polls.csv", reads_log(2)}, {"checkpoints.csv", "1,4," + std::string(2784, '0') + "0000003C" + std::string(16, '0') + "\n"}},
         {}, "%scheckpoints.csv: line 1: level 60, player 0 out of range"},
        {"a checkpoint's player", {{"polls.csv", reads_log(2)}, {"checkpoints.csv", "1,4," + std::string(2784, '0') + "00000001" + "04" + std::string(14, '0') + "\n"}},
         {}, "%scheckpoints.csv: line 1: level 1, player 4 out of range"},
    };
    for (const LoadError &c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = write_movie(std::string("error_") + std::to_string(&c - cases), c.files);
        std::string folder = log.substr(0, log.size() - strlen("polls.csv"));
        ScopedEnv local;
        for (const auto &[name, value] : c.variables)
            local.set(name, value);
        char message[512];
        snprintf(message, sizeof message, c.message, "{folder}");
        EXPECT_EXIT(
            {
                death_note("folder", folder);
                replay_load(log.c_str());
            },
            testing::ExitedWithCode(1), noted_message(std::string("fatal: ") + message + "\n"));
    }
}

TEST_F(Replay, LongLinesAreSkippedWholeAndCounted)
{
    // A 300-character line that would read as read 3 if it were split at 255.
    std::string long_line = "2,0,2,1,4," + std::string(245, '0') + "3,0,3,2,4,0" + std::string(300 - 266, ' ');
    ASSERT_EQ(long_line.size(), 300u);
    std::string log = write_movie("long", {{"polls.csv", "1,0,1,0,4,0\n" + long_line + "\n2,0,2,1,4,0\n"}});
    testing::internal::CaptureStderr();
    replay_load(log.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("replay: " + log + ": 1 lines skipped\n"), std::string::npos) << err;
    EXPECT_NE(err.find("replay: 2 reads from " + log + "\n"), std::string::npos) << err;
}

TEST_F(Replay, LoadingSwitchesTheRoundingUnlessAsked)
{
    std::string log = write_movie("rounding", {{"polls.csv", reads_log(1)}});
    replay_load(log.c_str());
    EXPECT_EQ(engine_vr4300_rounding(), 1);
    replay_reset();
    engine_reset();
    env.set("PORT_REPLAY_VR4300_ROUNDING", "1");
    replay_load(log.c_str());
    EXPECT_EQ(engine_vr4300_rounding(), 0);
}

// ---- The function table ----

TEST_F(Replay, NamesCompareByteWise)
{
    EXPECT_LT(compare_names("func_8020", "func_80200000"), 0);
    EXPECT_LT(compare_names("Zeta", "alpha"), 0);   // upper case sorts first
    EXPECT_EQ(compare_names("func_80200000", "func_80200000"), 0);
    EXPECT_GT(compare_names("func_8021", "func_80200000"), 0);
}

// Counter rows are keyed by the routine holding their address: a row inside
// a routine serves that routine's name, a row below the first routine has
// index -1 (which only a name absent from the table also has), and rows of
// an unsorted map still find their routines.
TEST_F(Replay, CounterRowsFindTheRoutineHoldingTheirAddress)
{
    const std::string map = "80220000 T func_80220000\n"
                            "80200000 T func_80200000\n"
                            "80210000 T alias\n"
                            "80210100 T alias\n";
    std::string log = write_movie("lookup", {{"polls.csv", reads_log(2)},
                                             {"map.txt", map},
                                             {"counter_reads.csv", "1,80200010,11,111\n"
                                                                   "1,8021FFFF,12,112\n"
                                                                   "1,80100000,13,113\n"
                                                                   "1,80230000,14,114\n"
                                                                   "1,80210104,15,115\n"}});
    env.set("PORT_N64_FUNCS", (log.substr(0, log.size() - 9) + "map.txt").c_str());
    replay_load(log.c_str());
    read_at(0);
    struct Case {
        const char *key;
        uint32_t level_timer;
    };
    const Case cases[] = {
        {"func_80200000", 11}, // inside the first routine
        {"alias", 12},         // the last byte of the second
        {"func_8FFFFFFF", 13}, // not in the table: -1, as the row below the first routine
        {"func_80220000", 14}, // past the last routine: still the last
        {"alias", 15},         // equal names share one index: the second call, the second row
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(replay_read_counter(1, c.key), c.level_timer);
    }
}

// Loading reads every file whole and closes it: the log, the function table
// and each companion leave no file open.
TEST_F(Replay, ALoadLeavesNoFileOpen)
{
    auto open_files = [] {
        int count = 0;
        if (DIR *dir = opendir("/proc/self/fd")) {
            while (readdir(dir))
                count++;
            closedir(dir);
        }
        return count;
    };
    std::string log = write_movie("closed", {{"polls.csv", reads_log(3)},
                                             {"map.txt", "80200000 T func_80200000\n"},
                                             {"counter_reads.csv", "1,80200010,11,111\n"},
                                             {"audio_reads.csv", "2,80200010,0,5\n"},
                                             {"save_starts.csv", "2\n"},
                                             {"switches.csv", "1,4\n"}});
    env.set("PORT_N64_FUNCS", (log.substr(0, log.size() - 9) + "map.txt").c_str());
    const int before = open_files();
    testing::internal::CaptureStderr();
    replay_load(log.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(open_files(), before);
}

// A map line's name ends at its first blank: a line ending in CR LF or
// carrying more words still names its routine.
TEST_F(Replay, AMapNameEndsAtItsFirstBlank)
{
    const std::string map = "80200000 T func_80200000\r\n"
                            "80210000 T func_80210000 size 0x40\n";
    // A line too long for a row is skipped and counted.
    std::string log = write_movie("blanks", {{"polls.csv", reads_log(2)},
                                             {"map.txt", map},
                                             {"counter_reads.csv", "1,80200010,31,311\n1,80210010," +
                                                                       std::string(300, '7') + ",1\n"
                                                                       "1,80210010,32,321\n"}});
    env.set("PORT_N64_FUNCS", (log.substr(0, log.size() - 9) + "map.txt").c_str());
    testing::internal::CaptureStderr();
    replay_load(log.c_str());
    const std::string loaded = testing::internal::GetCapturedStderr();
    EXPECT_NE(loaded.find("counter_reads.csv: 1 lines skipped\n"), std::string::npos) << loaded;
    read_at(0);
    EXPECT_EQ(replay_read_counter(1, "func_80200000"), 31u);
    EXPECT_EQ(replay_read_counter(1, "func_80210000"), 32u);
}

// Without PORT_N64_FUNCS the program's own link map names the routines.
TEST_F(Replay, WithoutAFunctionFileTheProgramsLinkMapNamesTheRoutines)
{
    // The map's first two rows: "ADDRESS T NAME".
    std::istringstream rows(replay_link_map);
    std::string address[2], type[2], name[2];
    for (int i = 0; i < 2; i++)
        rows >> address[i] >> type[i] >> name[i];
    ASSERT_FALSE(name[1].empty());
    const uint32_t at[2] = {static_cast<uint32_t>(std::stoul(address[0], nullptr, 16)),
                            static_cast<uint32_t>(std::stoul(address[1], nullptr, 16))};
    ASSERT_LT(at[0] + 4, at[1]);
    char counters[96];
    snprintf(counters, sizeof counters, "1,%X,41,411\n1,%X,42,421\n", at[1], at[0] + 4);
    std::string log = write_movie("link_map", {{"polls.csv", reads_log(2)}, {"counter_reads.csv", counters}});
    replay_load(log.c_str());
    read_at(0);
    EXPECT_EQ(replay_read_counter(1, name[1].c_str()), 41u);
    EXPECT_EQ(replay_read_counter(1, name[0].c_str()), 42u);
}

// A checkpoint whose blob holds a character that is no hex digit, in a
// byte's high or low half, is skipped.
TEST_F(Replay, ACheckpointWithANonHexDigitIsSkipped)
{
    const struct {
        size_t at;        // the character replaced, in the blob's text
        const char *count;
    } rows[] = {{0, "0"}, {1, "0"}, {2806, "0"}, {2807, "0"}, {2808, "1"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.at);
        replay_reset();
        std::string blob(2808, '0');
        if (row.at < blob.size())
            blob[row.at] = 'G';
        std::string log = write_movie("hex" + std::to_string(row.at),
                                      {{"polls.csv", reads_log(2)}, {"checkpoints.csv", "1,4," + blob + "\n"}});
        testing::internal::CaptureStderr();
        replay_load(log.c_str());
        const std::string loaded = testing::internal::GetCapturedStderr();
        EXPECT_NE(loaded.find(std::string("replay: ") + row.count + " checkpoints from"), std::string::npos) << loaded;
    }
}

// ---- Run time ----

TEST_F(Replay, CounterWindowsBelongToTheirReads)
{
    // Rows for reads 3 and 5 only; the live retrace count is 7000.
    std::string log = write_movie("windows", {{"polls.csv", reads_log(6)},
                                              {"counter_reads.csv", "3,80200000,30,300\n5,80200000,50,500\n"}});
    env.set("PORT_N64_FUNCS", functions.c_str());
    replay_load(log.c_str());
    scheduler.retraceCount = 7000;
    const uint32_t expected[] = {7000, 7000, 300, 7000, 500, 7000};
    for (uint32_t read = 0; read < 6; read++) {
        SCOPED_TRACE(read + 1);
        read_at(read);
        EXPECT_EQ(replay_read_counter(0, "func_80200000"), expected[read]);
    }
}

TEST_F(Replay, RepeatedCallsTakeTheRowsInOrderThenKeepTheLast)
{
    std::string log = write_movie("calls", {{"polls.csv", reads_log(2)},
                                            {"counter_reads.csv", "1,80210000,1,100\n1,80200000,9,900\n"
                                                                  "1,80210004,2,200\n"}});
    env.set("PORT_N64_FUNCS", functions.c_str());
    replay_load(log.c_str());
    read_at(0);
    EXPECT_EQ(replay_read_counter(0, "func_80210000"), 100u);
    EXPECT_EQ(replay_read_counter(0, "func_80210000"), 200u);
    EXPECT_EQ(replay_read_counter(0, "func_80210000"), 200u);
    EXPECT_EQ(replay_read_counter(1, "func_80200000"), 9u);
    // The next read starts its calls again.
    read_at(1);
    scheduler.unpausedRetraceCount = 77;
    EXPECT_EQ(replay_read_counter(1, "func_80210000"), 77u);
}

struct Switches {
    const char *what;
    std::vector<std::pair<const char *, const char *>> variables;
    uint32_t counter;   // what func_80200000's retrace count reads (the log has 300)
    int at_once;        // the read completes before the log's retrace 50
};

TEST_F(Replay, SwitchesDecideWhatIsTheLogsAndWhatIsLive)
{
    const Switches cases[] = {
        {"the movie's", {}, 300, 0},
        {"free funcs", {{"PORT_REPLAY_FREE_FUNCS", "func_80210000,func_80200000"}}, 7000, 0},
        {"free timing", {{"PORT_REPLAY_TIMING", "free"}}, 300, 1},
        {"free counts beats free timing", {{"PORT_REPLAY_TIMING", "free"}, {"PORT_REPLAY_FREE", "counts"}}, 7000, 0},
        {"free vi", {{"PORT_REPLAY_FREE", "vi,audio"}}, 300, 1},
        {"nogate", {{"PORT_REPLAY_NOGATE", ""}}, 300, 1},
    };
    std::string log = write_movie("switches", {{"polls.csv", "1,0,50,0,4,0\n2,0,60,1,4,0\n"},
                                               {"counter_reads.csv", "1,80200000,30,300\n"}});
    env.set("PORT_N64_FUNCS", functions.c_str());
    for (const Switches &c : cases) {
        SCOPED_TRACE(c.what);
        replay_reset();
        vi_reset();
        n64_create_queue(&retraces, retrace_slots, 4096);
        vi_set_event(&retraces, 0, 1);
        ScopedEnv local;
        for (const auto &[name, value] : c.variables)
            local.set(name, value);
        replay_load(log.c_str());
        scheduler.retraceCount = 7000;
        levelFrameCount = 0;
        replay_pad_read();
        EXPECT_EQ(replay_read_counter(0, "func_80200000"), c.counter);
        EXPECT_EQ(replay_retrace_due(), c.at_once);
        if (!c.at_once) {
            retrace(50);
            EXPECT_EQ(replay_may_retrace(), 0);
            EXPECT_EQ(replay_retrace_due(), 1);
        }
    }
}

TEST_F(Replay, NogateHoldsNothing)
{
    std::string log = write_movie("nogate", {{"polls.csv", "1,0,50,0,4,0\n2,0,60,1,4,0\n"},
                                             {"save_starts.csv", "2\n"}});
    env.set("PORT_REPLAY_NOGATE", "1");
    replay_load(log.c_str());
    EXPECT_EQ(replay_has_read(0), 0);      // the fallback, even with a match waiting
    EXPECT_EQ(replay_has_read(1), 1);
    EXPECT_EQ(replay_save_gate(0), 1);     // never held for the movie's read
    replay_pad_read();
    EXPECT_EQ(replay_may_retrace(), 1);
    EXPECT_EQ(replay_retrace_due(), 1);    // posted at once, not at retrace 50
}

TEST_F(Replay, ARetraceTargetFollowsTheLogsDifferences)
{
    // Reads at retrace counts 3, 5 and 9.
    std::string log = write_movie("targets", {{"polls.csv", "1,0,3,0,4,0\n2,0,5,1,4,0\n3,0,9,2,4,0\n"}});
    replay_load(log.c_str());
    read_at(0);
    EXPECT_EQ(replay_retrace_due(), 0);    // VI count 0, target 3
    EXPECT_EQ(replay_may_retrace(), 1);
    retrace(3);
    EXPECT_EQ(replay_may_retrace(), 0);    // held at the target until the read completes
    EXPECT_EQ(replay_retrace_due(), 1);
    EXPECT_EQ(replay_retrace_due(), 0);
    // The next read is due 2 retraces later: retraces wait for the game's read there.
    retrace(1);
    EXPECT_EQ(replay_may_retrace(), 1);
    retrace(1);
    EXPECT_EQ(replay_may_retrace(), 0);
    read_at(1);
    EXPECT_EQ(replay_retrace_due(), 1);
}

TEST_F(Replay, AReadWithoutAMatchInTheWindowGetsZerosAtOnce)
{
    // 5002 reads; only the last matches frame 9999, one past the 5001 searched.
    std::string text = reads_log(5001, [](int) { return 0x80000000u; });
    text += "5002,0,5002,9999,4,80000000\n";
    std::string log = write_movie("window", {{"polls.csv", text}});
    replay_load(log.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_at(9999), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("replay: read 1 (mode 0000000000000004 frame 9999): no match after the log's read 0"),
              std::string::npos)
        << err;
    EXPECT_EQ(replay_retrace_due(), 1);    // completes without waiting for a retrace
    // Within the window the match is found and its pad handed out.
    EXPECT_EQ(read_at(0), 0x8000);
}

// A read without a match names the log's read it came after, with that
// read's own mode and frame.
TEST_F(Replay, AReadWithoutAMatchNamesTheLogsReadBefore)
{
    const std::string log = write_movie("after", {{"polls.csv", "1,0,1,7,4,0\n2,0,2,8,4,0\n"}});
    replay_load(log.c_str());
    read_at(7);
    testing::internal::CaptureStderr();
    read_at(9999);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("replay: read 2 (mode 0000000000000004 frame 9999): no match after the log's read 1 (mode "
                       "0000000000000004 frame 7)\n"),
              std::string::npos)
        << err;
}

// PORT_REPLAY_TRACE="first,last": each run read in that range is logged with
// the live retrace count and the log's read it matched (0 and pad 0: none).
TEST_F(Replay, TheTraceLogsTheRunsReadsInItsRange)
{
    const std::string log =
        write_movie("trace", {{"polls.csv", reads_log(4, [](int k) { return 0x1200u + static_cast<uint32_t>(k); })}});
    env.set("PORT_REPLAY_TRACE", "2,3");
    replay_load(log.c_str());
    retrace(3);
    testing::internal::CaptureStderr();
    read_at(0);
    read_at(1);
    read_at(9999);
    read_at(2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("replay: read 1:"), std::string::npos) << err;
    EXPECT_NE(err.find("replay: read 2: mode 0000000000000004 frame 1 retraces 3, the log's read 2 (pad 00001202)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("replay: read 3: mode 0000000000000004 frame 9999 retraces 3, the log's read 0 (pad "
                       "00000000)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("replay: read 4:"), std::string::npos) << err;
}

TEST_F(Replay, TheRunQuits600ReadsAfterTheLogsLastRead)
{
    std::string log = write_movie("finish", {{"polls.csv", reads_log(3)}});
    replay_load(log.c_str());
    for (uint32_t frame = 0; frame < 3; frame++)
        read_at(frame);
    int reads_after = 0;
    testing::internal::CaptureStderr();
    while (!replay_finished() && reads_after < 1000) {
        read_at(100 + reads_after);
        reads_after++;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reads_after, 600);
}

TEST_F(Replay, ARandomStateIsSetAfterAReseedAndComparedInLevels)
{
    std::string log = write_movie("random", {{"polls.csv", "1,0,1,0,4,0,1234\n2,0,2,1,4,0,5678\n3,0,3,2,4,0,9\n"}});
    replay_load(log.c_str());
    replay_note_reseed();
    randomSeed = 1;
    read_at(0);
    EXPECT_EQ(randomSeed, 0x1234u);        // set after the reseed
    randomSeed = 2;
    testing::internal::CaptureStderr();
    read_at(1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(randomSeed, 2u);             // only compared
    EXPECT_NE(err.find("the random state 00000002, the log has 00005678"), std::string::npos) << err;
}

// Only a line with other than six columns makes the log one of random
// states: a six-column log never sets the state, a seven-column one with a
// state of 0 does.
TEST_F(Replay, OnlyALogWithARandomColumnSetsTheRandomState)
{
    const struct {
        const char *log;
        uint32_t after;
    } rows[] = {
        {"1,0,1,0,4,0\n2,0,2,1,4,0\n", 77},
        {"1,0,1,0,4,0,0\n2,0,2,1,4,0,0\n", 0},
        {"1,0,1,0,4,0\n2,0,2,1,4,0,2A\n", 0},  // read 1's missing state reads as 0
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.log);
        TearDown();
        SetUp();
        std::string log = write_movie("six", {{"polls.csv", row.log}});
        replay_load(log.c_str());
        replay_note_reseed();
        randomSeed = 77;
        read_at(0);
        EXPECT_EQ(randomSeed, row.after);
    }
}

// From the start (no read matched yet) the search reaches log read 5001 and
// no further.
TEST_F(Replay, TheSearchReachesTheWindowsLastReadAndNoFurther)
{
    const struct {
        uint32_t frame;
        uint16_t buttons;
    } rows[] = {{4999, 0x1000}, {5000, 0x8000}, {5001, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.frame);
        TearDown();
        SetUp();
        // Read k at frame k - 1; reads 5000, 5001 and 5002 hold START, A and B.
        std::string log = write_movie("window", {{"polls.csv", reads_log(5002, [](int k) {
                                                      return k == 5000 ? 0x10000000u : k == 5001 ? 0x80000000u
                                                                                   : k == 5002 ? 0x40000000u
                                                                                               : 0u;
                                                  })}});
        replay_load(log.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_at(row.frame), row.buttons);
        testing::internal::GetCapturedStderr();
    }
}

// Reads skipped to reach a match set the game's random state to the matched
// read's, without a reseed; a read that follows on directly only compares.
TEST_F(Replay, SkippedReadsTakeTheMatchedReadsRandomState)
{
    std::string log =
        write_movie("skipped", {{"polls.csv", "1,0,1,0,4,0,111\n2,0,2,1,4,0,222\n3,0,3,2,4,0,333\n4,0,4,3,4,0,444\n"
                                              "5,0,5,4,4,0,555\n"}});
    replay_load(log.c_str());
    randomSeed = 5;
    testing::internal::CaptureStderr();
    read_at(0);
    EXPECT_EQ(randomSeed, 5u);  // compared only
    read_at(2);
    EXPECT_EQ(randomSeed, 0x333u);  // read 2 skipped
    randomSeed = 6;
    read_at(3);
    EXPECT_EQ(randomSeed, 6u);
    randomSeed = 7;
    read_at(4);
    EXPECT_EQ(randomSeed, 7u);
    testing::internal::GetCapturedStderr();
}

// A checkpoint restore puts the movie's state back: the records (converted
// from the console's byte order), levelno, playerNumber, the random state
// and the mode, and logs it.
TEST_F(Replay, AMismatchedSwitchRestoresTheCheckpoint)
{
    std::string blob(2808, '0');
    auto put = [&blob](size_t offset, const char *hex) { blob.replace(2 * offset, strlen(hex), hex); };
    put(10, "0102");          // player 0's u16 at byte 10, big-endian
    put(24, "05");            // player 0's first level state
    put(1024, "ABCD");        // the first level time
    put(1026, "5678");        // the second
    put(1150, "9ABC");        // the last: player 3's sixteenth
    put(1154, "1234");        // the second best time of the EEPROM image
    put(1392, "00000007");    // levelno
    put(1396, "02");          // playerNumber
    put(1400, "DEADBEEF");    // the random state
    // The movie switched to 0x2000 after read 2 (mode changes at read 3).
    std::string log = write_movie("checkpoint", {{"polls.csv", "1,0,1,0,4,0\n2,0,2,1,4,0\n3,0,3,0,2000,0\n"},
                                                 {"switches.csv", "2,2000\n"},
                                                 {"checkpoints.csv", "3,2000," + blob + "\n"}});
    replay_load(log.c_str());
    read_at(0);
    read_at(1);
    loop_done = 0x4000;   // the port would go elsewhere
    testing::internal::CaptureStderr();
    replay_mode_switch();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop_done, 0x2000u);
    EXPECT_EQ(levelno, 7);
    EXPECT_EQ(playerNumber, 2);
    EXPECT_EQ(randomSeed, 0xDEADBEEFu);
    uint16_t units = 0;
    memcpy(&units, &players[0][10], 2);
    EXPECT_EQ(units, 0x0102);
    EXPECT_EQ(players[0][24], 5);
    EXPECT_EQ(levelTimes[0][0], 0xABCD);
    EXPECT_EQ(levelTimes[0][1], 0x5678);
    EXPECT_EQ(levelTimes[3][15], 0x9ABC);
    EXPECT_EQ(levelTimes[3][14], 0);
    EXPECT_EQ(eepromTimeBlocks[0][1], 0x1234);
    EXPECT_EQ(eepromTimeBlocks[0][0], 0);
    EXPECT_NE(err.find("replay: the port would switch to 0000000000004000, the movie to 0000000000002000; "
                       "replay: mode 0000000000002000 forced at the log's read 3 (the port was in 0000000000000004, "
                       "level 7)\n"),
              std::string::npos)
        << err;
    // The game is back on the log: the next read is the movie's read 3.
    game_mode = 0x2000;
    read_at(0);
    replay_summary();
}

// A run that cannot follow the log (say, another save file than the
// recording's) comes back to the same forced read: the second forcing ends
// the replay with the log's name instead of forcing it for ever.
TEST_F(Replay, ARunThatCannotFollowTheLogEndsAtTheSecondForcingOfARead)
{
    const std::string log =
        write_movie("unfollowed", {{"polls.csv", "1,0,1,0,4,0\n2,0,2,1,4,0\n3,0,3,0,2000,0\n4,0,4,1,2000,0\n"},
                                   {"switches.csv", "2,2000\n"},
                                   {"checkpoints.csv", "3,2000," + std::string(2808, '0') + "\n"}});
    replay_load(log.c_str());
    read_at(0);
    read_at(1);
    loop_done = 0x4000;
    testing::internal::CaptureStderr();
    replay_mode_switch();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop_done, 0x2000u);
    // The port stays in 0x4000 and never reads in 0x2000: 60 stray calls are
    // allowed, the 61st forces read 3 again.
    game_mode = 0x4000;
    auto stray_calls = [](int n) {
        for (int i = 0; i < n; i++)
            replay_has_read(1);
    };
    testing::internal::CaptureStderr();
    stray_calls(60);
    testing::internal::GetCapturedStderr();
    EXPECT_EXIT(
        {
            death_note("log", log);
            stray_calls(1);
        },
        testing::ExitedWithCode(1),
        noted_message("fatal: replay: {log}: the run cannot follow the log: its read 3 (mode 0000000000002000) was forced 2 times"));
}

TEST_F(Replay, AMatchingSwitchIsConsumed)
{
    std::string log = write_movie("consumed", {{"polls.csv", "1,0,1,0,4,0\n2,0,2,1,4,0\n3,0,3,0,2000,0\n"},
                                               {"switches.csv", "2,2000\n"},
                                               {"checkpoints.csv", "3,2000," + std::string(2808, '0') + "\n"}});
    replay_load(log.c_str());
    read_at(0);
    read_at(1);
    loop_done = 0x2000;
    levelno = 3;
    replay_mode_switch();
    EXPECT_EQ(loop_done, 0x2000u);
    EXPECT_EQ(levelno, 3);   // nothing restored
}

// Leaving level mode (4) reports the level's time since the request of
// mode 0x2000 or 0x800 in unpaused retraces, as seconds and tenths at 60
// a second: 3600 retraces are 60.0 s, 3599 are 59.9 s.
TEST_F(Replay, ALevelsEndReportsItsTimeInSecondsAndTenths)
{
    struct Row {
        uint64_t start;
        uint32_t retraces;
        const char *time;
    } rows[] = {{0x2000, 3600, "3600 retraces, time 60.0 s"}, {0x800, 3599, "3599 retraces, time 59.9 s"}};
    for (const Row &r : rows) {
        replay_reset();
        replay_load(write_movie("level_end", {{"polls.csv", reads_log(3)}}).c_str());
        game_mode = 0x40;
        scheduler.unpausedRetraceCount = 500;
        loop_done = r.start;
        replay_mode_switch();
        game_mode = 4;
        levelno = 7;
        levelFrameCount = 42;
        scheduler.unpausedRetraceCount = 500 + r.retraces;
        loop_done = 0x20;
        testing::internal::CaptureStderr();
        replay_mode_switch();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("replay: level 7 ends at the log's read 0: 42 frames, ") + r.time + "\n"),
                  std::string::npos)
            << err;
    }
}

// Retraces given against the log: the first ten are logged (at log level 0)
// and the 50th in a row at one position reports the threads, once.
TEST_F(Replay, RetracesGivenAgainstTheLogAreReportedSparingly)
{
    replay_load(write_movie("given", {{"polls.csv", reads_log(3)}}).c_str());
    levelFrameCount = 0;
    replay_pad_read();  // the log's read 1, waiting for its retrace
    testing::internal::CaptureStderr();
    for (int i = 0; i < 50; i++)
        replay_give_retrace();
    const std::string fifty = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; i++)
        replay_give_retrace();
    const std::string err = fifty + testing::internal::GetCapturedStderr();
    const std::string wait = "replay: read 1 (the log's 1) waits for a retrace the log doesn't have\n";
    size_t waits = 0;
    for (size_t at = err.find(wait); at != std::string::npos; at = err.find(wait, at + 1))
        waits++;
    EXPECT_EQ(waits, 10u) << err;
    const std::string report = "replay: 50 retraces given at the log's read 1; threads (save thread not held):\n";
    EXPECT_NE(fifty.find(report), std::string::npos) << "at the 50th";
    EXPECT_EQ(err.find(report), err.rfind(report)) << "once";
}

// The save thread's commands go after the movie's reads: held until the log
// has reached the read, let go after 100 calls at one position, and never
// while a read waits for its retrace.
// Each save command is logged once, with the movie's read for it (0 past
// the movie's commands), at log level 2 or with PORT_REPLAY_SAVES set.
TEST_F(Replay, SaveCommandsAreLoggedWithTheMoviesRead)
{
    std::string log = write_movie("saves_logged", {{"polls.csv", reads_log(4)}, {"save_starts.csv", "5\n"}});
    replay_load(log.c_str());
    read_at(0);
    retrace(1);
    replay_retrace_due();
    const int level = port_log_level;
    port_log_level = 1;
    env.set("PORT_REPLAY_SAVES", "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(replay_save_gate(1), 1);
    EXPECT_EQ(replay_save_gate(1), 1);
    env.unset("PORT_REPLAY_SAVES");
    EXPECT_EQ(replay_save_gate(1), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    port_log_level = level;
    EXPECT_EQ(err, "replay: save command 1 at the log's read 1 (sync 1), the movie's after read 5\n"
                   "replay: save command 2 at the log's read 1 (sync 1), the movie's after read 0\n");
}

TEST_F(Replay, SaveCommandsWaitForTheMoviesRead)
{
    std::string log = write_movie("saves", {{"polls.csv", reads_log(4)}, {"save_starts.csv", "2\n9\n"}});
    testing::internal::CaptureStderr();
    replay_load(log.c_str());
    std::string loaded = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.find("lines skipped"), std::string::npos) << "no line was too long: " << loaded;
    read_at(0);
    EXPECT_EQ(replay_save_gate(0), 0);     // the read's retrace is pending
    retrace(1);
    replay_retrace_due();
    int calls = 1;
    testing::internal::CaptureStderr();
    while (!replay_save_gate(0) && calls < 200)
        calls++;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 101);                 // 100 held at the log's read 1, then let go
    EXPECT_NE(err.find("replay: the save thread's command 1 goes on at the log's read 1, the movie's took it after "
                       "read 2\n"),
              std::string::npos)
        << err;
    // The second command's movie read is past the log: held only while a log read follows.
    read_at(1);
    retrace(1);
    replay_retrace_due();
    EXPECT_EQ(replay_save_gate(1), 1);     // the game waits for the reply: at once
    read_at(2);
    read_at(3);
    retrace(2);
    replay_retrace_due();
    EXPECT_EQ(replay_save_gate(0), 1);     // the log has no read after the position
}

// Without a log every hook answers with the live value at once.
TEST_F(Replay, WithoutALogEveryHookIsLive)
{
    scheduler.retraceCount = 12;
    scheduler.unpausedRetraceCount = 34;
    EXPECT_EQ(replay_active(), 0);
    EXPECT_EQ(replay_read_counter(0, "func_80200000"), 12u);
    EXPECT_EQ(replay_read_counter(1, "func_80200000"), 34u);
    EXPECT_EQ(replay_audio_answer(1, 55, "func_80200000"), 55);
    EXPECT_EQ(replay_has_read(0), 0);
    EXPECT_EQ(replay_has_read(1), 1);
    EXPECT_EQ(replay_save_gate(0), 1);
    EXPECT_EQ(replay_retrace_due(), 0);
    EXPECT_EQ(replay_may_retrace(), 1);
    EXPECT_EQ(replay_finished(), 0);
}

TEST_F(Replay, AudioAnswersComeFromTheirKindAndRoutine)
{
    // Return addresses are 8 past the call: 80200008 is in func_80200000.
    std::string log = write_movie("audio", {{"polls.csv", reads_log(2)},
                                            {"audio_reads.csv", "1,80200008,1,40\n1,80200008,0,2\n1,80200008,1,41\n"}});
    env.set("PORT_N64_FUNCS", functions.c_str());
    replay_load(log.c_str());
    read_at(0);
    EXPECT_EQ(replay_audio_answer(1, 7, "func_80200000"), 40);
    EXPECT_EQ(replay_audio_answer(0, 7, "func_80200000"), 2);
    EXPECT_EQ(replay_audio_answer(1, 7, "func_80200000"), 41);
    EXPECT_EQ(replay_audio_answer(1, 7, "func_80210000"), 7);   // no row: the port's
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// A counter read or an audio question the log's read does not have is
// answered live, counted for the summary and logged the first five times,
// naming what was asked.
TEST_F(Replay, MissingRowsAreLoggedFiveTimesAndCounted)
{
    std::string log = write_movie("misses", {{"polls.csv", reads_log(2)},
                                             {"counter_reads.csv", "2,80200000,1,2\n"},
                                             {"audio_reads.csv", "2,80200008,0,3\n"}});
    env.set("PORT_N64_FUNCS", functions.c_str());
    replay_load(log.c_str());
    scheduler.retraceCount = 4000;
    scheduler.unpausedRetraceCount = 3000;
    read_at(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(replay_read_counter(1, "func_80200000"), 3000u);
    EXPECT_EQ(replay_read_counter(0, "func_80210000"), 4000u);
    for (int i = 0; i < 4; i++)
        replay_read_counter(0, "func_80200000");
    EXPECT_EQ(replay_audio_answer(0, 9, "func_80200000"), 9);
    EXPECT_EQ(replay_audio_answer(1, 8, "func_80220000"), 8);
    replay_summary();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("replay: the log's read 1: func_80200000 reads the level timer, which the log's frame "
                       "doesn't\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("replay: the log's read 1: func_80210000 reads the retrace count, which the log's frame "
                       "doesn't\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(count_of(err, " reads the level timer, ") + count_of(err, " reads the retrace count, "), 5u) << err;
    EXPECT_NE(err.find("replay: the log's read 1: func_80200000 asks for the player's state, which the log's frame "
                       "doesn't\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("replay: the log's read 1: func_80220000 asks for the sequence's lastTicks, which the log's "
                       "frame doesn't\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" 6 reads of the counts, 2 audio answers and 0 clock reads the log doesn't have"),
              std::string::npos)
        << err;
}

// "No read" is logged three times at one position (every time at log level
// 2), and again three times once the position moves.
TEST_F(Replay, NoReadIsLoggedThreeTimesAPosition)
{
    const std::string log = write_movie("noread", {{"polls.csv", reads_log(4)}});
    replay_load(log.c_str());
    const int level = port_log_level;
    const int levels[] = {0, 1, 2};
    const size_t lines[] = {6, 6, 10};
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(levels[k]);
        replay_reset();
        replay_load(log.c_str());
        port_log_level = levels[k];
        testing::internal::CaptureStderr();
        read_at(0);
        levelFrameCount = 999;
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(replay_has_read(1), 0);
        read_at(1);
        levelFrameCount = 999;
        for (int i = 0; i < 5; i++)
            replay_has_read(1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_of(err, "replay: no read in mode 0000000000000004 frame 999 (the log's next: mode "
                                "0000000000000004 frame "),
                  lines[k])
            << err;
    }
    port_log_level = level;
}

std::vector<std::vector<uint32_t>> tapped_counters;

// Without a log the recorder is told each counter read's two live values.
TEST_F(Replay, WithoutALogTheTapIsToldBothCounters)
{
    tapped_counters.clear();
    ReplayTap tap{};
    tap.counter = [](const char *, uint32_t level_timer, uint32_t retraces) {
        tapped_counters.push_back({level_timer, retraces});
    };
    replay_set_tap(&tap);
    scheduler.retraceCount = 12;
    scheduler.unpausedRetraceCount = 34;
    EXPECT_EQ(replay_read_counter(0, "func_80200000"), 12u);
    EXPECT_EQ(replay_read_counter(1, "func_80200000"), 34u);
    replay_set_tap(nullptr);
    EXPECT_EQ(tapped_counters, (std::vector<std::vector<uint32_t>>{{34, 12}, {34, 12}}));
}

// A return address 4 past a routine's start belongs to the routine before
// it (the call lies 8 before the return); 8 past it to that routine.
TEST_F(Replay, AnAudioRowsRoutineHoldsItsReturnAddressMinus8)
{
    std::string log = write_movie("audio8", {{"polls.csv", reads_log(2)},
                                             {"audio_reads.csv", "1,80210004,0,3\n1,80220008,0,5\n"}});
    env.set("PORT_N64_FUNCS", functions.c_str());
    replay_load(log.c_str());
    read_at(0);
    EXPECT_EQ(replay_audio_answer(0, 9, "func_80210000"), 9);
    EXPECT_EQ(replay_audio_answer(0, 9, "func_80200000"), 3);
    EXPECT_EQ(replay_audio_answer(0, 9, "func_80220000"), 5);
}

// The look for the movie's change covers the log reads r, r+1 and r+2 after
// a switch at read r: the first change restores the checkpoint at its index,
// one beyond them leaves the switch to the movie's mode without a restore.
TEST_F(Replay, AMismatchedSwitchLooksThreeReadsAhead)
{
    struct Case {
        int changes_at;          // 0-based log index of the first read in 0x2000
        int restored_level;      // the restored checkpoint's levelno (0: none)
    };
    const Case cases[] = {{2, 3}, {3, 4}, {4, 5}, {5, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.changes_at);
        std::string polls;
        std::string checkpoints;
        char line[64];
        for (int k = 1; k <= 8; k++) {
            snprintf(line, sizeof line, "%d,0,%d,%d,%s,0\n", k, k, k - 1, k - 1 >= c.changes_at ? "2000" : "4");
            polls += line;
            std::string blob(2808, '0');
            snprintf(line, sizeof line, "%08X", k);
            blob.replace(2 * 1392, 8, line);   // levelno = the checkpoint's read
            checkpoints += std::to_string(k) + ",2000," + blob + "\n";
        }
        const std::string log = write_movie("ahead" + std::to_string(c.changes_at),
                                            {{"polls.csv", polls}, {"switches.csv", "2,2000\n"},
                                             {"checkpoints.csv", checkpoints}});
        replay_reset();
        replay_load(log.c_str());
        read_at(0);
        read_at(1);
        levelno = 0;
        loop_done = 0x4000;
        testing::internal::CaptureStderr();
        replay_mode_switch();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loop_done, 0x2000u);
        EXPECT_EQ(levelno, c.restored_level);
        EXPECT_EQ(err.find("(no change at the reads)") != std::string::npos, c.restored_level == 0) << err;
    }
}

// ---- Mode switches and what the reads set ----

TEST_F(Replay, ASwitchRowIsTheReadAndTheModeAndNothingElse)
{
    struct Case {
        const char *line;
        int parsed;
        uint32_t read;
        uint64_t mode;
    };
    const Case cases[] = {
        {"1,10", 1, 1, 0x10},
        {"503,400000000000000", 1, 503, 0x400000000000000ull},
        {"913,2000 \r", 1, 913, 0x2000},
        {"7,0x4000", 1, 7, 0x4000},
        {"4294967295,FFFFFFFFFFFFFFFF", 1, 4294967295u, 0xFFFFFFFFFFFFFFFFull},
        {"", 0, 0, 0},
        {" \t", 0, 0, 0},
        {"1,1.5", -1, 0, 0},
        {"1,10x", -1, 0, 0},
        {"1,10,4", -1, 0, 0},
        {"1", -1, 0, 0},
        {"1,", -1, 0, 0},
        {",10", -1, 0, 0},
        {"-1,4", -1, 0, 0},
        {"4294967296,4", -1, 0, 0},
        {"1,10000000000000000", -1, 0, 0},
        {"1.5,4", -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        uint32_t read = 0;
        uint64_t mode = 0;
        EXPECT_EQ(replay_parse_switch(c.line, &read, &mode), c.parsed);
        if (c.parsed == 1) {
            EXPECT_EQ(std::make_pair(read, mode), std::make_pair(c.read, c.mode));
        }
    }
}

// A switch file against a log whose reads (0-based) 0-1 are in mode 4, 2-3
// in 0x2000, 4-5 in 0x4000 and 6-7 in 4 again: the last switch after a read
// must be a mode of the log's reads from that read to two past the next
// switch's read; the reads never fall nor pass the log.
TEST_F(Replay, ASwitchIsTakenOnlyWhereTheRecordedRunCouldBeInItsMode)
{
    const char *const modes[] = {"4", "4", "2000", "2000", "4000", "4000", "4", "4"};
    std::string polls;
    for (int k = 1; k <= 8; k++)
        polls += std::to_string(k) + ",0," + std::to_string(k) + ",0," + modes[k - 1] + ",0\n";
    struct Case {
        const char *what;
        const char *switches;
        const char *refusal;  // after the file's path; null: taken
    };
    const Case cases[] = {
        {"as recorded", "2,2000\n4,4000\n6,4\n", nullptr},
        {"a step towards the mode at the same read", "2,2000\n4,400000000000000\n4,4000\n6,4\n", nullptr},
        {"two reads late", "2,2000\n2,4000\n6,4\n", nullptr},
        {"two reads past the next switch's read", "0,4000\n2,4\n", nullptr},
        {"after the log's last read", "2,2000\n4,4000\n6,4\n8,2000\n", nullptr},
        {"a blank line and a line end", "2,2000\r\n\n4,4000\n", nullptr},
        {"a known mode at the wrong read", "2,2000\n4,8\n6,4\n", ": line 2: the log's reads after read 4 are never in mode 8"},
        {"before the next switch's reads", "0,4000\n1,2000\n", ": line 1: the log's reads after read 0 are never in mode 4000"},
        {"a mode the reads have left", "2,2000\n3,4000\n4,2000\n", ": line 3: the log's reads after read 4 are never in mode 2000"},
        {"the last one", "2,2000\n4,4000\n7,2000\n", ": line 3: the log's reads after read 7 are never in mode 2000"},
        {"shuffled", "2,2000\n6,4\n4,4000\n", ": line 3: read 4 out of order"},
        {"past the log", "2,2000\n9,4\n", ": line 2: read 9 out of order"},
        {"a float", "2,2000\n4,4000.5\n", ": line 2: not a switch (\"READ,MODE\", the mode in hexadecimal)"},
        {"cut", "2,2000\n4,", ": line 2: not a switch (\"READ,MODE\", the mode in hexadecimal)"},
        {"a mode the game doesn't run", "2,2000\n4,abc\n", ": line 2: mode ABC is none the game runs"},
    };
    const std::string log = write_movie("placed", {{"polls.csv", polls}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        replay_reset();
        replay_load(log.c_str());
        const std::string file = log.substr(0, log.size() - strlen("polls.csv")) + "switches_" +
                                 std::to_string(&c - cases) + ".csv";
        FILE *out = fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        fputs(c.switches, out);
        fclose(out);
        char message[512] = "";
        const int status = replay_load_switch_file(file.c_str(), message, sizeof message);
        if (c.refusal) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(std::string(message), file + c.refusal);
        } else {
            EXPECT_EQ(status, 0) << message;
        }
    }
}

// The movie's switch after its last read is never forced: no read shows
// what the movie went on to.
TEST_F(Replay, ASwitchAfterTheLogsLastReadIsNeverForced)
{
    const std::string log = write_movie("last_switch", {{"polls.csv", reads_log(3)},
                                                        {"switches.csv", "3,2000\n"},
                                                        {"checkpoints.csv", "4,2000," + std::string(2808, '0') + "\n"}});
    replay_load(log.c_str());
    for (uint32_t frame = 0; frame < 3; frame++)
        read_at(frame);
    loop_done = 0x4000;
    testing::internal::CaptureStderr();
    replay_mode_switch();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop_done, 0x4000u);
    EXPECT_EQ(err.find("forced"), std::string::npos) << err;
}

// A run that has left its log with nothing to put it back (no checkpoint, or
// none at the read it waits for) ends on the 600th read without a match, or
// the 600th call that finds no read, naming the log's line of that read.
TEST_F(Replay, ARunLostWithoutACheckpointEndsNamingTheLogsLine)
{
    struct Case {
        const char *what;
        const char *checkpoints;  // null: no file
        int reads;                // 1: unmatched reads, 0: calls without a read
        const char *message;
    };
    const std::string elsewhere = "1,4," + std::string(2808, '0') + "\n";
    const Case cases[] = {
        {"unmatched reads", nullptr, 1,
         "fatal: replay: {log}: line 3: the run cannot follow the log: 600 reads in a row match none of the log's "
         "reads from this one on (the run in mode 0000000000000004 frame 999, the log's read 2 in mode "
         "0000000000002000 frame 0)\n"},
        {"no read", nullptr, 0,
         "fatal: replay: {log}: line 3: the run cannot follow the log: 600 calls in a row find no read the log has "
         "next (the run in mode 0000000000000004 frame 999, the log's read 2 in mode 0000000000002000 frame 0)\n"},
        {"no read, no checkpoint there", elsewhere.c_str(), 0,
         "fatal: replay: {log}: line 3: the run cannot follow the log: 600 calls in a row find no read the log has "
         "next"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> files = {
            {"polls.csv", "1,0,1,0,4,0\n\n2,0,2,0,2000,0\n3,0,3,1,2000,0\n"}};
        if (c.checkpoints)
            files["checkpoints.csv"] = c.checkpoints;
        const std::string log = write_movie("lost" + std::to_string(&c - cases), files);
        replay_reset();
        replay_load(log.c_str());
        read_at(0);
        auto step = [this, &c]() {
            if (c.reads)
                read_at(999);
            else
                replay_has_read(1);
        };
        levelFrameCount = 999;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 599; i++)
            step();
        testing::internal::GetCapturedStderr();
        EXPECT_EXIT(
            {
                death_note("log", log);
                step();
            },
            testing::ExitedWithCode(1), noted_message(c.message));
    }
}

// Once the log's last read is matched the controller answers as without a
// log: the fallback, and no complaint about a missing read.
TEST_F(Replay, AnExhaustedLogAnswersWithTheFallback)
{
    const std::string log = write_movie("exhausted", {{"polls.csv", reads_log(2)}});
    replay_load(log.c_str());
    read_at(0);
    levelFrameCount = 1;
    EXPECT_EQ(replay_has_read(0), 1);   // read 2 is next, and matches
    read_at(1);
    levelFrameCount = 999;
    testing::internal::CaptureStderr();
    EXPECT_EQ(replay_has_read(1), 1);
    EXPECT_EQ(replay_has_read(0), 0);
    EXPECT_EQ(replay_has_read(1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A checkpoint restored for want of a read starts the count of stray calls
// again: the next forcing comes 61 calls later, not at the next call.
TEST_F(Replay, ARestoreForWantOfAReadStartsTheStrayCountAgain)
{
    const std::string log =
        write_movie("restreak", {{"polls.csv", "1,0,1,0,4,0\n2,0,2,0,2000,0\n3,0,3,1,2000,0\n"},
                                 {"checkpoints.csv", "2,2000," + std::string(2808, '0') + "\n"}});
    replay_load(log.c_str());
    read_at(0);
    levelFrameCount = 999;
    auto forced_in = [](int calls) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < calls; i++)
            EXPECT_EQ(replay_has_read(1), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        int forced = 0;
        for (size_t at = err.find(" forced at "); at != std::string::npos; at = err.find(" forced at ", at + 1))
            forced++;
        return forced;
    };
    EXPECT_EQ(forced_in(60), 0);
    EXPECT_EQ(forced_in(1), 1);
    EXPECT_EQ(loop_done, 0x2000u);
    EXPECT_EQ(forced_in(60), 0);
    EXPECT_EXIT(
        {
            death_note("log", log);
            replay_has_read(1);
        },
        testing::ExitedWithCode(1),
        noted_message("fatal: replay: {log}: the run cannot follow the log: its read 2 (mode 0000000000002000) was "
                      "forced 2 times"));
}

// With checkpoints the stray calls skip the log's reads of the same mode one
// a call: the run is still moving and goes on past 600 calls; once no read
// is left to skip it ends like a run without checkpoints.
TEST_F(Replay, SkippingReadsOfTheSameModeIsNoLostRun)
{
    std::string polls = "1,0,1,0,4,0\n";
    for (int k = 2; k <= 1000; k++)
        polls += std::to_string(k) + ",0," + std::to_string(k) + "," + std::to_string(5000 + k) + ",4,0\n";
    const std::string log =
        write_movie("skipping", {{"polls.csv", polls}, {"checkpoints.csv", "1,4," + std::string(2808, '0') + "\n"}});
    replay_load(log.c_str());
    read_at(0);
    levelFrameCount = 999;
    testing::internal::CaptureStderr();
    // 60 calls wait, then each of the next 998 skips a read: index 0 to 998,
    // the last but one.
    for (int i = 0; i < 60 + 998; i++)
        replay_has_read(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EXIT(
        {
            death_note("log", log);
            replay_has_read(1);
        },
        testing::ExitedWithCode(1),
        noted_message("fatal: replay: {log}: line 1000: the run cannot follow the log: 1059 calls in a row find no "
                      "read the log has next (the run in mode 0000000000000004 frame 999, the log's read 1000 in "
                      "mode 0000000000000004 frame 6000)\n"));
}

// Rows of one companion file that loading refuses: each movie (three reads
// beside file holding rows) ends the run naming the file, the line and why;
// %s in a message is the file's refusal.
struct RefusedRows {
    const char *rows;
    const char *message;  // after the file's path
};

void expect_rows_refused(const std::string &file, const char *refused, std::initializer_list<RefusedRows> bad)
{
    int n = 0;
    for (const RefusedRows &b : bad) {
        SCOPED_TRACE(b.rows);
        const std::string movie = write_movie("bad_" + file + std::to_string(n++),
                                              {{"polls.csv", reads_log(3)}, {file, b.rows}});
        char message[512];
        snprintf(message, sizeof message, b.message, refused);
        EXPECT_EXIT(
            {
                death_note("folder", movie.substr(0, movie.size() - strlen("polls.csv")));
                replay_reset();
                replay_load(movie.c_str());
            },
            testing::ExitedWithCode(1), noted_message("fatal: {folder}" + file + message + "\n"));
    }
}

// pad_sets.csv: a matched read hands out its own rows, in file order; a
// read without a match, none. A row no read could have set is refused.
TEST_F(Replay, AReadHandsOutTheValuesItsRecordingSet)
{
    const std::string log = write_movie("pad_sets", {{"polls.csv", reads_log(3)},
                                                     {"pad_sets.csv", "1,0,11\n3,1,7fff\n3,2,3fc00000\n"}});
    replay_load(log.c_str());
    auto sets = []() {
        std::vector<std::pair<int32_t, uint32_t>> out;
        int32_t kind = 0;
        uint32_t value = 0;
        for (int k = 0; replay_pad_set(k, &kind, &value); k++)
            out.emplace_back(kind, value);
        return out;
    };
    using Sets = std::vector<std::pair<int32_t, uint32_t>>;
    read_at(0);
    EXPECT_EQ(sets(), (Sets{{0, 0x11}}));
    read_at(1);
    EXPECT_EQ(sets(), Sets{});
    read_at(2);
    EXPECT_EQ(sets(), (Sets{{1, 0x7FFF}, {2, 0x3FC00000}}));
    testing::internal::CaptureStderr();
    read_at(77);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sets(), Sets{});

    const char *const refused = "not a value a read sets (\"READ,KIND,VALUE\": kind 0 a level 0-59, 1 a 16-bit "
                                "angle, 2-5 a finite float's bits)";
    expect_rows_refused("pad_sets.csv", refused,
                        {
                            {"1,0,3c\n", ": line 1: %s"},
                            {"1,0,1\n2,1,10000\n", ": line 2: %s"},
                            {"1,3,7fc00000\n", ": line 1: %s"},
                            {"1,6,0\n", ": line 1: %s"},
                            {"0,0,1\n", ": line 1: %s"},
                            {"1,0,1 x\n", ": line 1: %s"},
                            {"2,0,1\n1,0,1\n", ": line 2: read 1 out of order"},
                            {"4,0,1\n", ": line 1: read 4 out of order"},
                        });
}

// clock_reads.csv: a matched read serves its own values of each kind in file
// order; past them the live value. Without a log the recorder's tap is told
// each live value.
TEST_F(Replay, AReadServesTheClockValuesItsRecordingRead)
{
    const std::string log = write_movie(
        "clocks", {{"polls.csv", reads_log(3)},
                   {"clock_reads.csv", "1,0,1234abcd\n2,0,5\n3,1,123456789abc\n3,0,7\n3,2,4d2\n3,3,4d1\n3,0,9\n"}});
    replay_load(log.c_str());
    read_at(0);
    EXPECT_EQ(replay_read_clock(0, 55), 0x1234ABCDu);
    EXPECT_EQ(replay_read_clock(0, 56), 56u);
    read_at(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(replay_read_clock(1, 57), 57u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the game reads the time, which the log's read doesn't have"),
              std::string::npos);
    EXPECT_EQ(replay_read_clock(0, 56), 5u);
    read_at(2);
    // Each kind in its own order, whatever the other kinds' rows between.
    EXPECT_EQ(replay_read_clock(REPLAY_CLOCK_UNPAUSED, 58), 1233u);
    EXPECT_EQ(replay_read_clock(REPLAY_CLOCK_COUNT, 59), 7u);
    EXPECT_EQ(replay_read_clock(REPLAY_CLOCK_TIME, 60), 0x123456789ABCull);
    EXPECT_EQ(replay_read_clock(REPLAY_CLOCK_RETRACES, 61), 1234u);
    EXPECT_EQ(replay_read_clock(REPLAY_CLOCK_COUNT, 62), 9u);
    EXPECT_EQ(replay_read_clock(REPLAY_CLOCK_COUNT, 63), 63u);

    const char *const refused = "not a clock read (\"READ,KIND,VALUE\": kind 0 a 32-bit count, 1 a 64-bit time, 2 "
                                "and 3 32-bit retrace counts, in hexadecimal)";
    expect_rows_refused("clock_reads.csv", refused,
                        {
                            {"1,0,100000000\n", ": line 1: %s"},
                            {"1,1,10000000000000000\n", ": line 1: %s"},
                            {"1,0,1\n2,4,5\n", ": line 2: %s"},
                            {"1,2,100000000\n", ": line 1: %s"},
                            {"1,3,100000000\n", ": line 1: %s"},
                            {"0,0,1\n", ": line 1: %s"},
                            {"1,0,1 x\n", ": line 1: %s"},
                            {"1,0\n", ": line 1: %s"},
                            {"2,0,1\n1,0,1\n", ": line 2: read 1 out of order"},
                            {"4,1,1\n", ": line 1: read 4 out of order"},
                        });
}

std::vector<std::pair<int32_t, uint64_t>> tapped_clocks;

TEST_F(Replay, WithoutALogTheTapIsToldEachClockValue)
{
    tapped_clocks.clear();
    ReplayTap tap = {};
    tap.clock = [](int32_t kind, uint64_t value) { tapped_clocks.emplace_back(kind, value); };
    replay_set_tap(&tap);
    EXPECT_EQ(replay_read_clock(0, 0x89ABCDEFu), 0x89ABCDEFu);
    EXPECT_EQ(replay_read_clock(1, 0x1122334455ull), 0x1122334455ull);
    replay_set_tap(nullptr);
    EXPECT_EQ(tapped_clocks, (std::vector<std::pair<int32_t, uint64_t>>{{0, 0x89ABCDEFu}, {1, 0x1122334455ull}}));
}

// A listed read's game dump is named after the log's read number (1-based).
TEST_F(Replay, ADumpIsWrittenAtItsListedLogRead)
{
    const std::string log = write_movie("dump", {{"polls.csv", reads_log(3)}});
    const std::string folder = log.substr(0, log.size() - strlen("polls.csv"));
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    env.set("PORT_REPLAY_DUMP", "2");
    replay_load(log.c_str());
    read_at(0);
    const bool after_first = access("game_2.bin", F_OK) == 0;
    retrace(1);
    replay_retrace_due();
    read_at(1);
    const bool after_second = access("game_2.bin", F_OK) == 0;
    const bool others = access("game_1.bin", F_OK) == 0 || access("game_3.bin", F_OK) == 0;
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_FALSE(after_first);
    EXPECT_TRUE(after_second);
    EXPECT_FALSE(others);
}

// The replay's list takes any one character between numbers, where the
// per-read list stops at the first that is not a comma.
TEST_F(Replay, TheReplayDumpListTakesAnySeparator)
{
    const std::string log = write_movie("dump_separator", {{"polls.csv", reads_log(3)}});
    const std::string folder = log.substr(0, log.size() - strlen("polls.csv"));
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    env.set("PORT_REPLAY_DUMP", "9;2 3");
    replay_load(log.c_str());
    for (int n = 0; n < 3; n++) {
        if (n > 0) {
            retrace(1);
            replay_retrace_due();
        }
        read_at(static_cast<uint32_t>(n));
    }
    const bool first = access("game_1.bin", F_OK) == 0;
    const bool second = access("game_2.bin", F_OK) == 0;
    const bool third = access("game_3.bin", F_OK) == 0;
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(third);
}

} // namespace
