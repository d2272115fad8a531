// The audio manager's frame arithmetic, from the rate the interface returns.
#include "src/audio.h"

#include <gtest/gtest.h>

namespace {

TEST(AudioFrameSizes, FollowTheOutputRate)
{
    struct Row {
        int32_t rate, usual, smallest, largest;
    };
    // ceil(rate x 2 / 60) rounded up to 16; smallest 16 less; largest 53 more.
    const Row rows[] = {
        {22047, 736, 720, 789},
        {22048, 736, 720, 789},
        {21600, 720, 704, 773},  // 720 exactly: no rounding up
        {21601, 736, 720, 789},  // 720.03 rounds up to the next 16
        {32000, 1072, 1056, 1125},
    };
    for (const Row &row : rows) {
        AudioFrameSizes s = audio_frame_sizes(row.rate);
        EXPECT_EQ(s.usual, row.usual) << row.rate;
        EXPECT_EQ(s.smallest, row.smallest) << row.rate;
        EXPECT_EQ(s.largest, row.largest) << row.rate;
    }
}

TEST(AudioFrameSamples, FollowThePendingLength)
{
    struct Row {
        uint32_t pending_bytes;
        int16_t samples;
    };
    const Row rows[] = {
        {0, 784},             // (736 + 53) & 0xFFF0
        {4 * 5, 784},         // 784 exactly
        {4 * 6, 768},         // 783 & 0xFFF0
        {4 * 21, 768},        // 768 exactly
        {4 * 22, 752},
        {4 * 48, 736},        // 741 & 0xFFF0
        {4 * 600, 720},       // 189 & 0xFFF0 = 176, raised to the smallest
        {4 * 2000, 720},      // past zero: raised too, never a negative count
    };
    for (const Row &row : rows) {
        EXPECT_EQ(audio_frame_samples(736, row.pending_bytes), row.samples) << row.pending_bytes;
    }
}

} // namespace

#include "port/host/audio.h"
#include "port/host/rcp.h"
#include "port/host/rom.h"
#include "port/host/thread_fixture.h"
#include "port/sdk/al_base.h"
#include "port/sdk/al_reverb.h"
#include "port/sdk/os.h"
#include "src/music.h"
#include "src/sched.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The sample loader's cache over an image whose byte i is (i * 7 + 1) & 0xFF.
class AudioDmaTest : public ThreadTest {
protected:
    void SetUp() override
    {
        ThreadTest::SetUp();
        rom_reset();
        auto *image = static_cast<uint8_t *>(malloc(kImage));
        for (uint32_t i = 0; i < kImage; i++)
            image[i] = static_cast<uint8_t>(i * 7 + 1);
        rom_install_image(image, kImage);
        alHeapInit(&heap_, audioHeapArea, AUDIO_HEAP_SIZE);
        audio_dma_init(&heap_);
        audio_dma_frame_start();
        reads_ = audio_dma_reads();
        void *state = nullptr;
        proc_ = audio_dma_new(&state);
        state_ = state;
    }
    void TearDown() override
    {
        rom_reset();
        ThreadTest::TearDown();
    }
    uint32_t reads() const { return audio_dma_reads() - reads_; }
    uint8_t *load(int32_t address, int32_t length) { return proc_(address, length, state_); }
    static uint8_t byte_at(int32_t address) { return static_cast<uint8_t>(address * 7 + 1); }

    static constexpr uint32_t kImage = 0x40000;
    AudioHeap heap_{};
    AudioDmaProc proc_ = nullptr;
    void *state_ = nullptr;
    uint32_t reads_ = 0;
};

TEST_F(AudioDmaTest, ReusesABufferThatHoldsTheRequest)
{
    struct Row {
        int32_t address, length;
        int32_t same_as;  // the row whose buffer serves it, or -1 for a new read
    };
    const Row rows[] = {
        {0x1000, 100, -1},
        {0x1080, 128, 0},   // inside the first buffer
        {0x1100, 256, 0},   // ends exactly at the buffer's end
        {0x1101, 256, -1},  // one past: a new buffer at its own even address (0x1100)
        {0x2001, 16, -1},   // an odd start keeps its odd byte
        {0x1201, 32, 3},    // past the first buffer, inside the second
    };
    uint8_t *got[std::size(rows)];
    uint32_t expected_reads = 0;
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &row = rows[i];
        got[i] = load(row.address, row.length);
        if (row.same_as < 0) {
            expected_reads++;
        } else {
            EXPECT_EQ(got[i], got[row.same_as] + (row.address - rows[row.same_as].address)) << i;
        }
        EXPECT_EQ(reads(), expected_reads) << i;
        for (int32_t k = 0; k < row.length; k++)
            ASSERT_EQ(got[i][k], byte_at(row.address + k)) << i << " byte " << k;
    }
}

// A new buffer goes after the last one starting below its address: one
// that starts at the same address but is too short for the request stays
// behind it, so a later short request at that address finds the new one.
TEST_F(AudioDmaTest, ANewBufferGoesBeforeAShorterOneAtItsAddress)
{
    uint8_t *short_one = load(0x4000, 64);
    uint8_t *longer = load(0x4000, 600);
    EXPECT_NE(longer, short_one);
    EXPECT_EQ(reads(), 2u);
    EXPECT_EQ(load(0x4002, 16), longer + 2);
    EXPECT_EQ(reads(), 2u);
}

TEST_F(AudioDmaTest, KeepsBuffersForOneFrameThenFreesThem)
{
    // A buffer goes back at the first frame start where its last use + 1 is
    // below the frame count (counted before the start adds one).
    uint8_t *first = load(0x3000, 64);
    audio_dma_frame_start();
    audio_dma_frame_start();
    EXPECT_EQ(load(0x3010, 64), first + 0x10);
    audio_dma_frame_start();
    audio_dma_frame_start();
    audio_dma_frame_start();
    EXPECT_EQ(reads(), 1u);
    load(0x3010, 64);
    EXPECT_EQ(reads(), 2u);
}

TEST_F(AudioDmaTest, AFullCacheAnswersWithAnInUseBuffersData)
{
    for (int32_t i = 0; i < 72; i++)
        load(0x100 + i * 0x1000, 32);
    EXPECT_EQ(reads(), 72u);
    uint8_t *answer = load(0x3F000, 32);
    EXPECT_EQ(reads(), 72u);
    // The first in-use buffer's data, whose bytes are the image's.
    EXPECT_EQ(answer[0], byte_at(0x100));
    EXPECT_EQ(answer[511], byte_at(0x100 + 511));
}

// The audio thread under a stand-in scheduler queue: it builds its first
// frame at once, then waits on its frame queue, where only message 10 ends
// it (the synthesizer closed); "no samples" and unknown messages do not.
class AudioThread : public ThreadTest {
protected:
    // A fresh run under an empty stand-in scheduler queue, then an audio
    // manager on heap_ with effect type fx_type.
    void create_manager(int32_t fx_type = AL_FX_NONE)
    {
        static OSMesg commands[8];
        SetUp();
        music_reset();
        osCreateMesgQueue(&scheduler.cmdQ, commands, 8);
        scheduler.clientList = nullptr;
        heap_ = AudioHeap{};
        alHeapInit(&heap_, audioHeapArea, AUDIO_HEAP_SIZE);
        config_ = AudioSynthConfig{};
        config_.heap = &heap_;
        config_.fx_type = fx_type;
        create_audio_manager(&config_, 12);
    }

    AudioHeap heap_{};
    AudioSynthConfig config_{};
};

TEST_F(AudioThread, OnlyMessageTenEndsIt)
{
    const struct {
        OSMesg message;
        bool ends;
    } rows[] = {{10, true}, {6, false}, {11, false}, {9, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        create_manager();
        start_audio_thread();
        run_until_idle();
        ASSERT_NE(scheduler.clientList, nullptr);
        EXPECT_EQ(scheduler.cmdQ.validCount, 1);  // the first frame's task
        ASSERT_NE(alGlobals, nullptr);
        osSendMesg(scheduler.clientList->msgQ, row.message, 0);
        run_until_idle();
        EXPECT_EQ(alGlobals == nullptr, row.ends);
        alClose(alGlobals);
        scheduler.clientList = nullptr;
        TearDown();
    }
    music_reset();
}

// A frame's samples reach the audio interface only after its task's done
// message came back on the reply queue: the thread takes the first frame's
// reply after building the second, and hands those samples over while
// building the third. The first frame (interface empty) has
// (736 + 53) & ~15 = 784 samples; with 600 samples pending the second has
// 176, raised to 720; so the third hands over 784, not 720.
TEST_F(AudioThread, TheThirdFrameHandsOverTheFirstFramesSamplesOnceItsReplyCame)
{
    create_manager();
    audio_reset();
    // The stand-in scheduler: each queued task's done message goes back.
    std::vector<int32_t> sends;
    auto finish_tasks = [&sends] {
        OSMesg message;
        while (osRecvMesg(&scheduler.cmdQ, &message, 0) == 0) {
            auto *task = reinterpret_cast<SchedTask *>(static_cast<uintptr_t>(message));
            sends.push_back(osSendMesg(task->msgQ, task->msg, 0));
        }
    };
    auto next_frame = [] {
        osSendMesg(scheduler.clientList->msgQ, SC_AUDIO_TIMER_MSG, 0);
        run_until_idle();
    };
    start_audio_thread();
    run_until_idle();
    ASSERT_EQ(scheduler.cmdQ.validCount, 1);
    finish_tasks();
    static int16_t pending[600 * 2];
    ASSERT_EQ(osAiSetNextBuffer(pending, sizeof pending), 0);
    next_frame();
    EXPECT_EQ(audio_samples_written(), 600u);  // the first two frames hand over nothing
    ASSERT_EQ(scheduler.cmdQ.validCount, 1);
    finish_tasks();
    next_frame();
    EXPECT_EQ(scheduler.cmdQ.validCount, 1);  // the third frame was built
    EXPECT_EQ(audio_samples_written(), 600u + 784u);
    EXPECT_EQ(sends, (std::vector<int32_t>{0, 0}));
    osSendMesg(scheduler.clientList->msgQ, 10, 0);
    run_until_idle();
    scheduler.clientList = nullptr;
    audio_reset();
    music_reset();
}

// The output rate the manager gives the synthesizer comes from the VI
// clock: NTSC (TV type 1) keeps 48681812 Hz, divider 2208, 22047 Hz; any
// other type first sets 48628316 Hz, divider (int)(48628316 / 22050 + 0.5)
// = 2205, 48628316 / 2205 = 22053 Hz.
TEST_F(AudioThread, TheOutputRateFollowsTheTvTypesClock)
{
    const struct {
        int32_t tv_type;
        uint32_t clock;
        int32_t rate;
    } rows[] = {{1, 48681812, 22047}, {0, 48628316, 22053}, {2, 48628316, 22053}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tv_type);
        viClock = 48681812;
        osTvType = row.tv_type;
        create_manager();
        EXPECT_EQ(viClock, row.clock);
        EXPECT_EQ(config_.output_rate, row.rate);
        alClose(alGlobals);
        osTvType = 1;
        viClock = 48681812;
        TearDown();
    }
    music_reset();
}

// Beyond what the synthesizer takes, creation takes from the heap 72 loader
// buffers of 512 bytes, two lists of 2750 16-byte commands, and three output
// buffers of the largest frame (789 samples at 22047 Hz) x 4 bytes, each
// rounded up to 16: 3168.
TEST_F(AudioThread, CreationTakesTheLoaderListsAndOutputBuffersFromTheHeap)
{
    static AudioSynth synth;
    AudioHeap alone{};
    alHeapInit(&alone, audioHeapArea, AUDIO_HEAP_SIZE);
    AudioSynthConfig config{};
    config.heap = &alone;
    config.fx_type = AL_FX_NONE;
    config.dma_new = audio_dma_new;
    config.output_rate = 22047;
    alInit(&synth, &config);
    const int32_t synthesizer = AUDIO_HEAP_SIZE - alHeapFree(&alone);
    alClose(alGlobals);
    create_manager();
    ASSERT_EQ(config_.output_rate, 22047);
    EXPECT_EQ(AUDIO_HEAP_SIZE - alHeapFree(&heap_) - synthesizer, 72 * 512 + 2 * 44000 + 3 * 3168);
    alClose(alGlobals);
    music_reset();
}

// Only the custom effect type gets the reverb's parameters, as a copy of
// the 66-value table.
TEST_F(AudioThread, OnlyTheCustomEffectGetsACopyOfTheReverbTable)
{
    for (const int32_t fx_type : {int32_t(AL_FX_NONE), int32_t(AL_FX_CUSTOM)}) {
        SCOPED_TRACE(fx_type);
        create_manager(fx_type);
        if (fx_type == AL_FX_CUSTOM) {
            ASSERT_NE(config_.params, nullptr);
            EXPECT_NE(config_.params, alReverbParams);
            EXPECT_EQ(memcmp(config_.params, alReverbParams, sizeof alReverbParams), 0);
        } else {
            EXPECT_EQ(config_.params, nullptr);
        }
        alClose(alGlobals);
        TearDown();
    }
    music_reset();
}

} // namespace
