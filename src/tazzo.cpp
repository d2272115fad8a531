/*
 * Runs pop-up windows one at a time through a cycle of off, opening, waiting and closing. Other
 * code places a single demand word in tz; each call of draw_tazzo_windows takes it, reads the
 * pads, advances the timing and scroll, and appends the frame, arrows, icons and texts to the
 * command list. A window asked for while another is up is queued until that one has closed, unless
 * the demand or the shown window lets it cut in. Confirming or cancelling leaves tazzoResult for
 * handle_pause_selection, which acts on it and clears it. tazzo_reset or init_tazzo_windows has to
 * run before the first draw.
 */
#include "src/tazzo.h"
#include "port/sdk/libc.h"
#include "src/tokens.h"

#include "port/host/replay.h"
#include "port/sdk/gu.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/font.h"
#include "src/frontend/frontend.h"
#include "src/game_modes.h"
#include "src/recording.h"
#include "src/level_draw.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/sprites.h"
#include "src/stats_perm.h"
#include "src/target_markers.h"

#include <cmath>
#include <cstdio>
#include <cstring>

alignas(8) Vtx tazzoVertices[16];
alignas(16) GfxCommand tazzoList[16];

// Stays set while the window closes and is cleared when closing ends, so code that handles a
// result can still see which window gave it.
int16_t currentTazzoWindow = NO_TAZZO_WINDOW;
int16_t tazzoState = TAZZO_OFF;
// The chosen entry's position in its bank, or TAZZO_CANCELLED; 0 stands for no choice.
uint16_t tazzoResult;
// An extra factor on window 0's open fraction. It enters through draw_frame's spin and grow, so it
// shows only if that window has one of those flags.
float tazzoWindow0Size = 1.0f;

// The bank for windows with flag 0x8000; other code fills it through tazzo_dynamic_entries.
TazzoEntry runtimeEntries[TAZZO_BANK_ENTRIES];

namespace {

// ---- Window flags ----
constexpr uint32_t W_PAUSE = 0x1;
constexpr uint32_t W_MUSIC_DOWN = 0x2;
constexpr uint32_t W_MUSIC_UP = 0x4;
constexpr uint32_t W_GROW = 0x8;
constexpr uint32_t W_SPIN = 0x10;
constexpr uint32_t W_INPUT = 0x20;
constexpr uint32_t W_SIDEWAYS = 0x40;
constexpr uint32_t W_TYPING = 0x80;
// With this flag, closing clears W_TYPING, so the text appears whole the next time;
// init_tazzo_windows(0) turns the typing on again.
constexpr uint32_t W_TYPE_ONCE = 0x100;
constexpr uint32_t W_NO_FRAME = 0x200;
// Reopens on the entry left in currentEntry instead of the first selectable one.
constexpr uint32_t W_KEEP_ENTRY = 0x400;
constexpr uint32_t W_BANK1 = 0x800;
constexpr uint32_t W_TIMEOUT_MUSIC = 0x2000;
constexpr uint32_t W_SCROLL = 0x4000;
constexpr uint32_t W_ICONS = 0x1000;
constexpr uint32_t W_ARROWS = 0x10000;
constexpr uint32_t W_SCREEN_ICONS = 0x20000;
constexpr uint32_t W_TALL_ENTRIES = 0x40000;
// Credits-like movement: the contents start a window height down and climb by themselves, and the
// window closes once the last entry is high enough. Here autoClose is the delay before the climb
// starts.
constexpr uint32_t W_AUTO_SCROLL = 0x100000;
constexpr uint32_t W_UNPAUSE_AT_CLOSE = 0x200000;
constexpr uint32_t W_TIMEOUT_WAITS_TYPING = 0x400000;
constexpr uint32_t W_SLOW_SCROLL = 0x800000;
constexpr uint32_t W_UNPAUSE_CLOSED = 0x2000000;
// A window with this flag is replaced at once by a newly demanded one, without a closing phase.
constexpr uint32_t W_GIVES_WAY = 0x8000000;
// Lets the player confirm as soon as the window is open; otherwise the cursor must first have
// reached the last selectable entry.
constexpr uint32_t W_AT_END = 0x10000000;
constexpr uint32_t W_B_CANCELS = 0x20000000;
constexpr uint32_t W_B_UNPAUSES = 0x40000000;
constexpr uint32_t W_START_CONFIRMS = 0x80000000;

// ---- Entry flags ----
constexpr uint16_t E_SELECTABLE = 0x1;
constexpr uint16_t E_BLINKS = 0x4;
constexpr uint16_t E_UNPAUSE = 0x10;
constexpr uint16_t E_CENTRED = 0x20;
constexpr uint16_t E_BLINKS_UNDER_CURSOR = 0x40;
constexpr uint16_t E_BACKDROP = 0x80;
constexpr uint16_t E_PAGE = 0x100;
constexpr uint16_t E_ICON = 0x400;
// Two bits, one of them E_PAGE. Tests use a plain AND, so either bit makes an entry wait, and a
// page stop waits by itself.
constexpr uint16_t E_WAITS_FOR_TYPING = 0x300;
constexpr uint16_t E_NO_TEXT = 0x800;
constexpr uint16_t E_SCROLLS = 0x1000;
constexpr uint16_t E_NO_CURSOR = 0x4000;

// ---- Demand word ----
constexpr uint32_t D_OPEN = 0x8000;
constexpr uint32_t D_AT_ONCE = 0x2000;
constexpr uint32_t D_CLOSE = 0x4000;
// The window number's bits. For example 0x8001 opens window 1, and 0xA046 opens window 70 at once
// (0x8000 | 0x2000 | 0x46).
constexpr uint32_t D_WINDOW = 0x1FFF;

constexpr int32_t kLastWindow = TAZZO_WINDOW_COUNT - 1;
constexpr int32_t kQuestionWindow = 12;
constexpr float kOpenRetraces = 13.33f;
constexpr float kGrowRetraces = 40.0f;
// A closing window whose fraction falls below this counts as closed.
constexpr float kClosedFraction = 0.001f;
constexpr float kDrawnFraction = 0.1f;
constexpr int32_t kStickCross = 30;
// Per retrace, so a pulse runs from 0 to 255 in 17 retraces.
constexpr int32_t kPulseStep = 15;
constexpr int32_t kTypingRetraces = 5;
// Scroll arrows: 16 x 16 marker quads inside the frame's top and bottom
// edges (window coordinates), bouncing 0..7 pixels outwards, from screen
// vertex 32 (after the target brackets').
constexpr int32_t kArrowBounceMax = 7;
constexpr int32_t kArrowHalf = 8;
constexpr int32_t kArrowInset = 12;
constexpr int32_t kArrowFirstVertex = 32;
// Selectable icons away from the cursor are drawn at 70 % of the alpha.
constexpr int32_t kIconDimPercent = 70;

constexpr uint16_t kSoundRefused = 208;
constexpr uint16_t kSoundCancel = 222;
constexpr uint16_t kSoundType = 34;
constexpr uint16_t kSoundLineBreak = 145;
constexpr uint16_t kSoundPage = 35;

// ---- Hints ----
constexpr int32_t kHintFirst = 70, kHintLast = 87;
constexpr int32_t kHintRecordByte = 136;
constexpr uint64_t kHintModes = 0x4 | 0x100 | 0x2000;
constexpr uint8_t kHintGameStateMax = 10;
struct HintList {
    int32_t level;
    int16_t hints[16]; // ended by -1
};
// The hint windows each level may ask for; a level without a row gets none. The -1 is required
// because the unfilled rest of the array is zero, which would read as window 0.
constexpr HintList kHintLists[] = {
    {0, {87, 84, 85, 80, 76, 83, 74, 77, 78, 79, 73, 75, -1}},
    {15, {85, 70, 71, 76, -1}},
    {16, {85, 70, 76, 71, -1}},
    {3, {85, 70, 71, 72, -1}},
    {18, {81, -1}},
    {33, {82, -1}},
    {13, {86, 84, -1}},
    {10, {85, -1}},
};

// The pause selection's modes.
constexpr uint64_t kPlayModes = 0x4 | 0x100;
constexpr uint64_t kReplayModes = 0x40 | 0x400;
constexpr uint64_t kBrowserMode = 0x2000000000000000ull;
// The music master volume's two pause choices.
constexpr float kVolumeFull = 1.0f, kVolumeLow = 0.7f;

// State shared by the whole update. All-zero is not a usable start, since a queued value of 0
// names window 0; tazzo_reset puts the proper values in.
struct TazzoSystem {
    uint32_t demand;        // tazzoDemand
    int16_t queued;         // tazzoQueued
    // The base for both the opening or closing fraction and the autoClose count. It may be set in
    // the past to resume a half-open window, and is moved forward to restart the autoClose count.
    uint32_t stateStart;    // retrace count
    float fraction;         // open fraction 0..1
    float duration;         // opening retraces
    float sizeFactor;
    int32_t alpha;
    // Chosen when the window finishes opening: up and down, or left and right for a sideways
    // window. Zero until then, which matches no button.
    uint16_t upMask, downMask;
    float scrollTarget, scroll;
    // Armed when a typing window starts to open, running once it is fully open, and off again
    // after the last page.
    uint8_t reveal;         // 0 off, 1 armed, 2 running
    // The entry being typed. Entries before it show whole; the texts after it stay hidden.
    int16_t revealEntry;    // index in the window's entries
    int32_t revealChars;
    uint32_t revealTime;
    uint8_t hintShown[TAZZO_WINDOW_COUNT];
    int32_t pulse, pulseDirection;
    uint32_t pulseTime;
    int8_t stickYLast, stickXLast;
    int32_t bounce, bounceStep;
    char revealText[256];
    // Owned copy of the question; entry 0 of window 12 points here.
    char question[64];
};
TazzoSystem tz;

// The window's projection, model view and frame scale, by frame parity.
Mtx tazzoMatrices[2][4];

uint32_t now_retraces()
{
    return replay_read_counter(0, "func_8026BCE0");
}

// There is no range check, so callers must rule out a negative or too large number first.
TazzoWindow &window_row(int32_t n)
{
    return tazzoWindows[n];
}

TazzoEntry *select_tazzo_bank(int32_t window)
{
    const uint32_t flags = window_row(window).flags;
    // The runtime bank wins when both bank flags are set.
    if (flags & 0x8000)
        return runtimeEntries;
    return flags & W_BANK1 ? tazzoEntryBank1 : tazzoEntryBank0;
}

// The window's entry k (0 .. count - 1).
TazzoEntry &entry_of(int32_t window, int32_t k)
{
    const TazzoWindow &w = window_row(window);
    // The position wraps to the bank's start, so a window near the end of a bank cannot index past
    // it.
    return select_tazzo_bank(window)[(w.firstEntry + k) % TAZZO_BANK_ENTRIES];
}

// The search starts after `from`, so `from` itself is not tested; -1 when no selectable entry
// follows.
int32_t next_tazzo_entry(int32_t window, int32_t from)
{
    const TazzoWindow &w = window_row(window);
    for (int32_t k = from + 1; k < w.entryCount; k++) {
        if (entry_of(window, k).flags & E_SELECTABLE)
            return k;
    }
    return -1;
}

int32_t previous_tazzo_entry(int32_t window, int32_t from)
{
    for (int32_t k = from - 1; k >= 0; k--) {
        if (entry_of(window, k).flags & E_SELECTABLE)
            return k;
    }
    return -1;
}

// Unlike next_tazzo_entry this tests `from` too, so a caller looking for the following page passes
// the entry after the current one.
int32_t first_page_stop(int32_t window, int32_t from)
{
    const TazzoWindow &w = window_row(window);
    for (int32_t k = from; k < w.entryCount; k++) {
        if (entry_of(window, k).flags & E_PAGE)
            return k;
    }
    return -1;
}

// Id 0 means silence, which lets a window or entry go without a sound.
void sound(uint16_t id)
{
    if (id)
        play_sound(effectsBank, static_cast<int16_t>(id), nullptr);
}

// currentEntry holds a position in the bank, not in the window: with firstEntry 40 and
// currentEntry 42 the index is 2. A position before the window's first entry reads as 0. Needs a
// current window.
int32_t current_entry_index()
{
    const TazzoWindow &w = window_row(currentTazzoWindow);
    return w.currentEntry >= w.firstEntry ? w.currentEntry - w.firstEntry : 0;
}

void set_current_entry(int32_t k)
{
    TazzoWindow &w = window_row(currentTazzoWindow);
    w.currentEntry = static_cast<uint16_t>(w.firstEntry + k);
}

// Typing begins at the first page stop, or at entry 0 when the window has none.
void arm_tazzo_typing(int32_t window)
{
    const int32_t stop = first_page_stop(window, 0);
    tz.reveal = 1;
    tz.revealEntry = static_cast<int16_t>(stop >= 0 ? stop : 0);
    tz.revealChars = 0;
    tz.revealTime = replay_read_counter(0, "func_8026F004");
}

// Prepares the current window and its table row. The fraction is left alone: update_timing, later
// in the same call, derives it from stateStart.
void open_window(uint32_t now)
{
    TazzoWindow &w = window_row(currentTazzoWindow);
    tazzoState = TAZZO_OPENING;
    tz.stateStart = now;
    tz.sizeFactor = 1.0f;
    tz.duration = (w.flags & (W_GROW | W_SPIN)) ? kGrowRetraces : kOpenRetraces;
    if (w.flags & W_TYPING)
        arm_tazzo_typing(currentTazzoWindow);
    else
        tz.reveal = 0;
    sound(w.openSound);
    if (!(w.flags & W_KEEP_ENTRY)) {
        // Entry 0 is tested separately because next_tazzo_entry looks only past its starting
        // point. With nothing selectable the cursor rests on entry 0.
        const int32_t first = (entry_of(currentTazzoWindow, 0).flags & E_SELECTABLE)
                                  ? 0
                                  : next_tazzo_entry(currentTazzoWindow, 0);
        set_current_entry(first >= 0 ? first : 0);
    }
    for (int32_t k = 0; k < w.entryCount; k++) {
        TazzoEntry &e = entry_of(currentTazzoWindow, k);
        // An entry's x is its centre. Half the width is added to the left edge from centre_text_x,
        // and draw_texts takes the same half off again. The result is written into the table, and
        // entries with only glyph text keep their x.
        if ((e.flags & E_CENTRED) && e.text)
            e.x = static_cast<int16_t>(centre_text_x(0, e.width, e.text) + e.width / 2);
    }
    if (w.flags & W_PAUSE)
        pauseRequest = 1;
    if (w.flags & W_MUSIC_DOWN)
        ramp_music_volume(0.0f);
    const TazzoEntry &current = entry_of(currentTazzoWindow, current_entry_index());
    // The scroll that brings the current entry's y to half the window height: height 200 and y 30
    // give 70. It has to follow the choice of current entry above.
    float target = static_cast<float>(w.height) / 2.0f - static_cast<float>(current.y);
    if (w.flags & W_TALL_ENTRIES)
        target -= static_cast<float>(current.height) / 2.0f;
    if (w.flags & W_AUTO_SCROLL)
        target = static_cast<float>(w.height);
    // Both are set, so the window opens already in place instead of easing there.
    tz.scrollTarget = tz.scroll = target;
}

// For a fully open window. The duration stays as open_window left it, so closing takes as long as
// opening did.
void start_close(uint32_t now)
{
    const TazzoWindow &w = window_row(currentTazzoWindow);
    tazzoState = TAZZO_CLOSING;
    tz.stateStart = now;
    sound(w.closeSound);
    if (w.flags & W_UNPAUSE_AT_CLOSE)
        unpauseRequest = 1;
    if (w.flags & W_MUSIC_UP)
        ramp_music_volume(1.0f);
}

// Step 6: the transition out of the present state.
void start_transition(uint32_t now)
{
    switch (tazzoState) {
    case TAZZO_OFF:
        open_window(now);
        break;
    case TAZZO_OPENING:
        // Close from the size reached.
        tazzoState = TAZZO_CLOSING;
        // Backdates the start so that closing continues from the present size. At fraction 0.25
        // with a duration of 40 the start moves 30 retraces back, and update_timing then gets 1 -
        // 30/40 = 0.25.
        tz.stateStart = static_cast<uint32_t>(static_cast<int64_t>(now) +
                                              static_cast<int64_t>((tz.fraction - 1.0f) * tz.duration));
        break;
    case TAZZO_WAITING:
        start_close(now);
        break;
    case TAZZO_CLOSING: {
        // Reopen from the size reached.
        const float fraction = tz.fraction;
        const float factor = tz.sizeFactor;
        open_window(now);
        // Must come after open_window, which sets both stateStart and duration. At fraction 0.5
        // with a duration of 40 the opening counts as begun 20 retraces ago.
        tz.stateStart = static_cast<uint32_t>(static_cast<int64_t>(now) -
                                              static_cast<int64_t>(tz.duration * fraction * factor));
        tz.fraction = fraction;
        break;
    }
    default:
        break;
    }
}

// Uses up the demand word and turns it into a transition. If another window is waiting, an
// ordinary open demand only queues the new number and falls through to close the old one;
// update_tazzo_windows opens the queued window on a later call.
void take_demand(uint32_t now)
{
    const uint32_t d = tz.demand;
    tz.demand = TAZZO_DEMAND_OFF;
    if (!d)
        return;
    if (d & D_OPEN) {
        const int16_t n = static_cast<int16_t>(d & D_WINDOW);
        tz.queued = NO_TAZZO_WINDOW;
        // The negative test comes first because window_row would index outside the table without a
        // window.
        const int gives_way = currentTazzoWindow >= 0 && (window_row(currentTazzoWindow).flags & W_GIVES_WAY);
        if (tazzoState == TAZZO_CLOSING && n == currentTazzoWindow && !(d & D_AT_ONCE)) {
            // The window being closed is asked for again: it reopens from
            // the size it had.
            start_transition(now);
            return;
        }
        if ((d & D_AT_ONCE) || tazzoState == TAZZO_OFF || gives_way || currentTazzoWindow < 0) {
            currentTazzoWindow = n;
            // With the state off, the transition below opens the new window; left as it was, it
            // would start closing instead.
            tazzoState = TAZZO_OFF;
        } else {
            tz.queued = n;
        }
    } else if ((d & D_CLOSE) && currentTazzoWindow < 0) {
        return; // nothing to close
    }
    // A closing window is left to finish, since start_transition would reopen it.
    if (tazzoState != TAZZO_CLOSING)
        start_transition(now);
}

// Moves a triangle wave between 0 and 255 and writes it into colour rows 16 to 20. Red and green
// of the upper colour run opposite to those of the lower colour, so the gradient swaps ends; blue
// and alpha are untouched.
void update_pulse(uint32_t now)
{
    const int32_t retraces = static_cast<int32_t>(now - tz.pulseTime);
    tz.pulseTime = now;
    tz.pulse += retraces * kPulseStep * tz.pulseDirection;
    // Clamping at the ends keeps the value in a byte even after a long gap between calls, when
    // many retraces are added at once.
    if (tz.pulse >= 255) {
        tz.pulse = 255;
        tz.pulseDirection = -1;
    } else if (tz.pulse <= 0) {
        tz.pulse = 0;
        tz.pulseDirection = 1;
    }
    const uint8_t v = static_cast<uint8_t>(tz.pulse);
    const uint8_t inverse = static_cast<uint8_t>(255 - tz.pulse);
    for (int k = 16; k <= 20; k++) {
        uint8_t *c = tazzoColours[k];
        // Row 17's upper red peaks at 170 instead of 255.
        c[0] = k == 17 ? static_cast<uint8_t>(tz.pulse * 2 / 3) : v;
        c[1] = inverse;
        c[4] = inverse;
        c[5] = v;
    }
}

// True on the frame a button goes down. For a mask of several buttons, one already held hides a
// fresh press of another.
int newly(uint16_t mask)
{
    return (padButtons & mask) && !(padButtonsLast & mask);
}

// Handles confirm and cancel. Either one moves the state from waiting to closing, so move_cursor
// is skipped later in the same call.
void take_input(uint32_t now)
{
    const TazzoWindow &w = window_row(currentTazzoWindow);
    const int confirm = newly(BUTTON_A) || (newly(BUTTON_START) && (w.flags & W_START_CONFIRMS));
    // Before the end is reached an A press falls through here, and move_cursor uses it to step to
    // the next entry.
    if (confirm && w.atEnd) {
        const TazzoEntry &e = entry_of(currentTazzoWindow, current_entry_index());
        sound(e.sound);
        if (e.flags & E_UNPAUSE)
            unpauseRequest = 1;
        // The bank position is stored, so the case numbers in handle_pause_selection are positions
        // in the bank and change if entries are moved.
        tazzoResult = w.currentEntry;
        start_transition(now);
        return;
    }
    if (newly(BUTTON_B)) {
        if ((w.flags & W_B_CANCELS) && w.atEnd) {
            sound(kSoundCancel);
            tazzoResult = TAZZO_CANCELLED;
            if (w.flags & W_B_UNPAUSES)
                unpauseRequest = 1;
            start_transition(now);
        } else {
            sound(kSoundRefused);
        }
    }
}

// Steps once per press or per crossing of the stick threshold, so a held stick moves one entry
// only.
void move_cursor(uint32_t now)
{
    TazzoWindow &w = window_row(currentTazzoWindow);
    const int sideways = (w.flags & W_SIDEWAYS) != 0;
    const int8_t stick = sideways ? padStickX : padStickY;
    const int8_t last = sideways ? tz.stickXLast : tz.stickYLast;
    // Up: y above 30 (left: x below -30), crossed from the other side.
    const int up_now = sideways ? stick < -kStickCross : stick > kStickCross;
    const int up_before = sideways ? last < -kStickCross : last > kStickCross;
    const int down_now = sideways ? stick > kStickCross : stick < -kStickCross;
    const int down_before = sideways ? last > kStickCross : last < -kStickCross;
    const int up = newly(tz.upMask) || (up_now && !up_before);
    // A also steps forward until the end is reached. Since take_input has already run in this
    // call, the press that reaches the last entry cannot confirm it as well.
    const int down = newly(tz.downMask) || (down_now && !down_before) || (newly(BUTTON_A) && !w.atEnd);
    const int32_t from = current_entry_index();
    int32_t to = -1;
    if (up)
        to = previous_tazzo_entry(currentTazzoWindow, from);
    else if (down)
        to = next_tazzo_entry(currentTazzoWindow, from);
    if (!up && !down)
        return;
    if (to < 0) {
        sound(kSoundRefused);
        return;
    }
    sound(w.moveSound);
    // Shifts the contents against the cursor: going from y 20 to y 50 lowers the target by 30.
    tz.scrollTarget -= static_cast<float>(entry_of(currentTazzoWindow, to).y - entry_of(currentTazzoWindow, from).y);
    set_current_entry(to);
    if (down) {
        // Once set, atEnd survives moving back up, so earlier entries can then be confirmed.
        w.atEnd = next_tazzo_entry(currentTazzoWindow, to) < 0 ? 1 : w.atEnd;
        // A step forward restarts the autoClose count; a step back does not.
        tz.stateStart = now;
    }
}

// The share of the opening time gone; a window with no opening time (one
// never opened) opens or closes whole at once.
float time_share(float elapsed)
{
    return tz.duration > 0.0f ? elapsed / tz.duration : INFINITY;
}

void update_timing(uint32_t now)
{
    TazzoWindow &w = window_row(currentTazzoWindow);
    // The unsigned difference is right across a counter wrap: from 0xFFFFFFF0 to 0x10 is 32
    // retraces.
    const float elapsed = static_cast<float>(static_cast<int32_t>(now - tz.stateStart));
    switch (tazzoState) {
    case TAZZO_OPENING:
        tz.fraction = time_share(elapsed);
        // The comparison is strict, so a duration of 40 ends on retrace 41.
        if (tz.fraction > 1.0f) {
            tazzoState = TAZZO_WAITING;
            tz.fraction = 1.0f;
            tz.stateStart = now;
            tz.upMask = (w.flags & W_SIDEWAYS) ? BUTTON_D_LEFT : BUTTON_D_UP;
            tz.downMask = (w.flags & W_SIDEWAYS) ? BUTTON_D_RIGHT : BUTTON_D_DOWN;
            // A window with nothing selectable after the current entry can be confirmed at once.
            w.atEnd = (w.flags & W_AT_END) || next_tazzo_entry(currentTazzoWindow, current_entry_index()) < 0;
            if (tz.reveal == 1)
                tz.reveal = 2;
        }
        break;
    case TAZZO_CLOSING:
        tz.fraction = 1.0f - time_share(elapsed);
        if (tz.fraction < kClosedFraction) {
            tz.fraction = 0.0f;
            tazzoState = TAZZO_OFF;
            if (w.flags & W_UNPAUSE_CLOSED)
                unpauseRequest = 1;
            if (w.flags & W_TYPE_ONCE)
                w.flags &= ~W_TYPING;
            // From here on currentTazzoWindow is no valid index; update_tazzo_windows tests for
            // that right after this call.
            currentTazzoWindow = NO_TAZZO_WINDOW;
        }
        break;
    case TAZZO_WAITING:
        if (w.flags & W_AUTO_SCROLL) {
            const TazzoEntry &last = entry_of(currentTazzoWindow, w.entryCount > 0 ? w.entryCount - 1 : 0);
            // True when the last entry has climbed to within an eighth of the height below the
            // window's centre. With height 160 and last y 300, that is a scroll below -280.
            if (tz.scroll < static_cast<float>(w.height) / 8.0f - static_cast<float>(last.y))
                start_transition(now);
        } else if (w.autoClose && elapsed / 60.0f > static_cast<float>(w.autoClose) &&
                   !(tz.reveal == 2 && (w.flags & W_TIMEOUT_WAITS_TYPING))) {
            start_transition(now);
            if (w.flags & W_TIMEOUT_MUSIC)
                ramp_music_volume(0.0f);
        }
        break;
    default:
        break;
    }
}

// The steps are per call, not per retrace. An ordinary scrolling window covers a tenth of the
// remaining distance each time: from 170 toward 70 it goes to 160, then 151.
void update_scroll(uint32_t now)
{
    const TazzoWindow &w = window_row(currentTazzoWindow);
    if (!(w.flags & W_SCROLL)) {
        tz.scroll = 0.0f;
        return;
    }
    if (w.flags & W_AUTO_SCROLL) {
        const float elapsed = static_cast<float>(static_cast<int32_t>(now - tz.stateStart));
        if (tazzoState == TAZZO_WAITING && (!w.autoClose || elapsed / 60.0f > static_cast<float>(w.autoClose)))
            tz.scroll -= (w.flags & W_SLOW_SCROLL) ? 0.5f : 1.0f;
        return;
    }
    tz.scroll += (tz.scrollTarget - tz.scroll) / 10.0f;
}

// Sets the projection and model view that the arrows and icons reuse, then draws the frame unless
// the window has none.
GfxCommand *draw_frame(GfxCommand *p, GfxFrame *frame)
{
    const TazzoWindow &w = window_row(currentTazzoWindow);
    const float open = tz.fraction * tz.sizeFactor * (currentTazzoWindow == 0 ? tazzoWindow0Size : 1.0f);
    const float cx = static_cast<float>(w.width) / 2.0f + static_cast<float>(w.x);
    const float cy = static_cast<float>(w.height) / 2.0f + static_cast<float>(w.y);
    (void)frame;
    // The command list refers to these matrices by address, so they must stay unchanged until it
    // has run; the other parity's set is left alone.
    Mtx *m = tazzoMatrices[frameParity & 1];
    // Puts the origin at the window's centre with y growing downwards. Width 200 at x 60 gives cx
    // 160, so the screen spans -160 to 159.
    guOrtho(&m[0], -cx, 319.0f - cx, 239.0f - cy, -cy, -256.0f, 256.0f, 1.0f);
    // The spin starts half a turn round and reaches 0 degrees when fully open.
    if (w.flags & W_SPIN)
        guRotate(&m[1], 180.0f - 180.0f * open, 2.0f, 0.0f, 1.0f);
    else
        guTranslate(&m[1], 0.0f, 0.0f, 0.0f);
    const float grow = (w.flags & W_GROW) ? open : 1.0f;
    // Makes 1000 units half the window's size: a width of 200 scales x by 0.1.
    guScale(&m[2], static_cast<float>(w.width) / 2.0f / 1000.0f * grow,
            static_cast<float>(w.height) / 2.0f / 1000.0f * grow, 1.0f);
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0x01030040, gfx_host_address(&m[0])};
    *p++ = GfxCommand{0x01020040, gfx_host_address(&m[1])};
    *p++ = GfxCommand{0xB900031D, 0x00504340};
    *p++ = GfxCommand{0xFCFFFFFF, 0xFFFE793C};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x00000204};
    *p++ = GfxCommand{0xBB000000, 0};
    *p++ = GfxCommand{0x01040040, gfx_host_address(&m[2])};
    // Only the drawing is left out. The scale pushed above still needs the pop below, and the
    // projection serves the other contents.
    if (!(w.flags & W_NO_FRAME))
        *p++ = GfxCommand{0x06000000, gfx_host_address(tazzoList)};
    *p++ = GfxCommand{0xBD000000, 0};
    // A growing window's contents (arrows, icons, texts) grow with it.
    if (w.flags & W_GROW) {
        guScale(&m[3], tz.fraction, tz.fraction, 1.0f);
        *p++ = GfxCommand{0x01000040, gfx_host_address(&m[3])};
    }
    return p;
}

// The up arrow when a selectable entry precedes the current one, the down
// arrow when one follows it, in the current entry's colours at half the
// window's alpha, drawn in the window's own coordinates.
GfxCommand *draw_arrows(GfxCommand *p, GfxFrame *frame, int32_t window)
{
    const TazzoWindow &w = window_row(window);
    tz.bounce += tz.bounceStep;
    // The direction turns at 0 and at 7, so the offset swings between them by one pixel a call,
    // even while no arrow is drawn.
    if (tz.bounce <= 0 || tz.bounce >= kArrowBounceMax)
        tz.bounceStep = tz.bounce <= 0 ? 1 : -1;
    const int32_t current = current_entry_index();
    const int up = previous_tazzo_entry(window, current) >= 0;
    const int down = next_tazzo_entry(window, current) >= 0;
    if (!up && !down)
        return p;
    const TazzoEntry &e = entry_of(window, current);
    const uint8_t *c = tazzo_colour(e.colour);
    // Half the window's alpha scaled by the colour's own: 255 with a window alpha of 200 gives
    // 100.
    const uint8_t top_alpha = static_cast<uint8_t>(c[3] * (tz.alpha / 2) / 255);
    const uint8_t bottom_alpha = static_cast<uint8_t>(c[7] * (tz.alpha / 2) / 255);
    const uint8_t colours[16] = {c[0], c[1], c[2], top_alpha,    c[0], c[1], c[2], top_alpha,
                                 c[4], c[5], c[6], bottom_alpha, c[4], c[5], c[6], bottom_alpha};
    // For a height of 120 the arrow centres lie 48 to 55 pixels from the middle.
    const int32_t edge = w.height / 2 - kArrowInset;
    // Tall entries: the arrows move with the contents, which scroll up by
    // half the current entry's height.
    const int32_t shift = (w.flags & W_TALL_ENTRIES) ? -(e.height / 2) : 0;
    int32_t v = kArrowFirstVertex;
    if (up)
        v = set_quad_vertices(frame, 0, v, 0, shift - edge - tz.bounce, kArrowHalf, kArrowHalf, colours);
    if (down)
        v = set_quad_vertices(frame, 1, v, 0, shift + edge + tz.bounce, kArrowHalf, kArrowHalf, colours);
    // Four vertices per arrow drawn, so n is 4 or 8 here.
    const uint32_t n = static_cast<uint32_t>(v - kArrowFirstVertex);
    // The 1 skips the full-screen matrices, keeping the window's own from draw_frame.
    p = begin_quad_dl(p, 1);
    *p++ = GfxCommand{0x04000000u | (n - 1) << 20 | n * 16,
                      seg2_address(GFX_FRAME_SCREEN_VERTICES + 16 * static_cast<uint32_t>(kArrowFirstVertex))};
    // Two triangles a quad. The vertex numbers are stored times ten: 0x000A14 is 0, 1, 2 and
    // 0x00141E is 0, 2, 3. Adding 0x28 to each byte moves on by four vertices for the second
    // arrow.
    for (uint32_t q = 0; q < n / 4; q++) {
        *p++ = GfxCommand{0xBF000000, 0x000A14u + q * 0x282828u};
        *p++ = GfxCommand{0xBF000000, 0x00141Eu + q * 0x282828u};
    }
    return p;
}

// The bound on the icon number lets callers index tazzoIcons without a further test.
int is_icon_entry(const TazzoEntry &e)
{
    return (e.flags & E_ICON) && !(e.flags & E_NO_TEXT) && e.icon < TAZZO_ICON_COUNT;
}

// Whether the typing reveal has reached entry k (entries that wait for it).
int reveal_reached(int32_t window, int32_t k)
{
    if (!(entry_of(window, k).flags & E_WAITS_FOR_TYPING) || tz.reveal == 0)
        return 1;
    // While typing is merely armed, entries that wait for it stay hidden.
    return tz.reveal == 2 && k <= tz.revealEntry;
}

// Every loaded icon entry's animation frame as a sprite: a quad in the
// window's coordinates, or with W_SCREEN_ICONS a rectangle on the screen
// from the window's place.
GfxCommand *draw_icons(GfxCommand *p, int32_t window)
{
    const TazzoWindow &w = window_row(window);
    const int screen = (w.flags & W_SCREEN_ICONS) != 0;
    // Screen icons have no window projection to place them, so the window's centre is added by
    // hand.
    const int32_t cx = screen ? w.width / 2 + w.x : 0, cy = screen ? w.height / 2 + w.y : 0;
    const uint32_t r = now_retraces();
    p = screen ? begin_sprite_dl(p) : begin_vertex_sprite_dl(p);
    for (int32_t k = 0; k < w.entryCount; k++) {
        const TazzoEntry &e = entry_of(window, k);
        if (!is_icon_entry(e) || !reveal_reached(window, k))
            continue;
        const TazzoIcon &icon = tazzoIcons[e.icon];
        // An icon that was not loaded by setup_tazzo_window_items is passed over.
        if (icon.slot == SPRITE_NONE || icon.frames == 0)
            continue;
        // The rate is retraces per animation frame: at retrace 50 with rate 8 and 4 frames this
        // gives 6 % 4 = 2. Rate 0 holds the first frame and avoids a division by zero.
        const uint32_t frame = (icon.rate ? r / icon.rate : 0) % icon.frames;
        const uint8_t slot = static_cast<uint8_t>(icon.slot + icon.frameList[frame % sizeof icon.frameList]);
        const float position = (e.flags & E_SCROLLS) ? tz.scroll : 0.0f;
        int32_t alpha = tz.alpha;
        if ((e.flags & E_SELECTABLE) && k != current_entry_index())
            alpha = alpha * kIconDimPercent / 100;
        // The fade toward the window's edge is applied on top of the dimming: alpha 255 away from
        // the cursor is first cut to 178.
        alpha = alpha * tazzo_edge_alpha(window, k, static_cast<float>(e.y) + position) / 255;
        p = draw_sprite(p, slot, cx + e.x + icon.x, cy + e.y + icon.y + static_cast<int32_t>(position),
                        static_cast<uint8_t>(alpha), 0, 1.0f);
    }
    return end_sprite_dl(p);
}

void draw_texts(int32_t window)
{
    const TazzoWindow &w = window_row(window);
    const uint32_t r = now_retraces();
    for (int32_t k = 0; k < w.entryCount; k++) {
        const TazzoEntry &e = entry_of(window, k);
        if (e.flags & E_NO_TEXT)
            continue;
        // Hidden for 7 of every 23 retraces.
        if ((e.flags & E_BLINKS) && r % 23 > 15)
            continue;
        const int is_current = k == current_entry_index();
        // Hidden for 4 of every 15 retraces while the cursor is on it.
        if (is_current && (e.flags & E_BLINKS_UNDER_CURSOR) && r % 15 > 10)
            continue;
        // This call also advances the typing and plays its sounds, so it should run once per entry
        // per draw. A partly typed text lies in a shared buffer that the next typed result
        // overwrites.
        const char *text = print_window_text(window, k, 0);
        if (!text || !*text)
            continue;
        const float position = (e.flags & E_SCROLLS) ? tz.scroll : 0.0f;
        const int32_t edge = tazzo_edge_alpha(window, k, static_cast<float>(e.y) + position);
        const uint8_t *colour = tazzo_colour(is_current ? e.cursorColour : e.colour);
        const uint8_t alpha = static_cast<uint8_t>(tz.alpha * edge / 255);
        uint8_t upper[4] = {colour[0], colour[1], colour[2], static_cast<uint8_t>(colour[3] * alpha / 255)};
        uint8_t lower[4] = {colour[4], colour[5], colour[6], static_cast<uint8_t>(colour[7] * alpha / 255)};
        // Entries are placed by their centre; the text drawer gets the top left corner.
        const int32_t x = e.x - e.width / 2;
        const int32_t y = e.y - e.height / 2 + static_cast<int32_t>(position);
        // The backdrop is the same text one pixel right and down in the lower colour, put in
        // before the text itself.
        if ((e.flags & E_BACKDROP) && !(window >= 98 && window <= 107) && game_mode != 0x2) {
            draw_text_gradient(nullptr, text, 0, 1, 0, x + 1, y + 1, e.width, e.height, 1, lower, lower);
        }
        draw_text_gradient(nullptr, text, 0, 1, 0, x, y, e.width, e.height, 1, upper, lower);
    }
}

// The order matters: the demand comes first so a new window is timed in this call, confirming
// comes before moving so one A press does not do both, and drawing uses the fraction just worked
// out.
GfxCommand *update_tazzo_windows(GfxCommand *p, GfxFrame *frame)
{
    const uint32_t now = now_retraces();
    update_pulse(now);
    // When the level is lost in this mode the queued window is dropped and the shown one closed,
    // unless a demand is already pending.
    if (game_mode == 0x200 && level_has_carrier() && levelLost) {
        tz.queued = NO_TAZZO_WINDOW;
        if ((tazzoState == TAZZO_WAITING || tazzoState == TAZZO_OPENING) && !tz.demand) {
            debug_print("putting off!\n");
            tz.demand = D_CLOSE;
        }
    }
    take_demand(now);
    if (currentTazzoWindow < 0) {
        if (tz.queued < 0)
            return p;
        // Reached on the call after the previous window finished closing, because closing returns
        // early below.
        currentTazzoWindow = tz.queued;
        tz.queued = NO_TAZZO_WINDOW;
        tazzoState = TAZZO_OFF;
        start_transition(now);
    }
    const TazzoWindow &w = window_row(currentTazzoWindow);
    if ((w.flags & W_INPUT) && tazzoState == TAZZO_WAITING)
        take_input(now);
    update_timing(now);
    if (currentTazzoWindow < 0)
        return p;
    if ((w.flags & W_INPUT) && tazzoState == TAZZO_WAITING)
        move_cursor(now);
    // Saved after move_cursor, which compares against the old values, and also while opening, so a
    // stick held since then does not count as a new crossing.
    tz.stickXLast = padStickX;
    tz.stickYLast = padStickY;
    update_scroll(now);
    const float open = tz.fraction * tz.sizeFactor;
    if (tazzoState == TAZZO_OFF || open <= kDrawnFraction)
        return p;
    // Follows a quarter of a sine from about 0 to about 254, slow at first: at half open the alpha
    // is 74. The clamp below covers rounding at the ends.
    tz.alpha = static_cast<int32_t>((std::sin(open * 1.57f + 4.71f) + 1.0f) * 255.0f);
    tz.alpha = tz.alpha > 255 ? 255 : (tz.alpha < 0 ? 0 : tz.alpha);
    p = draw_frame(p, frame);
    if (w.flags & W_ARROWS)
        p = draw_arrows(p, frame, currentTazzoWindow);
    if (w.flags & W_ICONS)
        p = draw_icons(p, currentTazzoWindow);
    draw_texts(currentTazzoWindow);
    // The frame left texturing off: the texts bring their own render state.
    return flush_text_2d(p);
}

} // namespace

// Clears everything in tz, including the hints shown and the pulse, but leaves the window and
// entry tables as they are.
void tazzo_reset()
{
    tz = TazzoSystem{};
    tz.queued = NO_TAZZO_WINDOW;
    tz.sizeFactor = 1.0f;
    tz.pulseDirection = 1;
    tz.bounceStep = 1;
    currentTazzoWindow = NO_TAZZO_WINDOW;
    tazzoState = TAZZO_OFF;
    tazzoResult = 0;
}

// Places a demand for the next update; nothing opens or closes inside this call. An open demand
// beyond the last window is dropped, and one made while demands are held goes to fade_hold_demand
// instead.
void set_tazzo_demand(uint32_t demand)
{
    if (demand & D_OPEN) {
        const uint32_t n = demand & D_WINDOW;
        if (n > static_cast<uint32_t>(kLastWindow))
            return; // names no window
    }
    if (demand != TAZZO_DEMAND_OFF && is_demand_held()) {
        fade_hold_demand(demand);
        return;
    }
    const uint32_t pending = tz.demand & D_WINDOW;
    // A pending request for window 5, 29 or 35 keeps its place; any later demand, even one to
    // close, is refused until it has been taken.
    if ((tz.demand & D_OPEN) && (pending == 5 || pending == 29 || pending == 35)) {
        debug_print("OH MY GOD!\n");
        return;
    }
    // Other pending demands are overwritten by the newer one, with a message in the log.
    if (tz.demand != TAZZO_DEMAND_OFF) {
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "!tazzoDemandV", "tazzo", 0);
        debug_print("GOING FOR NEW: %x OLD:%x\n", demand, tz.demand);
    }
    const uint32_t n = demand & D_WINDOW;
    if ((demand & D_OPEN) && (n == 5 || n == 29 || n == 35))
        tz.queued = NO_TAZZO_WINDOW;
    tz.demand = demand;
}

// Drops the window waiting its turn; a demand not yet taken stays.
void empty_tazzo_queue()
{
    tz.queued = NO_TAZZO_WINDOW;
}

uint32_t get_tazzo_demand()
{
    return tz.demand;
}

// Asks for hint window n if the mode, the player's state and the level's list allow it and it has
// not been shown before. Returns 1 when the hint was asked for, otherwise 0.
int32_t demand_level_hint(int32_t n)
{
    // At least one of the hint modes must be set and no other mode bit with it.
    if (!(game_mode & kHintModes) || game_mode & ~kHintModes)
        return 0;
    uint8_t *record = players[playerNumber & 3];
    if (record[PLAYER_GAME_STATE] > kHintGameStateMax || n < 0 || n > kLastWindow)
        return 0;
    int listed = 0;
    for (const HintList &list : kHintLists) {
        if (list.level != levelno)
            continue;
        for (int i = 0; i < 16 && list.hints[i] >= 0; i++)
            listed |= list.hints[i] == n;
    }
    if (!listed || tz.hintShown[n])
        return 0;
    if (levelno != 0) {
        // Outside level 0 each hint is given once per player record. The counters lie at byte 136
        // + n, so hints 70 to 87 use bytes 206 to 223.
        if (n < kHintFirst || n > kHintLast || record[kHintRecordByte + n] >= 1)
            return 0;
        record[kHintRecordByte + n]++;
    }
    tz.hintShown[n] = 1;
    // 0xA000 is open at once, so a hint replaces the shown window without waiting for it to close.
    set_tazzo_demand(0xA000u | static_cast<uint32_t>(n));
    return 1;
}

namespace {

// The carrier-path windows.
constexpr int32_t kPathFirstWindow = 26;
constexpr int32_t kPathNoneWindow = 31;
constexpr uint32_t kPathKind = 0x20;
constexpr uint8_t kPictureNone = 255;
// The mode starts' windows.
constexpr uint64_t kKindWindowModes = MODE_RESULTS | MODE_LEVEL_END | MODE_PROMOTION;
constexpr uint64_t kTimeBonusMode = 0x4000000000000ull;
constexpr uint64_t kChainModes = MODE_PLAY | MODE_LEVEL_START;
constexpr int32_t kBestTimesWindow = 22;
constexpr int32_t kTimeBonusWindow = 56;
constexpr uint8_t kTokenHeldColour = 24;
constexpr int kChainLinks = 16;

// The bit number of the current level's kind (kind 0 as bit 0).
int32_t level_kind_bit()
{
    const uint8_t kind = current_level_kind();
    // Kinds are single bits: 0x20 gives 5. Kind 0 is answered here because mode_bit_index would
    // log a fault and return -1; it shares row 0 with kind 1.
    return kind ? mode_bit_index(kind) & 7 : 0;
}

// Whether the level's building list holds a target building of the kind.
int32_t on_carrier_path(int32_t kind)
{
    for (const BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        if (b->kind == kind && b->damage[0])
            return 1;
    }
    return 0;
}

// Entry k of a listed window; null for no window or an entry past its count.
TazzoEntry *listed_entry(int32_t window, int32_t k)
{
    if (window < 0 || window > kLastWindow || k >= window_row(window).entryCount)
        return nullptr;
    return &entry_of(window, k);
}

// Entries with only glyph text are passed over. The result points into the entry table, so later
// changes to the entry show through it.
const TazzoEntry *first_text_entry(int32_t window)
{
    for (int32_t k = 0; k < window_row(window).entryCount; k++) {
        const TazzoEntry &e = entry_of(window, k);
        if (!(e.flags & E_NO_TEXT) && e.text)
            return &e;
    }
    return nullptr;
}

uint8_t first_picture(int32_t window)
{
    for (int32_t k = 0; k < window_row(window).entryCount; k++) {
        const TazzoEntry &e = entry_of(window, k);
        if (is_icon_entry(e))
            return e.icon;
    }
    return kPictureNone;
}

// For numbers taken from tables or chain_end, where -1 means no window.
void set_up_listed_window(int32_t window)
{
    if (window >= 0 && window <= kLastWindow)
        setup_tazzo_window_items(window);
}

// The replay's kind window shows the kind's picture.
void set_kind_picture(int32_t window)
{
    const KindWindowPicture &row = kindWindowPictures[level_kind_bit()];
    if (TazzoEntry *e = listed_entry(window, row.entry))
        e->icon = row.icon;
}

// The results' kind window: kind 0x20 clears a flag of two entries; on kind
// 1 one entry's colour tells whether the level's token is held.
void adjust_kind_entries(int32_t window)
{
    const uint8_t kind = current_level_kind();
    const KindWindowAdjustments &adjust = kindWindowAdjustments;
    if (kind == kPathKind) {
        for (uint8_t k : adjust.pathEntries) {
            if (TazzoEntry *e = listed_entry(window, k))
                e->flags = static_cast<uint16_t>(e->flags & ~adjust.clearedFlag);
        }
    }
    if (kind == 1) {
        // Written both ways, so a colour left from an earlier level is put back.
        if (TazzoEntry *e = listed_entry(window, adjust.tokenEntry))
            e->colour = is_token_collected(levelno) ? kTokenHeldColour : 0;
    }
}

// The window the level's chain ends on: its last link before -1 (-1 when
// the level has no chain).
int32_t chain_end(int32_t level)
{
    for (const TazzoChain &chain : tazzoChains) {
        if (chain.level == WINDOW_NONE || chain.level != level)
            continue;
        int32_t end = -1;
        // Links 40, 41, -1 end on 41; the bound also stops a chain that fills every link.
        for (int k = 0; k < kChainLinks && chain.links[k] >= 0; k++)
            end = chain.links[k];
        return end;
    }
    return -1;
}

// The windows of the mode about to start (loop_done) get their icons.
void setup_mode_windows()
{
    // The first mode that matches wins in this group, while the two tests after it run
    // independently. Entry pictures are changed before the setup call because that call loads
    // whatever icons the entries name at that moment.
    if (loop_done & MODE_REPLAY) {
        set_kind_picture(level_kind_window());
        setup_tazzo_window_items(level_kind_window());
    } else if (loop_done & kKindWindowModes) {
        adjust_kind_entries(level_kind_window());
        setup_tazzo_window_items(level_kind_window());
    } else if (loop_done & MODE_BEST_TIMES) {
        setup_tazzo_window_items(kBestTimesWindow);
    } else if (loop_done & MODE_CUT_SCENE) {
        if (levelno >= CUT_SCENE_FIRST_LEVEL && levelno <= CUT_SCENE_LAST_LEVEL)
            set_up_listed_window(cutSceneWindows[levelno - CUT_SCENE_FIRST_LEVEL]);
    } else if (loop_done & kTimeBonusMode) {
        setup_tazzo_window_items(kTimeBonusWindow);
    }
    if ((loop_done & MODE_LEVEL_START) && current_level_kind() == 1 && is_level_done(levelno))
        set_up_listed_window(doneKind1Window);
    if (loop_done & kChainModes)
        set_up_listed_window(chain_end(levelno));
}

} // namespace

// Puts the system back to off with nothing shown or pending, then loads the icons for the mode
// about to start. With keep_typing set, windows that type once and have done so stay untyped.
void init_tazzo_windows(int32_t keep_typing)
{
    tazzoState = TAZZO_OFF;
    tazzoResult = 0;
    tz.demand = TAZZO_DEMAND_OFF;
    tz.queued = NO_TAZZO_WINDOW;
    currentTazzoWindow = NO_TAZZO_WINDOW;
    tz.pulse = 0;
    tz.pulseDirection = 1;
    tz.sizeFactor = 1.0f;
    if (!keep_typing) {
        for (TazzoWindow &w : tazzoWindows) {
            if (w.flags & W_TYPE_ONCE)
                w.flags |= W_TYPING;
        }
    }
    tazzoWindows[6].autoClose = 3;
    // Allows the hints again, though outside level 0 the player's record still limits each to one
    // showing.
    for (int32_t n = kHintFirst; n <= kHintLast; n++)
        tz.hintShown[n] = 0;
    // Has to precede setup_mode_windows, which loads an icon only when it has no slot. The old
    // sprite sets are merely forgotten here, not released.
    for (TazzoIcon &icon : tazzoIcons)
        icon.slot = SPRITE_NONE;
    setup_mode_windows();
}

int32_t level_kind_window()
{
    return levelKindWindow[level_kind_bit()];
}

// The order of pathBuildingKinds sets the priority: the first kind found gives window 26 plus its
// index, so index 2 gives 28. With none found it is window 31. Both outputs are written, as null
// and 255 when the window has no text or picture.
int32_t find_path_building_window(const char **text, uint8_t *picture)
{
    int32_t window = kPathNoneWindow;
    for (int32_t i = 0; i < PATH_BUILDING_COUNT; i++) {
        if (pathBuildingKinds[i] >= 0 && on_carrier_path(pathBuildingKinds[i])) {
            window = kPathFirstWindow + i;
            break;
        }
    }
    const TazzoEntry *named = first_text_entry(window);
    *text = named ? named->text : nullptr;
    *picture = first_picture(window);
    return window;
}

void setup_path_windows()
{
    if (!(current_level_kind() & kPathKind))
        return;
    const char *text = nullptr;
    uint8_t picture = kPictureNone;
    // Looked up before the loop below, which overwrites entries in the same tables.
    const TazzoEntry *named = first_text_entry(find_path_building_window(&text, &picture));
    for (const PathMarkedEntry &mark : pathMarkedEntries) {
        TazzoEntry *e = listed_entry(mark.window, mark.entry);
        if (!e)
            continue;
        e->text = text;
        e->glyphText = named ? named->glyphText : nullptr;
        e->icon = picture;
    }
    // Comes last so that the pictures just assigned are the ones loaded.
    setup_tazzo_window_items(level_kind_window());
}

// Loads the window's icons, sharing one sprite set between entries and windows that name the same
// icon. An icon that could not be loaded keeps no slot, and draw_icons skips it.
void setup_tazzo_window_items(int32_t window)
{
    const TazzoWindow &w = window_row(window);
    // Icons placed in window coordinates are drawn as quads and need the flag at loading; screen
    // icons are plain rectangles.
    const uint8_t quad = (w.flags & W_SCREEN_ICONS) ? 0 : SPRITE_QUAD;
    for (int32_t k = 0; k < w.entryCount; k++) {
        TazzoEntry &e = entry_of(window, k);
        if (!is_icon_entry(e))
            continue;
        TazzoIcon &icon = tazzoIcons[e.icon];
        if (icon.texture && icon.slot == SPRITE_NONE && icon.slots > 0) {
            uint16_t ids[SPRITE_SLOTS];
            const int32_t count = icon.slots < SPRITE_SLOTS ? icon.slots : SPRITE_SLOTS;
            // An icon's textures have consecutive ids: texture 500 with 3 slots loads 500, 501 and
            // 502.
            for (int32_t i = 0; i < count; i++)
                ids[i] = static_cast<uint16_t>(icon.texture + i);
            icon.slot = load_sprite_set(ids, nullptr, count, 1, static_cast<uint8_t>(icon.flags | quad), 1.0f);
        }
        e.iconSlot = icon.slot;
    }
}

// Performs one step of the window system and appends its commands. The number of commands written
// is added to *length, so the caller must have set it beforehand.
GfxCommand *draw_tazzo_windows(GfxCommand *p, GfxFrame *frame, int32_t *length)
{
    if (tazzoState == TAZZO_OFF && currentTazzoWindow != NO_TAZZO_WINDOW && tz.demand == TAZZO_DEMAND_OFF &&
        tz.queued < 0) {
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n",
                    "!(tazzoState==TAZZO_OFF && currentTazzoWindow!=NO_TAZZO_WINDOW)", "tazzo", 0);
    }
    GfxCommand *start = p;
    p = update_tazzo_windows(p, frame);
    *p++ = GfxCommand{0xE7000000, 0};
    *length += static_cast<int32_t>(p - start);
    return p;
}

// The text is copied, cut to 63 characters, so the caller's string need not last. Null gives an
// empty question.
void set_question_text(const char *text)
{
    game::snprintf(tz.question, sizeof tz.question, "%s", text ? text : "");
    if (window_row(kQuestionWindow).entryCount > 0)
        entry_of(kQuestionWindow, 0).text = tz.question;
}

// Returns the text to show for an entry now, or null for none. For the entry being typed it also
// advances the typing, so repeated calls have side effects.
const char *print_window_text(int32_t window, int32_t entry, int32_t glyph)
{
    (void)glyph;
    const TazzoEntry &e = entry_of(window, entry);
    const char *text = e.text ? e.text : (e.glyphText ? glyph_text_to_chars(e.glyphText) : nullptr);
    // Without typing in progress the text is whole, except that entries waiting for an armed
    // typing give null.
    if (!text || tz.reveal != 2 || window != currentTazzoWindow)
        return (e.flags & E_WAITS_FOR_TYPING) && tz.reveal == 1 ? nullptr : text;
    if (entry < tz.revealEntry)
        return text;
    if (entry > tz.revealEntry)
        return nullptr;
    const int32_t length = static_cast<int32_t>(game::strlen(text));
    const uint32_t now = replay_read_counter(0, "func_8026F004");
    // One character at most per call and per five retraces, so a slow frame delays the text
    // instead of skipping ahead.
    if (now - tz.revealTime >= static_cast<uint32_t>(kTypingRetraces) && tz.revealChars < length) {
        tz.revealTime = now;
        tz.revealChars++;
        const char c = text[tz.revealChars - 1];
        if (c == '&')
            sound(kSoundLineBreak);
        else if (c != ' ' && c != '*')
            sound(kSoundType);
    }
    if (tz.revealChars >= length) {
        // Entries between two page stops are not typed. With stops at 0 and 3, entries 1 and 2
        // appear whole as soon as 0 is finished and 3 begins.
        const int32_t next = first_page_stop(window, entry + 1);
        if (next >= 0) {
            tz.revealEntry = static_cast<int16_t>(next);
            tz.revealChars = 0;
            sound(kSoundPage);
        } else {
            tz.reveal = 0;
            // A sideways window starts its autoClose count when the typing ends.
            if (window_row(window).flags & W_SIDEWAYS)
                tz.stateStart = now_retraces();
        }
        return text;
    }
    // Leaves room for the terminator in the 256 byte buffer.
    const int32_t n = tz.revealChars < 255 ? tz.revealChars : 255;
    game::memcpy(tz.revealText, text, static_cast<size_t>(n));
    tz.revealText[n] = 0;
    // The typing cursor takes the place of the newest character for 4 of every 10 retraces.
    if (n > 0 && !(e.flags & E_NO_CURSOR) && now % 10 > 5)
        tz.revealText[n - 1] = '#';
    return tz.revealText;
}

// An index out of range falls back to row 0. A row is the upper RGBA followed by the lower RGBA.
const uint8_t *tazzo_colour(int32_t index)
{
    return tazzoColours[index >= 0 && index < TAZZO_COLOUR_COUNT ? index : 0];
}

int32_t tazzo_window_alpha()
{
    return tz.alpha;
}

// Fades scrolling entries by their distance from the window's centre: full up to a sixth of the
// height, then down to 0 at a third. For height 240, position 40 gives 255, 60 gives 128 and 80
// gives 0.
int32_t tazzo_edge_alpha(int32_t window, int32_t entry, float position)
{
    if (!(entry_of(window, entry).flags & E_SCROLLS))
        return 255;
    const float third = static_cast<float>(window_row(window).height) / 3.0f;
    // Guards the division below against a window without height.
    if (third <= 0.0f)
        return 255;
    const float a = std::fabs(position) * 512.0f / third;
    if (a <= 256.0f)
        return 255;
    if (a <= 512.0f)
        return static_cast<int32_t>(512.0f - a);
    return 0;
}

int32_t mode_bit_index(uint64_t word)
{
    // Without this test the loop below would not end for 0.
    if (word == 0) {
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "in", "tazzo", 0);
        return -1;
    }
    int32_t n = 0;
    // Counts up to the lowest set bit and ignores higher ones: 0x2000 gives 13.
    while (!(word & 1)) {
        word >>= 1;
        n++;
    }
    return n;
}

// Acts on the stored result according to the game mode. Call it only with a result present, since
// the replay branch treats 0 as a choice too, and before the window has finished closing, since
// the cancel case looks at currentTazzoWindow.
void handle_pause_selection()
{
    const uint16_t result = tazzoResult;
    if (game_mode & kPlayModes) {
        switch (result) {
        case 1: {
            TazzoEntry &e = tazzoEntryBank0[7];
            const int no_method = currentDigger == 6 || currentDigger == 11 || currentDigger == 17 ||
                                  currentDigger == 18;
            // For these machines the entry is left out of the cursor's path and given a different
            // colour.
            e.flags = static_cast<uint16_t>(no_method ? e.flags & ~E_SELECTABLE : e.flags | E_SELECTABLE);
            e.colour = no_method ? 8 : 7;
            set_tazzo_demand(0x8001);
            // Back to driving from the map view; a request for the mode
            // running would restart the level.
            if (game_mode != 0x4 && loop_done == 0)
                loop_done = 0x4;
            break;
        }
        case 2:
            add_elapsed_time(levelStartTime);
            break;
        case 3:
            fade_out_to((levelKind & 0x81) ? 0x2000 : 0x20000000, 0.5f);
            break;
        case 4:
            fade_out_to(0x4000, 0.5f);
            break;
        case 7:
            show_control_method();
            break;
        case 8:
            // A mode change already asked for is kept; the same test guards the other assignments
            // below.
            if (loop_done == 0)
                loop_done = kBrowserMode;
            set_tazzo_demand(0x805E);
            chaseCamera.cut = 1;
            break;
        case 9:
            tazzoWindows[13].autoClose = get_music_master_volume() == kVolumeFull ? 39 : 40;
            set_tazzo_demand(0x800D);
            break;
        case 39:
            set_music_master_volume(kVolumeLow);
            break;
        case 40:
            set_music_master_volume(kVolumeFull);
            break;
        case 17:
            tazzoWindows[6].flags |= W_START_CONFIRMS;
            break;
        case 423:
        case 424: {
            // Which of the two entries means no depends on the machine: for number 2 it is 424, so
            // result 423 selects yes.
            const int no_answer = (currentDigger == 0 || currentDigger == 2 || currentDigger == 9 ||
                                   currentDigger == 16) ? 424 : 423;
            set_control_method(static_cast<uint32_t>(currentDigger), result != no_answer);
            if (result == no_answer) {
                record_demo_input(64, 0, 0);
                debug_print("selected controller mode no\n");
            } else {
                record_demo_input(128, 0, 0);
                debug_print("selected controller mode yes\n");
            }
            break;
        }
        case TAZZO_CANCELLED:
            // Cancelling either of these windows returns to window 1; the demand queues it while
            // the old window closes.
            if (currentTazzoWindow == 13 || currentTazzoWindow == 88)
                set_tazzo_demand(0x8001);
            else if ((currentTazzoWindow == 1 || currentTazzoWindow == 6) &&
                     (level_has_carrier() || level_has_setpiece())) {
                if (loop_done == 0)
                    loop_done = 0x100;
                reset_visible_cells(10);
            }
            break;
        default:
            break;
        }
    } else if (game_mode & kReplayModes) {
        // Leaving goes to one of two modes depending on whether the level is done; any other
        // choice asks for 0x2000.
        const uint64_t next = (result == 24 || result == 34 || result == TAZZO_CANCELLED)
                                  ? (is_level_done(levelno) ? 0x8000000ull : 0x4000ull)
                                  : 0x2000ull;
        if (loop_done == 0)
            loop_done = next;
    } else if (game_mode == 0x1000000000ull) {
    } else if (game_mode == kBrowserMode) {
        if (loop_done == 0)
            loop_done = 0x4;
    } else {
        debug_print("Tazzo selection in illegal game mode\n");
    }
    // Cleared on every path, so a choice is acted on once.
    tazzoResult = 0;
}

void setup_pause_window(int32_t kind1_done)
{
    TazzoEntry &e = entry_of(0, 2);
    // An entry that is not selectable is skipped by the cursor but still drawn.
    e.flags = static_cast<uint16_t>(kind1_done ? e.flags | E_SELECTABLE : e.flags & ~E_SELECTABLE);
}

// The two strings are kept by pointer and must outlive the window.
void set_control_method_window(const char *first, const char *second, uint16_t answer)
{
    TazzoWindow &w = tazzoWindows[88];
    if (w.entryCount >= 2) {
        entry_of(88, 0).text = first;
        entry_of(88, 1).text = second;
    }
    // A bank position such as 423 or 424, not 0 or 1. It survives opening only if the window has
    // W_KEEP_ENTRY.
    w.currentEntry = answer;
}

int32_t tazzo_state()
{
    return tazzoState;
}

int32_t tazzo_shown_window()
{
    return currentTazzoWindow;
}

int32_t tazzo_demand_pending()
{
    return tz.demand != TAZZO_DEMAND_OFF;
}

int32_t tazzo_window_queued()
{
    return tz.queued >= 0;
}

int32_t tazzo_result()
{
    return tazzoResult;
}

// A position in the bank, as in tazzoResult; 0 also when no window is up.
int32_t tazzo_current_entry()
{
    if (currentTazzoWindow < 0)
        return 0;
    return window_row(currentTazzoWindow).currentEntry;
}

float tazzo_scroll()
{
    return tz.scroll;
}

int32_t tazzo_alpha()
{
    return tz.alpha;
}

uint16_t tazzo_previous_button()
{
    return tz.upMask;
}

uint16_t tazzo_next_button()
{
    return tz.downMask;
}

// Tells whether the shown window offers a choice at all.
int32_t tazzo_window_selectable()
{
    if (currentTazzoWindow < 0)
        return 0;
    const TazzoWindow &w = window_row(currentTazzoWindow);
    for (int32_t k = 0; k < w.entryCount; k++) {
        if (entry_of(currentTazzoWindow, k).flags & E_SELECTABLE)
            return 1;
    }
    return 0;
}

// Writable access to the runtime bank. Changes show at once in an open window that uses it, since
// entries are read afresh at every draw.
TazzoEntry *tazzo_dynamic_entries()
{
    return runtimeEntries;
}
