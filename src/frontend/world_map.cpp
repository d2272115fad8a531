// The world map's frame (mode 0x4000): from the mode's second frame two
// side lists without swap in slots 2 and 0, then the frame list in slot 1
// with swap, all tag 1234. The globe and the flights come with the world
// map's full module.
#include "src/frontend/frontend.h"

#include "src/controller.h"
#include "src/fades.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

namespace {

constexpr int32_t kTagFrame = 1234;
constexpr int32_t kFrontSlot = 1;
constexpr int kSideCommands = 3;

// The two side lists of each parity: they draw nothing yet.
GfxCommand sideLists[2][2][kSideCommands];

int32_t build_side_list(GfxCommand *list)
{
    list[0] = {0xE7000000, 0};
    list[1] = {0xE9000000, 0};
    list[2] = {0xB8000000, 0};
    return kSideCommands;
}

} // namespace

void world_map_frame()
{
    start_controller_read();
    if (modeFrameCount > 0) {
        int32_t commands = build_side_list(sideLists[frameParity][0]);
        send_gfx_task(sideLists[frameParity][0], commands, 2, 0, kTagFrame, 0);
        commands = build_side_list(sideLists[frameParity][1]);
        send_gfx_task(sideLists[frameParity][1], commands, 0, 0, kTagFrame, 0);
    }
    submit_frame_list(kFrontSlot, 0);
    read_controller();
    build_clear_frame_list(frameParity, 0x00010001);
    fade_step();
}
