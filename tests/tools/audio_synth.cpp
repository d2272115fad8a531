// Runs the synthesizer and the interpreter together for script tests:
//   mq_audio_synth < script
// Script lines (numbers decimal, floats as 8 hex digits of their bits):
//   rate R                     output rate (before frames)
//   fx 0|6                     no reverb, or the game's
//   ucode HEX                  the microcode data image
//   rom HEX                    sample data at ROM address 0 (4 KB of zeros follow)
//   wave TYPE BASE LENGTH LOOP STATE BOOK COEFS
//                              LOOP "-" or start,end,count; STATE "-" or 16 s16
//                              as little-endian hex; BOOK "-" or order,predictors;
//                              COEFS "-" or little-endian hex
//   event TIME ACTION ...      a voice call at sample TIME (a multiple of 16):
//     alloc V PRIORITY UNITY | start V W | startp V W PITCH VOLUME PAN MIX US |
//     vol V VOLUME US | pan V P | mix V M | pitch V RATIO | stop V | free V
//   frames N SAMPLES           builds and runs N frames
// Each frame prints "frame K COUNT RESULT HEX VOLUMES": its command count,
// alloc results so far, the saved samples and the volume commands' words (w0
// then w1, 16 hex digits each, in list order; "-" when none: they hold no
// addresses). "base LINE" gives the reverb line.
#include "port/host/audio_ucode.h"
#include "port/host/pool.h"
#include "port/sdk/al_reverb.h"
#include "port/sdk/al_synth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Event {
    int32_t time;
    std::vector<std::string> words;
};

struct Loop {
    int32_t start, end, count;
    int16_t state[16];
};

// Everything the command lists point at (samples, loop states, books, the
// lists and the output) lies in one area of the game's memory.
constexpr size_t kGameMemory = 64u << 20;
constexpr uint64_t kSetVolume = 9; // the volume command's opcode

struct Tool {
    std::vector<uint8_t> memory;
    size_t memory_top = 0;
    uint8_t *rom = nullptr;
    size_t rom_size = 0;
    std::vector<uint8_t> ucode = std::vector<uint8_t>(2048);
    std::vector<AudioWaveTable> waves;
    std::vector<Event> events;
    size_t next_event = 0;
    AudioVoice voices[64];
    std::string results;
    int32_t rate = 16000;
    int32_t fx = 0;
    AudioSynth synth;
    AudioHeap heap;
    AudioPlayer player;
};

Tool tool;

std::vector<uint8_t> from_hex(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// A block of the game's memory, 16-byte aligned, zeroed.
uint8_t *take(size_t bytes)
{
    size_t at = (tool.memory_top + 15) & ~size_t(15);
    if (bytes > kGameMemory - at) {
        fprintf(stderr, "mq_audio_synth: the script needs more than %zu bytes\n", kGameMemory);
        exit(1);
    }
    tool.memory_top = at + bytes;
    return tool.memory.data() + at;
}

float bits_float(const std::string &hex)
{
    uint32_t u = uint32_t(strtoul(hex.c_str(), nullptr, 16));
    float f;
    memcpy(&f, &u, 4);
    return f;
}

uint8_t *dma(int32_t address, int32_t length, void *state)
{
    (void)state;
    if (address < 0 || size_t(address) + size_t(length) + 16 > tool.rom_size) {
        fprintf(stderr, "mq_audio_synth: a load of %d bytes at %d is outside the samples\n", length, address);
        exit(1);
    }
    return tool.rom + address;
}

AudioDmaProc dma_new(void **state)
{
    *state = nullptr;
    return dma;
}

void run_event(const std::vector<std::string> &w)
{
    auto num = [&](size_t i) { return atoi(w[i].c_str()); };
    AudioVoice *v = &tool.voices[num(1) & 63];
    AudioSynth *s = &tool.synth;
    const std::string &a = w[0];
    if (a == "alloc") {
        AudioVoiceConfig config{int16_t(num(2)), 0, uint8_t(num(3))};
        tool.results += char('0' + alSynAllocVoice(s, v, &config));
    } else if (a == "start") {
        alSynStartVoice(s, v, &tool.waves[size_t(num(2))]);
    } else if (a == "startp") {
        alSynStartVoiceParams(s, v, &tool.waves[size_t(num(2))], bits_float(w[3]), int16_t(num(4)), uint8_t(num(5)),
                              uint8_t(num(6)), num(7));
    } else if (a == "vol") {
        alSynSetVol(s, v, int16_t(num(2)), num(3));
    } else if (a == "pan") {
        alSynSetPan(s, v, uint8_t(num(2)));
    } else if (a == "mix") {
        alSynSetFXMix(s, v, uint8_t(num(2)));
    } else if (a == "pitch") {
        alSynSetPitch(s, v, bits_float(w[2]));
    } else if (a == "stop") {
        alSynStopVoice(s, v);
    } else if (a == "free") {
        alSynFreeVoice(s, v);
    }
}

// The script's player: runs the events due and asks to be called at the next.
int32_t handler(AudioPlayer *client)
{
    (void)client;
    int32_t now = tool.synth.param_time;
    while (tool.next_event < tool.events.size() && tool.events[tool.next_event].time <= now)
        run_event(tool.events[tool.next_event++].words);
    if (tool.next_event == tool.events.size())
        return 1000000000;
    return int32_t(int64_t(tool.events[tool.next_event].time - now) * 1000000 / tool.rate);
}

void start_synth()
{
    alHeapInit(&tool.heap, audioHeapArea, AUDIO_HEAP_SIZE);
    AudioSynthConfig config{};
    config.max_pvoices = AL_PHYSICAL_VOICES;
    config.max_updates = AL_UPDATES;
    config.max_fx_busses = 1;
    config.dma_new = dma_new;
    config.heap = &tool.heap;
    config.output_rate = tool.rate;
    config.fx_type = tool.fx;
    config.params = alReverbParams;
    alInit(&tool.synth, &config);
    tool.player.handler = handler;
    alSynAddPlayer(&tool.synth, &tool.player);
    if (tool.synth.fx)
        printf("base %lu\n", (unsigned long)(reinterpret_cast<uintptr_t>(tool.synth.fx->base) & 15));
}

} // namespace

int main()
{
    std::string line;
    int frame = 0;
    tool.memory.assign(kGameMemory, 0);
    pool_add_area(tool.memory.data(), kGameMemory);
    tool.waves.reserve(256);
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        if (w[0] == "rate") {
            tool.rate = atoi(w[1].c_str());
        } else if (w[0] == "fx") {
            tool.fx = atoi(w[1].c_str());
        } else if (w[0] == "ucode") {
            tool.ucode = from_hex(w[1]);
            tool.ucode.resize(2048);
        } else if (w[0] == "rom") {
            std::vector<uint8_t> bytes = from_hex(w[1]);
            tool.rom_size = bytes.size() + 4096;
            tool.rom = take(tool.rom_size);
            memcpy(tool.rom, bytes.data(), bytes.size());
        } else if (w[0] == "wave") {
            AudioWaveTable wave{};
            wave.type = uint8_t(atoi(w[1].c_str()));
            wave.base = atoi(w[2].c_str());
            wave.length = atoi(w[3].c_str());
            wave.flags = 1;
            if (w[4] != "-") {
                Loop loop{};
                sscanf(w[4].c_str(), "%d,%d,%d", &loop.start, &loop.end, &loop.count);
                if (w[5] != "-")
                    memcpy(loop.state, from_hex(w[5]).data(), 32);
                Loop *kept = reinterpret_cast<Loop *>(take(sizeof(Loop)));
                *kept = loop;
                wave.loop = kept;
            }
            if (w[6] != "-") {
                int order = 0, predictors = 0;
                sscanf(w[6].c_str(), "%d,%d", &order, &predictors);
                std::vector<uint8_t> coefs = from_hex(w[7]);
                std::vector<int16_t> book(4 + coefs.size() / 2);
                int32_t head[2] = {order, predictors};
                memcpy(book.data(), head, 8);
                memcpy(book.data() + 4, coefs.data(), coefs.size());
                int16_t *kept = reinterpret_cast<int16_t *>(take(book.size() * sizeof(int16_t)));
                memcpy(kept, book.data(), book.size() * sizeof(int16_t));
                wave.book = reinterpret_cast<AudioAdpcmBook *>(kept);
            }
            tool.waves.push_back(wave);
        } else if (w[0] == "event") {
            tool.events.push_back({atoi(w[1].c_str()), std::vector<std::string>(w.begin() + 2, w.end())});
        } else if (w[0] == "frames") {
            if (!alGlobals)
                start_synth();
            int n = atoi(w[1].c_str()), samples = atoi(w[2].c_str());
            AudioCommand *list = reinterpret_cast<AudioCommand *>(take(AL_MAX_RSP_CMDS * sizeof(AudioCommand)));
            int16_t *out = reinterpret_cast<int16_t *>(take((size_t(samples) * 2 + 8) * sizeof(int16_t)));
            for (int k = 0; k < n; ++k) {
                int32_t count = 0;
                alAudioFrame(list, &count, out, samples);
                audio_ucode_run(list, uint32_t(count) * 16, tool.ucode.data());
                printf("frame %d %d %s ", frame++, count, tool.results.empty() ? "-" : tool.results.c_str());
                const uint8_t *bytes = reinterpret_cast<const uint8_t *>(out);
                for (int i = 0; i < samples * 4; ++i)
                    printf("%02x", bytes[i]);
                printf(" ");
                int volumes = 0;
                for (int32_t i = 0; i < count; ++i) {
                    if (((list[i].w0 >> 24) & 0xFF) != kSetVolume)
                        continue;
                    printf("%016llx%016llx", (unsigned long long)list[i].w0, (unsigned long long)list[i].w1);
                    volumes++;
                }
                printf(volumes ? "\n" : "-\n");
            }
            fflush(stdout);
        }
    }
    return 0;
}
