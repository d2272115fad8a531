// The OpenGL context, the internal resolution, target storage and
// presentation: the window's picture, screenshots and the video pipe.
#include "port/host/file.h"
#include "port/host/gfx_gl.h"

#include "port/host/gfx_wide.h"
#include "port/host/perf.h"
#include "port/host/port.h"
#include "port/host/window.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Also the starting limit for adaptation. At 16 the picture is 3840 lines high, 240 times the
// scale.
constexpr int GL_MAX_SCALE = 16;
// Fences judged before one decision. More than a quarter late, so 31 or more of 120, lowers the
// scale by one.
constexpr int GL_ADAPT_WINDOW = 120;
constexpr int GL_ADAPT_LATE_BEHIND = 4;
// The shortest time between the last lowering and a raise, so that a scale which was just too
// heavy isn't tried again at once.
constexpr double GL_ADAPT_RAISE_MS = 60000.0;
// Windows in a row without one late fence before a raise: 30 of 120 fences are 3600 presents.
constexpr int GL_ADAPT_CLEAN_WINDOWS = 30;
// The time is looked at after each program, so a single slow one may run past it.
constexpr double GL_WARM_MS = 4.0;
constexpr int GL_WARM_DETERMINISTIC = 4;  // programs a present builds ahead in virtual time
constexpr uint32_t GL_STATS_EVERY = 300;

struct GlVideo {
    // Set at the first open and not cleared again, so a run opens at most one pipe. The next field
    // tells whether that pipe is still there to write to.
    int started;
    int open;
    pid_t pid;
    int fd;
    int window_w, window_h;  // the window's size when the pipe opened
    int frame_w, frame_h;    // even sizes, as H.264 in yuv420p needs
    // Sized once when the pipe opens and reused for each frame.
    std::vector<uint8_t> frame;
    unsigned long long frames;
    int wait_s;              // how long the encoder may take a frame or to finish
    int log_fd;              // the encoder's standard error, kept to be told (-1: none)
};

// Adaptation's switches and fences; the counts are the GlAdapt record.
struct GlAdaptFences {
    // Whether the switch was looked up yet, and what it said.
    int read, on;
    GLsync fences[2];  // the present before last, the last
    GlAdapt counts;
};

// The state behind all the functions here. It starts zeroed, and a GL name of 0 means that the
// object hasn't been made yet, which the code tests before it makes, re-makes or deletes one.
struct GlPresent {
    SDL_Window *window;
    SDL_GLContext context;
    GlView view;
    // One depth buffer attached to the main framebuffer of each target, so its size must change
    // together with theirs.
    uint32_t depth;
    // One depth buffer for each pass, made when a target first needs that pass and then shared by
    // the targets.
    uint32_t pass_depth[GL_PASSES];
    // Receives a picture uploaded from memory when no target holds it. It has colour only, no
    // depth.
    GlTarget scratch;
    // Stays 320x240 at any internal resolution; the blit out of it does the scaling.
    uint32_t staging_texture, staging_framebuffer;
    int max_texture, max_renderbuffer;
    // Working memory shared by screenshots and uploads; neither expects its contents to survive
    // the other.
    std::vector<uint8_t> pixels;
    GlAdaptFences adapt;
    GlVideo video;
};
GlPresent gl_present;

void check_complete()
{
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        port_fatal("gl: framebuffer incomplete");
}

uint32_t colour_texture(int w, int h)
{
    uint32_t id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return id;
}

// New storage under the same name: framebuffers keep their attachment, but the old depth values
// are gone.
void depth_storage(uint32_t depth)
{
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, gl_present.view.width, gl_present.view.height);
}

// A framebuffer's colour texture re-made at the current size, its old
// picture copied in scaled.
void resize_target(GlTarget *t, bool scratch, int old_w, int old_h)
{
    uint32_t old_fb = t->framebuffer, old_tex = t->texture;
    // With both names zeroed the storage function makes new objects instead of deleting the
    // texture that the copy below still reads.
    t->framebuffer = 0;
    t->texture = 0;
    gfx_gl_target_storage(t, scratch);
    if (old_fb) {
        // The shared depth buffer already has the new size; left attached it
        // would clip the old picture to it.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, old_fb);
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t->framebuffer);
        // A scissor left on by drawing would cut the blit too.
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, 0, old_w, old_h, 0, 0, gl_present.view.width, gl_present.view.height,
                          GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glDeleteFramebuffers(1, &old_fb);
    }
    if (old_tex)
        glDeleteTextures(1, &old_tex);
}

// Runs once a present, before the resolution is set. It asks whether the GPU has finished the
// present before last and lets the answer lower the wanted scale.
void adapt_step(int *scale)
{
    GlAdaptFences &a = gl_present.adapt;
    if (!a.read) {
        a.read = 1;
        // The GPU's pace is the host's: never in virtual time.
        a.on = port_env_on("PORT_ADAPT") && !port_settings.deterministic;
        gfx_gl_adapt_reset(&a.counts);
    }
    if (!a.on)
        return;
    int fence = GL_FENCE_NONE;
    if (a.fences[0]) {
        // A timeout of zero only asks and never waits. Anything but an expired timeout counts as
        // clean.
        fence = glClientWaitSync(a.fences[0], 0, 0) == GL_TIMEOUT_EXPIRED ? GL_FENCE_LATE : GL_FENCE_CLEAN;
        glDeleteSync(a.fences[0]);
    }
    // The last present's fence becomes the next one to judge; the emptied slot is filled again
    // after the swap. The first two presents thus have no fence to judge.
    a.fences[0] = a.fences[1];
    a.fences[1] = nullptr;
    *scale = gfx_gl_adapt_step(&a.counts, fence, *scale, perf_now_ms());
}

constexpr size_t video_log_tail = 2048;

// Passes on the end of what the encoder wrote to its standard error, one
// line at a time, so its reason stands beside the run's own message. 1 when
// it wrote anything: at its level ("-v error") only errors are written.
int video_tell_log()
{
    GlVideo &v = gl_present.video;
    // The log is told once: the descriptor is closed at the end, and a second call returns 0 here.
    if (v.log_fd < 0)
        return 0;
    int told = 0;
    struct stat info;
    if (fstat(v.log_fd, &info) == 0 && info.st_size > 0) {
        const off_t size = info.st_size;
        // Only the tail is passed on: of 5000 bytes, reading starts at 2952, so the first line
        // told may be cut short.
        const off_t from = size > off_t(video_log_tail) ? size - off_t(video_log_tail) : 0;
        std::string text(size_t(size - from), '\0');
        // The encoder's descriptor shares its file offset with this one and has left it at the end
        // of its output, where a plain read would find nothing. Reading at a given offset avoids
        // that.
        const ssize_t got = pread(v.log_fd, text.data(), text.size(), from);
        text.resize(got > 0 ? size_t(got) : 0);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            // Empty lines are passed over and don't count as something written.
            if (end > start) {
                port_log("video: ffmpeg: %.*s\n", int(end - start), text.data() + start);
                told = 1;
            }
            start = end + 1;
        }
    }
    close(v.log_fd);
    v.log_fd = -1;
    return told;
}

// Ends the run with the reason taken from a wait status. The encoder's own messages go first,
// since nothing after the fatal call runs.
[[noreturn]] void video_stopped(int status)
{
    video_tell_log();
    if (WIFSIGNALED(status))
        port_fatal("--video: ffmpeg stopped (signal %d)", WTERMSIG(status));
    port_fatal("--video: ffmpeg stopped (exit status %d)", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

constexpr int video_default_wait_s = 30;

double video_clock_s()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Closes the pipe and waits for the encoder, at most the wait; its exit
// status. An encoder still running then is killed and the run stops.
int video_reap()
{
    GlVideo &v = gl_present.video;
    // Closing the write end is what tells the encoder that the video is over. It can then write
    // its trailer and exit, so this must come before the wait.
    close(v.fd);
    v.open = 0;
    const double until = video_clock_s() + v.wait_s;
    for (;;) {
        int status = 0;
        // Asks without blocking, every 10 ms, because a blocking wait could not keep to the time
        // limit.
        pid_t done = waitpid(v.pid, &status, WNOHANG);
        if (done == v.pid || (done < 0 && errno != EINTR))
            return status;
        if (video_clock_s() >= until)
            break;
        usleep(10000);
    }
    kill(v.pid, SIGKILL);
    // After the kill this wait is short. It collects the process, so its log is complete when it
    // is told below.
    while (waitpid(v.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    video_tell_log();
    port_fatal("--video: ffmpeg had not finished %d s after its last frame; stopped (the video may be incomplete)",
               v.wait_s);
}

// Waits until the pipe takes more bytes, at most the wait; an encoder that
// takes nothing for that long is killed and the run stops.
void video_wait_writable()
{
    GlVideo &v = gl_present.video;
    // The deadline is fixed once, so interrupted polls don't lengthen the wait.
    const double until = video_clock_s() + v.wait_s;
    for (;;) {
        double left = until - video_clock_s();
        if (left <= 0.0)
            break;
        pollfd p = {v.fd, POLLOUT, 0};
        // Rounded up by a millisecond, so that a remainder below one millisecond doesn't become a
        // poll that returns at once and spins. A broken pipe also counts as ready: the caller's
        // next write then fails and reports it.
        int ready = poll(&p, 1, int(left * 1000.0) + 1);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return;
    }
    kill(v.pid, SIGKILL);
    close(v.fd);
    v.open = 0;
    while (waitpid(v.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    video_tell_log();
    port_fatal("--video: ffmpeg took no frame for %d s; stopped (the video may be incomplete)", v.wait_s);
}

// Starts ffmpeg with a pipe as its standard input and fixes the frame size for the whole video.
// Failure to start it ends the run.
void video_open(const char *path, int w, int h)
{
    GlVideo &v = gl_present.video;
    // An encoder that quits must surface as an error here, never as SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    v.window_w = w;
    v.window_h = h;
    // Clears the lowest bit: a window 1281 wide gives frames 1280 wide.
    v.frame_w = w & ~1;
    v.frame_h = h & ~1;
    char size[32];
    snprintf(size, sizeof size, "%dx%d", v.frame_w, v.frame_h);
    // The path is one word; a relative one starts with "./" so that it never
    // reads as an option or a protocol.
    std::string file = path[0] == '/' ? std::string(path) : std::string("./") + path;
    // Raw RGBA frames come in on standard input with the bottom row first, as OpenGL reads them,
    // and the vflip filter turns them upright. The size given here can't change later, as raw
    // video carries no headers.
    const char *argv[] = {
        "ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pixel_format", "rgba", "-video_size", size,
        "-framerate", "60", "-i", "-", "-vf", "vflip", "-c:v", "libx264", "-preset", "medium", "-crf", "18",
        "-pix_fmt", "yuv420p", "-movflags", "+faststart", file.c_str(), nullptr,
    };
    int fds[2];
    // Close-on-exec keeps the write end out of the encoder. If it held a copy, it would never see
    // the end of its input. The duplicate made as descriptor 0 below doesn't inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
        port_fatal("--video: can't run ffmpeg");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // A memory file never fills up as a pipe would, so nobody has to drain it while the encoder
    // runs. Without one the encoder keeps this process's standard error.
    v.log_fd = memfd_create("ffmpeg-log", MFD_CLOEXEC);
    if (v.log_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, v.log_fd, 2);
    // A group of its own: a Ctrl-C at the terminal stops the run, which then
    // closes the pipe, rather than the encoder in the middle of the video.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Returns an error number instead of setting errno, hence the test of rc.
    int rc = posix_spawnp(&v.pid, "ffmpeg", &actions, &attributes, const_cast<char *const *>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // With the read end held only by the encoder, its exit turns the next write into an error
    // rather than a pipe that slowly fills.
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        if (v.log_fd >= 0)
            close(v.log_fd);
        v.log_fd = -1;
        port_fatal("--video: can't run ffmpeg");
    }
    v.fd = fds[1];
    // A full pipe must return EAGAIN for the time limit to work; a blocking write could hang for
    // good. The flag is on the write end alone, so the encoder still reads normally.
    fcntl(v.fd, F_SETFL, fcntl(v.fd, F_GETFL) | O_NONBLOCK);
    v.open = 1;
    v.frames = 0;
    v.wait_s = static_cast<int>(port_env_whole("PORT_VIDEO_WAIT", video_default_wait_s));
    // Four bytes a pixel: 1920x1080 takes 8294400 bytes a frame.
    size_t bytes = (size_t)v.frame_w * (size_t)v.frame_h * 4;
    v.frame.resize(bytes);
    if (v.frame.size() != bytes)
        port_fatal("--video: out of memory");
    port_log("video: %s, %dx%d at 60 a second\n", path, v.frame_w, v.frame_h);
}

// Sends the window's back buffer, bars included, to the encoder. It has to run before the swap,
// after which the back buffer's contents are undefined.
void video_write_frame()
{
    GlVideo &v = gl_present.video;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Bottom row first; an odd window leaves out its bottom row and last column.
    glReadPixels(0, v.window_h - v.frame_h, v.frame_w, v.frame_h, GL_RGBA, GL_UNSIGNED_BYTE, v.frame.data());
    const uint8_t *p = v.frame.data();
    size_t left = v.frame.size();
    // A pipe usually takes only part of a frame at a time. The loop goes on until all of it is
    // through, because a missing byte would shift every later frame in the raw stream.
    while (left > 0) {
        ssize_t n = write(v.fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            video_wait_writable();
            continue;
        }
        // The encoder closed its end. Its exit status is collected first so that the message can
        // name the cause.
        if (n <= 0)
            video_stopped(video_reap());
        p += n;
        left -= (size_t)n;
    }
    v.frames++;
}

// Writes the source picture (or black) as a 24-bit BMP; 1 when written.
int screenshot(uint32_t framebuffer, const char *path)
{
    // Reads the source at the internal resolution, not the window, so a screenshot has no bars and
    // doesn't depend on the window's scaling.
    const GlView &view = gl_present.view;
    size_t count = (size_t)view.width * view.height;
    // Zeroed first: with no source these bytes stay and give a black picture.
    gl_present.pixels.assign(count * 4, 0);
    if (framebuffer) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, view.width, view.height, GL_RGBA, GL_UNSIGNED_BYTE, gl_present.pixels.data());
    }
    std::vector<uint32_t> argb(count);
    for (int y = 0; y < view.height; y++) {
        // OpenGL's first row is the bottom one, the image wants the top one first: with 240 lines,
        // output row 0 comes from row 239.
        const uint8_t *row = &gl_present.pixels[(size_t)(view.height - 1 - y) * view.width * 4];
        uint32_t *out = &argb[(size_t)y * view.width];
        // Packs the bytes as alpha, red, green, blue with alpha full: 0x12, 0x34, 0x56 become
        // 0xFF123456.
        for (int x = 0; x < view.width; x++)
            out[x] = 0xFF000000u | (uint32_t)row[4 * x] << 16 | (uint32_t)row[4 * x + 1] << 8 | row[4 * x + 2];
    }
    return window_write_bmp_image(path, argb.data(), view.width, view.height);
}

void print_stats()
{
    const GlCounters &c = gfx_gl_counters();
    port_log("gl: %llu draws, %llu vertices, %llu textures decoded (%llu hits, %llu by TMEM's generation), %d "
             "programs\n",
             (unsigned long long)c.draws, (unsigned long long)c.vertices, (unsigned long long)c.textures_decoded,
             (unsigned long long)c.texture_hits, (unsigned long long)c.generation_hits, c.programs);
}

// Compiles the next built-in programs ahead of their first use: a fixed
// count a present in virtual time, else a time bound. It follows the swap,
// so the picture never waits for it, the first one least of all.
void warm_up()
{
    // With a filter set, nothing is built ahead here.
    if (port_settings.filter != 0)
        return;
    if (port_settings.deterministic) {
        // A count rather than a clock, so that deterministic runs do the same work at the same
        // present on any host.
        for (int i = 0; i < GL_WARM_DETERMINISTIC && gfx_gl_warm_step(); i++) {
        }
        return;
    }
    double start = perf_now_ms();
    // The step comes before the clock test, so each present builds at least one program until none
    // is left.
    while (gfx_gl_warm_step() && perf_now_ms() - start < GL_WARM_MS) {
    }
}

}  // namespace

// To be called before the window is created, as SDL applies these attributes then; the returned
// flag belongs in the window's creation flags.
uint32_t gfx_gl_set_attributes(void)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The window needs no depth of its own: pictures are drawn in framebuffers with depth
    // renderbuffers and only blitted to it.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    return SDL_WINDOW_OPENGL;
}

// Returns false, with no context kept, when OpenGL 3.3 isn't to be had, and the caller then goes
// on with the software renderer. The view is marked on only at the very end, once its storage
// exists.
bool gfx_gl_init(SDL_Window *window)
{
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        port_log("gl: no OpenGL 3.3 context (%s); using the software renderer\n", SDL_GetError());
        return false;
    }
    // The version is ten times the major number plus the minor one, so 33 is 3.3. The query needs
    // a current context, which creating one provides.
    if (epoxy_gl_version() < 33) {
        port_log("gl: no OpenGL 3.3 context (version %d.%d); using the software renderer\n",
                 epoxy_gl_version() / 10, epoxy_gl_version() % 10);
        SDL_GL_DeleteContext(context);
        return false;
    }
    gl_present.window = window;
    gl_present.context = context;
    SDL_GL_MakeCurrent(window, context);
    // Swaps don't wait for the display's retrace.
    SDL_GL_SetSwapInterval(0);
    if (port_log_level >= 1)
        port_log("gl: %s, %s\n", (const char *)glGetString(GL_RENDERER), (const char *)glGetString(GL_VERSION));
    GlView &v = gl_present.view;
    v.readback = port_env_on("PORT_GL_READBACK");
    v.quantise = port_env_on("PORT_GL_QUANT");
    // Both limits must be known before the first scale is chosen below, which is held to them.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gl_present.max_texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &gl_present.max_renderbuffer);
    gfx_gl_draw_init();

    // Clamping is on unless the variable's value starts with 0.
    const char *clamp = getenv("PORT_GL_DEPTH_CLAMP");
    if (!(clamp && clamp[0] == '0'))
        glEnable(GL_DEPTH_CLAMP);
    if (!glIsEnabled(GL_DEPTH_CLAMP))
        port_log("gl: no depth clamp: clipped at the far plane\n");
    // Drains errors left by the setup above, so that a later check doesn't find them.
    while (glGetError() != GL_NO_ERROR) {
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);

    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    // No depth buffer exists yet, so this call can't return early and makes the first storage.
    gfx_gl_set_resolution(gfx_gl_scale_for(w, h), gfx_wide_aspect(w, h));
    v.on = 1;
    return true;
}

// Chooses the whole-number scale nearest to the size at which the window shows the picture, then
// lowers it to fit the pixel budget and the GPU's limits. The result is 1 to 16.
int gfx_gl_scale_for(int w, int h)
{
    const PortSettings &s = port_settings;
    int margin = gfx_wide_margin(gfx_wide_aspect(w, h));
    int64_t p = 320 + 2 * margin;
    // The height the picture takes in the window. Without margins, 1920x1080 keeps 1080 lines, and
    // (1080 + 120) / 240 gives scale 5. An 800x1000 window is limited by its width: 800 * 240 /
    // 320 is 600 lines, scale 3.
    int64_t u = h;
    if ((int64_t)w * 240 < p * h)
        u = (int64_t)w * 240 / p;
    int64_t scale = s.scale > 0 ? s.scale : (u + 120) / 240;
    // Holds for a scale from the settings as well. With a budget of 2000000 and no margins, scale
    // 6 needs 2764800 pixels and is lowered to 5, which needs 1920000.
    if (s.max_pixels > 0 && scale > 1) {
        while (scale > 1 && p * 240 * scale * scale > s.max_pixels)
            scale--;
    }
    if (scale > GL_MAX_SCALE)
        scale = GL_MAX_SCALE;
    // A size the GPU cannot hold would leave every framebuffer incomplete.
    int64_t limit = gl_present.max_texture;
    if (gl_present.max_renderbuffer > 0 && gl_present.max_renderbuffer < limit)
        limit = gl_present.max_renderbuffer;
    if (limit > 0) {
        while (scale > 1 && (p * scale > limit || 240 * scale > limit))
            scale--;
    }
    return scale < 1 ? 1 : (int)scale;
}

// Re-makes the storage when the scale or the width changes, keeping the main pictures by copying
// them over scaled. Framebuffer names change here, so a name looked up earlier is stale
// afterwards.
void gfx_gl_set_resolution(int scale, float aspect)
{
    GlView &v = gl_present.view;
    scale = scale < 1 ? 1 : scale > GL_MAX_SCALE ? GL_MAX_SCALE : scale;
    int margin = gfx_wide_margin(aspect);
    int width = (320 + 2 * margin) * scale;
    if (scale == v.scale && width == v.width && gl_present.depth)
        return;
    // Pending work goes out first, while the targets still have the size it was meant for.
    gfx_gl_flush();
    int old_w = v.width, old_h = v.height;
    if (!gl_present.depth)
        glGenRenderbuffers(1, &gl_present.depth);
    v.scale = scale;
    v.margin = margin;
    gfx_wide_set_margin(margin);
    v.width = width;
    v.height = 240 * scale;
    // Depth buffers come before the colour textures, since each framebuffer is checked for
    // completeness as its new texture is attached.
    depth_storage(gl_present.depth);
    for (uint32_t d : gl_present.pass_depth) {
        if (d)
            depth_storage(d);
    }
    resize_target(&gl_present.scratch, true, old_w, old_h);
    for (int i = 0; i < gfx_gl_target_count(); i++) {
        GlTarget *t = gfx_gl_target_at(i);
        resize_target(t, false, old_w, old_h);
        // Only passes that a target already has are re-made. Their pictures aren't copied, unlike
        // the main one.
        for (int p = 0; p < GL_PASSES; p++) {
            if (t->pass_framebuffer[p])
                gfx_gl_pass_target(t, p);
        }
    }
    // The new depth storage holds undefined values. The targets share it, so clearing through the
    // first is enough. The depth mask must be on, or the clear does nothing.
    if (gfx_gl_target_count() > 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, gfx_gl_target_at(0)->framebuffer);
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    gfx_gl_invalidate_state();
    if (port_log_level >= 1)
        port_log("gl: internal resolution %dx%d\n", v.width, v.height);
}

// Gives a target a new colour texture at the current size and reuses its framebuffer if it has
// one. The old picture is lost; a caller that wants it must set it aside first, as resize_target
// does. The shared depth buffer must already have the current size.
void gfx_gl_target_storage(GlTarget *t, bool scratch)
{
    const GlView &v = gl_present.view;
    if (t->texture)
        glDeleteTextures(1, &t->texture);
    t->texture = colour_texture(v.width, v.height);
    if (!t->framebuffer)
        glGenFramebuffers(1, &t->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
    if (!scratch)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gl_present.depth);
    check_complete();
    gfx_gl_invalidate_state();
}

// Makes or re-makes one pass's texture and framebuffer at the current size, and that pass's shared
// depth buffer if this is its first use.
void gfx_gl_pass_target(GlTarget *t, int pass)
{
    const GlView &v = gl_present.view;
    if (!gl_present.pass_depth[pass]) {
        glGenRenderbuffers(1, &gl_present.pass_depth[pass]);
        depth_storage(gl_present.pass_depth[pass]);
    }
    if (t->pass_texture[pass])
        glDeleteTextures(1, &t->pass_texture[pass]);
    t->pass_texture[pass] = colour_texture(v.width, v.height);
    if (!t->pass_framebuffer[pass])
        glGenFramebuffers(1, &t->pass_framebuffer[pass]);
    glBindFramebuffer(GL_FRAMEBUFFER, t->pass_framebuffer[pass]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->pass_texture[pass], 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gl_present.pass_depth[pass]);
    check_complete();
    // The new texture has nothing drawn in it yet, so the target's bit for this pass is cleared.
    t->pass_mask &= ~(1u << pass);
    gfx_gl_invalidate_state();
}

// The shared depth buffers stay, as other targets use them. The record is zeroed, so the storage
// function can fill it again as a new one.
void gfx_gl_target_delete(GlTarget *t)
{
    glDeleteFramebuffers(1, &t->framebuffer);
    glDeleteTextures(1, &t->texture);
    for (int p = 0; p < GL_PASSES; p++) {
        if (t->pass_framebuffer[p])
            glDeleteFramebuffers(1, &t->pass_framebuffer[p]);
        if (t->pass_texture[p])
            glDeleteTextures(1, &t->pass_texture[p]);
    }
    std::memset(t, 0, sizeof *t);
    gfx_gl_invalidate_state();
}

// Converts a 320x240 picture of 16-bit pixels in memory and blits it, enlarged, into a target. The
// width is the length of a source row in pixels: at 640 only the left half of each row is used.
void gfx_gl_upload_picture(GlTarget *t, uint64_t address, int width)
{
    const GlView &v = gl_present.view;
    std::vector<uint8_t> &rgba = gl_present.pixels;
    rgba.resize(320 * 240 * 4);
    const uint8_t *image = (const uint8_t *)(uintptr_t)address;
    for (int y = 0; y < 240; y++) {
        const uint8_t *row = image + (size_t)y * width * 2;
        uint8_t *out = &rgba[(size_t)(239 - y) * 320 * 4];
        for (int x = 0; x < 320; x++) {
            // Pixels are stored high byte first: five bits each of red, green and blue, and a
            // lowest bit that is ignored.
            uint32_t c = (uint32_t)row[2 * x] << 8 | row[2 * x + 1];
            for (int k = 0; k < 3; k++) {
                uint32_t c5 = (c >> (11 - 5 * k)) & 31;
                // Repeats the top bits at the bottom so that the range is filled: 31 becomes 255
                // and 16 becomes 132.
                out[4 * x + k] = (uint8_t)(c5 << 3 | c5 >> 2);
            }
            out[4 * x + 3] = 255;
        }
    }
    if (!gl_present.staging_texture) {
        glGenTextures(1, &gl_present.staging_texture);
        glBindTexture(GL_TEXTURE_2D, gl_present.staging_texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 320, 240, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenFramebuffers(1, &gl_present.staging_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, gl_present.staging_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl_present.staging_texture, 0);
        check_complete();
    }
    glBindTexture(GL_TEXTURE_2D, gl_present.staging_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t->framebuffer);
    // The scissor would cut both the clear and the blit, the colour mask the clear.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The blit covers only the middle 320 columns, so margins would otherwise keep the previous
    // picture.
    if (v.margin > 0) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_present.staging_framebuffer);
    // With margin 53 and scale 2 the picture lands in columns 106 to 746 of 852. The enlargement
    // is a whole number, so nearest sampling turns each pixel into an even block.
    glBlitFramebuffer(0, 0, 320, 240, v.margin * v.scale, 0, (v.margin + 320) * v.scale, v.height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gfx_gl_invalidate_state();
}

// Shows one picture: settles the resolution, finds or uploads the source, fits it into the window,
// takes the screenshot and the video frame, then swaps. An address of 0 shows black. Returns 1
// when a screenshot was written.
int gfx_gl_present(uint64_t address, int width, const char *shot_path, int pass, int retrace)
{
    GlView &v = gl_present.view;
    v.presents++;
    gfx_gl_invalidate_state();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(gl_present.window, &w, &h);
    int scale = gfx_gl_scale_for(w, h);
    // Adaptation may lower the scale, so it has to come before the resolution is set.
    adapt_step(&scale);
    gfx_gl_set_resolution(scale, gfx_wide_aspect(w, h));

    // Looked up only now, because setting the resolution may have replaced the framebuffers.
    uint32_t source = 0;
    if (address && width == 320) {
        GlTarget *t = gfx_gl_find_target(address);
        if (t)
            source = pass >= 0 && pass < GL_PASSES && t->pass_framebuffer[pass] ? t->pass_framebuffer[pass]
                                                                                : t->framebuffer;
    }
    // No target holds this address, so the picture is taken from memory. A width outside 1 to 640
    // is read as 320.
    if (address && !source) {
        gfx_gl_upload_picture(&gl_present.scratch, address, width >= 1 && width <= 640 ? width : 320);
        source = gl_present.scratch.framebuffer;
    }

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (source && w > 0 && h > 0) {
        // The largest size with the picture's proportions that fits. A 1600x1200 picture in a
        // 1920x1080 window would be 1440 high at full width, so it takes the full height and 1440
        // columns, with bars of 240 at each side.
        int64_t fit_w = w, fit_h = (int64_t)v.height * w / v.width;
        if (fit_h > h) {
            fit_h = h;
            fit_w = (int64_t)v.width * h / v.height;
        }
        int x0 = (int)((w - fit_w) / 2), y0 = (int)((h - fit_h) / 2);
        // At equal size the copy is pixel for pixel, so nothing is smoothed.
        bool same = fit_w == v.width && fit_h == v.height;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
        glBlitFramebuffer(0, 0, v.width, v.height, x0, y0, x0 + (int)fit_w, y0 + (int)fit_h, GL_COLOR_BUFFER_BIT,
                          same ? GL_NEAREST : GL_LINEAR);
    }
    // A deterministic run shows and captures only a finished picture, whatever
    // the renderer's worker threads are doing.
    if (port_settings.deterministic)
        glFinish();

    int shot = shot_path ? screenshot(source, shot_path) : 0;

    GlVideo &video = gl_present.video;
    if (port_settings.video_path && retrace) {
        if (!video.started) {
            video.started = 1;
            video_open(port_settings.video_path, w, h);
        }
        // The encoder was told one frame size; while the window has another, its frames are left
        // out.
        if (video.open && w == video.window_w && h == video.window_h)
            video_write_frame();
    }

    SDL_GL_SwapWindow(gl_present.window);
    if (retrace)
        window_note_presented();
    // Set after the swap, so it covers all the work of this present. The slot is free, as
    // adapt_step moved the older fence on.
    if (gl_present.adapt.on)
        gl_present.adapt.fences[1] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    warm_up();
    gfx_gl_invalidate_state();
    if (port_log_level >= 1 && v.presents % GL_STATS_EVERY == 0)
        print_stats();
    return shot;
}

void gfx_gl_adapt_reset(GlAdapt *a)
{
    *a = GlAdapt{};
    a->limit = GL_MAX_SCALE;
    // A negative time means that the scale was never lowered.
    a->last_down_ms = -1.0;
}

// Takes one fence result and returns the scale to use, at most the wanted one. The clock is passed
// in and the state is all in the record, so it needs no GPU.
int gfx_gl_adapt_step(GlAdapt *a, int fence, int scale, double now_ms)
{
    // Until the first lowering the limit simply follows the wanted scale. Afterwards it follows
    // only downwards, and a rise has to be earned below.
    if (a->last_down_ms < 0.0 || scale < a->limit)
        a->limit = scale;
    if (fence != GL_FENCE_NONE) {
        bool late = fence == GL_FENCE_LATE;
        a->late += late;
        // The newest result is the lowest bit; older ones move up and drop out at the top.
        a->history = a->history << 1 | (late ? 1u : 0u);
        if (late)
            a->clean_windows = 0;
        a->count++;
    }
    if (a->count >= GL_ADAPT_WINDOW) {
        // At scale 5 with 31 late fences the limit becomes 4; with 30 it stays. Scale 1 is the
        // floor.
        if (a->limit >= 2 && a->late > GL_ADAPT_WINDOW / 4) {
            a->limit--;
            a->last_down_ms = now_ms;
            port_log("gl: the GPU is behind (%d of %d retraces): scale %d\n", a->late, GL_ADAPT_WINDOW, a->limit);
        } else if (a->late == 0) {
            // Any late fence has already set this count to zero, so it only adds up over unbroken
            // clean windows. After a raise it starts again, and the next step up needs as many
            // more.
            a->clean_windows++;
            if (a->last_down_ms >= 0.0 && now_ms - a->last_down_ms > GL_ADAPT_RAISE_MS &&
                a->clean_windows >= GL_ADAPT_CLEAN_WINDOWS && a->limit < scale) {
                a->limit++;
                a->clean_windows = 0;
                port_log("gl: the GPU keeps up: scale %d\n", a->limit);
            }
        }
        a->count = 0;
        a->late = 0;
    }
    return scale > a->limit ? a->limit : scale;
}

// Judges the recent history bit by bit rather than the window's total, so it can answer before a
// window is full.
int gfx_gl_adapt_behind(const GlAdapt *a)
{
    return __builtin_popcount(a->history) >= GL_ADAPT_LATE_BEHIND;
}

int gfx_gl_gpu_behind(void)
{
    const GlAdaptFences &a = gl_present.adapt;
    return a.on && gfx_gl_adapt_behind(&a.counts);
}

// Ends the video in order: the encoder is waited for, its exit status judged, then its messages.
// Does nothing when no pipe is open.
static void video_close(void)
{
    GlVideo &v = gl_present.video;
    if (!v.open)
        return;
    int status = video_reap();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        video_stopped(status);
    // An encoder may end well after errors (a full disk at its trailer).
    if (video_tell_log()) {
        port_log("warning: --video: ffmpeg reported errors (above): %s may be incomplete\n",
                 port_settings.video_path);
        file_note_lost();
    }
    port_log("video: %llu frames\n", v.frames);
}

void gfx_gl_close(SDL_Window *window)
{
    video_close();
    // Deleting the context joins the driver's threads while the process is
    // whole, before exit-time checks stop every thread.
    if (gl_present.context && gl_present.window == window) {
        // The context is released from this thread before it is deleted. The test above leaves
        // other windows alone, and clearing the pointer makes a second call harmless.
        SDL_GL_MakeCurrent(gl_present.window, nullptr);
        SDL_GL_DeleteContext(gl_present.context);
        gl_present.context = nullptr;
    }
}

const GlView &gfx_gl_view(void) { return gl_present.view; }
