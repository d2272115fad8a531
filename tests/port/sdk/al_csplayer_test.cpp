// The sequence player with the synthesizer: note-offs by velocity 0 and
// the pedal, tempo changes, stopping, and sequences that would hang it.
#include "port/sdk/al_csplayer.h"
#include "support/seq_image.h"
#include "support/synth_rig.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct PlayerFixture : testing::Test {
    SynthRig rig;
    ToneBank tones;
    AudioEnvelope &envelope = tones.envelope;
    SeqPlayer player{};
    CompressedSeq seq{};
    std::vector<uint8_t> image;

    void SetUp() override { start(22050); }

    // A fresh synthesizer at rate and a fresh player on the tone bank.
    void start(int32_t rate)
    {
        rig.start_synth(rate);
        SeqPlayerConfig pc{24, 32, 16, &rig.heap};
        player = SeqPlayer{};
        alCSPNew(&player, &pc);
        audio_player_set_bank(&player, tones.make());
    }
    void TearDown() override { alClose(alGlobals); }

    void play(const std::vector<SeqTrackBytes> &tracks, uint32_t division = 100)
    {
        image = seq_image(tracks, division);
        alCSeqNew(&seq, image.data(), int32_t(image.size()));
        audio_player_set_seq(&player, &seq);
        audio_player_play(&player);
    }

    // Runs 160-sample frames until the player's clock reaches
    // microseconds: every event before that time is done.
    void run_until(int32_t microseconds)
    {
        while (player.current_time < microseconds)
            rig.frame(160);
    }

    SeqVoiceState *voice_of(int key)
    {
        for (SeqVoiceState *v = player.allocated_head; v; v = v->next)
            if (v->key == key)
                return v;
        return nullptr;
    }

    // The note on key is still held at microseconds and released just after.
    void expect_released_after(int key, int32_t microseconds)
    {
        run_until(microseconds);
        ASSERT_NE(voice_of(key), nullptr);
        EXPECT_NE(voice_of(key)->note_phase, 3);
        run_until(microseconds + 1);
        ASSERT_NE(voice_of(key), nullptr);
        EXPECT_EQ(voice_of(key)->note_phase, 3);
        EXPECT_EQ(voice_of(key)->envelope_end, microseconds + envelope.release_time);
    }
};

TEST_F(PlayerFixture, VelocityZeroEndsANoteAndThePedalHoldsIt)
{
    // Division 100 at 500000 us a beat: (int)(0.01f x 500000) = 5000 us a
    // tick in single precision (a double product would truncate to 4999).
    SeqTrackBytes plain, pedal;
    plain.note(0, 0, 60, 100, 0).note(10, 0, 60, 0, 0).end(100);
    play({plain});
    run_until(1);
    ASSERT_NE(voice_of(60), nullptr);
    EXPECT_EQ(voice_of(60)->voice.priority, 5);  // the instrument's
    run_until(50001);
    ASSERT_NE(voice_of(60), nullptr);
    EXPECT_EQ(voice_of(60)->note_phase, 3);
    EXPECT_EQ(voice_of(60)->envelope_end, 50000 + envelope.release_time);
    EXPECT_EQ(voice_of(60)->voice.priority, 0);  // a released voice is the first to go

    SetUp();
    pedal.delta(0).raw({0xB0, 64, 127}).note(0, 0, 60, 100, 0).note(10, 0, 60, 0, 0);
    pedal.delta(10).raw({0xB0, 64, 0}).end(100);
    play({pedal});
    run_until(50001);
    ASSERT_NE(voice_of(60), nullptr);
    EXPECT_EQ(voice_of(60)->note_phase, 4);  // released under the pedal: still sounding
    EXPECT_EQ(voice_of(60)->envelope_phase, 1);
    run_until(100001);
    EXPECT_EQ(voice_of(60)->note_phase, 3);
    EXPECT_EQ(voice_of(60)->envelope_end, 100000 + envelope.release_time);
}

TEST_F(PlayerFixture, ATempoChangeKeepsTheNoteOffOnItsTick)
{
    // 100 ticks: 50 at 5000 us, then 50 at (int)(250000 x 0.01f) = 2500 us:
    // the note-off moves from 500000 to 250000 + 125000 = 375000.
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 100).tempo(50, 250000).end(200);
    play({t});
    expect_released_after(60, 375000);
    EXPECT_EQ(alCSPGetTempo(&player), 250000);  // 2500 / 0.01f
}

TEST_F(PlayerFixture, ATempoSetBetweenTicksRetimesTheRemainingWholeTicks)
{
    // A 100-tick note at 5000 us a tick ends at 500000. The game's call sets
    // 250000 us a beat (2500 us a tick); the player takes it at its next
    // wake, T, between two ticks of the sequence: the note-off's remaining
    // 500000 - T us are whole old ticks ((500000 - T) / 5000, truncated),
    // re-posted at 2500 us each.
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 100).end(200);
    play({t});
    run_until(1);
    const int32_t taken = player.current_time;
    ASSERT_GT(taken, 0);
    ASSERT_GE((500000 - taken) % 5000, 2) << "a wake on a tick: both orders agree";
    const int32_t off = taken + (500000 - taken) / 5000 * 2500;
    ASSERT_NE(off, taken + (500000 - taken) * 2500 / 5000);
    alCSPSetTempo(&player, 250000);
    expect_released_after(60, off);
    EXPECT_EQ(alCSPGetTempo(&player), 250000);
}

TEST_F(PlayerFixture, StoppingFadesEveryVoiceWithin50000Microseconds)
{
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 1000).note(0, 0, 64, 100, 1000).note(0, 0, 67, 100, 1000).end(2000);
    play({t});
    run_until(100000);
    ASSERT_EQ(audio_player_state(&player), AL_PLAYING);
    int32_t stopped_at = player.current_time;
    audio_player_stop(&player);
    run_until(stopped_at + 1);
    EXPECT_EQ(audio_player_state(&player), AL_STOPPING);
    int voices = 0;
    for (SeqVoiceState *v = player.allocated_head; v; v = v->next, voices++)
        EXPECT_LE(v->envelope_end, stopped_at + AL_CSP_STOP_FADE);
    EXPECT_EQ(voices, 3);
    run_until(stopped_at + AL_CSP_STOP_FADE + 1);
    EXPECT_EQ(audio_player_state(&player), AL_STOPPED);
    EXPECT_EQ(player.allocated_head, nullptr);
}

TEST_F(PlayerFixture, ALoopCountOfTwoPlaysThreePassesAndStops)
{
    // Notes 50 and 52, 10 ticks apart, in a loop of 20 ticks with count 2.
    SeqTrackBytes t;
    t.delta(0).raw({0xFF, 0x2E, 0, 0});
    size_t top = t.size();
    t.note(0, 0, 50, 100, 5).note(10, 0, 52, 100, 5).delta(10).raw({0xFF, 0x2D});
    size_t at = t.size();
    t.raw({2, 2, 0, 0, 0, int(at + 6 - top)}).end();
    play({t});
    run_until(1);
    ASSERT_EQ(audio_player_state(&player), AL_PLAYING);
    while (audio_player_state(&player) != AL_STOPPED && player.current_time < 2000000)
        run_until(player.current_time + 1);
    EXPECT_EQ(audio_player_state(&player), AL_STOPPED);
    EXPECT_EQ(alCSeqGetTicks(&seq), 60u);  // three passes of 20 ticks
    EXPECT_EQ(image[68 + at], 2);
}

TEST_F(PlayerFixture, DivisionZeroPlaysNothing)
{
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 10).end(20);
    play({t}, 0);
    run_until(200000);
    EXPECT_EQ(player.allocated_head, nullptr);
    EXPECT_GE(player.us_per_tick, 1);
}

TEST_F(PlayerFixture, ALoopWithoutTimeStopsWhileFramesKeepComing)
{
    // A loop start and a loop end that jumps back to it for ever, no time.
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 1000);
    size_t top = t.size();
    t.delta(0).raw({0xFF, 0x2E, 0, 0}).delta(0).raw({0xFF, 0x2D});
    uint32_t distance = uint32_t(t.size() + 6 - top);
    t.raw({0xFF, 0xFF, 0, 0, 0, int(distance)}).end();
    play({t});
    run_until(200000);
    EXPECT_EQ(player.event_cap_hits, 1u);
    EXPECT_EQ(audio_player_state(&player), AL_STOPPED);
    int32_t before = player.current_time;
    run_until(before + 100000);  // the player keeps being called
    EXPECT_GE(player.current_time, before + 100000);
}

TEST_F(PlayerFixture, ProgramChangesAndBendsReachTheChannel)
{
    SeqTrackBytes t;
    // Program 5 is past the bank: the channel keeps its instrument.
    t.delta(0).raw({0xC0, 5}).delta(0).raw({0xE0, 0x00, 0x60}).note(0, 0, 60, 100, 10).end(20);
    play({t});
    run_until(1);
    EXPECT_EQ(player.channels[0].instrument, &tones.instrument);
    // (0 + 0x60 x 128 - 8192) x 200 / 8192 = 100 cents.
    EXPECT_FLOAT_EQ(player.channels[0].pitch_bend, alCents2Ratio(100));
}

TEST_F(PlayerFixture, VoicePanIsChannelPanPlusSamplePanLessSixtyFourWithinZeroTo127)
{
    struct Row {
        uint8_t channel_pan, sample_pan, pan;
    } rows[] = {
        {127, 127, 127},  // 190 is held at 127
        {64, 127, 127},   // exactly 127
        {0, 64, 0},       // 64 is below 65
        {1, 64, 1},       // 65 gives 1
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.channel_pan));
        TearDown();
        SetUp();
        tones.sound.sample_pan = r.sample_pan;
        SeqTrackBytes t;
        t.delta(0).raw({0xB0, 10, r.channel_pan}).note(0, 0, 60, 100, 50).end(60);
        play({t});
        run_until(1);
        SeqVoiceState *v = voice_of(60);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(v->voice.pvoice, nullptr);
        EXPECT_EQ(v->voice.pvoice->pan, r.pan);
    }
}

TEST_F(PlayerFixture, ControllersSetTheChannelsEffectMixAndPriority)
{
    struct Row {
        uint8_t controller, value;
        uint8_t fx_mix, priority;
    } rows[] = {
        {91, 40, 40, 5},   // effect mix
        {16, 9, 0, 9},     // priority
        {92, 40, 0, 5},    // ignored
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.controller));
        TearDown();
        SetUp();
        SeqTrackBytes t;
        t.delta(0).raw({0xBF, r.controller, r.value}).note(0, 15, 60, 100, 50).end(60);
        play({t});
        run_until(1);
        EXPECT_EQ(player.channels[15].fx_mix, r.fx_mix);
        EXPECT_EQ(player.channels[15].priority, r.priority);
    }
}

TEST_F(PlayerFixture, FreeingAVoiceDropsOnlyItsOwnOscillatorSteps)
{
    // No oscillator routines are configured, so tremolo (22) and vibrato (23)
    // steps are posted here by hand, for the voice and for another object.
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 10).end(1000);
    play({t});
    run_until(1);
    SeqVoiceState *vs = voice_of(60);
    ASSERT_NE(vs, nullptr);
    int other = 0;
    for (int16_t type : {int16_t(22), int16_t(23)})
        for (void *object : {static_cast<void *>(vs), static_cast<void *>(&other)}) {
            AudioEvent e{};
            e.type = type;
            e.object = object;
            alEvtqPostEvent(&player.queue, &e, 5000000);
        }
    run_until(50000 + envelope.release_time + 1);
    ASSERT_EQ(voice_of(60), nullptr);
    int mine[2] = {0, 0}, others[2] = {0, 0};
    for (AudioLink *l = player.queue.allocated_list.next; l; l = l->next) {
        const AudioEvent &e = reinterpret_cast<AudioEventItem *>(l)->event;
        if (e.type == 22 || e.type == 23)
            (e.object == vs ? mine : others)[e.type - 22]++;
    }
    EXPECT_EQ(mine[0], 0);
    EXPECT_EQ(mine[1], 0);
    EXPECT_EQ(others[0], 1);
    EXPECT_EQ(others[1], 1);
}

} // namespace

namespace {

TEST_F(PlayerFixture, AVoicesVolumeMultipliesVelocityAndGainByPlayerSampleAndChannelVolume)
{
    // ((velocity x tremolo 127 x gain) >> 6) x ((player x sample x channel) >> 14)
    // >> 15, squared by the mixer ((v x v) >> 15). The first wake comes after
    // the 1000 us attack, so the gain is the decay level, 100. Bus 0.
    struct Row {
        int16_t player_volume;
        uint8_t channel_volume, velocity, sample_volume;
        int16_t mixer_volume;
    } rows[] = {
        {0x7FFF, 100, 90, 127, 5847},  // voice volume 13842
        {20000, 127, 127, 80, 2776},   // 9538
        {0x7FFF, 127, 45, 127, 2357},  // 8789
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.velocity));
        TearDown();
        SetUp();
        tones.sound.sample_volume = r.sample_volume;
        alCSPSetVol(&player, r.player_volume);
        SeqTrackBytes t;
        t.delta(0).raw({0xB2, 7, r.channel_volume}).note(0, 2, 60, r.velocity, 50).end(60);
        play({t});
        run_until(1);
        SeqVoiceState *v = voice_of(60);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(v->voice.pvoice, nullptr);
        EXPECT_EQ(v->voice.pvoice->volume, r.mixer_volume);
        EXPECT_EQ(v->voice.fx_bus, 0);
    }
}

TEST_F(PlayerFixture, APlayerVolumeAfterTheEnvelopesEndRampsOver1000Microseconds)
{
    // At 15500 Hz 1000 us is 15.5 samples, rounded to 16 (a whole block);
    // any shorter time rounds below 16 and gives no ramp at all.
    TearDown();
    start(15500);
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 1000).end(2000);
    play({t});
    run_until(200000);  // attack 1000 + decay 100000: the envelope has ended
    SeqVoiceState *v = voice_of(60);
    ASSERT_NE(v, nullptr);
    ASSERT_LT(v->envelope_end, player.current_time);
    alCSPSetVol(&player, 30000);
    run_until(player.current_time + 1);
    rig.frame(160);
    ASSERT_NE(v->voice.pvoice, nullptr);
    EXPECT_EQ(v->voice.pvoice->segment_length, 16);
}

TEST_F(PlayerFixture, ThePedalHoldsOnlyTheVoicesOfItsOwnChannel)
{
    // Channel 1's note is on when channel 0's pedal goes down; its note-off
    // still releases it.
    SeqTrackBytes t;
    t.note(0, 1, 62, 100, 0).delta(0).raw({0xB0, 64, 127}).note(0, 0, 60, 100, 0);
    t.note(10, 1, 62, 0, 0).note(0, 0, 60, 0, 0).end(100);
    play({t});
    run_until(50001);
    ASSERT_NE(voice_of(62), nullptr);
    ASSERT_NE(voice_of(60), nullptr);
    EXPECT_EQ(voice_of(62)->note_phase, 3);
    EXPECT_EQ(voice_of(62)->envelope_end, 50000 + envelope.release_time);
    EXPECT_EQ(voice_of(60)->note_phase, 4);
}

} // namespace

namespace {

TEST_F(PlayerFixture, TheTickLengthIsASinglePrecisionProductTruncated)
{
    // (int)(tempo x (1 / division)) with both factors and the product in
    // single precision; the double products of the first three rows fall
    // just short and truncate one lower.
    struct Row {
        uint32_t division;
        int32_t tempo;
        int32_t us_per_tick;
    } rows[] = {
        {25, 0, 20000}, {200, 0, 2500}, {100, 250000, 2500}, {96, 0, 5208}, {480, 0, 1041},
        {100, 150, 1},  // 1.5 truncates to 1
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.division);
        TearDown();
        SetUp();
        SeqTrackBytes t;
        t.note(0, 0, 60, 100, 10).end(400);
        play({t}, r.division);
        if (r.tempo)
            alCSPSetTempo(&player, r.tempo);
        run_until(1);
        EXPECT_EQ(player.us_per_tick, r.us_per_tick);
    }
}

TEST_F(PlayerFixture, ASlowerTempoMovesTheNoteOffLaterAndOnlyThere)
{
    // 100 ticks: 50 at 5000 us, then 50 at (int)(1000000 x 0.01f) = 10000 us:
    // the note-off moves from 500000 to 250000 + 500000 = 750000, and
    // nothing is left at its old time.
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 100).tempo(50, 1000000).end(200);
    play({t});
    run_until(500001);
    ASSERT_NE(voice_of(60), nullptr);
    EXPECT_NE(voice_of(60)->note_phase, 3);
    expect_released_after(60, 750000);
}

TEST_F(PlayerFixture, TheTwentyFifthNoteFindsNoVoiceStateAndIsIgnored)
{
    // 24 voice states: 25 notes at once sound 24 of them, keys 30 to 53.
    SeqTrackBytes t;
    for (int k = 0; k < 25; k++)
        t.note(0, 0, 30 + k, 100, 0);
    t.end(10);
    play({t});
    run_until(1);
    int allocated = 0;
    for (SeqVoiceState *v = player.allocated_head; v; v = v->next)
        allocated++;
    EXPECT_EQ(allocated, 24);
    EXPECT_NE(voice_of(53), nullptr);
    EXPECT_EQ(voice_of(54), nullptr);
    EXPECT_EQ(player.free_voices, nullptr);
}

TEST_F(PlayerFixture, StoppingCutsALongReleaseToTheFadeAndDropsItsOldEnd)
{
    // Release 200000 us: the note released at 50000 would end at 250000.
    // A stop at 100000 fades it within 50000 us instead; the player reports
    // stopped by 150000, with nothing left of the old end.
    envelope.release_time = 200000;
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 10).note(0, 0, 64, 100, 1000).end(2000);
    play({t});
    run_until(100000);
    ASSERT_NE(voice_of(60), nullptr);
    ASSERT_EQ(voice_of(60)->note_phase, 3);
    const int32_t stopped_at = player.current_time;
    audio_player_stop(&player);
    run_until(stopped_at + 1);
    EXPECT_EQ(audio_player_state(&player), AL_STOPPING);
    EXPECT_LE(voice_of(60)->envelope_end, stopped_at + AL_CSP_STOP_FADE);
    run_until(stopped_at + AL_CSP_STOP_FADE + 1);
    EXPECT_EQ(audio_player_state(&player), AL_STOPPED);
    EXPECT_EQ(player.allocated_head, nullptr);
}

} // namespace

TEST_F(PlayerFixture, AVolumeChangeRampsOverTheEnvelopesTimeLeftAndOver1000AfterItsEnd)
{
    // Attack 1000 + decay 99000: the decay segment ends at 100000 us, tick 20
    // at 5000 us a tick. A channel volume there has 0 us left (no ramp); one
    // tick later the segment is over and the ramp is 1000 us, 16 samples at
    // 15500 Hz.
    struct Row {
        uint32_t tick;
        int32_t segment;
    } rows[] = {{20, 0}, {21, 16}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.tick);
        TearDown();
        start(15500);
        envelope.decay_time = 99000;
        SeqTrackBytes t;
        t.note(0, 0, 60, 100, 0).delta(r.tick).raw({0xB0, 7, 90}).end(100);
        play({t});
        run_until(int32_t(r.tick) * 5000 + 1);
        rig.frame(160);
        SeqVoiceState *v = voice_of(60);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->envelope_end, 100000);
        ASSERT_NE(v->voice.pvoice, nullptr);
        EXPECT_EQ(v->voice.pvoice->segment_length, r.segment);
    }
}

TEST_F(PlayerFixture, ANoteFindsItsSoundByKeyThenVelocityInABinarySearch)
{
    // Sounds in key order: 0-39; 40-59 soft; 40-59 loud; 61-127. The search
    // looks at the second sound first.
    AudioKeyMap maps[4] = {{0, 127, 0, 39, 60, 0}, {0, 63, 40, 59, 60, 0}, {64, 127, 40, 59, 60, 0},
                           {0, 127, 61, 127, 60, 0}};
    AudioSound sounds[4];
    AudioSound *list[4];
    for (int k = 0; k < 4; k++) {
        sounds[k] = AudioSound{&envelope, &maps[k], &tones.wave, 64, 127, 0};
        list[k] = &sounds[k];
    }
    tones.instrument.sounds = list;
    tones.instrument.sound_count = 4;
    struct Row {
        int key, velocity, sound;  // -1: no sound, no voice
    } rows[] = {{20, 50, 0}, {40, 100, 2}, {70, 10, 3}, {50, 30, 1}, {60, 10, -1}, {59, 64, 2}, {39, 127, 0}};
    SeqTrackBytes t;
    for (const Row &r : rows)
        t.note(0, 0, r.key, r.velocity, 0);
    t.end(10);
    play({t});
    run_until(1);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        SeqVoiceState *v = voice_of(r.key);
        if (r.sound < 0) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->sound, &sounds[r.sound]);
        EXPECT_EQ(v->velocity, r.velocity);
        EXPECT_EQ(v->voice.unity_pitch, 0);
    }
}
