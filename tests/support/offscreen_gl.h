// An OpenGL context for renderer tests: SDL's offscreen driver on Mesa's
// llvmpipe, one 320 x 240 window for the whole test program.
#pragma once

#include "port/host/gfx_gl.h"
#include "port/host/port.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline void offscreen_gl_close();

// The window with the renderer started in it, or null (with the reason in
// *log) when it cannot start; *log has the renderer's start-up lines.
inline SDL_Window *offscreen_gl_window(std::string *log)
{
    static SDL_Window *window;
    static std::string start_log;
    static bool tried;
    if (!tried) {
        tried = true;
        SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SDL_setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);  // llvmpipe on any machine
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            start_log = SDL_GetError();
            return nullptr;
        }
        port_settings.scale = 1;
        uint32_t flags = gfx_gl_set_attributes();
        window = SDL_CreateWindow("gl test", 0, 0, 320, 240, flags);
        if (!window) {
            start_log = SDL_GetError();
            return nullptr;
        }
        port_log_level = 1;
        testing::internal::CaptureStderr();
        bool ok = gfx_gl_init(window);
        start_log = testing::internal::GetCapturedStderr();
        port_log_level = 0;
        if (!ok)
            window = nullptr;
        else
            std::atexit(offscreen_gl_close);
    }
    *log = start_log;
    return window;
}

// True when the window made above is gone: a test of the program's own
// window shut SDL down in this process (window_close), and the renderer's
// objects went with the context. Tests that need it skip then.
inline bool offscreen_gl_lost()
{
    std::string log;
    SDL_Window *window = offscreen_gl_window(&log);
    static uint32_t id = window ? SDL_GetWindowID(window) : 0;
    return window && (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetWindowFromID(id) != window);
}

// Ends the renderer and SDL before the process exits: the leak checker stops
// every thread at exit, and a driver thread still running can bring it down.
inline void offscreen_gl_close()
{
    std::string log;
    SDL_Window *window = offscreen_gl_window(&log);
    if (offscreen_gl_lost())
        return;  // a test shut SDL down already
    gfx_gl_close(window);
    SDL_DestroyWindow(window);
    SDL_Quit();
}
