// The frame function of most front-end screens. It finishes a pending
// controller-pak wait, submits last frame's list and builds this one, and
// leaves the story screen on A or START; the screens' windows and choices
// come with the front end's full module.
#include "src/frontend/frontend.h"

#include "src/controller.h"
#include "src/fades.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

namespace {

constexpr uint64_t kPakSearchMode = 0x10000000;
constexpr uint64_t kNoteListSearchMode = 0x80000000000ull;
constexpr uint64_t kStoryMode = 0x1000000000000ull;
constexpr uint64_t kStartWithoutPakMode = 0x20000000000000ull;
constexpr uint16_t kPressAOrStart = 0x9000;
constexpr int32_t kFrontSlot = 1;

} // namespace

void back_loop_frame()
{
    if (game_mode == kPakSearchMode || game_mode == kNoteListSearchMode) {
        OSMesg reply = 0;
        osRecvMesg(&pakToGameMessageQ, &reply, MESG_BLOCK);
        if (loop_done == 0)
            loop_done = game_mode == kPakSearchMode ? 0x8000 : 0x2000000000ull;
    }
    start_controller_read();
    submit_frame_list(kFrontSlot, 0);
    read_controller();
    build_clear_frame_list(frameParity, 0x00010001);
    uint16_t pressed = static_cast<uint16_t>(padButtons & ~padButtonsLast);
    if (game_mode == kStoryMode && (pressed & kPressAOrStart) && !areWeFading() && loop_done == 0)
        fade_out_quick_to(kStartWithoutPakMode);
    fade_step();
}
