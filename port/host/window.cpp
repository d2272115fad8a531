#include "port/host/window.h"

#include "port/host/file.h"
#include "port/host/gfx_gl.h"
#include "port/host/gfx_interp.h"
#include "port/host/gfx_wide.h"
#include "port/host/pad.h"
#include "port/host/perf.h"
#include "port/host/port.h"
#include "port/host/replay.h"
#include "port/host/sdl.h"
#include "port/host/thread.h"
#include "port/host/ui.h"

#include <SDL.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int window_game_width = 320;
constexpr int window_game_height = 240;
constexpr int window_max_width = 1280;
constexpr int window_max_fb_width = 640;
constexpr int window_bmp_header_size = 54;
constexpr int window_bmp_pixels_per_metre = 2835;
constexpr int window_title_interval_ms = 1000;
constexpr int window_frame_log_every = 300;
constexpr uint32_t window_sdl_systems = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;
constexpr const char *window_title = "Marrowquist";

// The picture held in queued mode until its due time.
struct WindowHeld {
    int held;
    const void *framebuffer;
    int width;
    int pass;
    int shot;
};

// The held picture's screenshot name (the records below are cleared with
// memset).
std::string window_held_path;

// "PREFIX%05d.bmp", whole whatever the prefix's length.
std::string window_screenshot_name(const char *prefix, int frame)
{
    char number[16];
    snprintf(number, sizeof number, "%05d", frame);
    return std::string(prefix) + number + ".bmp";
}

struct Window {
    // SDL
    int sdl_up;
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *texture;
    int texture_width;
    SDL_GameController *controller;
    // Someone sees what the SDL renderer presents: not SDL's offscreen
    // driver, unless it saves its frames (SDL_VIDEO_OFFSCREEN_SAVE_FRAMES).
    int presents_seen;
    // The size of the window not made because no one would see it (see
    // window_open), for the margin.
    int unseen_width;
    int unseen_height;

    // The picture to show
    const void *framebuffer;
    const void *last_framebuffer;
    int width;
    int margin;

    int frames;
    int quit;
    WindowHeld held;

    // Presents and the title
    uint64_t presents;
    const void *presented_framebuffer;
    int presented_pass;
    int presented_any;
    int blank_width;   // the picture is all black at this width (0: not)
    uint32_t title_pictures;
    uint32_t title_framebuffers;
    uint32_t title_ticks;

    // Screenshots
    int shot_every;
    int shot_from;
    int shot_failed;  // screenshots that could not be written: the first is warned about

    int autostart_read;
    int autostart_off;

    int first_present_logged;

    uint32_t picture[window_max_width * window_game_height];
};

Window window;

// When window_prepare ran (monotonic ms; 0: it did not), for the timing line of
// the first present. Kept apart from the record, which window_open clears.
double window_prepared_ms;

} // namespace

void window_note_presented(void)
{
    if (window.first_present_logged || !perf_enabled())
        return;
    window.first_present_logged = 1;
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    double cpu_ms = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    double wall_ms = window_prepared_ms > 0 ? perf_now_ms() - window_prepared_ms : 0;
    port_log("first picture presented: %.1f ms of processor time, %.1f ms after the start-up began\n", cpu_ms,
             wall_ms);
}

namespace {

// The window's size, or the one it would have had when no one sees it;
// false with neither.
bool window_size(int *w, int *h)
{
    *w = window.unseen_width;
    *h = window.unseen_height;
    if (window.window)
        SDL_GetWindowSize(window.window, w, h);
    return window.window || window.unseen_width > 0;
}

// The wide margin for the window's current size.
void window_update_margin(void)
{
    int margin = 0;
    int w = 0;
    int h = 0;
    if (window_size(&w, &h))
        margin = gfx_wide_margin(gfx_wide_aspect(w, h));
    gfx_wide_set_margin(margin);
    window.margin = margin;
}

uint8_t window_expand5(unsigned c)
{
    return static_cast<uint8_t>((c << 3) | (c >> 2));
}

uint32_t window_argb(unsigned rgba5551)
{
    uint32_t r = window_expand5((rgba5551 >> 11) & 0x1F);
    uint32_t g = window_expand5((rgba5551 >> 6) & 0x1F);
    uint32_t b = window_expand5((rgba5551 >> 1) & 0x1F);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// Every RGBA5551 value as opaque ARGB8888, made at the first compose.
const uint32_t *window_argb_table(void)
{
    static uint32_t table[65536];
    static bool made;
    if (!made) {
        for (unsigned i = 0; i < 65536; i++)
            table[i] = window_argb(i);
        made = true;
    }
    return table;
}

void window_put_u16(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void window_put_u32(uint8_t *out, uint32_t value)
{
    window_put_u16(out, value);
    window_put_u16(out + 2, value >> 16);
}

void window_update_title(void)
{
    uint32_t now = SDL_GetTicks();
    uint32_t elapsed = now - window.title_ticks;
    if (elapsed < window_title_interval_ms)
        return;
    double seconds = elapsed / 1000.0;
    char title[96];
    if (port_settings.interpolate == 1)
        snprintf(title, sizeof title, "%s - %.0f fps (game %.0f)", window_title, window.title_pictures / seconds,
                 window.title_framebuffers / seconds);
    else
        snprintf(title, sizeof title, "%s - %.0f fps", window_title, window.title_framebuffers / seconds);
    if (window.window)
        SDL_SetWindowTitle(window.window, title);
    window.title_pictures = 0;
    window.title_framebuffers = 0;
    window.title_ticks = now;
}

// A screenshot taken: "saved PATH", or (the file removed by its writer) a
// warning at the first failure, counted as a lost output; later failures
// are counted and told at the close.
void window_shot_done(const char *path, int written)
{
    if (written) {
        port_log("saved %s\n", path);
        return;
    }
    if (window.shot_failed++ == 0) {
        port_log("warning: screenshot: can't write %s (%s); pictures that fail are not kept\n", path,
                 strerror(errno));
        file_note_lost();
    }
}

void window_count_present(int pass)
{
    int new_framebuffer = !window.presented_any || window.framebuffer != window.presented_framebuffer;
    int new_picture = new_framebuffer || pass != window.presented_pass;
    window.presented_any = 1;
    window.presented_framebuffer = window.framebuffer;
    window.presented_pass = pass;
    if (new_picture) {
        window.presents++;
        perf_note_presents(window.presents);
    }
    if (!window.sdl_up)
        return;
    window.title_pictures += new_picture;
    window.title_framebuffers += new_framebuffer;
    window_update_title();
}

// Composes the software picture and shows it; returns its width. Where no
// one sees the present, the picture is composed only when `needed` (a
// screenshot) and 0 is returned otherwise.
int window_sw_show(int pass, int needed)
{
    if (!needed && !window.presents_seen)
        return 0;
    int w = window_sw_compose(pass);
    if (!window.presents_seen)
        return w;
    SDL_UpdateTexture(window.texture, nullptr, window.picture, w * 4);
    SDL_RenderClear(window.renderer);
    SDL_RenderCopy(window.renderer, window.texture, nullptr, nullptr);
    SDL_RenderPresent(window.renderer);
    return w;
}

void window_pump_events(void)
{
    SDL_Event event;
    while (window.sdl_up && SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            window.quit = 1;
            break;
        case SDL_CONTROLLERDEVICEADDED:
            if (!window.controller)
                window.controller = SDL_GameControllerOpen(event.cdevice.which);
            break;
        default:
            break;
        }
        int typing = !replay_active() && !port_settings.deterministic && pad_name_entry_open();
        if (typing && event.type == SDL_TEXTINPUT) {
            for (const char *c = event.text.text; *c; c++) {
                if (*c >= '!' && *c <= '~')
                    pad_type_push(toupper(static_cast<unsigned char>(*c)));
            }
        } else if (typing && event.type == SDL_KEYDOWN) {
            if (event.key.keysym.sym == SDLK_ESCAPE && !event.key.repeat)
                pad_type_push(27);
            else if (event.key.keysym.sym == SDLK_BACKSPACE)
                pad_type_push(8);
        }
        ui_event(&event);
    }
}

// One retrace present; late: queued mode.
void window_frame(int late)
{
    if (window.sdl_up)
        window_pump_events();

    window.frames++;
    if (port_log_level >= 1 && window.frames % window_frame_log_every == 0) {
        port_log("frame %d\n", window.frames);
        thread_dump();
    }

    const PortSettings &s = port_settings;
    std::string path;
    int shot = 0;
    if (s.screenshot_prefix) {
        if (s.frames > 0 && s.frames == window.frames)
            shot = 1;
        if (window.shot_every >= 1 && window.frames % window.shot_every == 0 && window.frames >= window.shot_from)
            shot = 1;
        if (shot)
            path = window_screenshot_name(s.screenshot_prefix, window.frames);
    }

    int pass = gfx_interp_image_for_retrace((uint64_t)(uintptr_t)window.framebuffer);
    if (late && s.renderer == 1) {
        window_present_held();
        WindowHeld &held = window.held;
        held.held = 1;
        held.framebuffer = window.framebuffer;
        held.width = window.width;
        held.pass = pass;
        held.shot = shot;
        window_held_path = path;
    } else {
        window_count_present(pass);
        if (s.renderer == 1) {
            int written = gfx_gl_present((uint64_t)(uintptr_t)window.framebuffer, window.width,
                                         shot ? path.c_str() : nullptr, pass, 1);
            if (shot)
                window_shot_done(path.c_str(), written);
        } else {
            int w = window_sw_show(pass, shot);
            window_note_presented();
            if (shot)
                window_shot_done(path.c_str(), window_write_bmp(path.c_str(), window.picture, w));
        }
    }

    if (s.frames > 0 && window.frames >= s.frames)
        window.quit = 1;
}

void window_open_software(void)
{
    if (!window.window) {
        window_update_margin();
        return;
    }
    // On X11 the software picture goes to the window as it is, through the
    // window's own framebuffer: SDL's accelerated renderer would first load
    // and start OpenGL (Mesa's llvmpipe without a GPU: most of a second
    // before the first picture) only to copy 320 x 240 pixels a retrace.
    // The environment (SDL_RENDER_DRIVER, SDL_FRAMEBUFFER_ACCELERATION)
    // still decides.
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver && strcmp(driver, "x11") == 0) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    window.renderer = SDL_CreateRenderer(window.window, -1, 0);
    if (!window.renderer)
        window.renderer = SDL_CreateRenderer(window.window, -1, SDL_RENDERER_SOFTWARE);
    if (!window.renderer)
        port_fatal("SDL_CreateRenderer: %s", SDL_GetError());
    window.texture = SDL_CreateTexture(window.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                       window_game_width, window_game_height);
    window.texture_width = window_game_width;
    window_update_margin();
    window.presents_seen = !driver || strcmp(driver, "offscreen") != 0 || SDL_getenv("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES");
}

// Loads and starts SDL (headless: on its offscreen driver). A headless run
// whose SDL cannot start goes on without it, on the software renderer
// (false); elsewhere that is fatal.
bool window_start_sdl(void)
{
    PortSettings &s = port_settings;
    std::string why;
    if (sdl_load(&why)) {
        if (s.headless)
            SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (SDL_Init(window_sdl_systems) == 0)
            why.clear();
        else
            why = std::string("SDL_Init: ") + SDL_GetError();
    }
    if (!why.empty()) {
        if (!s.headless)
            port_fatal("%s", why.c_str());
        if (s.renderer == 1 || port_log_level >= 1)
            port_log("headless without SDL (%s): the software renderer\n", why.c_str());
        s.renderer = 0;
        if (s.display_hz < 0)
            s.display_hz = 60;
        return false;
    }
    window.sdl_up = 1;
    window.title_ticks = SDL_GetTicks();
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver && strcmp(driver, "offscreen") == 0) {
        // No one sees an offscreen window: SDL's software renderer on the
        // driver's own framebuffer is the cheapest present. The environment
        // (SDL_RENDER_DRIVER, SDL_FRAMEBUFFER_ACCELERATION) still decides.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    return true;
}

// Headless on the software renderer, with SDL's offscreen driver saving no
// frames, no one sees a window: SDL is not even loaded (its libraries are
// half of the start-up); the picture is still composed for screenshots, the
// margin and the pointer mapping use the window's size.
bool window_unseen(const PortSettings &s)
{
    return s.headless && s.renderer != 1 && !getenv("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES");
}

} // namespace

void window_prepare(void)
{
    window_prepared_ms = perf_now_ms();
    const PortSettings &s = port_settings;
    if (!window_unseen(s))
        sdl_preload(!s.headless && s.renderer != 0);
}

void window_reset(void)
{
    // The picture is always composed whole before it is read (blank_width
    // is 0), so its 1.2 MB are left untouched here.
    memset(&window, 0, offsetof(Window, picture));
    window_held_path.clear();
    window.width = window_game_width;
    window.texture_width = window_game_width;
    window.presented_pass = -1;
}

void window_open(void)
{
    window_reset();
    PortSettings &s = port_settings;
    window.shot_every = static_cast<int>(port_env_whole("PORT_SHOT_EVERY", 0));
    window.shot_from = static_cast<int>(port_env_whole("PORT_SHOT_FROM", 0));

    bool unseen = window_unseen(s);
    if (!unseen && !window_start_sdl())
        return;

    if (s.renderer < 0)
        s.renderer = s.headless ? 0 : 1;
    if (s.display_hz < 0) {
        SDL_DisplayMode mode;
        s.display_hz = 60;
        if (window.sdl_up && SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate >= 61)
            s.display_hz = mode.refresh_rate;
        if (s.interpolate == 1 && port_log_level >= 1)
            port_log("--display-hz: %d\n", s.display_hz);
    }

    int scaled = s.renderer == 1 && s.scale > 2;
    int height = scaled ? window_game_height * s.scale : 480;
    int width = scaled ? window_game_width * s.scale : 640;
    if (s.aspect > 0.0f)
        width = static_cast<int>(lround(s.aspect * height));
    if (s.window_width > 0 && s.window_height > 0) {
        width = s.window_width;
        height = s.window_height;
    }
    if (unseen) {
        window.unseen_width = width;
        window.unseen_height = height;
    } else {
        uint32_t flags = SDL_WINDOW_RESIZABLE;
        if (s.renderer == 1)
            flags |= gfx_gl_set_attributes();
        window.window =
            SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
        if (!window.window)
            port_fatal("SDL_CreateWindow: %s", SDL_GetError());
    }

    if (s.renderer == 1 && !gfx_gl_init(window.window))
        s.renderer = 0;
    if (s.renderer == 0 && s.video_path)
        port_fatal("--video needs the OpenGL renderer (a window with OpenGL)");
    if (s.renderer == 0)
        window_open_software();

    for (int i = 0; window.sdl_up && i < SDL_NumJoysticks(); i++) {
        if (SDL_IsGameController(i)) {
            window.controller = SDL_GameControllerOpen(i);
            break;
        }
    }
}

void window_set_framebuffer(const void *framebuffer, int width)
{
    if (framebuffer && framebuffer != window.last_framebuffer) {
        window.last_framebuffer = framebuffer;
        gfx_interp_frame_shown((uint64_t)(uintptr_t)framebuffer);
    }
    window.framebuffer = framebuffer;
    if (width >= 1 && width <= window_max_fb_width)
        window.width = width;
}

void window_present(void)
{
    window_frame(0);
}

void window_present_late(void)
{
    window_frame(1);
}

void window_present_between(double fraction)
{
    int pass = gfx_interp_image_for_time((uint64_t)(uintptr_t)window.framebuffer, fraction);
    if (pass < 0)
        return;
    window_count_present(pass);
    if (port_settings.renderer == 1)
        gfx_gl_present((uint64_t)(uintptr_t)window.framebuffer, window.width, nullptr, pass, 0);
    else
        window_sw_show(pass, 0);
}

void window_present_held(void)
{
    WindowHeld &held = window.held;
    if (!held.held)
        return;
    held.held = 0;
    window_count_present(held.pass);
    int written = gfx_gl_present((uint64_t)(uintptr_t)held.framebuffer, held.width,
                                 held.shot ? window_held_path.c_str() : nullptr, held.pass, 1);
    if (held.shot)
        window_shot_done(window_held_path.c_str(), written);
}

int window_holds_picture(void)
{
    return window.held.held;
}

int window_should_quit(void)
{
    return window.quit || replay_finished();
}

int port_no_autostart(void)
{
    if (!window.autostart_read) {
        window.autostart_off = !port_env_on("PORT_AUTOSTART");
        window.autostart_read = 1;
    }
    return window.autostart_off && !replay_active();
}

int window_to_game_point(float x, float y, float *game_x, float *game_y)
{
    int w = 0;
    int h = 0;
    if (!window_size(&w, &h) || w <= 0 || h <= 0)
        return 0;
    float px;
    float py;
    if (x < 0.0f) {
        int mx = 0;
        int my = 0;
        SDL_GetMouseState(&mx, &my);
        px = mx + 0.5f;
        py = my + 0.5f;
    } else {
        px = x * w;
        py = y * h;
    }
    float g = static_cast<float>(window_game_width + 2 * window.margin);
    float left = 0.0f;
    float top = 0.0f;
    float area_w = static_cast<float>(w);
    float area_h = static_cast<float>(h);
    if (port_settings.renderer == 1 || window.texture_width > window_game_width) {
        // Letter-boxed at the picture's aspect g:240.
        if (area_w * window_game_height > g * area_h) {
            area_w = area_h * g / window_game_height;
            left = (w - area_w) * 0.5f;
        } else {
            area_h = area_w * window_game_height / g;
            top = (h - area_h) * 0.5f;
        }
    }
    *game_x = (px - left) * g / area_w - window.margin;
    *game_y = (py - top) * window_game_height / area_h;
    return 1;
}

void window_type_char(int character)
{
    if (pad_name_entry_open())
        pad_type_push(character);
}

int window_sdl_running(void)
{
    return window.sdl_up;
}

_SDL_GameController *window_game_controller(void)
{
    return window.controller;
}

int window_frame_count(void)
{
    return window.frames;
}

int window_sw_compose(int pass)
{
    window_update_margin();
    int margin = std::clamp(window.margin, 0, (window_max_width - window_game_width) / 2);
    int w = window_game_width + 2 * margin;

    int wide_width = 0;
    const uint16_t *wide = nullptr;
    if (window.framebuffer && pass >= 0)
        wide = gfx_wide_find_pass_image((uint64_t)(uintptr_t)window.framebuffer, pass, &wide_width);
    else if (window.framebuffer && margin > 0)
        wide = gfx_wide_find_image((uint64_t)(uintptr_t)window.framebuffer, &wide_width);

    if (w != window.texture_width && window.renderer) {
        SDL_DestroyTexture(window.texture);
        window.texture = SDL_CreateTexture(window.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                           w, window_game_height);
        window.texture_width = w;
        if (margin > 0)
            SDL_RenderSetLogicalSize(window.renderer, w, window_game_height);
        else
            SDL_RenderSetLogicalSize(window.renderer, 0, 0);
    }

    uint32_t *out = window.picture;
    size_t count = static_cast<size_t>(w) * window_game_height;
    const uint32_t *argb = window_argb_table();
    if (wide) {
        window.blank_width = 0;
        for (size_t i = 0; i < count; i++)
            out[i] = wide_width == w ? argb[wide[i]] : 0xFF000000u;
        return w;
    }
    const uint8_t *fb = static_cast<const uint8_t *>(window.framebuffer);
    if (!fb) {
        // Blank retraces come in runs: the black picture is made once.
        if (window.blank_width != w)
            std::fill(out, out + count, 0xFF000000u);
        window.blank_width = w;
        return w;
    }
    window.blank_width = 0;
    for (int y = 0; y < window_game_height; y++) {
        uint32_t *row = out + y * w;
        std::fill(row, row + margin, 0xFF000000u);
        const uint8_t *source = fb + 2 * static_cast<size_t>(y) * window.width;
        for (int x = 0; x < window_game_width; x++)
            row[margin + x] = argb[static_cast<unsigned>(source[2 * x]) << 8 | source[2 * x + 1]];
        std::fill(row + margin + window_game_width, row + w, 0xFF000000u);
    }
    return w;
}

const uint32_t *window_sw_picture(void)
{
    return window.picture;
}

int window_write_bmp(const char *path, const uint32_t *pixels, int width)
{
    return window_write_bmp_image(path, pixels, width, window_game_height);
}

int window_write_bmp_image(const char *path, const uint32_t *pixels, int width, int height)
{
    int pad = (4 - (3 * width) % 4) % 4;
    uint32_t row_size = static_cast<uint32_t>(3 * width + pad);
    uint32_t image_size = row_size * static_cast<uint32_t>(height);
    // The whole file is made in one buffer, kept between pictures, and
    // written at once; one spare word takes the last pixel's 4-byte store.
    static std::vector<uint8_t> file_bytes;
    size_t file_size = window_bmp_header_size + static_cast<size_t>(image_size);
    if (file_bytes.size() < file_size + 4)
        file_bytes.resize(file_size + 4);
    uint8_t *header = file_bytes.data();
    std::memset(header, 0, window_bmp_header_size);
    header[0] = 'B';
    header[1] = 'M';
    window_put_u32(header + 2, window_bmp_header_size + image_size);
    window_put_u32(header + 10, window_bmp_header_size);
    window_put_u32(header + 14, 40);
    window_put_u32(header + 18, static_cast<uint32_t>(width));
    window_put_u32(header + 22, static_cast<uint32_t>(height));
    window_put_u16(header + 26, 1);
    window_put_u16(header + 28, 24);
    window_put_u32(header + 34, image_size);
    window_put_u32(header + 38, window_bmp_pixels_per_metre);
    window_put_u32(header + 42, window_bmp_pixels_per_metre);

    // Rows bottom-up; each pixel stored as its four bytes B, G, R, A (little
    // endian), the next pixel's store overwriting the A, the pad after.
    uint8_t *row = header + window_bmp_header_size;
    for (int y = height - 1; y >= 0; y--, row += row_size) {
        const uint32_t *source = pixels + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; x++)
            std::memcpy(row + 3 * x, &source[x], 4);
        std::memset(row + 3 * width, 0, static_cast<size_t>(pad));
    }

    FILE *file = fopen(path, "wb");
    if (!file)
        return 0;
    int ok = fwrite(file_bytes.data(), file_size, 1, file) == 1;
    ok = fclose(file) == 0 && ok;
    if (!ok) {
        // No cut picture is left looking whole.
        int error = errno;
        remove(path);
        errno = error;
    }
    return ok;
}

void window_close(void)
{
    if (window.shot_failed > 1)
        port_log("warning: screenshot: %d pictures could not be written\n", window.shot_failed);
    window.shot_failed = 0;
    gfx_gl_close(window.window);
    if (!window.sdl_up)
        return;
    if (window.controller)
        SDL_GameControllerClose(window.controller);
    if (window.texture)
        SDL_DestroyTexture(window.texture);
    if (window.renderer)
        SDL_DestroyRenderer(window.renderer);
    if (window.window)
        SDL_DestroyWindow(window.window);
    SDL_Quit();
    window.controller = nullptr;
    window.texture = nullptr;
    window.renderer = nullptr;
    window.window = nullptr;
    window.sdl_up = 0;
}
