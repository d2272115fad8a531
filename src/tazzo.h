// Pop-up windows: one framed message or menu window at a time, asked for
// through a demand word, with a one-place queue. A window opens with an
// animation, waits for a choice or its timeout, and closes; a confirmed
// choice waits in tazzoResult for its handler. draw_tazzo_windows, once a
// frame, runs the state machine and draws the window.
#pragma once

#include "port/host/gfx_command.h"
#include "src/placeholder_data.h"
#include "src/vtx.h"

#include <cstdint>

struct GfxFrame;

// The frame's vertices and display list (filled once at boot; the list's
// first command loads tazzoVertices).
extern Vtx tazzoVertices[16];
extern GfxCommand tazzoList[16];

constexpr int16_t TAZZO_OFF = 1;
constexpr int16_t TAZZO_WAITING = 2;
constexpr int16_t TAZZO_OPENING = 4;
constexpr int16_t TAZZO_CLOSING = 8;
constexpr int16_t NO_TAZZO_WINDOW = -1;
constexpr uint16_t TAZZO_DEMAND_OFF = 0;
constexpr uint16_t TAZZO_CANCELLED = 0xFFFF;

// The window shown (-1 none; 11 the name entry) and the state (TAZZO_*).
extern int16_t currentTazzoWindow;
extern int16_t tazzoState;
// The chosen entry (0xFFFF cancelled, 0 nothing waiting).
extern uint16_t tazzoResult;
// Window 0's size factor (the level frame shrinks it while the map scrolls).
extern float tazzoWindow0Size;

// Stores a demand for the next frame: 0x8000 | n opens window n (with
// 0x2000 at once), 0x4000 closes the window shown. A pending demand is
// replaced unless it is for window 5, 29 or 35; a demand for one of those
// empties the queue. While the fade holds demands back, it waits there.
void set_tazzo_demand(uint32_t demand);
// Drops the window waiting for the one shown to close.
void empty_tazzo_queue();
uint32_t get_tazzo_demand();
// Demands hint window n once per save (every play on level 0); 1 when it did.
int32_t demand_level_hint(int32_t n);
// Each mode start: idle, nothing pending, typing re-armed unless keep_typing.
void init_tazzo_windows(int32_t keep_typing);
// The window that shows the current level kind's results (by the lowest
// bit of the kind; kind 0 as bit 0).
int32_t level_kind_window();
// The carrier-path window: 26 + the first row of the listed building kinds
// that has a target building in the level's list, 31 when none has. Its
// first entry with a text gives *text (null for none), its first icon entry
// the picture (an icon number, 255 for none).
int32_t find_path_building_window(const char **text, uint8_t *picture);
// On levels whose kind has bit 0x20: each marked entry shows the path
// window's text and picture, and the level kind's window gets its icons.
void setup_path_windows();
// Loads the sprites of the window's icon entries not loaded yet (as quads
// unless the window places them on the screen) and notes their slots.
void setup_tazzo_window_items(int32_t window);
// The per-frame stage: the state machine and the window's drawing; adds
// the commands written to *length.
GfxCommand *draw_tazzo_windows(GfxCommand *p, GfxFrame *frame, int32_t *length);
// A level's reaction to the choice in tazzoResult, which it then clears.
void handle_pause_selection();
// The pause window's third entry: selectable and leading on when the level
// is a kind-1 level already done.
void setup_pause_window(int32_t kind1_done);
// The control-method question window's texts and preselected answer.
void set_control_method_window(const char *first, const char *second, uint16_t answer);
// The question window (12): its first entry shows a copy of text (at most
// 63 characters) from now on.
void set_question_text(const char *text);
// The text of an entry shown this frame (the typing reveal); null for none.
const char *print_window_text(int32_t window, int32_t entry, int32_t glyph);
// Colour-table entry index (0 above 22): upper then lower RGBA.
const uint8_t *tazzo_colour(int32_t index);
// 255 for entries that do not scroll; else fading over the window's edges.
int32_t tazzo_edge_alpha(int32_t window, int32_t entry, float position);
// The number of the lowest set bit; -1 for 0.
int32_t mode_bit_index(uint64_t word);

// The windows' entry bank filled at run time (windows whose flags have
// 0x8000), such as the token message.
extern TazzoEntry runtimeEntries[TAZZO_BANK_ENTRIES];

// Readers for the level frame, the camera and the host.
int32_t tazzo_state();
int32_t tazzo_shown_window();
int32_t tazzo_demand_pending();
int32_t tazzo_window_queued();
int32_t tazzo_result();
int32_t tazzo_current_entry();
// The open window's scroll position (pixels) and the buttons that move the
// selection to the previous and the next entry.
float tazzo_scroll();
uint16_t tazzo_previous_button();
uint16_t tazzo_next_button();
// The shown window's alpha (0-255) as last drawn.
int32_t tazzo_alpha();
// Whether the shown window has an entry that can be chosen (0 with none shown).
int32_t tazzo_window_selectable();

// Tests: everything back to idle, hints unshown.
void tazzo_reset();

// The entries of the windows with flag 0x8000, which screens build at run
// time (256 entries).
struct TazzoEntry;
TazzoEntry *tazzo_dynamic_entries();
