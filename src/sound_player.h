// The sound-effect player: a synthesizer client with its own event queue,
// a pool of 32 sound states and 8 category volumes. play_sound starts a
// sound id of the effects bank (with the sounds chained after it); the
// returned state, or the caller's handle, changes or stops it. Every call
// only posts events; the player acts on them while the audio thread builds
// a frame.
#pragma once

#include "port/sdk/al_bank.h"
#include "port/sdk/al_base.h"
#include "port/sdk/al_synth.h"

#include <cstdint>

constexpr int32_t SOUND_CATEGORIES = 8;

// State flags.
enum : uint8_t {
    SOUND_HEAD = 0x01,
    SOUND_LOOPS = 0x02,
    SOUND_HAS_VOICE = 0x04,
    SOUND_FOLLOW_UP = 0x10,
    SOUND_SLIDE = 0x20,
    SOUND_PRIVILEGED = 0x40,
};

// Event types (one bit each).
enum : int16_t {
    SOUND_PLAY = 1,
    SOUND_DECAY_DONE = 2,
    SOUND_PAN = 4,
    SOUND_VOLUME = 8,
    SOUND_PITCH = 16,
    SOUND_TICK = 32,
    SOUND_ATTACK_DONE = 64,
    SOUND_END = 128,
    SOUND_FX = 256,
    SOUND_REPEAT = 512,
    SOUND_STOP = 1024,
    SOUND_CATEGORY = 2048,
    SOUND_LOOP_RELEASE = 4096,
};

struct SoundState {
    SoundState *older;  // the play list: toward the tail (allocated earlier)
    SoundState *newer;
    AudioSound *sound;
    AudioVoice voice;
    float base_pitch;
    float pitch_factor;
    SoundState **handle;
    int16_t volume;
    int16_t priority;
    int32_t retries;
    uint8_t pan;
    uint8_t fx;
    uint8_t flags;
    uint8_t state;  // 0 free, 1 playing, 2 releasing, 3 cut, 4 waiting, 5 new
};

struct SoundPlayerConfig {
    int32_t states;
    int32_t events;
    int32_t voice_limit;
    AudioHeap *heap;
    int32_t categories;
};

// Sets the player up from the config's heap and registers it with the
// synthesizer (alGlobals).
void sound_player_init(const SoundPlayerConfig *config);

// Forgets the player as at start: no states, no events, no synthesizer.
// For whoever closes the synthesizer or frees the heap the player lives on,
// so that no later call walks states that are gone.
void sound_player_reset();

// Starts sound id (sound id - 1 of the bank's first instrument) and the
// sounds chained after it. Null for id 0, an id outside the instrument, id
// 12 on a mode's first frame, ids 20 and 21 on levels 38 and 49 (the handle
// is then left alone), or when no state is free (stored through the handle).
SoundState *play_sound(AudioBank *bank, int16_t id, SoundState **handle);

// Posts a pan (4), volume (8), pitch factor (16, a float's bits) or fx
// (256) change; a null state only prints a warning.
void set_sound_param(SoundState *state, int16_t type, int32_t value);

// The state's state byte, 0 for null.
int32_t get_sound_state(const SoundState *state);

// Ends the repeat and posts a stop; null only prints a warning.
void stop_sound(SoundState *state);

// Stops every state whose flags hold all of mask's bits: heads (0x01),
// heads of repeats (0x11), looping heads (0x03).
void stop_sounds_with_flags(uint8_t mask);
void stop_all_sounds();
void stop_chained_sounds();
void stop_looping_sounds();

// Stops every state of the category.
void stop_category_sounds(int32_t category);

// Sets a category's volume (categories from 8 up are never stored) and
// ramps its playing states to it.
void set_category_volume(int32_t category, int32_t volume);
// 0x7FFF for categories from 8 up.
int32_t get_category_volume(int32_t category);

void set_sound_priority(SoundState *state, int16_t priority);

// Counts the free and busy states; returns the oldest playing state.
SoundState *count_sound_states(int32_t *free_count, int32_t *busy_count);

// Posts the next pitch-slide step 33333 microseconds on.
void post_pitch_slide_step(SoundState *state);

// Removes the state's queued events whose type has a bit of mask.
void remove_sound_events(AudioEventQueue *queue, SoundState *state, int32_t mask);

// Frees the state without touching its voice or events; returns its handle.
SoundState **free_sound_state_quiet(SoundState *state);

// The synthesizer's call: handles what is due, returns microseconds to the
// next call.
int32_t sound_player_handler(AudioPlayer *client);

// The player's clock (microseconds since its start) and the voices its
// states hold (tests).
int32_t sound_player_time();
int32_t sound_player_voices();
