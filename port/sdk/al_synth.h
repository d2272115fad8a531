// The synthesizer: client players change virtual voices through timed
// parameter updates; the synthesizer maps them onto 24 physical voices
// (stealing by priority), calls its clients back at the sample times they
// ask for and builds each audio frame's command list in chunks of at most
// 160 samples. One instance.
#pragma once

#include "port/host/audio_ucode.h"
#include "port/sdk/al_base.h"
#include "port/sdk/al_bank.h"

#include <cstdint>

constexpr int32_t AL_MAX_RSP_CMDS = 2750;  // a frame list's room
constexpr int32_t AL_PHYSICAL_VOICES = 24;
constexpr int32_t AL_UPDATES = 128;
constexpr int32_t AL_MAX_CHUNK = 160;
constexpr int32_t AL_STEAL_DELAY = 512;  // samples a stolen voice fades for
constexpr int32_t AL_STEAL_RAMP = 448;

// The sample loader: a host pointer to length bytes of ROM data at address.
using AudioDmaProc = uint8_t *(*)(int32_t address, int32_t length, void *state);
// Called once per physical voice: stores the loader's state, returns it.
using AudioDmaNew = AudioDmaProc (*)(void **state);

enum AudioFxType : int32_t {
    AL_FX_NONE = 0,
    AL_FX_CUSTOM = 6,
};

struct AudioSynthConfig {
    int32_t max_vvoices;  // not read
    int32_t max_pvoices;  // 24
    int32_t max_updates;  // 128
    int32_t max_fx_busses;  // 1
    AudioDmaNew dma_new;
    AudioHeap *heap;
    int32_t output_rate;
    int32_t fx_type;
    const int32_t *params;  // the reverb's parameter table (custom type)
};

struct AudioPlayer {
    AudioPlayer *next;
    void *client_data;
    int32_t (*handler)(AudioPlayer *client);  // microseconds until the next call
    int32_t call_time;  // samples
};

struct PhysicalVoice;

struct AudioVoice {
    AudioLink link;
    PhysicalVoice *pvoice;
    AudioWaveTable *wave;
    void *client_data;
    int16_t state;
    int16_t priority;
    int16_t fx_bus;
    int16_t unity_pitch;
};

struct AudioVoiceConfig {
    int16_t priority;
    int16_t fx_bus;
    uint8_t unity_pitch;
};

enum ParamUpdateType : int16_t {
    AL_FREE_VOICE = 0,
    AL_SET_PITCH = 7,
    AL_SET_VOLUME = 11,
    AL_SET_PAN = 12,
    AL_START_VOICE_ALT = 13,
    AL_START_VOICE = 14,
    AL_STOP_VOICE = 15,
    AL_SET_FXMIX = 16,
};

struct ParamUpdate {
    ParamUpdate *next;
    int32_t time;  // absolute samples
    int16_t type;
    int16_t unity;
    PhysicalVoice *pvoice;  // free
    AudioWaveTable *wave;   // starts
    float pitch;
    int16_t volume;
    uint8_t pan;
    uint8_t fx_mix;
    int32_t ramp;  // samples
};

// A physical voice with its chain: decoder, resampler, envelope mixer.
struct PhysicalVoice {
    AudioLink link;
    AudioVoice *vvoice;
    int32_t offset;  // AL_STEAL_DELAY while being taken over, else 0
    // decoder
    int16_t *adpcm_state;
    int16_t *loop_state;
    int32_t loop_start, loop_end, loop_count;
    AudioWaveTable *wave;
    int32_t book_size;
    int32_t sample;
    int32_t used;  // samples of the current ADPCM frame already used
    int32_t dec_flags;
    int32_t rom_address;
    AudioDmaProc dma;
    void *dma_state;
    // resampler
    int16_t *rs_state;
    float ratio;
    int32_t unity;
    float carry;
    int32_t rs_first;
    // envelope mixer
    uint8_t *em_state;
    int16_t pan, volume;
    int16_t cvol_l, cvol_r;
    int16_t dry, wet;
    uint16_t lratl;
    int16_t lrath;
    int16_t ltgt;
    uint16_t rratl;
    int16_t rrath;
    int16_t rtgt;
    int32_t elapsed, segment_length;
    int32_t em_first;
    ParamUpdate *head, *tail;
    int32_t playing;
};

struct ReverbEffect;

struct AudioSynth {
    AudioPlayer *clients;
    AudioLink free_list, allocated_list, retired_list;
    int32_t param_time;    // the current callback's time, rounded down to 16
    int32_t current_time;  // samples produced since start
    AudioDmaNew dma_new;
    AudioHeap *heap;
    ParamUpdate *free_updates;
    PhysicalVoice *sources[AL_PHYSICAL_VOICES];  // the aux bus
    int32_t source_count;
    ReverbEffect *fx;
    int16_t *output;
    int32_t pvoice_count;
    int32_t output_rate;
    int32_t max_chunk;
    int16_t pan_table[128];
};

// The one synthesizer (null before alInit).
extern AudioSynth *alGlobals;

// Creates the synthesizer on first use.
void alInit(AudioSynth *synth, const AudioSynthConfig *config);
// Forgets the synthesizer (its client list cleared).
void alClose(AudioSynth *synth);
void alSynNew(AudioSynth *synth, const AudioSynthConfig *config);
void alSynDelete(AudioSynth *synth);

// Adds a client, first in the list, due now.
void alSynAddPlayer(AudioSynth *synth, AudioPlayer *client);

// Builds one frame of samples samples into list (room for AL_MAX_RSP_CMDS),
// saving them at output; *count gets the commands written. Returns the end.
AudioCommand *alAudioFrame(AudioCommand *list, int32_t *count, int16_t *output, int32_t samples);

// Microseconds to samples at the output rate, rounded down to 16.
int32_t _timeToSamples(const AudioSynth *synth, int32_t microseconds);

// Voice calls: each queues one update at the voice's offset + the
// parameter time; none acts without a physical voice or a free update.
int32_t alSynAllocVoice(AudioSynth *synth, AudioVoice *voice, const AudioVoiceConfig *config);
void alSynFreeVoice(AudioSynth *synth, AudioVoice *voice);
void alSynStartVoice(AudioSynth *synth, AudioVoice *voice, AudioWaveTable *wave);
void alSynStartVoiceParams(AudioSynth *synth, AudioVoice *voice, AudioWaveTable *wave, float pitch, int16_t volume,
                           uint8_t pan, uint8_t fx_mix, int32_t microseconds);
void alSynStopVoice(AudioSynth *synth, AudioVoice *voice);
void alSynSetVol(AudioSynth *synth, AudioVoice *voice, int16_t volume, int32_t microseconds);
void alSynSetPan(AudioSynth *synth, AudioVoice *voice, uint8_t pan);
void alSynSetFXMix(AudioSynth *synth, AudioVoice *voice, uint8_t fx_mix);
void alSynSetPitch(AudioSynth *synth, AudioVoice *voice, float ratio);
void alSynSetPriority(AudioSynth *synth, AudioVoice *voice, int16_t priority);

ParamUpdate *__allocParam();
void __freeParam(ParamUpdate *update);

// Frames whose list was too full to take a source (logged at -v).
uint32_t al_synth_skipped_sources();
