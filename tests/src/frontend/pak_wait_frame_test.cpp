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
        spawn(13, [] {
            for (;;) {
                OSMesg message = 0;
                osRecvMesg(&scheduler.interruptQ, &message, MESG_BLOCK);
                SchedTask *task = reinterpret_cast<SchedTask *>(message);
                osSendMesg(task->msgQ, task->msg, 0);
            }
        });
    }
};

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
