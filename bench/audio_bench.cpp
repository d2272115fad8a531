// Audio frames as the game makes them: 24 looping ADPCM voices at pitches
// from 0.6 to 1.9 with the reverb, 736 samples a frame at 22047 Hz, built
// by the synthesizer and run by the interpreter. Reports frames a second,
// the multiple of real time (29.96 frames a second) and the interpreter's
// share of the time.
#include "port/host/audio_ucode.h"
#include "port/sdk/al_reverb.h"
#include "port/sdk/al_synth.h"
#include "src/placeholder_data.h"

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

void bench_start()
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
    bench.player.handler = bench_handler;
    alSynAddPlayer(&bench.synth, &bench.player);
}

void BM_AudioFrame24Voices(benchmark::State &state)
{
    bench_start();
    std::vector<AudioCommand> list(AL_MAX_RSP_CMDS);
    std::vector<int16_t> out(bench_frame * 2);
    double ucode_seconds = 0;
    int64_t commands = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int32_t count = 0;
        alAudioFrame(list.data(), &count, out.data(), bench_frame);
        auto before = std::chrono::steady_clock::now();
        audio_ucode_run(list.data(), uint32_t(count) * 16, const_cast<uint8_t *>(audioUcodeData.data()));
        ucode_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        commands += count;
        benchmark::DoNotOptimize(out.data());
    }
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double fps = double(state.iterations()) / total;
    state.counters["frames_per_s"] = fps;
    state.counters["x_real_time"] = fps / bench_real_time_fps;
    state.counters["ucode_share"] = ucode_seconds / total;
    state.counters["commands"] = double(commands) / double(state.iterations());
    alClose(alGlobals);
}
BENCHMARK(BM_AudioFrame24Voices)->Unit(benchmark::kMicrosecond);

} // namespace
