// The keyboard, the mouse (or touch screen) and the scripted pointer
// (PORT_POINTER) as N64 buttons and stick values for the controller read,
// chosen by the game's situation (its input mode); and the free camera: a
// left-button drag or the game controller's right stick turns and tilts the
// chase camera during play. Events come from the event pump once a retrace;
// reads come from the controller read on the host stack; one OS thread.
#pragma once

#include <cstdint>

union SDL_Event;

// Input modes (logged by name: "other", "name", "menu", "map", "drive").
enum UiInputMode { UI_OTHER = 0, UI_NAME = 1, UI_MENU = 2, UI_MAP = 3, UI_DRIVE = 4 };

// Click kinds of the click queue.
enum UiClickKind { UI_CLICK_LEFT = 0, UI_CLICK_RIGHT = 1, UI_WHEEL_UP = 2, UI_WHEEL_DOWN = 3 };

// One SDL event; ignored while SDL is not running.
void ui_event(const SDL_Event *event);

// PORT_KEYS ("READ:d:KEY,READ:u:KEY,..."): the scripted key presses due by
// the controller read about to start, taken as the keyboard's own (KEY a
// letter, a digit, Return, Escape, Backspace, Space, Up, Down, Left, Right
// or Shift); on the name screen a pressed letter or digit is typed. A
// malformed item is reported once and ends the script.
void ui_run_key_script(void);

// This layer's part of a read: ORs its buttons into *buttons and may replace
// the stick values. keyboard is SDL's key state array, or null.
void ui_pad_read(int sdl_running, const uint8_t *keyboard, uint16_t *buttons, int32_t *stick_x, int32_t *stick_y);

// The input mode the game's situation gives now (UiInputMode).
int ui_input_mode(void);

// The N64 buttons an SDL scancode gives in an input mode.
uint16_t key_to_pad(int scancode, int input_mode);

// Pointer gestures in game picture coordinates (320 x 240); id -1 is the
// mouse, -2 the scripted pointer, others a finger.
void ui_pointer_down(int64_t id, float x, float y);
void ui_pointer_move(int64_t id, float x, float y);
void ui_pointer_up(int64_t id, float x, float y);

// The yaw gathered since the last call, in thousandths of a degree (to the
// nearest); the remainder stays gathered. The C-button camera turn calls it.
int32_t ui_take_yaw(void);

// With pitch gathered and distance at least 1: the camera offset turned to a
// new elevation, within 8 to 85 degrees; which 0 gives the new horizontal
// distance, else the new height. Otherwise distance or height unchanged.
float ui_camera_pitch(int which, float distance, float height);

// Whether the free camera option is on.
int ui_free_camera_on(void);

// 1 when the free camera takes the game controller's right stick (its turn
// rates are set from it).
int ui_camera_stick(int right_x, int right_y);

// The selectable entry of a pop-up window nearest to a game point (within 6
// pixels of its box) as its index in the window's entry bank, or -1.
int ui_window_entry_at(int window, float x, float y);

// The world map as the pointer reads and drives it.
struct UiMap {
    const int32_t *state;          // 3 while the globe can be driven
    uint8_t *selected;             // the selected level
    uint8_t *wanted;               // the level a pushed stick flies to
    const uint16_t *input_ready;   // 1 while the map takes input
    const uint16_t *flight;        // the flight's destination, 0xFF none
    const float *camera;           // the camera's position x, y, z
    const float *angles;           // the camera's longitude and latitude (degrees)
    const uint8_t *sites;          // the 60 MapSite rows of 64 bytes
    const uint8_t *globe_matrices; // per frame parity 896 bytes, the two globe matrices first
    const uint16_t *perspective_norm;
};

// What the pointer reads of the game beyond the window table, the entry
// banks, the level table and the players' records: the pop-up window's
// scroll offset, a picture's offsets, the fade's pending mode and the map
// (all of its pointers null: no map to drive).
struct UiGame {
    int32_t (*scroll_offset)(void);
    void (*picture_offset)(int picture, int *x, int *y);
    uint64_t (*post_fade)(void);
    UiMap map;
};

// Points the layer at the game's values; null restores the default: the
// pop-up module's scroll, the fade's pending mode and no map.
void ui_set_game(const UiGame *game);

// A world point in front of the map's camera: 1 with its position in game
// picture coordinates, else 0.
int ui_project_point(float x, float y, float z, float *screen_x, float *screen_y);

// point (x, y, z, w) times an N64 fixed-point matrix, as a row vector.
void ui_transform_point(const void *matrix, float point[4]);

// Whether the world map lets a level be selected.
int ui_map_level_open(int level);

// The open level facing the camera whose marker is nearest to the point
// within 14 pixels, or -1.
int ui_map_level_at(float x, float y);

// For the world map's frame: 0 the grab flag, 1 the target longitude x 1000,
// 2 the target latitude x 1000, 3 the follow factor x 10000 (nearest).
int32_t ui_globe_drag(int which);

// A right-stick axis as a turn rate: 0 within +-8000, else the signed square
// of the part beyond (1 at full deflection).
float ui_stick_rate(float value);

// Tests: the pitch gathered (degrees).
float ui_gathered_pitch(void);

// Tests: clears every latch, queue, accumulator and mode.
void ui_reset(void);
