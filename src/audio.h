// The game's audio: the manager that builds one audio frame each time the
// scheduler's audio timer fires, sends it as an audio task and hands the
// finished samples to the audio interface; the sample loader's cache; the
// start-up of the whole audio (banks, sequences, synthesizer, manager, the
// music and sound players).
#pragma once

#include "port/sdk/al_synth.h"

#include <cstdint>

// Starts the game's audio once at init_game: the heap, both banks, the
// sequence table, the synthesizer and the manager, the sequence and sound
// players, then the audio thread.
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
