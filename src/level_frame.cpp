#include "src/level_frame.h"

#include "src/controller.h"
#include "src/fades.h"
#include "src/gfx_task.h"
#include "src/level_features.h"
#include "src/master_switch.h"

#include <cstring>

GfxFrame gfxFrames[2];
uint8_t frameParity;
int32_t gfxFrameCommands[2];

int32_t levelno;
uint32_t levelKind;
uint8_t currentDigger;

uint32_t shownPoints;
uint32_t levelPoints;
uint32_t timeInLevel;
uint32_t levelStartTime;

namespace {

// The level frame's submission: slot 3, swap, tag 1234, no flush.
constexpr int32_t kLevelSlot = 3;
constexpr int32_t kTagFrame = 1234;

// The attract demo's mode and the fade that leads to the next demo.
constexpr uint64_t kAttractMode = 0x2;
constexpr float kDemoFadeSeconds = 0.25f;

} // namespace

void level_frame_reset()
{
    frameParity = 0;
    gfxFrameCommands[0] = 0;
    gfxFrameCommands[1] = 0;
    levelno = 0;
    levelKind = 0;
    currentDigger = 0;
    shownPoints = 0;
    levelPoints = 0;
    timeInLevel = 0;
    levelStartTime = 0;
}

int32_t build_clear_frame_list(int parity, uint32_t fill)
{
    GfxCommand *list = gfxFrames[parity].list;
    GfxCommand *cursor = list;
    *cursor++ = {0xE7000000, 0};
    *cursor++ = {0xBA001402, 0x00300000};
    *cursor++ = {0xFF10013F, reinterpret_cast<uint64_t>(frameBuffers[parity])};
    *cursor++ = {0xF7000000, fill};
    *cursor++ = {0xF64FC3BC, 0};
    cursor = draw_effects(cursor);
    *cursor++ = {0xE9000000, 0};
    *cursor++ = {0xB8000000, 0};
    gfxFrameCommands[parity] = static_cast<int32_t>(cursor - list);
    return gfxFrameCommands[parity];
}

void submit_frame_list(int32_t slot, int32_t no_flush)
{
    send_gfx_task(gfxFrames[frameParity].list, gfxFrameCommands[frameParity], slot, 1, kTagFrame, no_flush);
    frameParity ^= 1;
}

void run_level_frame()
{
    start_controller_read();
    submit_frame_list(kLevelSlot, 1);
    read_controller();
    if (!paused)
        timeInLevel++;
    build_clear_frame_list(frameParity, 0x00010001);
    // No demo input is loaded yet: an attract demo's playback is over at once.
    if (game_mode == kAttractMode && !areWeFading())
        fade_out_to(kAttractMode, kDemoFadeSeconds);
    fade_step();
}
