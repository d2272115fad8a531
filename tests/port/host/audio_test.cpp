// The host audio output: the two-buffer AI model on the host clock, the WAV
// copy and the SDL device (through SDL's disk driver).
#include "port/host/audio.h"
#include "port/host/file.h"
#include "port/host/host.h"
#include "port/host/port.h"
#include "support/scoped_env.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

uint64_t audio_clock_ns;

uint64_t audio_fake_now()
{
    return audio_clock_ns;
}

void audio_fake_sleep(uint64_t ns)
{
    audio_clock_ns += ns;
}

const HostClock audio_fake_clock = {audio_fake_now, audio_fake_sleep};

// 736 stereo frames at 2208: floor(736 x 2208 x 1e9 / 48681812) ns.
constexpr uint64_t frame736_ns = 33381830;

class AudioOut : public testing::Test {
protected:
    PortSettings saved = port_settings;
    std::string wav;

    void SetUp() override
    {
        audio_clock_ns = 5000000000ull;
        host_reset();
        host_set_clock(&audio_fake_clock);
        host_clock_start();
        audio_reset();
        port_settings.audio = 0;
        port_settings.wav_path = nullptr;
    }

    void TearDown() override
    {
        audio_reset();
        port_settings = saved;
        host_reset();
        if (!wav.empty())
            unlink(wav.c_str());
    }

    std::vector<uint8_t> buffer(uint32_t frames, int seed)
    {
        std::vector<uint8_t> b(frames * 4);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(i * 7 + seed);
        return b;
    }

    std::string temp(const char *name)
    {
        return testing::TempDir() + name + std::to_string(getpid());
    }
};

std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back(uint8_t(c));
    fclose(f);
    return out;
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST_F(AudioOut, TwoBuffersPlayBackToBack)
{
    std::vector<uint8_t> a = buffer(736, 1), b = buffer(720, 2), c = buffer(784, 3);
    EXPECT_EQ(audio_ai_get_status(), 0u);
    EXPECT_EQ(audio_ai_set_next_buffer(a.data(), 736 * 4), 0);
    EXPECT_EQ(audio_ai_get_length(), 2944u);
    EXPECT_EQ(audio_ai_get_status(), 1u << 30);
    audio_clock_ns += 1000000;
    EXPECT_EQ(audio_ai_set_next_buffer(b.data(), 720 * 4), 0);
    EXPECT_EQ(audio_ai_get_status(), 3u << 30);
    EXPECT_EQ(audio_ai_set_next_buffer(c.data(), 784 * 4), -1);
    EXPECT_EQ(audio_samples_written(), 736u + 720u);
    // The first ends 1 ns before its full duration: still one sample's bytes left.
    audio_clock_ns += frame736_ns - 1000000 - 1;
    EXPECT_GT(audio_ai_get_length(), 0u);
    EXPECT_EQ(audio_ai_get_status(), 3u << 30);
    audio_clock_ns += 1;
    // The second started when the first ended, not when it was handed over.
    EXPECT_EQ(audio_ai_get_length(), 2880u);
    EXPECT_EQ(audio_ai_get_status(), 1u << 30);
    EXPECT_EQ(audio_ai_set_next_buffer(c.data(), 784 * 4), 0);
    audio_clock_ns += 720ull * 2208 * 1000000000 / 48681812 + 784ull * 2208 * 1000000000 / 48681812;
    EXPECT_EQ(audio_ai_get_length(), 0u);
    EXPECT_EQ(audio_ai_get_status(), 0u);
}

TEST_F(AudioOut, LengthRunsDownToZero)
{
    std::vector<uint8_t> a = buffer(736, 1);
    ASSERT_EQ(audio_ai_set_next_buffer(a.data(), 736 * 4), 0);
    const std::pair<uint64_t, uint32_t> rows[] = {
        {0, 2944}, {frame736_ns / 2, 1476}, {frame736_ns - 1, 4}, {frame736_ns, 0}};  // 2944 - 4 x 367
    uint64_t start = audio_clock_ns;
    for (auto [after, length] : rows) {
        audio_clock_ns = start + after;
        EXPECT_EQ(audio_ai_get_length(), length) << after;
    }
}

TEST_F(AudioOut, OverlongBufferRefused)
{
    // Refused each time, with one line for the first only.
    std::vector<uint8_t> big(0x3FFF8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(audio_ai_set_next_buffer(big.data(), 0x3FFF8), -1);
    EXPECT_EQ(audio_ai_set_next_buffer(big.data(), 0x20008), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "audio: a buffer of 262136 bytes is longer than the 131072 the output takes; refused\n");
    EXPECT_EQ(audio_samples_written(), 0u);
    EXPECT_EQ(audio_ai_get_status(), 0u);
    std::vector<uint8_t> fits(128 * 1024);
    EXPECT_EQ(audio_ai_set_next_buffer(fits.data(), 128 * 1024), 0);
}

TEST_F(AudioOut, WavCopyWithoutDevice)
{
    wav = temp("mq_audio_wav");
    port_settings.wav_path = wav.c_str();
    std::vector<uint8_t> a = buffer(736, 1), b = buffer(720, 9);
    ASSERT_EQ(audio_ai_set_next_buffer(a.data(), 736 * 4), 0);
    ASSERT_EQ(audio_ai_set_next_buffer(b.data(), 720 * 4 + 3), 0);  // the low bits are masked off
    std::vector<uint8_t> c = buffer(752, 4);
    ASSERT_EQ(audio_ai_set_next_buffer(c.data(), 752 * 4), -1);  // a third: refused, but copied
    EXPECT_EQ(audio_samples_written(), 736u + 720u);
    audio_close();
    std::vector<uint8_t> f = read_file(wav);
    uint32_t frames = 736 + 720 + 752;
    ASSERT_EQ(f.size(), 44 + 4 * frames);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(le32(f, 4), 36 + 4 * frames);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(f, 16), 16u);
    EXPECT_EQ(le32(f, 20), 1u | 2u << 16);
    EXPECT_EQ(le32(f, 24), 22048u);
    EXPECT_EQ(le32(f, 28), 22048u * 4);
    EXPECT_EQ(le32(f, 32), 4u | 16u << 16);
    EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "data");
    EXPECT_EQ(le32(f, 40), 4 * frames);
    // Samples swapped from the console's order.
    EXPECT_EQ(f[44], a[1]);
    EXPECT_EQ(f[45], a[0]);
    EXPECT_EQ(f[44 + 4 * 736], b[1]);
    EXPECT_EQ(f[44 + 4 * 736 + 1], b[0]);
    // The refused buffer follows the two the interface took, whole.
    EXPECT_EQ(f[44 + 4 * (736 + 720)], c[1]);
    EXPECT_EQ(f[44 + 4 * (736 + 720) + 1], c[0]);
    EXPECT_EQ(f[44 + 4 * frames - 2], c[752 * 4 - 1]);
    EXPECT_EQ(f[44 + 4 * frames - 1], c[752 * 4 - 2]);
}

// A buffer refused while two are pending reaches the WAV copy and not the
// device: with the device still paused (two buffers' worth of the latest not
// yet queued), SDL's queue keeps exactly the two taken.
TEST_F(AudioOut, ARefusedBufferReachesTheCopyAndNotTheDevice)
{
    std::string disk = temp("mq_audio_refused");
    wav = temp("mq_audio_refused_wav");
    ScopedEnv env;
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", disk.c_str());
    port_settings.audio = 1;
    port_settings.wav_path = wav.c_str();
    std::vector<uint8_t> a = buffer(736, 1), b = buffer(1600, 2), c = buffer(720, 3);
    ASSERT_EQ(audio_ai_set_next_buffer(a.data(), 736 * 4), 0);
    ASSERT_EQ(audio_ai_set_next_buffer(b.data(), 1600 * 4), 0);
    int before = 0, after = 0;
    audio_queue_stats(&before, nullptr);
    EXPECT_EQ(audio_ai_set_next_buffer(c.data(), 720 * 4), -1);
    audio_queue_stats(&after, nullptr);
    EXPECT_EQ(audio_ai_get_status(), 3u << 30);
    EXPECT_EQ(audio_samples_written(), 736u + 1600u);
    audio_close();
    std::vector<uint8_t> f = read_file(wav);
    audio_reset();
    unlink(disk.c_str());
    if (before < 0)
        GTEST_SKIP() << "no SDL audio device here";
    EXPECT_EQ(before, int(uint64_t(736 + 1600) * 4 * 1000 / (22048 * 4)));
    EXPECT_EQ(after, before);
    ASSERT_EQ(f.size(), 44u + 4 * (736 + 1600 + 720));
    EXPECT_EQ(le32(f, 40), 4u * (736 + 1600 + 720));
    EXPECT_EQ(f[44 + 4 * (736 + 1600)], c[1]);
    EXPECT_EQ(f[44 + 4 * (736 + 1600 + 720) - 1], c[720 * 4 - 2]);
}

TEST_F(AudioOut, DacRateSetsTheWavRate)
{
    // rate = (divider / 2 + 48681812) / divider; a divider of 0 keeps the
    // one before (2208 at start).
    const struct {
        uint32_t first, then, rate;
    } rows[] = {{0, 4416, (2208u + 48681812u) / 4416u}, {1, 0, 48681812}, {3, 0, 16227271}, {65535, 0, 743}};
    wav = temp("mq_audio_rate");
    for (const auto &row : rows) {
        audio_reset();
        port_settings.wav_path = wav.c_str();
        audio_set_dac_rate(row.first);
        audio_set_dac_rate(row.then);
        std::vector<uint8_t> a = buffer(16, 1);
        ASSERT_EQ(audio_ai_set_next_buffer(a.data(), 64), 0);
        audio_close();
        std::vector<uint8_t> f = read_file(wav);
        ASSERT_GE(f.size(), 44u);
        EXPECT_EQ(le32(f, 24), row.rate) << row.first << ", " << row.then;
        EXPECT_EQ(le32(f, 28), row.rate * 4) << row.first << ", " << row.then;
    }
}

TEST_F(AudioOut, TheInterfaceLogsEachBufferAtLevelThree)
{
    // "ai:" with the host time, the buffers pending, the frames left of the
    // playing one and the new one's frames.
    const struct {
        int level;
        const char *second;  // the line for the second buffer, or none
    } rows[] = {
        {2, nullptr},
        {3, "ai: t=0.000 ms nfifo=1 left=736 new=720\n"},
    };
    for (const auto &row : rows) {
        audio_reset();
        int level = port_log_level;
        port_log_level = row.level;
        testing::internal::CaptureStderr();
        std::vector<uint8_t> a = buffer(736, 1), b = buffer(720, 2);
        ASSERT_EQ(audio_ai_set_next_buffer(a.data(), 736 * 4), 0);
        ASSERT_EQ(audio_ai_set_next_buffer(b.data(), 720 * 4), 0);
        std::string log = testing::internal::GetCapturedStderr();
        port_log_level = level;
        if (row.second) {
            EXPECT_NE(log.find("ai: t=0.000 ms nfifo=0 left=0 new=736\n"), std::string::npos) << log;
            EXPECT_NE(log.find(row.second), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("ai:"), std::string::npos) << log;
        }
    }
}

TEST_F(AudioOut, TheLongestBufferReachesTheWavWhole)
{
    // 128 KB, the most the output takes, cut from a longer block.
    wav = temp("mq_audio_long");
    port_settings.wav_path = wav.c_str();
    std::vector<uint8_t> block = buffer(32 * 1024 + 1, 5);
    ASSERT_EQ(audio_ai_set_next_buffer(block.data(), 128 * 1024), 0);
    audio_close();
    std::vector<uint8_t> f = read_file(wav);
    ASSERT_EQ(f.size(), 44u + 128 * 1024);
    EXPECT_EQ(le32(f, 40), 128u * 1024);
    EXPECT_EQ(f[44 + 128 * 1024 - 2], block[128 * 1024 - 1]);
    EXPECT_EQ(f[44 + 128 * 1024 - 1], block[128 * 1024 - 2]);
}

TEST_F(AudioOut, TheConverterReadsNoByteAfterTheBuffer)
{
    // Each buffer ends where an unreadable page begins: a read past its end
    // stops the test.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t room = (128 * 1024 + page - 1) / page * page;
    uint8_t *map = static_cast<uint8_t *>(mmap(nullptr, room + page, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + room, page, PROT_NONE), 0);
    wav = temp("mq_audio_edge");
    const uint32_t rows[] = {8, 2944, 128 * 1024};
    for (uint32_t bytes : rows) {
        audio_reset();
        port_settings.wav_path = wav.c_str();
        uint8_t *in = map + room - bytes;
        for (uint32_t i = 0; i < bytes; ++i)
            in[i] = uint8_t(i * 5 + 3);
        EXPECT_EQ(audio_ai_set_next_buffer(in, bytes), 0) << bytes;
        audio_close();
        std::vector<uint8_t> f = read_file(wav);
        ASSERT_EQ(f.size(), 44u + bytes) << bytes;
        EXPECT_EQ(f[44 + bytes - 2], in[bytes - 1]) << bytes;
        EXPECT_EQ(f[44 + bytes - 1], in[bytes - 2]) << bytes;
    }
    munmap(map, room + page);
}

// A copy that cannot be finished is closed and removed; the run's last flush
// of its outputs must not reach that closed stream, whatever stream is open
// in its place by then.
TEST_F(AudioOut, AWavThatCannotBeFinishedIsNotFlushedAgainAtTheRunsEnd)
{
    wav = temp("mq_audio_cut");
    const std::string other = temp("mq_audio_other");
    port_settings.wav_path = wav.c_str();
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    void (*old_signal)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit cut = old_limit;
    cut.rlim_cur = 20;  // less than the header
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    std::vector<uint8_t> a = buffer(600, 3);
    const int lost = file_lost_count();
    EXPECT_EQ(audio_ai_set_next_buffer(a.data(), 600 * 4), 0);
    audio_close();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_signal);
    EXPECT_NE(access(wav.c_str(), F_OK), 0);
    EXPECT_EQ(file_lost_count(), lost + 1);

    FILE *f = fopen(other.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_GE(fputs("kept in its buffer", f), 0);
    file_flush_outputs();
    struct stat info;
    ASSERT_EQ(stat(other.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    fclose(f);
    unlink(other.c_str());
}

TEST_F(AudioOut, DiskDeviceGetsTheBuffersAtTheSkewedRate)
{
    std::string disk = temp("mq_audio_disk");
    ScopedEnv env;
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", disk.c_str());
    env.set("PORT_AUDIO_SKEW", "0.5");
    port_settings.audio = 1;
    int level = port_log_level;
    port_log_level = 1;
    testing::internal::CaptureStderr();
    std::vector<uint8_t> a = buffer(736, 1), b = buffer(736, 2);
    ASSERT_EQ(audio_ai_set_next_buffer(a.data(), 736 * 4), 0);
    // One buffer leaves the device paused: nothing of it is taken.
    int one = 0, one_later = 0;
    audio_queue_stats(&one, nullptr);
    SDL_Delay(200);
    audio_queue_stats(&one_later, nullptr);
    ASSERT_EQ(audio_ai_set_next_buffer(b.data(), 736 * 4), 0);
    int ms = 0;
    unsigned resets = 1;
    audio_queue_stats(&ms, &resets);
    // Two buffers start the device: it takes them all (a third of a second).
    int left = ms;
    for (int i = 0; i < 500 && left > 0; ++i) {
        SDL_Delay(10);
        audio_queue_stats(&left, nullptr);
    }
    std::string log = testing::internal::GetCapturedStderr();
    port_log_level = level;
    audio_reset();
    // The device plays 512-frame buffers: the driver writes whole ones.
    struct stat written {};
    const int stat_result = stat(disk.c_str(), &written);
    unlink(disk.c_str());
    bool disk_driver = false;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
        disk_driver = disk_driver || std::string(SDL_GetAudioDriver(i)) == "disk";
    if (!disk_driver)
        GTEST_SKIP() << "SDL has no disk driver";
    EXPECT_NE(log.find("audio: 11024 Hz\n"), std::string::npos) << log;
    EXPECT_GT(ms, 0);  // the two buffers, a chunk at most taken by the device
    EXPECT_EQ(left, 0);
    EXPECT_EQ(one_later, one);
    EXPECT_EQ(log.find("queued in SDL"), std::string::npos) << log;
    EXPECT_EQ(resets, 0u);
    ASSERT_EQ(stat_result, 0);
    EXPECT_GE(written.st_size, 2 * 736 * 4);
    EXPECT_EQ(written.st_size % (512 * 4), 0) << written.st_size;
}

TEST_F(AudioOut, TheDeviceQueueIsLoggedEvery150thBufferAndStartsOverPastAQuarterSecond)
{
    // Buffers of 32768 frames (131072 bytes) are each more than the rate
    // (22048 bytes) when the next one comes, so each later one starts over and
    // the device never starts: what is queued is known, 131072 x 1000 /
    // (22048 x 4) = 1486 ms. Shorter ones play at the device's own pace.
    std::string disk = temp("mq_audio_disk150");
    ScopedEnv env;
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", disk.c_str());
    env.unset("PORT_AUDIO_SKEW");
    const struct {
        int level;
        uint32_t frames;
        int buffers;
        size_t lines;  // "ms queued in SDL"
        int over;      // "starting over" lines, -1 when the device's pace decides
    } rows[] = {{0, 736, 150, 0, 0},      {1, 736, 149, 0, -1},       {1, 736, 150, 1, -1},  {0, 32768, 150, 0, 0},
                {1, 32768, 2, 0, 1},      {1, 32768, 149, 0, 148},    {1, 32768, 150, 1, 149}};
    for (const auto &row : rows) {
        std::vector<uint8_t> a = buffer(row.frames, 1);
        audio_reset();
        port_settings.audio = 1;
        int level = port_log_level;
        port_log_level = row.level;
        testing::internal::CaptureStderr();
        for (int i = 0; i < row.buffers; ++i) {
            ASSERT_EQ(audio_ai_set_next_buffer(a.data(), row.frames * 4), 0);
            audio_clock_ns += 2000000000ull;
        }
        int ms = 0;
        unsigned resets = 0;
        audio_queue_stats(&ms, &resets);
        std::string log = testing::internal::GetCapturedStderr();
        port_log_level = level;
        audio_reset();
        if (log.find("no sound") != std::string::npos)
            GTEST_SKIP() << log;
        auto count = [&](const char *line) {
            size_t n = 0;
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                ++n;
            return n;
        };
        const char *where = row.frames == 736 ? "" : "1486 ";
        EXPECT_EQ(count((std::string(" ") + where + "ms queued in SDL\n").c_str()), row.lines)
            << row.level << ", " << row.frames << ", " << row.buffers << ": " << log;
        if (row.over < 0)
            continue;
        EXPECT_EQ(count("ms queued: starting over\n"), size_t(row.over)) << row.level << ", " << row.buffers;
        EXPECT_EQ(count("audio: 1486 ms queued: starting over\n"), size_t(row.over)) << row.level << ", " << row.buffers;
        if (row.frames == 32768) {
            EXPECT_EQ(resets, unsigned(row.buffers - 1));
            EXPECT_EQ(ms, 1486);
        }
    }
    unlink(disk.c_str());
}

TEST(AudioWavSize, TheRiffSizeMustFitIn32Bits)
{
    // 36 + data bytes <= 0xFFFFFFFF: at most 4294967259 data bytes.
    const struct {
        uint64_t held;
        uint32_t more;
        int takes;
    } rows[] = {
        {0, 3156, 1},
        {4294967259ull - 3156, 3156, 1},
        {4294967259ull - 3155, 3156, 0},
        {4294967259ull, 0, 1},
        {4294967259ull, 4, 0},
        {4294967296ull, 0, 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ(audio_wav_takes(row.held, row.more), row.takes) << row.held << " + " << row.more;
}

} // namespace
