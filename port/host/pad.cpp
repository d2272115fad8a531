#include "port/host/pad.h"

#include "port/host/fiber.h"
#include "port/host/host.h"
#include "port/host/replay.h"
#include "port/host/ui.h"
#include "port/host/port.h"
#include "port/host/window.h"
#include "src/game_modes.h"
#include "src/frontend/name_entry.h"
#include "src/load.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/sched.h"
#include "src/tazzo.h"

#include <SDL.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Game-controller buttons ORed into the read, in this order.
struct PadButtonMap {
    SDL_GameControllerButton button;
    uint16_t n64;
};

constexpr PadButtonMap pad_button_map[] = {
    {SDL_CONTROLLER_BUTTON_A, PAD_A},
    {SDL_CONTROLLER_BUTTON_B, PAD_B},
    {SDL_CONTROLLER_BUTTON_START, PAD_START},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_L},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_R},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_D_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_D_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_D_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_D_RIGHT},
    {SDL_CONTROLLER_BUTTON_X, PAD_C_LEFT},
    {SDL_CONTROLLER_BUTTON_Y, PAD_C_UP},
};

constexpr int pad_ring_size = 64;
constexpr int pad_wheel_slots = 33;
constexpr uint8_t pad_wheel_delete = 0x7F;
constexpr int pad_wheel_origin = 0x7FFF;
constexpr int pad_wheel_step = 1986;
constexpr int pad_stick_dead_zone = 4000;
constexpr int pad_axis_press = 16000;
constexpr int pad_stick_full = 80;
constexpr int pad_max_waits = 10;
constexpr int32_t pad_name_window = 11;
constexpr int32_t pad_tazzo_idle = 1;
constexpr int32_t pad_tazzo_waiting = 2;
constexpr uint64_t pad_mode_level = MODE_PLAY;
constexpr uint64_t pad_mode_enters_level = MODE_WORLD_MAP | MODE_LEVEL_ENTRY;
constexpr uint64_t pad_mode_results = MODE_LEVEL_END | MODE_RESULTS;
constexpr uint32_t pad_results_shown = 240;
// The results window's play-again entry, counted from its last entry.
constexpr int pad_again_from_last = 2;
constexpr int pad_backspace = 8;
constexpr int pad_escape = 27;

// The four values one read hands back.
struct PadReadRecord {
    int channel;
    uint16_t buttons;
    int8_t stick_x;
    int8_t stick_y;
};

enum PadTypeSource { PAD_TYPE_UNREAD, PAD_TYPE_NONE, PAD_TYPE_TEXT };

struct Pad {
    uint8_t ring[pad_ring_size];
    int head;
    int pending;

    int step;          // 0, 2 or 3
    uint16_t press;    // A or B
    int slot;          // the wheel slot being typed
    int start_length;  // the name's length when the character was started
    int seen;          // the game acted on the press
    int waits;         // reads without effect
    int type_source;

    int latch;         // the game was seen playing a level
    int level = -1;    // PORT_LEVEL as read, -1 not read yet
    uint64_t mode;     // the mode last seen and the retrace it began at
    uint32_t modeSince;
    int played;        // levels of the PORT_LEVEL list played and left
    int finished;      // the list's last level left: no more presses
    int results;       // results screens met (PORT_RESULTS items taken)
    int again;         // play again chosen: the vehicle select is tapped
    int walked;        // a walking press went out on the last read
};

Pad pad;

// A value set by a live read: into the game, and told to the recorder.
void pad_set(int32_t kind, uint32_t value)
{
    pad_apply_set(kind, value);
    replay_tap_pad_set(kind, value);
}

uint32_t pad_angle_bits(int16_t angle)
{
    return static_cast<uint16_t>(angle);
}

void pad_drop_head(void)
{
    pad.head = (pad.head + 1) % pad_ring_size;
    pad.pending--;
}

// The counter pattern of the scripted presses.
uint16_t pad_autostart_tap(uint32_t n)
{
    if (n < 30)
        return 0;
    if (n % 120 < 4)
        return PAD_START;
    if (n % 120 >= 60 && n % 120 <= 63)
        return PAD_A;
    return 0;
}

// A PORT_LEVEL item counts only as a whole number 0-59; -1 for any other.
int pad_level_parse(const char *text)
{
    char *end = nullptr;
    long n = strtol(text, &end, 10);
    if (end != text && *end == 0 && n >= 0 && n < LEVEL_COUNT)
        return static_cast<int>(n);
    return -1;
}

// The level an item chooses: level 0 for one that is not a level (start-up
// warned of it).
int pad_level_number(const char *text)
{
    int level = pad_level_parse(text);
    return level < 0 ? 0 : level;
}

// The k-th level of a PORT_LEVEL list ("N" or "N,M,..."), null past its end.
const char *pad_level_at(const char *list, int k)
{
    static char one[16];
    for (int i = 0; i < k; i++) {
        list = strchr(list, ',');
        if (!list)
            return nullptr;
        list++;
    }
    size_t n = strcspn(list, ",");
    if (n >= sizeof one)
        n = sizeof one - 1;
    memcpy(one, list, n);
    one[n] = 0;
    return one;
}

// The scripted presses PORT_AUTOSTART asks for: its first character 2 or 3
// plays levels, any other switch-on value taps as 1 does; 0 when off.
char pad_autostart_kind(const char *text)
{
    if (!port_env_on("PORT_AUTOSTART"))
        return '0';
    return text[0] == '2' || text[0] == '3' ? text[0] : '1';
}

// The action of the k-th results screen met (from 0) by PORT_RESULTS, a
// list of "again" and "map": 'a' or 'm'; 'm' past the list's end and for
// any other item.
char pad_results_action(int k)
{
    const char *list = getenv("PORT_RESULTS");
    if (!list || k < 0)
        return 'm';
    const char *item = pad_level_at(list, k);
    return item && strcmp(item, "again") == 0 ? 'a' : 'm';
}

// One read's press walking the waiting results window's highlight to its
// play-again entry, then A: down to the last entry first (the window takes
// A only once its highlight has been at the end), a press every other read.
uint16_t pad_walk_to_again(void)
{
    const int32_t window = currentTazzoWindow;
    if (window < 0 || window >= TAZZO_WINDOW_COUNT || tazzoState != pad_tazzo_waiting || pad.walked) {
        pad.walked = 0;
        return 0;
    }
    const TazzoWindow &w = tazzoWindows[window];
    const int32_t target = w.firstEntry + w.entryCount - 1 - pad_again_from_last;
    uint16_t press = PAD_A;
    if (!w.atEnd || w.currentEntry < target)
        press = PAD_D_DOWN;
    else if (w.currentEntry > target)
        press = PAD_D_UP;
    else
        pad.again = 1;
    pad.walked = 1;
    return press;
}

void pad_autostart(uint16_t *buttons, int32_t *stick_y)
{
    const char *text = getenv("PORT_AUTOSTART");
    const char kind = pad_autostart_kind(text);
    if (kind == '0')
        return;
    if (kind == '1') {
        *buttons |= pad_autostart_tap(static_cast<uint32_t>(window_frame_count()));
        return;
    }
    uint64_t mode = game_mode;
    const char *level = getenv("PORT_LEVEL");
    if (level && pad.level < 0)
        pad.level = pad_level_number(pad_level_at(level, 0));
    uint32_t retraces = sched_retrace_count();
    const int again_here = (mode & pad_mode_results) && pad_results_action(pad.results) == 'a';
    if (mode != pad.mode) {
        pad.mode = mode;
        pad.modeSince = retraces;
        if ((mode & pad_mode_results) && (pad.latch || again_here))
            pad.results++;
    }
    // After the level its results stay up 4 seconds, then B leaves them for
    // the map, where the taps start over for the next level listed; after
    // the last one nothing more is pressed. A results screen whose
    // PORT_RESULTS item is "again" plays the level again instead, through
    // the vehicle select, which is then tapped as on the level's first entry.
    if ((mode & pad_mode_results) && pad_results_action(pad.results - 1) == 'a') {
        if (retraces - pad.modeSince >= pad_results_shown)
            *buttons |= pad_walk_to_again();
        return;
    }
    if (pad.latch && (mode & pad_mode_results)) {
        if (retraces - pad.modeSince >= pad_results_shown && retraces % 120 < 4)
            *buttons |= PAD_B;
        return;
    }
    if (pad.again && mode == MODE_VEHICLE_SELECT) {
        pad.again = 0;
        pad.latch = 0;
    }
    if (pad.latch && mode == MODE_WORLD_MAP) {
        pad.played++;
        const char *next = level ? pad_level_at(level, pad.played) : nullptr;
        if (!next) {
            pad.finished = 1;
            return;
        }
        pad.latch = 0;
        pad.level = pad_level_number(next);
    }
    if (pad.finished && !pad.latch && mode != pad_mode_level)
        return;
    if (mode == pad_mode_level)
        pad.latch = 1;
    if (!pad.latch) {
        if (level && mode <= UINT32_MAX && (mode & pad_mode_enters_level))
            pad_set(PAD_SET_LEVEL, static_cast<uint32_t>(pad.level));
        *buttons |= pad_autostart_tap(retraces);
        return;
    }
    *stick_y = pad_stick_full;
    if (kind == '3' && retraces % 120 < 4)
        *buttons |= PAD_A;
}

int pad_stick_value(int value)
{
    return value * pad_stick_full / 32767;
}

void pad_game_controller(SDL_GameController *controller, uint16_t *buttons, int32_t *stick_x, int32_t *stick_y)
{
    for (const PadButtonMap &map : pad_button_map) {
        if (SDL_GameControllerGetButton(controller, map.button))
            *buttons |= map.n64;
    }
    if (SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > pad_axis_press)
        *buttons |= PAD_Z;
    int x = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
    int y = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
    if (x < -pad_stick_dead_zone || x > pad_stick_dead_zone)
        *stick_x = pad_stick_value(x);
    if (y < -pad_stick_dead_zone || y > pad_stick_dead_zone)
        *stick_y = pad_stick_value(-y);
    int right_x = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
    int right_y = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY);
    if (ui_camera_stick(right_x, right_y)) {
        if (SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_RIGHTSTICK))
            *buttons |= PAD_C_DOWN;
        return;
    }
    if (right_x > pad_axis_press)
        *buttons |= PAD_C_RIGHT;
    if (right_x < -pad_axis_press)
        *buttons |= PAD_C_LEFT;
    if (right_y > pad_axis_press)
        *buttons |= PAD_C_DOWN;
    if (right_y < -pad_axis_press)
        *buttons |= PAD_C_UP;
}

// Brings the flying letter to its place at once, or half-way with only the
// last character left, so typed text is not held up by the animation.
void pad_hurry_flight(void)
{
    const NameEntryWheel &name = nameEntryWheel;
    for (int i = 0; i < 4; i++) {
        if (pad.pending >= 2)
            pad_set(PAD_SET_FLIGHT + i, std::bit_cast<uint32_t>(name.flyTarget[i]));
        else if (pad.pending == 1)
            pad_set(PAD_SET_FLIGHT + i, std::bit_cast<uint32_t>(
                                            name.flyCurrent[i] + (name.flyTarget[i] - name.flyCurrent[i]) * 0.5f));
    }
}

// The wheel slot showing character c, or -1.
int pad_wheel_slot(int c)
{
    for (int i = 0; i < pad_wheel_slots; i++) {
        int shown = pad_wheel_character(i);
        if (shown != pad_wheel_delete && shown == c)
            return i;
    }
    return -1;
}

void pad_read_type_variable(void)
{
    const char *text = getenv("PORT_TYPE");
    pad.type_source = text && text[0] ? PAD_TYPE_TEXT : PAD_TYPE_NONE;
    for (const char *c = text; c && *c; c++)
        pad_type_push(*c == '<' ? pad_backspace : toupper(static_cast<unsigned char>(*c)));
}

// One read of the typing machine. Returns 1 to keep the live state, else 0
// with the press to hand out (or 0) in *press.
int pad_type_machine(uint16_t *press)
{
    NameEntryWheel &name = nameEntryWheel;
    *press = 0;
    for (;;) {
        if (window_sdl_running() && !replay_active() && !host_is_deterministic() && !SDL_IsTextInputActive())
            SDL_StartTextInput();
        if (pad.type_source == PAD_TYPE_UNREAD)
            pad_read_type_variable();
        if (pad.pending == 0 && pad.step == 0)
            return 1;
        if (pad.pending > 0 && tazzoState != pad_tazzo_waiting)
            return 0;

        if (pad.step == 0) {
            if (name.flying)
                return 0;
            int c = pad.ring[pad.head];
            pad.seen = 0;
            pad.waits = 0;
            pad.start_length = name.length;
            if (c == pad_backspace && name.length == 0) {
                pad_drop_head();
                return 0;
            }
            if (c == pad_backspace || c == pad_escape) {
                *press = PAD_B;
                pad.press = PAD_B;
                pad.step = 2;
                return 0;
            }
            int slot = pad_wheel_slot(c);
            if (slot < 0 || name.length >= name.maxLength) {
                pad_drop_head();
                return 0;
            }
            pad.slot = slot;
            pad_set(PAD_SET_WHEEL, pad_angle_bits(static_cast<int16_t>(pad_wheel_origin - slot * pad_wheel_step)));
            *press = PAD_A;
            pad.press = PAD_A;
            pad.step = 2;
            return 0;
        }
        if (pad.step == 2) {
            pad.step = 3;
            if (name.flying)
                pad_hurry_flight();
            return 0;
        }
        if (name.flying || name.length != pad.start_length)
            pad.seen = 1;
        if (name.flying) {
            pad_hurry_flight();
            return 0;
        }
        if (!pad.seen) {
            if (pad.waits++ >= pad_max_waits)
                pad.step = 0;
            return 0;
        }
        pad_drop_head();
        pad.step = 0;
        if (!pad_name_entry_open())
            return 0;
    }
}

void *pad_read_host(void *argument)
{
    PadReadRecord *record = static_cast<PadReadRecord *>(argument);
    if (record->channel != 0) {
        record->buttons = 0;
        record->stick_x = 0;
        record->stick_y = 0;
        return nullptr;
    }
    uint16_t buttons = 0;
    int32_t stick_x = 0;
    int32_t stick_y = 0;
    int keep = 1;
    uint16_t press = 0;
    int replay = replay_active();
    if (!replay) {
        ui_run_key_script();
        if (pad_name_entry_open()) {
            keep = pad_type_machine(&press);
        } else {
            pad.pending = 0;
            pad.step = 0;
        }
    }

    if (replay) {
        replay_pad_values(&buttons, &stick_x, &stick_y);
        int32_t kind = 0;
        uint32_t value = 0;
        for (int k = 0; replay_pad_set(k, &kind, &value); k++)
            pad_apply_set(kind, value);
    } else {
        pad_autostart(&buttons, &stick_y);
        int sdl = window_sdl_running();
        SDL_GameController *controller = window_game_controller();
        if (sdl && controller)
            pad_game_controller(controller, &buttons, &stick_x, &stick_y);
        ui_pad_read(sdl, sdl ? SDL_GetKeyboardState(nullptr) : nullptr, &buttons, &stick_x, &stick_y);
    }

    if (!keep) {
        buttons = press;
        stick_x = 0;
        stick_y = 0;
    } else if (pad.type_source == PAD_TYPE_TEXT && pad_name_entry_open()) {
        buttons &= static_cast<uint16_t>(~(PAD_A | PAD_B));
    }
    record->buttons = buttons;
    record->stick_x = static_cast<int8_t>(stick_x);
    record->stick_y = static_cast<int8_t>(stick_y);
    return nullptr;
}

} // namespace

int pad_set_valid(int32_t kind, uint32_t value)
{
    switch (kind) {
    case PAD_SET_LEVEL:
        return value < static_cast<uint32_t>(LEVEL_COUNT);
    case PAD_SET_WHEEL:
        return value <= UINT16_MAX;
    case PAD_SET_FLIGHT:
    case PAD_SET_FLIGHT + 1:
    case PAD_SET_FLIGHT + 2:
    case PAD_SET_FLIGHT + 3:
        return std::isfinite(std::bit_cast<float>(value));
    default:
        return 0;
    }
}

int pad_apply_set(int32_t kind, uint32_t value)
{
    if (!pad_set_valid(kind, value))
        return 0;
    NameEntryWheel &name = nameEntryWheel;
    switch (kind) {
    case PAD_SET_LEVEL:
        levelno = static_cast<int32_t>(value);
        break;
    case PAD_SET_WHEEL:
        name.angle = static_cast<int16_t>(value);
        name.targetAngle = name.angle;
        break;
    default:
        name.flyCurrent[kind - PAD_SET_FLIGHT] = std::bit_cast<float>(value);
        break;
    }
    return 1;
}

void pad_check_environment(void)
{
    const char *autostart = getenv("PORT_AUTOSTART");
    if (autostart == nullptr || autostart[0] == '\0')
        return;
    char kind = pad_autostart_kind(autostart);
    if (strlen(autostart) != 1 || autostart[0] < '0' || autostart[0] > '3')
        port_log("warning: PORT_AUTOSTART=%s is not 0, 1, 2 or 3; %c is used\n", autostart, kind);
    const char *results = getenv("PORT_RESULTS");
    for (int k = 0; results && (kind == '2' || kind == '3'); k++) {
        const char *item = pad_level_at(results, k);
        if (item == nullptr)
            break;
        if (strcmp(item, "again") != 0 && strcmp(item, "map") != 0)
            port_log("warning: PORT_RESULTS=%s: '%s' is not again or map; map is used for it\n", results, item);
    }
    const char *levels = getenv("PORT_LEVEL");
    if (levels == nullptr || (kind != '2' && kind != '3'))
        return;
    const bool list = strchr(levels, ',') != nullptr;
    for (int k = 0;; k++) {
        const char *item = pad_level_at(levels, k);
        if (item == nullptr)
            break;
        if (pad_level_parse(item) >= 0)
            continue;
        if (list)
            port_log("warning: PORT_LEVEL=%s: '%s' is not a level 0-%d; level 0 is chosen for it\n", levels, item,
                     LEVEL_COUNT - 1);
        else
            port_log("warning: PORT_LEVEL=%s is not a level 0-%d; level 0 is chosen\n", item, LEVEL_COUNT - 1);
    }
}

void pad_reset(void)
{
    pad = Pad{};
}

void pad_read(int channel, uint16_t *buttons, int8_t *stick_x, int8_t *stick_y)
{
    PadReadRecord record{channel, 0, 0, 0};
    fiber_call_direct(pad_read_host, &record);
    *buttons = record.buttons;
    *stick_x = record.stick_x;
    *stick_y = record.stick_y;
}

int pad_name_entry_open(void)
{
    return currentTazzoWindow == pad_name_window && tazzoState != pad_tazzo_idle;
}

int pad_wheel_character(int slot)
{
    const NameEntryWheel &name = nameEntryWheel;
    const int32_t count = name.letterCount;
    if (slot < 0 || slot >= pad_wheel_slots || count < 0 || count > pad_wheel_slots)
        return pad_wheel_delete;
    return slot < count ? name.letters[slot] : name.letters2[slot - count];
}

int32_t pad_tazzo_window(void)
{
    return currentTazzoWindow;
}

int32_t pad_tazzo_state(void)
{
    return tazzoState;
}

int pad_type_push(int character)
{
    if (pad.pending >= pad_ring_size)
        return 0;
    pad.ring[(pad.head + pad.pending) % pad_ring_size] = static_cast<uint8_t>(character);
    pad.pending++;
    return 1;
}

int pad_type_pending(void)
{
    return pad.pending;
}

int pad_type_peek(int k)
{
    if (k < 0 || k >= pad.pending)
        return -1;
    return pad.ring[(pad.head + k) % pad_ring_size];
}
