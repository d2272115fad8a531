// The music player on the synthesizer with sequences served from a stand-in
// ROM: the sequence table's checks, the tune stack and the volume ramp.
#include "src/music.h"
#include "src/frontend/level_table.h"
#include "src/level_frame.h"
#include "port/host/host.h"
#include "port/host/replay.h"
#include "port/sdk/al_synth.h"
#include "port/sdk/os.h"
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

TEST_F(MusicDeathTest, OversizedAndNegativeTablesAndSequencesAreFatal)
{
    // (tunes, the count claimed, the tune whose length is replaced and by
    // what (-1: none), the fatal line's words). A negative count or length
    // is told as such, not as "more than" the bound.
    const struct {
        int tunes;
        int16_t count;
        int tune;
        int32_t length;
        const char *fatal;
    } rows[] = {
        {67, 67, -1, 0, "the sequence table at ROM 0x44F5C0: 67 entries, more than 66"},
        {2, -1, -1, 0, "the sequence table at ROM 0x44F5C0: a negative count of entries \\(-1\\)"},
        {2, -32768, -1, 0, "the sequence table at ROM 0x44F5C0: a negative count of entries \\(-32768\\)"},
        {2, 2, 1, 8623, "sequence 1 is 8623 bytes, more than the 8622-byte buffer"},
        {3, 3, 2, -2, "the sequence table at ROM 0x44F5C0: sequence 2 has a negative length \\(-2 bytes\\)"},
    };
    for (const auto &row : rows) {
        std::vector<std::vector<uint8_t>> tunes(size_t(row.tunes), two_tunes()[1]);
        MusicRig::set_native(tunes, row.count);
        if (row.tune >= 0)
            std::memcpy(MusicRig::rom().data() + 4 + 8 * row.tune + 4, &row.length, 4);
        EXPECT_EXIT(music_load_sequences(&heap), testing::ExitedWithCode(1), row.fatal) << row.fatal;
    }
}

TEST_F(MusicTest, EachLevelsTunesComeFromItsFourTables)
{
    // Per level: the mode tune (mode 0x4 returns it), the pushed tune, the
    // level tune and the second tune. Levels past 59 and outside the table
    // read the last, empty entries.
    const struct {
        int32_t level;
        uint8_t mode, push, tune, second;
    } rows[] = {
        {0, 8, 20, 43, 65}, {1, 1, 32, 53, 57}, {2, 5, 23, 49, 62}, {3, 11, 22, 44, 59}, {4, 17, 27, 56, 61},
        {5, 2, 25, 48, 58}, {6, 41, 0, 50, 50}, {7, 16, 0, 52, 52}, {8, 18, 0, 53, 53}, {9, 8, 20, 43, 65},
        {10, 11, 22, 44, 59}, {11, 31, 0, 47, 47}, {12, 8, 20, 43, 65}, {13, 6, 30, 50, 50}, {14, 6, 30, 50, 50},
        {15, 6, 30, 50, 50}, {16, 42, 28, 46, 64}, {17, 5, 23, 49, 62}, {18, 8, 20, 43, 65}, {19, 42, 0, 46, 46},
        {20, 31, 0, 47, 47}, {21, 31, 0, 47, 47}, {22, 16, 0, 52, 52}, {23, 16, 0, 52, 52}, {24, 16, 0, 52, 52},
        {25, 7, 0, 54, 54}, {26, 11, 22, 44, 59}, {27, 31, 0, 47, 47}, {28, 41, 0, 50, 50}, {29, 34, 28, 46, 64},
        {30, 18, 0, 53, 53}, {31, 7, 0, 54, 54}, {32, 2, 0, 48, 48}, {33, 1, 32, 53, 57}, {34, 35, 0, 45, 45},
        {35, 5, 23, 49, 49}, {36, 34, 0, 46, 46}, {37, 18, 0, 53, 53}, {38, 38, 0, 38, 38}, {39, 5, 0, 49, 49},
        {40, 21, 9, 55, 63}, {41, 7, 0, 54, 54}, {42, 31, 0, 47, 47}, {43, 21, 0, 55, 55}, {44, 4, 26, 51, 60},
        {45, 21, 0, 55, 63}, {46, 4, 26, 51, 51}, {47, 21, 36, 55, 55}, {48, 2, 25, 48, 58}, {49, 13, 13, 13, 13},
        {50, 18, 32, 53, 57}, {51, 7, 0, 54, 54}, {52, 21, 0, 55, 55}, {53, 4, 0, 51, 51}, {54, 42, 0, 46, 46},
        {55, 11, 0, 44, 44}, {56, 16, 0, 52, 52}, {57, 11, 22, 44, 59}, {58, 4, 26, 51, 60}, {59, 34, 0, 46, 46},
        {60, 0, 0, 0, 0}, {63, 0, 0, 0, 0}, {64, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
    };
    for (const auto &row : rows) {
        levelno = row.level;
        play_level_tune();
        EXPECT_EQ(current_tune(), row.tune) << "level tune, level " << row.level;
        push_level_tune();
        EXPECT_EQ(current_tune(), row.push) << "pushed tune, level " << row.level;
        play_level_second_tune();
        EXPECT_EQ(current_tune(), row.second) << "second tune, level " << row.level;
        EXPECT_EQ(tune_for_game_mode(1ull << 2), row.mode) << "mode tune, level " << row.level;
    }
    levelno = 0;
}

TEST_F(MusicTest, EachModeBitChoosesItsTuneAndFadesTheMusic)
{
    // A chosen tune starts the fade (scale 0, ramp on); one already playing
    // returns 0 and leaves the volume alone, but the level's own tunes and
    // the fade-outs always fade.
    const struct {
        const char *what;
        uint64_t mode;
        int32_t level;
        uint8_t playing;
        uint8_t tune;
        bool fades;
        float next_scale;  // the scale the next tune starts at
    } rows[] = {
        {"the attract tune", 1ull << 1, 0, 0, 17, true, 1.0f},
        {"the attract tune while it plays", 1ull << 1, 0, 17, 0, false, 1.0f},
        {"the level's mode tune while it plays", 1ull << 2, 5, 2, 2, true, 1.0f},
        {"bit 6", 1ull << 6, 0, 0, 10, true, 1.0f},
        {"bit 7 on level 39", 1ull << 7, 39, 0, 12, true, 1.0f},
        {"bit 7 on level 40, body 0", 1ull << 7, 40, 0, 19, true, 1.0f},
        {"bit 7 on level 41, the main globe", 1ull << 7, 41, 0, 12, true, 1.0f},
        {"bit 7 on level 42, the main globe", 1ull << 7, 42, 0, 12, true, 1.0f},
        {"bit 14 on level 43, body 5", 1ull << 14, 43, 0, 19, true, 1.0f},
        {"bit 14 on level 46, body 1", 1ull << 14, 46, 0, 19, true, 1.0f},
        {"bit 14 on level 47", 1ull << 14, 47, 0, 12, true, 1.0f},
        {"bit 11", 1ull << 11, 0, 0, 3, true, 1.0f},
        {"bit 12", 1ull << 12, 0, 0, 3, true, 1.0f},
        {"bit 16", 1ull << 16, 0, 0, 33, true, 1.0f},
        {"bit 17", 1ull << 17, 0, 0, 33, true, 1.0f},
        {"bit 18", 1ull << 18, 0, 0, 33, true, 1.0f},
        {"bit 32", 1ull << 32, 0, 0, 33, true, 1.0f},
        {"bit 33", 1ull << 33, 0, 0, 33, true, 1.0f},
        {"bit 54", 1ull << 54, 0, 0, 33, true, 1.0f},
        {"bit 54 while it plays", 1ull << 54, 0, 33, 0, false, 1.0f},
        {"bit 27", 1ull << 27, 0, 0, 14, true, 1.0f},
        {"bit 29", 1ull << 29, 0, 0, 29, true, 1.0f},
        {"bit 30", 1ull << 30, 0, 0, 15, true, 1.0f},
        {"bit 47 fades out", 1ull << 47, 0, 0, 0, true, 1.0f},
        {"bit 50 fades out", 1ull << 50, 0, 0, 0, true, 1.0f},
        {"bit 52", 1ull << 52, 0, 0, 40, true, 1.0f},
        {"bit 0 keeps the tune", 1ull << 0, 0, 5, 0, false, 1.0f},
        {"bit 3 keeps the tune", 1ull << 3, 0, 5, 0, false, 1.0f},
        {"bit 63 keeps the tune", 1ull << 63, 0, 5, 0, false, 1.0f},
        {"no bit keeps the tune", 0, 0, 5, 0, false, 1.0f},
        {"two bits keep the tune", 1ull << 1 | 1ull << 6, 0, 5, 0, false, 1.0f},
        {"bit 44 on level 37", 1ull << 44, 37, 18, 18, true, 1.0f},
        {"bit 44 on level 38, the quiet menu", 1ull << 44, 38, 0, 38, true, 0.7f},  // last: it keeps 0.7
    };
    for (const auto &row : rows) {
        levelno = row.level;
        play_tune(row.playing);
        EXPECT_EQ(tune_for_game_mode(row.mode), row.tune) << row.what;
        EXPECT_EQ(music_volume_scale(), row.fades ? 0.0f : 1.0f) << row.what;
        EXPECT_EQ(music_ramp_on(), row.fades) << row.what;
        play_tune(0);
        EXPECT_EQ(music_volume_scale(), row.next_scale) << row.what;
    }
    levelno = 0;
}

TEST_F(MusicTest, TheLevelTuneTakesOverTheTempoOnceItPlays)
{
    // The tempo playing when the level's tune is asked for is set on the
    // player once it plays the new tune, and only once.
    play_tune(1);
    frame();
    alCSPSetTempo(seqPlayer, 300000);
    frame();
    ASSERT_EQ(alCSPGetTempo(seqPlayer), 300000);
    levelno = 60;  // its level tune is 0
    play_level_tune();
    frame();
    ASSERT_EQ(audio_player_state(seqPlayer), AL_PLAYING);
    EXPECT_EQ(current_tune(), 0);
    frame();  // the player takes the tempo on its next frame
    EXPECT_EQ(alCSPGetTempo(seqPlayer), 300000);
    alCSPSetTempo(seqPlayer, 480000);  // 5000 us a tick at division 96
    frame();
    frame();
    EXPECT_EQ(alCSPGetTempo(seqPlayer), 480000);
    levelno = 0;
}

TEST_F(MusicTest, TheLoaderTakesItsHeaderTableAndBufferFromTheHeap)
{
    // A 4-byte header, the 532-byte table (4 + 66 x 8) and the 8622-byte
    // buffer, each rounded up to 16 bytes.
    int32_t before = alHeapFree(&heap);
    music_load_sequences(&heap);
    EXPECT_EQ(before - alHeapFree(&heap), 16 + 544 + 8624);
}

TEST_F(MusicTest, ModesSetTheMusicAndAmbientCategoryVolumes)
{
    const struct {
        int bit;
        int32_t music, ambient;  // categories 0 and 5
    } rows[] = {
        {1, 24000, 24000}, {6, 20000, 20000}, {11, 28000, 28000}, {12, 28000, 28000},
        {29, 25000, 1234},  // the ambient category unchanged
        {0, 0x7FFF, 0x7FFF}, {2, 0x7FFF, 0x7FFF}, {30, 0x7FFF, 0x7FFF},
    };
    for (const auto &row : rows) {
        for (int32_t category : {0, 1, 5})
            set_category_volume(category, 1234);
        set_mode_category_volumes(1ull << row.bit);
        EXPECT_EQ(get_category_volume(0), row.music) << row.bit;
        EXPECT_EQ(get_category_volume(5), row.ambient) << row.bit;
        EXPECT_EQ(get_category_volume(1), 1234) << row.bit;
    }
}

TEST_F(MusicTest, EffectIdsPlayTheirSoundsAndOthersNothing)
{
    // Effect id to sound id; 0 plays nothing, as do ids outside 0-27.
    const int16_t sounds[] = {18, 17, 23, 24, 16, 10, 22, 64, 69, 67, 62, 68, 17, 17,
                              17, 17, 17, 17, 17, 17, 17, 0,  24, 67, 67, 67, 67, 67};
    for (int32_t id = -1; id <= 28; id++) {
        int16_t sound = id >= 0 && id < 28 ? sounds[id] : 0;
        int before = rig.busy(), playing = sound ? rig.playing(sound) : 0;
        play_effect(id);
        EXPECT_EQ(rig.busy(), before + (sound != 0)) << id;
        if (sound) {
            EXPECT_EQ(rig.playing(sound), playing + 1) << id;
        }
    }
}

TEST_F(MusicTest, TuneVolumesByTuneNumberScaleAndMaster)
{
    const int16_t volumes[TUNE_COUNT] = {
        26000, 28600, 28600, 28600, 26000, 28600, 26000, 26000, 28600, 22000, 26000, 28600, 26000, 26000,
        26000, 32767, 30000, 26000, 28600, 26000, 28600, 26000, 28600, 28600, 26000, 28600, 26000, 26000,
        32767, 26000, 26000, 26000, 28600, 26000, 32767, 30000, 26000, 26000, 23400, 26000, 26000, 28600,
        32767, 28600, 28600, 30000, 32767, 26000, 28600, 28600, 26000, 26000, 30000, 30000, 26000, 26000,
        26000, 30000, 28600, 28600, 26000, 26000, 28600, 26000, 32767, 28600};
    TearDown();
    MusicRig::set_native(std::vector<std::vector<uint8_t>>(TUNE_COUNT, endless_tune_image()), TUNE_COUNT);
    rig.start_music(22047);
    for (int32_t tune = 0; tune < TUNE_COUNT; tune++) {
        play_tune(uint8_t(tune));
        frame();
        EXPECT_EQ(alCSPGetVol(seqPlayer), volumes[tune]) << tune;
    }
    // (int)(volume x scale x master).
    const struct {
        uint8_t tune;
        float scale, master;
        int16_t volume;
    } rows[] = {{9, 0.5f, 1.0f, 11000}, {38, 1.0f, 0.25f, 5850}, {15, 0.5f, 0.5f, 8191}, {1, 0.0f, 1.0f, 0}};
    for (const auto &row : rows) {
        set_music_master_volume(1.0f);
        play_tune_at_volume(row.tune, row.scale);
        set_music_master_volume(row.master);
        frame();
        EXPECT_EQ(alCSPGetVol(seqPlayer), row.volume) << int(row.tune);
        EXPECT_EQ(get_music_master_volume(), row.master);
    }
    set_music_master_volume(1.0f);
}

// The random sound groups, with the count register set by the host clock
// (count = ns x 3 / 64).
uint64_t random_sound_clock_ns;
uint64_t random_sound_now() { return random_sound_clock_ns; }
void random_sound_sleep(uint64_t ns) { random_sound_clock_ns += ns; }
const HostClock random_sound_clock = {random_sound_now, random_sound_sleep};

struct RandomSound : testing::Test {
    void SetUp() override
    {
        random_sound_clock_ns = 1000000000ull;
        host_reset();
        host_set_clock(&random_sound_clock);
        host_clock_start();
    }
    void TearDown() override { host_reset(); }
    void set_count(uint64_t count) { random_sound_clock_ns = 1000000000ull + (count * 64 + 2) / 3; }
};

TEST_F(RandomSound, AGroupsEntryIsTheCountModuloItsSize)
{
    const struct {
        int32_t group;
        uint64_t count;
        int32_t sound;
    } rows[] = {
        {0, 3, 217}, {0, 4, 103}, {1, 1, 225}, {1, 2, 226}, {1, 3, 227}, {1, 4, 101}, {1, 5, 89},
        {2, 3, 122}, {2, 4, 195}, {2, 5, 194}, {3, 3, 224}, {3, 4, 93}, {4, 4, 86}, {4, 5, 219}, {-1, 3, 0}, {5, 3, 0},
    };
    for (const auto &row : rows) {
        set_count(row.count);
        ASSERT_EQ(osGetCount(), row.count);
        EXPECT_EQ(pick_random_sound(row.group), row.sound) << row.group << " at " << row.count;
    }
}

TEST(BonusLevelKind, LevelsFortyToFortySixLieOnTheirOwnBodies)
{
    const int32_t rows[][2] = {{-1, 3}, {0, 3}, {39, 3}, {40, 0}, {41, 3}, {42, 3}, {43, 5},
                               {44, 4}, {45, 2}, {46, 1}, {47, 3}, {59, 3}};
    for (const auto &row : rows)
        EXPECT_EQ(bonus_level_kind(row[0]), row[1]) << row[0];
}

} // namespace

namespace {

int markerReads;  // the automatic pop's marker reads the tap saw

void count_auto_pop_reads(int32_t kind, const char *key, int32_t)
{
    if (kind == 1 && std::strcmp(key, "func_802611F0") == 0)
        markerReads++;
}

TEST_F(MusicTest, StartingATuneEmptiesTheStackAndEndsTheAutomaticPopsReads)
{
    // While a tune is pushed the automatic pop reads the marker every frame;
    // each start that empties the stack stops those reads.
    const ReplayTap tap = {nullptr, nullptr, nullptr, count_auto_pop_reads, nullptr, nullptr, nullptr};
    void (*const starts[])() = {[] { play_tune(0); }, [] { play_tune_at_volume(0, 0.5f); },
                                [] { play_level_second_tune(); }};
    levelno = 60;
    for (auto start : starts) {
        play_tune(0);
        frame();
        replay_set_tap(&tap);
        markerReads = 0;
        push_tune(1);
        for (int i = 0; i < 6; i++)
            frame();
        EXPECT_EQ(music_stack_depth(), 1);
        EXPECT_GE(markerReads, 5);
        start();
        EXPECT_EQ(music_stack_depth(), 0);
        markerReads = 0;
        for (int i = 0; i < 6; i++)
            frame();
        EXPECT_EQ(markerReads, 0);
        replay_set_tap(nullptr);
    }
    levelno = 0;
}

// Tune 0 sets its own tempo, 600000 us a beat, on its first tick; tune 1 is
// one short note.
std::vector<std::vector<uint8_t>> tunes_with_a_tempo()
{
    SeqTrackBytes looping;
    looping.tempo(0, 600000).delta(0).raw({0xFF, 0x2E, 0, 0});
    size_t top = looping.size();
    looping.note(0, 0, 60, 100, 90).delta(100).raw({0xFF, 0x2D});
    uint32_t distance = uint32_t(looping.size() + 6 - top);
    looping.raw({0xFF, 0xFF, 0, 0, 0, int(distance)}).end();
    SeqTrackBytes short_tune;
    short_tune.note(0, 0, 64, 100, 20).end(30);
    return {seq_image({looping}, 96), seq_image({short_tune}, 96)};
}

struct MusicTempoTest : MusicTest {
    void SetUp() override
    {
        MusicRig::set_native(tunes_with_a_tempo(), 2);
        rig.start_music(22047);
    }
};

TEST_F(MusicTempoTest, TheSavedTempoOverridesTheLevelTunesOwnOnce)
{
    play_tune(0);
    frame();
    frame();
    ASSERT_EQ(alCSPGetTempo(seqPlayer), 600000);  // the tune's own tempo
    alCSPSetTempo(seqPlayer, 300000);
    frame();
    ASSERT_EQ(alCSPGetTempo(seqPlayer), 300000);
    levelno = 60;
    play_level_tune();
    for (int i = 0; i < 3; i++)
        frame();
    ASSERT_EQ(current_tune(), 0);
    EXPECT_EQ(alCSPGetTempo(seqPlayer), 300000);
    alCSPSetTempo(seqPlayer, 480000);
    frame();
    frame();
    EXPECT_EQ(alCSPGetTempo(seqPlayer), 480000);
    levelno = 0;
}

TEST_F(MusicTempoTest, ASavedTempoWaitsUntilATunePlays)
{
    // The level's tune is past the table, so nothing plays: the saved
    // tempo is kept until the next tune plays, then set on it.
    play_tune(1);
    for (int i = 0; i < 40 && audio_player_state(seqPlayer) != AL_STOPPED; i++)
        frame();
    ASSERT_EQ(audio_player_state(seqPlayer), AL_STOPPED);
    alCSPSetTempo(seqPlayer, 300000);
    frame();
    levelno = 0;  // its level tune, 43, is not in the table of two
    play_level_tune();
    alCSPSetTempo(seqPlayer, 480000);
    for (int i = 0; i < 3; i++)
        frame();
    EXPECT_EQ(alCSPGetTempo(seqPlayer), 480000);
    play_tune(0);
    for (int i = 0; i < 3; i++)
        frame();
    EXPECT_EQ(alCSPGetTempo(seqPlayer), 300000);
}

} // namespace
