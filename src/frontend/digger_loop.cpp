// The vehicle select's frame (mode 0x20000000): from the 11th frame A or
// START starts the level, B goes back. The vehicles and their models come
// with the vehicle select's full module.
#include "src/frontend/frontend.h"

#include "src/controller.h"
#include "src/fades.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

namespace {

constexpr uint16_t kPressAOrStart = 0x9000;
constexpr uint16_t kPressB = 0x4000;
constexpr uint32_t kFirstInputFrame = 10;
constexpr uint64_t kLevelStartMode = 0x2000;
constexpr int32_t kFrontSlot = 1;

} // namespace

void digger_loop_frame()
{
    start_controller_read();
    submit_frame_list(kFrontSlot, 0);
    read_controller();
    build_clear_frame_list(frameParity, 0x00010001);
    uint16_t pressed = static_cast<uint16_t>(padButtons & ~padButtonsLast);
    if (modeFrameCount >= kFirstInputFrame && !areWeFading() && loop_done == 0) {
        if (pressed & kPressAOrStart)
            fade_out_quick_to(kLevelStartMode);
        else if (pressed & kPressB)
            loop_done = previousGameMode == 0x8000000 || previousGameMode == 0x80 ? previousGameMode : 0x4000;
    }
    fade_step();
}
