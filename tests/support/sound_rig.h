// A synthesizer with the sound player on a small in-memory effects bank:
// instrument 0 holds kSounds plain sounds (key map bytes all 0 but the key,
// 60), one shared raw wave of a constant level. Tests change a sound's key
// map or envelope before playing it, and run the player by audio frames or
// one event time at a time.
#pragma once

#include "support/synth_rig.h"
#include "src/music.h"
#include "src/sound_player.h"

#include <cstring>
#include <vector>

struct SoundRig : SynthRig {
    static constexpr int kSounds = 255;
    static constexpr int32_t kRate = 22050;

    AudioEnvelope envelopes[kSounds]{};
    AudioKeyMap keys[kSounds]{};
    AudioSound sounds[kSounds]{};
    AudioSound *list[kSounds]{};
    AudioWaveTable wave{};
    AudioInstrument instrument{};
    AudioInstrument *instruments[1]{};
    AudioBank bank{};
    // Sound id n is sounds[n - 1].
    AudioKeyMap &key(int id) { return keys[id - 1]; }
    AudioEnvelope &envelope(int id) { return envelopes[id - 1]; }

    void start(int32_t voice_limit = 8, int32_t rate = kRate)
    {
        start_synth(rate);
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
        sound_player_reset();
    }

    int busy()
    {
        int32_t free_count = 0, busy_count = 0;
        count_sound_states(&free_count, &busy_count);
        return busy_count;
    }

    // Busy states playing sound id.
    int playing(int id)
    {
        int32_t free_count = 0, busy_count = 0;
        int n = 0;
        for (SoundState *s = count_sound_states(&free_count, &busy_count); s; s = s->newer)
            n += s->sound == &sounds[id - 1];
        return n;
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
        while (sound_player_time() < microseconds)
            frame(160);
    }
};
