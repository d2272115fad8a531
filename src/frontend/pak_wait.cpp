/*
 * Builds and submits one whole frame in a single call: cleared colour and depth images with the
 * pop-up windows over them. The list submitted is the one from before; the new one is only closed
 * here. Texture loads are bracketed, begun before the windows are drawn and finished after the
 * list is closed. The frame count is the only state kept between calls: asking for a window sets
 * it to 0 and each call adds one.
 */
#include "src/frontend/pak_wait.h"

#include "src/drawtext.h"
#include "src/frontend/front_models.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/sound_player.h"
#include "src/tazzo.h"
#include "src/textures.h"

namespace {

constexpr int32_t kFrontSlot = 1;
constexpr int32_t kFrameTag = 1234;
constexpr uint32_t kMessageWindow = 0xA000;
constexpr uint32_t kClearFill = 0x00010001;
// The frame on which a choice made in the window before it opened is dropped.
constexpr int32_t kDropChoiceFrame = 2;

struct PakWait {
    int32_t frames;
};

PakWait pakWait;

// The list's head: the segment words, then the colour image and the depth
// image cleared whole.
GfxCommand *pak_wait_list_head(GfxCommand *p, GfxFrame *frame, int32_t parity)
{
    p = segment_word(p, 0, 0);
    p = segment_word(p, 1, gfx_host_address(level_data_address()));
    p = segment_word(p, 2, gfx_host_address(frame));
    p = clear_colour_image(p, parity, kClearFill);
    return front_depth_clear(p, FRONT_DEPTH_WHOLE, parity);
}

} // namespace

void draw_pak_wait_frame(int32_t message)
{
    begin_texture_loads();
    reset_text_list();
    if (currentTazzoWindow != message) {
        set_tazzo_demand(static_cast<uint32_t>(message) | kMessageWindow);
        stop_looping_sounds();
        pakWait.frames = 0;
    }
    // The count restarts with each call that still asks for the window, so this clear falls on the
    // second call after the last such one.
    if (pakWait.frames == kDropChoiceFrame)
        tazzoResult = 0;
    submit_frame_list(kFrontSlot, 0);
    GfxFrame *frame = &gfxFrames[frameParity];
    GfxCommand *cursor = pak_wait_list_head(frame->list, frame, frameParity);
    int32_t length = 0;
    cursor = draw_tazzo_windows(cursor, frame, &length);
    close_frame_list(frameParity, cursor);
    finish_texture_loads();
    wait_gfx_task(kFrameTag);
    pakWait.frames++;
}

int32_t pak_wait_frames()
{
    return pakWait.frames;
}

void pak_wait_reset()
{
    pakWait = PakWait{};
}
