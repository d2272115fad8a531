// For tests outside the thread fixtures whose code loads from the ROM: an
// image of the test's own made the ROM, and a body run on a game thread of
// its own with the PI completions delivered as they fall due, through the
// real loader.
#pragma once

#include "support/rom_image_fixture.h"

#include <functional>
#include <utility>

// A fresh thread layer on the test clock; the ROM, its conversion, the
// loader and the pool as at start. Pass an 8 MB image (taken by the ROM) or
// null for one of zeros; returns the image, still writable.
inline uint8_t *rom_loads_start(uint8_t *image = nullptr)
{
    test_threads_start();
    reset_rom_and_pool();
    if (!image)
        image = static_cast<uint8_t *>(calloc(kRomImageSize, 1));
    rom_install_image(image, kRomImageSize);
    return image;
}

// Runs body on a game thread until it returns; false when it blocked for
// good.
inline bool rom_loads_run(std::function<void()> body)
{
    static GameThread thread;
    static std::function<void()> held;
    static bool done;
    held = std::move(body);
    done = false;
    osCreateThread(&thread, 60, [](void *) {
        held();
        done = true;
    }, nullptr, nullptr, 10);
    osStartThread(&thread);
    return run_delivering_pi(done);
}

// The thread layer and the ROM put back.
inline void rom_loads_stop()
{
    thread_reset();
    host_set_clock(nullptr);
    rom_reset();
    load_reset();
}
