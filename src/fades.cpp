#include "src/fades.h"

#include "port/host/replay.h"
#include "src/debug_print.h"
#include "src/game_seams.h"
#include "src/master_switch.h"
#include "src/music.h"

alignas(8) Vtx skyVertices[8];
alignas(8) Vtx screenOverlayVertices[8];

namespace {

struct FadeState {
    uint64_t pending;  // the mode to enter, 0 none
    float speed;       // level per retrace
    uint32_t start;    // retrace count at the start
};

FadeState fade;

// Modes a fade leaves the music playing into, and modes it leaves it
// playing from.
constexpr uint64_t kMusicKeptInto = 0x40000000080004C2ull;
constexpr uint64_t kMusicKeptFrom = 0x4000000000040000ull;

constexpr float kFullLevel = 255.0f;
constexpr float kQuickSpeed = 17.0f;

void fade_start(uint64_t mode, float speed)
{
    if (fade.pending) {
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "!postFadeLoop_done", "fade.c", 100);
        return;
    }
    fade.pending = mode;
    fade.speed = speed;
    fade.start = replay_read_counter(0, "func_80275270");
    if (!(mode & kMusicKeptInto) && !(game_mode & kMusicKeptFrom))
        ramp_music_volume(0.0f);
}

} // namespace

void fade_reset()
{
    fade = FadeState{};
}

void fade_out_to(uint64_t mode, float seconds)
{
    fade_start(mode, 4.25f / seconds);
}

void fade_out_quick_to(uint64_t mode)
{
    fade_start(mode, kQuickSpeed);
}

int32_t areWeFading()
{
    return fade.pending != 0;
}

void fade_step()
{
    if (!fade.pending)
        return;
    uint32_t now = replay_read_counter(0, "func_80274BF0");
    float level = static_cast<float>(now - fade.start) * fade.speed;
    if (level >= kFullLevel && loop_done == 0) {
        loop_done = fade.pending;
        fade.pending = 0;
    }
}
