// The music player on the synthesizer with sequences served from a stand-in
// ROM: the sequence table's checks, the tune stack and the volume ramp.
#include "src/music.h"
#include "src/frontend/level_table.h"
#include "src/level_frame.h"
#include "port/sdk/al_synth.h"
#include "support/music_rig.h"
#include "support/seq_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Tune 0: a long note every 100 ticks for ever; tune 1: one short note.
std::vector<std::vector<uint8_t>> two_tunes()
{
    SeqTrackBytes short_tune;
    short_tune.note(0, 0, 64, 100, 20).end(30);
    return {endless_tune_image(), seq_image({short_tune}, 96)};
}

struct MusicTest : testing::Test {
    MusicRig rig;
    AudioHeap &heap = rig.heap;

    void SetUp() override
    {
        MusicRig::set_native(two_tunes(), 2);
        rig.start_music(22047);
    }
    void TearDown() override { rig.stop_music(); }

    // One audio frame of 736 samples, then the music's follow-ups.
    void frame()
    {
        rig.frame(736);
        music_after_frame();
    }
};

TEST_F(MusicTest, APushedTuneThatEndsPopsByItselfAndRampsBackUp)
{
    play_tune(0);
    for (int i = 0; i < 40; i++)
        frame();
    ASSERT_EQ(audio_player_state(seqPlayer), AL_PLAYING);
    push_tune(1);
    SeqMarker saved{};
    int frames = 0;
    while (music_stack_depth() == 0 && frames++ < 100)
        frame();
    ASSERT_EQ(music_stack_depth(), 1);
    EXPECT_EQ(current_tune(), 1);
    uint32_t saved_ticks = alCSeqGetTicks(music_current_sequence());  // the place just saved
    EXPECT_GT(saved_ticks, 0u);
    // The pushed tune plays, ends, and the saved one comes back.
    while (music_pop_state() == 0 && frames++ < 400)
        frame();
    ASSERT_NE(music_pop_state(), 0);
    while (music_pop_state() != 0 && frames++ < 500)
        frame();
    ASSERT_EQ(music_pop_state(), 0);
    EXPECT_EQ(music_stack_depth(), 0);
    EXPECT_EQ(current_tune(), 0);
    alCSeqGetLoc(music_current_sequence(), &saved);
    EXPECT_EQ(saved.last_ticks, saved_ticks);  // resumed where it was saved
    EXPECT_TRUE(music_ramp_on());
    EXPECT_EQ(alCSPGetVol(seqPlayer), 0);  // popped silent
    for (int i = 0; i < 106; i++)
        frame();
    EXPECT_EQ(alCSPGetVol(seqPlayer), 25987);  // stalls 13 short of 26000
    EXPECT_TRUE(music_ramp_on());
    frame();
    EXPECT_EQ(alCSPGetVol(seqPlayer), 25987);
}

TEST_F(MusicTest, ADownwardRampEndsAfter96Frames)
{
    play_tune(0);
    frame();
    ASSERT_EQ(alCSPGetVol(seqPlayer), 26000);
    ramp_music_volume(0.0f);
    for (int i = 0; i < 95; i++)
        frame();
    EXPECT_TRUE(music_ramp_on());
    frame();
    EXPECT_FALSE(music_ramp_on());
    frame();
    EXPECT_EQ(alCSPGetVol(seqPlayer), 0);
}

TEST_F(MusicTest, PopsOnAnEmptyStackAndFifthPushesChangeNothing)
{
    play_tune(0);
    frame();
    pop_tune_silent();
    popTuneImmediate();
    frame();
    EXPECT_EQ(music_pop_state(), 0);
    EXPECT_EQ(audio_player_state(seqPlayer), AL_PLAYING);
    EXPECT_EQ(current_tune(), 0);

    for (int push = 0; push < 4; push++) {
        push_tune(0);
        for (int i = 0; i < 40 && (music_push_state() != 0 || audio_player_state(seqPlayer) != AL_PLAYING); i++)
            frame();
        ASSERT_EQ(music_stack_depth(), push + 1);
    }
    push_tune(1);
    EXPECT_EQ(music_push_state(), 0);
    EXPECT_EQ(current_tune(), 0);
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_EQ(music_stack_depth(), 4);
}

TEST_F(MusicTest, TunesPastTheTableAndModesThatKeepTheirTune)
{
    play_tune(7);  // the table holds 2
    frame();
    frame();
    EXPECT_EQ(audio_player_state(seqPlayer), AL_STOPPED);
    play_tune(0);
    frame();
    EXPECT_EQ(tune_for_game_mode(0x2), 17);  // the attract mode
    EXPECT_FALSE(music_volume_scale() > 0.0f);
    play_tune(17);
    EXPECT_EQ(tune_for_game_mode(0x2), 0);    // already playing
    EXPECT_EQ(tune_for_game_mode(0x6), 0);    // two bits: keep the tune
    EXPECT_EQ(tune_for_game_mode(1ull << 31), 0);  // a fade-out
    EXPECT_TRUE(music_ramp_on());
}

TEST_F(MusicTest, TheLevelStartsTuneFollowsTheLevelTablesKind)
{
    // The level start (mode 0x2000) plays the level's mode tune on a main
    // level (kind 1 in the table), even when it is playing already; any
    // other kind fades the music. The copy in levelKind is not what counts.
    const struct {
        const char *what;
        int32_t level;
        int32_t tableKind;  // -1: as shipped
        int32_t copiedKind;
        uint8_t playing;
        uint8_t tune;
    } rows[] = {
        {"level 3, kind 1", 3, -1, 0, 0, 11},
        {"level 33, kind 1", 33, -1, 0x20, 0, 1},
        {"level 0 while its tune plays", 0, -1, 1, 8, 8},
        {"level 6, kind 8", 6, -1, 1, 0, 0},
        {"level 3 in its timed form", 3, 128, 1, 0, 0},
        {"no level", 60, -1, 1, 0, 0},
    };
    for (const auto &row : rows) {
        level_table_reset();
        if (row.tableKind >= 0)
            levelInfo[row.level].kind = uint8_t(row.tableKind);
        levelno = row.level;
        levelKind = uint32_t(row.copiedKind);
        play_tune(row.playing);
        frame();
        EXPECT_EQ(tune_for_game_mode(1ull << 13), row.tune) << row.what;
        EXPECT_EQ(music_volume_scale(), 0.0f) << row.what << ": the music fades";
        EXPECT_TRUE(music_ramp_on()) << row.what;
    }
    level_table_reset();
    levelno = 0;
    levelKind = 0;
}

using MusicDeathTest = MusicTest;

TEST_F(MusicDeathTest, OversizedTablesAndSequencesAreFatal)
{
    std::vector<std::vector<uint8_t>> many(67, two_tunes()[1]);
    MusicRig::set_native(many, 67);
    EXPECT_EXIT(music_load_sequences(&heap), testing::ExitedWithCode(1),
                "the sequence table at ROM 0x44F5C0: 67 entries, more than 66");
    std::vector<std::vector<uint8_t>> big = two_tunes();
    big[1].resize(8623);
    MusicRig::set_native(big, 2);
    EXPECT_EXIT(music_load_sequences(&heap), testing::ExitedWithCode(1),
                "sequence 1 is 8623 bytes, more than the 8622-byte buffer");
}

} // namespace
