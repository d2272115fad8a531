// One save of a player's results through the save thread into the EEPROM
// file: semaphore, record, best time, semaphore, 35 file replacements, on
// the build folder's disk and on tmpfs (/dev/shm).
#include "port/host/eeprom.h"
#include "port/host/host.h"
#include "port/host/n64.h"
#include "port/host/port.h"
#include "port/host/thread.h"
#include "port/sdk/os.h"
#include "src/frontend/frontend.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Times save_dirty_players from inside a game thread, with the EEPROM file in the folder given.
// The outer function points the port's settings at a file of its own, resets the modules and
// starts benchMain, whose entry holds the timed loop. It then keeps calling thread_run_one until
// nothing more runs, and finally removes the files and restores the settings.
GameThread benchMain;

void BM_SaveDirtyPlayers(benchmark::State &state, const char *folder)
{
    std::string path = std::string(folder) + "/mq_save_bench_" + std::to_string(getpid()) + ".eep";
    PortSettings saved = port_settings;
    // The setting borrows the characters of path, so path must outlive its use; the saved settings
    // go back before path is destroyed.
    port_settings.save_path = path.c_str();
    threads_init();
    thread_reset();
    n64_reset();
    host_reset();
    eeprom_reset();
    frontend_reset();
    eeprom_set_save_records(players[0]);
    eepromMode = 1;
    eepromPresent = 1;
    playerNumber = playerNumberAtStart = 0;
    pfs_handler_init();
    osCreateThread(
        &benchMain, 3,
        [](void *argument) {
            benchmark::State &s = *static_cast<benchmark::State *>(argument);
            // The timer starts with this loop, so the resets and the thread's creation are not
            // measured.
            for (auto _ : s) {
                saveIt[0] = 4;
                levelno = 3;
                save_dirty_players();
            }
        },
        &state, nullptr, 10);
    osStartThread(&benchMain);
    // Starting the thread is not enough: this loop drives it, along with the others its saves
    // depend on.
    while (thread_run_one()) {
    }
    thread_reset();
    remove(path.c_str());
    remove((path + ".bak").c_str());
    eeprom_reset();
    port_settings = saved;
}
BENCHMARK_CAPTURE(BM_SaveDirtyPlayers, disk, MQ_BINARY_DIR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveDirtyPlayers, tmpfs, "/dev/shm")->Unit(benchmark::kMillisecond);

} // namespace
