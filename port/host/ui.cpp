/*
 * Turns mouse, touch and key events, and two scripted event lists, into the buttons and stick of
 * the game's controller. Events arrive between controller reads and change just the shared state
 * `ui`: key slots, a single drag, a hover place and a queue of clicks. ui_pad_read then works
 * through that state once a read: it runs the pointer script, picks the input mode, steps the free
 * camera, adds the keys, lets the mode's handler turn clicks into buttons or queued presses, and
 * hands out at most one queued press. The order matters, since the map handler looks at the
 * buttons and stick gathered so far, and the buttons handed out are remembered to leave a gap
 * before the same press goes out again. Camera yaw, pitch and the globe's target stay in `ui`
 * until a caller asks for them.
 */
#include "port/host/ui.h"

#include "port/host/host.h"
#include "port/host/pad.h"
#include "port/host/port.h"
#include "port/host/window.h"
#include "port/sdk/gu.h"
#include "src/frontend/level_table.h"
#include "src/frontend/frontend.h"
#include "src/frontend/name_entry.h"
#include "src/fades.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/tazzo.h"

#include <SDL.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// key_to_pad: the buttons of a key in each input mode.
struct UiKeyRow {
    int scancode;
    uint16_t name;      // name entry
    uint16_t menu;      // menus and the world map
    uint16_t drive;
    uint16_t other;
};

// A 0 means the key gives nothing in that mode. The arrows and W, A, S and D have no row:
// ui_keyboard reads them as held keys and makes a stick direction, or A and B, of them.
constexpr UiKeyRow ui_key_rows[] = {
    {SDL_SCANCODE_RETURN, PAD_START, PAD_A, PAD_START, PAD_START},
    {SDL_SCANCODE_KP_ENTER, PAD_START, PAD_A, PAD_START, PAD_START},
    {SDL_SCANCODE_ESCAPE, 0, PAD_B, PAD_START, PAD_B},
    {SDL_SCANCODE_BACKSPACE, 0, PAD_B, 0, PAD_B},
    {SDL_SCANCODE_SPACE, 0, PAD_A, PAD_Z, PAD_A},
    {SDL_SCANCODE_X, 0, PAD_A, PAD_A, PAD_A},
    {SDL_SCANCODE_C, 0, PAD_B, PAD_B, PAD_B},
    {SDL_SCANCODE_Z, 0, PAD_Z, PAD_Z, PAD_Z},
    {SDL_SCANCODE_I, 0, PAD_C_UP, PAD_C_UP, PAD_C_UP},
    {SDL_SCANCODE_J, 0, PAD_C_LEFT, PAD_C_LEFT, PAD_C_LEFT},
    {SDL_SCANCODE_K, 0, PAD_C_DOWN, PAD_C_DOWN, PAD_C_DOWN},
    {SDL_SCANCODE_L, 0, PAD_C_RIGHT, PAD_C_RIGHT, PAD_C_RIGHT},
    {SDL_SCANCODE_E, 0, 0, PAD_C_RIGHT, 0},
    {SDL_SCANCODE_F, 0, 0, PAD_C_DOWN, 0},
    {SDL_SCANCODE_Q, 0, 0, PAD_C_LEFT, 0},
    {SDL_SCANCODE_R, 0, 0, PAD_C_UP, 0},
    {SDL_SCANCODE_LSHIFT, 0, 0, PAD_R, PAD_R},
    {SDL_SCANCODE_RSHIFT, 0, 0, PAD_R, PAD_R},
};

// Indexed by the value of ui_input_mode, so the order has to follow the numbering of the UI_
// modes.
constexpr const char *ui_mode_names[] = {"other", "name", "menu", "map", "drive"};

// PORT_KEYS: key names beyond the letters and digits, which name themselves.
struct UiKeyName {
    const char *name;
    int scancode;
};

// These names are compared with their exact case, so "Return" is found and "return" is not. A name
// can't hold a comma, because a comma ends a PORT_KEYS item.
constexpr UiKeyName ui_key_names[] = {
    {"Return", SDL_SCANCODE_RETURN}, {"Escape", SDL_SCANCODE_ESCAPE}, {"Backspace", SDL_SCANCODE_BACKSPACE},
    {"Space", SDL_SCANCODE_SPACE},   {"Up", SDL_SCANCODE_UP},         {"Down", SDL_SCANCODE_DOWN},
    {"Left", SDL_SCANCODE_LEFT},     {"Right", SDL_SCANCODE_RIGHT},   {"Shift", SDL_SCANCODE_LSHIFT},
};

// The same size as SDL's own scancode table, so one scancode indexes SDL's keyboard array, the key
// slots and keys_held alike.
constexpr int ui_key_count = 512;
constexpr int ui_click_size = 16;
constexpr int ui_press_size = 8;
// In game pixels on either axis. A pointer that stays within it makes a click, and one that passes
// it makes a drag.
constexpr float ui_drag_slop = 4.0f;
constexpr int ui_stick_full = 80;
// A stick at 38 along one axis gives 1444 and does not count as pushed; 39 gives 1521 and does.
// The map's own push of 40 gives 1600, so it counts as well.
constexpr int ui_stick_pushed = 1499;       // x^2 + y^2 above it
constexpr int ui_camera_dead_zone = 8000;
// 32767 less the dead zone of 8000, so a fully pushed stick comes to a rate of 1.
constexpr float ui_camera_span = 24767.0f;
constexpr float ui_yaw_speed = 180.0f;      // degrees a second at full rate
constexpr float ui_pitch_speed = 90.0f;
constexpr float ui_max_step_s = 0.1f;
constexpr float ui_min_elevation = 8.0f;
constexpr float ui_max_elevation = 85.0f;
// Negative ids are the pointers that can hover. ui_pointer_move ignores other ids while nothing is
// dragged.
constexpr int64_t ui_mouse_id = -1;
constexpr int64_t ui_script_id = -2;
constexpr int32_t ui_window_count = TAZZO_WINDOW_COUNT;
constexpr int32_t ui_tazzo_waiting = 2;
constexpr uint32_t ui_window_takes_pad = 0x20;
constexpr uint64_t ui_mode_level = 4;
constexpr uint64_t ui_mode_level_set_piece = 0x100;
constexpr uint64_t ui_mode_map = 0x4000;
constexpr uint64_t ui_mode_no_input = 0x1000000000000ull;
constexpr int ui_control_method_offset = 240;

// Pop-up windows and their entries.
constexpr uint32_t ui_window_runtime_entries = 0x8000;
// The entries lie side by side: the highlight is walked with left and right in place of up and
// down, and an entry's box is not widened to the whole row.
constexpr uint32_t ui_window_across = 0x40;
constexpr uint32_t ui_window_bank1 = 0x800;
// Without this bit, a left click that hits no entry presses A for the entry already highlighted.
constexpr uint32_t ui_window_no_default_a = 0x10000000;
constexpr uint16_t ui_entry_selectable = 0x1;
constexpr uint16_t ui_entry_hidden = 0x800;
constexpr uint16_t ui_entry_picture = 0x400;
constexpr uint16_t ui_entry_scrolls = 0x1000;
constexpr float ui_picture_width = 64.0f;
constexpr float ui_picture_height = 32.0f;
constexpr float ui_entry_reach = 6.0f;
constexpr int ui_text_limit = 64;
// Reads allowed for walking the highlight to its target; after them the target is dropped without
// an A.
constexpr int ui_menu_reads = 90;

// The world map.
constexpr int32_t ui_map_drivable = 3;
constexpr uint16_t ui_map_no_flight = 0xFF;
constexpr int ui_level_count = 60;
constexpr int ui_site_bytes = 64;
constexpr int ui_site_extra = 12;
constexpr int ui_site_neighbours = 16;
constexpr int ui_site_globe = 24;
constexpr uint8_t ui_link_end = 0xFF;
constexpr int ui_player_states = 24;
constexpr int ui_player_flags = 84;
constexpr int ui_player_game_state = 145;
constexpr float ui_globe_radius = 250.0f;
// The dot product of a level's position and the camera's, divided by this, is the cosine of the
// angle between them when their lengths are 250 and 925. The least value of 0.3 then lets a level
// lie about 72 degrees away from the camera's direction.
constexpr float ui_facing_scale = 231250.0f;   // 250 x 925
constexpr float ui_facing_least = 0.3f;
constexpr float ui_marker_reach = 14.0f;
constexpr float ui_max_latitude = 80.0f;
// Serves two purposes: the least pixels a degree for a drag to turn an axis, and the least total
// spin, in degrees a read, that still counts as fast.
constexpr float ui_rate_least = 0.05f;
// Each read keeps 88 % of the spin, so a release at s degrees a read travels on by at most s /
// 0.12: 3 degrees a read gives 25 degrees in all.
constexpr float ui_spin_keep = 0.88f;
constexpr float ui_follow_fast = 0.6f;
constexpr float ui_follow_slow = 0.15f;
constexpr int ui_pick_reads = 150;
constexpr int ui_map_log_every = 30;
constexpr int ui_push_right = 40;
constexpr int ui_frame_model = 0x1280;
constexpr int ui_frame_camera = 0x140;
constexpr int ui_frame_projection = 0x80;
constexpr int ui_globe_parity_bytes = 896;
constexpr int ui_matrix_bytes = 64;
constexpr int ui_never_open[] = {40, 43, 44, 45, 46, 47, 49};
// A level that opens only once another is done: level, the one it needs.
constexpr int ui_needs[][2] = {{5, 7}, {10, 55}, {15, 28}, {16, 19}, {58, 53}};

// The name-entry wheel.
constexpr int ui_wheel_slots = 33;
constexpr int ui_wheel_origin = 24578;
// In units of 65536 to a full turn: 33 slots of 1986 come to 65538, so the slots fill the wheel
// once.
constexpr int ui_wheel_step = 1986;
constexpr float ui_wheel_radius_x = 120.0f;
constexpr float ui_wheel_radius_y = 96.0f;
constexpr float ui_wheel_centre_x = 165.0f;
constexpr float ui_wheel_centre_y = 120.0f;
// The square of 16 pixels; the wheel compares squared distances and needs no root.
constexpr float ui_wheel_reach_squared = 256.0f;
constexpr float ui_wheel_middle_squared = 0.5f;
constexpr uint8_t ui_wheel_delete = 0x7F;
constexpr int ui_backspace = 8;
constexpr int ui_escape = 27;

// The buttons are fixed when the key goes down, from the mode of that moment, so a mode change
// while the key is held does not change them. `seen` means a read has handed them out; `released`
// means the key went up before any read did.
struct UiKey {
    uint16_t buttons;
    uint8_t seen;
    uint8_t released;
};

// The place is in game pixels. Wheel events from SDL carry 0, 0, since ui_clicks makes no use of
// their place.
struct UiClick {
    uint32_t kind;
    float x, y;
};

// A script variable (PORT_POINTER, PORT_KEYS): read from the environment at
// its first use; `at` is the next item, null once done or refused.
struct UiScript {
    const char *variable;
    const char *failure;  // told after the refused text
    int started;
    const char *at;
};

// One scripted event: its read, its action letter, and the pointer's place
// or the key's scancode.
struct UiScriptItem {
    uint32_t read;
    char action;
    float x, y;
    int scancode;
};

// Fields that hold a window, entry, level or mode number start at -1, because 0 is a valid number
// there. The rest start at zero, and ui_reset relies on these defaults.
struct Ui {
    UiKey keys[ui_key_count];

    // The pointer
    int drag;
    // Once set it stays set until the next pointer down, so a drag that comes back to its start is
    // still no click.
    int moved;
    int64_t drag_id;
    float start_x, start_y;
    float x, y;
    int hover;
    float hover_x, hover_y;
    int hover_changed;

    UiClick clicks[ui_click_size];
    int click_count;
    uint16_t presses[ui_press_size];
    int press_count;
    // The complete buttons of the last read, whatever their source. A queued press or menu step
    // that shares a bit with them waits, so that the game sees the button go up in between.
    uint16_t handed_out;
    int stick_pushed;

    // The free camera
    int relative;
    // Both in degrees. Yaw is the turn not yet taken by ui_take_yaw; pitch is an angle added to
    // the elevation the camera has by itself.
    float yaw, pitch;
    float yaw_rate, pitch_rate;
    uint32_t last_ticks;

    uint32_t reads;
    int last_mode = -1;
    int last_vehicle = -1;
    int last_stick_drive = -1;

    // PORT_POINTER
    UiScript pointer_script = {"PORT_POINTER", "", 0, nullptr};

    // PORT_KEYS: the keys it holds down
    UiScript keys_script = {"PORT_KEYS",
                            " (READ:d:KEY or READ:u:KEY); the keys from there on are not pressed", 0, nullptr};
    uint8_t keys_held[ui_key_count];

    // Menus: the window handled, the entry to reach, A on arrival
    int menu_window = -1;
    // An index into the window's entry bank, the same numbering as the window's currentEntry, not
    // a position within the window.
    int menu_target = -1;
    // 1 after a click, so A follows on arrival; 0 after a hover, which just moves the highlight.
    int menu_a;
    int menu_reads;

    // The world map, cleared outside it
    struct {
        // 1 while the globe is led to the target: during a drag, while it spins on after the
        // release, and during a turn of the tour.
        int grab;
        float target_lon, target_lat;
        float start_lon, start_lat;
        float rate_lon, rate_lat;      // screen pixels a degree at the grab point
        float spin_lon, spin_lat;      // degrees a read
        float previous_lon, previous_lat;
        float follow;
        int pick = -1;
        // The picked level was already the selected one, so the pick is finished with A and no
        // travel is needed.
        int pick_selected;
        // Set in the read that wrote the wanted level and cleared in the next one, which keeps two
        // requests from following each other directly.
        int pick_asked;
        int pick_reads;
    } map;
    // Kept outside `map`, which is cleared whenever another mode is read.
    uint32_t map_reads;

    // PORT_MAPCHECK's tour of the world map
    struct {
        int mode;                 // one of UiTour, read at the first map read
        int fresh_done;
        int ended;
        float last_lon, last_lat;
        int settled;              // settled idle reads in a row
        int under_test = -1;
        int test_from = -1;       // the level selected when it was clicked
        int test_reads;
        int turned = -1;          // the level the globe turns to
        int choices;
        int clicks;
        int failures;
        uint8_t visited[60];
        uint16_t clicked[60];
        // Clicks on a level counted by the level they came from, [from][to]; ui_tour_look uses it
        // to prefer routes not yet tried.
        uint8_t clicked_from[60][60];
    } tour;
};

Ui ui;

// UI_TOUR_UNREAD has to stay 0: a cleared Ui then reads PORT_MAPCHECK at its next map read.
enum UiTour { UI_TOUR_UNREAD, UI_TOUR_OFF, UI_TOUR_ON, UI_TOUR_ALL, UI_TOUR_TURN, UI_TOUR_FRESH };
constexpr int ui_tour_idle_reads = 9;
constexpr int ui_tour_grid = 20;
constexpr int ui_tour_choices = 400;
constexpr int ui_tour_test_reads = 300;
// A level is chosen only below this priority. One already visited and already tried from the
// current level has 2 plus its clicks, so after four clicks it reaches 6 and is left alone.
constexpr int ui_tour_no_choice = 6;
constexpr float ui_tour_still = 0.01f;

void ui_no_picture_offset(int picture, int *x, int *y)
{
    (void)picture;
    *x = 0;
    *y = 0;
}

int32_t ui_window_scroll(void)
{
    return static_cast<int32_t>(tazzo_scroll());
}

// The pop-up window's scroll and the fade from their modules; no world map
// (the game's world map does not publish the globe the pointer drives).
UiGame ui_default_game(void)
{
    // The empty UiMap leaves `state` null, which ui_map_present takes as having no map.
    return UiGame{ui_window_scroll, ui_no_picture_offset, fade_pending_mode, UiMap{}};
}

UiGame ui_game = ui_default_game();

// Whether a world map was given to drive.
int ui_map_present(void)
{
    // Only `state` is tested, so whoever gives a map with it set has to fill in the other pointers
    // too.
    return ui_game.map.state != nullptr;
}

int ui_sdl_running(void)
{
    return window_sdl_running();
}

int ui_name_entry_open(void)
{
    return pad_name_entry_open();
}

// A pop-up window waits for a choice and takes the controller.
int ui_window_waiting(void)
{
    int32_t window = pad_tazzo_window();
    // The range test has to come before tazzoWindows is indexed, as the window number can be
    // negative. A window without the takes-pad flag is not counted, so input goes on in the mode
    // beneath it.
    return window >= 0 && window < ui_window_count && pad_tazzo_state() == ui_tazzo_waiting &&
           (tazzoWindows[window].flags & ui_window_takes_pad) != 0;
}

// The free camera may start: in play, not paused, nothing in the way.
int ui_free_camera_may_start(void)
{
    return game_mode == ui_mode_level && !paused && port_settings.free_camera == 1 && !ui_name_entry_open() &&
           !ui_window_waiting();
}

void ui_set_relative(int on)
{
    // The flag is kept even when SDL is not running; just the call to SDL is left out then.
    ui.relative = on;
    if (ui_sdl_running())
        SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

void ui_queue_click(uint32_t kind, float x, float y)
{
    // When the queue is full the new click is dropped and the older ones stay. ui_clicks empties
    // the queue at each read, so the limit is 16 clicks between two reads.
    if (ui.click_count < ui_click_size)
        ui.clicks[ui.click_count++] = UiClick{kind, x, y};
}

void ui_queue_press(uint16_t buttons)
{
    // Unlike clicks, presses leave one at a time and may wait over several reads. With eight
    // waiting, further ones are dropped.
    if (ui.press_count < ui_press_size)
        ui.presses[ui.press_count++] = buttons;
}

// The game position of an event's window position (pixels).
int ui_event_point(uint32_t window_id, int x, int y, float *game_x, float *game_y)
{
    SDL_Window *window = SDL_GetWindowFromID(window_id);
    if (!window)
        window = SDL_GetMouseFocus();
    int w = 0;
    int h = 0;
    if (window)
        SDL_GetWindowSize(window, &w, &h);
    // With no window or no size there is nothing to divide by, so the answer is the one for a
    // point outside the window.
    if (w <= 0 || h <= 0)
        return window_to_game_point(-1.0f, -1.0f, game_x, game_y);
    // Half a pixel is added to take the pixel's centre: column 319 of a 640 wide window becomes
    // 319.5 / 640, about 0.499.
    return window_to_game_point((x + 0.5f) / w, (y + 0.5f) / h, game_x, game_y);
}

void ui_turn(float x, float y)
{
    ui.yaw += x * static_cast<float>(port_settings.camera_sens);
    ui.pitch += y * static_cast<float>(port_settings.camera_sens);
}

void ui_mouse_button(const SDL_MouseButtonEvent &button)
{
    const int down = button.type == SDL_MOUSEBUTTONDOWN;
    // This comes before the place is worked out: a left press that starts the free camera is
    // neither a click nor a drag.
    if (button.button == SDL_BUTTON_LEFT && down && ui_free_camera_may_start()) {
        ui_set_relative(1);
        return;
    }
    // The matching release ends relative mode and goes no further, because its press never reached
    // ui_pointer_down.
    if (button.button == SDL_BUTTON_LEFT && !down && ui.relative) {
        ui_set_relative(0);
        return;
    }
    float x = 0.0f;
    float y = 0.0f;
    if (!ui_event_point(button.windowID, button.x, button.y, &x, &y))
        return;
    if (button.button == SDL_BUTTON_LEFT && down)
        ui_pointer_down(ui_mouse_id, x, y);
    else if (button.button == SDL_BUTTON_LEFT)
        ui_pointer_up(ui_mouse_id, x, y);
    else if (button.button == SDL_BUTTON_RIGHT && down)
        ui_queue_click(UI_CLICK_RIGHT, x, y);
}

void ui_finger(const SDL_TouchFingerEvent &finger)
{
    float x = 0.0f;
    float y = 0.0f;
    // SDL gives finger places as fractions of the window already, so they skip the pixel
    // conversion that the mouse needs.
    if (!window_to_game_point(finger.x, finger.y, &x, &y))
        return;
    const int64_t id = static_cast<int64_t>(finger.fingerId);
    if (finger.type == SDL_FINGERDOWN)
        ui_pointer_down(id, x, y);
    else if (finger.type == SDL_FINGERMOTION)
        ui_pointer_move(id, x, y);
    else
        ui_pointer_up(id, x, y);
}

// A key going down or up, from SDL or PORT_KEYS: a key pressed and released
// between two reads still gives its buttons to the next read.
void ui_key_down(int scancode)
{
    ui.keys[scancode] = UiKey{key_to_pad(scancode, ui_input_mode()), 0, 0};
}

void ui_key_up(int scancode)
{
    UiKey &key = ui.keys[scancode];
    // When a read has already taken the buttons the slot can be emptied at once. Otherwise it is
    // marked, and ui_keyboard hands the buttons out once before emptying it, so a tap shorter than
    // a read is not lost.
    if (key.seen)
        key = UiKey{};
    else
        key.released = 1;
}

// The scancode of a PORT_KEYS key name, or -1.
int ui_key_scancode(const char *name, size_t length)
{
    // A single letter is taken in either case: "c" and "C" both give SDL_SCANCODE_A + 2. 0 is
    // tested on its own because SDL places its scancode after that of 9, not before 1.
    if (length == 1) {
        const int c = toupper(static_cast<unsigned char>(name[0]));
        if (c >= 'A' && c <= 'Z')
            return SDL_SCANCODE_A + (c - 'A');
        if (c >= '1' && c <= '9')
            return SDL_SCANCODE_1 + (c - '1');
        if (c == '0')
            return SDL_SCANCODE_0;
    }
    for (const UiKeyName &row : ui_key_names) {
        if (strlen(row.name) == length && strncmp(row.name, name, length) == 0)
            return row.scancode;
    }
    return -1;
}

// What a key types on the name wheel, as the window's text input gives it:
// a letter or digit itself, Escape and Backspace their codes; 0 nothing.
int ui_key_typed(int scancode)
{
    // Letters come out as capitals. A key that types nothing gives 0, which ui_key_apply does not
    // pass on.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return 'A' + (scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return '1' + (scancode - SDL_SCANCODE_1);
    if (scancode == SDL_SCANCODE_0)
        return '0';
    if (scancode == SDL_SCANCODE_ESCAPE)
        return ui_escape;
    if (scancode == SDL_SCANCODE_BACKSPACE)
        return ui_backspace;
    return 0;
}

// One PORT_KEYS item at p ("READ:d:KEY" or "READ:u:KEY"): 1 with its
// read, 'd' or 'u' and scancode, and the text after it; else 0.
int ui_key_item(const char *p, UiScriptItem *item, const char **next)
{
    uint64_t value = 0;
    const char *at = p;
    while (*at >= '0' && *at <= '9') {
        value = value * 10 + static_cast<uint64_t>(*at - '0');
        // Tested after each digit, so the 64-bit value can't overflow however long the number is;
        // 4294967296 is refused.
        if (value > UINT32_MAX)
            return 0;
        at++;
    }
    // The tests run from left to right and stop at the first mismatch, so a text that ends early
    // is not read beyond its terminator.
    if (at == p || at[0] != ':' || (at[1] != 'd' && at[1] != 'u') || at[2] != ':')
        return 0;
    const char *name = at + 3;
    const size_t length = strcspn(name, ",");
    // An empty name matches no key and gives -1, so "5:d:" is refused.
    item->scancode = ui_key_scancode(name, length);
    if (item->scancode < 0)
        return 0;
    item->read = static_cast<uint32_t>(value);
    item->action = at[1];
    *next = name[length] == ',' ? name + length + 1 : name + length;
    return 1;
}

// A PORT_KEYS item presses or releases its key; a key pressed while the name
// entry is open also types on it.
void ui_key_apply(const UiScriptItem &item)
{
    const int down = item.action == 'd';
    // keys_held lets through changes alone: a second press without a release does nothing, nor
    // does the release of a key that is not held.
    if (down && !ui.keys_held[item.scancode]) {
        ui.keys_held[item.scancode] = 1;
        ui_key_down(item.scancode);
        const int typed = ui_key_typed(item.scancode);
        if (typed && ui_name_entry_open())
            pad_type_push(typed);
    } else if (!down && ui.keys_held[item.scancode]) {
        ui.keys_held[item.scancode] = 0;
        ui_key_up(item.scancode);
    }
}

// One PORT_POINTER item at p ("READ:ACTION:X:Y"): 1 with its fields and the
// text after it, else 0.
int ui_pointer_item(const char *p, UiScriptItem *item, const char **next)
{
    unsigned read = 0;
    int used = 0;
    // %n is not counted in sscanf's result, hence 4 fields and a separate test that `used` was
    // set. %f also accepts "nan" and "inf", which the finite tests refuse. In
    // "30:d:160:120,31:u:160:120" the first item ends at the comma and *next points at "31".
    if (sscanf(p, "%u:%c:%f:%f%n", &read, &item->action, &item->x, &item->y, &used) != 4 || used == 0 ||
        !std::isfinite(item->x) || !std::isfinite(item->y))
        return 0;
    item->read = read;
    *next = p[used] == ',' ? p + used + 1 : p + used;
    return 1;
}

// A script variable's items due by this read, in order, each given to
// apply. An item that can't be parsed is told and ends the script.
void ui_script_run(UiScript *script, uint32_t due_by, int (*parse)(const char *, UiScriptItem *, const char **),
                   void (*apply)(const UiScriptItem &))
{
    // The environment is asked once, even if the variable is unset. `at` then points into the
    // environment's own string, so the variable must not be changed while the script is running.
    if (!script->started) {
        script->started = 1;
        script->at = getenv(script->variable);
    }
    while (script->at && *script->at) {
        UiScriptItem item = {};
        const char *next = nullptr;
        if (!parse(script->at, &item, &next)) {
            port_log("%s: can't read \"%s\"%s\n", script->variable, script->at, script->failure);
            script->at = nullptr;
            return;
        }
        // The first item still to come stops the run, so items should be in order of their reads:
        // in "50:...,40:..." the second also waits until read 50.
        if (item.read > due_by)
            return;
        // Advanced before the item is applied, so each item is applied once.
        script->at = next;
        apply(item);
    }
}

// Whether a key is down: on the keyboard or held by PORT_KEYS.
int ui_held(const uint8_t *keyboard, int scancode)
{
    // `keyboard` is null when SDL is not running, and PORT_KEYS alone decides then.
    return (keyboard && keyboard[scancode]) || ui.keys_held[scancode];
}

void ui_pointer_apply(const UiScriptItem &item)
{
    switch (item.action) {
    case 'd':
        ui_pointer_down(ui_script_id, item.x, item.y);
        break;
    case 'm':
        ui_pointer_move(ui_script_id, item.x, item.y);
        break;
    case 'u':
        ui_pointer_up(ui_script_id, item.x, item.y);
        break;
    case 'b':
        ui_queue_click(UI_CLICK_RIGHT, item.x, item.y);
        break;
    case 'w':
        ui_queue_click(UI_WHEEL_UP, item.x, item.y);
        break;
    case 'W':
        ui_queue_click(UI_WHEEL_DOWN, item.x, item.y);
        break;
    case 't':
        // X and Y are not a place here but a movement, scaled by the camera sensitivity just as
        // mouse motion is.
        ui_turn(item.x, item.y);
        break;
    // An unknown letter is passed over and the script goes on; only an item that can't be parsed
    // ends it.
    default:
        break;
    }
}

// PORT_POINTER: the events due by this read, in order.
void ui_run_script(void)
{
    ui_script_run(&ui.pointer_script, ui.reads, ui_pointer_item, ui_pointer_apply);
}

// Whether the driven kind's forward and back are A and B (control method 0,
// kinds other than the stick-steered 0, 2, 9 and 16).
int ui_keys_press_throttle(void)
{
    const int kind = currentDigger;
    if (kind == 0 || kind == 2 || kind == 9 || kind == 16)
        return 0;
    uint32_t methods = 0;
    memcpy(&methods, &players[playerNumber & 3][ui_control_method_offset], sizeof methods);
    // The mask has 32 bits, one a kind, and a clear bit means method 0. The test for 32 comes
    // first because a shift by 32 or more is undefined; such kinds count as method 0.
    return kind >= 32 || ((methods >> kind) & 1) == 0;
}

void ui_free_camera_step(int mode)
{
    if (mode == UI_DRIVE && port_settings.free_camera == 1 && game_mode == ui_mode_level) {
        if (ui_sdl_running()) {
            // A deterministic run turns by its own virtual time, not the host's.
            uint32_t now = port_settings.deterministic ? static_cast<uint32_t>(host_time_ns() / 1000000u)
                                                       : SDL_GetTicks();
            // Both times are unsigned 32-bit milliseconds, so the difference stays right when the
            // clock wraps round.
            float dt = (now - ui.last_ticks) / 1000.0f;
            if (dt > ui_max_step_s)
                dt = ui_max_step_s;
            ui.last_ticks = now;
            ui.yaw += ui.yaw_rate * ui_yaw_speed * dt;
            ui.pitch += ui.pitch_rate * ui_pitch_speed * dt;
        }
        // A rate holds for one read only. ui_camera_stick has to set it again before the next, or
        // the camera stops turning.
        ui.yaw_rate = 0.0f;
        ui.pitch_rate = 0.0f;
        return;
    }
    // Reached outside drive mode, and also in it when the free camera is switched off; the cursor
    // is shown again only outside drive mode.
    if (ui.relative) {
        ui_set_relative(0);
        if (mode != UI_DRIVE && ui_sdl_running())
            SDL_ShowCursor(SDL_ENABLE);
    }
    // Yaw not yet taken is dropped at once, but pitch is kept while the game stays in one of the
    // two level modes, so a pause does not lose the camera's height.
    ui.yaw = 0.0f;
    if (game_mode != ui_mode_level && game_mode != ui_mode_level_set_piece)
        ui.pitch = 0.0f;
}

void ui_keyboard(int mode, const uint8_t *keyboard, uint16_t *buttons, int32_t *stick_x, int32_t *stick_y)
{
    // A slot with no buttons is a free one, or a key that does nothing in the mode it was pressed
    // in.
    for (UiKey &key : ui.keys) {
        if (!key.buttons)
            continue;
        *buttons |= key.buttons;
        key.seen = 1;
        if (key.released)
            key = UiKey{};
    }
    // On the name wheel W, A, S and D type letters, so only the arrows steer there.
    const int letters = mode != UI_NAME;
    const int forward = ui_held(keyboard, SDL_SCANCODE_UP) || (letters && ui_held(keyboard, SDL_SCANCODE_W));
    const int back = ui_held(keyboard, SDL_SCANCODE_DOWN) || (letters && ui_held(keyboard, SDL_SCANCODE_S));
    const int left = ui_held(keyboard, SDL_SCANCODE_LEFT) || (letters && ui_held(keyboard, SDL_SCANCODE_A));
    const int right = ui_held(keyboard, SDL_SCANCODE_RIGHT) || (letters && ui_held(keyboard, SDL_SCANCODE_D));
    int y = 0;
    if (mode == UI_DRIVE && ui_keys_press_throttle()) {
        if (forward)
            *buttons |= PAD_A;
        if (back)
            *buttons |= PAD_B;
    } else {
        // Opposite keys cancel out: up and down together give 80 - 80 = 0. A 0 is not written
        // below, so the stick value the caller passed in stays.
        y = (forward ? ui_stick_full : 0) - (back ? ui_stick_full : 0);
    }
    const int x = (right ? ui_stick_full : 0) - (left ? ui_stick_full : 0);
    if (x != 0)
        *stick_x = x;
    if (y != 0)
        *stick_y = y;
}

float ui_wrap_longitude(float degrees)
{
    // Brings an angle back to -180..180: 190 becomes -170. Both ends stay as they are.
    while (degrees > 180.0f)
        degrees -= 360.0f;
    while (degrees < -180.0f)
        degrees += 360.0f;
    return degrees;
}

float ui_limit_latitude(float degrees)
{
    return degrees > ui_max_latitude ? ui_max_latitude : degrees < -ui_max_latitude ? -ui_max_latitude : degrees;
}

const uint8_t *ui_site(int level)
{
    return ui_game.map.sites + level * ui_site_bytes;
}

void ui_site_position(int level, float out[3])
{
    // The site records are plain bytes, so the three floats are copied out and not read through a
    // float pointer.
    memcpy(out, ui_site(level) + ui_site_globe, 3 * sizeof(float));
}

int ui_level_done(int level)
{
    const uint8_t state = players[playerNumber & 3][ui_player_states + level];
    return state >= 1 && state <= 5;
}

// A level behind its stage, or behind the level it needs.
int ui_level_locked(int level)
{
    const uint8_t *player = players[playerNumber & 3];
    const LevelInfo &info = levelInfo[level];
    // The stage alone locks only the levels with a 0x81 kind bit and those numbered 43 to 46. The
    // pairs after it hold for any level: 10 stays locked until 55 is done.
    if (info.stage > player[ui_player_game_state] && ((info.kind & 0x81) || (level >= 43 && level <= 46)))
        return 1;
    for (const auto &need : ui_needs) {
        if (need[0] == level && !ui_level_done(need[1]))
            return 1;
    }
    return 0;
}

// Whether a level faces the map's camera; the facing value in *value.
int ui_level_faces(int level, float *value)
{
    float p[3];
    ui_site_position(level, p);
    const float *c = ui_game.map.camera;
    *value = (c[0] * p[0] + c[1] * p[1] + c[2] * p[2]) / ui_facing_scale;
    // The value is written whether or not the level passes.
    return *value >= ui_facing_least;
}

// The marker of an open, facing level on the screen; 0 when it has none.
int ui_level_marker(int level, float *x, float *y)
{
    float facing = 0.0f;
    float p[3];
    ui_site_position(level, p);
    // The tests go from left to right, so *x and *y are set by the projection alone. They hold a
    // place only when the result is 1.
    return ui_map_level_open(level) && ui_level_faces(level, &facing) && ui_project_point(p[0], p[1], p[2], x, y);
}

// The nearest open facing level to a point, with its distance.
int ui_nearest_level(float x, float y, float *distance)
{
    int best = -1;
    float best_distance = 0.0f;
    for (int level = 0; level < ui_level_count; level++) {
        float sx = 0.0f;
        float sy = 0.0f;
        if (!ui_level_marker(level, &sx, &sy))
            continue;
        const float d = std::hypot(sx - x, sy - y);
        // The strict comparison keeps the lower level number when two are equally near. With no
        // candidate the result is -1 and the distance 0, so a caller has to look at the level
        // first.
        if (best < 0 || d < best_distance) {
            best = level;
            best_distance = d;
        }
    }
    *distance = best_distance;
    return best;
}

int ui_map_idle(void)
{
    return *ui_game.map.input_ready == 1 && ui_game.post_fade() == 0 && modeFrameCount > 5;
}

void ui_end_grab(void)
{
    // Clears the flag and nothing else. The old target does no harm, since the next drag starts
    // again from start_lon and start_lat.
    ui.map.grab = 0;
}

// The globe under the camera at a longitude and latitude, on the screen.
int ui_globe_point(float longitude, float latitude, float *x, float *y)
{
    const double l = longitude * M_PI / 180.0;
    const double b = latitude * M_PI / 180.0;
    // The longitude is negated, so longitude 90 on the equator lands at (0, 0, -250). ui_tour_look
    // negates its atan2 to go the other way.
    return ui_project_point(static_cast<float>(std::cos(b) * std::cos(-l) * ui_globe_radius),
                            static_cast<float>(std::sin(b) * ui_globe_radius),
                            static_cast<float>(std::sin(-l) * std::cos(b) * ui_globe_radius), x, y);
}

// A pointer down on the drivable map notes where the grab would start and
// how many pixels a degree moves the globe there.
void ui_map_pointer_down(void)
{
    if (game_mode != ui_mode_map || !ui_map_present() || *ui_game.map.state != ui_map_drivable || ui_name_entry_open() ||
        ui_window_waiting())
        return;
    auto &m = ui.map;
    m.start_lon = ui_game.map.angles[0];
    m.start_lat = ui_game.map.angles[1];
    // A rate stays 0 when its point can't be projected, and ui_map_clicks then leaves that axis
    // where it is.
    m.rate_lon = 0.0f;
    m.rate_lat = 0.0f;
    float x0 = 0.0f;
    float y0 = 0.0f;
    if (ui_globe_point(m.start_lon, m.start_lat, &x0, &y0)) {
        float x1 = 0.0f;
        float y1 = 0.0f;
        // The rate is measured, not derived: the same point is projected one degree further on,
        // and the difference in pixels is the rate at this place.
        if (ui_globe_point(m.start_lon + 1.0f, m.start_lat, &x1, &y1))
            m.rate_lon = x1 - x0;
        const float toward = m.start_lat >= 0.0f ? -1.0f : 1.0f;
        if (ui_globe_point(m.start_lon, m.start_lat + toward, &x1, &y1))
            m.rate_lat = (y1 - y0) * -toward;
    }
    // A press stops a spinning globe: the spin is gone, while the target stays where it was.
    m.spin_lon = 0.0f;
    m.spin_lat = 0.0f;
}

int ui_tour_mode(void)
{
    const char *text = getenv("PORT_MAPCHECK");
    if (!text || text[0] == '\0' || text[0] == '0')
        return UI_TOUR_OFF;
    if (strcmp(text, "all") == 0)
        return UI_TOUR_ALL;
    if (strcmp(text, "turn") == 0)
        return UI_TOUR_TURN;
    if (strcmp(text, "fresh") == 0)
        return UI_TOUR_FRESH;
    return UI_TOUR_ON;
}

int ui_never_opens(int level)
{
    for (int never : ui_never_open) {
        if (level == never)
            return 1;
    }
    return 0;
}

// A level on the screen: open, its marker inside the picture; zone 2 when it
// faces the camera, 1 near the edge. 0 when not on the screen.
int ui_tour_zone(int level, float *x, float *y)
{
    if (!ui_map_level_open(level))
        return 0;
    float p[3];
    ui_site_position(level, p);
    // The picture is 320 x 240, with the right and bottom edges outside.
    if (!ui_project_point(p[0], p[1], p[2], x, y) || *x < 0.0f || *x >= 320.0f || *y < 0.0f || *y >= 240.0f)
        return 0;
    float facing = 0.0f;
    return ui_level_faces(level, &facing) ? 2 : 1;
}

void ui_tour_click(int level, float x, float y)
{
    auto &t = ui.tour;
    ui_queue_click(UI_CLICK_LEFT, x, y);
    const int from = *ui_game.map.selected;
    t.under_test = level;
    t.test_from = from;
    t.test_reads = 0;
    t.clicks++;
    t.clicked[level]++;
    // Held at 255, because a wrap to 0 would make the route look untried.
    if (from >= 0 && from < ui_level_count && t.clicked_from[from][level] < 255)
        t.clicked_from[from][level]++;
}

// Looks at the levels on the screen and picks the next to click or turn to.
void ui_tour_look(void)
{
    auto &t = ui.tour;
    auto &m = ui.map;
    const int from = *ui_game.map.selected;
    if (from >= 0 && from < ui_level_count)
        t.visited[from] = 1;
    int choice = -1;
    int choice_priority = ui_tour_no_choice;
    float choice_x = 0.0f;
    float choice_y = 0.0f;
    for (int level = 0; level < ui_level_count; level++) {
        float x = 0.0f;
        float y = 0.0f;
        const int zone = ui_tour_zone(level, &x, &y);
        if (!zone)
            continue;
        int pixels = 0;
        // Counts how much of a 41 x 41 square round the marker hits this level, 1681 at most. Each
        // of these points walks over all the levels, so this is slow and belongs to the tour
        // alone.
        for (int dy = -ui_tour_grid; dy <= ui_tour_grid; dy++) {
            for (int dx = -ui_tour_grid; dx <= ui_tour_grid; dx++)
                pixels += ui_map_level_at(x + dx, y + dy) == level;
        }
        const int at_marker = ui_map_level_at(x, y);
        port_log("mapcheck: from %d: level %d at %.0f, %.0f: zone %d px%s%s\n", from, level, x, y, pixels,
                 at_marker < 0 ? ", NOT HIT at its marker" : at_marker != level ? ", its marker hits another" : "",
                 zone == 1 ? " (near the edge)" : "");
        // Zone 1 levels end here as well: ui_map_level_at finds only levels that face the camera,
        // so such a marker never hits its own level.
        if (level == from || at_marker != level)
            continue;
        // The lowest priority wins: 0 for a level never visited, 1 for one visited but not yet
        // clicked from here, else 2 plus its clicks. On a tie the lower level number is kept.
        int priority = 0;
        if (t.visited[level])
            priority = from >= 0 && from < ui_level_count && t.clicked_from[from][level] == 0 ? 1 : 2 + t.clicked[level];
        if (priority < choice_priority) {
            choice = level;
            choice_priority = priority;
            choice_x = x;
            choice_y = y;
        }
    }
    // The limit on choices makes the tour end even when some levels stay out of reach.
    if (choice >= 0 && t.choices < ui_tour_choices) {
        t.choices++;
        if (t.mode == UI_TOUR_TURN) {
            float p[3];
            ui_site_position(choice, p);
            const int n = t.choices;
            // Turns the globe without a pointer: with the grab set and no spin, ui_map_clicks
            // holds this target read after read.
            m.grab = 1;
            // Aims beside the level, not straight at it, so that markers are tried away from the
            // centre too. The offset runs from -8 to 8 degrees in latitude and -12 to 12 in
            // longitude; choice 1 gets -4 and -8.
            m.target_lat = ui_limit_latitude(static_cast<float>(std::asin(p[1] / ui_globe_radius) * 180.0 / M_PI) +
                                             static_cast<float>((n % 5) - 2) * 4.0f);
            m.target_lon = ui_wrap_longitude(static_cast<float>((n % 7) - 3) * 4.0f -
                                             static_cast<float>(std::atan2(p[2], p[0]) * 180.0 / M_PI));
            m.spin_lon = 0.0f;
            m.spin_lat = 0.0f;
            m.follow = ui_follow_slow;
            t.turned = choice;
            port_log("mapcheck: from %d: turning to %.0f, %.0f for %d\n", from, m.target_lon, m.target_lat, choice);
        } else {
            ui_tour_click(choice, choice_x, choice_y);
            port_log("mapcheck: from %d: click %d at %.0f, %.0f\n", from, choice, choice_x, choice_y);
        }
        return;
    }
    for (int level = 0; level < ui_level_count; level++) {
        if (ui_map_level_open(level) && !t.visited[level]) {
            port_log("mapcheck: %d NOT tried (not clickable from where the tour went)\n", level);
            t.failures++;
        }
    }
    port_log("mapcheck: done, %d clicks from one level to another, %d failed\n", t.clicks, t.failures);
    t.ended = 1;
}

// PORT_MAPCHECK: an automatic tour clicking from level to level.
void ui_tour(void)
{
    auto &t = ui.tour;
    if (t.mode == UI_TOUR_UNREAD)
        t.mode = ui_tour_mode();
    if (t.mode == UI_TOUR_OFF || t.ended)
        return;
    uint8_t *states = players[playerNumber & 3] + ui_player_states;
    if (t.mode == UI_TOUR_FRESH && !t.fresh_done) {
        // Done once. With state 8 taken back to 0, ui_map_level_open has to find those levels
        // through their done neighbours.
        t.fresh_done = 1;
        for (int level = 0; level < ui_level_count; level++) {
            if (states[level] == 8)
                states[level] = 0;
        }
    }
    // Repeated at each map read. It writes into the player's own record: every level that can open
    // is marked as done.
    if (t.mode == UI_TOUR_ALL) {
        for (int level = 0; level < ui_level_count; level++) {
            if (!(states[level] >= 1 && states[level] <= 5) && !ui_never_opens(level))
                states[level] = 3;
        }
    }
    const float *angles = ui_game.map.angles;
    const int settled =
        std::fabs(angles[0] - t.last_lon) < ui_tour_still && std::fabs(angles[1] - t.last_lat) < ui_tour_still;
    t.last_lon = angles[0];
    t.last_lat = angles[1];
    const int from = *ui_game.map.selected;
    if (t.under_test >= 0) {
        // Being selected is not enough, the globe has to be at rest as well. One click is under
        // test at a time, since the return below holds back everything else until it is reached or
        // 300 reads have gone by.
        if (from == t.under_test && settled) {
            port_log("mapcheck: %d reached\n", t.under_test);
            t.under_test = -1;
            t.settled = 0;
        } else if (++t.test_reads >= ui_tour_test_reads) {
            port_log("mapcheck: %d NOT reached from %d (selected %d)\n", t.under_test, t.test_from, from);
            t.failures++;
            t.under_test = -1;
            t.settled = 0;
        }
        return;
    }
    if (t.turned >= 0) {
        // The marker moves with the globe, so its place is worked out only once the globe is at
        // rest.
        if (!settled)
            return;
        const int level = t.turned;
        t.turned = -1;
        float x = 0.0f;
        float y = 0.0f;
        if (!ui_tour_zone(level, &x, &y)) {
            port_log("mapcheck: from %d, turned: %d NOT clickable (%s)\n", from, level, "not on the screen");
            t.failures++;
        } else if (ui_map_level_at(x, y) != level) {
            port_log("mapcheck: from %d, turned: %d NOT clickable (%s)\n", from, level, "its marker hits something else");
            t.failures++;
        } else {
            ui_tour_click(level, x, y);
            port_log("mapcheck: from %d, turned: click %d at %.0f, %.0f\n", from, level, x, y);
        }
        return;
    }
    // A single read that is moving or not idle starts the count again; ten good ones in a row are
    // needed before the tour looks round.
    t.settled = settled && ui_map_idle() ? t.settled + 1 : 0;
    if (t.settled > ui_tour_idle_reads) {
        t.settled = 0;
        ui_tour_look();
    }
}

void ui_map_clicks(uint16_t *buttons, int32_t *stick_x, int32_t *stick_y)
{
    auto &m = ui.map;
    const UiMap &map = ui_game.map;
    ui.map_reads++;
    if (port_log_level >= 2 && *map.state == ui_map_drivable && ui.map_reads % ui_map_log_every == 0) {
        port_log("ui: map: selected %d, camera %.1f %.1f, globe %d\n", *map.selected, map.angles[0], map.angles[1],
                 m.grab);
        for (int level = 0; level < ui_level_count; level++) {
            float sx = 0.0f;
            float sy = 0.0f;
            if (ui_level_marker(level, &sx, &sy))
                port_log("ui: map: level %d at %.0f, %.0f\n", level, sx, sy);
        }
    }
    // Runs before the click loop, so a click it queues is handled in this same read.
    ui_tour();
    // Buttons or a stick of the player's own end the pointer's work.
    if (*buttons || *stick_x || *stick_y) {
        // Queued presses are added later, by ui_take_press, so the A or B that a click leads to
        // does not count as the player's and can't end a pick here.
        ui_end_grab();
        m.pick = -1;
    }
    for (int i = 0; i < ui.click_count; i++) {
        const UiClick &click = ui.clicks[i];
        if (click.kind == UI_CLICK_LEFT) {
            // While the map can't be driven, a left click anywhere stands for the selected level
            // and becomes an A.
            int level = *map.selected;
            if (*map.state == ui_map_drivable) {
                level = ui_map_level_at(click.x, click.y);
                if (port_log_level >= 1) {
                    float distance = 0.0f;
                    const int nearest = ui_nearest_level(click.x, click.y, &distance);
                    port_log("ui: map: click at %.0f, %.0f: level %d (the nearest open one %d, %.0f px off)\n",
                             click.x, click.y, level, nearest, distance);
                }
                // A miss leaves an earlier pick as it was; a hit replaces it.
                if (level < 0)
                    continue;
            }
            m.pick = level;
            m.pick_selected = level == *map.selected;
            m.pick_asked = 0;
            m.pick_reads = 0;
        } else if (click.kind == UI_CLICK_RIGHT) {
            ui_end_grab();
            m.pick = -1;
            ui_queue_press(PAD_B);
        }
    }
    // The globe follows a drag, then spins on.
    if (ui.drag && ui.moved && (m.rate_lon != 0.0f || m.rate_lat != 0.0f)) {
        if (!m.grab) {
            m.grab = 1;
            m.target_lon = m.start_lon;
            m.target_lat = m.start_lat;
        }
        // Saved before the target moves on, so target minus previous is the last read's turn,
        // which ui_pointer_up takes as the spin.
        m.previous_lon = m.target_lon;
        m.previous_lat = m.target_lat;
        // The target is worked out from the start of the drag, so rounding does not add up over
        // the reads. At 2 pixels a degree, a drag of 30 pixels to the right lowers the longitude
        // by 15. A rate near 0 would give a huge turn and is left out.
        if (std::fabs(m.rate_lon) > ui_rate_least)
            m.target_lon = ui_wrap_longitude(m.start_lon - (ui.x - ui.start_x) / m.rate_lon);
        if (std::fabs(m.rate_lat) > ui_rate_least)
            m.target_lat = ui_limit_latitude(m.start_lat - (ui.y - ui.start_y) / m.rate_lat);
        m.follow = ui_follow_fast;
    } else if (!ui.drag && m.grab) {
        m.target_lon = ui_wrap_longitude(m.target_lon + m.spin_lon);
        m.target_lat = ui_limit_latitude(m.target_lat + m.spin_lat);
        m.spin_lon *= ui_spin_keep;
        m.spin_lat *= ui_spin_keep;
        m.follow = std::fabs(m.spin_lon) + std::fabs(m.spin_lat) > ui_rate_least ? ui_follow_fast : ui_follow_slow;
    }
    // The level to reach.
    if (m.pick < 0)
        return;
    // A pick that can't be finished is given up at its 150th read, so it can't act much later.
    if (++m.pick_reads >= ui_pick_reads) {
        m.pick = -1;
        return;
    }
    if (m.pick_selected) {
        // The pick waits here until the map is idle, and only then is A queued.
        if (ui_map_idle()) {
            ui_end_grab();
            ui_queue_press(PAD_A);
            m.pick = -1;
        }
        return;
    }
    if (*map.selected == m.pick) {
        ui_end_grab();
        m.pick = -1;
        return;
    }
    // Asks for the level only while nothing is under way. The push of 40 counts as a pushed stick
    // at the next read, so requests come at most every other read, repeated until the level is
    // selected or the pick runs out.
    if (!ui.stick_pushed && !m.pick_asked && ui_map_idle() && *map.flight == ui_map_no_flight &&
        pad_tazzo_state() == 1) {
        *map.wanted = static_cast<uint8_t>(m.pick);
        m.pick_asked = 1;
        ui_end_grab();
        // The push does not overwrite buttons or a different stick value of this read.
        if (*buttons == 0 && (*stick_x == ui_push_right || *stick_x == 0) && *stick_y == 0)
            *stick_x = ui_push_right;
    } else {
        m.pick_asked = 0;
    }
}

// The box an entry covers and its distance from a point (the larger of the
// two gaps, 0 inside); -1 when the entry is scrolled out of view. Entries
// are placed from the window's centre, as the window draws them: a text
// centred on its offset, a picture from it.
float ui_entry_distance(const TazzoWindow &window, const TazzoEntry &entry, float x, float y)
{
    const float centre_x = window.x + window.width * 0.5f;
    const float centre_y = window.y + window.height * 0.5f;
    float top = centre_y + static_cast<float>(entry.y);
    if (entry.flags & ui_entry_scrolls) {
        top += static_cast<float>(ui_game.scroll_offset());
        // A scrolling entry more than a third of the window's height from the centre is out of
        // view: with a height of 120, from 40 pixels on.
        if (std::fabs(top - centre_y) >= window.height / 3.0f)
            return -1.0f;
    }
    float left = centre_x + static_cast<float>(entry.x);
    float width = 0.0f;
    float height = 0.0f;
    if (entry.flags & ui_entry_picture) {
        int px = 0;
        int py = 0;
        ui_game.picture_offset(entry.icon, &px, &py);
        left += static_cast<float>(px);
        top += static_cast<float>(py);
        width = ui_picture_width;
        height = ui_picture_height;
    } else {
        int length = 0;
        // A null text counts as empty, and measuring stops at 64 characters.
        while (entry.text && length < ui_text_limit && entry.text[length])
            length++;
        height = static_cast<float>(entry.height);
        // Each character but the last takes 0.6 of the character width: five characters of width
        // 10 give (4 x 0.6 + 1) x 10 = 34. Without a text, four widths are assumed.
        width = length == 0 ? entry.width * 4.0f : ((length - 1) * 0.6f + 1.0f) * entry.width;
        left -= entry.width * 0.5f;
        top -= entry.height * 0.5f;
    }
    // In a window with entries below each other the whole row counts. In a window at 100 and 120
    // wide, an entry at 130 with width 34 is stretched to start at 100 and then widened to 120.
    if (!(window.flags & ui_window_across)) {
        if (left > window.x) {
            width += left - window.x;
            left = static_cast<float>(window.x);
        }
        if (width < window.width)
            width = static_cast<float>(window.width);
    }
    const float gap_x = x < left ? left - x : x > left + width ? x - (left + width) : 0.0f;
    const float gap_y = y < top ? top - y : y > top + height ? y - (top + height) : 0.0f;
    return gap_x > gap_y ? gap_x : gap_y;
}

// Menus: a click or the hover chooses an entry; the highlight is walked
// there with the window's own buttons, one press every other read, then A.
void ui_menu(uint16_t *buttons)
{
    const int window = ui_window_waiting() ? pad_tazzo_window() : -1;
    // A target belongs to one window, as entry numbers mean something else in another; it is
    // dropped when the window changes or closes.
    if (window != ui.menu_window) {
        ui.menu_window = window;
        ui.menu_target = -1;
        ui.menu_a = 0;
    }
    if (window < 0)
        return;
    const TazzoWindow &w = tazzoWindows[window];
    for (int i = 0; i < ui.click_count; i++) {
        const UiClick &click = ui.clicks[i];
        if (click.kind == UI_CLICK_LEFT) {
            const int entry = ui_window_entry_at(window, click.x, click.y);
            if (entry >= 0) {
                ui.menu_target = entry;
                ui.menu_a = 1;
                ui.menu_reads = 0;
            } else if (!(w.flags & ui_window_no_default_a)) {
                ui_queue_press(PAD_A);
            }
        } else if (click.kind == UI_CLICK_RIGHT) {
            ui_queue_press(PAD_B);
        }
    }
    if (ui.hover && ui.hover_changed) {
        ui.hover = 0;
        const int entry = ui_window_entry_at(window, ui.hover_x, ui.hover_y);
        // A hover does not replace the target of a click still on its way. A hover over no entry
        // gives -1 and stops the walk.
        if (!ui.menu_a) {
            ui.menu_target = entry;
            ui.menu_reads = 0;
        }
    }
    ui.hover_changed = 0;
    if (ui.menu_target < 0)
        return;
    if (port_log_level >= 2)
        port_log("ui: window %#x: entry %d, to %d%s\n", static_cast<unsigned>(window), w.currentEntry, ui.menu_target,
                 ui.menu_a ? ", then A" : "");
    if (ui.menu_reads++ < ui_menu_reads && w.currentEntry != ui.menu_target) {
        const int across = (w.flags & ui_window_across) != 0;
        const uint16_t next = across ? PAD_D_RIGHT : PAD_D_DOWN;
        const uint16_t previous = across ? PAD_D_LEFT : PAD_D_UP;
        const uint16_t press = ui.menu_target > w.currentEntry ? next : previous;
        // A step is left out when the last read already held it. From entry 3 to 5 the reads give
        // down, nothing, down, nothing, provided the window moves one entry a press.
        if (!(ui.handed_out & press))
            *buttons |= press;
        return;
    }
    // A is pressed only on arrival; when the reads have run out the target is just forgotten.
    if (w.currentEntry == ui.menu_target && ui.menu_a)
        ui_queue_press(PAD_A);
    ui.menu_target = -1;
    ui.menu_a = 0;
}

// The name wheel: a click types the nearest letter; the empty middle with a
// name enters it (START); a right click is Escape.
void ui_name_wheel(uint16_t *buttons)
{
    const NameEntryWheel *name = &nameEntryWheel;
    for (int i = 0; i < ui.click_count; i++) {
        const UiClick &click = ui.clicks[i];
        if (click.kind == UI_CLICK_RIGHT) {
            if (ui_name_entry_open())
                pad_type_push(ui_escape);
            continue;
        }
        if (click.kind != UI_CLICK_LEFT)
            continue;
        int best = -1;
        float best_distance = ui_wheel_reach_squared;
        for (int slot = 0; slot < ui_wheel_slots; slot++) {
            // The cast to 16 bits wraps the angle within a full turn of 65536. With the wheel at
            // 24578, slot 0 has turn 0 and stands at (165, 216); slot 1 is about 10.9 degrees on.
            const int16_t turn = static_cast<int16_t>(name->angle - ui_wheel_origin + slot * ui_wheel_step);
            const double a = turn * M_PI / 32768.0;
            const float sx = static_cast<float>(std::sin(a)) * ui_wheel_radius_x + ui_wheel_centre_x;
            const float sy = static_cast<float>(std::cos(a)) * ui_wheel_radius_y + ui_wheel_centre_y;
            const float d = (sx - click.x) * (sx - click.x) + (sy - click.y) * (sy - click.y);
            if (d < best_distance) {
                best_distance = d;
                best = slot;
            }
        }
        if (best >= 0) {
            const int c = pad_wheel_character(best);
            // The wheel's delete character is typed as Backspace, the same code the keyboard
            // gives.
            if (ui_name_entry_open())
                pad_type_push(c == ui_wheel_delete ? ui_backspace : c);
            continue;
        }
        const float dx = (click.x - 160.0f) / ui_wheel_radius_x;
        const float dy = (click.y - 120.0f) / ui_wheel_radius_y;
        // An ellipse round (160, 120), about 85 pixels to each side and 68 up and down. With an
        // empty name a click there does nothing.
        if (dx * dx + dy * dy < ui_wheel_middle_squared && name->length >= 1)
            *buttons |= PAD_START;
    }
}

// The clicks of the read by input mode: in drive mode the wheel turns the
// camera (C-up, C-down); on other screens a left click is A and a right
// click B; menus and the name wheel have their own.
void ui_clicks(int mode, uint16_t *buttons, int32_t *stick_x, int32_t *stick_y)
{
    // Without a map to drive its clicks press A and B.
    if (mode == UI_MAP && !ui_map_present())
        mode = UI_OTHER;
    switch (mode) {
    case UI_NAME:
        ui_name_wheel(buttons);
        break;
    case UI_MENU:
        ui_menu(buttons);
        break;
    case UI_MAP:
        ui_map_clicks(buttons, stick_x, stick_y);
        break;
    default:
        for (int i = 0; i < ui.click_count; i++) {
            const UiClick &click = ui.clicks[i];
            if (mode == UI_DRIVE && click.kind == UI_WHEEL_UP)
                ui_queue_press(PAD_C_UP);
            else if (mode == UI_DRIVE && click.kind == UI_WHEEL_DOWN)
                ui_queue_press(PAD_C_DOWN);
            else if (mode == UI_OTHER && click.kind == UI_CLICK_LEFT)
                ui_queue_press(PAD_A);
            else if (mode == UI_OTHER && click.kind == UI_CLICK_RIGHT)
                ui_queue_press(PAD_B);
        }
        break;
    }
    // Clicks the mode has no use for are dropped here, not kept for a later mode.
    ui.click_count = 0;
}

// One queued press a read, and never one still held from the last read.
void ui_take_press(uint16_t *buttons)
{
    while (ui.press_count > 0 && ui.presses[0] == 0) {
        memmove(ui.presses, ui.presses + 1, sizeof ui.presses[0] * static_cast<size_t>(--ui.press_count));
    }
    // Two queued A presses go out as A, nothing, A. While the player holds the same button, the
    // press waits at the front and holds back those behind it.
    if (ui.press_count == 0 || (ui.handed_out & ui.presses[0]) != 0)
        return;
    *buttons |= ui.presses[0];
    memmove(ui.presses, ui.presses + 1, sizeof ui.presses[0] * static_cast<size_t>(--ui.press_count));
}

} // namespace

int ui_input_mode(void)
{
    // The first match decides, so the name entry wins over a window and a window over the level or
    // map beneath it. A paused level is menu mode even with no window waiting; ui_menu then does
    // nothing with clicks.
    if (ui_name_entry_open())
        return UI_NAME;
    if (game_mode == ui_mode_no_input)
        return UI_OTHER;
    if (ui_window_waiting())
        return UI_MENU;
    if (game_mode == ui_mode_level || game_mode == ui_mode_level_set_piece)
        return paused ? UI_MENU : UI_DRIVE;
    if (game_mode == ui_mode_map)
        return UI_MAP;
    return UI_OTHER;
}

uint16_t key_to_pad(int scancode, int input_mode)
{
    for (const UiKeyRow &row : ui_key_rows) {
        if (row.scancode != scancode)
            continue;
        switch (input_mode) {
        case UI_NAME:
            return row.name;
        case UI_MENU:
        case UI_MAP:
            return row.menu;
        case UI_DRIVE:
            return row.drive;
        default:
            return row.other;
        }
    }
    return 0;
}

void ui_event(const SDL_Event *event)
{
    // The scripts call the pointer and key functions directly, so they work without SDL.
    if (!ui_sdl_running())
        return;
    switch (event->type) {
    case SDL_KEYDOWN:
        // Repeats are left out: a new press would fill the slot again with the buttons of the
        // present mode and clear its `seen` mark.
        if (!event->key.repeat && event->key.keysym.scancode < ui_key_count)
            ui_key_down(event->key.keysym.scancode);
        break;
    case SDL_KEYUP:
        if (event->key.keysym.scancode < ui_key_count)
            ui_key_up(event->key.keysym.scancode);
        break;
    case SDL_MOUSEMOTION:
        // SDL also makes mouse events out of touches. They are skipped here and below, or each
        // touch would count twice.
        if (event->motion.which == SDL_TOUCH_MOUSEID)
            break;
        if (ui.relative) {
            ui_turn(static_cast<float>(event->motion.xrel), static_cast<float>(event->motion.yrel));
        } else {
            float x = 0.0f;
            float y = 0.0f;
            if (ui_event_point(event->motion.windowID, event->motion.x, event->motion.y, &x, &y))
                ui_pointer_move(ui_mouse_id, x, y);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (event->button.which != SDL_TOUCH_MOUSEID)
            ui_mouse_button(event->button);
        break;
    case SDL_MOUSEWHEEL:
        if (event->wheel.which != SDL_TOUCH_MOUSEID && event->wheel.y != 0)
            ui_queue_click(event->wheel.y > 0 ? UI_WHEEL_UP : UI_WHEEL_DOWN, 0.0f, 0.0f);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
        ui_finger(event->tfinger);
        break;
    default:
        break;
    }
}

void ui_pointer_down(int64_t id, float x, float y)
{
    // One pointer at a time: a second finger, or the mouse during a touch, is ignored until the
    // first one goes up.
    if (ui.drag)
        return;
    ui.drag = 1;
    ui.moved = 0;
    ui.drag_id = id;
    ui.start_x = ui.x = x;
    ui.start_y = ui.y = y;
    ui.hover = 0;
    ui_map_pointer_down();
}

void ui_pointer_move(int64_t id, float x, float y)
{
    if (ui.drag) {
        if (id != ui.drag_id)
            return;
        ui.x = x;
        ui.y = y;
        if (std::fabs(x - ui.start_x) > ui_drag_slop || std::fabs(y - ui.start_y) > ui_drag_slop)
            ui.moved = 1;
        return;
    }
    // A finger has no place while it is not touching, so only the mouse and the script can hover.
    if (id >= 0)
        return;
    ui.hover = 1;
    ui.hover_x = x;
    ui.hover_y = y;
    ui.hover_changed = 1;
}

void ui_pointer_up(int64_t id, float x, float y)
{
    if (!ui.drag || id != ui.drag_id)
        return;
    // The last place is taken in first, so a quick drag whose movement shows only at the release
    // still counts as moved.
    ui_pointer_move(id, x, y);
    ui.drag = 0;
    if (!ui.moved) {
        // The click is placed where the pointer went down, not where it was released.
        ui_queue_click(UI_CLICK_LEFT, ui.start_x, ui.start_y);
    } else if (ui.map.grab) {
        ui.map.spin_lon = ui.map.target_lon - ui.map.previous_lon;
        ui.map.spin_lat = ui.map.target_lat - ui.map.previous_lat;
    }
}

void ui_run_key_script(void)
{
    // Works with the number of the read to come, so it has to run before the ui_pad_read it
    // belongs to: an item for read 10 is applied while ui.reads is 9.
    ui_script_run(&ui.keys_script, ui.reads + 1, ui_key_item, ui_key_apply);
}

void ui_pad_read(int sdl_running, const uint8_t *keyboard, uint16_t *buttons, int32_t *stick_x, int32_t *stick_y)
{
    // Counted first, so that the pointer script's items for this read run in it. The script comes
    // before the mode is read, and its clicks are handled in this same read.
    ui.reads++;
    ui_run_script();
    const int mode = ui_input_mode();
    // Leaving the map drops a grab, a spin and a pick, so none of them is still at work on return.
    if (mode != UI_MAP)
        ui.map = {};
    if (mode != ui.last_mode) {
        if (port_log_level >= 1)
            port_log("ui: read %u: %s, mode %llx\n", ui.reads, ui_mode_names[mode],
                     static_cast<unsigned long long>(game_mode));
        if (sdl_running && (mode == UI_DRIVE || ui.last_mode == UI_DRIVE))
            SDL_ShowCursor(mode == UI_DRIVE ? SDL_DISABLE : SDL_ENABLE);
        ui.last_mode = mode;
    }
    ui_free_camera_step(mode);
    if (mode == UI_DRIVE && port_log_level >= 1) {
        const int stick_drive = !ui_keys_press_throttle();
        if (currentDigger != ui.last_vehicle || stick_drive != ui.last_stick_drive) {
            port_log("ui: read %u: vehicle %d, W/S %s\n", ui.reads, currentDigger, stick_drive ? "the stick" : "A/B");
            ui.last_vehicle = currentDigger;
            ui.last_stick_drive = stick_drive;
        }
    }
    ui_keyboard(mode, sdl_running ? keyboard : nullptr, buttons, stick_x, stick_y);
    ui_clicks(mode, buttons, stick_x, stick_y);
    ui_take_press(buttons);
    // Taken last, so it covers keys, clicks and the queued press together.
    ui.handed_out = *buttons;
    ui.stick_pushed = *stick_x * *stick_x + *stick_y * *stick_y > ui_stick_pushed;
}

int32_t ui_take_yaw(void)
{
    // In thousandths of a degree. What rounding took or left stays in ui.yaw: 1.2346 gives 1235
    // and leaves -0.0004, so slow turns are not lost.
    const int32_t taken = static_cast<int32_t>(std::lround(ui.yaw * 1000.0f));
    ui.yaw -= static_cast<float>(taken) / 1000.0f;
    return taken;
}

float ui_camera_pitch(int which, float distance, float height)
{
    // Written as "not at least 1", so a distance that is not a number also gives the values back
    // unchanged.
    if (ui.pitch == 0.0f || !(distance >= 1.0f))
        return which == 0 ? distance : height;
    const float degrees = static_cast<float>(180.0 / M_PI);
    const float b = std::atan2(height, distance) * degrees;
    float a = ui.pitch + b;
    a = a < ui_min_elevation ? ui_min_elevation : a > ui_max_elevation ? ui_max_elevation : a;
    // Pitch keeps only what took effect, so pushing on against a limit stores up nothing. At
    // distance 300 and height 400 the elevation is 53.1; a pitch of 40 is cut to 85 and stored as
    // 31.9. When the camera's own elevation is outside the limits, pitch is left alone.
    if (b >= ui_min_elevation && b <= ui_max_elevation)
        ui.pitch = a - b;
    // The distance to the camera stays the same and only its angle changes. Both halves of the
    // answer need the same distance and height passed in.
    const float length = std::sqrt(distance * distance + height * height);
    const float radians = a / degrees;
    return which == 0 ? length * std::cos(radians) : length * std::sin(radians);
}

int ui_free_camera_on(void)
{
    return port_settings.free_camera == 1;
}

int ui_camera_stick(int right_x, int right_y)
{
    // Cleared first, so a stick that may not turn the camera leaves no old rate behind. The result
    // tells whether the free camera took the stick.
    ui.yaw_rate = 0.0f;
    ui.pitch_rate = 0.0f;
    if (!ui_free_camera_may_start())
        return 0;
    ui.yaw_rate = ui_stick_rate(static_cast<float>(right_x));
    ui.pitch_rate = ui_stick_rate(static_cast<float>(right_y));
    return 1;
}

float ui_stick_rate(float value)
{
    const float zone = static_cast<float>(ui_camera_dead_zone);
    if (value >= -zone && value <= zone)
        return 0.0f;
    const float f = value > 0.0f ? (value - zone) / ui_camera_span : (value + zone) / ui_camera_span;
    // Squares the value but keeps its sign, for finer control near the centre: 20384 is half of
    // the span past the dead zone and gives 0.25.
    return std::fabs(f) * f;
}

int ui_window_entry_at(int window, float x, float y)
{
    if (window < 0 || window >= ui_window_count)
        return -1;
    const TazzoWindow &w = tazzoWindows[window];
    if ((w.flags & ui_window_runtime_entries) || w.entryCount == 0)
        return -1;
    const TazzoEntry *bank = (w.flags & ui_window_bank1) ? tazzoEntryBank1 : tazzoEntryBank0;
    int best = -1;
    float best_distance = ui_entry_reach;
    for (int i = 0; i < w.entryCount; i++) {
        const int index = w.firstEntry + i;
        // An entry range that runs past the end of its bank is cut off there.
        if (index >= TAZZO_BANK_ENTRIES)
            break;
        const TazzoEntry &entry = bank[index];
        if (!(entry.flags & ui_entry_selectable) || (entry.flags & ui_entry_hidden))
            continue;
        const float d = ui_entry_distance(w, entry, x, y);
        if (d >= 0.0f && d < best_distance) {
            best_distance = d;
            // Gives the index in the bank, to be compared with currentEntry; on a tie the lower
            // index stays.
            best = index;
        }
    }
    return best;
}

int ui_project_point(float x, float y, float z, float *screen_x, float *screen_y)
{
    if (!ui_map_present())
        return 0;
    // Takes the matrices of the frame that frameParity does not point to, and the globe's from the
    // same side so that they belong together. The parity has to be 0 or 1.
    const uint8_t parity = frameParity ^ 1;
    const uint8_t *frame = reinterpret_cast<const uint8_t *>(&gfxFrames[parity]);
    const uint8_t *globe = ui_game.map.globe_matrices + parity * ui_globe_parity_bytes;
    float p[4] = {x, y, z, 1.0f};
    ui_transform_point(frame + ui_frame_model, p);
    ui_transform_point(globe, p);
    ui_transform_point(globe + ui_matrix_bytes, p);
    ui_transform_point(frame + ui_frame_camera, p);
    // The camera looks along negative z, so a point at 0 or above is beside or behind it. This has
    // to be tested before the projection changes p.
    if (p[2] >= 0.0f)
        return 0;
    // After the division by w, -1 to 1 spans the 320 x 240 picture with y turned downwards: 0.5 in
    // both comes to (240, 60).
    ui_transform_point(frame + ui_frame_projection, p);
    // The normalisation only tests w: it scales w for the console's
    // reciprocal and is taken out again, so the division is by w itself.
    if (p[3] * *ui_game.map.perspective_norm / 65535.0f == 0.0f)
        return 0;
    *screen_x = p[0] / p[3] * 160.0f + 160.0f;
    *screen_y = 240.0f - (p[1] / p[3] * 120.0f + 120.0f);
    return 1;
}

void ui_transform_point(const void *matrix, float point[4])
{
    float m[4][4];
    Mtx copy;
    memcpy(&copy, matrix, sizeof copy);
    guMtxL2F(m, &copy);
    float out[4];
    for (int j = 0; j < 4; j++)
        out[j] = point[0] * m[0][j] + point[1] * m[1][j] + point[2] * m[2][j] + point[3] * m[3][j];
    memcpy(point, out, sizeof out);
}

int ui_map_level_open(int level)
{
    if (level < 0 || level >= ui_level_count || !ui_map_present())
        return 0;
    for (int never : ui_never_open) {
        if (level == never)
            return 0;
    }
    // The selected level counts as open whatever its state, unless it is one that never opens.
    if (level == *ui_game.map.selected)
        return 1;
    const uint8_t *player = players[playerNumber & 3];
    const uint8_t state = player[ui_player_states + level];
    // A state other than 0 decides by itself: 1 to 5 and 8 are open, the rest closed. Only state 0
    // goes on to the neighbours.
    if (state != 0)
        return (state >= 1 && state <= 5) || state == 8;
    for (int i = 0; i < ui_level_count; i++) {
        if (!ui_level_done(i))
            continue;
        const uint8_t *site = ui_site(i);
        // Up to eight neighbours, ended early by 0xFF. A done level opens its neighbours unless
        // they are locked.
        for (int k = 0; k < 8 && site[ui_site_neighbours + k] != ui_link_end; k++) {
            if (site[ui_site_neighbours + k] == level && !ui_level_locked(level))
                return 1;
        }
        for (int k = 0; k < 4 && site[ui_site_extra + k] != ui_link_end; k++) {
            // Up to four further links, each opened by its own bit in the player's flags of the
            // done level: link 2 needs bit 2. The lock is not asked here.
            if (site[ui_site_extra + k] == level && (player[ui_player_flags + i] >> k & 1))
                return 1;
        }
    }
    return 0;
}

int ui_map_level_at(float x, float y)
{
    float distance = 0.0f;
    const int level = ui_nearest_level(x, y, &distance);
    // The level has to be tested too, since the distance is 0 when no level was found.
    return level >= 0 && distance <= ui_marker_reach ? level : -1;
}

int32_t ui_globe_drag(int which)
{
    switch (which) {
    case 0:
        return ui.map.grab;
    case 1:
        // Angles go out as whole thousandths of a degree, and the follow rate as ten-thousandths:
        // 0.15 becomes 1500.
        return static_cast<int32_t>(std::lround(ui.map.target_lon * 1000.0f));
    case 2:
        return static_cast<int32_t>(std::lround(ui.map.target_lat * 1000.0f));
    default:
        return static_cast<int32_t>(std::lround(ui.map.follow * 10000.0f));
    }
}

void ui_set_game(const UiGame *game)
{
    // The struct is copied but its pointers are not followed, so the data behind them has to
    // outlive its use here. Null brings back the default, which has no map.
    ui_game = game ? *game : ui_default_game();
}

float ui_gathered_pitch(void)
{
    return ui.pitch;
}

void ui_reset(void)
{
    // Both scripts start again from their first item at their next run. The game hooks in ui_game
    // stay, and SDL's relative mouse mode is not changed.
    ui = Ui{};
}
