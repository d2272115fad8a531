// The synthesizer on the audio heap with a loader that hands out a constant
// level, and a one-instrument bank of one sound over every key and
// velocity (key 60 at pitch 1.0), for tests of the players.
#pragma once

#include "port/sdk/al_synth.h"

#include <cstring>
#include <vector>

struct SynthRig {
    AudioSynth synth{};
    AudioHeap heap{};
    std::vector<AudioCommand> commands = std::vector<AudioCommand>(AL_MAX_RSP_CMDS);
    std::vector<int16_t> out = std::vector<int16_t>(2 * 800);

    static uint8_t *dma(int32_t, int32_t, void *)
    {
        static uint8_t level[4096];
        std::memset(level, 0x10, sizeof level);
        return level;
    }
    static AudioDmaProc dma_new(void **state)
    {
        *state = nullptr;
        return dma;
    }

    void start_synth(int32_t rate)
    {
        alClose(alGlobals);
        alHeapInit(&heap, audioHeapArea, AUDIO_HEAP_SIZE);
        AudioSynthConfig config{};
        config.dma_new = dma_new;
        config.heap = &heap;
        config.output_rate = rate;
        config.fx_type = AL_FX_NONE;
        alInit(&synth, &config);
    }

    // One frame of samples samples (the list built, not run).
    void frame(int32_t samples)
    {
        int32_t count = 0;
        alAudioFrame(commands.data(), &count, out.data(), samples);
    }
};

struct ToneBank {
    AudioEnvelope envelope{1000, 100000, 20000, 127, 100};
    AudioKeyMap keys{0, 127, 0, 127, 60, 0};
    AudioWaveTable wave{0, 4000, AL_RAW16_WAVE, 0, nullptr, nullptr};
    AudioSound sound{};
    AudioSound *sounds[1]{};
    AudioInstrument instrument{};
    AudioInstrument *instruments[1]{};
    AudioBank bank{};

    // Links the records (they point at each other, so in place).
    AudioBank *make()
    {
        sound = AudioSound{&envelope, &keys, &wave, 64, 127, 0};
        sounds[0] = &sound;
        instrument = AudioInstrument{};
        instrument.volume = 127;
        instrument.pan = 64;
        instrument.priority = 5;
        instrument.bend_range = 200;
        instrument.sound_count = 1;
        instrument.sounds = sounds;
        instruments[0] = &instrument;
        bank = AudioBank{1, 0, 0, 22050, nullptr, instruments};
        return &bank;
    }
};
