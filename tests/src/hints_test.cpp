// Hints: the panel's frames per sequence, its corner by level kind and
// type, the game modes that may open it; the progress ring's ageing,
// recording and judgements; the start hint.
#include "src/hints.h"

#include "port/host/pool.h"
#include "src/building_contact.h"
#include "src/carrier.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/textures.h"
#include "src/utils2.h"
#include "tests/support/rom_image_fixture.h"
#include "tests/support/sound_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

class Hints : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        levelState.hintRecords = levelState.hintRecordsEnd = nullptr;
        init_hints();
        buildingContact.hitFlag = 0;
        game_mode = MODE_PLAY;
        levelKind = 8;
        currentDigger = 0;
        levelWon = levelLost = 0;
    }
    void TearDown() override
    {
        buildingContact.hitFlag = 0;
        clear_hint_panel();
    }
    void hit(uint32_t frame, uint8_t kind, uint16_t raw, uint16_t final_damage)
    {
        buildingContact.hitFlag = 1;
        buildingContact.hitKind = kind;
        buildingContact.rawDamage = raw;
        buildingContact.finalDamage = final_damage;
        update_progress_history(frame);
    }
};

// Frames a panel stays open: the frame that completes its cycles is drawn.
int frames_open()
{
    int frames = 0;
    while (hints.open && frames < 1000) {
        frames++;
        if (advance_hint_panel())
            clear_hint_panel();
    }
    return frames;
}

// A hint section with bytes after its last whole 8-byte record (another
// tool's padding) sets up; an end before the start is refused by name.
TEST_F(Hints, BytesAfterTheLastWholeRecordAreLeftAlone)
{
    uint8_t records[24] = {};
    for (size_t bytes : {1u, 7u, 9u, 15u, 23u}) {
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        levelState.hintRecords = records;
        levelState.hintRecordsEnd = records + bytes;
        init_hints();
        EXPECT_EQ(pool_top(), pool_start() + PORT_POOL_WORKSPACE + 2 * TEXTURE_MAX_BYTES) << bytes;
    }
    levelState.hintRecords = records + 8;
    levelState.hintRecordsEnd = records;
    EXPECT_EXIT(init_hints(), testing::ExitedWithCode(1), "level .*: hint records: the section ends 8 bytes before");
    levelState.hintRecords = levelState.hintRecordsEnd = nullptr;
}

TEST_F(Hints, FramesOpenBySequenceModeAndRepeats)
{
    const struct {
        int type, mode, repeats, frames;
    } rows[] = {
        {2, 1, 2, 80},  // 21 pictures, 2 frames each, forward then back
        {3, 1, 1, 29},  // 30 pictures forward once
        {0, 0, 1, 13},  // a loop of 13
        {0, 0, 2, 26},
        {4, 1, 1, 33},
        {1, 1, 3, 60},  // forward, back, forward
        {2, 0, 0, 1},   // no repeats: closed after the first frame
        {2, 5, 1, 1000}, // a still panel stays open
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.type * 100 + row.mode * 10 + row.repeats);
        clear_hint_panel();
        show_hint_panel(row.type, row.mode, row.repeats, 0);
        ASSERT_EQ(hints.open, 1);
        EXPECT_EQ(frames_open(), row.frames);
    }
}

TEST_F(Hints, CornerByLevelKindAndTypeAndTheModesThatOpen)
{
    for (uint32_t kind : {1u, 8u}) {
        for (int type = 0; type < HINT_TYPES; type++) {
            levelKind = kind;
            clear_hint_panel();
            show_hint_panel(type, 1, 1, 0);
            const int upper_left = kind == 1 && (type == 0 || type == 2 || type == 4);
            const int16_t lower_right_xy[8][2] = {{238, 222}, {284, 222}, {284, 177}, {238, 177},
                                                  {232, 227}, {290, 227}, {290, 167}, {232, 167}};
            const int16_t upper_left_xy[8][2] = {{32, 68}, {78, 68}, {78, 23}, {32, 23},
                                                 {26, 73}, {84, 73}, {84, 13}, {26, 13}};
            for (int v = 0; v < 8; v++) {
                EXPECT_EQ(hintPanelVertices[v].x, (upper_left ? upper_left_xy : lower_right_xy)[v][0])
                    << kind << " " << type << " " << v;
                EXPECT_EQ(hintPanelVertices[v].y, (upper_left ? upper_left_xy : lower_right_xy)[v][1])
                    << kind << " " << type << " " << v;
            }
        }
    }
    const struct {
        uint64_t mode;
        uint8_t opens;
    } modes[] = {{MODE_PLAY, 1}, {MODE_ATTRACT_DEMO, 0}, {0x8, 1}, {0x200, 1}, {0x2000, 1}, {0x4000000, 1},
                 {0x200000000000000ull, 0}, {0x2000000000000000ull, 1}, {MODE_REPLAY, 0}, {MODE_MAP_VIEW, 0}};
    for (const auto &row : modes) {
        clear_hint_panel();
        game_mode = row.mode;
        show_hint_panel(3, 1, 1, 0);
        EXPECT_EQ(hints.open, row.opens) << std::hex << row.mode;
    }
    // An open panel keeps its type.
    game_mode = MODE_PLAY;
    clear_hint_panel();
    show_hint_panel(3, 1, 1, 0);
    show_hint_panel(1, 1, 1, 0);
    EXPECT_EQ(hints.type, 3);
}

TEST_F(Hints, TheRingAgesRecordsAndStillJudgesWhenFull)
{
    // Kind 1 drives: no judgement. Kind-4 contacts of raw 500, final 50:
    // strong raw, weak final.
    currentDigger = 1;
    for (uint32_t f = 0; f < 60; f++)
        hit(100 + f, 4, 500, 50);
    EXPECT_EQ(progress_entries(), 49);
    // A wrong-digger judgement on the full ring: the sample is not kept,
    // the judgement runs and empties the ring.
    currentDigger = 4;
    hit(160, 4, 500, 50);
    EXPECT_EQ(progress_entries(), 0);
    EXPECT_EQ(hints.open, 1);
    EXPECT_EQ(hints.type, 1);
    EXPECT_EQ(hints.repeats, 3);
    // Age: an entry of frame f goes at frame f + 1001.
    currentDigger = 1;
    hit(200, 4, 500, 50);
    hit(201, 4, 500, 50);
    update_progress_history(1200);
    EXPECT_EQ(progress_entries(), 2);
    update_progress_history(1201);
    EXPECT_EQ(progress_entries(), 1);
    update_progress_history(1202);
    EXPECT_EQ(progress_entries(), 0);
}

TEST_F(Hints, JudgementsByTheDrivenKind)
{
    const struct {
        const char *name;
        uint8_t driven, sampleKind;
        uint16_t raw, finalDamage;
        int samples;    // the judgement fires on this sample
        int type;       // -1 none after 60
        int repeats;
    } rows[] = {
        {"kind 3 doing well", 3, 3, 100, 100, 11, 0, 3},
        {"kind 3 weak contacts: misused", 3, 3, 99, 99, 31, 2, 2},
        {"kind 5 doing well", 5, 5, 401, 81, 16, 3, 1},
        {"kind 9 doing well", 9, 9, 100, 100, 26, 4, 1},
        {"kind 4 doing well", 4, 4, 401, 81, 41, 4, 1},
        {"kind 5 misused", 5, 0, 1, 1, 31, 2, 2},
        {"kind 9 never misused", 9, 0, 1, 1, 60, -1, 0},
        {"wrong digger", 3, 3, 100, 99, 6, 1, 3},
        {"kind 9 the wrong digger", 9, 9, 100, 99, 6, 1, 3},
        {"kind 4 the wrong digger", 4, 4, 401, 80, 6, 1, 3},
        {"kind 10 never the wrong digger", 10, 10, 100, 99, 60, -1, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        currentDigger = row.driven;
        int fired = 0;
        for (int k = 1; k <= 60 && !fired; k++) {
            hit(static_cast<uint32_t>(100 + k), row.sampleKind, row.raw, row.finalDamage);
            if (progress_entries() == 0) {
                fired = k;
                EXPECT_EQ(hints.open, 1);
                EXPECT_EQ(hints.type, row.type);
                EXPECT_EQ(hints.repeats, row.repeats);
                EXPECT_EQ(hints.mode, 1); // back and forth
            }
        }
        EXPECT_EQ(fired, row.type < 0 ? 0 : row.samples);
        TearDown();
    }
    // With a panel open a judgement still empties the ring.
    SetUp();
    show_hint_panel(1, 5, 1, 0);
    currentDigger = 3;
    for (int k = 1; k <= 11; k++)
        hit(static_cast<uint32_t>(100 + k), 3, 100, 100);
    EXPECT_EQ(progress_entries(), 0);
    EXPECT_EQ(hints.type, 1);
}

// The wrong digger needs at most one strong final among six strong raws.
TEST_F(Hints, TheWrongDiggerAllowsOneStrongFinal)
{
    const struct {
        int strongFirst;
        int fires;  // 0: never in 60 samples
    } rows[] = {{0, 6}, {1, 6}, {2, 0}};
    for (const auto &row : rows) {
        SetUp();
        currentDigger = 3;
        int fired = 0;
        for (int k = 1; k <= 60 && !fired; k++) {
            hit(static_cast<uint32_t>(100 + k), 3, 100, k <= row.strongFirst ? 100 : 99);
            if (progress_entries() == 0)
                fired = k;
        }
        EXPECT_EQ(fired, row.fires) << row.strongFirst;
        TearDown();
    }
}

// Each type's texture ids, in ranges.
TEST_F(Hints, EachTypesPictures)
{
    auto run = [](std::vector<uint16_t> &ids, uint16_t from, uint16_t to) {
        for (int id = from; from <= to ? id <= to : id >= to; id += from <= to ? 1 : -1)
            ids.push_back(static_cast<uint16_t>(id));
    };
    std::vector<uint16_t> want[5];
    run(want[0], 2031, 2043);
    run(want[1], 2009, 2021);
    run(want[1], 1927, 1928);
    run(want[1], 1932, 1937);
    run(want[2], 1375, 1379);
    run(want[2], 1383, 1383);
    run(want[2], 1627, 1634);
    run(want[2], 1900, 1905);
    run(want[2], 2028, 2028);
    run(want[3], 2222, 2237);
    want[3].insert(want[3].end(), 14, 2238);
    run(want[4], 2273, 2292);
    run(want[4], 2291, 2287);
    run(want[4], 2288, 2292);
    want[4].insert(want[4].end(), 4, 2292);
    for (int type = 0; type < 5; type++) {
        clear_hint_panel();
        show_hint_panel(type, 1, 1, 0);
        ASSERT_EQ(hints.open, 1);
        ASSERT_EQ(hints.pictureCount, want[type].size()) << type;
        EXPECT_EQ(std::vector<uint16_t>(hints.pictures, hints.pictures + hints.pictureCount), want[type]) << type;
    }
}

TEST_F(Hints, TheStartHintOpensOnFrameFiftyUnlessTheLevelIsOver)
{
    update_progress_history(49);
    EXPECT_EQ(hints.open, 0);
    update_progress_history(50);
    EXPECT_EQ(hints.open, 1);
    EXPECT_EQ(hints.type, 2);
    EXPECT_EQ(hints.repeats, 2);
    clear_hint_panel();
    levelWon = 1;
    update_progress_history(50);
    EXPECT_EQ(hints.open, 0);
}

// The carrier's hint records, 8 bytes each: a z threshold (whole units),
// type, mode, repeats, sound, the shown flag. A record opens once the
// carrier's z passes its threshold, and only once.
TEST_F(Hints, CarrierHintRecordsOpenOncePassed)
{
    uint8_t records[16] = {};
    const int16_t thresholds[2] = {100, 200};
    for (int i = 0; i < 2; i++) {
        memcpy(records + 8 * i, &thresholds[i], 2);
        records[8 * i + 2] = static_cast<uint8_t>(3 + i); // types 3 and 4
        records[8 * i + 3] = 1;
        records[8 * i + 4] = 2;
    }
    levelState.hintRecords = records;
    levelState.hintRecordsEnd = records + sizeof records;
    levelState.carrierPresent = 1;
    carrier_reset();
    const struct {
        int32_t z; // whole units
        int type;  // the panel opened (-1: none)
        uint8_t shown0, shown1;
    } rows[] = {{100, -1, 0, 0}, {101, 3, 1, 0}, {200, -1, 1, 0}, {201, 4, 1, 1}, {300, -1, 1, 1}};
    for (const auto &r : rows) {
        clear_hint_panel();
        carrier.inst.position[2] = r.z << 5;
        update_progress_history(10);
        EXPECT_EQ(hints.open, r.type >= 0) << r.z;
        if (r.type >= 0) {
            EXPECT_EQ(hints.type, r.type) << r.z;
        }
        EXPECT_EQ(records[6], r.shown0) << r.z;
        EXPECT_EQ(records[14], r.shown1) << r.z;
    }
    levelState.carrierPresent = 0;
    levelState.hintRecords = levelState.hintRecordsEnd = nullptr;
    carrier_reset();
}

// The flicker after the first cycle: a running flicker fades by 15 a frame;
// else random_range(0, 20) starts one (alpha 80, five frames) on a draw of
// 0. Seeds whose draw lies just under and over 0.5 / 20 of the range, and
// one at 0.03 (a draw of 1).
class HintFlicker : public TextureRomTest {
protected:
    void SetUp() override
    {
        TextureRomTest::SetUp();
        uint32_t cursor = 0x8000;
        const uint8_t stored[4] = {0x12, 0x74, 0x80, 0x43};
        for (uint32_t i = 0; i < TEXTURE_DIR_ROWS; i++, cursor += 8) {
            row(i, cursor, 4, 0); // raw texels
            memcpy(image_ + TEXTURE_DIR_ROM + cursor, stored, 4);
        }
        install_image();
        levelState.hintRecords = levelState.hintRecordsEnd = nullptr;
        game_mode = MODE_PLAY;
        levelKind = 8;
        init_hints();
    }
    void TearDown() override
    {
        clear_hint_panel();
        TextureRomTest::TearDown();
    }
};

TEST_F(HintFlicker, AfterTheFirstCycleOneDrawInTwentyOneFlickers)
{
    const struct {
        uint32_t seed;
        uint8_t counter, alpha;       // before
        uint8_t counterAfter, alphaAfter;
    } rows[] = {
        {1243635472u, 0, 0, 5, 80}, // f = 0.0244: 20 f rounds to 0
        {2935992423u, 0, 0, 5, 80}, // f = 0.01
        {46772116u, 0, 0, 0, 0},    // f = 0.03: a draw of 1
        {46772116u, 3, 50, 2, 35},  // a running flicker draws nothing
    };
    const uint32_t saved = randomSeed;
    drive_with_dma([&] {
        load_texture_directory();
        for (const auto &r : rows) {
            clear_hint_panel();
            show_hint_panel(1, 2, 3, 0); // a still panel: picture 0 throughout
            ASSERT_EQ(hints.open, 1);
            hints.cycles = 1;
            hints.flickerCounter = r.counter;
            hints.flickerAlpha = r.alpha;
            randomSeed = r.seed;
            GfxCommand list[64]{};
            GfxCommand *end = draw_hint_panel(list, nullptr, 0);
            EXPECT_EQ(hints.flickerCounter, r.counterAfter) << r.seed;
            EXPECT_EQ(hints.flickerAlpha, r.alphaAfter) << r.seed;
            uint64_t prim = ~0ull;
            for (GfxCommand *c = list; c < end; c++)
                if (c->w0 == 0xFA000000)
                    prim = c->w1;
            EXPECT_EQ(prim, r.alphaAfter) << r.seed;
        }
        take_texture_loads();
    });
    randomSeed = saved;
}

// The flicker's sound 105: on the first cycle's picture 0 (not on its later
// pictures, which only show the flicker), when a flicker starts after the
// first cycle, and not while one runs or when none starts.
TEST_F(HintFlicker, TheFlickerSoundsOnItsFirstPictureAndWhenOneStarts)
{
    auto rig = std::make_unique<SoundRig>();
    rig->start();
    const struct {
        const char *what;
        uint8_t cycles, picture, counter;
        uint32_t seed;
        int sounds;
    } rows[] = {
        {"the first cycle's picture 0", 0, 0, 0, 46772116u, 1},
        {"the first cycle's picture 4", 0, 4, 0, 1243635472u, 0},
        {"a flicker starts", 1, 0, 0, 1243635472u, 1},
        {"none starts", 1, 0, 0, 46772116u, 0},
        {"one runs", 1, 0, 3, 1243635472u, 0},
    };
    const uint32_t saved = randomSeed;
    drive_with_dma([&] {
        load_texture_directory();
        for (const auto &r : rows) {
            SCOPED_TRACE(r.what);
            clear_hint_panel();
            show_hint_panel(1, 2, 3, 0); // a still panel
            ASSERT_EQ(hints.open, 1);
            hints.cycles = r.cycles;
            hints.picture = r.picture;
            hints.flickerCounter = r.counter;
            randomSeed = r.seed;
            const int before = rig->playing(105);
            GfxCommand list[64]{};
            draw_hint_panel(list, nullptr, 0);
            EXPECT_EQ(rig->playing(105) - before, r.sounds);
        }
        take_texture_loads();
    });
    randomSeed = saved;
    rig->stop();
}

// Each frame parity queues its picture into, and draws from, its own buffer:
// the other parity's list may still be drawing from the other one.
TEST_F(HintFlicker, EachParityDrawsFromItsOwnBuffer)
{
    ASSERT_NE(hints.buffers[0], hints.buffers[1]);
    drive_with_dma([&] {
        load_texture_directory();
        show_hint_panel(1, 0, 3, 0);
        ASSERT_EQ(hints.open, 1);
        for (int parity : {1, 0, 1}) {
            GfxCommand list[64]{};
            GfxCommand *end = draw_hint_panel(list, nullptr, parity);
            uint64_t image = 0;
            for (GfxCommand *c = list; c < end; c++)
                if (c->w0 == 0xFD100000)
                    image = c->w1;
            EXPECT_EQ(image, gfx_host_address(hints.buffers[parity])) << parity;
            take_texture_loads();
            reset_texture_decode_queue();
            nextdma = 0;
        }
    });
}

} // namespace
