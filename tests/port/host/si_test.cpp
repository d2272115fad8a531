/*
 * Drives the controller, EEPROM and controller pak calls and checks what the host answers. The Si
 * fixture builds on ThreadTest, so a call that may block runs in a spawned game thread while the
 * test moves the clock by hand. For a timed wait to end, the test must set the time, let
 * n64_service_timers see the new count, and then run the ready threads, in that order. Settings
 * and environment variables belong to the whole process, so the fixture brings them to a known
 * state before each test. The CRC test needs no threads and stands outside the fixture.
 */
#include "port/host/si.h"

#include "port/host/eeprom.h"
#include "port/host/pad.h"
#include "port/host/window.h"
#include "port/sdk/os_io.h"
#include "port/host/thread_fixture.h"
#include "support/save_file.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Si : public ThreadTest {
protected:
    // The base class sets up the thread layer and the clock first, and the SI, pad and window
    // state is reset after that. load_waits is 0 here, so a test that wants the delays turns them
    // on itself.
    void SetUp() override
    {
        ThreadTest::SetUp();
        saved_settings_ = port_settings;
        port_settings.renderer = 0;
        port_settings.screenshot_prefix = nullptr;
        port_settings.frames = 0;
        port_settings.load_waits = 0;
        si_reset();
        pad_reset();
        window_reset();
        // A value inherited from the shell would change results: PORT_AUTOSTART, for one, can make
        // the pad report Start.
        env_.unset("PORT_AUTOSTART");
        env_.unset("PORT_PACE");
        env_.unset("PORT_DUMP");
    }
    void TearDown() override
    {
        // port_settings is global, so a test's load_waits = 1 would carry over into later tests if
        // it were not put back.
        port_settings = saved_settings_;
        si_reset();
        eeprom_reset();
        host_reset();
        ThreadTest::TearDown();
    }

    ScopedEnv env_;
    PortSettings saved_settings_;
};

bool same(const ControllerStatus &a, const ControllerStatus &b)
{
    return a.type == b.type && a.status == b.status && a.error == b.error;
}

TEST_F(Si, InitReportsOneStandardControllerOnChannelZero)
{
    ControllerStatus status[4];
    // Starts with all bits set, so the expected 1 (the bit of channel 0 alone) has to come from
    // the call.
    uint8_t pattern = 0xFF;
    MessageQueue queue{};
    EXPECT_EQ(osContInit(&queue, &pattern, status), 0);
    EXPECT_EQ(pattern, 1);
    EXPECT_TRUE(same(status[0], ControllerStatus{0x0005, 0, 0}));
    for (int channel = 1; channel < 4; channel++)
        EXPECT_TRUE(same(status[channel], ControllerStatus{0, 0, 8})) << channel;
}

TEST_F(Si, TheChannelCountLimitsQueriesAndReads)
{
    const struct {
        uint8_t asked;
        int channels;
    } cases[] = {{7, 4}, {4, 4}, {2, 2}, {0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(osContSetCh(c.asked), 0);
        // Both arrays have one element more than the four channels, and the 0xEE fill makes an
        // untouched 16-bit field read 0xEEEE. With 7 asked the count is held to 4, so element 4
        // must keep its fill; with 2 asked, elements 2 to 4 must.
        ControllerStatus status[5];
        memset(status, 0xEE, sizeof status);
        osContGetQuery(status);
        ControllerPad pads[5];
        memset(pads, 0xEE, sizeof pads);
        osContGetReadData(pads);
        for (int channel = 0; channel < 5; channel++) {
            bool filled = channel < c.channels;
            EXPECT_EQ(status[channel].type != 0xEEEE, filled) << int(c.asked) << " " << channel;
            EXPECT_EQ(pads[channel].button != 0xEEEE, filled) << int(c.asked) << " " << channel;
        }
        if (c.channels >= 2) {
            EXPECT_EQ(pads[0].error, 0);
            EXPECT_EQ(pads[1].error, 8);
            EXPECT_EQ(pads[1].button, 0);
        }
    }
}

TEST_F(Si, QueryAndReadPostTheSiEventAtOnce)
{
    MessageQueue queue;
    OSMesg messages[4];
    osCreateMesgQueue(&queue, messages, 4);
    osSetEventMesg(EVENT_SI, &queue, 0x55);
    EXPECT_EQ(osContStartQuery(&queue), 0);
    EXPECT_EQ(osContStartReadData(&queue), 0);
    EXPECT_EQ(queue.validCount, 2);
    OSMesg message = 0;
    osRecvMesg(&queue, &message, 0);
    EXPECT_EQ(message, 0x55u);
}

TEST_F(Si, TheReadGivesTheControllerStateOnChannelZero)
{
    env_.set("PORT_AUTOSTART", "1");
    for (int i = 0; i < 120; i++)
        window_present();
    ControllerPad pads[4];
    osContGetReadData(pads);
    EXPECT_EQ(pads[0].button, PAD_START);
    EXPECT_EQ(pads[0].error, 0);
}

TEST_F(Si, TheFirstReadCountsReadOneAndWritesThePacingLine)
{
    fs::path pace = fs::temp_directory_path() / ("mq_si_pace_" + std::to_string(getpid()) + ".csv");
    env_.set("PORT_PACE", pace.c_str());
    ControllerPad pads[4];
    osContGetReadData(pads);
    host_reset();  // closes the file
    std::ifstream in(pace);
    std::string header;
    std::string line;
    std::getline(in, header);
    std::getline(in, line);
    EXPECT_EQ(header, "poll,retraces,frames,mode,audio_samples");
    // The comma is compared too, so a poll number of 10 would not pass for 1.
    EXPECT_EQ(line.substr(0, 2), "1,");
    fs::remove(pace);
}

TEST_F(Si, WithLoadWaitsInitWaitsForHalfASecondAfterTheTimeBase)
{
    port_settings.load_waits = 1;
    uint64_t returned_at = 0;
    spawn(10, [&] {
        ControllerStatus status[4];
        uint8_t pattern = 0;
        osContInit(nullptr, &pattern, status);
        returned_at = osGetTime();
    });
    run_until_idle();
    EXPECT_EQ(returned_at, 0u);
    set_test_time_ns(499000000);
    n64_service_timers(host_count());
    run_until_idle();
    EXPECT_EQ(returned_at, 0u);
    // The counter makes 3 ticks in 64 ns, so osGetTime should give 500000000 * 3 / 64 = 23437500.
    // One millisecond earlier the thread is still blocked and returned_at keeps its 0.
    set_test_time_ns(500000000);
    n64_service_timers(host_count());
    run_until_idle();
    EXPECT_EQ(returned_at, 23437500u);
}

TEST_F(Si, WithoutLoadWaitsInitReturnsAtOnce)
{
    bool returned = false;
    spawn(10, [&] {
        ControllerStatus status[4];
        uint8_t pattern = 0;
        osContInit(nullptr, &pattern, status);
        returned = true;
    });
    run_until_idle();
    EXPECT_TRUE(returned);
}

TEST_F(Si, WithLoadWaitsEachLongWriteBlockCosts12Ms)
{
    TestSaveFile save;
    port_settings.load_waits = 1;
    int blocks_done = -1;
    spawn(10, [&] {
        uint8_t data[24] = {1, 2, 3};
        eeprom_long_write(nullptr, 4, data, 24);
        blocks_done = 3;
    });
    // 24 bytes are three blocks of 8, and 3 * 12 ms = 36 ms. blocks_done is set only after the
    // whole write returns, so it must stay -1 up to 35 ms and be 3 at 36 ms.
    for (uint64_t ms = 0; ms <= 36; ms++) {
        set_test_time_ns(ms * 1000000);
        n64_service_timers(host_count());
        run_until_idle();
        if (ms < 36) {
            EXPECT_EQ(blocks_done, -1) << ms;
        }
    }
    EXPECT_EQ(blocks_done, 3);
    uint8_t back[24] = {};
    eeprom_long_read(nullptr, 4, back, 24);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[2], 3);
}

TEST_F(Si, TheEepromIsPresentAndThePakIsNot)
{
    EXPECT_EQ(osEepromProbe(nullptr), 1);
    uint8_t pattern = 0xFF;
    EXPECT_EQ(osPfsIsPlug(nullptr, &pattern), 0);
    EXPECT_EQ(pattern, 0);
    EXPECT_EQ(osPfsInit(nullptr, nullptr, 0), 1);
    EXPECT_EQ(osPfsChecker(nullptr), 1);
    // The outputs start at -1 to show that the call writes 0 to them even though it returns 1.
    int32_t bytes = -1;
    EXPECT_EQ(osPfsFreeBlocks(nullptr, &bytes), 1);
    EXPECT_EQ(bytes, 0);
    int32_t max_files = -1;
    int32_t used = -1;
    EXPECT_EQ(pfs_num_files(nullptr, &max_files, &used), 1);
    EXPECT_EQ(max_files, 0);
    EXPECT_EQ(used, 0);
}

// Values from a table-free CRC-8 (polynomial 0x85, initial 0) in Python.
TEST(ContDataCrc, MatchesTheCrc8OfThirtyTwoBytes)
{
    uint8_t counting[32];
    for (int i = 0; i < 32; i++)
        counting[i] = static_cast<uint8_t>(i);
    uint8_t ones[32];
    memset(ones, 0xFF, sizeof ones);
    uint8_t zeros[32] = {};
    // One bit in the first byte has to carry through 31 zero bytes, while the all-zero block
    // leaves the initial 0 unchanged.
    uint8_t top_bit[32] = {0x80};
    // Exactly 32 characters, so the terminating null stays out of the sum.
    const char *text = "Marrowquist save block 32 bytes!";
    EXPECT_EQ(__osContDataCrc(counting), 0x33);
    EXPECT_EQ(__osContDataCrc(ones), 0x0A);
    EXPECT_EQ(__osContDataCrc(zeros), 0x00);
    EXPECT_EQ(__osContDataCrc(top_bit), 0x8F);
    EXPECT_EQ(__osContDataCrc(reinterpret_cast<const uint8_t *>(text)), 0x0A);
}

} // namespace
