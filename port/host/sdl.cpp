/*
 * Defines the SDL functions the program calls as forwarders, so that SDL is opened at run time and
 * a missing library becomes a message instead of a failed program start. One macro list yields an
 * index, a name string and a forwarder for each function. The first need of SDL, from whichever
 * thread, opens the library and fills a table of addresses that is constant afterwards; forwarders
 * jump through that table. sdl_preload may start this work early on a second thread, and sdl_load
 * waits for that thread and reports the outcome. Without sdl_load the first SDL call does the
 * loading itself, and a failure then ends the program.
 */
#include "port/host/sdl.h"

#include "port/host/port.h"

#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// The leak checker finds a library's blocks through the library's own data;
// a library SDL or a driver closes takes that data with it, and what it still
// held reads as leaked. Sanitized builds keep every library loaded to the end.
extern "C" int dlclose(void *) noexcept
{
    // Zero is dlclose's success value, so callers carry on as if the library had been closed.
    return 0;
}
#endif

namespace {

// Every SDL call the program makes: name, result, parameters, arguments.
#define SDL_CALLS(X)                                                                                           \
    X(SDL_ClearQueuedAudio, void, (SDL_AudioDeviceID dev), (dev))                                              \
    X(SDL_CloseAudioDevice, void, (SDL_AudioDeviceID dev), (dev))                                              \
    X(SDL_CreateRenderer, SDL_Renderer *, (SDL_Window * window, int index, Uint32 flags),                      \
      (window, index, flags))                                                                                  \
    X(SDL_CreateTexture, SDL_Texture *, (SDL_Renderer * renderer, Uint32 format, int access, int w, int h),    \
      (renderer, format, access, w, h))                                                                        \
    X(SDL_CreateWindow, SDL_Window *, (const char *title, int x, int y, int w, int h, Uint32 flags),           \
      (title, x, y, w, h, flags))                                                                              \
    X(SDL_DestroyRenderer, void, (SDL_Renderer * renderer), (renderer))                                        \
    X(SDL_DestroyTexture, void, (SDL_Texture * texture), (texture))                                            \
    X(SDL_DestroyWindow, void, (SDL_Window * window), (window))                                                \
    X(SDL_GL_CreateContext, SDL_GLContext, (SDL_Window * window), (window))                                    \
    X(SDL_GL_DeleteContext, void, (SDL_GLContext context), (context))                                          \
    X(SDL_GL_GetDrawableSize, void, (SDL_Window * window, int *w, int *h), (window, w, h))                     \
    X(SDL_GL_MakeCurrent, int, (SDL_Window * window, SDL_GLContext context), (window, context))                \
    X(SDL_GL_SetAttribute, int, (SDL_GLattr attr, int value), (attr, value))                                   \
    X(SDL_GL_SetSwapInterval, int, (int interval), (interval))                                                 \
    X(SDL_GL_SwapWindow, void, (SDL_Window * window), (window))                                                \
    X(SDL_GameControllerClose, void, (SDL_GameController * controller), (controller))                          \
    X(SDL_GameControllerGetAxis, Sint16, (SDL_GameController * controller, SDL_GameControllerAxis axis),       \
      (controller, axis))                                                                                      \
    X(SDL_GameControllerGetButton, Uint8, (SDL_GameController * controller, SDL_GameControllerButton button),  \
      (controller, button))                                                                                    \
    X(SDL_GameControllerOpen, SDL_GameController *, (int joystick_index), (joystick_index))                    \
    X(SDL_GetCurrentDisplayMode, int, (int display_index, SDL_DisplayMode * mode), (display_index, mode))      \
    X(SDL_GetCurrentVideoDriver, const char *, (void), ())                                                     \
    X(SDL_GetError, const char *, (void), ())                                                                  \
    X(SDL_GetKeyboardState, const Uint8 *, (int *numkeys), (numkeys))                                          \
    X(SDL_GetMouseFocus, SDL_Window *, (void), ())                                                             \
    X(SDL_GetMouseState, Uint32, (int *x, int *y), (x, y))                                                     \
    X(SDL_GetPrefPath, char *, (const char *org, const char *app), (org, app))                                 \
    X(SDL_GetQueuedAudioSize, Uint32, (SDL_AudioDeviceID dev), (dev))                                          \
    X(SDL_GetTicks, Uint32, (void), ())                                                                        \
    X(SDL_GetWindowFromID, SDL_Window *, (Uint32 id), (id))                                                    \
    X(SDL_GetWindowSize, void, (SDL_Window * window, int *w, int *h), (window, w, h))                          \
    X(SDL_Init, int, (Uint32 flags), (flags))                                                                  \
    X(SDL_InitSubSystem, int, (Uint32 flags), (flags))                                                         \
    X(SDL_IsGameController, SDL_bool, (int joystick_index), (joystick_index))                                  \
    X(SDL_IsTextInputActive, SDL_bool, (void), ())                                                             \
    X(SDL_NumJoysticks, int, (void), ())                                                                       \
    X(SDL_OpenAudioDevice, SDL_AudioDeviceID,                                                                  \
      (const char *device, int iscapture, const SDL_AudioSpec *desired, SDL_AudioSpec *obtained,               \
       int allowed_changes),                                                                                   \
      (device, iscapture, desired, obtained, allowed_changes))                                                 \
    X(SDL_PauseAudioDevice, void, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on))                      \
    X(SDL_PollEvent, int, (SDL_Event * event), (event))                                                        \
    X(SDL_QueueAudio, int, (SDL_AudioDeviceID dev, const void *data, Uint32 len), (dev, data, len))            \
    X(SDL_Quit, void, (void), ())                                                                              \
    X(SDL_QuitSubSystem, void, (Uint32 flags), (flags))                                                        \
    X(SDL_RenderClear, int, (SDL_Renderer * renderer), (renderer))                                             \
    X(SDL_RenderCopy, int, (SDL_Renderer * renderer, SDL_Texture * texture, const SDL_Rect *source,            \
                            const SDL_Rect *target),                                                           \
      (renderer, texture, source, target))                                                                     \
    X(SDL_RenderPresent, void, (SDL_Renderer * renderer), (renderer))                                          \
    X(SDL_RenderSetLogicalSize, int, (SDL_Renderer * renderer, int w, int h), (renderer, w, h))                \
    X(SDL_SetHint, SDL_bool, (const char *name, const char *value), (name, value))                             \
    X(SDL_SetRelativeMouseMode, int, (SDL_bool enabled), (enabled))                                            \
    X(SDL_SetWindowTitle, void, (SDL_Window * window, const char *title), (window, title))                     \
    X(SDL_ShowCursor, int, (int toggle), (toggle))                                                             \
    X(SDL_ShowSimpleMessageBox, int, (Uint32 flags, const char *title, const char *message, SDL_Window *window), \
      (flags, title, message, window))                                                                         \
    X(SDL_StartTextInput, void, (void), ())                                                                    \
    X(SDL_UpdateTexture, int, (SDL_Texture * texture, const SDL_Rect *rect, const void *pixels, int pitch),    \
      (texture, rect, pixels, pitch))                                                                          \
    X(SDL_free, void, (void *mem), (mem))                                                                      \
    X(SDL_getenv, char *, (const char *name), (name))                                                          \
    X(SDL_setenv, int, (const char *name, const char *value, int overwrite), (name, value, overwrite))

// Turns each row into an enumerator: SDL_ClearQueuedAudio becomes sdl_call_SDL_ClearQueuedAudio
// with value 0, SDL_CloseAudioDevice follows with 1.
#define SDL_CALL_INDEX(name, result, params, args) sdl_call_##name,
// sdl_call_count comes after the last row and so equals the number of rows; it sizes both the name
// table and the address table.
enum SdlCall { SDL_CALLS(SDL_CALL_INDEX) sdl_call_count };
#undef SDL_CALL_INDEX

#define SDL_CALL_NAME(name, result, params, args) #name,
// Built from the same list as SdlCall, so the name at index i belongs to the enumerator with value
// i. The lookup relies on this match; a row added to the list extends both together.
constexpr const char *sdl_call_names[sdl_call_count] = {SDL_CALLS(SDL_CALL_NAME)};
#undef SDL_CALL_NAME

// The outcome of the one load: either loaded is true and every entry of calls is set, or loaded is
// false and why holds the reason.
struct Sdl {
    bool loaded;
    std::string why;
    // Indexed by SdlCall. After a failed lookup the entries before the missing one are filled and
    // the rest null, so loaded must be tested before any entry is used.
    void *calls[sdl_call_count];
};

// Opens the library and looks up every listed function up front, so a library lacking one is found
// here and not in the middle of a run. It only records a failure, leaving the caller to choose
// between reporting it and stopping.
Sdl sdl_resolve(void)
{
    Sdl sdl{};
    // The handle is not kept or closed, because the addresses in calls are valid only while the
    // library stays loaded. RTLD_LOCAL keeps the library's symbols out of the lookups of libraries
    // loaded later.
    void *library = dlopen(sdl_library, RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        // Asking dlerror clears the stored error, so the text is fetched once and kept; a second
        // call in the expression below could return null.
        const char *error = dlerror();
        sdl.why = std::string("cannot load ") + sdl_library + " (" + (error ? error : "no reason given") +
                  "); install libsdl2-2.0-0";
        return sdl;
    }
    for (int i = 0; i < sdl_call_count; i++) {
        // Searching through the library's own handle finds SDL's function, not the forwarder of
        // the same name defined at the end of this file.
        sdl.calls[i] = dlsym(library, sdl_call_names[i]);
        if (!sdl.calls[i]) {
            sdl.why = std::string(sdl_library) + " lacks " + sdl_call_names[i] + " (SDL 2.0.4 or later is needed)";
            return sdl;
        }
    }
    // Set only after the whole list has resolved; both early returns leave it false from the zero
    // initialisation.
    sdl.loaded = true;
    return sdl;
}

// Loaded once, at the first ask, whichever thread asks.
const Sdl &sdl_state(void)
{
    // C++ runs a local static's initialiser once and makes other threads wait for it. An SDL call
    // made while the preload thread is still loading therefore blocks here until the table is
    // complete.
    static const Sdl sdl = sdl_resolve();
    return sdl;
}

// The library's call; without the library the program cannot go on.
void *sdl_call(SdlCall call)
{
    const Sdl &sdl = sdl_state();
    if (!sdl.loaded)
        port_fatal("%s", sdl.why.c_str());
    return sdl.calls[call];
}

// The second thread that loads the libraries ahead of their first use.
struct SdlPreload {
    // Set by the first sdl_preload and never cleared, so at most one thread is ever started.
    bool asked;
    // True while there is a thread that still has to be joined, even if its work is already done.
    bool running;
    bool gl;
    pthread_t thread;
};

SdlPreload sdl_preload_state;

// A load failure is not fatal on this thread: it stays in the shared state for sdl_load or the
// first SDL call to report. The GL library is skipped when SDL_VIDEO_GL_DRIVER is set, since SDL
// then opens the library named there. The result of opening it is ignored, as this is only a head
// start.
void *sdl_preload_run(void *argument)
{
    (void)argument;
    sdl_state();
    // Kept open for the run: SDL's own open of it then finds it loaded.
    if (sdl_preload_state.gl && !getenv("SDL_VIDEO_GL_DRIVER"))
        dlopen(sdl_gl_library, RTLD_LAZY | RTLD_LOCAL);
    return nullptr;
}

} // namespace

// Returns without waiting for the load. Later calls do nothing, even with a different gl.
void sdl_preload(bool gl)
{
    SdlPreload &p = sdl_preload_state;
    if (p.asked)
        return;
    p.asked = true;
    // Must be stored before the thread starts, because the thread reads it without a lock.
    p.gl = gl;
    // If no thread can be created, running stays false and the load simply happens later, on the
    // thread that first needs SDL.
    p.running = pthread_create(&p.thread, nullptr, sdl_preload_run, nullptr) == 0;
}

// Call it from the thread that called sdl_preload, as running has no lock. It may be repeated:
// later calls return the same result. why may be null and is left untouched on success.
bool sdl_load(std::string *why)
{
    SdlPreload &p = sdl_preload_state;
    if (p.running) {
        pthread_join(p.thread, nullptr);
        // A thread may be joined only once, so a second sdl_load must skip the join.
        p.running = false;
    }
    // Finds the finished result after a preload; otherwise the library is loaded here.
    const Sdl &sdl = sdl_state();
    if (!sdl.loaded && why)
        *why = sdl.why;
    return sdl.loaded;
}

// decltype(&name) takes the pointer type from SDL's own declaration, so the table's untyped
// address is called with the right signature. For SDL_GetTicks the body casts entry
// sdl_call_SDL_GetTicks and calls it with (). The return also serves the void functions, as C++
// allows returning a void expression.
#define SDL_CALL_FORWARD(name, result, params, args)                                                           \
    extern "C" result SDLCALL name params                                                                      \
    {                                                                                                          \
        return reinterpret_cast<decltype(&name)>(sdl_call(sdl_call_##name)) args;                             \
    }
SDL_CALLS(SDL_CALL_FORWARD)
#undef SDL_CALL_FORWARD
