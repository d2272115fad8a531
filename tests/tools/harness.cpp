// Runs the real start-up and main loop with a scripted boot in place of the
// game's, so the host layer can be tested end to end:
//   mq_harness SCENARIO [options] [ROM | PACK]
// The scenario "record" takes a folder first and runs the game's own boot:
//   mq_harness record DIR [options] [ROM | PACK]
// writing the live run's eight movie files there (see record_* below).
// The options are the program's. With no ROM or pack given none is loaded.
// At an orderly end it prints one line on standard output:
//   "harness: SCENARIO: R retraces, virtual V ns, S sleeps, J time jumps"
// A scenario is a row of the table below: a name, what it does, and the boot
// that runs where the game's would (it may create and start threads).
#include "port/host/eeprom.h"
#include "port/host/host.h"
#include "port/host/level_script.h"
#include "port/host/n64.h"
#include "port/host/native.h"
#include "port/host/pool.h"
#include "port/host/port_regions.h"
#include "port/host/port.h"
#include "port/host/replay.h"
#include "port/host/thread.h"
#include "port/host/vi.h"
#include "port/host/native.h"
#include "port/host/widen.h"
#include "port/sdk/al_base.h"
#include "port/sdk/al_bank.h"
#include "port/sdk/os.h"
#include "port/sdk/os_io.h"
#include "port/sdk/os_pi.h"
#include "src/animation.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/game_modes.h"
#include "src/digger.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "port/sdk/gu.h"
#include "src/debris.h"
#include "src/carrier.h"
#include "src/object254.h"
#include "src/gfx_task.h"
#include "src/level_draw.h"
#include "src/level_features.h"
#include "src/level_image.h"
#include "src/level_sections.h"
#include "src/level_frame.h"
#include "src/beacons.h"
#include "src/ghostdigger.h"
#include "src/level_world.h"
#include "src/digger0.h"
#include "src/ground.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/placeholder_data.h"
#include "src/sched.h"
#include "src/utils2.h"
#include "src/textures.h"
#include "src/recording.h"

#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

struct Scenario {
    const char *name;
    const char *about;
    PortBootFn boot;
};

void boot_idle(void) {}

void boot_fatal(void)
{
    port_fatal("harness: fatal at boot");
}

void boot_crash(void)
{
    raise(SIGSEGV);
}

volatile int harness_depth_limit = 1 << 30;

// Recursion that no optimiser can fold: a frame of its own at every level.
int harness_recurse(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth >= harness_depth_limit)
        return frame[0];
    return harness_recurse(depth + 1) + frame[0];
}

void boot_stack_overflow(void)
{
    harness_recurse(0);
}

void boot_host_events(void)
{
    // Events for the game at once, at 1 ms and after the first retrace.
    host_post_event(4);
    host_post_event_at(9, 1000000);
    host_post_event_at(14, 20000000);
}

// Game-thread scenarios. Each prints "scenario: thread NAME is %08lX" for
// its threads (the key in the "run" trace), then its own "scenario: " notes.

constexpr uint64_t kCountsPerMs = 46875;
constexpr uint64_t kCountsPerSecond = 46875000;

struct Named {
    GameThread thread;
    const char *name;
};

// The records sit at one fixed address when the system allows, so that the
// keys in the trace are the same from run to run whatever the address layout.
constexpr uintptr_t kRecordsAt = 0x5A000000;
Named static_records[20];
Named *threads = static_records;
int thread_count;

void place_records()
{
    void *at = mmap(reinterpret_cast<void *>(kRecordsAt), sizeof static_records, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == reinterpret_cast<void *>(kRecordsAt))
        threads = static_cast<Named *>(at);
}

GameThread *make(const char *name, void (*entry)(void *), int32_t priority, bool start = true)
{
    if (thread_count == 0)
        place_records();
    Named &named = threads[thread_count];
    named.name = name;
    osCreateThread(&named.thread, thread_count, entry, &named, nullptr, priority);
    thread_count++;
    port_log("scenario: thread %s is %08lX\n", name,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&named.thread) & 0xFFFFFFFFu));
    if (start)
        osStartThread(&named.thread);
    return &named.thread;
}

const char *name_of(void *argument)
{
    return static_cast<Named *>(argument)->name;
}

MessageQueue make_queue(OSMesg *slots, int32_t count)
{
    MessageQueue queue;
    osCreateMesgQueue(&queue, slots, count);
    return queue;
}

// Waits for a one-shot timer of `counts` on a queue of the thread's own.
void sleep_counts(uint64_t counts)
{
    OSMesg slot[1];
    MessageQueue queue = make_queue(slot, 1);
    GameTimer timer = {};
    osSetTimer(&timer, counts, 0, &queue, 0);
    osRecvMesg(&queue, nullptr, MESG_BLOCK);
}

// Equal priorities run in the order they became runnable: C, A, B are
// readied in that order by one send each while all three wait.
OSMesg fifo_slots[3][1];
MessageQueue fifo_queues[3];

void fifo_waiter(void *argument)
{
    int index = static_cast<Named *>(argument) - threads;
    OSMesg message = 0;
    osRecvMesg(&fifo_queues[index], &message, MESG_BLOCK);
    port_log("scenario: %s got %u\n", name_of(argument), static_cast<unsigned>(message));
}

void fifo_driver(void *)
{
    sleep_counts(kCountsPerMs);
    osSendMesg(&fifo_queues[2], 3, MESG_BLOCK);
    osSendMesg(&fifo_queues[0], 1, MESG_BLOCK);
    osSendMesg(&fifo_queues[1], 2, MESG_BLOCK);
}

void boot_fifo()
{
    for (int i = 0; i < 3; i++)
        fifo_queues[i] = make_queue(fifo_slots[i], 1);
    make("A", fifo_waiter, 10);
    make("B", fifo_waiter, 10);
    make("C", fifo_waiter, 10);
    make("D", fifo_driver, 20);
}

// A thread preempted by the higher-priority thread it starts goes behind
// the other runnable thread of its priority.
GameThread *preempt_high;

void preempt_a(void *argument)
{
    port_log("scenario: %s starts H\n", name_of(argument));
    osStartThread(preempt_high);
    port_log("scenario: %s continues\n", name_of(argument));
}

void note_and_end(void *argument)
{
    port_log("scenario: %s runs\n", name_of(argument));
}

void boot_preempt()
{
    make("A", preempt_a, 10);
    make("B", note_and_end, 10);
    preempt_high = make("H", note_and_end, 20, false);
}

// A priority-12 thread busy-waits on a queue that a timer fills 1 ms later;
// the priority-10 thread may run only once the tick has moved on and the
// spinner has stopped spinning.
OSMesg spin_slot[1];
MessageQueue spin_queue;

void spinner(void *argument)
{
    GameTimer timer = {};
    osSetTimer(&timer, kCountsPerMs, 0, &spin_queue, 9);
    int turns = 0;
    while (osRecvMesg(&spin_queue, nullptr, 0) == -1) {
        turns++;
        thread_spin();
    }
    port_log("scenario: %s done after %d turns\n", name_of(argument), turns);
}

void boot_spin()
{
    spin_queue = make_queue(spin_slot, 1);
    make("S", spinner, 12);
    make("L", note_and_end, 10);
}

// A send that wakes a higher-priority receiver returns only after it ran.
OSMesg wake_slot[1];
MessageQueue wake_queue;

void wake_receiver(void *argument)
{
    OSMesg message = 0;
    osRecvMesg(&wake_queue, &message, MESG_BLOCK);
    port_log("scenario: %s got %u\n", name_of(argument), static_cast<unsigned>(message));
}

void wake_sender(void *argument)
{
    port_log("scenario: %s sends\n", name_of(argument));
    osSendMesg(&wake_queue, 5, MESG_BLOCK);
    port_log("scenario: %s send returned\n", name_of(argument));
}

void boot_wake()
{
    wake_queue = make_queue(wake_slot, 1);
    make("R", wake_receiver, 12);
    make("S", wake_sender, 10);
}

// R blocks on an empty queue until X sends at 3 ms; W blocks on a full queue
// until Y receives at 5 ms, and, being higher, runs before Y's receive returns.
OSMesg empty_slot[1], full_slot[1];
MessageQueue empty_queue, full_queue;

void block_receiver(void *argument)
{
    OSMesg message = 0;
    osRecvMesg(&empty_queue, &message, MESG_BLOCK);
    port_log("scenario: %s got %u\n", name_of(argument), static_cast<unsigned>(message));
}

void block_late_sender(void *argument)
{
    sleep_counts(3 * kCountsPerMs);
    port_log("scenario: %s sends\n", name_of(argument));
    osSendMesg(&empty_queue, 7, MESG_BLOCK);
}

void block_sender(void *argument)
{
    port_log("scenario: %s sends to the full queue\n", name_of(argument));
    osSendMesg(&full_queue, 8, MESG_BLOCK);
    port_log("scenario: %s sent\n", name_of(argument));
}

void block_late_receiver(void *argument)
{
    sleep_counts(5 * kCountsPerMs);
    OSMesg message = 0;
    port_log("scenario: %s receives\n", name_of(argument));
    osRecvMesg(&full_queue, &message, MESG_BLOCK);
    port_log("scenario: %s got %u\n", name_of(argument), static_cast<unsigned>(message));
}

void boot_block()
{
    empty_queue = make_queue(empty_slot, 1);
    full_queue = make_queue(full_slot, 1);
    osSendMesg(&full_queue, 6, 0);
    make("R", block_receiver, 10);
    make("X", block_late_sender, 11);
    make("W", block_sender, 11);
    make("Y", block_late_receiver, 10);
}

// A periodic timer of one second's counts wakes its thread three times.
OSMesg periodic_slot[1];
MessageQueue periodic_queue;
GameTimer periodic_timer;

void periodic_thread(void *argument)
{
    osSetTimer(&periodic_timer, 0, kCountsPerSecond, &periodic_queue, 1);
    for (int k = 1; k <= 3; k++) {
        osRecvMesg(&periodic_queue, nullptr, MESG_BLOCK);
        port_log("scenario: %s tick %d at count %u\n", name_of(argument), k, static_cast<unsigned>(osGetCount()));
    }
    stop_timer(&periodic_timer);
}

void boot_periodic()
{
    periodic_queue = make_queue(periodic_slot, 1);
    make("T", periodic_thread, 10);
}

// A DMA completion and a timer fall due at the same count: 2 ms is 93750
// counts, the completion time of a DMA of (93750 - 1) x 8 bytes started at 0.
OSMesg order_slots[2];
MessageQueue order_queue;
GameTimer order_timer;
DmaRequest order_request;
uint8_t order_buffer[(2 * kCountsPerMs - 1) * 8];

void order_thread(void *argument)
{
    osSetTimer(&order_timer, 2 * kCountsPerMs, 0, &order_queue, 2);
    osPiStartDma(&order_request, 0, OS_READ, 0, order_buffer, sizeof order_buffer, &order_queue);
    for (int i = 0; i < 2; i++) {
        OSMesg message = 0;
        osRecvMesg(&order_queue, &message, MESG_BLOCK);
        port_log("scenario: %s got %s\n", name_of(argument),
                 message == reinterpret_cast<uintptr_t>(&order_request) ? "the DMA completion" : "the timer");
    }
}

void boot_dma_order()
{
    order_queue = make_queue(order_slots, 2);
    make("D", order_thread, 10);
}

// osSetThreadPri(NULL, 0) parks the idle thread for good; a later thread
// prints the table.
void idle_thread(void *argument)
{
    port_log("scenario: %s parks\n", name_of(argument));
    osSetThreadPri(nullptr, 0);
}

void watcher_thread(void *argument)
{
    for (int i = 0; i < 3; i++)
        sleep_counts(10 * kCountsPerMs);
    port_log("scenario: %s dumps\n", name_of(argument));
    thread_dump();
}

void boot_park()
{
    make("I", idle_thread, 10);
    make("V", watcher_thread, 5);
}

// A seventeenth live thread.
void creator_thread(void *)
{
    static const char *const names[] = {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8",
                                        "T9", "T10", "T11", "T12", "T13", "T14", "T15", "T16"};
    for (const char *name : names)
        make(name, note_and_end, 1, false);
}

void boot_out_of_threads()
{
    make("B", creator_thread, 127);
}

// Crashes inside a game thread's fiber still reach the crash handler.
volatile uintptr_t harness_bad_address = 0x10;

void boot_thread_crash(void)
{
    make("K", [](void *) { *reinterpret_cast<volatile int *>(harness_bad_address) = 1; }, 10);
}

void boot_thread_stack_overflow(void)
{
    make("K", [](void *) { harness_recurse(0); }, 10);
}

// The VI shows a framebuffer whose corners have their own colours, as 5-bit
// red, green, blue: top-left (1, 2, 3), top-right (31, 16, 5), bottom-left
// (10, 20, 30), bottom-right (17, 9, 28), in 8 x 8 squares; the rest (0, 0, 31).
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 240;
constexpr int kCorner = 8;
alignas(8) uint8_t corner_framebuffer[kPictureWidth * kPictureHeight * 2];

void put_pixel(int x, int y, unsigned r, unsigned g, unsigned b)
{
    unsigned pixel = r << 11 | g << 6 | b << 1 | 1;
    uint8_t *at = corner_framebuffer + 2 * (y * kPictureWidth + x);
    at[0] = static_cast<uint8_t>(pixel >> 8);
    at[1] = static_cast<uint8_t>(pixel);
}

void corners_thread(void *)
{
    for (int y = 0; y < kPictureHeight; y++) {
        for (int x = 0; x < kPictureWidth; x++) {
            bool left = x < kCorner;
            bool right = x >= kPictureWidth - kCorner;
            bool top = y < kCorner;
            bool bottom = y >= kPictureHeight - kCorner;
            if (top && left)
                put_pixel(x, y, 1, 2, 3);
            else if (top && right)
                put_pixel(x, y, 31, 16, 5);
            else if (bottom && left)
                put_pixel(x, y, 10, 20, 30);
            else if (bottom && right)
                put_pixel(x, y, 17, 9, 28);
            else
                put_pixel(x, y, 0, 0, 31);
        }
    }
    osViSwapBuffer(corner_framebuffer);
}

void boot_vi_corners()
{
    make("P", corners_thread, 10);
}

// The VI's retrace message every second retrace.
OSMesg vi_slots[4];
MessageQueue vi_queue;

void vi_events_thread(void *argument)
{
    osViSetEvent(&vi_queue, 0x29A, 2);
    for (;;) {
        OSMesg message = 0;
        osRecvMesg(&vi_queue, &message, MESG_BLOCK);
        port_log("scenario: %s got %X at count %llu\n", name_of(argument), static_cast<unsigned>(message),
                 static_cast<unsigned long long>(osGetTime()));
    }
}

void boot_vi_events()
{
    vi_queue = make_queue(vi_slots, 4);
    make("V", vi_events_thread, 10);
}

// Scheduler scenarios: the game's scheduler thread with scripted clients.
// Graphics tasks draw nothing: the device layer posts the SP event at once
// and, after a full sync, the DP event when the task's RDP cost has passed.

// A frame's list: full sync, end.
GfxCommand sched_lists[2][2] = {{{0xE9000000, 0}, {0xB8000000, 0}}, {{0xE9000000, 0}, {0xB8000000, 0}}};
constexpr int kSchedFrames = 8;

const char *shown_name(void *framebuffer)
{
    if (!framebuffer)
        return "none";
    return framebuffer == frameBuffers[0] ? "fb0" : framebuffer == frameBuffers[1] ? "fb1" : "other";
}

void sched_start(uint64_t mode)
{
    modeFrameCount = 0;
    paused = 0;
    frameParity = 0;
    levelno = 0;
    levelLayerMode = 0;
    game_mode = mode;
    init_framebuffers();
    init_ucode_table();
    osCreateScheduler(&scheduler, nullptr, 13, 2, 1);
    osCreateMesgQueue(&gfxTaskDoneQ, gfxTaskDoneMsgs, 16);
    osScAddClient(&scheduler, &mainClient, &gfxTaskDoneQ, 1, 1);
}

// M: the main thread's frames, each submitted with swap and waited for.
void sched_frames(void *argument)
{
    for (int k = 0; k < kSchedFrames; k++) {
        frameParity = static_cast<uint8_t>(k & 1);
        modeFrameCount = static_cast<uint32_t>(k);
        send_gfx_task(sched_lists[k & 1], 2, 3, 1, 1234, 1);
        wait_gfx_task(1234);
        port_log("scenario: %s frame %d done at retrace %u\n", name_of(argument), k, sched_retrace_count());
    }
}

// O: a retrace client noting, after the scheduler's handling of each
// retrace, the framebuffers, the blank flag and the DP freeze.
OSMesg observer_slots[4];
MessageQueue observer_queue;
SchedClient observer_client;

void sched_observer(void *argument)
{
    for (;;) {
        OSMesg message = 0;
        osRecvMesg(&observer_queue, &message, MESG_BLOCK);
        port_log("scenario: %s %u at retrace %u: current %s next %s black %u frozen %u\n", name_of(argument),
                 static_cast<unsigned>(message), sched_retrace_count(), shown_name(osViGetCurrentFramebuffer()),
                 shown_name(osViGetNextFramebuffer()), vi_is_black(),
                 (osDpGetStatus() & DP_STATUS_FROZEN) ? 1u : 0u);
    }
}

void sched_add_observer()
{
    osCreateMesgQueue(&observer_queue, observer_slots, 4);
    osScAddClient(&scheduler, &observer_client, &observer_queue, 1, SC_RETRACE_CLIENT);
    make("O", sched_observer, 11);
}

// A: the audio thread (rate 2): three audio tasks, each sent to the command
// queue, started by a yield request when the audio timer wakes the thread.
constexpr int kAudioTasks = 3;
constexpr OSMesg kAudioDone = 77;
OSMesg audio_slots[4];
MessageQueue audio_queue;
SchedClient audio_client;
SchedTask audio_tasks[kAudioTasks];

void sched_audio(void *argument)
{
    for (int k = 0; k < kAudioTasks; k++) {
        SchedTask &task = audio_tasks[k];
        task = SchedTask{};
        task.list.type = RSP_TASK_AUDIO;
        task.flags = OS_SC_NEEDS_RSP;
        task.client = &audio_client;
        task.msgQ = &audio_queue;
        task.msg = kAudioDone;
        osSendMesg(osScGetCmdQ(&scheduler), reinterpret_cast<uintptr_t>(&task), MESG_BLOCK);
        OSMesg message = 0;
        while (message != SC_AUDIO_TIMER_MSG)
            osRecvMesg(&audio_queue, &message, MESG_BLOCK);
        port_log("scenario: %s timer at count %u\n", name_of(argument), osGetCount());
        osSendMesg(&scheduler.interruptQ, SC_YIELD_MSG, MESG_BLOCK);
        while (message != kAudioDone)
            osRecvMesg(&audio_queue, &message, MESG_BLOCK);
        port_log("scenario: %s task %d done at count %u, retrace %u\n", name_of(argument), k, osGetCount(),
                 sched_retrace_count());
    }
    // Nothing is waiting now: no more timer messages may come.
    OSMesg message = 0;
    osRecvMesg(&audio_queue, &message, MESG_BLOCK);
    port_log("scenario: %s unexpected message %u\n", name_of(argument), static_cast<unsigned>(message));
}

void sched_add_audio()
{
    osCreateMesgQueue(&audio_queue, audio_slots, 4);
    osScAddClient(&scheduler, &audio_client, &audio_queue, 2, 1);
    make("A", sched_audio, 12);
}

void boot_sched_level()
{
    sched_start(0x4);
    sched_add_observer();
    make("M", sched_frames, 10);
}

void boot_sched_front_end()
{
    sched_start(0x10);
    sched_add_observer();
    make("M", sched_frames, 10);
}

void boot_sched_audio()
{
    sched_start(0x4);
    sched_add_audio();
}

void boot_sched_yield()
{
    sched_start(0x10);
    sched_add_audio();
    make("M", sched_frames, 10);
}

// L: loads every level file (0-59) into the pool's free part and notes its
// size; the -v -v log shows the PI pieces.
void load_levels(void *argument)
{
    uint8_t *destination = pool_start() + PORT_POOL_WORKSPACE;
    for (int32_t level = 0; level < LEVEL_COUNT; level++) {
        uint32_t size = 0;
        uint32_t start = osGetCount();
        load_level_file(level, destination, &size);
        port_log("scenario: %s level %d size %u in %u counts\n", name_of(argument), level, size,
                 osGetCount() - start);
    }
}

void boot_load_levels()
{
    pool_reset();
    pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    make("L", load_levels, 10);
}

// The game's own boot; a watcher takes the title's first frame as the world
// map would take a chosen level: levelno from PORT_LEVEL, loop_done 0x2000.
// With HARNESS_REPLAY_AFTER=N it then asks for the action replay (loop_done
// 0x40) after N frames of play, as the results' replay choice does.
constexpr uint64_t kTitleMode = 0x10;
constexpr uint64_t kPlayLevelMode = 0x2000;
constexpr uint64_t kPlayMode = 0x4, kReplayMode = 0x40;
int64_t env_number(const char *name, int64_t fallback);
constexpr uint64_t kWatchCounts = kCountsPerMs;
GameThread level_watcher;
MessageQueue level_watch_queue;
OSMesg level_watch_slot[1];
GameTimer level_watch_timer;

void watch_for_title(void *)
{
    const char *text = getenv("PORT_LEVEL");
    int32_t level = text ? atoi(text) : 0;
    osSetTimer(&level_watch_timer, kWatchCounts, kWatchCounts, &level_watch_queue, 1);
    for (;;) {
        OSMesg message = 0;
        osRecvMesg(&level_watch_queue, &message, MESG_BLOCK);
        if (game_mode == kTitleMode && loop_done == 0) {
            levelno = level;
            loop_done = kPlayLevelMode;
            port_log("scenario: level %d chosen at the title's frame %u\n", level, modeFrameCount);
            break;
        }
    }
    const int64_t replay_after = env_number("HARNESS_REPLAY_AFTER", -1);
    while (replay_after >= 0) {
        OSMesg message = 0;
        osRecvMesg(&level_watch_queue, &message, MESG_BLOCK);
        if (game_mode == kPlayMode && loop_done == 0 && modeFrameCount >= replay_after) {
            loop_done = kReplayMode;
            port_log("scenario: the action replay asked for at play's frame %u\n", modeFrameCount);
            break;
        }
    }
    stop_timer(&level_watch_timer);
}

void boot_level()
{
    level_script_open();
    n64_boot();
    osCreateMesgQueue(&level_watch_queue, level_watch_slot, 1);
    osCreateThread(&level_watcher, 9, watch_for_title, nullptr, nullptr, 20);
    osStartThread(&level_watcher);
}

// ---- The recorder: a live run's movie files ----
// polls.csv: a line per controller read with the game's mode, frame, random
// state and followed point when the read starts and the pad it handed out;
// counter_reads.csv and audio_reads.csv: the live answers with the key's own
// address (audio + 8, the caller's return address); save_starts.csv: the read
// after which each save command went; switches.csv and checkpoints.csv: each
// mode switch after its read, with the state to put back before the next;
// pad_sets.csv: each value a read set in the game besides the pad (the
// scripted level, a typed letter's wheel angle, a hurried flight).
// clock_reads.csv: each clock value the game read ("READ,KIND,VALUE", kind
// 0 the count, 1 the time, the value in hexadecimal), so a run recorded on
// the host's clock replays with the same seeds and time stamps.

struct Recorder {
    FILE *polls, *counters, *audio, *saves, *switches, *checkpoints, *pad_sets, *clocks;
    uint32_t reads;
    int pending;            // a read started whose line is not written yet
    uint32_t retraces, frame, random;
    uint64_t mode;
    int32_t point[3];
};

Recorder recorder;

FILE *record_open(const std::string &folder, const char *name)
{
    std::string path = folder + "/" + name;
    FILE *file = fopen(path.c_str(), "w");
    if (!file) {
        int saved = errno;
        struct stat info;
        if (stat(folder.c_str(), &info) != 0 && errno == ENOENT)
            port_fatal("record: the folder %s does not exist; make it first", folder.c_str());
        port_fatal("record: can't write %s (%s)", path.c_str(), strerror(saved));
    }
    return file;
}

uint32_t record_key_address(const char *key)
{
    return static_cast<uint32_t>(strtoul(key + 5, nullptr, 16));
}

void record_write_read(uint32_t pad)
{
    recorder.pending = 0;
    fprintf(recorder.polls, "%u,0,%u,%u,%llx,%x,%x,%x,%x,%x\n", recorder.reads, recorder.retraces, recorder.frame,
            static_cast<unsigned long long>(recorder.mode), pad, recorder.random,
            static_cast<uint32_t>(recorder.point[0]), static_cast<uint32_t>(recorder.point[1]),
            static_cast<uint32_t>(recorder.point[2]));
}

// A read the game never collected hands out nothing.
void record_read_start()
{
    if (recorder.pending)
        record_write_read(0);
    recorder.pending = 1;
    recorder.reads++;
    recorder.retraces = n64_vi_message_count();
    recorder.frame = levelFrameCount;
    recorder.mode = game_mode;
    recorder.random = randomSeed;
    memcpy(recorder.point, chaseCamera.followed, sizeof recorder.point);
}

void record_read_pad(uint16_t buttons, int8_t stick_x, int8_t stick_y)
{
    if (recorder.pending)
        record_write_read(static_cast<uint32_t>(buttons) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(stick_x)) << 8 | static_cast<uint8_t>(stick_y));
}

void record_counter(const char *key, uint32_t level_timer, uint32_t retraces)
{
    fprintf(recorder.counters, "%u,%X,%u,%u\n", recorder.reads, record_key_address(key), level_timer, retraces);
}

void record_audio(int32_t kind, const char *key, int32_t value)
{
    fprintf(recorder.audio, "%u,%X,%d,%d\n", recorder.reads, record_key_address(key) + 8, kind, value);
}

void record_pad_set(int32_t kind, uint32_t value)
{
    fprintf(recorder.pad_sets, "%u,%d,%x\n", recorder.reads, kind, value);
}

void record_clock(int32_t kind, uint64_t value)
{
    fprintf(recorder.clocks, "%u,%d,%llx\n", recorder.reads, kind, static_cast<unsigned long long>(value));
}

void record_save_start()
{
    fprintf(recorder.saves, "%u\n", recorder.reads);
}

void record_put_u32(uint8_t *at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

void record_mode_switch(uint64_t mode)
{
    fprintf(recorder.switches, "%u,%llx\n", recorder.reads, static_cast<unsigned long long>(mode));
    uint8_t blob[1404] = {};
    memcpy(blob, players, sizeof players);
    for (int i = 0; i < 4; i++)
        native_swap_eeprom(blob + i * PLAYER_RECORD_BYTES, 0, PLAYER_RECORD_BYTES);
    const uint16_t *times = &levelTimes[0][0];
    for (int i = 0; i < 64; i++) {
        blob[1024 + 2 * i] = static_cast<uint8_t>(times[i] >> 8);
        blob[1024 + 2 * i + 1] = static_cast<uint8_t>(times[i]);
    }
    const uint16_t *best = &eepromTimeBlocks[0][0];
    for (int i = 0; i < 120; i++) {
        blob[1152 + 2 * i] = static_cast<uint8_t>(best[i] >> 8);
        blob[1152 + 2 * i + 1] = static_cast<uint8_t>(best[i]);
    }
    record_put_u32(blob + 1392, static_cast<uint32_t>(levelno));
    blob[1396] = playerNumber;
    record_put_u32(blob + 1400, randomSeed);
    fprintf(recorder.checkpoints, "%u,%llx,", recorder.reads + 1, static_cast<unsigned long long>(mode));
    for (uint8_t byte : blob)
        fprintf(recorder.checkpoints, "%02X", byte);
    fputc('\n', recorder.checkpoints);
}

const ReplayTap record_tap = {record_read_start, record_read_pad,    record_counter, record_audio,
                              record_save_start, record_mode_switch, nullptr,        record_pad_set,
                              record_clock};

void record_close()
{
    if (recorder.pending)
        record_write_read(0);
    for (FILE *file : {recorder.polls, recorder.counters, recorder.audio, recorder.saves, recorder.switches,
                       recorder.checkpoints, recorder.pad_sets, recorder.clocks})
        fclose(file);
}

void record_start(const char *folder)
{
    recorder.polls = record_open(folder, "polls.csv");
    recorder.counters = record_open(folder, "counter_reads.csv");
    recorder.audio = record_open(folder, "audio_reads.csv");
    recorder.saves = record_open(folder, "save_starts.csv");
    recorder.switches = record_open(folder, "switches.csv");
    recorder.checkpoints = record_open(folder, "checkpoints.csv");
    recorder.pad_sets = record_open(folder, "pad_sets.csv");
    recorder.clocks = record_open(folder, "clock_reads.csv");
    replay_set_tap(&record_tap);
    atexit(record_close);
}

// B: loads the two sound banks through the ROM loader (LZSS, 2^13 ring) into
// the audio heap, converts them and prints every sound of bank 0.
void audio_banks(void *argument)
{
    static const char *const rows[2][3] = {{"music_ctl", "music_tbl", "music"}, {"sfx_ctl", "sfx_tbl", "effects"}};
    load_add_area(audioHeapArea, AUDIO_HEAP_SIZE);
    uint8_t *at = audioHeapArea;
    for (const auto &row : rows) {
        const RomSegment *ctl = native_find_segment_named(row[0]);
        const RomSegment *tbl = native_find_segment_named(row[1]);
        uint32_t size = ctl->end - ctl->start;
        widen_load(ctl->start, at, &size, 13, 0, 2);
        alBnkfNew(at, int32_t(tbl->start), int32_t(size), row[2]);
        const AudioBank *bank = audio_bank_get(at, 0);
        port_log("scenario: %s %s size %u rate %d instruments %d\n", name_of(argument), row[0], size,
                 bank->sample_rate, bank->instrument_count);
        for (int i = -1; i < bank->instrument_count; ++i) {
            const AudioInstrument *instrument = i < 0 ? bank->percussion : bank->instruments[i];
            if (!instrument)
                continue;
            for (int k = 0; k < instrument->sound_count; ++k) {
                const AudioSound *s = instrument->sounds[k];
                const AudioWaveTable *w = s->wave_table;
                const AudioKeyMap *m = s->key_map;
                const auto *loop = static_cast<const AudioAdpcmLoop *>(w->loop);
                port_log("scenario: %s %s sound %d.%d: wave %p %d %d %d loop %d %d %d %d book %d %d %d keys %d %d "
                         "%d %d %d env %d %d %d\n",
                         name_of(argument), row[0], i, k, (const void *)w, w->type, w->base, w->length,
                         loop ? loop->start : -1, loop ? loop->end : -1, loop ? loop->count : 0,
                         loop && w->type == AL_ADPCM_WAVE ? loop->state[3] : 0, w->book ? w->book->order : -1,
                         w->book ? w->book->predictors : -1, w->book ? al_book_coefficients(w->book)[5] : 0,
                         m->velocity_min, m->velocity_max, m->key_min, m->key_max, m->key_base,
                         s->envelope->attack_time, s->envelope->decay_time, s->envelope->decay_volume);
            }
        }
        at += (size + 15) & ~15u;
    }
}

void boot_audio_banks()
{
    make("B", audio_banks, 10);
}

// S: the level set-up on the real pool. PORT_LEVEL picks the level (0); the
// set-up's inputs come from HARNESS_LOOP_DONE, HARNESS_DEMO_INDEX,
// HARNESS_LEVEL_KIND, HARNESS_VEHICLE and HARNESS_SAVE (a save given), the
// free camera from the program's own option. Prints a line per built record.
int64_t env_number(const char *name, int64_t fallback)
{
    const char *text = getenv(name);
    return text && *text ? strtoll(text, nullptr, 0) : fallback;
}

void print_triangle(const char *head, const CollisionTriangle *t)
{
    port_log("level-setup: %s (%d,%d,%d) (%d,%d,%d) (%d,%d,%d) angle %u side %u event %u owner %u tag %u key %u "
             "source %u axis %u\n",
             head, t->vertex[0][0], t->vertex[0][1], t->vertex[0][2], t->vertex[1][0], t->vertex[1][1],
             t->vertex[1][2], t->vertex[2][0], t->vertex[2][1], t->vertex[2][2], t->angle, t->solidSide,
             t->eventByte, t->ownerIndex, t->tag, t->triggerKey, t->sourceKind, t->majorAxis);
}

void print_bytes(const char *head, const uint8_t *bytes, int count)
{
    char text[512];
    int used = snprintf(text, sizeof text, "%s", head);
    for (int i = 0; i < count && used < (int)sizeof text - 8; i++)
        used += snprintf(text + used, sizeof text - used, " %u", bytes[i]);
    port_log("level-setup: %s\n", text);
}

// A command's second word as printed: a texture image's loaded address as
// the directory index listed there.
unsigned printed_operand(const GfxCommand &c)
{
    if (((c.w0 >> 24) & 0xFF) == 0xFD) {
        const int32_t index = loaded_texture_index(reinterpret_cast<const void *>(c.w1));
        if (index >= 0)
            return (unsigned)index;
    }
    return (unsigned)c.w1;
}

void print_level()
{
    const LevelState &l = levelState;
    port_log("level-setup: grids %d %d %d %d / %d %d %d %d / %d %d %d %d base %.1f class %u\n", l.objectGrid.cols,
             l.objectGrid.rows, l.objectGrid.cellWidth, l.objectGrid.cellDepth, l.terrainGrid.cols,
             l.terrainGrid.rows, l.terrainGrid.cellWidth, l.terrainGrid.cellDepth, l.wallGrid.cols,
             l.wallGrid.rows, l.wallGrid.cellWidth, l.wallGrid.cellDepth, l.baseValue, (unsigned)levelLayerMode);
    port_log("level-setup: bounds %d %d %d %d\n", l.bounds[0], l.bounds[1], l.bounds[2], l.bounds[3]);
    const int32_t cells = l.wallGrid.cols * l.wallGrid.rows;
    for (int layer = 0; layer < 2; layer++) {
        for (int32_t cell = 0; cell < cells; cell++) {
            for (CollisionTriangle *t = wallGrid[layer][cell]; t < wallGrid[layer][cell + 1]; t++) {
                char head[48];
                snprintf(head, sizeof head, "wall %d cell %d", layer + 1, cell);
                print_triangle(head, t);
            }
        }
    }
    for (WallKind *k = D_803BD310; k < wallKindsEnd; k++) {
        char head[64];
        snprintf(head, sizeof head, "kind %d id %u tris %u keys", (int)(k - D_803BD310), (k->word >> 16) & 0xFF,
                 k->word >> 24);
        print_bytes(head, k->keys, k->keyCount);
        for (uint32_t j = 0; j < k->word >> 24; j++)
            print_triangle("kind triangle", k->triangles[j]);
    }
    for (TriggerRecord *r = triggerRecords; r < triggerRecordsEnd; r++) {
        char head[96];
        snprintf(head, sizeof head, "trigger %d owner %u mode %u count %u keys", (int)(r - triggerRecords),
                 r->ownerKey, r->mode, r->count);
        print_bytes(head, r->keys, r->triangleCount);
        print_bytes("trigger extra", r->extra, r->extraCount);
        print_bytes("trigger data", r->data, r->mode ? 2 * r->count : 24 * r->count + 4);
    }
    for (CollisionTriangle *t = modelTriangles; t < modelTrianglesEnd; t++)
        print_triangle("model triangle", t);
    const int32_t terrain = l.terrainGrid.cols * l.terrainGrid.rows;
    for (int32_t cell = 0; cell < terrain; cell++)
        port_log("level-setup: terrain cell %d triangles %d\n", cell,
                 (int)((terrainCells[cell + 1] - 4 - terrainCells[cell]) / 20));
    port_log("level-setup: floor buffers %d\n", (int)(floorMatrixBuffers[1] - floorMatrixBuffers[0]));
    for (FloorTriangle *t = floorTrianglesStart; t < floorTrianglesEnd; t++)
        port_log("level-setup: floor (%d,%d,%d) (%d,%d,%d) (%d,%d,%d) surface %u\n", t->vertex[0][0],
                 t->vertex[0][1], t->vertex[0][2], t->vertex[1][0], t->vertex[1][1], t->vertex[1][2],
                 t->vertex[2][0], t->vertex[2][1], t->vertex[2][2], t->surface);
    port_log("level-setup: ambient %u\n", ambientLight);
    for (LightZone *z = lightZones; z < lightZonesEnd; z++) {
        char head[128];
        snprintf(head, sizeof head, "light %d %d %d %d mode %u building %u light %u active %u keys", z->x, z->y,
                 z->z, z->radius, z->mode, z->building, z->light, z->active);
        print_bytes(head, z->keys, z->keyCount);
    }
    for (PathBlocker *b = pathBlockers; b->level != 0xFF; b++)
        port_log("level-setup: blocker level %u (%d,%d,%d) (%d,%d,%d) (%d,%d,%d) (%d,%d,%d)\n", b->level,
                 b->corner[0][0], b->corner[0][1], b->corner[0][2], b->corner[1][0], b->corner[1][1],
                 b->corner[1][2], b->corner[2][0], b->corner[2][1], b->corner[2][2], b->corner[3][0],
                 b->corner[3][1], b->corner[3][2]);
    for (int32_t kind = 0; kind < VEHICLE_TABLE_KINDS; kind++) {
        const DiggerInstance *inst = digger_instance(kind);
        if (inst)
            port_log("level-setup: spawn digger %d at %d %d %d heading %d length 0\n", kind, inst->position[0],
                     inst->position[1], inst->position[2], inst->state.heading);
    }
    if (carrier.spawned)
        port_log("level-setup: spawn carrier %d at %d 0 %d heading %u length %d\n", carrier.targetSpeed,
                 carrier.startX, carrier.startZ, carrier.inst.state.heading, carrier.pathLength);
    if (object254.spawned)
        port_log("level-setup: spawn object254 254 points %u bytes\n",
                 object254.inst.model->spheres - object254.inst.model->points);
    const int32_t third = set_start_view();
    port_log("level-setup: start kind %u view %d %d %d\n", l.startDiggerKind, chaseCamera.distance,
             chaseCamera.heightOffset, third);
    port_log("level-setup: present carrier %u setpiece %u object254 %u kind flag %u\n", l.carrierPresent,
             l.setpiecePresent, l.object254Present, l.kindFlag);
    uint8_t *header = l.header;
    port_log("level-setup: hints %d bytes beacons %u\n", (int)(l.hintRecordsEnd - l.hintRecords), beaconCount);
    const GfxCommand *area = reinterpret_cast<const GfxCommand *>(header + level_word(header, 30));
    const GfxCommand *end = reinterpret_cast<const GfxCommand *>(header + level_word(header, 33));
    for (const GfxCommand *c = area; c < end; c++) {
        bool call = ((c->w0 >> 24) & 0xFF) == 0x06 && c >= levelHeaderLayers[0];
        if (call)
            port_log("level-setup: list %d call +%d\n", (int)(c - area),
                     (int)(reinterpret_cast<const GfxCommand *>(c->w1) - area));
        else
            port_log("level-setup: list %d %08X %08X\n", (int)(c - area), (unsigned)c->w0, printed_operand(*c));
    }
    update_player_zone(header);
    port_log("level-setup: zone height %d zone3000 %u object254 zone %d\n", chaseCamera.baseHeight, chaseCamera.highView,
             find_object254_zone_height(header));
}

void level_setup(void *argument)
{
    (void)argument;
    levelno = (int32_t)env_number("PORT_LEVEL", 0);
    levelKind = (uint32_t)env_number("HARNESS_LEVEL_KIND", levelno >= 0 && levelno < LEVEL_COUNT ? levelInfo[levelno].kind : 0);
    loop_done = (uint64_t)env_number("HARNESS_LOOP_DONE", 0x4);
    demoIndex = (int32_t)env_number("HARNESS_DEMO_INDEX", 0);
    chosenDiggerKind = (uint8_t)env_number("HARNESS_VEHICLE", 1);
    // HARNESS_GHOST_KIND: a best run in that kind was kept and its ghost is
    // replayed, so the level loads the ghost's model.
    const int64_t ghost_kind = env_number("HARNESS_GHOST_KIND", -1);
    if (ghost_kind >= 0) {
        ghost_reset();
        const uint8_t driven = chosenDiggerKind;
        chosenDiggerKind = (uint8_t)ghost_kind;
        keep_ghost_run(1000);
        start_ghost_replay();
        chosenDiggerKind = driven;
    }
    static uint8_t save[LEVEL_SAVE_SIZE];
    uint8_t *header = load_level_at_pool_top(levelno);
    setup_level(header, env_number("HARNESS_SAVE", 0) ? save : nullptr);
    if (levelState.ghostList) {
        const GfxCommand *c = reinterpret_cast<const GfxCommand *>(levelState.ghostList);
        for (int i = 0; i < 4096; i++, c++) {
            port_log("level-setup: ghost list %d %08X %08X\n", i, (unsigned)c->w0, printed_operand(*c));
            if (c->w0 == 0xB8000000)
                break;
        }
    }
    // The player's place for the zone queries (the driver's spawn published his).
    playerX = (int32_t)env_number("HARNESS_PLAYER_X", 0);
    playerZ = (int32_t)env_number("HARNESS_PLAYER_Z", 0);
    print_level();
}

void boot_level_setup()
{
    pool_reset();
    pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    make("S", level_setup, 10);
}

// D: the level's culling and drawing on the real scheduler. After the set-up
// (as in S) and reset_visible_cells(HARNESS_CULL_DELAY), HARNESS_CULL_STEPS
// culling steps, each printed with the range
// stack, the sorted cells and their end mark, and the cell tests run so far; then
// HARNESS_DRAW_FRAMES frames of draw_level, each list printed.
void print_draw_list(int frame, const char *name, const GfxCommand *list, const GfxCommand *area)
{
    for (int i = 0;; i++) {
        const GfxCommand &c = list[i];
        if (((c.w0 >> 24) & 0xFF) == 0x06)
            port_log("level-draw: frame %d %s %d call +%d\n", frame, name, i,
                     (int)(reinterpret_cast<const GfxCommand *>(c.w1) - area));
        else
            port_log("level-draw: frame %d %s %d %08X %08X\n", frame, name, i, (unsigned)c.w0, printed_operand(c));
        if (c.w0 == 0xB8000000)
            return;
    }
}

// Level PORT_LEVEL loaded, set up and its pool carved, as a kind-1 level
// in play; returns its header.
uint8_t *load_level_to_draw()
{
    levelno = (int32_t)env_number("PORT_LEVEL", 0);
    levelKind = 1;
    loop_done = 0x4;
    uint8_t *header = load_level_at_pool_top(levelno);
    setup_level(header, nullptr);
    carve_level_pool();
    return header;
}

void level_draw(void *argument)
{
    (void)argument;
    uint8_t *header = load_level_to_draw();
    alignas(16) static GfxCommand test_list[2] = {{0xE8000000, 0}, {0xB8000000, 0}};
    alignas(16) static uint8_t vertices[128];
    reset_visible_cells((int32_t)env_number("HARNESS_CULL_DELAY", 0));
    const int steps = (int)env_number("HARNESS_CULL_STEPS", 12);
    for (int step = 0; step < steps; step++) {
        cull_level_cells(header, test_list, vertices, (int32_t)sizeof test_list);
        char text[1200];
        int used = snprintf(text, sizeof text, "cull %d: stack", step);
        for (int i = 0; i < levelDraw.stackTop; i++)
            used += snprintf(text + used, sizeof text - used, " (%u,%u,%u,%u)", levelDraw.stack[i][0],
                             levelDraw.stack[i][1], levelDraw.stack[i][2], levelDraw.stack[i][3]);
        used += snprintf(text + used, sizeof text - used, " sorted");
        int i = 0;
        for (; i < VISIBLE_CELL_SLOTS - 1 && levelDraw.sorted[i] >= 0; i++)
            used += snprintf(text + used, sizeof text - used, " %d", levelDraw.sorted[i]);
        used += snprintf(text + used, sizeof text - used, " end %d tests %u box", levelDraw.sorted[i],
                         levelDraw.cellTests);
        for (int v = 0; v < 8; v++) {
            int16_t xyz[3];
            memcpy(xyz, vertices + 16 * v, sizeof xyz);
            used += snprintf(text + used, sizeof text - used, " (%d,%d,%d)", xyz[0], xyz[1], xyz[2]);
        }
        port_log("level-draw: %s\n", text);
    }
    const GfxCommand *area = reinterpret_cast<const GfxCommand *>(header + level_word(header, 30));
    alignas(16) static GfxCommand always[ALWAYS_LIST_COMMANDS];
    const int frames = (int)env_number("HARNESS_DRAW_FRAMES", 3);
    for (int frame = 0; frame < frames; frame++) {
        GfxCommand **lists = levelLayerLists[frame & 1];
        draw_level(lists[0], lists[1], lists[2], lists[3], always);
        for (int layer = 0; layer < 4; layer++) {
            char name[16];
            snprintf(name, sizeof name, "layer%d", layer);
            print_draw_list(frame, name, lists[layer], area);
        }
        print_draw_list(frame, "always", always, area);
    }
}

void boot_level_draw()
{
    pool_reset();
    pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    sched_start(0x4);
    make("D", level_draw, 10);
}

// F: the level drawn on screen under a fixed camera. After the set-up (as in
// D), each frame runs one culling step and draw_level, then a top-level list
// of the level frame's head, matrices, fill, camera and layer steps (no sky,
// vehicles or HUD), sent as a frame task (slot 3, tag 1234, swap) and waited
// for; "level-draw: frame K done at retrace R" follows each.
constexpr float kDrawEye[3] = {1024.0f, 400.0f, -800.0f};
constexpr float kDrawAt[3] = {1024.0f, -100.0f, 1024.0f};
constexpr float kDrawFieldOfView = 45.0f;
constexpr float kDrawFar = 10000.0f;
constexpr uint32_t kDrawFill = 0x00010001;

GfxCommand *draw_word(GfxCommand *p, uint32_t w0, uint64_t w1)
{
    *p++ = GfxCommand{w0, w1};
    return p;
}

GfxCommand *draw_segment(GfxCommand *p, int segment, const void *address)
{
    return draw_word(p, 0xBC000006u | static_cast<uint32_t>(segment * 4) << 8, gfx_host_address(address));
}

GfxCommand *draw_layer_pair(GfxCommand *p, int parity, int layer, uint32_t geometry)
{
    p = draw_word(p, 0xB6000000, 0xFFFFFFFF);
    if (geometry)
        p = draw_word(p, 0xB7000000, geometry);
    if (levelLayerLists[parity][layer])
        p = draw_word(p, 0x06000000, gfx_host_address(levelLayerLists[parity][layer]));
    return draw_word(p, 0x06000000, gfx_host_address(level_static_layer_list(layer)));
}

void level_draw_frames(void *argument)
{
    (void)argument;
    load_level_to_draw();
    load_static_area();
    alignas(64) static uint16_t depth[320 * 240];
    depthBuffer = depth;
    uint16_t norm = 0;
    Mtx projection;
    guPerspective(&projection, &norm, kDrawFieldOfView, 4.0f / 3.0f, 10.0f, kDrawFar, 1.0f);
    const int frames = (int)env_number("HARNESS_DRAW_FRAMES", 30);
    for (int k = 0; k < frames; k++) {
        const int parity = k & 1;
        frameParity = static_cast<uint8_t>(parity);
        modeFrameCount = static_cast<uint32_t>(k);
        GfxFrame *frame = &gfxFrames[parity];
        // The culling test reads the first area's projection and view.
        for (GfxFrame *f : {&gfxFrames[0], frame}) {
            memcpy(gfx_frame_at(f, GFX_FRAME_PROJECTION), &projection, sizeof projection);
            guLookAt(reinterpret_cast<Mtx *>(gfx_frame_at(f, GFX_FRAME_CAMERA)), kDrawEye[0], kDrawEye[1],
                     kDrawEye[2], kDrawAt[0], kDrawAt[1], kDrawAt[2], 0.0f, 1.0f, 0.0f);
            memcpy(gfx_frame_at(f, GFX_FRAME_VISIBILITY), gfx_frame_at(f, GFX_FRAME_CAMERA), sizeof(Mtx));
        }
        run_level_cell_test();
        draw_level_layers(frame);
        *reinterpret_cast<GfxCommand *>(gfx_frame_at(frame, GFX_FRAME_BUILDINGS_C)) = GfxCommand{0xB8000000, 0};
        guTranslate(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_IDENTITY)), 0.0f, 0.0f, 0.0f);
        guOrtho(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_ORTHO)), 0.0f, 319.0f, 239.0f, 0.0f,
                -20000.0f, 20000.0f, 1.0f);
        guOrtho(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_ORTHO_LARGE)), 0.0f, 1279.0f, 959.0f, 0.0f,
                -20000.0f, 20000.0f, 1.0f);
        memset(gfx_frame_at(frame, GFX_FRAME_LOOKAT), 0, 32);

        GfxCommand *p = frame->list;
        p = draw_segment(p, 0, nullptr);
        p = draw_segment(p, 2, frame);
        p = draw_segment(p, 1, level_data_address());
        p = draw_word(p, 0x06000000, gfx_host_address(port_regions.setup60));
        p = draw_word(p, 0x06000000, gfx_host_address(port_regions.setup10));
        p = draw_word(p, 0xE7000000, 0);
        p = draw_word(p, 0xBA001402, 0x300000);
        p = draw_word(p, 0xB6000000, 1);
        p = draw_word(p, 0xFE000000, gfx_host_address(depthBuffer));
        p = draw_word(p, 0xFF10013F, gfx_host_address(depthBuffer));
        p = draw_word(p, 0xF7000000, 0xFFFCFFFC);
        p = draw_word(p, 0xF64FC3BC, 0);
        p = draw_word(p, 0xFF10013F, gfx_host_address(frameBuffers[parity]));
        // No sky: the level's colour from row 0.
        p = draw_word(p, 0xE7000000, 0);
        p = draw_word(p, 0xBA001402, 0x300000);
        p = draw_word(p, 0xF7000000, kDrawFill);
        p = draw_word(p, 0xE7000000, 0);
        p = draw_word(p, 0xF64FC3BC, 0);
        p = draw_word(p, 0xE7000000, 0);
        p = draw_word(p, 0x03840010, seg2_address(GFX_FRAME_LOOKAT));
        p = draw_word(p, 0x03820010, seg2_address(GFX_FRAME_LOOKAT + 0x10));
        p = draw_word(p, 0x01030040, seg2_address(GFX_FRAME_PROJECTION));
        p = draw_word(p, 0x01010040, seg2_address(GFX_FRAME_CAMERA));
        p = draw_word(p, 0x01020040, seg2_address(GFX_FRAME_IDENTITY));
        p = draw_word(p, 0xB4000000, norm);
        p = draw_word(p, 0xBA000602, 0);
        for (uint32_t offset : {0x04u, 0x0Cu, 0x14u, 0x1Cu})
            p = draw_word(p, 0xBC000004u | offset << 8, offset < 0x10 ? 3 : 0xFFFD);
        p = draw_segment(p, 8, level_segment8_address());
        p = draw_layer_pair(p, parity, 0, 0);
        p = draw_layer_pair(p, parity, 1, 1);
        p = draw_word(p, 0xB6000000, 0xFFFFFFFF);
        p = draw_word(p, 0xB7000000, 0x102205);
        p = draw_word(p, 0x06000000, seg2_address(GFX_FRAME_BUILDINGS_C));
        p = draw_word(p, 0xE7000000, 0);
        p = draw_segment(p, 10, bending_floor_data(parity));
        p = draw_word(p, 0xE7000000, 0);
        p = draw_word(p, 0xB7000000, 0x2205);
        p = draw_word(p, 0xBA001402, 0);
        p = draw_word(p, 0xFCFFFFFF, 0xFFFE793C);
        p = draw_word(p, 0x06000000, seg2_address(GFX_FRAME_LEVEL_LAYERS));
        p = draw_layer_pair(p, parity, 2, 1);
        p = draw_layer_pair(p, parity, 3, 1);
        p = draw_word(p, 0xE9000000, 0);
        p = draw_word(p, 0xB8000000, 0);
        osWritebackDCache(frame, sizeof *frame);
        send_gfx_task(frame->list, static_cast<int32_t>(p - frame->list), 3, 1, 1234, 1);
        wait_gfx_task(1234);
        port_log("level-draw: frame %d done at retrace %u\n", k, sched_retrace_count());
    }
}

void boot_level_draw_frames()
{
    pool_reset();
    pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    sched_start(0x4);
    make("F", level_draw_frames, 10);
}

// ---- Saves: the real save thread on the --save file ----
// HARNESS_SAVE_RUN picks the run: 1 makes and saves a game (name "ANNA",
// level 3 at state 2 with vehicle 4 in 456 tenths), 2 reads it back and
// restores the note image, 3 stops a save after commands 20 and 7. Each
// prints "scenario: " lines with the replies and the bytes read.

GameThread save_main_thread;
uint8_t save_main_stack[0x4000];

int32_t save_send(uint32_t word)
{
    osSendMesg(&pakCommandQ, word | PAK_REPLY, MESG_BLOCK);
    OSMesg reply = 0;
    osRecvMesg(&pakToGameMessageQ, &reply, MESG_BLOCK);
    port_log("scenario: command %u replied %d\n", word & 0xFF, static_cast<int32_t>(reply));
    return static_cast<int32_t>(reply);
}

void save_print_bytes(const char *what, const uint8_t *bytes, int count)
{
    std::string text;
    char hex[4];
    for (int i = 0; i < count; i++) {
        snprintf(hex, sizeof hex, "%02X", bytes[i]);
        text += hex;
    }
    port_log("scenario: %s %s\n", what, text.c_str());
}

void save_main(void *)
{
    const int run = static_cast<int>(env_number("HARNESS_SAVE_RUN", 1));
    game_mode = 0x10;
    loop_done = 0x20000000000000ull;
    playerNumber = playerNumberAtStart = 0;
    init_controller();  // as at boot: the pak query answers on its queue
    pfs_handler_init();
    eepromMode = save_send(PAK_PRESENT) != 0;
    eepromPresent = save_send(PAK_EEPROM_PROBE);
    int32_t read = save_send(pak_word(PAK_READ_PLAYER, 0, 0));
    if (run == 1) {
        if (read == PAK_DAMAGED)
            player_new_game(0, 1, 1);
        memcpy(players[0], "ANNA\0\0\0\0", 8);
        osSendMesg(&pakCommandQ, pak_word(PAK_WRITE_PLAYER, 0, 0), MESG_BLOCK);
        save_send(pak_word(PAK_SEMAPHORE_DONE, 0, 0));
        players[0][PLAYER_LEVEL_STATE + 3] = 2;
        players[0][PLAYER_LEVEL_VEHICLE + 3] = 4;
        levelTimes[0][vehicleTimeSlot[4]] = 456;
        saveIt[0] = 4;
        levelno = 3;
        loop_done = 0x4000;
        save_dirty_players();
        port_log("scenario: saved\n");
    } else if (run == 2) {
        if (read == PAK_OK)
            port_log("scenario: restore replied %d\n", restore_from_ee());
        const uint8_t *record = players[0];
        port_log("scenario: name %.8s last level %u stars %u game state %u tokens %u\n",
                 reinterpret_cast<const char *>(record), record[PLAYER_CURRENT_LEVEL], record[PLAYER_STARS],
                 record[PLAYER_GAME_STATE], record[PLAYER_TOKENS]);
        save_print_bytes("states", record + PLAYER_LEVEL_STATE, LEVEL_COUNT);
        save_print_bytes("vehicles", record + PLAYER_LEVEL_VEHICLE, LEVEL_COUNT);
        save_print_bytes("level 3 times", eepromNoteImage + PAK_NOTE_TIMES + 32 * 3, 32);
        save_print_bytes("level 3 save", eepromNoteImage + PAK_NOTE_LEVEL_SAVES + 64 * level_save_number(3), 64);
    } else {
        osSendMesg(&pakCommandQ, pak_word(PAK_WRITE_SEMAPHORE, 0, 0), MESG_BLOCK);
        osSendMesg(&pakCommandQ, pak_word(PAK_WRITE_PLAYER, 0, 0), MESG_BLOCK);
        save_send(PAK_ACKNOWLEDGE);
        port_log("scenario: stopped\n");
    }
}

void boot_saves()
{
    eeprom_set_save_records(players[0]);
    osCreateScheduler(&scheduler, nullptr, 13, 2, 1);
    osCreateThread(&save_main_thread, 3, save_main, nullptr, save_main_stack + sizeof save_main_stack, 10);
    osStartThread(&save_main_thread);
}

// M: models loaded at the pool top and filed as instances, the building
// index and a building model moved. HARNESS_MODELS lists model ids,
// HARNESS_MODEL_INDEX a second-table index (-1 none), HARNESS_BUILDING a
// building model (-1 none), moved by HARNESS_MOVE "dx,dy,dz" with motion type
// HARNESS_MOTION. Offsets are printed from the pool's start.
void print_bytes_hex(const char *label, const uint8_t *p, uint32_t n)
{
    std::string text;
    char byte[3];
    for (uint32_t i = 0; i < n; i++) {
        snprintf(byte, sizeof byte, "%02x", p[i]);
        text += byte;
    }
    port_log("models: %s %s\n", label, text.c_str());
}

void print_vehicle_model(const char *what, int32_t id, VehicleModel *model, uint8_t *before)
{
    const uint8_t *base = pool_start();
    char words[19 * 11 + 1];
    int used = 0;
    for (int k = 0; k < 19; k++) {
        uint32_t v;
        memcpy(&v, reinterpret_cast<uint8_t *>(model) + 4 * k, 4);
        used += snprintf(words + used, sizeof words - used, " %u", v);
    }
    port_log("models: %s %d at +%ld (top was +%ld) top +%ld words%s\n", what, id,
             (long)(reinterpret_cast<uint8_t *>(model) - base), (long)(before - base), (long)(pool_top() - base),
             words);
}

void models_main(void *argument)
{
    (void)argument;
    levelKind = (uint32_t)env_number("HARNESS_LEVEL_KIND", 1);
    textureDirectoryLoaded = 0;
    load_texture_directory();
    const char *list = getenv("HARNESS_MODELS");
    std::string ids = list ? list : "0,8";
    for (size_t at = 0; at < ids.size();) {
        const size_t comma = ids.find(',', at);
        const int32_t id = (int32_t)strtol(ids.substr(at, comma - at).c_str(), nullptr, 0);
        uint8_t *before = pool_top();
        VehicleModel *model = load_model(id);
        print_vehicle_model("model", id, model, before);
        before = pool_top();
        MoveableGeometry *g = register_model_instance(id, 0, nullptr, nullptr, model);
        port_log("models: instance %d copy at +%ld (top was +%ld) top +%ld entries", id,
                 (long)(reinterpret_cast<uint8_t *>(g->listCopies[0]) - pool_start()), (long)(before - pool_start()),
                 (long)(pool_top() - pool_start()));
        for (int i = 0; i < 9; i++)
            port_log(" %ld/%ld", (long)(reinterpret_cast<uint8_t *>(g->lists[i]) - reinterpret_cast<uint8_t *>(model)),
                     (long)(reinterpret_cast<uint8_t *>(g->listCopies[i]) - pool_start()));
        port_log("\n");
        at = comma == std::string::npos ? ids.size() : comma + 1;
    }
    const int32_t index = (int32_t)env_number("HARNESS_MODEL_INDEX", -1);
    if (index >= 0) {
        uint8_t *before = pool_top();
        print_vehicle_model("index", index, load_model_by_index(index), before);
    }
    const int32_t building = (int32_t)env_number("HARNESS_BUILDING", -1);
    if (building < 0)
        return;
    load_building_model_index();
    Model *model = load_building_model(building);
    model->motionType = (uint16_t)env_number("HARNESS_MOTION", 0);
    int32_t move[3] = {0, 0, 0};
    if (const char *text = getenv("HARNESS_MOVE"))
        sscanf(text, "%d,%d,%d", &move[0], &move[1], &move[2]);
    translate_model(model, move[0], move[1], move[2]);
    print_bytes_hex("building", reinterpret_cast<uint8_t *>(model), model->listStart);
}

void boot_models()
{
    pool_reset();
    pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    make("M", models_main, 10);
}

// K: level PORT_LEVEL (2) set up as in S; model 0's walk (slot 1, speed 100,
// forever) animated HARNESS_FRAMES (60) frames on alternating parities, its
// two bones' words printed at frames 1, 30 and the last; a sphere
// (HARNESS_SPHERE x,y,z,r in collision units, key 0) resolved against the
// world, the window printed; model 8's collision triangles built through its
// bone 0 and printed.
void print_bone_words(int frame, const AnimationSlot &slot, const uint8_t *buffer)
{
    uint32_t w[32];
    memcpy(w, buffer, sizeof w);
    char text[512];
    int used = snprintf(text, sizeof text, "level-collision: frame %d key %u phase %.9g words", frame,
                        slot.keyIndex, (double)slot.phase);
    for (uint32_t v : w)
        used += snprintf(text + used, sizeof text - used, " %08X", v);
    port_log("%s\n", text);
}

void level_collision(void *argument)
{
    (void)argument;
    levelno = (int32_t)env_number("PORT_LEVEL", 2);
    levelKind = 1;
    loop_done = 0x4;
    setup_level(load_level_at_pool_top(levelno), nullptr);
    static AnimationSlot slots[ANIMATION_SLOTS];
    alignas(8) static uint8_t bones[2][512];
    init_model_matrices(slots, load_model(0), bones[0], bones[1], sizeof bones[0]);
    start_anim_slot(1, LOOP_FOREVER, slots);
    set_anim_slot_speed(1, 100, slots);
    const int frames = (int)env_number("HARNESS_FRAMES", 60);
    for (int frame = 1; frame <= frames; frame++) {
        frameParity = (uint8_t)(frame & 1);
        animate_model(slots, bones[frameParity], bones[frameParity ^ 1]);
        flush_matrix_copies();
        if (frame == 1 || frame == 30 || frame == frames)
            print_bone_words(frame, slots[1], bones[frameParity]);
    }
    int32_t sphere[4] = {16384, 80, 12740, 100};
    if (const char *text = getenv("HARNESS_SPHERE"))
        sscanf(text, "%d,%d,%d,%d", &sphere[0], &sphere[1], &sphere[2], &sphere[3]);
    DiggerState state = {};
    state.sphereDivisor = 1;
    modeFrameCount = 1;
    begin_digger_collision(sphere[0] * 4, sphere[1] * 4, sphere[2] * 4, nullptr, 0, 0, 0, 0, 0, 0, 0, &state);
    collide_sphere_with_world(sphere[0], sphere[1], sphere[2], sphere[3], 0, 1);
    port_log("level-collision: window %u %u touched %u\n", collision.deflectionLow, collision.deflectionHigh,
             collision.touched);
    VehicleModel *vehicle = load_model(8);
    static AnimationSlot slots8[ANIMATION_SLOTS];
    alignas(8) static uint8_t bones8[2][128];
    init_model_matrices(slots8, vehicle, bones8[0], bones8[1], sizeof bones8[0]);
    const uint8_t *source = reinterpret_cast<const uint8_t *>(vehicle) + vehicle->triangles;
    update_model_triangles(0, 0, 8, source, 0, slots8, bones8[0]);
    for (const CollisionTriangle *t = modelTriangles; t < modelTrianglesEnd; t++)
        port_log("level-collision: triangle group %u key %u (%d,%d,%d) (%d,%d,%d) (%d,%d,%d) angle %u side %u "
                 "source %u active %u\n",
                 t->groupKey, t->triggerKey, t->vertex[0][0], t->vertex[0][1], t->vertex[0][2], t->vertex[1][0],
                 t->vertex[1][1], t->vertex[1][2], t->vertex[2][0], t->vertex[2][1], t->vertex[2][2], t->angle,
                 t->solidSide, t->sourceKind, t->active);
}

void boot_level_collision()
{
    pool_reset();
    pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    make("K", level_collision, 10);
}

const Scenario scenarios[] = {
    {"idle", "no game threads: the loop runs retraces only", boot_idle},
    {"fatal", "a fatal error at boot", boot_fatal},
    {"crash", "SIGSEGV at boot", boot_crash},
    {"stack-overflow", "the stack runs out at boot", boot_stack_overflow},
    {"host-events", "OS events posted at once and through host timers", boot_host_events},
    {"threads-fifo", "equal priorities run in the order they were readied", boot_fifo},
    {"threads-preempt", "a preempted thread goes behind its equals", boot_preempt},
    {"threads-spin", "a spinner holds back lower priorities for the rest of its tick", boot_spin},
    {"threads-wake", "a send returns after the higher receiver it woke has run", boot_wake},
    {"threads-block", "blocked receive and send wake when the other side acts", boot_block},
    {"threads-periodic", "a periodic timer of 46875000 counts, three times", boot_periodic},
    {"threads-dma-order", "a DMA completion and a timer due together: DMA first", boot_dma_order},
    {"threads-park", "the idle thread parks itself at priority 0", boot_park},
    {"threads-out-of-threads", "a seventeenth live thread", boot_out_of_threads},
    {"threads-crash", "SIGSEGV inside a game thread", boot_thread_crash},
    {"threads-stack-overflow", "a game thread runs out of its 1 MB stack", boot_thread_stack_overflow},
    {"vi-corners", "a framebuffer with a colour in each corner, shown through the VI", boot_vi_corners},
    {"vi-events", "the VI's retrace message with a retrace count of 2", boot_vi_events},
    {"sched-level", "frames with swap in a level mode, a retrace client watching", boot_sched_level},
    {"sched-front-end", "frames with swap in a front-end mode, a retrace client watching", boot_sched_front_end},
    {"sched-audio", "an audio client of rate 2 paced by the audio timer", boot_sched_audio},
    {"load-levels", "every level file loaded through the ROM loader", boot_load_levels},
    {"sched-yield", "the audio thread's yield request while a frame task is held", boot_sched_yield},
    {"level", "the game, sent from the title into level PORT_LEVEL as the world map would", boot_level},
    {"audio-banks", "the image's two sound banks loaded, converted and read", boot_audio_banks},
    {"level-setup", "a level's image loaded and set up, a line per built record", boot_level_setup},
    {"level-draw-lists", "a level's culling steps and layer lists, each printed", boot_level_draw},
    {"level-draw", "level 0's floor drawn under a fixed camera, a frame task each", boot_level_draw_frames},
    {"saves", "the save thread on the --save file (HARNESS_SAVE_RUN 1 saves, 2 reads back, 3 stops a save)",
     boot_saves},
    {"models", "models loaded and placed, a building model moved, each printed", boot_models},
    {"level-collision", "a level's walls and model 8's triangles met; model 0's walk animated", boot_level_collision},
    {"record", "the game's own boot; DIR gets the live run's movie files", nullptr},
};

const Scenario *find_scenario(const char *name)
{
    for (const Scenario &scenario : scenarios) {
        if (strcmp(scenario.name, name) == 0)
            return &scenario;
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const Scenario *scenario = argc >= 2 ? find_scenario(argv[1]) : nullptr;
    if (!scenario) {
        fprintf(stderr, "usage: %s SCENARIO [options] [ROM | PACK]\nscenarios:\n", argv[0]);
        for (const Scenario &row : scenarios)
            fprintf(stderr, "  %-16s %s\n", row.name, row.about);
        return 2;
    }
    int first = 2;
    if (strcmp(scenario->name, "record") == 0) {
        if (argc < 3) {
            fprintf(stderr, "usage: %s record DIR [options] [ROM | PACK]\n", argv[0]);
            return 2;
        }
        record_start(argv[2]);
        first = 3;
    }
    std::vector<char *> args;
    args.push_back(argv[0]);
    for (int i = first; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);

    port_set_boot(scenario->boot);
    int status = port_main(static_cast<int>(args.size()) - 1, args.data());
    const HostStats *stats = host_stats();
    printf("harness: %s: %llu retraces, virtual %llu ns, %llu sleeps, %llu time jumps\n", scenario->name,
           static_cast<unsigned long long>(stats->retraces), static_cast<unsigned long long>(host_time_ns()),
           static_cast<unsigned long long>(stats->sleeps), static_cast<unsigned long long>(stats->time_jumps));
    return status;
}
