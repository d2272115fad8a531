// Runs the program with the game's own boot and a watcher beside it:
//   mq_game_watch [options] [ROM | PACK]
// The watcher is a thread below the main thread's priority that becomes a
// scheduler client once the game has made its scheduler; at every retrace
// message it prints one line on standard output:
//   "retrace R mode M frame F black B"
// (the scheduler's retrace count, game_mode in hex, modeFrameCount and
// whether the VI blanks the picture).
#include "port/host/port.h"
#include "port/host/vi.h"
#include "port/sdk/os.h"
#include "src/master_switch.h"
#include "src/sched.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr int32_t kWatcherId = 9;
constexpr int32_t kWatcherPriority = 9;

GameThread watcher;
SchedClient watcherClient;
MessageQueue watcherQ;
OSMesg watcherMessages[8];

void watch(void *)
{
    // The scheduler exists once the main thread has added its client.
    while (!scheduler.clientList)
        yield_thread();
    osCreateMesgQueue(&watcherQ, watcherMessages, 8);
    osScAddClient(&scheduler, &watcherClient, &watcherQ, 1, SC_RETRACE_CLIENT);
    for (;;) {
        OSMesg message = 0;
        osRecvMesg(&watcherQ, &message, MESG_BLOCK);
        printf("retrace %u mode %" PRIX64 " frame %u black %u\n", sched_retrace_count(), game_mode, modeFrameCount,
               static_cast<unsigned>(vi_is_black()));
    }
}

void boot_with_watcher()
{
    n64_boot();
    osCreateThread(&watcher, kWatcherId, watch, nullptr, nullptr, kWatcherPriority);
    osStartThread(&watcher);
}

} // namespace

int main(int argc, char **argv)
{
    port_set_boot(boot_with_watcher);
    return port_main(argc, argv);
}
