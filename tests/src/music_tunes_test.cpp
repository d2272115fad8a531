// The synthetic image's own tunes, read from its sequence file the way the
// ROM read leaves it (converted by the ROM's rules) by the music player's
// loader, and played on the synthesizer: the counted loop, running status
// and tempo changes, the pedal and velocity 0, the 0xFE code, and a stop.
#include "src/music.h"

#include "support/image_builder.h"
#include "support/music_rig.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// The sequence file as stored in the image (big-endian).
const std::vector<uint8_t> &image_sequences()
{
    static const std::vector<uint8_t> bytes = image_builder_bytes("m.sequences_blob()");
    return bytes;
}

// The builder's tunes (n % 4 picks the kind; 17 is the attract tune).
constexpr uint8_t kCountedLoop = 0;
constexpr uint8_t kTempoAndRunningStatus = 1;
constexpr uint8_t kPedalAndCodes = 2;
constexpr uint8_t kAttract = 17;

struct ImageTunes : testing::Test {
    MusicRig rig;
    ToneBank &tones = rig.tones;

    void SetUp() override
    {
        ASSERT_GT(image_sequences().size(), 4u + 8u * TUNE_COUNT) << "the image builder did not run";
        MusicRig::set_stored(image_sequences());
        rig.start_music(22047);
        // A release long enough to see a released voice before it is freed
        // (the player's clock moves in steps of up to 16 ms).
        tones.envelope.release_time = 100000;
    }
    void TearDown() override { rig.stop_music(); }

    // 160-sample frames until the player's clock reaches microseconds:
    // every event before that time is done (and maybe a few after it). A
    // released voice's envelope end tells the time of its release.
    void run_until(int32_t microseconds)
    {
        while (seqPlayer->current_time < microseconds)
            rig.frame(160);
    }

    SeqVoiceState *voice_of(int key)
    {
        for (SeqVoiceState *v = seqPlayer->allocated_head; v; v = v->next)
            if (v->key == key)
                return v;
        return nullptr;
    }
};

TEST_F(ImageTunes, TheCountedLoopPlaysThreePassesAndKeepsItsCount)
{
    // Keys 48 and 50, 24 ticks each, in a loop of 48 ticks with count 2.
    play_tune(kCountedLoop);
    run_until(1);
    std::set<const SeqVoiceState *> sounding;
    int starts[2] = {};
    while (audio_player_state(seqPlayer) != AL_STOPPED && seqPlayer->current_time < 5000000) {
        rig.frame(160);
        std::set<const SeqVoiceState *> now;
        for (SeqVoiceState *v = seqPlayer->allocated_head; v; v = v->next) {
            if (v->note_phase == 3)
                continue;
            now.insert(v);
            if (!sounding.count(v) && (v->key == 48 || v->key == 50))
                starts[v->key == 50]++;
        }
        sounding = now;
    }
    EXPECT_EQ(audio_player_state(seqPlayer), AL_STOPPED);
    EXPECT_EQ(starts[0], 3);
    EXPECT_EQ(starts[1], 3);
    const CompressedSeq *seq = music_current_sequence();
    EXPECT_EQ(alCSeqGetTicks(seq), 144u);
    int counts = 0;
    for (int32_t i = 68; i + 2 < seq->length; i++) {
        if (seq->image[i] == 0xFF && seq->image[i + 1] == 0x2D) {
            EXPECT_EQ(seq->image[i + 2], 2) << "the loop count left behind";
            counts++;
        }
    }
    EXPECT_EQ(counts, 1);
}

TEST_F(ImageTunes, RunningStatusAndTempoChangesKeepNoteOffsOnTheirTicks)
{
    // Division 96: 4166 us a tick at 400000 us a beat, 2604 from tick 60
    // (250000), 6250 from tick 120 (600000).
    play_tune(kTempoAndRunningStatus);
    const struct {
        const char *what;
        int key;
        int32_t off;  // the note-off's time: the note sounds before it
    } rows[] = {
        {"key 64, running status, velocity 0 at tick 48", 64, 48 * 4166},
        {"key 60, 96 ticks across one change", 60, 60 * 4166 + 36 * 2604},
        {"key 72, 96 ticks across the second change", 72, 60 * 4166 + 60 * 2604 + 48 * 6250},
    };
    for (const auto &row : rows) {
        run_until(row.off + 1);
        ASSERT_NE(voice_of(row.key), nullptr) << row.what;
        EXPECT_EQ(voice_of(row.key)->note_phase, 3) << row.what;
        EXPECT_EQ(voice_of(row.key)->envelope_end, row.off + tones.envelope.release_time) << row.what;
    }
}

TEST_F(ImageTunes, ThePedalHoldsAVelocityZeroNoteAndFEFEReadsAsFE)
{
    // Division 96 at 500000 us a beat: 5208 us a tick. The pedal is down
    // from tick 0 to 96; key 62's velocity 0 comes at tick 48. Key 40 starts
    // at tick 144 for 0x7E << 7 | 0x10 ticks, stored as FE FE 10.
    play_tune(kPedalAndCodes);
    run_until(48 * 5208 + 1);
    ASSERT_NE(voice_of(62), nullptr);
    EXPECT_EQ(voice_of(62)->note_phase, 4);  // released under the pedal: still sounding
    run_until(90 * 5208);
    EXPECT_EQ(voice_of(62)->note_phase, 4);
    run_until(96 * 5208 + 1);
    EXPECT_EQ(voice_of(62)->note_phase, 3);
    EXPECT_EQ(voice_of(62)->envelope_end, 96 * 5208 + tones.envelope.release_time);

    const int32_t off = (144 + (0x7E << 7 | 0x10)) * 5208;
    run_until(off - 100000);
    ASSERT_NE(voice_of(40), nullptr);
    EXPECT_NE(voice_of(40)->note_phase, 3);
    run_until(off + 1);
    ASSERT_NE(voice_of(40), nullptr);
    EXPECT_EQ(voice_of(40)->note_phase, 3);
    EXPECT_EQ(voice_of(40)->envelope_end, off + tones.envelope.release_time);
}

TEST_F(ImageTunes, StoppingTheAttractTuneFadesItWithin50000Microseconds)
{
    play_tune(kAttract);
    run_until(1500000);  // the second note, an octave up
    ASSERT_EQ(audio_player_state(seqPlayer), AL_PLAYING);
    ASSERT_NE(voice_of(72), nullptr);
    int32_t stopped_at = seqPlayer->current_time;
    audio_player_stop(seqPlayer);
    run_until(stopped_at + 1);
    EXPECT_EQ(audio_player_state(seqPlayer), AL_STOPPING);
    for (SeqVoiceState *v = seqPlayer->allocated_head; v; v = v->next)
        EXPECT_LE(v->envelope_end, stopped_at + AL_CSP_STOP_FADE);
    run_until(stopped_at + AL_CSP_STOP_FADE + 1);
    EXPECT_EQ(audio_player_state(seqPlayer), AL_STOPPED);
    EXPECT_EQ(seqPlayer->allocated_head, nullptr);
}

} // namespace
