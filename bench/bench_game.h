// Game code in a benchmark without the main loop: the host layer on a
// virtual clock, the ROM layer, the loader and the pool reset (an image of
// zeros installed, or none), and a body run on a game thread until it
// returns, the clock stepped and the DMAs delivered between its runs.
#pragma once

#include "port/host/host.h"
#include "port/host/n64.h"
#include "port/host/native.h"
#include "port/host/pi.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/rom.h"
#include "port/host/thread.h"
#include "port/host/widen.h"
#include "port/sdk/os.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/textures.h"

#include <cstdlib>

inline uint64_t benchClockNs;
inline const HostClock benchClock = {[] { return benchClockNs; }, [](uint64_t) {}};
inline OSMesg benchDmaMessages[TEXTURE_QUEUE_MAX];

inline void bench_game_set_up(bool zero_image)
{
    port_log_level = 0;
    threads_init();
    thread_reset();
    n64_reset();
    pi_reset();
    host_reset();
    host_set_clock(&benchClock);
    host_clock_start();
    rom_reset();
    native_reset();
    widen_reset();
    load_reset();
    pool_reset();
    pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    if (zero_image)
        rom_install_image(static_cast<uint8_t *>(calloc(0x800000, 1)), 0x800000);  // the ROM layer owns it
}

inline void bench_on_a_thread(void (*body)())
{
    static GameThread thread;
    static void (*run)();
    static bool done;
    run = body;
    done = false;
    osCreateThread(
        &thread, 1,
        [](void *) {
            run();
            done = true;
        },
        nullptr, nullptr, 10);
    osStartThread(&thread);
    for (int guard = 0; !done && guard < 1000000; guard++) {
        while (thread_run_one()) {
        }
        benchClockNs += 1000000;
        pi_deliver_due(host_count());
    }
}

// The set-up over an image of zeros (its texture directory's rows empty)
// with the texture directory loaded.
inline void bench_rom_set_up()
{
    bench_game_set_up(true);
    textures_reset();
    osCreateMesgQueue(&textureDmaMessageQ, benchDmaMessages, TEXTURE_QUEUE_MAX);
    bench_on_a_thread([] { load_texture_directory(); });
}

// Gives the clock and the threads back.
inline void bench_rom_tear_down()
{
    host_set_clock(nullptr);
    thread_reset();
}
