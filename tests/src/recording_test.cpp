// Demo input: run-length recording, playback with the attract demo's A/B
// swap, the end of a playback, and demo files that fail their checks.
#include "src/recording.h"
#include "src/digger7.h"
#include "src/gun_vehicle.h"
#include "src/vehicles.h"
#include "src/charging_walkers.h"

#include "port/host/pool.h"
#include "src/controller.h"
#include "src/digger0.h"
#include "src/fades.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/textures.h"
#include "src/tazzo.h"
#include "src/thrust_walker.h"
#include "src/master_switch.h"
#include "src/level_world.h"
#include "src/sched.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> demoFile;

class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        recording_reset();
        master_switch_reset();
        fade_reset();
        pool_reset();
        load_reset();
        textures_reset(); // no directory left by another test
        tazzo_reset();    // no window up: a playback's end fades
        reset_level_frame_state(); // no replay window marked shown by an earlier test
        // Every load (the replay's sprite textures too) reads the demo file.
        // A load the file does not fill reads zeros, not an earlier test's
        // pool bytes (the texture directory is one such load).
        load_set_stand_in([](uint32_t rom, uint8_t *destination, uint32_t *size, int32_t first, int32_t second,
                             int32_t kind) {
            memset(destination, 0, *size);
            if (rom == DEMO_FILE_ROM) {
                // The demo file's 13536-byte range holds one gzip member, and
                // each non-zero pass unpacks one: a second pass finds none.
                EXPECT_EQ(*size, 13536u);
                EXPECT_EQ(kind, LOAD_GZIP);
                EXPECT_NE(first, 0) << "the file is packed";
                EXPECT_EQ(second, 0) << "a second pass unpacks past the range's only member";
            }
            if (!demoFile.empty())
                memcpy(destination, demoFile.data(), demoFile.size());
            *size = static_cast<uint32_t>(demoFile.size());
        });
    }
    void TearDown() override { load_reset(); }
};

// A sequence as the loader leaves it: head and block size native, entries
// big-endian.
std::vector<uint8_t> sequence(int16_t opening, uint16_t count, uint8_t level, uint8_t kind, int16_t block,
                              std::vector<DemoEntry> entries = {})
{
    std::vector<uint8_t> s(DEMO_BLOCK_AT + (block > 0 ? block : 0));
    memcpy(&s[0], &opening, 2);
    memcpy(&s[8], &count, 2);
    s[10] = level;
    s[11] = kind;
    if (!entries.empty())
        memcpy(&s[12], entries.data(), entries.size() * sizeof(DemoEntry));
    memcpy(&s[DEMO_BLOCK_SIZE_AT], &block, 2);
    return s;
}

// Sequences 0 and 1 with these block sizes, back to back.
std::vector<uint8_t> two_sequences(int16_t block0, int16_t block1)
{
    std::vector<uint8_t> file = sequence(0, 1, 1, 0, block0);
    std::vector<uint8_t> next = sequence(0, 1, 2, 0, block1);
    file.insert(file.end(), next.begin(), next.end());
    return file;
}

DemoEntry entry(uint16_t buttons, uint8_t count, int8_t x = 0, int8_t y = 0)
{
    return DemoEntry{{static_cast<uint8_t>(buttons >> 8), static_cast<uint8_t>(buttons)}, count, x, y};
}

TEST_F(Recording, HoldingOneInputRecordsRunsOf256Frames)
{
    start_recording();
    for (int i = 0; i < 600; i++)
        record_demo_input(0x8000, 10, -3);
    record_demo_input(0, 0, 0);
    ASSERT_EQ(demoRecording.written, 3);
    const uint8_t counts[3] = {255, 255, 87};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(demoRecording.entries[i].count, counts[i]);
        EXPECT_EQ(demoRecording.entries[i].buttons[0], 0x80);
        EXPECT_EQ(demoRecording.entries[i].stickX, 10);
        EXPECT_EQ(demoRecording.entries[i].stickY, -3);
    }
}

TEST_F(Recording, ARecordingStopsAt1024Entries)
{
    start_recording();
    for (int i = 0; i < 1100; i++)
        record_demo_input(static_cast<uint16_t>(i), 0, 0);
    EXPECT_EQ(demoRecording.written, 1024);
    EXPECT_EQ(demoRecording.entries[1023].buttons[1], 1023 & 0xFF);
}

TEST_F(Recording, PlaybackPlaysCountPlusOneFramesAnEntryThenEnds)
{
    // A full list: index 1024 ends it, nothing past the list is read.
    start_recording();
    for (int i = 0; i < 1025; i++)
        record_demo_input(static_cast<uint16_t>(0x100 + i), 0, 0);
    game_mode = 0x40;
    start_recorded_playback();
    int frames = 0;
    uint16_t last = 0;
    while (play_demo_input()) {
        last = demoPad.button;
        frames++;
        ASSERT_LE(frames, 1024);
    }
    EXPECT_EQ(frames, 1024);
    EXPECT_EQ(last, 0x100 + 1023);
    EXPECT_EQ(pauseRequest, 1);
}

TEST_F(Recording, AttractDemosSwapAAndB)
{
    const struct {
        uint64_t mode;
        int32_t kind;
        uint16_t recorded, played;
    } rows[] = {
        {0x2, 0, 0x8000, 0x4000}, {0x2, 0, 0x4000, 0x8000}, {0x2, 0, 0xC000, 0xC000}, {0x2, 0, 0x8010, 0x4010},
        {0x2, 9, 0x8000, 0x8000}, {0x100000000000ull, 3, 0x4000, 0x8000}, {0x4, 0, 0x8000, 0x8000},
    };
    for (const auto &row : rows) {
        demoRecording.entries[0] = entry(row.recorded, 0);
        demoRecording.written = 1;
        start_recorded_playback();
        demoPlayback.kind = row.kind;
        game_mode = row.mode;
        ASSERT_EQ(play_demo_input(), 1);
        EXPECT_EQ(demoPad.button, row.played) << row.mode << " " << row.kind;
    }
}

TEST_F(Recording, DemoFileSequences)
{
    std::vector<DemoEntry> entries = {entry(0, 1), entry(0x8000, 4, 5, 6)};
    auto a = sequence(40, 1, 15, 0, 0, entries);
    auto b = sequence(12, 1, 13, 2, 178, entries);
    demoFile = a;
    demoFile.insert(demoFile.end(), b.begin(), b.end());
    demoFile.resize(10448);  // a whole number of 16-byte steps
    int32_t level = -1;
    game_mode = 0x2;
    uint8_t *const start = pool_top();
    load_demo_sequence(1, &level);
    // The pool cursor passes the unpacked file, aligned to 16.
    EXPECT_EQ(pool_top() - start, static_cast<ptrdiff_t>((demoFile.size() + 15) / 16 * 16));
    EXPECT_EQ(level, 13);
    EXPECT_EQ(demoPlayback.kind, 2);
    EXPECT_EQ(demoPlayback.opening, 12);
    EXPECT_EQ(demoPlayback.blockSize, 178);
    // Entries 0 and 1 (the count is the last index): 2 + 5 frames.
    int frames = 0;
    while (play_demo_input())
        frames++;
    EXPECT_EQ(frames, 7);
    EXPECT_TRUE(areWeFading());
}

TEST_F(Recording, AVehicleBlockStartsAtTheNextEvenByte)
{
    const struct {
        int16_t block0;
        int32_t n;
        ptrdiff_t at;
    } rows[] = {{0, 0, 5134}, {0, 1, 10268}, {178, 1, 10446}, {179, 1, 10448}, {1, 1, 10270}};
    for (const auto &row : rows) {
        SetUp();
        demoFile = two_sequences(row.block0, 4);
        demoFile.resize(11000);
        uint8_t *const start = pool_top();
        int32_t level = -1;
        load_demo_sequence(row.n, &level);
        EXPECT_EQ(level, 1 + row.n);
        EXPECT_EQ(demoPlayback.block - start, row.at) << row.block0 << " " << row.n;
        EXPECT_EQ(demoPlayback.blockSize, row.n == 0 ? row.block0 : 4);
    }
}

TEST_F(Recording, BadDemoFilesAreRefusedAndTheDemoEndsAtOnce)
{
    const struct {
        std::vector<uint8_t> file;
        int32_t n;
        const char *warning;
    } rows[] = {
        {sequence(0, 2000, 1, 0, 0), 0, "more than 1024 entries"},
        {sequence(0, 1025, 1, 0, 0), 0, "more than 1024 entries"},
        {sequence(0, 1, 200, 0, 0), 0, "a level number of 60 or more"},
        {sequence(0, 1, 60, 0, 0), 0, "a level number of 60 or more"},
        {sequence(0, 1, 1, 40, 0), 0, "a vehicle kind above 18"},
        {sequence(0, 1, 1, 19, 0), 0, "a vehicle kind above 18"},
        {sequence(0, 1, 1, 0, -5), 0, "a vehicle block size outside the file"},
        {sequence(0, 1, 1, 0, -5), 1, "a vehicle block size outside the file"},
        {sequence(0, 1, 1, 0, 0), 1, "fewer sequences in the file than asked"},
        {std::vector<uint8_t>(100), 0, "fewer sequences in the file than asked"},
        // Sequence 1 starts at the odd 5313: its 10-byte block, raised to
        // 10448, passes the file's end by one.
        {two_sequences(179, 10), 1, "a vehicle block size outside the file"},
        {two_sequences(179, 10), 2, "a vehicle block size outside the file"},
    };
    for (const auto &row : rows) {
        SetUp();
        demoFile = row.file;
        if (std::string(row.warning).find("outside") != std::string::npos && row.n == 0)
            demoFile.resize(DEMO_BLOCK_AT + 4);
        int32_t level = 7;
        game_mode = 0x2;
        testing::internal::CaptureStderr();
        load_demo_sequence(row.n, &level);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(row.warning), std::string::npos) << err;
        EXPECT_NE(err.find("sequence " + std::to_string(row.n)), std::string::npos) << err;
        EXPECT_EQ(level, 7);
        EXPECT_EQ(play_demo_input(), 0);
        EXPECT_TRUE(areWeFading());
    }
}

TEST_F(Recording, AVehicleBlockWhoseActionOrGaitIsOutOfRangeIsRefused)
{
    // Kinds 2 and 16: action 0-4, gait 0-1 and 0-2; kind 9: state 0-5.
    const struct {
        uint8_t kind, byte161, byte162;
        const char *warning;  // null: accepted
    } rows[] = {
        {2, 4, 1, nullptr},
        {2, 5, 0, "action byte (161)"},
        {2, 7, 0, "action byte (161)"},
        {2, 0, 2, "gait byte (162)"},
        {16, 4, 2, nullptr},
        {16, 5, 0, "action byte (161)"},
        {16, 0, 3, "gait byte (162)"},
        {9, 5, 200, nullptr},
        {9, 6, 0, "state byte (161)"},
        {18, 0, 0, nullptr},
        {8, 200, 200, nullptr},
    };
    for (const auto &row : rows) {
        SetUp();
        demoFile = sequence(0, 1, 13, row.kind, 178);
        demoFile[DEMO_BLOCK_AT + 161] = row.byte161;
        demoFile[DEMO_BLOCK_AT + 162] = row.byte162;
        int32_t level = 7;
        game_mode = 0x2;
        testing::internal::CaptureStderr();
        load_demo_sequence(0, &level);
        std::string err = testing::internal::GetCapturedStderr();
        if (row.warning) {
            EXPECT_NE(err.find("demo file: sequence 0 refused: "), std::string::npos) << err;
            EXPECT_NE(err.find(row.warning), std::string::npos) << err;
            EXPECT_EQ(level, 7);
            EXPECT_EQ(play_demo_input(), 0);
        } else {
            EXPECT_EQ(err.find("refused"), std::string::npos) << err;
            EXPECT_EQ(level, 13);
            EXPECT_EQ(demoPlayback.kind, row.kind);
        }
    }
}

TEST_F(Recording, ABlockTooShortIsNotRestored)
{
    const struct {
        int16_t block;
        uint8_t kind;
        int restored;
    } rows[] = {{178, 0, 1}, {177, 0, 0}, {0, 3, 0},    {200, 3, 1},  {0, 2, 0},
                {200, 2, 1}, {200, 7, 0}, {200, 10, 1}, {200, 16, 1}, {200, 11, 0}, {200, 9, 1},
                {200, 1, 1}};
    const int32_t stored[3] = {111, -222, 333};
    for (const auto &row : rows) {
        demoFile = sequence(0, 0, 1, row.kind, row.block);
        // The position follows the 166 state bytes.
        if (row.block >= 178)
            memcpy(&demoFile[DEMO_BLOCK_AT + 166], stored, sizeof stored);
        int32_t level = 0;
        load_demo_sequence(0, &level);
        digger0.inst.position[0] = digger0.inst.position[1] = digger0.inst.position[2] = -1;
        vehicles_reset();
        charging_walkers_reset();
        if (charging_walker(row.kind))
            charging_walker(row.kind)->spawned = 1; // the module restores a placed walker only
        gun_vehicle_reset();
        gun_vehicle()->spawned = row.kind == 10;
        thrust_walker_reset();
        thrust_walker()->spawned = row.kind == 9;
        setup_demo_digger();
        const int32_t *at = row.kind == 0    ? digger0.inst.position
                            : row.kind == 10 ? gun_vehicle()->inst.position
                            : row.kind == 9  ? thrust_walker()->inst.position
                            : vehicle_of(row.kind)     ? vehicle_of(row.kind)->inst.position
                            : charging_walker(row.kind) ? charging_walker(row.kind)->inst.position
                                                        : digger7.inst.position;
        const bool moved = at[0] == stored[0] && at[1] == stored[1] && at[2] == stored[2];
        EXPECT_EQ(moved, row.restored == 1) << row.block << " " << int(row.kind);
        EXPECT_EQ(currentDigger, row.kind);
        EXPECT_EQ(demoPlayback.blockPending, 0);
        EXPECT_EQ(demo_running(), 0) << "a later level takes no demo vehicle";
        charging_walkers_reset();
    }
    gun_vehicle_reset();
    thrust_walker_reset();
}

} // namespace

namespace {

// When a playback runs out: the attract demo fades to the next demo over a
// quarter second, a cut-scene sequence fades quickly (15 retraces) to the
// mode after it, and a replay whose window has not been shown yet only asks
// for the pause. A window up keeps every mode paused instead of fading.
TEST_F(Recording, TheEndOfAPlaybackFadesToTheModesSuccessor)
{
    const struct {
        uint64_t mode;
        int16_t window;      // tazzoState
        uint64_t fadeTo;     // 0: no fade
        uint32_t blackAfter; // retraces until the mode changes
        uint8_t pause;
    } rows[] = {
        {0x2, 1, 0x2, 15, 0},
        {0x100000000000ull, 1, 0x200000000000ull, 15, 0},
        {0x40, 1, 0, 0, 1},
        {0x400, 1, 0, 0, 1},
        {0x2, 2, 0, 0, 1},
        {0x100000000000ull, 0, 0, 0, 1},
    };
    for (const auto &row : rows) {
        SetUp();
        scheduler.retraceCount = 500;
        demoRecording.written = 0;
        start_recorded_playback();
        demoPlayback.position = 1; // past the one entry
        game_mode = row.mode;
        tazzoState = row.window;
        paused = 0;
        pauseRequest = 0;
        EXPECT_EQ(play_demo_input(), 0);
        EXPECT_EQ(pauseRequest, row.pause) << row.mode;
        EXPECT_EQ(fade_pending_mode(), row.fadeTo) << row.mode;
        if (row.fadeTo) {
            scheduler.retraceCount = 500 + row.blackAfter - 1;
            fade_step();
            EXPECT_EQ(loop_done, 0u) << row.mode;
            scheduler.retraceCount = 500 + row.blackAfter;
            fade_step();
            EXPECT_EQ(loop_done, row.fadeTo) << row.mode;
        }
        // Already paused: no second request.
        SetUp();
        start_recorded_playback();
        demoPlayback.position = 1;
        game_mode = row.mode;
        tazzoState = row.window;
        paused = 1;
        pauseRequest = 0;
        play_demo_input();
        EXPECT_EQ(pauseRequest, 0) << row.mode;
        paused = 0;
    }
    tazzo_reset();
}

// The playback is over once the position passes the count (the entry at the
// count is still played), and in the replay modes once a carrier level is
// lost.
TEST_F(Recording, APlaybackEndsPastItsCountOrOnALostCarrierLevel)
{
    const struct {
        uint64_t mode;
        int32_t position, count;
        uint8_t carrier, lost;
        int32_t plays;
    } rows[] = {
        {0x2, 3, 3, 0, 0, 1},   {0x2, 4, 3, 0, 0, 0},    {0x40, 0, 3, 1, 1, 0},  {0x400, 0, 3, 1, 1, 0},
        {0x40, 0, 3, 0, 1, 1},  {0x40, 0, 3, 1, 0, 1},   {0x2, 0, 3, 1, 1, 1},   {0x100, 0, 3, 1, 1, 1},
    };
    for (const auto &row : rows) {
        SetUp();
        for (int i = 0; i < 5; i++)
            demoRecording.entries[i] = entry(static_cast<uint16_t>(0x10 + i), 0);
        demoRecording.written = row.count;
        start_recorded_playback();
        demoPlayback.position = row.position;
        game_mode = row.mode;
        levelState.carrierPresent = row.carrier;
        levelLost = row.lost;
        EXPECT_EQ(play_demo_input(), row.plays) << row.mode << " " << row.position;
        if (row.plays) {
            EXPECT_EQ(demoPad.button, 0x10 + row.position);
        }
    }
    levelState.carrierPresent = 0;
    levelLost = 0;
}

} // namespace

namespace {

// A mode change asked for (loop_done set) ends the held run: every frame,
// even one like the last, writes the held values as an entry of its own.
TEST_F(Recording, AModeChangeAskedForWritesEveryFrame)
{
    const struct {
        uint64_t loopDone;
        int frames;
        int32_t written;
    } rows[] = {{0, 5, 0}, {0x40, 5, 4}, {0x2000, 3, 2}, {0, 1, 0}, {0x40, 1, 0}};
    for (const auto &row : rows) {
        SetUp();
        loop_done = row.loopDone;
        start_recording();
        for (int i = 0; i < row.frames; i++)
            record_demo_input(0x8000, 1, 2);
        EXPECT_EQ(demoRecording.written, row.written) << row.loopDone << " " << row.frames;
        for (int i = 0; i < row.written; i++)
            EXPECT_EQ(demoRecording.entries[i].count, 0) << i;
    }
    loop_done = 0;
}

// The first frame after start_recording only starts holding, whatever was
// held before; a changed input writes the held run with its count.
TEST_F(Recording, TheFirstFrameStartsTheHeldRun)
{
    start_recording();
    record_demo_input(0x1000, 0, 0);
    record_demo_input(0x1000, 0, 0);
    record_demo_input(0x2000, 0, 0);
    ASSERT_EQ(demoRecording.written, 1);
    EXPECT_EQ(demoRecording.entries[0].buttons[0], 0x10);
    EXPECT_EQ(demoRecording.entries[0].count, 1);
    // A new level's play starts again from the first entry.
    start_recording();
    record_demo_input(0x2000, 0, 0);
    record_demo_input(0x0400, 5, 0);
    ASSERT_EQ(demoRecording.written, 1);
    EXPECT_EQ(demoRecording.entries[0].buttons[0], 0x20);
    EXPECT_EQ(demoRecording.entries[0].count, 0);
    // Stick x and stick y each end a run.
    record_demo_input(0x0400, 5, 1);
    record_demo_input(0x0400, 6, 1);
    ASSERT_EQ(demoRecording.written, 3);
    EXPECT_EQ(demoRecording.entries[1].stickX, 5);
    EXPECT_EQ(demoRecording.entries[1].stickY, 0);
    EXPECT_EQ(demoRecording.entries[2].stickY, 1);
}

} // namespace
