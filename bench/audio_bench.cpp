// Audio frames as the game makes them: 24 looping ADPCM voices at pitches
// from 0.6 to 1.9 with the reverb, 736 samples a frame at 22047 Hz, built
// by the synthesizer and run by the interpreter. Reports frames a second,
// the multiple of real time (29.96 frames a second) and the interpreter's
// share of the time. BM_AudioFramePlayers: the same with the game's players
// making the voices: a dense looping tune (six-note chords of 20 ticks every
// 24 ticks on 6 channels, as dense as the player's 32 events allow) on the
// sequence player and 8 looping sounds on the sound
// player, with the reverb.
#include "port/host/audio_ucode.h"
#include "port/sdk/al_reverb.h"
#include "port/sdk/al_csplayer.h"
#include "port/sdk/al_synth.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr int bench_voices = 24;
constexpr int bench_frame = 736;
constexpr double bench_real_time_fps = 29.96;
constexpr int bench_frames = 64;  // of ADPCM data per voice, looped
alignas(16) uint8_t bench_rom[bench_frames * 9 + 64];
// The frame's output lies in the program's data, as the game's own buffers
// do: the interpreter refuses a save to memory that is not the game's.
alignas(16) int16_t bench_out[bench_frame * 2];

// True when the frame's output holds a sample other than 0: the interpreter
// ran the list to its end and saved what it mixed.
bool bench_out_written()
{
    for (int16_t s : bench_out)
        if (s != 0)
            return true;
    return false;
}

struct AudioBench {
    AudioSynth synth;
    AudioHeap heap;
    AudioPlayer player;
    AudioVoice voices[bench_voices];
    AudioWaveTable wave;
    AudioAdpcmLoop loop;
    struct {
        AudioAdpcmBook head;
        int16_t coefficients[32];
    } book;
    bool started;
};
AudioBench bench;

uint8_t *bench_dma(int32_t address, int32_t length, void *state)
{
    (void)length;
    (void)state;
    return bench_rom + address;
}

AudioDmaProc bench_dma_new(void **state)
{
    *state = nullptr;
    return bench_dma;
}

int32_t bench_handler(AudioPlayer *)
{
    if (!bench.started) {
        AudioVoiceConfig config{5, 0, 0};
        for (int i = 0; i < bench_voices; ++i) {
            alSynAllocVoice(&bench.synth, &bench.voices[i], &config);
            float pitch = 0.6f + 1.3f * float(i) / float(bench_voices - 1);
            alSynStartVoiceParams(&bench.synth, &bench.voices[i], &bench.wave, pitch, 20000, uint8_t(i * 5),
                                  uint8_t(i * 3), 0);
        }
        bench.started = true;
    }
    return 1000000;
}

// The samples, the synthesizer with the reverb, and with bare_voices the
// client that starts the 24 voices.
void bench_start(bool bare_voices = true)
{
    alClose(alGlobals);
    bench = AudioBench{};
    uint32_t x = 7;
    for (size_t i = 0; i < sizeof bench_rom; ++i) {
        x = x * 1103515245u + 12345u;
        bench_rom[i] = uint8_t(i % 9 == 0 ? (x >> 16) & 0x71 : x >> 16);
    }
    const int16_t coefficients[32] = {-1200, -1100, -900, -700, -500, -300, -150, -50,
                                      3000, 2600, 2100, 1600, 1200, 800, 500, 250,
                                      -800, -600, -400, -300, -200, -150, -100, -50,
                                      1800, 1200, 800, 500, 300, 200, 100, 50};
    bench.book.head = AudioAdpcmBook{2, 2};
    std::memcpy(bench.book.coefficients, coefficients, sizeof coefficients);
    bench.loop = AudioAdpcmLoop{40, bench_frames * 16 - 20, -1, {}};
    bench.wave = AudioWaveTable{0, bench_frames * 9, AL_ADPCM_WAVE, 1, &bench.loop, &bench.book.head};
    alHeapInit(&bench.heap, audioHeapArea, AUDIO_HEAP_SIZE);
    AudioSynthConfig config{};
    config.dma_new = bench_dma_new;
    config.heap = &bench.heap;
    config.output_rate = 22047;
    config.fx_type = AL_FX_CUSTOM;
    config.params = alReverbParams;
    alInit(&bench.synth, &config);
    if (!bare_voices)
        return;
    bench.player.handler = bench_handler;
    alSynAddPlayer(&bench.synth, &bench.player);
}

void BM_AudioFrame24Voices(benchmark::State &state)
{
    bench_start();
    std::vector<AudioCommand> list(AL_MAX_RSP_CMDS);
    std::memset(bench_out, 0, sizeof bench_out);
    double ucode_seconds = 0;
    int64_t commands = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int32_t count = 0;
        alAudioFrame(list.data(), &count, bench_out, bench_frame);
        auto before = std::chrono::steady_clock::now();
        audio_ucode_run(list.data(), uint32_t(count) * 16, const_cast<uint8_t *>(audioUcodeData.data()));
        ucode_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        commands += count;
        benchmark::DoNotOptimize(bench_out);
    }
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!bench_out_written()) {
        state.SkipWithError("the frames saved no output");
        alClose(alGlobals);
        return;
    }
    double fps = double(state.iterations()) / total;
    state.counters["frames_per_s"] = fps;
    state.counters["x_real_time"] = fps / bench_real_time_fps;
    state.counters["ucode_share"] = ucode_seconds / total;
    state.counters["commands"] = double(commands) / double(state.iterations());
    alClose(alGlobals);
}
BENCHMARK(BM_AudioFrame24Voices)->Unit(benchmark::kMicrosecond);

struct PlayersBench {
    AudioEnvelope tune_envelope{5000, 400000, 50000, 127, 100};
    AudioEnvelope loop_envelope{5000, -1, 50000, 127, 100};
    AudioKeyMap tune_keys{0, 127, 0, 127, 60, 0};
    AudioKeyMap sound_keys{0, 0, 0, 0, 60, 0};
    AudioSound tune_sound;
    AudioSound sound_sounds[8];
    AudioSound *tune_list[1];
    AudioSound *sound_list[8];
    AudioInstrument tune_instrument{};
    AudioInstrument sound_instrument{};
    AudioInstrument *tune_instruments[1];
    AudioInstrument *sound_instruments[1];
    AudioBank tune_bank{}, sound_bank{};
    SeqPlayer player{};
    CompressedSeq seq{};
    std::vector<uint8_t> image;
};

// A track of chords: 6 channels, notes 20 ticks long every 24 ticks, looping
// for ever.
std::vector<uint8_t> dense_tune()
{
    std::vector<uint8_t> t = {0x00, 0xFF, 0x2E, 0, 0};
    size_t top = t.size();
    for (int chord = 0; chord < 4; chord++)
        for (int ch = 0; ch < 6; ch++) {
            t.push_back(uint8_t(ch == 0 && chord > 0 ? 24 : 0));
            t.insert(t.end(), {uint8_t(0x90 | ch), uint8_t(48 + ch * 3 + chord), 100, 20});
        }
    t.push_back(24);
    t.insert(t.end(), {0xFF, 0x2D});
    uint32_t distance = uint32_t(t.size() + 6 - top);
    t.insert(t.end(), {0xFF, 0xFF, 0, 0, 0, uint8_t(distance)});
    std::vector<uint8_t> image(68, 0);
    uint32_t header[17] = {68};
    header[16] = 96;
    std::memcpy(image.data(), header, sizeof header);
    image.insert(image.end(), t.begin(), t.end());
    return image;
}

void BM_AudioFramePlayers(benchmark::State &state)
{
    bench_start(false);

    // Records that point at each other: built in place.
    static PlayersBench p;
    p.tune_sound = AudioSound{&p.tune_envelope, &p.tune_keys, &bench.wave, 64, 110, 0};
    p.tune_list[0] = &p.tune_sound;
    p.tune_instruments[0] = &p.tune_instrument;
    p.sound_instruments[0] = &p.sound_instrument;
    p.tune_instrument.volume = 127;
    p.tune_instrument.pan = 64;
    p.tune_instrument.sound_count = 1;
    p.tune_instrument.sounds = p.tune_list;
    p.tune_bank = AudioBank{1, 0, 0, 22050, nullptr, p.tune_instruments};
    for (int i = 0; i < 8; i++) {
        p.sound_sounds[i] = AudioSound{&p.loop_envelope, &p.sound_keys, &bench.wave, uint8_t(i * 16), 100, 0};
        p.sound_list[i] = &p.sound_sounds[i];
    }
    p.sound_instrument.sound_count = 8;
    p.sound_instrument.sounds = p.sound_list;
    p.sound_bank = AudioBank{1, 0, 0, 22050, nullptr, p.sound_instruments};

    SeqPlayerConfig pc{AL_PHYSICAL_VOICES, 32, AL_CSP_CHANNELS, &bench.heap};
    alCSPNew(&p.player, &pc);
    audio_player_set_bank(&p.player, &p.tune_bank);
    p.image = dense_tune();
    alCSeqNew(&p.seq, p.image.data(), int32_t(p.image.size()));
    audio_player_set_seq(&p.player, &p.seq);
    audio_player_play(&p.player);
    SoundPlayerConfig sc{32, 64, 8, &bench.heap, SOUND_CATEGORIES};
    sound_player_init(&sc);
    for (int16_t id = 1; id <= 8; id++)
        play_sound(&p.sound_bank, id, nullptr);

    std::vector<AudioCommand> list(AL_MAX_RSP_CMDS);
    std::memset(bench_out, 0, sizeof bench_out);
    for (int i = 0; i < 30; i++) {  // the chords and sounds under way
        int32_t count = 0;
        alAudioFrame(list.data(), &count, bench_out, bench_frame);
    }
    int64_t commands = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int32_t count = 0;
        alAudioFrame(list.data(), &count, bench_out, bench_frame);
        audio_ucode_run(list.data(), uint32_t(count) * 16, const_cast<uint8_t *>(audioUcodeData.data()));
        commands += count;
        benchmark::DoNotOptimize(bench_out);
    }
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!bench_out_written()) {
        state.SkipWithError("the frames saved no output");
        alClose(alGlobals);
        return;
    }
    double fps = double(state.iterations()) / total;
    state.counters["frames_per_s"] = fps;
    state.counters["x_real_time"] = fps / bench_real_time_fps;
    state.counters["commands"] = double(commands) / double(state.iterations());
    int32_t voices = 0;
    for (SeqVoiceState *v = p.player.allocated_head; v; v = v->next)
        voices++;
    state.counters["tune_voices"] = voices;
    state.counters["sound_voices"] = sound_player_voices();
    alClose(alGlobals);
}
BENCHMARK(BM_AudioFramePlayers)->Unit(benchmark::kMicrosecond);

} // namespace
