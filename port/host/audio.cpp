#include "port/host/audio.h"

#include "port/host/file.h"
#include "port/host/host.h"
#include "port/host/port.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ALSA's library, which SDL opens by this name for its ALSA driver.
const char audio_alsa_library[] = "libasound.so.2";

constexpr uint64_t audio_vi_clock = 48681812;
constexpr uint32_t audio_default_divider = 2208;
constexpr uint32_t audio_length_mask = 0x3FFF8;
constexpr uint32_t audio_convert_bytes = 128 * 1024;
constexpr uint32_t audio_wav_header = 44;
constexpr uint64_t audio_wav_limit = 0xFFFFFFFFull - 36;  // data bytes the RIFF size can count
constexpr int audio_log_every = 150;

struct AudioPending {
    uint32_t length;    // bytes
    uint64_t start_ns;  // host time
};

struct Audio {
    uint32_t divider = audio_default_divider;
    AudioPending queue[2];
    int count;
    int16_t convert[audio_convert_bytes / 2];
    FILE *wav;
    FileOutput wav_out;
    uint64_t wav_bytes;
    int wav_full;
    uint64_t samples_written;
    SDL_AudioDeviceID device;
    int sdl_audio;  // SDL's audio part started here: ended on close
    int started;
    int opened;
    unsigned resets;
    uint32_t queue_calls;
    int warned_long;
    int closing;
};

Audio audio;

uint32_t audio_rate(void)
{
    return uint32_t((audio.divider / 2 + audio_vi_clock) / audio.divider);
}

uint64_t duration_ns(uint32_t bytes)
{
    return uint64_t(bytes / 4) * audio.divider * 1000000000ull / audio_vi_clock;
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void write_header(uint64_t data_bytes)
{
    uint8_t h[audio_wav_header];
    uint32_t rate = audio_rate();
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, uint32_t(36 + data_bytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, rate);
    put32(h + 28, rate * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, uint32_t(data_bytes));
    fseek(audio.wav, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, audio.wav);
    fseek(audio.wav, 0, SEEK_END);
}

// Takes ALSA's error lines and drops them.
void audio_alsa_silent(const char *, int, const char *, int, const char *, ...) {}

// ALSA's library prints its own errors on standard error: SDL's probe of a
// machine without a sound card gives a screenful that says nothing the
// "no sound" line does not. Without -v they are silenced; the handler is set
// in the library SDL opens after this (one library, one handler).
void audio_quiet_alsa(void)
{
    void *alsa = dlopen(audio_alsa_library, RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr)
        return;
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set != nullptr)
        set(audio_alsa_silent);
}

void open_outputs(void)
{
    audio.opened = 1;
    if (port_settings.wav_path) {
        file_open_output(&audio.wav_out, port_settings.wav_path, "wb", "wav");
        audio.wav = audio.wav_out.file;
        write_header(0);
        file_check_output(&audio.wav_out, "wav");
    }
    if (!port_settings.audio)
        return;
    double skew = port_env_real("PORT_AUDIO_SKEW", 1.0);
    if (port_log_level < 1)
        audio_quiet_alsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        port_log("audio: %s; no sound\n", SDL_GetError());
        return;
    }
    audio.sdl_audio = 1;
    SDL_AudioSpec want{};
    want.freq = int(skew * audio_rate() + 0.5);
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 512;
    want.callback = nullptr;
    audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (audio.device == 0) {
        port_log("audio: %s; no sound\n", SDL_GetError());
        return;
    }
    if (port_log_level >= 1)
        port_log("audio: %d Hz\n", want.freq);
}

// Retires the buffers that have finished playing by now.
uint64_t advance(void)
{
    uint64_t now = host_time_ns();
    while (audio.count > 0 && now >= audio.queue[0].start_ns + duration_ns(audio.queue[0].length)) {
        uint64_t end = audio.queue[0].start_ns + duration_ns(audio.queue[0].length);
        audio.queue[0] = audio.queue[1];
        audio.queue[0].start_ns = end;
        --audio.count;
    }
    return now;
}

uint32_t length_at(uint64_t now)
{
    if (audio.count == 0)
        return 0;
    uint64_t frames = (now - audio.queue[0].start_ns) * audio_vi_clock / (uint64_t(audio.divider) * 1000000000ull);
    return frames * 4 < audio.queue[0].length ? audio.queue[0].length - uint32_t(frames * 4) : 0;
}

void write_wav(uint32_t bytes)
{
    // After a failed write nothing more is written: the file keeps the
    // sound up to the failure, without a gap.
    if (!audio.wav || audio.wav_full || audio.wav_out.warned)
        return;
    if (!audio_wav_takes(audio.wav_bytes, bytes)) {
        audio.wav_full = 1;
        port_log("audio: the WAV copy is full (4 GB); no more is written\n");
        return;
    }
    fwrite(audio.convert, 1, bytes, audio.wav);
    file_check_output(&audio.wav_out, "wav");
    audio.wav_bytes += bytes;
}

void queue_to_device(uint32_t bytes)
{
    if (!audio.device)
        return;
    uint32_t rate = audio_rate();
    uint32_t queued = SDL_GetQueuedAudioSize(audio.device);
    if (port_log_level >= 1 && ++audio.queue_calls % audio_log_every == 0)
        port_log("audio: %u ms queued in SDL\n", unsigned(uint64_t(queued) * 1000 / (rate * 4)));
    if (queued > rate) {
        SDL_ClearQueuedAudio(audio.device);
        ++audio.resets;
        if (port_log_level >= 1)
            port_log("audio: %u ms queued: starting over\n", unsigned(uint64_t(queued) * 1000 / (rate * 4)));
    }
    SDL_QueueAudio(audio.device, audio.convert, bytes);
    if (!audio.started && SDL_GetQueuedAudioSize(audio.device) >= 2 * bytes) {
        SDL_PauseAudioDevice(audio.device, 0);
        audio.started = 1;
    }
}

} // namespace

void audio_set_dac_rate(uint32_t divider)
{
    if (divider != 0)
        audio.divider = divider;
}

int32_t audio_ai_set_next_buffer(const void *samples, uint32_t bytes)
{
    if (!audio.opened)
        open_outputs();
    uint64_t now = advance();
    uint32_t length = bytes & audio_length_mask;
    if (port_log_level >= 3)
        port_log("ai: t=%.3f ms nfifo=%d left=%u new=%u\n", double(now) / 1e6, audio.count, length_at(now) / 4,
                 bytes / 4);
    if (length > audio_convert_bytes) {
        if (!audio.warned_long) {
            audio.warned_long = 1;
            port_log("audio: a buffer of %u bytes is longer than the %u the output takes; refused\n", bytes,
                     audio_convert_bytes);
        }
        return -1;
    }
    const uint8_t *in = static_cast<const uint8_t *>(samples);
    for (uint32_t i = 0; i < length / 2; ++i)
        audio.convert[i] = int16_t(uint16_t(in[2 * i] << 8 | in[2 * i + 1]));
    // A buffer refused while two are pending (a host catching up on its
    // retraces) is lost to the interface and the device, not to the copy.
    write_wav(length);
    if (audio.count == 2)
        return -1;
    audio.queue[audio.count++] = AudioPending{length, now};
    audio.samples_written += length / 4;
    queue_to_device(length);
    return 0;
}

uint32_t audio_ai_get_length(void)
{
    return length_at(advance());
}

uint32_t audio_ai_get_status(void)
{
    advance();
    return (audio.count >= 1 ? 1u << 30 : 0u) | (audio.count == 2 ? 1u << 31 : 0u);
}

uint64_t audio_samples_written(void)
{
    return audio.samples_written;
}

void audio_queue_stats(int *ms_out, unsigned *resets_out)
{
    if (ms_out)
        *ms_out = audio.device ? int(uint64_t(SDL_GetQueuedAudioSize(audio.device)) * 1000 / (audio_rate() * 4)) : -1;
    if (resets_out)
        *resets_out = audio.resets;
}

int audio_wav_takes(uint64_t data_bytes, uint32_t bytes)
{
    return data_bytes + bytes <= audio_wav_limit;
}

// The header counts the whole sample frames that are in the file, however
// many a failed write kept. Null when the file is left whole, else why it
// is not (a regular file is then removed by the caller).
const char *finish_wav(void)
{
    fflush(audio.wav);
    file_check_output(&audio.wav_out, "wav");
    uint64_t data = audio.wav_bytes;
    struct stat info;
    const int fd = fileno(audio.wav);
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular) {
        const uint64_t size = uint64_t(info.st_size);
        if (size < audio_wav_header)
            return "the failed write left less than its header";
        if (size - audio_wav_header < data)
            data = (size - audio_wav_header) & ~uint64_t(3);
        if (size != audio_wav_header + data && ftruncate(fd, off_t(audio_wav_header + data)) != 0)
            return strerror(errno);
    }
    clearerr(audio.wav);
    write_header(data);
    if (fflush(audio.wav) != 0 || ferror(audio.wav)) {
        const char *reason = strerror(errno);
        clearerr(audio.wav);
        if (regular)
            return reason;
    }
    if (audio.wav_out.warned && regular)
        port_log("warning: wav: %s holds the sound only up to the failed write (%llu bytes of samples)\n",
                 audio.wav_out.path, static_cast<unsigned long long>(data));
    return nullptr;
}

void audio_close(void)
{
    if (audio.closing)
        return;
    audio.closing = 1;
    // A run that ends before its first sound still leaves a whole WAV.
    if (!audio.opened && port_settings.wav_path) {
        audio.opened = 1;
        audio.wav_out = FileOutput{fopen(port_settings.wav_path, "wb"), port_settings.wav_path, 0, "wav"};
        audio.wav = audio.wav_out.file;
        if (audio.wav)
            write_header(0);
        else {
            port_log("warning: wav: can't write %s (%s)\n", port_settings.wav_path, strerror(errno));
            file_note_lost();
        }
    }
    if (audio.wav) {
        if (const char *reason = finish_wav()) {
            fclose(audio.wav);
            audio.wav_out.file = nullptr;
            remove(audio.wav_out.path);
            port_log("warning: wav: %s could not be finished (%s); it is removed\n", audio.wav_out.path, reason);
            if (!audio.wav_out.warned)
                file_note_lost();
        } else {
            file_close_output(&audio.wav_out, "wav");
        }
        audio.wav = nullptr;
    }
    if (audio.device) {
        SDL_CloseAudioDevice(audio.device);
        audio.device = 0;
    }
    // Each start is ended, so that the next open takes its driver afresh.
    if (audio.sdl_audio) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio.sdl_audio = 0;
    }
    audio.closing = 0;
}

void audio_reset(void)
{
    audio_close();
    audio = Audio{};
}
