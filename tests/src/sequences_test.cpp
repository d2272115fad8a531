// The credits: every line on the screen reaches the text queue at its row,
// centred on x 160, 106 or 213 by its flags (else from x 0), proportional,
// in its palette entry's two colours.
#include "src/sequences.h"

#include "port/host/pool.h"
#include "port/host/port_regions.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/font.h"
#include "src/hud_panel.h"
#include "src/load.h"
#include "src/recording.h"
#include "src/frontend/pfs_handler.h"
#include "src/frontend/player.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/tazzo.h"
#include "support/cached_glyphs.h"
#include "support/rom_image_fixture.h"
#include "support/rom_members.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The x a line is centred on by its flags; 0 for a line drawn from x 0.
int32_t centre_of(int32_t flags)
{
    if (flags & 0x1)
        return 160;
    if (flags & 0x4)
        return 106;
    if (flags & 0x8)
        return 213;
    return 0;
}

int32_t advance_of(int32_t flags)
{
    return ((flags & 0x20) ? 38 : 0) + ((flags & 0x10) ? 22 : 0) + ((flags & 0x40) ? 17 : 0);
}

struct Quad {
    int32_t x, y;
    const uint8_t *top, *bottom;
};

// The quads a line queues, walked as the text queue walks a proportional,
// forward text whose left edge is centred: size x ((n - 1) x 0.6 + 1) wide
// for n characters that are not '*'.
void expect_line(const CreditLine &line, int32_t y, std::vector<Quad> *out)
{
    const float size = line.size;
    double x = 0;
    if (int32_t centre = centre_of(line.flags)) {
        int n = 0;
        for (const char *c = line.text; *c; c++)
            n += *c != '*';
        const float width = size * (static_cast<float>(n - 1) * 0.6f + 1.0f);
        x = static_cast<int16_t>(std::trunc(static_cast<double>(centre) - 0.5 * width));
    }
    const uint8_t(*colours)[4] = creditPalette[line.palette < CREDIT_PALETTE_COUNT ? line.palette : 0];
    for (const char *c = line.text; *c; c++) {
        const float b = text_char(*c).bearing * size;
        x -= b;
        if (*c != ' ' && *c != '&' && *c != '*')
            out->push_back({static_cast<int32_t>(static_cast<float>(x)), y, colours[0], colours[1]});
        x += size - b;
    }
}

class Credits : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        master_switch_reset();
        fade_reset();
        tazzo_reset();
        game_mode = 0x4;
        levelno = 50;  // the largest queue, for the placeholder lines
        frameParity = 0;
        init_text();
        levelno = 49;
        cache_every_glyph();
        reset_credits();
    }
    void TearDown() override { drawtext_reset(); }
};

TEST_F(Credits, LinesOnTheScreenReachTheTextQueueCentredByTheirFlags)
{
    // The scroll starts at -239 and grows by one a frame from frame 396.
    modeFrameCount = 396;
    GfxCommand list[4];
    for (int32_t scroll = -239; scroll <= 1400; scroll++) {
        reset_text_list();
        ASSERT_EQ(draw_credits(list), list);
        std::vector<Quad> expected;
        int32_t sum = 0;
        int lines = 0;
        for (const CreditLine &line : creditLines) {
            const int32_t y = sum - scroll;
            if (y >= -49 && y <= 239) {
                expect_line(line, y, &expected);
                lines++;
            }
            sum += advance_of(line.flags);
        }
        if (scroll % 50 != 11)
            continue;
        SCOPED_TRACE(scroll);
        if (lines == 0)
            continue;
        ASSERT_LT(expected.size(), static_cast<size_t>(textQueue.maxCharacters));
        ASSERT_EQ(textQueue.glyphCount, static_cast<int32_t>(expected.size()));
        const Vtx *v = textQueue.vertices[0];
        for (size_t i = 0; i < expected.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(v[4 * i].x, expected[i].x);
            EXPECT_EQ(v[4 * i].y, expected[i].y);
            EXPECT_EQ(memcmp(v[4 * i].colour, expected[i].top, 4), 0);
            EXPECT_EQ(memcmp(v[4 * i + 2].colour, expected[i].bottom, 4), 0);
        }
    }
}

} // namespace

namespace {


// Both fixtures start from fresh sequence, fade and window state on level 1
// and leave none behind.
void sequences_fixture_start()
{
    master_switch_reset();
    fade_reset();
    tazzo_reset();
    sequences_reset();
    memset(players, 0, sizeof players);
    playerNumber = 0;
    loop_done = 0;
    levelno = 1;
}

void sequences_fixture_end()
{
    memset(players, 0, sizeof players);
    sequences_reset();
    recording_reset();
    fade_reset();
    tazzo_reset();
    loop_done = 0;
}

class Sequences : public ::testing::Test {
protected:
    void SetUp() override
    {
        sequences_fixture_start();
    }
    void TearDown() override
    {
        sequences_fixture_end();
    }
};

constexpr uint64_t kMapMode = 0x4000;
constexpr uint64_t kResults = 0x80;
constexpr uint64_t kLevelStart = 0x2000;
constexpr uint64_t kFromCompletion = 1;  // 0x80 when the level was completed, else 0x2000

// Each sequence: its level, both endings' level and mode, its active flag,
// and what its end records: a bit of the player's byte 238 or state 5.
TEST_F(Sequences, EachSequenceEndsInItsLevelAndModeAndRecordsItsFinish)
{
    const struct {
        int32_t number;
        uint8_t level, after;
        uint64_t mode;
        uint8_t active;
        uint8_t storyBit;  // 0: the level's state becomes 5
    } rows[] = {
        {0, 49, 50, kMapMode, 0, 0},       {1, 38, 40, kMapMode, 1, 0},       {3, 38, 43, kMapMode, 1, 0},
        {4, 47, 0, kMapMode, 1, 0},        {5, 55, 55, kFromCompletion, 1, 1}, {6, 28, 28, kFromCompletion, 1, 2},
        {7, 53, 53, kFromCompletion, 1, 4}, {8, 7, 7, kFromCompletion, 1, 8},  {9, 19, 19, kFromCompletion, 1, 16},
    };
    for (const auto &row : rows) {
        for (int completed = 0; completed < 2; completed++) {
            for (int alternative = 0; alternative < 2; alternative++) {
                SCOPED_TRACE(testing::Message() << "sequence " << row.number << " completed " << completed
                                                << " alternative " << alternative);
                SetUp();
                playerNumber = 1;
                players[1][PLAYER_LEVEL_STATE + row.level] = completed ? 1 : 0;
                players[1][238] = 0x80;
                prepare_sequence(row.number);
                EXPECT_EQ(sequenceState.number, row.number);
                EXPECT_EQ(sequenceState.level, row.level);
                EXPECT_EQ(sequenceState.active, row.active);
                levelno = 33;
                take_chosen_level();
                EXPECT_EQ(levelno, row.level);
                finish_sequence(alternative);
                const uint64_t mode = row.mode != kFromCompletion ? row.mode : completed ? kResults : kLevelStart;
                EXPECT_EQ(loop_done, mode);
                EXPECT_EQ(levelno, row.after);
                if (row.storyBit) {
                    EXPECT_EQ(players[1][238], 0x80 | row.storyBit);
                    EXPECT_EQ(players[1][PLAYER_LEVEL_STATE + row.level], completed ? 1 : 0);
                } else {
                    EXPECT_EQ(players[1][238], 0x80);
                    EXPECT_EQ(players[1][PLAYER_LEVEL_STATE + row.level], 5);
                }
                EXPECT_EQ(players[0][238], 0) << "only the current player's record";
            }
        }
    }
}

TEST_F(Sequences, AnUnknownNumberPreparesNothing)
{
    prepare_sequence(3);
    for (int32_t number : {2, 10, -1}) {
        prepare_sequence(number);
        EXPECT_EQ(sequenceState.number, 3) << number;
        EXPECT_EQ(sequenceState.levelAfter[0], 43) << number;
    }
}

TEST_F(Sequences, TheMapsStoryLevelsPrepareTheirSequence)
{
    const struct {
        int32_t level, sequence;
    } rows[] = {{7, 8}, {19, 9}, {28, 6}, {38, 1}, {53, 7}, {55, 5}};
    for (const auto &row : rows) {
        SetUp();
        EXPECT_EQ(get_loop_done(row.level), 0x100000000000ull) << row.level;
        EXPECT_EQ(sequenceState.number, row.sequence) << row.level;
        EXPECT_EQ(sequenceState.level, row.level) << row.level;
    }
    for (int32_t level : {0, 1, 6, 8, 20, 47, 49, 54, 56}) {
        SetUp();
        EXPECT_EQ(get_loop_done(level), level_entry_mode(level)) << level;
        EXPECT_EQ(sequenceState.level, 0) << level << ": nothing prepared";
    }
}

TEST_F(Sequences, Level49sEndSequenceRestartsTheCreditsAndOtherLevelsStartNothing)
{
    for (int32_t level : {49, 1, 48, 50}) {
        SetUp();
        credits.scroll = 500;
        credits.counter = 40;
        levelno = level;
        start_end_sequence();
        EXPECT_EQ(credits.scroll, level == 49 ? -239 : 500) << level;
        EXPECT_EQ(credits.counter, level == 49 ? 0 : 40) << level;
        EXPECT_EQ(get_tazzo_demand(), TAZZO_DEMAND_OFF) << level;
        EXPECT_EQ(sequenceState.selection, -1) << level;
    }
}

// The loads of the sequences from a ROM image of the test's own.
class SequenceLoads : public RomImageTest {
protected:
    void SetUp() override
    {
        RomImageTest::SetUp();
        sequences_fixture_start();
    }
    void TearDown() override
    {
        sequences_fixture_end();
        RomImageTest::TearDown();
    }
};

// The story levels' end sequences: the demo file here is one empty member
// (the demo is refused), and the selection, pop-up and HUD panel follow.
TEST_F(SequenceLoads, EachStoryLevelsEndSequenceDemandsItsPopUpAndSelection)
{
    const struct {
        int32_t level;
        int32_t demo;
        uint32_t popup;
        int32_t selection;
    } rows[] = {{7, 12, 0x8044, 3}, {19, 13, 0x8045, 9}, {28, 10, 0x8042, 1}, {53, 11, 0x8043, 2},
                {55, 9, 0x8041, 5}, {47, 0, TAZZO_DEMAND_OFF, -1}};
    put_rom_members(image_, DEMO_FILE_ROM, {{}});
    install_image();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.level);
        master_switch_reset();
        tazzo_reset();
        sequences_reset();
        recording_reset();
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        hudPanel.loaded = 0;
        levelno = row.level;
        testing::internal::CaptureStderr();
        drive_with_dma([] { start_end_sequence(); });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("sequence " + std::to_string(row.demo) + " refused"), std::string::npos) << err;
        EXPECT_EQ(sequenceState.selection, row.selection);
        EXPECT_EQ(get_tazzo_demand(), row.popup);
        EXPECT_EQ(hudPanel.loaded, row.selection >= 0 ? 1 : 0);
    }
    hudPanel.loaded = 0;
}

// The credits image: ROM 0x48FA70, 0x420 bytes read and unpacked by a first
// pass; it lies at the old pool top, which moves past it in 16-byte steps.
TEST_F(SequenceLoads, TheCreditsImageIsLoadedAtThePoolTop)
{
    install_image();
    for (uint32_t delivered : {100u, 112u, 0x420u}) {
        SCOPED_TRACE(delivered);
        std::vector<uint8_t> picture(delivered);
        for (uint32_t i = 0; i < delivered; i++)
            picture[i] = uint8_t(i * 11 + 5);
        memset(image_ + 0x48FA70, 0, 0x420);
        ASSERT_LE(put_rom_members(image_, 0x48FA70, {picture}), 0x420u);
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        credits.fade = 99;
        uint8_t *top = pool_top();
        port_log_level = 2;
        testing::internal::CaptureStderr();
        drive_with_dma([] { load_credits_image(); });
        const std::string log = testing::internal::GetCapturedStderr();
        port_log_level = 0;
        const std::vector<std::pair<uint32_t, uint32_t>> reads = {{0x48FA70u, 0x420u}};
        EXPECT_EQ(rom_reads_in(log), reads);
        EXPECT_EQ(credits.image, top);
        EXPECT_EQ(credits.imageSize, delivered);
        EXPECT_EQ(memcmp(credits.image, picture.data(), delivered), 0);
        EXPECT_EQ(pool_top(), top + ((delivered + 15) / 16) * 16);
        EXPECT_EQ(credits.fade, 0);
    }
}

// The image's alpha is the fade before the call; the fade grows by 64 while
// it is 190 or less, else it is 255.
TEST_F(Sequences, TheCreditsImageFadesInBy64ThenHoldsAt255)
{
    const struct {
        int32_t fade, after;
    } rows[] = {{0, 64}, {128, 192}, {190, 254}, {191, 255}, {192, 255}, {255, 255}};
    for (const auto &row : rows) {
        credits.fade = row.fade;
        GfxCommand list[CREDITS_IMAGE_COMMANDS + 1];
        EXPECT_EQ(draw_credits_image(list), list + 18) << row.fade;
        EXPECT_EQ(list[CREDITS_IMAGE_ALPHA].w1 & 0xFF, static_cast<uint64_t>(row.fade)) << row.fade;
        EXPECT_EQ(credits.fade, row.after) << row.fade;
    }
}

// Frame 100 demands the credits pop-up; the scroll moves from frame 396.
TEST_F(Sequences, TheCreditsPopUpAndScrollStartOnTheirFrames)
{
    const struct {
        uint32_t frame;
        uint32_t demand;
        int32_t scroll;
    } rows[] = {{99, TAZZO_DEMAND_OFF, -239}, {100, 0x8036, -239}, {101, TAZZO_DEMAND_OFF, -239},
                {395, TAZZO_DEMAND_OFF, -239}, {396, TAZZO_DEMAND_OFF, -238}, {397, TAZZO_DEMAND_OFF, -238}};
    for (const auto &row : rows) {
        SetUp();
        reset_credits();
        modeFrameCount = row.frame;
        GfxCommand list[1];
        EXPECT_EQ(draw_credits(list), list);
        EXPECT_EQ(get_tazzo_demand(), row.demand) << row.frame;
        EXPECT_EQ(credits.scroll, row.scroll) << row.frame;
    }
}

// A lost level counts frames: at 125 the lost pop-up, after it a fade to
// mode 0x200000000000 once the pop-ups are idle.
TEST_F(Sequences, ALostLevelsCreditsCountToThePopUpThenFadeOut)
{
    const struct {
        int32_t counter;  // before the frame
        uint8_t lost;
        int32_t after;
        uint32_t demand;
        uint64_t fade;
    } rows[] = {
        {123, 1, 124, TAZZO_DEMAND_OFF, 0}, {124, 1, 125, 0x8037, 0},
        {125, 1, 126, TAZZO_DEMAND_OFF, 0x200000000000ull}, {300, 1, 301, TAZZO_DEMAND_OFF, 0x200000000000ull},
        {124, 0, 124, TAZZO_DEMAND_OFF, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.counter);
        SetUp();
        reset_credits();
        modeFrameCount = 50;
        levelLost = row.lost;
        credits.counter = row.counter;
        GfxCommand list[1];
        draw_credits(list);
        EXPECT_EQ(credits.counter, row.after);
        EXPECT_EQ(get_tazzo_demand(), row.demand);
        EXPECT_EQ(fade_pending_mode(), row.fade);
    }
    levelLost = 0;
}

} // namespace

namespace {

// Only the alternative ending of a sequence plays sound 30 as it leaves.
TEST_F(Sequences, TheAlternativeEndingLeavesWithSound30)
{
    for (int alternative = 0; alternative < 2; alternative++) {
        SCOPED_TRACE(alternative);
        SetUp();
        SoundRig rig;
        rig.start();
        prepare_sequence(1);
        finish_sequence(alternative);
        EXPECT_EQ(rig.playing(30), alternative);
        EXPECT_EQ(rig.busy(), alternative);
        rig.stop();
    }
}

} // namespace
