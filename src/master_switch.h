// The master switch: the main game thread's loop over game modes. Each mode
// is one bit of a 64-bit word; a frame function (or a routine it calls) ends
// the mode by writing the next mode into loop_done, and the switch runs that
// mode's entry action before its first frame.
#pragma once

#include "port/sdk/os.h"

#include <cstdint>

// The mode running now, the mode asked for (0 while the current one runs)
// and the mode before the last transition.
extern uint64_t game_mode;
extern uint64_t loop_done;
extern uint64_t previousGameMode;

// Frame counters, cleared by reset_mode_state. levelFrameCount is also the
// pacing CSV's "frames" column.
extern uint32_t modeFrameCount;
extern uint32_t levelFrameCount;
extern uint32_t unpausedFrameCount;

// State shared with the front end and the level frame.
extern uint8_t playerNumber;
extern uint8_t playerNumberAtStart;
// The vehicle kind the level starts in (the vehicle select sets it, the
// level set-up and the results read it); 1 at boot.
extern uint8_t chosenDiggerKind;
extern uint8_t saveIt[4];
extern uint8_t pakBuffer[64];
// The frame's texture DMA queue: one message per deferred texture read.
extern MessageQueue textureDmaMessageQ;
extern uint8_t paused;
extern uint8_t pauseRequest;
extern uint8_t unpauseRequest;
extern uint8_t levelWon;
extern uint8_t levelLost;

// The depth buffer.
extern uint16_t *depthBuffer;

// The words of the stack canary area and their fill value.
constexpr int STACK_CANARY_WORDS = 512;
constexpr uint64_t STACK_CANARY_FILL = 0x1122334455667788ull;
extern uint64_t stackCanary[STACK_CANARY_WORDS];

// The main thread's entry: init_game, then transitions and frames forever.
void master_switch(void *argument);

// One-time set-up: scheduler, controller, audio, buffers and the first mode.
void init_game();

// The common part of most transitions: blank the picture, reseed, clear the
// counters, reset the pool and the per-mode systems.
void reset_mode_state();

// Loads and sets up the current level; save is the level save to restore or
// null.
void initlevel(uint8_t *save);

// One pass of the transition loop and the tune (step 2 and 3 of a pass).
// Tests drive it with scripted loop_done words.
void master_switch_transition();

// One frame of the current mode with its waits, canary scan and counters.
void master_switch_frame();

// The steps after a mode ended (demo recording end, sequences, special
// levels).
void master_switch_after_mode();

// 1 when game_mode shares no bit with the modes that forbid in-between
// pictures.
int mode_allows_interpolation();

// Whether the current player's state for the level is 1..5 (completed).
int is_level_done(int32_t level);

// The kind of the level levelno names (0 outside the level table).
uint8_t current_level_kind();

// The level data that display lists address as segment 1: the static area
// with its set-up lists (at offsets 0x10 and 0x60).
uint8_t *level_data_address();
// Loads the static block (the viewport and the level frames' set-up lists)
// into the level data's area, as every mode start does.
void load_static_area();

// The texture loads' completion queue (144 messages).
extern MessageQueue textureDmaMessageQ;

// The attract demo counter (an end sequence plays demo n): set to n, the
// alternating flag cleared.
void set_demo_counter(int32_t n);

// A level picked on the world map: the first-completion flag (set at a
// level's end when the level was not completed before) and the level flag
// byte (set by mode 0x100 and by play entered from it) are cleared.
void master_switch_clear_level_flags();

// Tests: bit 0 the first-completion flag, bit 1 the level flag byte.
int master_switch_level_flags();

// 1 when the switch runs mode: one of the game's modes, or the level's
// opening views together; else 0 (a replay refuses to force it).
int master_switch_knows_mode(uint64_t mode);

// Tests: clears every variable of the switch (modes, counters, flags,
// players, the demo and story counters); the next reset registers the
// static area with the loader again (after load_reset).
void master_switch_reset();

// Tests: the stack canary index the last scan found (-1 when intact).
int master_switch_canary_index();
