/*
 * Produces the game's sound frame by frame on its own thread. Each timer message from the
 * scheduler makes the thread build a command list, queue it as an RSP task and pass an already
 * finished frame's samples to the audio interface. While a list is built, the synthesizer fetches
 * sample data through a cache of buffers filled from ROM and aged by the frame counter. Start-up
 * takes banks, synthesizer, lists and output buffers from one heap and starts the thread last.
 */
#include "src/audio.h"

#include "port/host/port.h"
#include "port/host/rcp.h"
#include "port/host/widen.h"
#include "port/sdk/al_base.h"
#include "port/sdk/al_bank.h"
#include "port/sdk/al_reverb.h"
#include "port/sdk/libc.h"
#include "port/sdk/os.h"
#include "port/sdk/os_io.h"
#include "port/sdk/os_pi.h"
#include "src/debug_print.h"
#include "src/load.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sched.h"
#include "src/sound_player.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

// Where the banks lie in the ROM: the packed bank file, its packed size and
// the sample data its wave tables point into.
struct BankRow {
    uint32_t file;
    uint32_t size;
    uint32_t samples;
    const char *name;
};
// Rows pair by index with the banks table below, since load_bank uses one index for both; a new
// row needs a destination pointer at the same place.
constexpr BankRow kBankRows[] = {
    {0x350950, 0x3050, 0x3539A0, "music"},
    {0x3A1920, 0x2FA0, 0x3A48C0, "effects"},
};
constexpr int32_t kBankCount = static_cast<int32_t>(std::size(kBankRows));

// Also the length of the read-message queue and the request array. Each read takes one buffer off
// the free list, and buffers return there only at a frame's start, so one frame issues at most 72
// reads.
constexpr int32_t kDmaBuffers = 72;
constexpr int32_t kDmaBufferSize = 512;
constexpr int32_t kFrameRecords = 3;
constexpr int32_t kCommandLists = 2;
constexpr int32_t kFrameQueueSize = 8;
constexpr int32_t kReplyQueueSize = 8;
constexpr int32_t kFrameSlack = 53;  // samples the largest frame exceeds the usual one
constexpr int32_t kOutputRate = 22050;
constexpr int32_t kTvTypeNtsc = 1;
constexpr uint32_t kOtherTvViClock = 48628316;
constexpr int32_t kAudioThreadId = 4;
constexpr int32_t kAudioPriority = 12;
constexpr int32_t kBootUcodeSize = 208;
constexpr int32_t kUcodeSize = 4096;
constexpr int32_t kSoundStates = 32;
constexpr int32_t kSoundEvents = 64;
constexpr int32_t kSoundVoices = 8;
constexpr int32_t kSchedTaskBytes = 96;  // the console record's size, for the cache write-back

// Frame queue messages besides the timer's.
constexpr OSMesg kNoSamplesMsg = 6;
constexpr OSMesg kQuitMsg = 10;

struct DmaBuffer {
    // Must stay the first member: buffer_of casts a list link straight to its buffer.
    AudioLink node;
    int32_t start;       // ROM address
    int32_t last_frame;  // the frame that last used it
    uint8_t *data;       // 512 bytes from the audio heap
};

struct AudioOutputFrame {
    int16_t *output;  // largest frame x 2 channels
    int16_t samples;
    SchedTask task;
};

struct AudioManager {
    AudioFrameSizes sizes;
    AudioCommand *lists[kCommandLists];
    int32_t list;  // the one the next frame writes
    AudioOutputFrame frames[kFrameRecords];
    DmaBuffer buffers[kDmaBuffers];
    AudioLink free_list;
    AudioLink used_list;
    bool dma_started;
    MessageQueue frame_queue, reply_queue, dma_queue;
    OSMesg frame_msgs[kFrameQueueSize], reply_msgs[kReplyQueueSize], dma_msgs[kDmaBuffers];
    DmaRequest requests[kDmaBuffers];
    int32_t next_request;
    int32_t frame_count;
    int32_t dmas_issued;
    int32_t deepest_search;
    uint32_t dma_reads;
    GameThread thread;
    SchedClient client;
    AudioSynth synth;
    int32_t params[AL_REVERB_PARAMS];
};

AudioManager audio;
AudioHeap audioHeap;
AudioSynthConfig synthConfig;
AudioBank **const banks[kBankCount] = {&musicBank, &effectsBank};

alignas(16) uint8_t audioBootUcode[kBootUcodeSize];
alignas(16) uint8_t audioUcode[kUcodeSize];
uint8_t audioStack[0x1000];

DmaBuffer *buffer_of(AudioLink *link)
{
    return reinterpret_cast<DmaBuffer *>(link);
}

// Runs the cache's frame start first, because alAudioFrame calls back into audio_dma_callback,
// which stamps buffers with the new frame number.
void audio_build_frame(AudioOutputFrame *frame, AudioOutputFrame *previous)
{
    audio_dma_frame_start();
    if (previous)
        osAiSetNextBuffer(previous->output, static_cast<uint32_t>(previous->samples) * 4);
    frame->samples = audio_frame_samples(audio.sizes.usual, osAiGetLength());

    AudioCommand *list = audio.lists[audio.list];
    int32_t count = 0;
    alAudioFrame(list, &count, frame->output, frame->samples);
    if (count > AL_MAX_RSP_CMDS)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "cmdLen <= MAX_RSP_CMDS", "audio", 336);

    SchedTask *task = &frame->task;
    task->next = nullptr;
    task->flags = OS_SC_NEEDS_RSP;
    RspTask *t = &task->list;
    *t = RspTask{};
    t->type = RSP_TASK_AUDIO;
    t->ucode_boot = audioBootUcode;
    t->ucode_boot_size = kBootUcodeSize;
    t->ucode = audioUcode;
    t->ucode_size = kUcodeSize;
    t->ucode_data = const_cast<uint8_t *>(audioUcodeData.data());
    t->ucode_data_size = AUDIO_UCODE_DATA_SIZE;
    t->data_ptr = list;
    t->data_size = static_cast<uint32_t>(count) * sizeof(AudioCommand);
    task->client = &audio.client;
    task->msgQ = &audio.reply_queue;
    // The reply carries the frame's address, which is how audio_thread learns whose samples are
    // ready to play.
    task->msg = reinterpret_cast<uintptr_t>(frame);
    osWritebackDCache(task, kSchedTaskBytes);
    osWritebackDCache(list, static_cast<int32_t>(t->data_size));
    if (osSendMesg(osScGetCmdQ(&scheduler), reinterpret_cast<uintptr_t>(task), 0) == -1)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n",
                    "osSendMesg(osScGetCmdQ(&sc), (OSMesg) t, OS_MESG_NOBLOCK)!=-1", "audio", 361);
    // The two lists alternate: by the time one is written again, audio_thread has waited for the
    // reply to the task that last used it.
    audio.list ^= 1;
}

void audio_thread(void *)
{
    osScAddClient(&scheduler, &audio.client, &audio.frame_queue, 2, 2);
    // Posting the timer message to its own queue builds the first frame without waiting for the
    // scheduler.
    osSendMesg(&audio.frame_queue, SC_AUDIO_TIMER_MSG, 0);
    AudioOutputFrame *done = nullptr;
    for (;;) {
        OSMesg m = 0;
        osRecvMesg(&audio.frame_queue, &m, MESG_BLOCK);
        if (m == kQuitMsg)
            break;
        if (m == kNoSamplesMsg) {
            debug_print("No samples left\n");
            continue;
        }
        if (m != SC_AUDIO_TIMER_MSG)
            continue;
        if (scheduler.audioListHead)
            osSendMesg(&scheduler.interruptQ, SC_YIELD_MSG, MESG_BLOCK);
        audio_build_frame(&audio.frames[audio.frame_count % kFrameRecords], done);
        // audio_build_frame has already raised the count, so the first pass (count 1) skips the
        // wait and leaves one task outstanding from then on. Pass 2 waits for frame 0, pass 3
        // plays it and waits for frame 1, and pass 4 fills record 0 again.
        if (audio.frame_count > 1) {
            OSMesg reply = 0;
            osRecvMesg(&audio.reply_queue, &reply, MESG_BLOCK);
            done = reinterpret_cast<AudioOutputFrame *>(static_cast<uintptr_t>(reply));
            if (osAiGetLength() == 0)
                debug_print("audio: ai out of samples\n");
        }
        music_after_frame();
    }
    alClose(&audio.synth);
    sound_player_reset();
}

void load_bank(int32_t index)
{
    const BankRow &row = kBankRows[index];
    // A first load to the heap's free space learns the converted size.
    uint32_t size = row.size;
    widen_load(row.file, audioHeap.cur, &size, 13, 0, 2);
    auto *image = static_cast<uint8_t *>(alHeapDBAlloc(nullptr, 0, &audioHeap, 1, static_cast<int32_t>(size)));
    // The first load replaced the packed size with the converted one, so the input value is put
    // back before loading into the allocated block.
    size = row.size;
    widen_load(row.file, image, &size, 13, 0, 2);
    alBnkfNew(image, static_cast<int32_t>(row.samples), static_cast<int32_t>(size), row.name);
    *banks[index] = audio_bank_get(image, 0);
}

} // namespace

// At a rate of 22050, two sixtieths of a second are 735 samples, rounded up to 736 as a multiple
// of 16; the smallest is then 720 and the largest 789.
AudioFrameSizes audio_frame_sizes(int32_t output_rate)
{
    int32_t usual = static_cast<int32_t>(std::ceil(static_cast<float>(output_rate) * 2.0f / 60.0f));
    usual = (usual + 15) & ~15;
    return {usual, usual - 16, usual + kFrameSlack};
}

// Rounds down to a multiple of 16, then applies the lower limit. With size 736, nothing pending
// gives 789, cut to 784; 160 pending bytes are 40 samples and give 749, cut to 736; 400 bytes give
// 688, raised to 720.
int16_t audio_frame_samples(int32_t frame_size, uint32_t ai_length)
{
    // Signed, so that a pending length past a whole frame can never give a
    // negative count.
    int64_t samples = (int64_t(frame_size) - int64_t(ai_length / 4) + kFrameSlack) & ~int64_t(15);
    if (samples < frame_size - 16)
        samples = frame_size - 16;
    return static_cast<int16_t>(samples);
}

void audio_dma_frame_start()
{
    for (int32_t i = 0; i < audio.dmas_issued; i++) {
        OSMesg m = 0;
        if (osRecvMesg(&audio.dma_queue, &m, 0) == -1)
            debug_print("Dma not done\n");
    }
    AudioLink *link = audio.used_list.next;
    while (link) {
        // Taken before the move, because linking into the free list rewrites the node's own next
        // pointer.
        AudioLink *next = link->next;
        // The counter still holds the last frame's number here. At 10, a buffer last used in frame
        // 9 stays and one from frame 8 is freed. The last frame's task may still be reading its
        // samples, so its buffers must not be refilled yet.
        if (buffer_of(link)->last_frame + 1 < audio.frame_count) {
            alUnlink(link);
            alLink(link, &audio.free_list);
        }
        link = next;
    }
    audio.dmas_issued = 0;
    audio.frame_count++;
    audio.next_request = 0;
}

void audio_dma_init(AudioHeap *heap)
{
    audio.free_list = AudioLink{};
    audio.used_list = AudioLink{};
    audio.dma_started = false;
    for (int32_t i = 0; i < kDmaBuffers; i++) {
        audio.buffers[i] = DmaBuffer{};
        alLink(&audio.buffers[i].node, i > 0 ? &audio.buffers[i - 1].node : &audio.free_list);
        audio.buffers[i].data = static_cast<uint8_t *>(alHeapDBAlloc(nullptr, 0, heap, 1, kDmaBufferSize));
    }
    osCreateMesgQueue(&audio.dma_queue, audio.dma_msgs, kDmaBuffers);
}

AudioDmaProc audio_dma_new(void **state)
{
    if (!audio.dma_started) {
        audio.used_list.next = nullptr;
        audio.free_list.next = &audio.buffers[0].node;
        audio.dma_started = true;
    }
    *state = &audio;
    return audio_dma_callback;
}

// Looks for an in-use buffer that holds the whole range, else starts a ROM read into a free one.
// For a buffer at 0x1000, 0x80 bytes at 0x1100 end at 0x1180, inside its 0x1200 limit, and return
// data + 0x100; the same length at 0x11C0 ends at 0x1240 and takes a new buffer. The read is not
// waited for here; its message is collected at the next frame's start.
uint8_t *audio_dma_callback(int32_t address, int32_t length, void *)
{
    // A raw voice above ratio 1.6 asks for more than a buffer holds: its
    // read runs on into the heap after the buffer, as on the console.
    static bool long_read_logged = false;
    if (length > kDmaBufferSize && !long_read_logged && port_log_level >= 1) {
        port_log("audio: a sample read of %d bytes is longer than a %d-byte buffer\n", length, kDmaBufferSize);
        long_read_logged = true;
    }
    int64_t end = int64_t(address) + length;
    AudioLink *after = nullptr;
    int32_t depth = 0;
    for (AudioLink *link = audio.used_list.next; link; link = link->next) {
        DmaBuffer *b = buffer_of(link);
        if (b->start > address)
            break;
        depth++;
        if (int64_t(b->start) + kDmaBufferSize >= end) {
            b->last_frame = audio.frame_count;
            return b->data + (address - b->start);
        }
        // Remembers the last buffer starting below the address. Linking the new one behind it
        // keeps the list in rising address order, which the early exit above relies on.
        if (b->start < address)
            after = link;
    }
    if (depth > audio.deepest_search)
        audio.deepest_search = depth;

    AudioLink *taken = audio.free_list.next;
    if (!taken) {
        debug_print("OH DEAR - No audio DMA buffers left\n");
        return buffer_of(audio.used_list.next)->data;
    }
    alUnlink(taken);
    alLink(taken, after ? after : &audio.used_list);
    DmaBuffer *b = buffer_of(taken);
    // ROM reads must start on an even address, so an odd one is rounded down and the return adds
    // the byte back: 0x1235 reads from 0x1234 and returns data + 1.
    b->start = address & ~1;
    b->last_frame = audio.frame_count;
    DmaRequest *request = &audio.requests[audio.next_request % kDmaBuffers];
    audio.next_request++;
    osPiStartDma(request, 0, OS_READ, static_cast<uint32_t>(b->start), b->data, kDmaBufferSize, &audio.dma_queue);
    audio.dmas_issued++;
    audio.dma_reads++;
    return b->data + (address & 1);
}

uint32_t audio_check_ai_length()
{
    return osAiGetLength();
}

uint32_t audio_dma_reads()
{
    return audio.dma_reads;
}

void create_audio_manager(AudioSynthConfig *config, int32_t priority)
{
    audio = AudioManager{};
    config->dma_new = audio_dma_new;
    if (osTvType != kTvTypeNtsc)
        viClock = kOtherTvViClock;
    // The hardware divider can't hit every rate, so the rate actually set, not the one requested,
    // goes to the synthesizer and the frame sizes.
    int32_t rate = osAiSetFrequency(kOutputRate);
    config->output_rate = rate;
    audio.sizes = audio_frame_sizes(rate);
    if (config->fx_type == AL_FX_CUSTOM) {
        game::memcpy(audio.params, alReverbParams, sizeof audio.params);
        config->params = audio.params;
    }
    alInit(&audio.synth, config);

    audio_dma_init(config->heap);
    for (AudioCommand *&list : audio.lists)
        list = static_cast<AudioCommand *>(
            alHeapDBAlloc(nullptr, 0, config->heap, AL_MAX_RSP_CMDS, sizeof(AudioCommand)));
    for (AudioOutputFrame &frame : audio.frames)
        frame.output = static_cast<int16_t *>(alHeapDBAlloc(nullptr, 0, config->heap, audio.sizes.largest, 4));

    osCreateMesgQueue(&audio.reply_queue, audio.reply_msgs, kReplyQueueSize);
    osCreateMesgQueue(&audio.frame_queue, audio.frame_msgs, kFrameQueueSize);
    osCreateThread(&audio.thread, kAudioThreadId, audio_thread, nullptr, audioStack + sizeof audioStack, priority);
}

void start_audio_thread()
{
    osStartThread(&audio.thread);
}

void init_audio()
{
    static bool area_added = false;
    if (!area_added) {
        load_add_area(audioHeapArea, AUDIO_HEAP_SIZE);
        area_added = true;
    }
    alHeapInit(&audioHeap, audioHeapArea, AUDIO_HEAP_SIZE);
    for (int32_t i = 0; i < kBankCount; i++)
        load_bank(i);
    music_load_sequences(&audioHeap);

    synthConfig = AudioSynthConfig{};
    synthConfig.max_pvoices = AL_PHYSICAL_VOICES;
    synthConfig.max_updates = AL_UPDATES;
    synthConfig.max_fx_busses = 1;
    synthConfig.heap = &audioHeap;
    synthConfig.fx_type = AL_FX_CUSTOM;
    create_audio_manager(&synthConfig, kAudioPriority);
    // Both players are set up before the thread starts, since its first pass already runs
    // alAudioFrame and music_after_frame.
    music_start_player(&audioHeap);
    SoundPlayerConfig sounds{kSoundStates, kSoundEvents, kSoundVoices, &audioHeap, SOUND_CATEGORIES};
    sound_player_init(&sounds);

    debug_print("%d bytes audio heap left over\n", alHeapFree(&audioHeap));
    if (port_log_level >= 1)
        port_log("audio: %d bytes audio heap left over\n", alHeapFree(&audioHeap));
    start_audio_thread();
}
