// The physical voice's chain (decoder, resampler, envelope mixer) and the
// bounded command writer the synthesizer and the reverb emit through.
#pragma once

#include "port/sdk/al_synth.h"

// DMEM buffers of a frame list (command addresses).
enum : uint32_t {
    AL_DECODER_IN = 0x000,
    AL_RESAMPLER_OUT = 0x000,
    AL_DECODER_OUT = 0x140,
    AL_MAIN_L = 0x440,
    AL_MAIN_R = 0x580,
    AL_AUX_L = 0x6C0,
    AL_AUX_R = 0x800,
};

// Commands go to [cursor, limit); one that does not fit sets overflow and
// is dropped.
struct AlCommands {
    AudioCommand *cursor;
    AudioCommand *limit;
    int32_t overflow;
};

void al_emit(AlCommands *c, uint32_t op, uint32_t flags, uint32_t field, uint64_t w1);
uint64_t al_pointer(const void *p);
void al_setbuff(AlCommands *c, uint32_t in, uint32_t out, uint32_t count);

// Allocates the voice's state blocks from the heap and sets it idle.
void al_voice_init(PhysicalVoice *pv, AudioSynth *synth);

// Queues an update at the voice's queue's tail.
void al_voice_append(PhysicalVoice *pv, ParamUpdate *update);

// Emits the voice's commands for n samples from sample time t.
void alEnvmixerPull(PhysicalVoice *pv, int32_t n, int32_t t, AlCommands *c);
