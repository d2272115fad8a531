// The synthesizer's frame list, voice stealing, client order and the
// frame list's room.
#include "port/sdk/al_reverb.h"
#include "port/sdk/al_synth.h"
#include "port/sdk/al_voice.h"
#include "src/placeholder_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace {

alignas(16) uint8_t samples[0x10000];

// The mask keeps the result in the first 0x8000 bytes of samples, so whatever the address, at
// least 0x8000 readable bytes follow it.
uint8_t *test_dma(int32_t address, int32_t length, void *state)
{
    (void)state;
    (void)length;
    return samples + (address & 0x7FFF);
}

AudioDmaProc test_dma_new(void **state)
{
    *state = nullptr;
    return test_dma;
}

// The frame list and the output the lists point at are the game's memory.
alignas(16) AudioCommand frameList[AL_MAX_RSP_CMDS];
alignas(16) int16_t frameOut[2 * 800];

// The synthesizer and heap belong to the test, while the command list and output are static and
// shared. A test calls start first, with the effect it needs, and then frame.
struct SynthFixture : testing::Test {
    AudioSynth synth;
    AudioHeap heap;
    AudioPlayer player{};
    std::span<AudioCommand> list{frameList};
    std::span<int16_t> out{frameOut};

    void start(int32_t fx, int32_t rate = 16000)
    {
        // The static buffers still hold the previous test's frame, and a leftover SAVEBUFF could
        // be mistaken for a new one.
        std::fill(list.begin(), list.end(), AudioCommand{});
        std::fill(out.begin(), out.end(), int16_t(0));
        alClose(alGlobals);
        alHeapInit(&heap, audioHeapArea, AUDIO_HEAP_SIZE);
        AudioSynthConfig config{};
        config.dma_new = test_dma_new;
        config.heap = &heap;
        config.output_rate = rate;
        config.fx_type = fx;
        config.params = alReverbParams;
        alInit(&synth, &config);
    }
    // alGlobals refers to the fixture's own synth, so it is closed before that member is
    // destroyed.
    void TearDown() override { alClose(alGlobals); }

    // Builds one frame of n samples and returns its length in commands, checking on the way that
    // the returned end and the count agree.
    int32_t frame(int32_t n)
    {
        int32_t count = 0;
        AudioCommand *end = alAudioFrame(list.data(), &count, out.data(), n);
        EXPECT_EQ(end, list.data() + count);
        return count;
    }
};

// A handler returns the microseconds until its next call. One second is 16000 samples at the
// default rate, far past a 736-sample frame, so the client is called once and then stays quiet.
int32_t idle_handler(AudioPlayer *)
{
    return 1000000;
}

uint32_t op_of(const AudioCommand &c)
{
    return uint32_t(c.w0 >> 24) & 0xFF;
}

TEST_F(SynthFixture, FrameOf736SavesFiveChunks)
{
    start(AL_FX_NONE);
    player.handler = idle_handler;
    alSynAddPlayer(&synth, &player);
    int32_t count = frame(736);
    std::vector<std::pair<uint64_t, uint32_t>> saves;  // address, bytes
    // Starts at 1 because a save's byte count is read from the command before it.
    for (int32_t i = 1; i < count; ++i)
        if (op_of(list[size_t(i)]) == A_SAVEBUFF)
            saves.push_back({list[size_t(i)].w1, uint32_t(list[size_t(i) - 1].w1 & 0xFFFF)});
    ASSERT_EQ(saves.size(), 5u);
    // 736 is 4 x 160 + 96. A sample is two 16-bit channels, so the chunks take 640 bytes each and
    // the last 384.
    const uint32_t chunks[] = {160, 160, 160, 160, 96};
    uint64_t at = al_pointer(out.data());
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(saves[k].first, at) << k;
        EXPECT_EQ(saves[k].second, chunks[k] * 4) << k;
        at += chunks[k] * 4;
    }
    EXPECT_EQ(synth.current_time, 736);
}

TEST_F(SynthFixture, NoClientsNoCommands)
{
    start(AL_FX_NONE);
    // Starts at -1 so that a count left unwritten would fail the check.
    int32_t count = -1;
    EXPECT_EQ(alAudioFrame(list.data(), &count, out.data(), 736), list.data());
    EXPECT_EQ(count, 0);
}

TEST_F(SynthFixture, StealingByPriority)
{
    start(AL_FX_NONE);
    AudioVoice voices[26]{};
    AudioVoiceConfig at5{5, 0, 0}, at4{4, 0, 0};
    // 24 requests use up the physical voices, so the ones after this have to steal.
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(alSynAllocVoice(&synth, &voices[i], &at5), 1);
    PhysicalVoice *last = nullptr;
    // New voices go to the front of the allocated list, so its tail is the oldest, voices[0]. The
    // cast relies on the link being the first thing in a PhysicalVoice.
    for (AudioLink *l = synth.allocated_list.next; l; l = l->next)
        last = reinterpret_cast<PhysicalVoice *>(l);
    EXPECT_EQ(last, voices[0].pvoice);
    // A nonzero time shows that the fade is stamped with param_time rather than with 0.
    synth.param_time = 320;
    EXPECT_EQ(alSynAllocVoice(&synth, &voices[24], &at4), 0);
    EXPECT_EQ(voices[24].pvoice, nullptr);
    // Equal priority is enough to steal, and the oldest voice loses; priority 4 against 5 was
    // refused above.
    ASSERT_EQ(alSynAllocVoice(&synth, &voices[25], &at5), 1);
    EXPECT_EQ(voices[25].pvoice, last);
    EXPECT_EQ(voices[0].pvoice, nullptr);
    // The old sound ramps to silence over 448 samples and is stopped at 320 + 512 = 832, which
    // leaves 64 samples between the end of the ramp and the stop.
    EXPECT_EQ(last->offset, 512);
    ParamUpdate *fade = last->head;
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->type, AL_SET_VOLUME);
    EXPECT_EQ(fade->volume, 0);
    EXPECT_EQ(fade->ramp, 448);
    EXPECT_EQ(fade->time, 320);
    ASSERT_NE(fade->next, nullptr);
    EXPECT_EQ(fade->next->type, AL_STOP_VOICE);
    EXPECT_EQ(fade->next->time, 320 + 512);
    // The new owner's calls wait for the fade.
    alSynSetPan(&synth, &voices[25], 30);
    EXPECT_EQ(last->tail->time, 320 + 512);
}

struct Called {
    int order[8];
    int count;
};
// Global because a handler receives only its player. order has 8 places, so a test resets the
// record before it could fill.
Called called;

int32_t handler_a(AudioPlayer *)
{
    called.order[called.count++] = 1;
    return 1000000;
}

int32_t handler_b(AudioPlayer *)
{
    called.order[called.count++] = 2;
    return 1000000;
}

// Clients are called newest first, so b (2) comes before a (1) although a was added earlier.
TEST_F(SynthFixture, NewerClientFirstAndNotAtTheFrameEnd)
{
    start(AL_FX_NONE);
    AudioPlayer a{}, b{}, c{};
    a.handler = handler_a;
    b.handler = handler_b;
    c.handler = handler_a;
    called = Called{};
    alSynAddPlayer(&synth, &a);
    alSynAddPlayer(&synth, &b);
    frame(736);
    ASSERT_EQ(called.count, 2);
    EXPECT_EQ(called.order[0], 2);
    EXPECT_EQ(called.order[1], 1);
    // A client exactly a frame ahead waits for the next frame.
    called = Called{};
    alSynAddPlayer(&synth, &c);
    // This is exactly the end of the coming frame, sample 1472. A frame covers times before its
    // end, so c is first called in the 16-sample frame that follows; a and b are not due again for
    // about 16000 samples.
    c.call_time = synth.current_time + 736;
    frame(736);
    EXPECT_EQ(called.count, 0);
    frame(16);
    EXPECT_EQ(called.count, 1);
}

int32_t zero_handler(AudioPlayer *)
{
    return 0;
}

// The client is due again at the same instant after every call, so its time never moves forward;
// the frame has to end regardless and still produce commands.
TEST_F(SynthFixture, EndlessCallbacksStop)
{
    start(AL_FX_NONE);
    player.handler = zero_handler;
    alSynAddPlayer(&synth, &player);
    EXPECT_GT(frame(736), 0);
}

struct Crowd {
    AudioVoice voices[24];
    AudioWaveTable wave;
    AudioRawLoop loop;
    int calls;
};
Crowd crowd;

// Starts 24 looping voices, then spends the 128 updates within the frame.
int32_t crowd_handler(AudioPlayer *)
{
    AudioSynth *s = alGlobals;
    if (crowd.calls == 0) {
        AudioVoiceConfig config{5, 0, 0};
        for (AudioVoice &v : crowd.voices) {
            alSynAllocVoice(s, &v, &config);
            alSynStartVoiceParams(s, &v, &crowd.wave, 1.37f, 30000, 64, 64, 0);
        }
    } else {
        // The starting voice shifts by one per call, so when updates run out the shortage does not
        // fall on the same voices each time.
        for (int i = 0; i < 24; ++i)
            alSynSetPan(s, &crowd.voices[(crowd.calls + i) % 24], uint8_t(crowd.calls * 7 + i));
    }
    ++crowd.calls;
    return 1000;  // 16 samples
}

TEST_F(SynthFixture, CrowdedFrameKeepsItsRoomAndSaves)
{
    start(AL_FX_CUSTOM);
    crowd = Crowd{};
    // The loop is only 20 samples long and endless. At pitch 1.37 a 160-sample chunk reads about
    // 219 source samples, some eleven passes, which makes every voice costly in commands.
    crowd.loop = AudioRawLoop{3, 23, -1};
    crowd.wave = AudioWaveTable{0x100, 0x4000, AL_RAW16_WAVE, 1, &crowd.loop, nullptr};
    player.handler = crowd_handler;
    alSynAddPlayer(&synth, &player);
    // The counter is not reset by start, so only its growth during this frame counts.
    uint32_t skipped = al_synth_skipped_sources();
    int32_t count = frame(736);
    EXPECT_LE(count, AL_MAX_RSP_CMDS);
    EXPECT_GT(al_synth_skipped_sources(), skipped);
    int saves = 0;
    // The reverb saves its delay line with the same opcode, so only saves whose address lies
    // inside the output buffer are counted.
    for (int32_t i = 0; i < count; ++i)
        saves += op_of(list[size_t(i)]) == A_SAVEBUFF && list[size_t(i)].w1 >= al_pointer(out.data()) &&
                 list[size_t(i)].w1 < al_pointer(out.data() + out.size());
    EXPECT_EQ(saves, 5);
    // Even with sources left out, the list must end with the last chunk's save, or part of the
    // frame would never reach the output.
    EXPECT_EQ(op_of(list[size_t(count) - 1]), A_SAVEBUFF);
    // The size is in bytes: a command is two 64-bit words, 16 bytes.
    audio_ucode_run(list.data(), uint32_t(count) * 16, const_cast<uint8_t *>(audioUcodeData.data()));
}

TEST_F(SynthFixture, PanTableAndTimes)
{
    start(AL_FX_NONE, 22047);
    EXPECT_EQ(synth.pan_table[0], 32767);
    EXPECT_EQ(synth.pan_table[127], 0);
    EXPECT_EQ(synth.pan_table[64], 23026);  // cos(64 pi / 254) x 32767 = 23026.04
    // Times are rounded down to a multiple of 16 samples: 22047 becomes 1377 x 16 = 22032.
    EXPECT_EQ(_timeToSamples(&synth, 1000000), 22032);
}

} // namespace

namespace {

// Stops at 30 entries, more than the 24 voices, so a list linked into a circle fails the
// comparison instead of hanging the test.
std::vector<PhysicalVoice *> voices_on(AudioLink &head)
{
    std::vector<PhysicalVoice *> found;
    for (AudioLink *l = head.next; l && found.size() < 30; l = l->next)
        found.push_back(reinterpret_cast<PhysicalVoice *>(l));
    return found;
}

TEST_F(SynthFixture, AFreedVoiceLeavesTheAllocatedListForTheRetiredOne)
{
    // Three voices; the middle one is freed (not being taken over, so at once).
    start(AL_FX_NONE);
    AudioVoice voices[3]{};
    AudioVoiceConfig config{5, 0, 0};
    for (AudioVoice &v : voices)
        ASSERT_EQ(alSynAllocVoice(&synth, &v, &config), 1);
    PhysicalVoice *middle = voices[1].pvoice;
    alSynFreeVoice(&synth, &voices[1]);
    EXPECT_EQ(voices[1].pvoice, nullptr);
    // The list runs from newest to oldest, so without the middle voice it reads 2, 0.
    EXPECT_EQ(voices_on(synth.allocated_list), (std::vector<PhysicalVoice *>{voices[2].pvoice, voices[0].pvoice}));
    EXPECT_EQ(voices_on(synth.retired_list), std::vector<PhysicalVoice *>{middle});
    // The next voice takes the retired one before any free one.
    AudioVoice next{};
    ASSERT_EQ(alSynAllocVoice(&synth, &next, &config), 1);
    EXPECT_EQ(next.pvoice, middle);
    EXPECT_EQ(voices_on(synth.retired_list).size(), 0u);
}

} // namespace

namespace {

TEST_F(SynthFixture, ARefusedRequestLeavesTheVoiceBareWithItsNewSettings)
{
    // A voice record used before (stale physical voice, wave and state) asks
    // at priority 4 while all 24 voices play at 5: refused, and the record
    // holds the request's settings and nothing of its last life.
    start(AL_FX_NONE);
    AudioVoice busy[24]{};
    AudioVoiceConfig at5{5, 0, 0};
    for (AudioVoice &v : busy)
        ASSERT_EQ(alSynAllocVoice(&synth, &v, &at5), 1);
    // A real record rather than a made-up pointer, so an update wrongly queued on it would show up
    // in its head.
    PhysicalVoice stale{};
    AudioWaveTable old_wave{};
    AudioVoice reused{};
    reused.pvoice = &stale;
    reused.wave = &old_wave;
    reused.state = 3;
    reused.priority = 9;
    reused.fx_bus = 2;
    reused.unity_pitch = 0;
    AudioVoiceConfig at4{4, 1, 1};
    EXPECT_EQ(alSynAllocVoice(&synth, &reused, &at4), 0);
    EXPECT_EQ(reused.pvoice, nullptr);
    EXPECT_EQ(reused.wave, nullptr);
    EXPECT_EQ(reused.state, 0);
    EXPECT_EQ(reused.priority, 4);
    EXPECT_EQ(reused.fx_bus, 1);
    EXPECT_EQ(reused.unity_pitch, 1);
    // Its calls then queue nothing, not even on the voice it last had.
    alSynSetPan(&synth, &reused, 30);
    EXPECT_EQ(stale.head, nullptr);
}

} // namespace

namespace {

TEST_F(SynthFixture, EachChunkEndsByMixingTheAuxBusInInterleavingAndSaving)
{
    // A frame of 257 samples: chunks of 160 and 97. Each ends with SETBUFF
    // (count m x 2), the two aux-to-main mixes at gain 0x7FFF, SETBUFF (in 0,
    // out 0, count m x 2), INTERLEAVE main left and right, SETBUFF (count
    // m x 4) and SAVEBUFF at the chunk's place in the output.
    start(AL_FX_NONE);
    player.handler = idle_handler;
    alSynAddPlayer(&synth, &player);
    const int32_t count = frame(257);
    std::vector<int32_t> saves;
    for (int32_t i = 0; i < count; ++i)
        if (op_of(list[size_t(i)]) == A_SAVEBUFF)
            saves.push_back(i);
    ASSERT_EQ(saves.size(), 2u);
    const struct {
        uint32_t m;
        uint64_t at;
    } chunks[] = {{160, al_pointer(out.data())}, {97, al_pointer(out.data()) + 160 * 4}};
    for (size_t k = 0; k < 2; ++k) {
        const uint64_t m = chunks[k].m;
        // The MIXER and INTERLEAVE words pack two buffer addresses. The mixes go from 0x6C0 to
        // 0x440 and from 0x800 to 0x580; the four buffers lie 0x140 bytes apart, room for 160
        // 16-bit samples each.
        const AudioCommand expected[7] = {
            {uint64_t(A_SETBUFF) << 24, m * 2},
            {uint64_t(A_MIXER) << 24 | 0x7FFF, 0x06C00440},
            {uint64_t(A_MIXER) << 24 | 0x7FFF, 0x08000580},
            {uint64_t(A_SETBUFF) << 24, m * 2},
            {uint64_t(A_INTERLEAVE) << 24, 0x04400580},
            {uint64_t(A_SETBUFF) << 24, m * 4},
            {uint64_t(A_SAVEBUFF) << 24, chunks[k].at},
        };
        // Six commands must come before the save, or the index below would run off the front of
        // the list.
        ASSERT_GE(saves[k], 6);
        for (int w = 0; w < 7; ++w) {
            const AudioCommand &c = list[size_t(saves[k] - 6 + w)];
            EXPECT_EQ(c.w0, expected[w].w0) << "chunk " << k << " command " << w;
            EXPECT_EQ(c.w1, expected[w].w1) << "chunk " << k << " command " << w;
        }
    }
}

} // namespace
