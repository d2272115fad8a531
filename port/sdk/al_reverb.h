// The reverb on the synthesizer's aux bus: a delay line with up to eight
// sections, each mixing two taps with feed-forward and feedback gains,
// optionally low-pass filtered or chorus-modulated. It only emits commands.
#pragma once

#include "port/sdk/al_synth.h"
#include "port/sdk/al_voice.h"

struct LowPassFilter {
    int16_t fc;
    int16_t gain;
    int16_t coefficients[16];
    int16_t *state;  // 8-byte POLEF block
    int32_t first;
};

struct ChorusResampler {
    int16_t *state;  // 32-byte RESAMPLE block
    float ratio;
    int32_t first;
    float carry;
};

struct DelaySection {
    int32_t input;   // tap distances behind the input pointer, samples
    int32_t output;
    int16_t ffcoef;
    int16_t fbcoef;
    int16_t gain;
    float rsinc;   // chorus rate
    float rsval;
    int32_t rsdelta;
    float rsgain;  // chorus depth
    LowPassFilter *lp;
    ChorusResampler *rs;
};

struct ReverbEffect {
    int32_t section_count;
    int32_t length;  // samples
    int16_t *base;
    int16_t *input;
    DelaySection *sections;
};

// The effect-type-6 parameter table: section count, delay length, then eight
// values per section (input, output, feedback, feed-forward, gain, chorus
// rate, chorus depth, low-pass).
constexpr int AL_REVERB_PARAMS = 66;
extern const int32_t alReverbParams[AL_REVERB_PARAMS];

// Builds the reverb from config->params (type 6) or the default set.
ReverbEffect *alFxNew(const AudioSynthConfig *config, AudioHeap *heap);

// Appends the commands for one chunk of n <= 160 samples.
void alFxPull(ReverbEffect *fx, int32_t n, AlCommands *c);
