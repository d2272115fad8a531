// One pak-wait frame drawn on its own: what it clears before drawing (the
// texture-load counters, the text queue) and the looping sounds a change of
// message stops.
#include "src/frontend/pak_wait.h"

#include "src/drawtext.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/sound_player.h"
#include "src/tazzo.h"
#include "support/save_thread_fixture.h"
#include "support/sound_rig.h"

#include <vector>

namespace {

class PakWaitFrame : public SaveThreadTest {
protected:
    PakWaitFrame() : SaveThreadTest(0x10) {}

    void SetUp() override
    {
        SaveThreadTest::SetUp();
        level_frame_reset();
        tazzo_reset();
        pak_wait_reset();
        osCreateMesgQueue(&gfxTaskDoneQ, gfxTaskDoneMsgs, 16);
        osCreateMesgQueue(&scheduler.interruptQ, scheduler.intBuf, 16);
        submitted_.clear();
        spawn(13, [this] {
            for (;;) {
                OSMesg message = 0;
                osRecvMesg(&scheduler.interruptQ, &message, MESG_BLOCK);
                SchedTask *task = reinterpret_cast<SchedTask *>(message);
                submitted_.push_back({static_cast<const GfxCommand *>(task->list.data_ptr),
                                      static_cast<size_t>(task->list.data_size / sizeof(GfxCommand))});
                if (hold_)
                    held_.push_back(task);
                else
                    osSendMesg(task->msgQ, task->msg, 0);
            }
        });
    }

    struct List {
        const GfxCommand *commands;
        size_t count;
        bool operator==(const List &) const = default;
    };
    std::vector<List> submitted_;  // the lists of the tasks sent, in order
    bool hold_ = false;             // the tasks sent stay undone until released
    std::vector<SchedTask *> held_;
};

// The frame ends only once its task (tag 1234) is done.
TEST_F(PakWaitFrame, TheFrameWaitsForItsTask)
{
    hold_ = true;
    on_main_thread([] { draw_pak_wait_frame(91); });
    ASSERT_EQ(held_.size(), 1u);
    EXPECT_EQ(pak_wait_frames(), 0);
    SchedTask *task = held_[0];
    on_main_thread([task] { osSendMesg(task->msgQ, task->msg, 0); });
    EXPECT_EQ(pak_wait_frames(), 1);
}

// Each frame submits the list the frame before built, then builds its own
// from scratch in the other parity: the head, the windows (ending in a pipe
// sync), a full sync and the end. A list left in either parity by the last
// screen (longer, not ended by the windows) is not reused.
TEST_F(PakWaitFrame, EachFrameSubmitsTheLastListAndBuildsItsOwn)
{
    for (int parity = 0; parity < 2; parity++) {
        GfxCommand *stale = gfxFrames[parity].list;
        for (int i = 0; i < 48; i++)
            stale[i] = GfxCommand{0xE7000000, 0};
        stale[48] = GfxCommand{0xE9000000, 0};
        stale[49] = GfxCommand{0xB8000000, 0};
        gfxFrameCommands[parity] = 50;
    }
    std::vector<List> built;
    on_main_thread([&] {
        for (int frame = 0; frame < 3; frame++) {
            draw_pak_wait_frame(91);
            built.push_back({gfxFrames[frameParity].list, static_cast<size_t>(gfxFrameCommands[frameParity])});
        }
    });
    ASSERT_EQ(built.size(), 3u);
    ASSERT_EQ(submitted_.size(), 3u);
    for (size_t frame = 0; frame < 3; frame++) {
        SCOPED_TRACE(frame);
        const List &list = built[frame];
        ASSERT_GE(list.count, 4u);
        EXPECT_LT(list.count, 48u);
        EXPECT_EQ(list.commands[list.count - 3].w0, 0xE7000000u);
        EXPECT_EQ(list.commands[list.count - 2].w0, 0xE9000000u);
        EXPECT_EQ(list.commands[list.count - 1].w0, 0xB8000000u);
        if (frame > 0)
            EXPECT_EQ(submitted_[frame], built[frame - 1]);
        else
            EXPECT_EQ(submitted_[frame].count, 50u);
    }
    EXPECT_NE(built[0].commands, built[1].commands);
}

// A frame left from the main thread's last one (texture loads counted, text
// queued) is not carried into the wait frame: the frame neither waits for
// loads it never started nor draws the old text.
TEST_F(PakWaitFrame, TheFrameStartsWithNoTextureLoadsAndNoText)
{
    const struct {
        const char *name;
        int32_t loads;      // nextdma before the frame
        int32_t glyphs;     // queued and flushed glyphs before the frame
    } rows[] = {{"clean", 0, 0}, {"three loads left", 3, 0}, {"text left", 0, 9}};
    int32_t clean_glyphs = -1;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        int32_t glyphs = -1;
        on_main_thread([&] {
            nextdma = row.loads;
            no_palette_dmas = 0;
            textQueue.glyphCount = row.glyphs;
            textQueue.flushed = row.glyphs;
            textQueue.vertexCount = 4 * row.glyphs;
            draw_pak_wait_frame(91);
            glyphs = textQueue.glyphCount;
        });
        EXPECT_EQ(pak_wait_frames(), 1);
        if (clean_glyphs < 0)
            clean_glyphs = glyphs;
        EXPECT_EQ(glyphs, clean_glyphs);
        EXPECT_EQ(textQueue.flushed <= glyphs, true);
        TearDown();
    }
}

// A new message stops the looping sounds (a sound of decay time -1: no
// longer playing, released), not the others; a frame under the message already shown stops nothing.
TEST_F(PakWaitFrame, ANewMessageStopsTheLoopingSounds)
{
    SoundRig rig;
    rig.start();
    rig.envelope(2).decay_time = -1;
    SoundState *looping = nullptr, *plain = nullptr;
    std::vector<int32_t> states;
    on_main_thread([&] {
        for (int32_t message : {91, 91, 92}) {
            looping = play_sound(&rig.bank, 2, nullptr);
            plain = play_sound(&rig.bank, 3, nullptr);
            rig.run_until(sound_player_time() + 2);
            draw_pak_wait_frame(message);
            rig.run_until(sound_player_time() + 2);
            states.push_back(get_sound_state(looping) == 1);
            states.push_back(get_sound_state(plain) == 1);
            stop_all_sounds();
            rig.run_until(sound_player_time() + 2);
        }
    });
    rig.stop();
    // The first frame changes from no window to 91, the second stays, the
    // third changes to 92.
    EXPECT_EQ(states, (std::vector<int32_t>{0, 1, 1, 1, 0, 1}));
}

} // namespace
