// The short full-screen sequence (modes 0x10 and 0x20): 250 frames, then the
// next mode. The model, the logo and the fade are drawn by the sequence's
// full module; here the background alone.
#include "src/frontend/frontend.h"

#include "src/controller.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

namespace {

constexpr uint32_t kSequenceFrames = 250;
constexpr uint64_t kFirstVariantMode = 0x10;
constexpr uint64_t kSecondVariantMode = 0x20;
constexpr uint64_t kAttractResetMode = 0x400000000000000ull;
constexpr int32_t kFrontSlot = 1;

// Grey level v (0..31 per channel) as a 5-5-5-1 fill pair with alpha set.
uint32_t grey_fill(uint32_t v)
{
    uint32_t pixel = (v << 11) | (v << 6) | (v << 1) | 1;
    return pixel << 16 | pixel;
}

} // namespace

void title_sequence_frame()
{
    uint32_t f = modeFrameCount;
    read_controller();
    submit_frame_list(kFrontSlot, 0);
    uint32_t grey = 0;
    if (game_mode == kFirstVariantMode) {
        uint32_t level = static_cast<uint32_t>(9.25f * static_cast<float>(f));
        grey = (level < 185 ? level : 185) >> 3;
    }
    build_clear_frame_list(frameParity, grey_fill(grey));
    start_controller_read();
    if (f == kSequenceFrames && loop_done == 0)
        loop_done = game_mode == kFirstVariantMode ? kSecondVariantMode : kAttractResetMode;
}
