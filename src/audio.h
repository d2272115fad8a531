// The game's audio: the manager that builds one audio frame each time the
// scheduler's audio timer fires, sends it as an audio task and hands the
// finished samples to the audio interface; the sample loader's cache; the
// start-up. The music and sound players are not built yet: no tune plays and
// every sequence player reads as stopped.
#pragma once

#include "port/sdk/al_synth.h"

#include <cstdint>

// Starts the game's audio once at init_game: the heap, both banks, the
// synthesizer and the manager, then the audio thread.
void init_audio();

// Creates the manager for config (sets its loader and output rate, fills in
// the reverb's parameters for the custom effect type, runs alInit) and the
// audio thread (id 4) at priority, not started.
void create_audio_manager(AudioSynthConfig *config, int32_t priority);
void start_audio_thread();

// The loader's 72 buffers, each with 512 bytes from heap, all free.
void audio_dma_init(AudioHeap *heap);

// A frame's start: collects last frame's read messages, frees the buffers
// used neither in the last frame nor the one before, counts the frame.
void audio_dma_frame_start();

// The loader's set-up, called once by each physical voice: the first call
// empties the in-use cache.
AudioDmaProc audio_dma_new(void **state);

// A host pointer to length bytes of ROM data at address, read through 72
// cached 512-byte buffers (a buffer is kept while used in this frame or the
// last).
uint8_t *audio_dma_callback(int32_t address, int32_t length, void *state);

// The samples a frame makes for a frame size and the interface's pending
// length in bytes: ((size - pending / 4 + 53) & 0xFFF0), at least size - 16.
int16_t audio_frame_samples(int32_t frame_size, uint32_t ai_length);

// The interface's pending length in bytes.
uint32_t audio_check_ai_length();

// The frame sizes from the output rate: [0] usual, [1] smallest, [2] largest.
struct AudioFrameSizes {
    int32_t usual, smallest, largest;
};
AudioFrameSizes audio_frame_sizes(int32_t output_rate);

// The ROM reads the cache has issued (tests and statistics).
uint32_t audio_dma_reads();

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
