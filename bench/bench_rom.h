// The host layer for a benchmark of game code over a ROM image of zeros (its
// texture directory's rows empty): a virtual clock, the thread layer, the
// ROM, the loaders and the pool, and a way to run a body that waits for DMA
// on a game thread.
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

// Runs body on a game thread, moving the clock and delivering DMA until it
// is done.
inline void bench_run_on_thread(void (*body)())
{
    static GameThread thread;
    static bool done;
    static void (*run)();
    done = false;
    run = body;
    osCreateThread(
        &thread, 1,
        [](void *) {
            run();
            done = true;
        },
        nullptr, nullptr, 10);
    osStartThread(&thread);
    for (int guard = 0; !done && guard < 100000; guard++) {
        while (thread_run_one()) {
        }
        benchClockNs += 1000000;
        pi_deliver_due(host_count());
    }
}

// The host layer, an image of zeros and the texture directory loaded.
inline void bench_rom_set_up()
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
    uint8_t *image = static_cast<uint8_t *>(calloc(0x800000, 1)); // the ROM layer owns it
    rom_install_image(image, 0x800000);
    textures_reset();
    osCreateMesgQueue(&textureDmaMessageQ, benchDmaMessages, TEXTURE_QUEUE_MAX);
    bench_run_on_thread([] { load_texture_directory(); });
}

// Gives the clock and the threads back.
inline void bench_rom_tear_down()
{
    host_set_clock(nullptr);
    thread_reset();
}
