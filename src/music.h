// The game's music: the sequence table and one sequence player, tunes
// chosen by game mode and level, a stack of four tunes that can be pushed
// over the current one and popped back to where it was, and a smooth
// volume ramp. Requests come from the game threads; the audio thread
// carries them out after each frame (music_after_frame). Also the effect
// ids and random sound groups of the sound player.
#pragma once

#include "port/sdk/al_csplayer.h"

#include <cstdint>

constexpr int32_t TUNE_COUNT = 66;
constexpr int32_t SEQUENCE_BUFFER_SIZE = 8622;
constexpr uint32_t SEQUENCE_TABLE_ROM = 0x44F5C0;

// The banks and the one sequence player (null before init_audio).
extern AudioBank *musicBank;
extern AudioBank *effectsBank;
extern SeqPlayer *seqPlayer;

// Start-up: reads the sequence table (fatal when it has more than 66
// entries or a sequence is longer than the buffer) and makes the buffer.
void music_load_sequences(AudioHeap *heap);
// Start-up after the synthesizer: the sequence player on the music bank,
// then the music state's resting values.
void music_start_player(AudioHeap *heap);

// The sequence player's state and a sequence's place for the music code;
// both pass through the replay's audio answers under the caller's key.
int32_t audio_replay_state(const SeqPlayer *player, const char *key);
void audio_replay_marker(const CompressedSeq *seq, SeqMarker *marker, const char *key);

// Tunes. Numbers at or past the table's count play nothing.
void start_tune(uint8_t tune, float scale);
void play_tune(uint8_t tune);
void play_tune_at_volume(uint8_t tune, float scale);
void play_level_tune();
void play_level_second_tune();
// Pushes over the current tune (refused during a pop or with four pushed).
void push_tune(int32_t tune);
void push_level_tune();
// Pops back to the tune below, at volume 0 (ramping up), 1.0, or volume.
void pop_tune_silent();
void popTuneImmediate();
void pop_tune_with_volume(float volume);
void ramp_music_volume(float scale);
void set_music_master_volume(float master);
float get_music_master_volume();
uint8_t current_tune();
// The retrace count read when the level's tune last started (0 before).
uint32_t level_tune_start_time();

// The body a level's site lies on: 3 the main globe, levels 40-46 their own.
int32_t bonus_level_kind(int32_t level);

// The tune a mode wants (0: none, or already playing); stops and sets
// sound categories on the way and starts the music's fade.
uint8_t tune_for_game_mode(uint64_t mode);
void set_mode_category_volumes(uint64_t mode);

// Effect ids 0-27 map to sound ids; groups 0-4 give a random sound id.
void play_effect(int32_t id);
int32_t pick_random_sound(int32_t group);

// The audio thread's follow-ups, after each frame, in this order.
void ramp_music_step();
void finish_tune_pop();
void finish_tune_push();
void auto_pop_tune();
void restore_saved_tempo();
void music_after_frame();

// As at boot: no sequences loaded, the tune stack empty, no request pending,
// full master volume.
void music_reset();

// The music's volume scale and ramp flag, and the tune stack's depth and
// request states (tests).
float music_volume_scale();
bool music_ramp_on();
int32_t music_stack_depth();
int32_t music_pop_state();
int32_t music_push_state();
CompressedSeq *music_current_sequence();
