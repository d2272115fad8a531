// Program-wide services: start-up and settings, the log on standard error,
// the one fatal path and the crash handler.
#pragma once

#include "port/host/port_fatal.h"

#include <cstdarg>
#include <cstdint>
#include <string>

// The program's settings: filled from the command line and the environment
// during start-up, read everywhere after. Tri-states hold -1 until settled.
struct PortSettings {
    int log_level;               // number of -v
    int headless;
    int deterministic;           // virtual time (--deterministic, --replay)
    int interactive;             // not headless and not deterministic
    int paced;                   // PORT_PACED, never with deterministic
    const char *replay_path;
    int frames;                  // quit after this many retraces; 0 = never
    const char *screenshot_prefix;
    const char *save_path;
    int save_path_given;
    const char *wav_path;
    const char *video_path;
    int window_width;            // 0 = computed
    int window_height;
    int audio;                   // 1 on
    int load_waits;              // 1 "n64", 0 "off"
    int load_waits_given;
    const char *rom_path;        // ROM or pack; none = choose
    int pack_given;              // rom_path came from --pack: it must be a pack
    int renderer;                // 1 OpenGL, 0 software, -1 settled by the window
    int scale;                   // OpenGL internal scale; 0 = the window's
    int filter;                  // 0 n64, 1 point, 2 bilinear
    int interpolate;             // in-between pictures
    int display_hz;              // -1 auto, settled by the window
    int display_hz_given;
    float aspect;                // 0 = 4:3, -1 = follow the window, else width / height
    int aspect_given;
    int hud_edges;               // 1 edges, 0 centre
    int max_pixels;              // 0 = no limit
    int hd_text;
    const char *hd_text_font;    // none = built in
    int model_icons;
    int free_camera;
    int free_camera_given;
    double camera_sens;          // mouse degrees a pixel
    double hd_text_weight;
    double rdp_scale;            // 0 = no DP delay
};

extern PortSettings port_settings;

// Number of -v options given (a copy of port_settings.log_level); tracing
// lines check it before printing.
extern int port_log_level;

// The boot a test program runs in place of the game's. With one installed,
// start-up loads a ROM image only when a path was given.
typedef void (*PortBootFn)(void);

// Start-up

// A switch variable (PORT_PACED, PORT_ADAPT, PORT_PERF, PORT_AUTOSTART ...)
// is on when it is set, not empty and does not start with "0".
int port_env_on(const char *name);

// The one reader of numbers, for options and variables alike.
// A whole number: decimal digits only, from least (0 or more) to most.
// 0 with *out set, or -1 with "NAME: 'TEXT' WHY" in *refusal (when given):
// "is not a whole number", "is less than LEAST", "is more than MOST".
int port_read_whole(const char *name, const char *text, long long least, long long most, long long *out,
                    std::string *refusal);

// A plain decimal number (digits with one point at most, an optional minus;
// no exponent, "inf" or "nan") from least to most; 0 with *out set, or -1
// with the refusal as above ("is not a decimal number", "is less than ...",
// "is more than ...").
int port_read_real(const char *name, const char *text, double least, double most, double *out,
                   std::string *refusal);

// Checks every variable holding a number or a 0|1 switch against its rule
// (PORT_PERF, PORT_SHOT_EVERY, PORT_SHOT_FROM, PORT_DUMP, PORT_MODEL_ICONS,
// PORT_FREE_CAMERA, PORT_HD_TEXT_WEIGHT, PORT_CAMERA_SENS, PORT_AUDIO_SKEW,
// PORT_RDP_SCALE, PORT_VIDEO_WAIT); an empty one counts as unset. 0, or -1
// with the first refusal, e.g. "PORT_SHOT_EVERY: '0' is less than 1".
int port_check_variables(std::string *refusal = nullptr);

// One of those variables read by its rule where it acts: its value, or
// fallback when it is unset, empty or refused.
long long port_env_whole(const char *name, long long fallback);
double port_env_real(const char *name, double fallback);

// The defaults before any option or variable is read.
void port_settings_default(PortSettings *settings);

// Reads the options left to right into settings; 0, or -1 on a usage error
// with one line in *refusal (when given) naming the option and why, e.g.
// "--frames: 'abc' is not a whole number".
int port_parse_options(PortSettings *settings, int argc, char **argv, std::string *refusal = nullptr);

// Derives the interactive flag, checks the variables (port_check_variables),
// reads the PORT_ switches and settles the tri-states; 0, or -1 on a refused
// variable or PORT_LOAD_WAITS with the reason in *refusal as above.
int port_read_environment(PortSettings *settings, std::string *refusal = nullptr);

// Start-up, with the settings settled: one warning line on standard error
// for each variable whose value the run can't take as written (PORT_QUEUE,
// PORT_INTERP_MAX, PORT_AUTOSTART, PORT_LEVEL, PORT_PACED under
// --deterministic), naming the value it goes on with.
void port_warn_environment(const PortSettings *settings);

// 1 when no display is named for SDL: DISPLAY, WAYLAND_DISPLAY and
// SDL_VIDEODRIVER all unset or empty. A run without --headless then runs
// headless, saying so.
int port_display_missing(void);

// Whether anything can ever see what the display processor draws in this
// run, with the renderer settled: a window, screenshots, SDL's saved frames
// (SDL_VIDEO_OFFSCREEN_SAVE_FRAMES), a video, the OpenGL renderer, game
// dumps (PORT_DUMP, PORT_REPLAY_DUMP: they hold the pictures drawn into game
// memory) or PORT_DRAW. No game code reads those pictures.
int port_pictures_seen(const PortSettings *settings);

// The graphics back end for the settled renderer: OpenGL, or the software
// renderer; where no one can see its pictures, a back end that only keeps
// the counters -v prints, or without -v none at all.
void port_set_backend(const PortSettings *settings);

// Prints the usage text for the program name to standard error and exits 2.
[[noreturn]] void port_usage(const char *program);

// Installs a boot that replaces the game's (test programs); null restores it.
void port_set_boot(PortBootFn boot);

// The game's boot, once, after the window opens: fills the game's fixed
// assets from the image, keeps the front end's boot values, hands the front
// end's ROM range to its loader, and creates and starts the boot thread
// (id 0, priority 127). No game code runs until the main loop's first pass.
void n64_boot(void);

// The whole program: start-up, the main loop and shut-down. Returns 0 after
// an orderly end; exits 2 on a usage error and 1 on a fatal error.
int port_main(int argc, char **argv);

// Log and fatal errors

// Writes the formatted text to standard error as it stands (no prefix, no
// newline added). Each module starts its lines with its own prefix.
void port_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// port_fatal (port_fatal.h): in this program the fatal path also closes the
// WAV copy (its header stays valid), shows the error box while it is allowed
// and prints the thread table at -v.

// The error box is allowed only while an interactive start-up chooses, builds
// and checks the ROM image.
void port_allow_error_box(int allowed);

// An error message box titled "Marrowquist" with the text, no parent window.
void rom_error_box(const char *text);

// SIGSEGV goes to port_on_crash on a stack of its own (a fiber that ran out
// of stack can still be reported); SIGXFSZ is ignored, so a file-size limit
// fails a write with EFBIG instead of ending the run. SIGINT and SIGTERM
// (unless ignored when the program started) only note the signal: the main
// loop ends the run at its next retrace as when the window closes, and the
// outputs are finished; a second one ends the program at once.
void port_install_signals(void);

// The SIGINT or SIGTERM that asked the run to end, 0 while none has.
int port_stop_signal(void);

// The SIGSEGV handler: "crash: signal %d\n", a game dump with PORT_DUMP set,
// then the signal again with its default action. It runs on its own signal
// stack, so a crash on a fiber's exhausted stack still reaches it.
void port_on_crash(int signal);
