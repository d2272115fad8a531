// A synthesizer with the sound player on a small in-memory effects bank:
// instrument 0 holds kSounds plain sounds (key map bytes all 0 but the key,
// 60), one shared raw wave of a constant level. Tests change a sound's key
// map or envelope before playing it, and run the player by audio frames or
// one event time at a time.
#pragma once

#include "port/sdk/al_synth.h"
#include "src/music.h"
#include "src/sound_player.h"

#include <cstring>
#include <vector>

struct SoundRig {
    static constexpr int kSounds = 255;
    static constexpr int32_t kRate = 22050;

    AudioSynth synth{};
    AudioHeap heap{};
    AudioEnvelope envelopes[kSounds]{};
    AudioKeyMap keys[kSounds]{};
    AudioSound sounds[kSounds]{};
    AudioSound *list[kSounds]{};
    AudioWaveTable wave{};
    AudioInstrument instrument{};
    AudioInstrument *instruments[1]{};
    AudioBank bank{};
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

    // Sound id n is sounds[n - 1].
    AudioKeyMap &key(int id) { return keys[id - 1]; }
    AudioEnvelope &envelope(int id) { return envelopes[id - 1]; }

    void start(int32_t voice_limit = 8)
    {
        alClose(alGlobals);
        alHeapInit(&heap, audioHeapArea, AUDIO_HEAP_SIZE);
        AudioSynthConfig config{};
        config.dma_new = dma_new;
        config.heap = &heap;
        config.output_rate = kRate;
        config.fx_type = AL_FX_NONE;
        alInit(&synth, &config);
        wave = AudioWaveTable{0, 4000, AL_RAW16_WAVE, 0, nullptr, nullptr};
        for (int i = 0; i < kSounds; i++) {
            envelopes[i] = AudioEnvelope{1000, 200000, 100000, 127, 100};
            keys[i] = AudioKeyMap{0, 0, 0, 0, 60, 0};
            sounds[i] = AudioSound{&envelopes[i], &keys[i], &wave, 64, 127, 0};
            list[i] = &sounds[i];
        }
        instrument = AudioInstrument{};
        instrument.volume = 127;
        instrument.sound_count = kSounds;
        instrument.sounds = list;
        instruments[0] = &instrument;
        bank = AudioBank{1, 0, 0, kRate, nullptr, instruments};
        SoundPlayerConfig players{32, 64, voice_limit, &heap, SOUND_CATEGORIES};
        sound_player_init(&players);
        effectsBank = &bank;
    }

    void stop()
    {
        effectsBank = nullptr;
        alClose(alGlobals);
    }

    int busy()
    {
        int32_t free_count = 0, busy_count = 0;
        count_sound_states(&free_count, &busy_count);
        return busy_count;
    }

    // Handles the player's events one time at a time until done() holds;
    // returns the time of the events that made it hold (-1: not within
    // limit microseconds).
    template <typename Done>
    int32_t when(Done done, int32_t limit = 10000000)
    {
        int32_t end = sound_player_time() + limit;
        while (sound_player_time() < end) {
            int32_t t = sound_player_time();
            sound_player_handler(nullptr);
            if (done())
                return t;
        }
        return -1;
    }

    // Runs audio frames of 160 samples until the player's clock reaches
    // microseconds (the player is called as its events fall due).
    void run_until(int32_t microseconds)
    {
        while (sound_player_time() < microseconds) {
            int32_t count = 0;
            alAudioFrame(commands.data(), &count, out.data(), 160);
        }
    }
};
