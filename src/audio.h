// The game's audio as the framework meets it: its start, the tunes the mode
// changes ask for and the category volumes. Until the audio is built no tune
// plays: every sequence player reads as stopped.
#pragma once

#include <cstdint>

// Starts the game's audio (its thread, heap and players) once at init_game.
void init_audio();

// The tune a mode wants (0: none, or already playing); sets the mode's
// category volumes on the way.
uint8_t tune_for_game_mode(uint64_t mode);
void play_tune(uint8_t tune);
void play_level_second_tune();
void pop_tune_silent();
void push_tune(int32_t tune);
void set_mode_category_volumes(uint64_t mode);
void set_category_volume(int32_t category, int32_t volume);
void stop_all_sounds();

// The sequence player's state: 0 stopped, 1 playing, 2 stopping.
int32_t audio_player_state(int32_t player);
