/*
 * Turns the command line and the PORT_ variables into one PortSettings, then starts the host, runs
 * the game and shuts down. port_main drives it all: defaults, options, environment, the global
 * copy in port_settings, the subsystems, the ROM or pack, host_run, and the closes before the exit
 * status. The parsers return 0, or -1 with a reason in an optional refusal string, which port_main
 * prints before the usage text. Logging, the fatal path's clean-up and the signal handlers are
 * here too; they share port_log_level, port_box_allowed and port_stop_requested.
 */
#include "port/host/port.h"

#include "port/host/digest.h"
#include "port/host/eeprom.h"
#include "port/host/file.h"
#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/gfx_gl.h"
#include "port/host/gfx_interp.h"
#include "port/host/gfx_sw.h"
#include "port/host/hd_text.h"
#include "port/host/host.h"
#include "port/host/level_script.h"
#include "port/host/n64.h"
#include "port/host/pack.h"
#include "port/host/pad.h"
#include "port/host/overlay.h"
#include "port/host/perf.h"
#include "port/host/port_fill.h"
#include "port/host/rdp.h"
#include "port/host/rdp_time.h"
#include "port/host/replay.h"
#include "port/host/rom.h"
#include "port/host/audio.h"
#include "port/host/sdl.h"
#include "port/host/thread.h"
#include "port/host/window.h"
#include "port/sdk/os.h"
#include "src/boot.h"

#include <SDL.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An on/off pair such as --interpolate and --no-interpolate can share one kind; port_apply_option
// then tells them apart by the option's own text.
enum OptionKind {
    OPT_VERBOSE,
    OPT_HEADLESS,
    OPT_DETERMINISTIC,
    OPT_REPLAY,
    OPT_FRAMES,
    OPT_SCREENSHOT,
    OPT_SAVE,
    OPT_WAV,
    OPT_VIDEO,
    OPT_WINDOW_SIZE,
    OPT_NO_AUDIO,
    OPT_LOAD_WAITS,
    OPT_PACK,
    OPT_RENDERER,
    OPT_SCALE,
    OPT_FILTER,
    OPT_INTERPOLATE,
    OPT_DISPLAY_HZ,
    OPT_ASPECT,
    OPT_WIDESCREEN,
    OPT_HUD,
    OPT_MAX_PIXELS,
    OPT_HD_TEXT,
    OPT_NO_HD_TEXT,
    OPT_MODEL_ICONS,
    OPT_FREE_CAMERA,
};

struct OptionRow {
    const char *name;
    OptionKind kind;
    // Nonzero makes port_parse_options consume the next argument as the value. --hd-text has 0
    // because its font is optional and is taken separately, after the option is applied.
    int takes_value;
};

const OptionRow option_rows[] = {
    {"-v", OPT_VERBOSE, 0},
    {"--headless", OPT_HEADLESS, 0},
    {"--deterministic", OPT_DETERMINISTIC, 0},
    {"--replay", OPT_REPLAY, 1},
    {"--frames", OPT_FRAMES, 1},
    {"--screenshot", OPT_SCREENSHOT, 1},
    {"--save", OPT_SAVE, 1},
    {"--wav", OPT_WAV, 1},
    {"--video", OPT_VIDEO, 1},
    {"--window-size", OPT_WINDOW_SIZE, 1},
    {"--no-audio", OPT_NO_AUDIO, 0},
    {"--load-waits", OPT_LOAD_WAITS, 1},
    {"--pack", OPT_PACK, 1},
    {"--renderer", OPT_RENDERER, 1},
    {"--scale", OPT_SCALE, 1},
    {"--filter", OPT_FILTER, 1},
    {"--interpolate", OPT_INTERPOLATE, 0},
    {"--no-interpolate", OPT_INTERPOLATE, 0},
    {"--display-hz", OPT_DISPLAY_HZ, 1},
    {"--aspect", OPT_ASPECT, 1},
    {"--widescreen", OPT_WIDESCREEN, 0},
    {"--hud", OPT_HUD, 1},
    {"--max-pixels", OPT_MAX_PIXELS, 1},
    {"--hd-text", OPT_HD_TEXT, 0},
    {"--no-hd-text", OPT_NO_HD_TEXT, 0},
    {"--model-icons", OPT_MODEL_ICONS, 0},
    {"--no-model-icons", OPT_MODEL_ICONS, 0},
    {"--free-camera", OPT_FREE_CAMERA, 0},
    {"--no-free-camera", OPT_FREE_CAMERA, 0},
};

// Words of the options that take one of a few.
struct WordValue {
    const char *word;
    int value;
};

// In these tables the order of the words is also their order in the refusal text.
const WordValue filter_words[] = {{"n64", 0}, {"point", 1}, {"bilinear", 2}};
const WordValue hud_words[] = {{"edges", 1}, {"centre", 0}, {"center", 0}};
const WordValue renderer_words[] = {{"gl", 1}, {"sw", 0}};
const WordValue load_wait_words[] = {{"off", 0}, {"n64", 1}};

// The largest --scale: the OpenGL renderer draws at most 16 x 320x240.
const int port_max_scale = 16;
// --display-hz: 1 to 1000 a second.
const int port_max_display_hz = 1000;
// --aspect: from a tall 1:10 to a wide 10:1.
const double aspect_least = 0.1;
const double aspect_most = 10.0;
// --window-size: each side at most this many pixels.
const long long window_side_most = 16384;

// The variables holding numbers or switches, each with its rule, checked
// at start-up; a value the rule refuses stops the start as a refused option
// does. Empty is the same as unset.
enum VariableKind {
    VAR_WHOLE,       // decimal digits, least to most
    VAR_WHOLE_LIST,  // whole numbers least to most, separated by commas
    VAR_REAL,        // a plain decimal number, least to most
    VAR_BIT,         // 0 or 1
};

// The bounds are doubles for all kinds and are cast to long long for the whole-number ones, so a
// whole bound must be one a double holds exactly, as UINT32_MAX is.
struct VariableRule {
    const char *name;
    VariableKind kind;
    double least;
    double most;
};

// Also the source of the bounds for port_env_whole and port_env_real: a name without a row here
// gets the caller's fallback there, whatever the variable holds.
const VariableRule variable_rules[] = {
    {"PORT_PERF", VAR_WHOLE, 0, 1000000},
    {"PORT_SHOT_EVERY", VAR_WHOLE, 1, INT_MAX},
    {"PORT_SHOT_FROM", VAR_WHOLE, 0, INT_MAX},
    {"PORT_DUMP", VAR_WHOLE_LIST, 0, UINT32_MAX},
    {"PORT_MODEL_ICONS", VAR_BIT, 0, 1},
    {"PORT_FREE_CAMERA", VAR_BIT, 0, 1},
    {"PORT_HD_TEXT_WEIGHT", VAR_REAL, 0.25, 4},
    {"PORT_CAMERA_SENS", VAR_REAL, 0.01, 10},
    {"PORT_AUDIO_SKEW", VAR_REAL, 0.25, 4},
    {"PORT_RDP_SCALE", VAR_REAL, 0, 100},
    {"PORT_VIDEO_WAIT", VAR_WHOLE, 1, 3600},
};

const char *const usage_lines[] = {
    "  ROM                      the ROM image (default \"baserom.us.v11.z64\")\n",
    "  PACK, --pack PACK        a resource pack: a .zip made by the pack-making tool, or its unpacked folder\n",
    "  -v                       more tracing on standard error; repeat for more (-v -v)\n",
    "  --headless               no window (SDL's offscreen video driver)\n",
    "  --deterministic          virtual time: the same run every time\n",
    "  --replay FILE            replay a movie's controller-read log \"polls.csv\"; implies --deterministic\n",
    "  --frames N               quit after N retraces (0: never); also the screenshot frame\n",
    "  --screenshot PREFIX      screenshot PREFIXnnnnn.bmp at --frames (with PORT_SHOT_EVERY: every N frames)\n",
    "  --save PATH              the EEPROM save file (default \"marrowquist.eep\")\n",
    "  --renderer gl|sw         OpenGL or the software renderer\n",
    "  --scale N                OpenGL internal resolution: N x 320x240 (default: the window's)\n",
    "  --filter n64|point|bilinear  texture filter (n64 is 3-point and the default)\n",
    "  --interpolate, --no-interpolate  in-between pictures\n",
    "  --aspect window|W:H|X    picture aspect (\"window\" is the default with a window; 4:3 headless, with --deterministic and --replay)\n",
    "  --widescreen             the same as --aspect 16:9\n",
    "  --hud edges|centre       the HUD at the picture's edges or in its 4:3 centre\n",
    "  --max-pixels N           limit of the OpenGL internal resolution in pixels\n",
    "  --hd-text [FONT], --no-hd-text  the game's text from a font (with PORT_HD_TEXT=0|1|FONT)\n",
    "  --model-icons, --no-model-icons  model pictures drawn as 3D models (with PORT_MODEL_ICONS=0|1)\n",
    "  --free-camera, --no-free-camera  camera turned with the mouse or the right stick (with PORT_FREE_CAMERA=0|1 and PORT_CAMERA_SENS, 0.2)\n",
    "  --display-hz N|auto      display rate for in-between pictures (default auto with a window, else 60; not with --deterministic)\n",
    "  --wav PATH               copy the sound to a WAV file\n",
    "  --video PATH             record H.264 video (ffmpeg on the PATH, 60 a second, OpenGL only)\n",
    "  --window-size WxH        the window's size\n",
    "  --no-audio               no sound (--headless and --deterministic imply it)\n",
    "  --load-waits off|n64     off (the default): no waits for the controllers' power-on, the EEPROM's writes,\n"
    "                           the save thread's SI pacing, decompression; n64: as on the console (PORT_LOAD_WAITS=n64 too)\n",
    "environment:\n"
    "  PORT_AUTOSTART=1         start a level without pressing anything\n"
    "  PORT_DRAW=1              draw the pictures even where no one can see them (headless)\n"
    "  PORT_DUMP=N,...          write game dumps game_N.bin at these controller reads\n"
    "  PORT_PACE=FILE           write a pacing CSV line at every controller read\n"
    "  PORT_PERF=N              report where the time went every N retraces (1: 600)\n"
    "  PORT_PACED=1             virtual time paced by the host clock\n"
    "  PORT_ADAPT=1             lower the in-between pictures when retraces are late\n",
};

const char port_default_rom[] = "baserom.us.v11.z64";

// When set, port_main needs no ROM and calls this in place of level_script_open and n64_boot.
PortBootFn port_boot_hook;
// Nonzero lets port_fatal_tidy show the message in a box as well as on standard error.
int port_box_allowed;

// Writes why a value was refused ("NAME: 'VALUE' WHY") into *refusal when
// asked for it; always -1.
int port_refuse(std::string *refusal, const char *name, const char *value, const char *why)
{
    if (refusal != nullptr)
        *refusal = std::string(name) + ": '" + value + "' " + why;
    return -1;
}

// One of the words, or refused naming them all ("is not a, b or c").
int port_match_word(const WordValue *words, size_t count, const char *name, const char *text, int *out,
                    std::string *refusal)
{
    std::string list;
    for (size_t i = 0; i < count; i++) {
        if (strcmp(words[i].word, text) == 0) {
            *out = words[i].value;
            return 0;
        }
        // For hud_words this builds "edges, centre or center": nothing before the first word, " or
        // " before the last, a comma between the others.
        list += i == 0 ? "" : i + 1 == count ? " or " : ", ";
        list += words[i].word;
    }
    return port_refuse(refusal, name, text, ("is not " + list).c_str());
}

// "window", "W:H" or one ratio, each number a plain decimal and the ratio
// within aspect_least to aspect_most.
int port_parse_aspect(const char *text, float *out)
{
    // -1 stands for the window's own shape; port_read_environment sets the same value for an
    // interactive run without an aspect option.
    if (strcmp(text, "window") == 0) {
        *out = -1.0f;
        return 0;
    }
    const char *colon = strchr(text, ':');
    double ratio = 0.0;
    if (colon) {
        // Split at the first colon. A second one stays in the height's text and is refused there
        // as no decimal number.
        std::string width_text(text, static_cast<size_t>(colon - text));
        double width = 0.0;
        double height = 0.0;
        // The empty name and null refusal drop the reader's own reason, since port_apply_option
        // words one for the whole value. Both sides must be above zero before the division.
        if (port_read_real("", width_text.c_str(), 0.0, 1e9, &width, nullptr) != 0 ||
            port_read_real("", colon + 1, 0.0, 1e9, &height, nullptr) != 0 || !(width > 0.0) || !(height > 0.0))
            return -1;
        ratio = width / height;
    } else if (port_read_real("", text, 0.0, 1e9, &ratio, nullptr) != 0) {
        return -1;
    }
    // Tested on the quotient, so 16:9 passes as about 1.78 while 21:2 is refused as 10.5.
    if (ratio < aspect_least || ratio > aspect_most)
        return -1;
    *out = static_cast<float>(ratio);
    return 0;
}

// "WxH", both sides whole numbers from 1 to window_side_most.
int port_parse_window_size(const char *text, int *width, int *height)
{
    // Only a small x separates the sides. "640x480x2" is refused because "480x2" is no whole
    // number.
    const char *x = strchr(text, 'x');
    if (!x)
        return -1;
    std::string width_text(text, static_cast<size_t>(x - text));
    long long w = 0;
    long long h = 0;
    if (port_read_whole("", width_text.c_str(), 1, window_side_most, &w, nullptr) != 0 ||
        port_read_whole("", x + 1, 1, window_side_most, &h, nullptr) != 0)
        return -1;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return 0;
}

// A count option: a whole number from 0 to most.
int port_parse_count(const char *name, const char *text, int most, int *out, std::string *refusal)
{
    long long value = 0;
    // On refusal *out keeps its earlier value.
    if (port_read_whole(name, text, 0, most, &value, refusal) != 0)
        return -1;
    *out = static_cast<int>(value);
    return 0;
}

// The folder the screenshots go to must exist and take new files: a run
// that could save none stops at its start.
void port_check_screenshot_folder(const char *prefix)
{
    const char *slash = strrchr(prefix, '/');
    // The slash is kept, so "/shot" gives the folder "/" and not an empty name; a prefix without a
    // slash means the current folder.
    std::string folder = slash ? std::string(prefix, static_cast<size_t>(slash - prefix + 1)) : std::string(".");
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        port_fatal("screenshot: the folder %s can't be used (%s)", folder.c_str(), strerror(errno));
    if (!S_ISDIR(info.st_mode))
        port_fatal("screenshot: %s is no folder", folder.c_str());
    // Creating a file in a folder takes both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        port_fatal("screenshot: the folder %s can't be written (%s)", folder.c_str(), strerror(errno));
    // A prefix naming a device or a FIFO was meant as the output itself;
    // pictures beside it would land in a folder of special files.
    if (stat(prefix, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        port_fatal("screenshot: %s is %s; the pictures are files named %s00000.bmp", prefix, file_kind(info.st_mode),
                   prefix);
}

// Whether "PREFIX00000.bmp" can be a file's name: its last part within
// NAME_MAX, the whole within PATH_MAX. A longer prefix is refused rather
// than a picture written under a cut name.
bool port_screenshot_prefix_fits(const char *prefix)
{
    // sizeof counts the closing zero, so this is 9. NAME_MAX leaves that zero out and PATH_MAX
    // includes it, hence <= for the one and < for the other.
    constexpr size_t suffix = sizeof "00000.bmp" - 1;
    const char *slash = strrchr(prefix, '/');
    size_t last = strlen(slash ? slash + 1 : prefix);
    return last + suffix <= NAME_MAX && strlen(prefix) + suffix < PATH_MAX;
}

// One option with its value (null for flags); 0, or -1 when refused with
// the reason in *refusal.
int port_apply_option(PortSettings *s, const OptionRow &row, const char *arg, const char *value,
                      std::string *refusal)
{
    // Options are applied as they are met, so a later one overwrites an earlier one for the same
    // field. Values are stored as pointers into argv, not copied.
    switch (row.kind) {
    case OPT_VERBOSE:
        s->log_level++;
        return 0;
    case OPT_HEADLESS:
        s->headless = 1;
        return 0;
    case OPT_DETERMINISTIC:
        s->deterministic = 1;
        return 0;
    case OPT_REPLAY:
        s->replay_path = value;
        // A replay needs virtual time, and this flag also makes port_read_environment treat the
        // run as not interactive.
        s->deterministic = 1;
        replay_load(value);
        return 0;
    case OPT_FRAMES:
        return port_parse_count(arg, value, INT_MAX, &s->frames, refusal);
    case OPT_SCREENSHOT:
        s->screenshot_prefix = value;
        if (!port_screenshot_prefix_fits(value))
            return port_refuse(refusal, arg, value, "is too long for a file name");
        return 0;
    case OPT_SAVE:
        s->save_path = value;
        // Keeps both the save chosen along with the ROM and the older default name from replacing
        // this path.
        s->save_path_given = 1;
        return 0;
    case OPT_WAV:
        s->wav_path = value;
        return 0;
    case OPT_VIDEO:
        s->video_path = value;
        return 0;
    case OPT_WINDOW_SIZE: {
        int width = 0;
        int height = 0;
        if (port_parse_window_size(value, &width, &height) != 0)
            return port_refuse(refusal, arg, value, "is not WxH with both sides whole numbers 1 to 16384");
        s->window_width = width;
        s->window_height = height;
        return 0;
    }
    case OPT_NO_AUDIO:
        s->audio = 0;
        return 0;
    case OPT_LOAD_WAITS:
        // With this set, port_read_environment leaves PORT_LOAD_WAITS unread.
        s->load_waits_given = 1;
        return port_match_word(load_wait_words, std::size(load_wait_words), arg, value, &s->load_waits, refusal);
    case OPT_PACK:
        // Shares rom_path with the plain ROM argument, so whichever comes last is loaded;
        // pack_given makes port_load_image insist on a pack.
        s->rom_path = value;
        s->pack_given = 1;
        return 0;
    case OPT_RENDERER:
        return port_match_word(renderer_words, std::size(renderer_words), arg, value, &s->renderer, refusal);
    case OPT_SCALE:
        return port_parse_count(arg, value, port_max_scale, &s->scale, refusal);
    case OPT_FILTER:
        return port_match_word(filter_words, std::size(filter_words), arg, value, &s->filter, refusal);
    case OPT_INTERPOLATE:
        // The third character decides: 'i' in "--interpolate" turns it on, 'n' in
        // "--no-interpolate" turns it off. The other pairs below work the same way, so a name that
        // is on must not have an 'n' there.
        s->interpolate = arg[2] != 'n';
        return 0;
    case OPT_DISPLAY_HZ:
        s->display_hz_given = 1;
        if (strcmp(value, "auto") == 0) {
            // -1 means the display's own rate, which an interactive run also gets when the option
            // is absent.
            s->display_hz = -1;
            return 0;
        }
        // The count reader accepts 0, which is no rate, so it is refused here. Its own reason is
        // dropped for one that also names auto.
        if (port_parse_count(arg, value, port_max_display_hz, &s->display_hz, nullptr) != 0 || s->display_hz < 1)
            return port_refuse(refusal, arg, value, "is not auto or a rate of 1 to 1000");
        return 0;
    case OPT_ASPECT:
        s->aspect_given = 1;
        if (port_parse_aspect(value, &s->aspect) != 0)
            return port_refuse(refusal, arg, value, "is not window, W:H or a number, the ratio 0.1 to 10");
        return 0;
    case OPT_WIDESCREEN:
        s->aspect_given = 1;
        s->aspect = 16.0f / 9.0f;
        return 0;
    case OPT_HUD:
        return port_match_word(hud_words, std::size(hud_words), arg, value, &s->hud_edges, refusal);
    case OPT_MAX_PIXELS:
        return port_parse_count(arg, value, INT_MAX, &s->max_pixels, refusal);
    case OPT_HD_TEXT:
        s->hd_text = 1;
        return 0;
    case OPT_NO_HD_TEXT:
        s->hd_text = 0;
        return 0;
    case OPT_MODEL_ICONS:
        s->model_icons = arg[2] != 'n';
        return 0;
    case OPT_FREE_CAMERA:
        s->free_camera = arg[2] != 'n';
        // Makes the option win over PORT_FREE_CAMERA; without it the variable would replace the
        // choice made here.
        s->free_camera_given = 1;
        return 0;
    }
    // Reached only by a kind without a case above, which then counts as refused.
    return -1;
}

const OptionRow *port_find_option(const char *arg)
{
    for (const OptionRow &row : option_rows) {
        // The whole name must match, so neither a shortened option nor "--scale=4" is found.
        if (strcmp(row.name, arg) == 0)
            return &row;
    }
    return nullptr;
}

// An interactive run keeps the older save file name when only that file exists.
void port_prefer_old_save(PortSettings *s)
{
    // Only the default name is ever exchanged: a path from --save, or another name chosen with the
    // ROM, stays.
    if (!s->interactive || s->save_path_given || strcmp(s->save_path, "marrowquist.eep") != 0)
        return;
    // Looked at, never opened: either may be a FIFO.
    struct stat info;
    if (stat("marrowquist.eep", &info) == 0)
        return;
    if (stat("tolvrane.eep", &info) == 0)
        s->save_path = "tolvrane.eep";
}

// A path given with --pack is held to be a pack, and refused as one.
void port_load_image(const char *path, int pack_given)
{
    struct stat info;
    if (pack_given && !pack_is_pack(path)) {
        // A path that can't be looked at gets the system's reason, before the messages about what
        // a pack must hold.
        if (stat(path, &info) != 0)
            port_fatal("--pack %s: %s", path, strerror(errno));
        if (S_ISDIR(info.st_mode))
            port_fatal("--pack %s: the folder holds no pack.yaml, so it is no unpacked pack", path);
        port_fatal("--pack %s: it is no pack: neither a .zip nor a folder holding pack.yaml", path);
    }
    rom_load(path);
}

// PORT_QUEUE as the main loop reads it (atoi): 1 and 2 queue presents,
// anything else is 0.
void port_check_queue(const char *value)
{
    // Compared as text, so a value that atoi would read the same way still gets the warning: "2x"
    // warns and 2 is used, "3" warns and 0 is used.
    if (strcmp(value, "0") == 0 || strcmp(value, "1") == 0 || strcmp(value, "2") == 0)
        return;
    int used = atoi(value);
    port_log("warning: PORT_QUEUE=%s is not 0, 1 or 2; %d is used\n", value, used == 1 || used == 2 ? used : 0);
}

// PORT_INTERP_MAX as the frame interpolation reads it (atoi): below 2 is 1,
// above 7 is 7.
void port_check_interp_max(const char *value)
{
    int whole = 0;
    // "3" passes in silence. "9" is over the limit and "0" parses but is below 1, so both go on to
    // the warning, which names 7 and 1 as the values used.
    if (port_parse_count("PORT_INTERP_MAX", value, GFX_INTERP_MAX_PASSES, &whole, nullptr) == 0 && whole >= 1)
        return;
    int used = atoi(value);
    used = used < 2 ? 1 : used > GFX_INTERP_MAX_PASSES ? GFX_INTERP_MAX_PASSES : used;
    port_log("warning: PORT_INTERP_MAX=%s is not a whole number 1-%d; %d is used\n", value, GFX_INTERP_MAX_PASSES,
             used);
}

// Variables read where they act, and checked here once at start-up.
struct VariableCheck {
    const char *name;
    void (*check)(const char *value);
};

// These checks only warn and the run goes on, unlike variable_rules, where a refused value stops
// the start.
const VariableCheck variable_checks[] = {
    {"PORT_QUEUE", port_check_queue},
    {"PORT_INTERP_MAX", port_check_interp_max},
};

} // namespace

namespace {

const VariableRule *port_variable_rule(const char *name)
{
    for (const VariableRule &rule : variable_rules) {
        if (strcmp(rule.name, name) == 0)
            return &rule;
    }
    return nullptr;
}

// "NAME: 'TEXT' WHY" for a bound, printed as short as it reads.
int port_refuse_bound(std::string *refusal, const char *name, const char *text, const char *side, double bound)
{
    char why[64];
    // %.15g drops trailing zeros, so a bound of 0.25 prints as "0.25" and 4 as "4".
    snprintf(why, sizeof why, "is %s than %.15g", side, bound);
    return port_refuse(refusal, name, text, why);
}

// One variable's value against its rule; 0, or -1 with the refusal.
int port_check_variable(const VariableRule &rule, const char *text, std::string *refusal)
{
    switch (rule.kind) {
    case VAR_WHOLE: {
        long long value = 0;
        return port_read_whole(rule.name, text, static_cast<long long>(rule.least),
                               static_cast<long long>(rule.most), &value, refusal);
    }
    case VAR_WHOLE_LIST: {
        std::string list = text;
        size_t start = 0;
        // Takes one item a turn, up to the next comma or the end. "10,,20" is refused because its
        // middle item is empty, and an empty text is no whole number.
        for (;;) {
            size_t comma = list.find(',', start);
            std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            long long value = 0;
            if (port_read_whole(rule.name, item.c_str(), static_cast<long long>(rule.least),
                                static_cast<long long>(rule.most), &value, nullptr) != 0) {
                std::string why = "is not a list of whole numbers " + std::to_string((long long)rule.least) +
                                  " to " + std::to_string((long long)rule.most) + " separated by commas";
                // Quotes the whole list rather than the bad item, which is why the item was read
                // with a null refusal.
                return port_refuse(refusal, rule.name, text, why.c_str());
            }
            if (comma == std::string::npos)
                return 0;
            start = comma + 1;
        }
    }
    case VAR_REAL: {
        double value = 0.0;
        return port_read_real(rule.name, text, rule.least, rule.most, &value, refusal);
    }
    case VAR_BIT:
        if (strcmp(text, "0") == 0 || strcmp(text, "1") == 0)
            return 0;
        return port_refuse(refusal, rule.name, text, "is not 0 or 1");
    }
    return -1;
}

} // namespace

int port_read_whole(const char *name, const char *text, long long least, long long most, long long *out,
                    std::string *refusal)
{
    // The minus is set aside so that "-5" can be refused as too small while "-" and "5x" are
    // refused as no number.
    const char *digits = text[0] == '-' ? text + 1 : text;
    if (!*digits || strspn(digits, "0123456789") != strlen(digits))
        return port_refuse(refusal, name, text, "is not a whole number");
    if (digits != text) {
        // A negative whole number: below every bound the options have.
        return port_refuse_bound(refusal, name, text, "less", static_cast<double>(least));
    }
    long long value = 0;
    for (const char *p = digits; *p; p++) {
        // The bound is tested after each digit, so value never exceeds most before it is
        // multiplied again. That prevents overflow as long as most is below about a tenth of the
        // long long range.
        value = value * 10 + (*p - '0');
        if (value > most)
            return port_refuse(refusal, name, text, ("is more than " + std::to_string(most)).c_str());
    }
    if (value < least)
        return port_refuse(refusal, name, text, ("is less than " + std::to_string(least)).c_str());
    *out = value;
    return 0;
}

int port_read_real(const char *name, const char *text, double least, double most, double *out,
                   std::string *refusal)
{
    // Digits with at most one point among them, after an optional minus:
    // no exponent, no "inf" or "nan", nothing around it.
    const char *p = text[0] == '-' ? text + 1 : text;
    // Measures the longest number at the start and then requires the text to end there. "1.5" has
    // whole 1, fraction 1 and length 3; ".5" and "5." pass, "." has no digits, and "1e3" is
    // refused because its length is 1 and an 'e' follows.
    size_t whole = strspn(p, "0123456789");
    size_t fraction = p[whole] == '.' ? strspn(p + whole + 1, "0123456789") : 0;
    size_t length = whole + (p[whole] == '.' ? 1 + fraction : 0);
    if (whole + fraction == 0 || p[length] != '\0' || whole > 15)
        return port_refuse(refusal, name, text, "is not a decimal number");
    double value = strtod(text, nullptr);
    if (value < least)
        return port_refuse_bound(refusal, name, text, "less", least);
    if (value > most)
        return port_refuse_bound(refusal, name, text, "more", most);
    *out = value;
    return 0;
}

int port_check_variables(std::string *refusal)
{
    for (const VariableRule &rule : variable_rules) {
        const char *value = getenv(rule.name);
        // Stops at the first refused variable, so only that one is reported.
        if (value != nullptr && value[0] != '\0' && port_check_variable(rule, value, refusal) != 0)
            return -1;
    }
    return 0;
}

long long port_env_whole(const char *name, long long fallback)
{
    const VariableRule *rule = port_variable_rule(name);
    const char *text = getenv(name);
    long long value = 0;
    // An empty value isn't a whole number, so it gives the fallback just as an unset variable
    // does.
    if (rule == nullptr || text == nullptr ||
        port_read_whole(name, text, static_cast<long long>(rule->least), static_cast<long long>(rule->most), &value,
                        nullptr) != 0)
        return fallback;
    return value;
}

double port_env_real(const char *name, double fallback)
{
    const VariableRule *rule = port_variable_rule(name);
    const char *text = getenv(name);
    double value = 0.0;
    if (rule == nullptr || text == nullptr || port_read_real(name, text, rule->least, rule->most, &value, nullptr) != 0)
        return fallback;
    return value;
}

// Filled once in port_main after options and environment agree; start-up adjusts it further until
// the game runs.
PortSettings port_settings;

int port_env_on(const char *name)
{
    const char *value = getenv(name);
    // Looks at the first character only: "no" counts as on, while "0", "01" and "0.5" count as
    // off.
    return value && value[0] != '\0' && value[0] != '0';
}
int port_log_level = 0;

void port_warn_environment(const PortSettings *s)
{
    if (s->deterministic && port_env_on("PORT_PACED"))
        port_log("warning: PORT_PACED=%s is not used with --deterministic or --replay: virtual time isn't paced\n",
                 getenv("PORT_PACED"));
    // The row's check sees non-empty values only, so an empty variable raises no warning.
    for (const VariableCheck &row : variable_checks) {
        const char *value = getenv(row.name);
        if (value != nullptr && value[0] != '\0')
            row.check(value);
    }
    pad_check_environment();
}

int port_display_missing(void)
{
    // SDL_VIDEODRIVER counts as a display because a driver named there may need neither of the
    // other two.
    const char *names[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    for (const char *name : names) {
        const char *value = getenv(name);
        if (value != nullptr && value[0] != '\0')
            return 0;
    }
    return 1;
}

void port_settings_default(PortSettings *s)
{
    *s = PortSettings{};
    s->save_path = "marrowquist.eep";
    s->audio = 1;
    // Here -1 means not chosen. port_read_environment settles it for interpolate, hd_text,
    // model_icons and free_camera; renderer keeps it, and port_set_backend takes anything but 0 as
    // OpenGL.
    s->renderer = -1;
    s->interpolate = -1;
    s->display_hz = 60;
    s->hud_edges = 1;
    s->hd_text = -1;
    s->model_icons = -1;
    s->free_camera = -1;
    s->camera_sens = 0.2;
    s->hd_text_weight = 1.0;
}

int port_parse_options(PortSettings *s, int argc, char **argv, std::string *refusal)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            s->rom_path = arg;
            // A plain argument after --pack replaces its path, and must not inherit the demand
            // that it be a pack.
            s->pack_given = 0;
            continue;
        }
        const OptionRow *row = port_find_option(arg);
        if (!row) {
            if (refusal != nullptr)
                *refusal = std::string(arg) + ": no such option";
            return -1;
        }
        const char *value = nullptr;
        if (row->takes_value) {
            // The next argument is the value whatever it begins with, so
            // that negative numbers reach their checks.
            if (i + 1 >= argc) {
                if (refusal != nullptr)
                    *refusal = std::string(arg) + ": a value must follow it";
                return -1;
            }
            value = argv[++i];
        }
        if (port_apply_option(s, *row, arg, value, refusal) != 0)
            return -1;
        // The next argument is taken only if it looks like a font, so in "--hd-text game.z64" the
        // ROM can still be read as the ROM.
        if (row->kind == OPT_HD_TEXT && i + 1 < argc && argv[i + 1][0] != '-' &&
            hd_text_is_font_path(argv[i + 1]))
            s->hd_text_font = argv[++i];
    }
    return 0;
}

// Must run after all options are applied and after port_main has forced headless for a missing
// display, because interactive is derived here and most defaults follow from it.
int port_read_environment(PortSettings *s, std::string *refusal)
{
    s->interactive = !s->headless && !s->deterministic;
    // Sound goes off for a headless or virtual-time run whatever was asked; otherwise, without an
    // aspect option, the picture takes the window's shape.
    if (!s->interactive)
        s->audio = 0;
    else if (!s->aspect_given)
        s->aspect = -1.0f;

    // Runs before any variable is used, so the later readers can fall back in silence without
    // hiding a bad value.
    if (port_check_variables(refusal) != 0)
        return -1;
    s->paced = port_env_on("PORT_PACED") && !s->deterministic;
    const char *hd_text = getenv("PORT_HD_TEXT");
    if (hd_text && hd_text[0] != '\0') {
        // "0" turns the text off, "1" turns it on and drops a font named on the command line, and
        // any other text is itself the font. All three override the option.
        if (strcmp(hd_text, "0") == 0) {
            s->hd_text = 0;
        } else if (strcmp(hd_text, "1") == 0) {
            s->hd_text = 1;
            s->hd_text_font = nullptr;
        } else {
            s->hd_text = 1;
            s->hd_text_font = hd_text;
        }
    }
    const char *icons = getenv("PORT_MODEL_ICONS");
    // A non-empty variable replaces the option's choice here, whereas PORT_FREE_CAMERA and
    // PORT_LOAD_WAITS below yield to theirs.
    if (icons && icons[0] != '\0')
        s->model_icons = strcmp(icons, "0") != 0;

    // Still -1 only when nothing has chosen: on for an interactive run, off for a headless or
    // deterministic one.
    if (s->interpolate < 0)
        s->interpolate = s->interactive;
    if (s->interactive && !s->display_hz_given)
        s->display_hz = -1;
    if (s->hd_text < 0)
        s->hd_text = s->interactive;
    if (s->model_icons < 0)
        s->model_icons = s->interactive;
    const char *camera = getenv("PORT_FREE_CAMERA");
    if (!s->free_camera_given && camera && camera[0] != '\0')
        s->free_camera = strcmp(camera, "0") != 0;
    if (s->free_camera < 0)
        s->free_camera = s->interactive;

    // The field's current value is the fallback, so an unset variable leaves the default in place.
    s->camera_sens = port_env_real("PORT_CAMERA_SENS", s->camera_sens);
    s->hd_text_weight = port_env_real("PORT_HD_TEXT_WEIGHT", s->hd_text_weight);
    s->rdp_scale = port_env_real("PORT_RDP_SCALE", s->rdp_scale);
    const char *waits = getenv("PORT_LOAD_WAITS");
    if (!s->load_waits_given && waits && waits[0] != '\0')
        return port_match_word(load_wait_words, std::size(load_wait_words), "PORT_LOAD_WAITS", waits, &s->load_waits,
                               refusal);
    return 0;
}

int port_pictures_seen(const PortSettings *s)
{
    // Any renderer but the software one counts as seen, so only a headless software run without a
    // screenshot, video or dump can skip its drawing.
    return !s->headless || s->renderer != 0 || s->screenshot_prefix || s->video_path ||
           getenv("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES") || getenv("PORT_DUMP") || getenv("PORT_REPLAY_DUMP") ||
           port_env_on("PORT_DRAW");
}

void port_set_backend(const PortSettings *s)
{
    if (s->renderer != 0)
        gfx_backend_set(&gfx_gl_backend);
    else if (port_pictures_seen(s))
        gfx_backend_set(&gfx_sw_backend);
    else
        gfx_backend_set(s->log_level > 0 ? &gfx_sw_count_backend : &gfx_null_backend);
}

void port_usage(const char *program)
{
    fprintf(stderr, "usage: %s [options] [ROM | PACK]\n", program);
    for (const char *line : usage_lines)
        fputs(line, stderr);
    fflush(stderr);
    // Does not return; port_main relies on that to stop after a refused option or variable.
    exit(2);
}

void port_set_boot(PortBootFn boot)
{
    // Has to be called before port_main looks for a ROM, as the hook is what lets it go on without
    // one.
    port_boot_hook = boot;
}

namespace {

// Differs from the 2 of port_usage, so a caller can tell lost outputs from refused arguments.
constexpr int port_lost_status = 3;

void port_boot_thread_entry(void *argument)
{
    (void)argument;
    boot_game();
}

const char *port_signal_name(int number)
{
    switch (number) {
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    // SIGTERM is the remaining one of the three signals that port_on_stop is installed for.
    default:
        return "SIGTERM";
    }
}

// 0, or 3 when an output the user asked for (the save among them) was lost;
// every buffered output is flushed first so its failure counts.
int port_run_status(void)
{
    file_flush_outputs();
    const int lost = file_lost_count() + eeprom_save_lost();
    if (lost == 0)
        return 0;
    port_log("the run lost %d of its outputs (see the warnings above): exit status %d\n", lost, port_lost_status);
    return port_lost_status;
}

} // namespace

void n64_boot(void)
{
    // Static because the thread goes on using the object after this function has returned.
    static GameThread boot_thread;
    port_fill();
    overlay_save_initial();
    overlay_set_rom_range(OVERLAY_ROM_START, OVERLAY_ROM_END);
    osCreateThread(&boot_thread, 0, port_boot_thread_entry, nullptr, nullptr, 127);
    // The set-up above must be complete by now: from here on boot_game can run.
    osStartThread(&boot_thread);
}

int port_main(int argc, char **argv)
{
    // Comes first, so that a crash or a stop signal during start-up is already handled.
    port_install_signals();
    PortSettings s;
    port_settings_default(&s);
    // argc may be 0, and then argv[0] holds no name.
    const char *program = argc > 0 ? argv[0] : "marrowquist";
    std::string refusal;
    if (port_parse_options(&s, argc, argv, &refusal) != 0) {
        fprintf(stderr, "%s\n", refusal.c_str());
        port_usage(program);
    }
    // Decided between options and environment: --headless must be known already, and the forced
    // value must be in place before interactive is derived from it.
    const bool no_display = !s.headless && port_display_missing();
    if (no_display)
        s.headless = 1;
    if (port_read_environment(&s, &refusal) != 0) {
        fprintf(stderr, "%s\n", refusal.c_str());
        port_usage(program);
    }
    if (no_display)
        port_log("no display (DISPLAY and WAYLAND_DISPLAY are unset): it runs headless, as with --headless\n");
    port_warn_environment(&s);
    // Later changes must go through the settings reference below; from here on a change to s would
    // not reach the rest of the program.
    port_settings = s;
    port_log_level = s.log_level;
    if (s.screenshot_prefix)
        port_check_screenshot_folder(s.screenshot_prefix);

    host_clock_start();
    perf_init();
    threads_init();

    PortSettings &settings = port_settings;
    rdp_time_set_scale(settings.rdp_scale);
    rdp_set_filter_setting(settings.filter);
    // Boxes are allowed only during start-up, and only when someone is there to close them; they
    // are turned off again before the window opens.
    port_allow_error_box(settings.interactive);
    window_prepare();
    if (!settings.rom_path && !port_boot_hook) {
        // Static because settings keeps pointers into these strings for the rest of the run.
        static std::string chosen_rom, chosen_save;
        chosen_rom = rom_choose(port_default_rom, settings.interactive, &chosen_save);
        struct stat info;
        // Fatal here only when the default image doesn't exist. Other failures go on to the
        // loader, and errno is read only once stat has failed.
        if (chosen_rom == port_default_rom && stat(port_default_rom, &info) != 0 && errno == ENOENT)
            rom_fatal_no_rom(port_default_rom, nullptr);
        settings.rom_path = chosen_rom.c_str();
        if (!chosen_save.empty() && !settings.save_path_given)
            settings.save_path = chosen_save.c_str();
    }
    // After the ROM choice, since that may have set a save path of its own, which must be compared
    // with the default name first.
    port_prefer_old_save(&settings);
    if (settings.rom_path)
        port_load_image(settings.rom_path, settings.pack_given);
    // The save is locked before the game runs; a run that finds it in use
    // plays on and never writes it (its first access says so).
    eeprom_open();

    port_allow_error_box(0);
    window_open();
    port_set_backend(&settings);
    hd_text_start();
    // Virtual time has no display of its own: its pictures come with the
    // retraces, and any other rate asked for is said to go unused.
    if (settings.deterministic && settings.display_hz_given && settings.display_hz > 0 &&
        settings.display_hz != 60) {
        // Told before it is overwritten, so the message still names the rate that was asked for.
        port_log("--display-hz: %d is not used with --deterministic or --replay: the pictures follow the virtual "
                 "retraces, 60 a second\n",
                 settings.display_hz);
        settings.display_hz = 60;
    }

    if (port_boot_hook) {
        port_boot_hook();
    } else {
        level_script_open();
        n64_boot();
    }
    host_run();
    // Nonzero when a signal ended the run; the closes below are the same either way.
    if (int stop = port_stop_signal())
        port_log("%s: the run ends; its outputs are finished\n", port_signal_name(stop));

    if (port_log_level >= 1)
        gfx_print_stats();
    replay_summary();
    if (port_log_level >= 1)
        gfx_interp_print_stats();
    audio_close();
    window_close();
    eeprom_close();
    // Taken after the closes, so an output or save lost while closing still shows in the exit
    // status.
    return port_run_status();
}

void port_log(const char *format, ...)
{
    // Once standard error is closed by its reader nothing more is written.
    static bool log_closed;
    if (log_closed)
        return;
    va_list args;
    va_start(args, format);
    // EPIPE can be seen here only because port_install_signals ignores SIGPIPE, which would
    // otherwise end the program at this write.
    if (vfprintf(stderr, format, args) < 0 && errno == EPIPE)
        log_closed = true;
    va_end(args);
}

// The program's part of the fatal path, set wherever this module is linked.
static void port_fatal_tidy(const char *text)
{
    audio_close();  // the WAV copy keeps a valid header
    eeprom_close();
    // The box waits for the user, so the sound copy and the save are closed before it appears.
    if (port_box_allowed)
        rom_error_box(text);
    // The game threads' table is for whoever traces (-v).
    if (port_log_level >= 1)
        thread_dump();
}
// The comma expression registers the callback while statics are initialised, before main, so an
// early fatal error has its clean-up too.
[[maybe_unused]] static const bool port_fatal_tidy_set = (port_fatal_set_tidy(port_fatal_tidy), true);

void port_allow_error_box(int allowed)
{
    port_box_allowed = allowed;
}

void rom_error_box(const char *text)
{
    // Without SDL the message is on stderr only.
    if (sdl_load(nullptr))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Marrowquist", text, nullptr);
}

// A stack overflow leaves no room for a handler on the normal stack, so the crash handler runs on
// this one.
alignas(16) static unsigned char port_signal_stack[64 * 1024];
// A type that a handler may write while the program is reading it; volatile makes each poll read
// it anew.
static volatile sig_atomic_t port_stop_requested;

// Only notes the signal; the main loop polls it.
static void port_on_stop(int signal)
{
    port_stop_requested = signal;
}

int port_stop_signal(void)
{
    return port_stop_requested;
}

void port_install_signals(void)
{
    stack_t stack = {};
    stack.ss_sp = port_signal_stack;
    stack.ss_size = sizeof port_signal_stack;
    // An alternate stack belongs to the thread that sets it, here the one that calls port_main.
    sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_handler = port_on_crash;
    // SA_RESETHAND lets a second fault inside the handler end the program instead of looping, and
    // SA_NODEFER keeps the signal unblocked so that this fault takes effect at once.
    action.sa_flags = SA_ONSTACK | SA_NODEFER | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    // A file-size limit fails the write (EFBIG) instead of ending the run;
    // a closed log pipe fails the write (EPIPE) and the logging stops.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    // Interrupted system calls restart, so no write of an output fails on
    // EINTR; the handler resets itself so a second signal ends the program.
    struct sigaction stop = {};
    stop.sa_handler = port_on_stop;
    stop.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&stop.sa_mask);
    // A closed terminal or session ends the run as SIGTERM does. Signals a
    // parent left blocked are let through, so one sent early is not lost.
    sigset_t handled;
    sigemptyset(&handled);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before = {};
        // A signal the parent has set to be ignored, as nohup does with SIGHUP, stays ignored;
        // only those given the handler are unblocked below.
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            sigaction(number, &stop, nullptr);
            sigaddset(&handled, number);
        }
    }
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

void port_on_crash(int signal)
{
    fprintf(stderr, "crash: signal %d\n", signal);
    fflush(stderr);
    if (getenv("PORT_DUMP"))
        dump_write_file("game_crash.bin");
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // The default action must be back before the raise, or the handler would be entered again. The
    // program then ends by the signal itself, so its parent sees a crash and not a normal exit.
    sigaction(signal, &action, nullptr);
    raise(signal);
}
