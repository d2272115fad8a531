// The window: SDL, the window and its renderer, the event pump, presenting
// the game's picture once a retrace, screenshots, the frame rate in the
// title, and the decision that the run is over.
#pragma once

#include <cstdint>

struct _SDL_GameController;

// Start-up

// Before the ROM image is read: starts loading the libraries that
// window_open will need (SDL, and OpenGL for an OpenGL window) on a second
// thread. Loads only; what window_open does and reports is unchanged.
void window_prepare(void);

// Starts SDL (headless: on its offscreen video driver) and opens the window
// and renderer; settles the renderer and the display rate in port_settings.
// A headless run whose SDL cannot start goes on without SDL on the software
// renderer. Other SDL failures are fatal.
void window_open(void);

// Clears every window state without touching SDL (tests start clean with it).
void window_reset(void);

// Per retrace

// The picture the next presents show: a big-endian RGBA5551 framebuffer in
// the game's memory (null: blank) and its row width (1..640; others ignored).
void window_set_framebuffer(const void *framebuffer, int width);

// One retrace present: pumps the events, counts the frame, takes a due
// screenshot, shows the picture; with --frames reached, asks to quit.
void window_present(void);

// The same in queued mode: with OpenGL the picture is held and shown later
// by window_present_held.
void window_present_late(void);

// An in-between picture at that fraction of a retrace after the last one.
void window_present_between(double fraction);

// Shows the held picture, if any; whether one is held.
void window_present_held(void);
int window_holds_picture(void);

// Called when a retrace's picture has been presented: with PORT_PERF set,
// the first time, logs the process's processor time by then and the time
// since window_prepare ("first picture presented: ..."). A timing, so never
// in the plain -v log, which two runs give byte for byte.
void window_note_presented(void);

// The window was closed, --frames was reached or the replay has finished.
int window_should_quit(void);

// Input glue

// 1 when PORT_AUTOSTART is unset, empty or starts with "0" and no replay
// runs; else 0.
int port_no_autostart(void);

// Maps a window position to game screen coordinates: x, y are fractions of
// the window's size, or with x negative the mouse position is used. 0 when
// there is no window or it has no area.
int window_to_game_point(float x, float y, float *game_x, float *game_y);

// Appends a typed character for the game's name entry while that window is
// open and fewer than 64 characters wait.
void window_type_char(int character);

// What the controller read asks of the event pump: whether SDL runs, the
// game controller open (or null), and the retrace presents so far.
int window_sdl_running(void);
_SDL_GameController *window_game_controller(void);
int window_frame_count(void);

// Software pictures

// Composes the software picture for an in-between pass (-1: the game's own)
// into the picture buffer; returns its width.
int window_sw_compose(int pass);

// The composed picture: ARGB8888 rows of the width window_sw_compose gave.
const uint32_t *window_sw_picture(void);

// Writes width x 240 ARGB pixels as a 24-bit bottom-up BMP file; 1 when
// written, 0 when the file cannot be opened or written.
int window_write_bmp(const char *path, const uint32_t *pixels, int width);
// The same for width x height pixels.
int window_write_bmp_image(const char *path, const uint32_t *pixels, int width, int height);

// Shutdown

// Closes the video pipe and SDL.
void window_close(void);
