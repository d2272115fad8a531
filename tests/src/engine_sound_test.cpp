// The engine and extra loops on the sound player: the pitch by kind and
// speed, no event for an unchanged speed, the extra loop kept while either
// trigger stays held, and the stop on leaving.
#include "src/engine_sound.h"
#include "src/controller.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kStep = 33333;

struct EngineSoundTest : testing::Test {
    SoundRig rig;

    void SetUp() override
    {
        modeFrameCount = 5;
        rig.start();
        for (int id : {206, 164}) {
            rig.envelope(id).decay_time = -1;  // the loops play until stopped
            rig.envelope(id).release_time = 1000;
        }
        engine_sound_reset();
        holdL = holdR = 0;
    }
    void TearDown() override
    {
        holdL = holdR = 0;
        currentDigger = 0;
        engine_sound_reset();
        rig.stop();
    }
    void settle() { rig.run_until(sound_player_time() + 2 * kStep); }
};

TEST_F(EngineSoundTest, ThePitchFollowsTheSpeedByKind)
{
    const struct {
        uint8_t kind;
        int32_t speed;
        float pitch;
    } rows[] = {
        {1, 100, 2.0f}, {8, 100, 3.5f}, {4, 100, 3.5f}, {13, -100, 3.5f}, {1, 0, 0.5f}, {15, 1, 0.53f},
    };
    for (const auto &row : rows) {
        currentDigger = row.kind;
        start_engine_sound(206);
        settle();
        ASSERT_NE(engineSound.engineLoop, nullptr);
        EXPECT_FLOAT_EQ(engineSound.engineLoop->pitch_factor, 0.5f) << int(row.kind);
        set_engine_pitch(row.speed);
        settle();
        EXPECT_FLOAT_EQ(engineSound.engineLoop->pitch_factor, row.pitch) << int(row.kind) << " " << row.speed;
        stop_digger_sounds();
        settle();
        EXPECT_EQ(engineSound.engineLoop, nullptr);
    }
}

TEST_F(EngineSoundTest, AnUnchangedMagnitudePostsNoPitch)
{
    currentDigger = 8;
    start_engine_sound(206);
    set_engine_pitch(96);
    settle();
    EXPECT_FLOAT_EQ(engineSound.engineLoop->pitch_factor, 96 * 0.03f + 0.5f);
    engineSound.engineLoop->pitch_factor = 9.0f;  // a marker no event would leave
    set_engine_pitch(-96);
    settle();
    EXPECT_FLOAT_EQ(engineSound.engineLoop->pitch_factor, 9.0f);
    EXPECT_EQ(engineSound.lastSpeed, 96);
    set_engine_pitch(95);
    settle();
    EXPECT_FLOAT_EQ(engineSound.engineLoop->pitch_factor, 95 * 0.03f + 0.5f);
}

TEST_F(EngineSoundTest, StartingAgainForgetsTheLastSpeed)
{
    currentDigger = 8;
    start_engine_sound(206);
    set_engine_pitch(40);
    stop_digger_sounds();
    settle();
    start_engine_sound(206);
    EXPECT_EQ(engineSound.lastSpeed, 0);
    set_engine_pitch(40);
    settle();
    EXPECT_FLOAT_EQ(engineSound.engineLoop->pitch_factor, 40 * 0.03f + 0.5f);
}

TEST_F(EngineSoundTest, TheExtraLoopFollowsEitherTrigger)
{
    // Per frame: L, R held; whether the extra loop plays after it.
    const struct {
        uint8_t l, r;
        int playing;
    } frames[] = {
        {0, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 0}, {0, 1, 1}, {0, 0, 0},
    };
    currentDigger = 8;
    start_engine_sound(206);
    SoundState *first = nullptr;
    int starts = 0;
    for (const auto &f : frames) {
        holdL = f.l;
        holdR = f.r;
        SoundState *before = engineSound.extraLoop;
        update_extra_sound(164);
        settle();
        EXPECT_EQ(rig.playing(164), f.playing) << int(f.l) << int(f.r);
        if (engineSound.extraLoop && engineSound.extraLoop != before)
            starts++;
        if (!first)
            first = engineSound.extraLoop;
    }
    EXPECT_EQ(starts, 2);  // held L then R over L's release: one start
    EXPECT_EQ(rig.playing(206), 1);
}

TEST_F(EngineSoundTest, LeavingStopsBothLoops)
{
    currentDigger = 8;
    start_engine_sound(206);
    holdR = 1;
    update_extra_sound(164);
    settle();
    EXPECT_EQ(rig.playing(206), 1);
    EXPECT_EQ(rig.playing(164), 1);
    stop_digger_sounds();
    settle();
    EXPECT_EQ(rig.playing(206), 0);
    EXPECT_EQ(rig.playing(164), 0);
    EXPECT_EQ(engineSound.engineLoop, nullptr);
}

} // namespace

namespace {

TEST_F(EngineSoundTest, APressDuringTheLastLoopsReleaseStartsANewLoop)
{
    // The released loop fades for 500000 us; the handle was cleared at the
    // release, so the next press starts a loop of its own beside it.
    rig.envelope(164).release_time = 500000;
    currentDigger = 8;
    start_engine_sound(206);
    holdR = 1;
    update_extra_sound(164);
    settle();
    SoundState *old = engineSound.extraLoop;
    ASSERT_NE(old, nullptr);
    holdR = 0;
    update_extra_sound(164);
    EXPECT_EQ(engineSound.extraLoop, nullptr);
    settle();
    ASSERT_EQ(get_sound_state(old), 2);  // still releasing
    holdL = 1;
    update_extra_sound(164);
    settle();
    EXPECT_NE(engineSound.extraLoop, nullptr);
    EXPECT_NE(engineSound.extraLoop, old);
    EXPECT_EQ(rig.playing(164), 2);
}

} // namespace
