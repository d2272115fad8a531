// The pak-wait frame: a command the medium keeps answering "not yet" while
// the main thread waits for its reply makes the save thread draw frames of
// its own with the waiting message, and leaves the pop-up windows idle.
#include "src/frontend/pak_wait.h"

#include "src/frontend/pfs_handler.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/tazzo.h"
#include "support/save_thread_fixture.h"
#include "support/scripted_pak.h"

#include <string>
#include <vector>

namespace {

class PakWait : public SaveThreadTest {
protected:
    PakWait() : SaveThreadTest(0x10) {}

    void SetUp() override
    {
        SaveThreadTest::SetUp();
        level_frame_reset();
        tazzo_reset();
        osCreateMesgQueue(&gfxTaskDoneQ, gfxTaskDoneMsgs, 16);
        frames_.clear();
        osCreateMesgQueue(&scheduler.interruptQ, scheduler.intBuf, 16);
        spawn(13, [this] {
            for (;;) {
                OSMesg message = 0;
                osRecvMesg(&scheduler.interruptQ, &message, MESG_BLOCK);
                SchedTask *task = reinterpret_cast<SchedTask *>(message);
                frames_.push_back(task->msg);
                osSendMesg(task->msgQ, task->msg, 0);
            }
        });
    }

    std::vector<OSMesg> frames_;  // the done messages of the tasks sent
};

// Controller failures (4) are retried at every retrace without limit. The
// first run goes before the main thread waits; each later failure draws one
// frame (slot 1, tag 1234) under message window 91.
TEST_F(PakWait, AWaitingReplyDrawsOneFramePerRetryUnderItsMessage)
{
    const struct {
        const char *name;
        std::vector<int32_t> failures;
        bool reply;
        size_t frames;
    } rows[] = {
        {"three failures, a reply awaited", {4, 4, 4}, true, 2},
        {"one failure, a reply awaited", {4}, true, 0},
        {"three failures, no reply wanted", {4, 4, 4}, false, 0},
        {"bad data is retried silently", {6, 6, 6}, true, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ScriptedPak &pak = ScriptedPak::install();
        pak.transfer_results.assign(row.failures.begin(), row.failures.end());
        std::vector<int32_t> replies;
        const uint32_t word = pak_word(PAK_READ_TIMES, 0, 5);
        on_main_thread([&] {
            if (row.reply) {
                replies.push_back(pak_send_and_wait(word));
            } else {
                osSendMesg(&pakCommandQ, word, MESG_BLOCK);
            }
        });
        EXPECT_EQ(frames_, std::vector<OSMesg>(row.frames, 1234 | 1 << 16));
        EXPECT_EQ(pak_wait_frames(), static_cast<int32_t>(row.frames));
        EXPECT_EQ(replies, row.reply ? std::vector<int32_t>{0} : std::vector<int32_t>{});
        EXPECT_EQ(pak.transfers, static_cast<int32_t>(row.failures.size()) + 1);
        // After a drawn wait the windows are idle with none shown.
        EXPECT_EQ(currentTazzoWindow, NO_TAZZO_WINDOW);
        EXPECT_EQ(tazzoState, TAZZO_OFF);
        TearDown();
    }
}

// A waiting command is logged once, by its own number (the low byte of the
// word, not the level beside it) and its first "not yet" result; a window
// shown before the wait is gone once the reply has come.
TEST_F(PakWait, AWaitIsLoggedOnceByTheCommandsNumber)
{
    const struct {
        const char *name;
        uint32_t word;
        std::vector<int32_t> failures;
        const char *line;
    } rows[] = {
        {"times of level 5", pak_word(PAK_READ_TIMES, 0, 5), {4, 2, 4},
         "save: save command 8 returned 4: retried at every retrace until it succeeds (message 91)\n"},
        {"times of level 1", pak_word(PAK_WRITE_TIMES, 2, 1), {2, 4},
         "save: save command 9 returned 2: retried at every retrace until it succeeds (message 91)\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ScriptedPak &pak = ScriptedPak::install();
        pak.transfer_results.assign(row.failures.begin(), row.failures.end());
        tazzoState = 2;
        currentTazzoWindow = 12;
        std::vector<int32_t> replies;
        testing::internal::CaptureStderr();
        on_main_thread([&] { replies.push_back(pak_send_and_wait(row.word)); });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, row.line);
        EXPECT_EQ(replies, std::vector<int32_t>{0});
        EXPECT_EQ(frames_.size(), row.failures.size() - 1);
        EXPECT_EQ(currentTazzoWindow, NO_TAZZO_WINDOW);
        EXPECT_EQ(tazzoState, TAZZO_OFF);
        TearDown();
    }
}

// The frame asks for the message window only while another is shown.
TEST_F(PakWait, TheMessageWindowIsAskedForOnce)
{
    ScriptedPak &pak = ScriptedPak::install();
    pak.transfer_results = {4, 4, 4, 4};
    on_main_thread([&] { pak_send_and_wait(pak_word(PAK_READ_TIMES, 0, 5)); });
    EXPECT_EQ(frames_.size(), 3u);
    EXPECT_EQ(pak_wait_frames(), 3);
}

// A frame under another window asks for the message window at once and
// starts the count again; the third frame under it drops a choice left
// waiting (tazzoResult), the others leave it.
TEST_F(PakWait, TheThirdFrameUnderTheMessageDropsAWaitingChoice)
{
    const struct {
        int32_t message;
        uint16_t result;  // tazzoResult after the frame (7 before it)
        int32_t frames;
    } rows[] = {{91, 7, 1}, {91, 7, 2}, {91, 0, 3}, {91, 7, 4}, {92, 7, 1}, {92, 7, 2}, {92, 0, 3}};
    std::vector<uint16_t> results;
    std::vector<int32_t> counts, windows;
    on_main_thread([&] {
        for (const auto &row : rows) {
            tazzoResult = 7;
            draw_pak_wait_frame(row.message);
            results.push_back(tazzoResult);
            counts.push_back(pak_wait_frames());
            windows.push_back(currentTazzoWindow);
        }
    });
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(i);
        ASSERT_LT(i, results.size());
        EXPECT_EQ(results[i], rows[i].result);
        EXPECT_EQ(counts[i], rows[i].frames);
        EXPECT_EQ(windows[i], rows[i].message);
    }
}

// The frame's list starts with segments 0, 1 and 2 (nothing, the level
// data, this frame's area), clears the colour image to 0x00010001 and then
// the whole depth image, and ends with a full sync; the next frame's list
// goes to the other area.
TEST_F(PakWait, TheFrameListClearsColourThenDepthUnderItsSegments)
{
    constexpr uint64_t kPipeSync = 0xE7000000;
    std::vector<std::vector<GfxCommand>> lists;
    std::vector<int> parities;
    on_main_thread([&] {
        for (int i = 0; i < 2; i++) {
            draw_pak_wait_frame(91);
            const GfxFrame &frame = gfxFrames[frameParity];
            lists.emplace_back(frame.list, frame.list + gfxFrameCommands[frameParity]);
            parities.push_back(frameParity);
        }
    });
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_NE(parities[0], parities[1]);
    for (size_t i = 0; i < lists.size(); i++) {
        SCOPED_TRACE(i);
        const std::vector<GfxCommand> &list = lists[i];
        const int parity = parities[i];
        const uint64_t colour = reinterpret_cast<uintptr_t>(frameBuffers[parity]);
        const uint64_t depth = reinterpret_cast<uintptr_t>(depthBuffer);
        const GfxCommand head[] = {
            {0xBC000006, 0},
            {0xBC000406, reinterpret_cast<uintptr_t>(level_data_address())},
            {0xBC000806, reinterpret_cast<uintptr_t>(&gfxFrames[parity])},
            {kPipeSync, 0},
            {0xBA001402, 0x300000},
            {0xFF10013F, colour},
            {0xF7000000, 0x00010001},
            {0xF64FC3BC, 0},
            {kPipeSync, 0},
            {0xBA001402, 0x300000},
            {0xFE000000, depth},
            {0xFF10013F, depth},
            {0xF7000000, 0xFFFCFFFC},
            {0xF64FC3BC, 0},
            {kPipeSync, 0},
            {0xFF10013F, colour},
        };
        ASSERT_GE(list.size(), std::size(head) + 2);
        for (size_t k = 0; k < std::size(head); k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(list[k].w0, head[k].w0);
            EXPECT_EQ(list[k].w1, head[k].w1);
        }
        EXPECT_EQ(list[list.size() - 2].w0, 0xE9000000u);
        EXPECT_EQ(list.back().w0, 0xB8000000u);
    }
}

} // namespace
