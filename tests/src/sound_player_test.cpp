// The sound-effect player on the synthesizer: voice limits and stealing,
// privileged sounds, repeats, releases, categories and hostile ids.
#include "src/sound_player.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int32_t kStep = 33333;

struct SoundPlayerTest : testing::Test {
    SoundRig rig;

    void SetUp() override
    {
        modeFrameCount = 5;
        levelno = 0;  // a level where every id may play, whatever a test before left
        rig.start();
    }
    void TearDown() override { rig.stop(); }

    // Plays ids first..last and runs until they all play.
    std::vector<SoundState *> fill(int first, int last)
    {
        std::vector<SoundState *> states;
        for (int id = first; id <= last; id++)
            states.push_back(play_sound(&rig.bank, int16_t(id), nullptr));
        rig.run_until(sound_player_time() + 2);
        for (SoundState *s : states)
            EXPECT_EQ(get_sound_state(s), 1);
        return states;
    }
};

TEST_F(SoundPlayerTest, ANinthOrdinarySoundWaitsTwiceThenCutsTheOldest)
{
    std::vector<SoundState *> eight = fill(1, 8);
    int32_t called = sound_player_time();  // the queue's time: posts count from it
    SoundState *ninth = play_sound(&rig.bank, 9, nullptr);
    EXPECT_EQ(rig.when([&] { return get_sound_state(eight[0]) == 3; }), called + 1 + 2 * kStep);
    EXPECT_EQ(get_sound_state(ninth), 4);
    EXPECT_EQ(rig.when([&] { return get_sound_state(eight[0]) == 0; }), called + 1 + 2 * kStep + 1000);
    EXPECT_EQ(rig.when([&] { return get_sound_state(ninth) == 1; }), called + 1 + 2 * kStep + 1001);  // 67668
    for (size_t i = 1; i < eight.size(); i++)
        EXPECT_EQ(get_sound_state(eight[i]), 1) << i;
    EXPECT_EQ(sound_player_voices(), 8);
}

TEST_F(SoundPlayerTest, OnlyAnOrdinaryPlayingSoundIsCutForANinth)
{
    // The oldest of eight sounds is looping, repeating, privileged or
    // already being cut: the ninth cuts the second oldest instead.
    enum Oldest { kLooping, kRepeating, kPrivileged, kBeingCut, kOrdinary };
    const struct {
        Oldest oldest;
        int victim;  // index in the eight
    } rows[] = {
        {kLooping, 1}, {kRepeating, 1}, {kPrivileged, 1}, {kBeingCut, 1}, {kOrdinary, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        if (row.oldest == kLooping)
            rig.envelope(1).decay_time = -1;
        if (row.oldest == kRepeating) {
            rig.key(1).velocity_max = 9;  // repeats after 9 x 33333
            rig.key(1).key_max = SOUND_FOLLOW_UP;
        }
        if (row.oldest == kPrivileged)
            rig.key(1).key_max = SOUND_PRIVILEGED;
        std::vector<SoundState *> eight = fill(1, 8);
        // Being cut: a tenth sound, asked for with the ninth, cuts the oldest
        // in the same event time.
        SoundState *tenth = row.oldest == kBeingCut ? play_sound(&rig.bank, 10, nullptr) : nullptr;
        SoundState *ninth = play_sound(&rig.bank, 9, nullptr);
        const int32_t cut = rig.when([&] { return get_sound_state(eight[row.victim]) == 3; }, 3 * kStep);
        EXPECT_GE(cut, 0) << row.oldest;
        if (row.victim != 0) {
            EXPECT_EQ(get_sound_state(eight[0]), row.oldest == kBeingCut ? 3 : 1) << row.oldest;
        }
        for (int i = 2; i < 8; i++)
            EXPECT_EQ(get_sound_state(eight[i]), 1) << row.oldest << " " << i;
        EXPECT_EQ(rig.when([&] { return get_sound_state(ninth) == 1; }, 2000), cut + 1001) << row.oldest;
        if (tenth) {
            EXPECT_EQ(get_sound_state(tenth), 1);
        }
        TearDown();
    }
}

TEST_F(SoundPlayerTest, EachStopCallEndsTheHeadsWithItsFlags)
{
    // An ordinary head (flags 0x01), a repeating head (0x11) and a looping
    // head (0x03); a releasing state is 2.
    enum Call { kAll, kChained, kLooping };
    const struct {
        Call call;
        int32_t states[3];
    } rows[] = {
        {kAll, {2, 2, 2}},
        {kChained, {1, 2, 1}},
        {kLooping, {1, 1, 2}},
    };
    for (const auto &row : rows) {
        SetUp();
        rig.key(3).velocity_max = 9;
        rig.key(3).key_max = SOUND_FOLLOW_UP;
        rig.envelope(4).decay_time = -1;
        SoundState *heads[3] = {nullptr, nullptr, nullptr};
        for (int i = 0; i < 3; i++)
            heads[i] = play_sound(&rig.bank, int16_t(2 + i), nullptr);
        rig.run_until(sound_player_time() + 2);
        for (SoundState *h : heads)
            ASSERT_EQ(get_sound_state(h), 1);
        EXPECT_EQ(heads[0]->flags & 0x13, 0x01);
        EXPECT_EQ(heads[1]->flags & 0x13, 0x11);
        EXPECT_EQ(heads[2]->flags & 0x13, 0x03);
        if (row.call == kAll)
            stop_all_sounds();
        if (row.call == kChained)
            stop_chained_sounds();
        if (row.call == kLooping)
            stop_looping_sounds();
        rig.run_until(sound_player_time() + 2);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(get_sound_state(heads[i]), row.states[i]) << row.call << " " << i;
        TearDown();
    }
}

TEST_F(SoundPlayerTest, PrivilegedSoundsAreNeverVictimsAndNeverGiveUp)
{
    for (int id = 1; id <= 9; id++)
        rig.key(id).key_max = SOUND_PRIVILEGED;  // key map byte 3: flag 0x40
    std::vector<SoundState *> nine = fill(1, 9);  // past the limit of 8
    EXPECT_EQ(sound_player_voices(), 9);
    SoundState *ordinary = nullptr;
    play_sound(&rig.bank, 20, &ordinary);
    rig.run_until(sound_player_time() + 3 * kStep);
    EXPECT_EQ(ordinary, nullptr);  // no victim: given up, the handle cleared
    for (SoundState *s : nine)
        EXPECT_EQ(get_sound_state(s), 1);
}

TEST_F(SoundPlayerTest, ARepeatRestartsUntilStoppedOnItsCurrentHead)
{
    rig.key(5).velocity_max = 2;           // delay: 2 x 33333
    rig.key(5).key_max = SOUND_FOLLOW_UP;  // repeats
    SoundState *handle = nullptr;
    int32_t called = sound_player_time();
    SoundState *first = play_sound(&rig.bank, 5, &handle);
    EXPECT_EQ(handle, first);
    int32_t period = 2 * kStep + 1;
    EXPECT_EQ(rig.when([&] { return handle != first; }), called + period);
    SoundState *second = handle;
    EXPECT_EQ(rig.when([&] { return handle != second; }), called + 2 * period);
    stop_sound(handle);
    SoundState *last = handle;
    EXPECT_EQ(rig.when([&] { return handle != last && handle != nullptr; }, 5 * period), -1);
}

TEST_F(SoundPlayerTest, IdZeroPostsNothingAndLeavesTheHandle)
{
    SoundState sentinel{};
    SoundState *handle = &sentinel;
    EXPECT_EQ(play_sound(&rig.bank, 0, &handle), nullptr);
    EXPECT_EQ(handle, &sentinel);
    EXPECT_EQ(rig.busy(), 0);
    // Ids past the instrument's sounds are refused the same way.
    EXPECT_EQ(play_sound(&rig.bank, SoundRig::kSounds + 1, &handle), nullptr);
    EXPECT_EQ(play_sound(&rig.bank, -3, &handle), nullptr);
    EXPECT_EQ(handle, &sentinel);
    EXPECT_EQ(rig.busy(), 0);
    // A follow-up id past them ends the chain.
    rig.key(7).velocity_min = 0x2C;
    rig.key(7).key_min = 0xC0;  // follow-up 0x32C
    play_sound(&rig.bank, 7, nullptr);
    EXPECT_EQ(rig.busy(), 1);
}

TEST_F(SoundPlayerTest, AFollowUpIdTakesByteTwosTopBitsAsItsHighByte)
{
    // Byte 0 is the follow-up's low byte, bits 6-7 of byte 2 its high byte:
    // 0x40 makes 9 into 265, past the bank (the chain ends); 0x00 leaves 9.
    const struct {
        uint8_t byte2;
        int busy;
    } rows[] = {{0x00, 2}, {0x40, 1}, {0x80, 1}, {0x3F, 2}};
    for (const auto &row : rows) {
        SetUp();
        rig.key(7).velocity_min = 9;
        rig.key(7).key_min = row.byte2;
        EXPECT_NE(play_sound(&rig.bank, 7, nullptr), nullptr);
        EXPECT_EQ(rig.busy(), row.busy) << int(row.byte2);
        EXPECT_EQ(rig.playing(9), row.busy - 1) << int(row.byte2);
        TearDown();
    }
}

TEST_F(SoundPlayerTest, FreedStatesLeaveTheListsWhole)
{
    // The middle of three playing sounds freed at once (no release time):
    // the other two stay listed; then the whole pool of 32 is taken, freed
    // and taken again.
    rig.envelope(3).release_time = 0;
    std::vector<SoundState *> three = fill(2, 4);
    stop_sound(three[1]);
    rig.run_until(sound_player_time() + 2);
    EXPECT_EQ(get_sound_state(three[1]), 0);
    EXPECT_EQ(rig.busy(), 2);
    EXPECT_EQ(rig.playing(2), 1);
    EXPECT_EQ(rig.playing(3), 0);
    EXPECT_EQ(rig.playing(4), 1);
    TearDown();
    SetUp();
    for (int round = 0; round < 2; round++) {
        for (int id = 1; id <= 32; id++) {
            rig.envelope(id).release_time = 0;
            rig.envelope(id).decay_time = -1;
            EXPECT_NE(play_sound(&rig.bank, int16_t(id), nullptr), nullptr) << round << " " << id;
        }
        EXPECT_EQ(rig.busy(), 32) << round;
        rig.run_until(sound_player_time() + 2);
        stop_all_sounds();
        rig.run_until(sound_player_time() + 2);
        EXPECT_EQ(rig.busy(), 0) << round;
    }
}

TEST_F(SoundPlayerTest, AZeroReleaseTimeFreesTheSoundInTheSameEvent)
{
    rig.envelope(3).release_time = 0;
    SoundState *quick = fill(3, 3)[0];
    SoundState *slow = fill(4, 4)[0];
    stop_sound(quick);
    stop_sound(slow);
    rig.run_until(sound_player_time() + 1);
    EXPECT_EQ(get_sound_state(quick), 0);
    EXPECT_EQ(get_sound_state(slow), 2);
}

TEST_F(SoundPlayerTest, CategoryVolumesRampPlayingSounds)
{
    // A looping sound (decay time -1) keeps its voice; its volume after a
    // category change: silent at 0, else as at full volume. Categories from
    // 8 up are never stored and play at full volume.
    struct Row {
        uint8_t category;
        int32_t volume;
        bool silent;
    };
    const Row rows[] = {{3, 0x7FFF, false}, {3, 0, true}, {7, 0, true}, {9, 0, false}, {63, 0, false}};
    int16_t full = -1;
    for (const Row &row : rows) {
        SetUp();
        rig.key(2).key_min = row.category;
        rig.envelope(2).decay_time = -1;
        SoundState *s = fill(2, 2)[0];
        set_category_volume(row.category, row.volume);
        rig.run_until(sound_player_time() + 200000);  // past the release ramp
        ASSERT_EQ(get_sound_state(s), 1) << int(row.category);
        PhysicalVoice *pv = s->voice.pvoice;
        ASSERT_NE(pv, nullptr);
        if (full < 0)
            full = pv->volume;
        EXPECT_EQ(pv->volume, row.silent ? 0 : full) << int(row.category);
        EXPECT_EQ(get_category_volume(row.category), row.category < 8 ? row.volume : 0x7FFF);
        TearDown();
    }
    EXPECT_GT(full, 0);
}

TEST_F(SoundPlayerTest, NullStatesAndAnEmptyPool)
{
    stop_sound(nullptr);
    set_sound_param(nullptr, SOUND_VOLUME, 0);
    EXPECT_EQ(get_sound_state(nullptr), 0);
    // A chain that leads back to itself fills the pool; the last state
    // allocated is the head.
    rig.key(11).velocity_min = 11;
    SoundState *handle = nullptr;
    SoundState *head = play_sound(&rig.bank, 11, &handle);
    EXPECT_EQ(rig.busy(), 32);
    EXPECT_EQ(handle, head);
    EXPECT_EQ(head->flags & SOUND_HEAD, SOUND_HEAD);
    EXPECT_EQ(play_sound(&rig.bank, 12, &handle), nullptr);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(SoundPlayerTest, PanEffectMixAndPitchFollowTheirEventsWhilePlaying)
{
    // Voice pan: k = sample pan (64) + pan, 0 up to 64, else min(k, 191) - 64.
    // Effect mix: min((key map byte 3's low bits + fx) x 8, 127). Pitch: the
    // factor (1.0 for one that is not a positive number) x the base pitch.
    struct Row {
        uint8_t base;
        int32_t pan, fx;
        float pitch;
        int16_t voice_pan;
        int fx_mix;
        float ratio;
    };
    const Row rows[] = {
        {0, 100, 0, 1.5f, 100, 0, 1.5f},  {0, 0, 3, 0.5f, 0, 24, 0.5f},     {5, 127, 0, 1.25f, 127, 40, 1.25f},
        {5, 200, 1, 0.0f, 127, 48, 1.0f}, {15, 1, 2, -2.0f, 1, 127, 1.0f},
    };
    for (const Row &row : rows) {
        SetUp();
        rig.key(2).key_max = row.base;
        rig.envelope(2).decay_time = -1;  // keeps its voice
        SoundState *s = fill(2, 2)[0];
        int32_t pitch_bits;
        std::memcpy(&pitch_bits, &row.pitch, sizeof pitch_bits);
        set_sound_param(s, SOUND_PAN, row.pan);
        set_sound_param(s, SOUND_FX, row.fx);
        set_sound_param(s, SOUND_PITCH, pitch_bits);
        rig.run_until(sound_player_time() + 50000);
        ASSERT_EQ(get_sound_state(s), 1);
        PhysicalVoice *pv = s->voice.pvoice;
        ASSERT_NE(pv, nullptr);
        EXPECT_EQ(pv->pan, row.voice_pan) << row.pan;
        EXPECT_EQ(pv->dry, alGlobals->pan_table[row.fx_mix]) << int(row.base) << " + " << row.fx;
        EXPECT_EQ(pv->ratio, row.ratio) << row.pitch;
        EXPECT_EQ(pv->unity, 0) << "the pitch must reach the resampler";
        TearDown();
    }
}

TEST_F(SoundPlayerTest, SoundsComeFromTheBanksFirstInstrumentOnly)
{
    AudioInstrument *two[2] = {&rig.instrument, nullptr};
    AudioInstrument *none[2] = {nullptr, &rig.instrument};
    struct Row {
        const char *what;
        int16_t count;
        AudioInstrument **instruments;
        bool plays;
    };
    const Row rows[] = {
        {"one instrument", 1, rig.instruments, true},
        {"a second, empty instrument", 2, two, true},
        {"no instruments", 0, rig.instruments, false},
        {"an empty first instrument", 2, none, false},
    };
    for (const Row &row : rows) {
        rig.bank.instrument_count = row.count;
        rig.bank.instruments = row.instruments;
        int before = rig.busy();
        EXPECT_EQ(play_sound(&rig.bank, 3, nullptr) != nullptr, row.plays) << row.what;
        EXPECT_EQ(rig.busy(), before + row.plays) << row.what;
    }
    rig.bank.instrument_count = 1;
    rig.bank.instruments = rig.instruments;
    EXPECT_EQ(play_sound(nullptr, 3, nullptr), nullptr);
}

TEST_F(SoundPlayerTest, StoppingACategoryStopsOnlyItsSounds)
{
    // Byte 2's low six bits are the category (0x45: category 5, and a
    // follow-up id of 256, a sound the bank does not have).
    const uint8_t categories[] = {0, 5, 5, 1, 0x45};
    for (int i = 0; i < 5; i++) {
        rig.key(2 + i).key_min = categories[i];
        rig.envelope(2 + i).decay_time = -1;
    }
    std::vector<SoundState *> states = fill(2, 6);
    stop_category_sounds(5);
    rig.run_until(sound_player_time() + 2);
    const int expected[] = {1, 2, 2, 1, 2};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(get_sound_state(states[i]), expected[i]) << i;
}

TEST_F(SoundPlayerTest, AStopDuringTheAttackLeavesTheVoiceSilent)
{
    // The pending end of the attack is dropped: the voice does not rise to
    // the decay level while it releases.
    rig.envelope(2).attack_time = 50000;
    rig.envelope(2).release_time = 300000;
    SoundState *s = fill(2, 2)[0];
    PhysicalVoice *pv = s->voice.pvoice;
    ASSERT_NE(pv, nullptr);
    stop_sound(s);
    rig.run_until(sound_player_time() + 100000);
    EXPECT_EQ(get_sound_state(s), 2);
    EXPECT_EQ(pv->volume, 0);
}

TEST_F(SoundPlayerTest, SomeIdsAreQuietOnTheMenuLevelsAndAModesFirstFrame)
{
    struct Row {
        int16_t id;
        int32_t level;
        int32_t frame;  // modeFrameCount
        bool plays;
    };
    const Row rows[] = {
        {20, 38, 5, false}, {21, 38, 5, false}, {20, 49, 5, false}, {21, 49, 5, false}, {20, 37, 5, true},
        {21, 39, 5, true},  {20, 48, 5, true},  {21, 50, 5, true},  {19, 38, 5, true},  {22, 49, 5, true},
        {12, 0, 0, false},  {12, 0, 1, true},   {11, 0, 0, true},   {13, 0, 0, true},
    };
    for (const Row &row : rows) {
        levelno = row.level;
        modeFrameCount = row.frame;
        int before = rig.busy();
        EXPECT_EQ(play_sound(&rig.bank, row.id, nullptr) != nullptr, row.plays) << row.id << " on " << row.level;
        EXPECT_EQ(rig.busy(), before + row.plays) << row.id << " on " << row.level;
    }
    levelno = 0;
    modeFrameCount = 5;
}

TEST_F(SoundPlayerTest, VoicePitchAndVolumeFollowTheKeyMapAndLevels)
{
    // Pitch: 2 ^ ((key x 100 - 6000 + detune) / 1200), in the resampler's
    // steps of 1 / 32768. Volume: p = 0x7FFF x sample volume x level / 16129;
    // v = category volume x p; v / 32767 - 1 (at most 0x7FFF), which the
    // voice squares (>> 15).
    struct Row {
        uint8_t key;
        int8_t detune;
        uint8_t sample_volume, level;
        int16_t category_volume;
        int32_t ratio;  // x 32768
        int16_t volume;
    };
    const Row rows[] = {
        {60, 0, 127, 127, 0x7FFF, 32768, 32764}, {48, 0, 255, 127, 0x7FFF, 16384, 32766},
        {61, -100, 127, 64, 0x7FFF, 32768, 8319}, {36, 0, 127, 127, 16384, 8192, 8191},
        {60, 0, 2, 1, 0x7FFF, 32768, 0},
    };
    for (const Row &row : rows) {
        SetUp();
        rig.key(2).key_base = row.key;
        rig.key(2).detune = row.detune;
        rig.sounds[1].sample_volume = row.sample_volume;
        rig.envelope(2).attack_volume = row.level;
        rig.envelope(2).decay_time = -1;  // stays at the attack level
        set_category_volume(0, row.category_volume);
        SoundState *s = fill(2, 2)[0];
        rig.run_until(sound_player_time() + 50000);
        PhysicalVoice *pv = s->voice.pvoice;
        ASSERT_NE(pv, nullptr);
        EXPECT_NEAR(pv->ratio * 32768.0f, float(row.ratio), 1.0f) << int(row.key) << " " << int(row.detune);
        EXPECT_EQ(pv->volume, row.volume) << int(row.sample_volume) << " x " << int(row.level);
        TearDown();
    }
}

TEST_F(SoundPlayerTest, DecayAndReleaseTimesDivideByTheBasePitchThenThePitchFactor)
{
    // Key 61: base pitch 2^(100 / 1200) by repeated squaring in single
    // precision; pitch factor 1.5, set before the play is handled. Each
    // division rounds to single precision, then the time truncates; at
    // 15625 and 19215 the two orders come a microsecond apart:
    // 19215 / base / 1.5 = 12091 (12090 the other way), 15625 / 1.5 / base
    // = 9832 (9831). The attack divides by the factor first, decay and
    // release by the base first.
    const struct {
        int32_t attack, decay, release;
        int32_t fromPlay, fromStop; // until the state is freed; -1 not measured
    } rows[] = {
        {1000, -1, 19215, -1, 12091},         // looping: stopped, then released
        {15625, 19215, 0, 9832 + 12091, -1},  // decays, then a zero release frees it
    };
    for (const auto &row : rows) {
        SetUp();
        rig.key(2).key_base = 61;
        rig.envelope(2).attack_time = row.attack;
        rig.envelope(2).decay_time = row.decay;
        rig.envelope(2).release_time = row.release;
        SoundState *s = play_sound(&rig.bank, 2, nullptr);
        ASSERT_NE(s, nullptr);
        const float factor = 1.5f;
        int32_t bits;
        memcpy(&bits, &factor, sizeof bits);
        set_sound_param(s, SOUND_PITCH, bits);
        const int32_t played = rig.when([&] { return get_sound_state(s) == 1; });
        ASSERT_GE(played, 0);
        if (row.fromStop >= 0) {
            rig.run_until(sound_player_time() + 50000);
            stop_sound(s);
            const int32_t stopped = rig.when([&] { return get_sound_state(s) == 2; });
            ASSERT_GE(stopped, 0);
            EXPECT_EQ(rig.when([&] { return get_sound_state(s) == 0; }) - stopped, row.fromStop);
        } else {
            EXPECT_EQ(rig.when([&] { return get_sound_state(s) == 0; }) - played, row.fromPlay);
        }
        TearDown();
    }
}

TEST_F(SoundPlayerTest, ASlidingSoundsPitchStepsByItsDetuneEveryStepFromTheDecay)
{
    // 100 cents: 1.0005778 (bits 0x3F8012EF) to the 100th power by repeated
    // squaring in single precision, 1.05946577; each step multiplies the
    // factor by it, rounded to single precision.
    // Flag 0x20 (key map byte 3): the detune (100 cents) leaves the base
    // pitch and multiplies the pitch factor instead, 33333 us after the
    // decay (at the attack, 1000 us) and after every step since; without the
    // flag the factor stays 1. A looping sound (decay time -1) has no decay
    // step, so it never starts sliding.
    const struct {
        uint8_t flags;
        int32_t decay;
        bool slides;
        float factors[3];
    } rows[] = {
        {0x20, 1000000, true, {1.05946577f, 1.12246776f, 1.18921614f}},
        {0x00, 1000000, false, {1.0f, 1.0f, 1.0f}},
        {0x20, -1, false, {1.0f, 1.0f, 1.0f}},
    };
    for (const auto &row : rows) {
        SetUp();
        rig.key(2).key_max = row.flags;
        rig.key(2).detune = 100;
        rig.envelope(2).decay_time = row.decay;
        SoundState *s = play_sound(&rig.bank, 2, nullptr);
        ASSERT_NE(s, nullptr);
        const int32_t played = rig.when([&] { return get_sound_state(s) == 1; });
        ASSERT_GE(played, 0);
        EXPECT_FLOAT_EQ(s->base_pitch, row.flags ? 1.0f : 1.05946577f);
        for (int k = 0; k < 3; k++) {
            const float before = s->pitch_factor;
            const int32_t stepped = rig.when([&] { return s->pitch_factor != before; }, 200000);
            if (!row.slides) {
                EXPECT_EQ(stepped, -1) << int(row.flags) << " " << row.decay;
                EXPECT_EQ(s->pitch_factor, 1.0f);
                continue;
            }
            EXPECT_EQ(stepped, played + 1000 + (k + 1) * kStep) << k;
            EXPECT_FLOAT_EQ(s->pitch_factor, row.factors[k]) << k;
        }
        TearDown();
    }
}

TEST_F(SoundPlayerTest, AChainsFollowUpPartStartsAfterTheDelaysBeforeIt)
{
    // Sound 6 waits its own 2 x 33333 and leads to sound 7, a follow-up
    // part: that one starts at the sum of the delays before it, + 1.
    rig.key(6).velocity_max = 2;
    rig.key(6).velocity_min = 7;
    rig.key(7).velocity_max = 1;
    rig.key(7).key_max = SOUND_FOLLOW_UP;
    int32_t called = sound_player_time();
    SoundState *head = play_sound(&rig.bank, 6, nullptr);
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(head->sound, &rig.sounds[6]);
    int32_t free_count = 0, busy = 0;
    SoundState *first = count_sound_states(&free_count, &busy);
    ASSERT_EQ(first->sound, &rig.sounds[5]);
    EXPECT_EQ(rig.when([&] { return get_sound_state(head) == 1; }), called + 2 * kStep + 1);
    EXPECT_EQ(get_sound_state(first), 1);
}

} // namespace

namespace {

TEST_F(SoundPlayerTest, AStopBeforeThePlayFreesTheStateAndDropsItsPlay)
{
    // Sound 2 plays after 3 x 33333 + 1 us; stopped at once it is freed
    // while still waiting (state 5), and its play leaves the queue with it.
    // Sound 3 (6 x 33333 + 1 us) then takes the same record and must not
    // start at sound 2's time.
    rig.key(2).velocity_max = 3;  // key map byte 1: the delay
    rig.key(3).velocity_max = 6;
    SoundState *first = play_sound(&rig.bank, 2, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(get_sound_state(first), 5);
    stop_sound(first);
    rig.run_until(sound_player_time() + 2);
    EXPECT_EQ(get_sound_state(first), 0);
    EXPECT_EQ(rig.busy(), 0);
    const int32_t asked = sound_player_time();
    SoundState *second = play_sound(&rig.bank, 3, nullptr);
    ASSERT_EQ(second, first);
    const int32_t started = rig.when([&] { return get_sound_state(second) == 1; });
    EXPECT_GE(started, asked + 6 * kStep);
}

TEST_F(SoundPlayerTest, RemovingAStatesEventsTakesOnlyItsTypesAndKeepsTheTimes)
{
    AudioEventItem items[8];
    AudioEventQueue queue;
    alEvtqNew(&queue, items, 8);
    SoundState a{}, b{};
    const struct {
        SoundState *state;
        int16_t type;
        int32_t at;
    } posts[] = {{&a, 64, 100}, {&a, 8, 250}, {&b, 64, 400}, {&a, 2, 700}, {&a, 64, 900}};
    for (const auto &p : posts) {
        AudioEvent e{};
        e.type = p.type;
        e.object = p.state;
        alEvtqPostEvent(&queue, &e, p.at);
    }
    remove_sound_events(&queue, &a, 64 | 2);
    const struct {
        SoundState *state;
        int16_t type;
        int32_t delta;
    } left[] = {{&a, 8, 250}, {&b, 64, 150}};
    for (const auto &l : left) {
        AudioEvent e{};
        EXPECT_EQ(alEvtqNextEvent(&queue, &e), l.delta);
        EXPECT_EQ(e.type, l.type);
        EXPECT_EQ(e.object, l.state);
    }
    AudioEvent none{};
    alEvtqNextEvent(&queue, &none);
    EXPECT_EQ(none.type, -1);
}

TEST_F(SoundPlayerTest, AVolumeChangeRampsOver1000Microseconds)
{
    // At 15500 Hz 1000 us is 15.5 samples, rounded to a whole block of 16;
    // any shorter time rounds below 16 and gives no ramp at all. A looping
    // sound (decay time -1) has no later volume step.
    rig.stop();
    rig.start(8, 15500);
    rig.envelope(2).decay_time = -1;
    SoundState *s = fill(2, 2)[0];
    rig.run_until(sound_player_time() + 50000);
    set_sound_param(s, SOUND_VOLUME, 20000);
    rig.run_until(sound_player_time() + 50000);
    ASSERT_EQ(get_sound_state(s), 1);
    PhysicalVoice *pv = s->voice.pvoice;
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(pv->segment_length, 16);
}

} // namespace
