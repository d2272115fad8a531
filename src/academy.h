// The player's progress through the game: the game-state machine run after
// each mode, the special screens a new state opens, the mode that follows a
// level-kind dispatch and the tune of each state.
#pragma once

#include <cstdint>

constexpr int GAME_STATE_LAST = 13;

// Moves the current player's state on as far as its conditions allow;
// 1 when it changed. A state above 13 holds.
int32_t switch_game_state();

// The special screen of the player's (new) state: none in states 1, 8, 13.
void enter_special_level();

// The mode after mode 0x2000000000000, by the game state.
void dispatch_level_kind();

// On a mode's first frame: the tune of the player's game state.
void start_level_tune();

// The backdrop picture and the tune of a game state (0 past 13).
uint8_t game_state_backdrop(int32_t state);
uint8_t game_state_tune(int32_t state);
