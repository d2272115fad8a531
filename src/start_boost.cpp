// The start boost (see start_boost.h).
#include "src/objectives.h"
#include "src/start_boost.h"
#include "src/blur.h"

#include "src/chase_camera.h"
#include "src/digger.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"

namespace {

constexpr int16_t kBoostSound = 85;
constexpr uint64_t kQuietMode = 64;
constexpr int32_t kBlurPasses = 6;
constexpr float kBlurStep = 0.25f;
constexpr int32_t kBlurSize = 100;

} // namespace

void apply_start_boost(DiggerState *state)
{
    if (loop_done != kQuietMode)
        play_sound(effectsBank, kBoostSound, nullptr);
    const int32_t v = chase_speed_limit(currentDigger);
    // Half as much again, the half rounded down: a limit of 41 gives 41 + 20 = 61.
    state->speed = (int16_t)(v + (v >> 1));
    // Cleared here because the vehicle's update starts the boost while this flag is set; left set,
    // it would boost again on the next update.
    objectives.turboGranted = 0;
    start_blur(kBlurPasses, kBlurStep, kBlurSize);
    set_blur_hold(1);
}
