// The compressed-sequence player: a synthesizer client that reads its
// sequence's events when they fall due and plays them as voices of its
// bank's instruments, with per-channel state, envelopes, sustain, bends,
// loops and tempo changes. Every request is an event in its queue, done
// when the synthesizer next calls the player.
#pragma once

#include "port/sdk/al_bank.h"
#include "port/sdk/al_cseq.h"
#include "port/sdk/al_synth.h"

#include <cstdint>

constexpr int32_t AL_CSP_CHANNELS = 16;
constexpr int32_t AL_CSP_START_TEMPO = 488;       // microseconds per tick
constexpr int32_t AL_CSP_FRAME_TIME = 16000;      // microseconds between ticks
constexpr int32_t AL_CSP_STOP_FADE = 50000;       // microseconds a stop fades over
constexpr int32_t AL_CSP_EVENTS_A_CALL = 1024;    // events one handler call takes at most

enum SeqPlayerState : int32_t {
    AL_STOPPED = 0,
    AL_PLAYING = 1,
    AL_STOPPING = 2,
};

struct ChannelState {
    AudioInstrument *instrument;
    int16_t bend_range;  // cents
    uint8_t fx_id;
    uint8_t pan;
    uint8_t priority;
    uint8_t volume;
    uint8_t fx_mix;
    uint8_t sustain;
    float pitch_bend;
};

struct SeqVoiceState {
    SeqVoiceState *next;
    AudioVoice voice;
    AudioSound *sound;
    int32_t envelope_end;  // microseconds
    float key_pitch;
    float vibrato;
    uint8_t envelope_gain;
    uint8_t channel;
    uint8_t key;
    uint8_t velocity;
    uint8_t envelope_phase;  // 0 attack, 1 decay, 3 release
    uint8_t note_phase;      // 0 on, 2 sustained, 3 released, 4 released while sustained
    uint8_t tremolo;
    uint8_t osc_flags;
};

struct SeqPlayerConfig {
    int32_t voices;
    int32_t events;
    int32_t channels;
    AudioHeap *heap;
};

struct SeqPlayer {
    AudioPlayer node;
    AudioSynth *synth;
    CompressedSeq *target;
    int32_t current_time;  // microseconds
    AudioBank *bank;
    int32_t us_per_tick;
    int32_t state;
    uint16_t channel_mask;
    int16_t volume;
    uint8_t channel_count;
    AudioEvent next_event;
    int32_t next_delta;
    AudioEventQueue queue;
    int32_t frame_time;
    ChannelState channels[AL_CSP_CHANNELS];
    SeqVoiceState *allocated_head, *allocated_tail;
    SeqVoiceState *free_voices;
    uint32_t event_cap_hits;  // handler calls cut short (a loop without time)
};

// Sets the player up from the config's heap, registers it with the
// synthesizer (alGlobals) and posts its first tick.
void alCSPNew(SeqPlayer *player, const SeqPlayerConfig *config);

// Requests, each one event done at the player's next call.
void audio_player_play(SeqPlayer *player);
void audio_player_stop(SeqPlayer *player);
void audio_player_set_seq(SeqPlayer *player, CompressedSeq *seq);
void audio_player_set_bank(SeqPlayer *player, AudioBank *bank);
void alCSPSetVol(SeqPlayer *player, int16_t volume);
void alCSPSetTempo(SeqPlayer *player, int32_t us_per_beat);

int16_t alCSPGetVol(const SeqPlayer *player);
// Microseconds per beat; 0 without a sequence.
int32_t alCSPGetTempo(const SeqPlayer *player);
// 0 stopped, 1 playing, 2 stopping.
int32_t audio_player_state(const SeqPlayer *player);

// The synthesizer's call: handles what is due, returns microseconds to the
// next call.
int32_t audio_player_handler(AudioPlayer *client);
