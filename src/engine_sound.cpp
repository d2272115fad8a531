// The driven vehicle's sound loops (see engine_sound.h).
#include "src/engine_sound.h"

#include "port/sdk/libc.h"
#include "src/controller.h"
#include "src/level_frame.h"
#include "src/music.h"
#include "src/sound_player.h"

#include <cstdlib>
#include <cstring>

// Keeps a vehicle's two looping sounds in step with the controls through one shared record. The
// start stores the engine loop's handle and later pitch changes post to that handle, so the start
// comes first. Speed and button changes are compared with the remembered values, and unchanged
// ones return early.
EngineSound engineSound;

namespace {

// The pitch per unit of speed: kind 1's slow engine, every other kind's.
constexpr float kPitchFactor[2] = {0.03f, 0.015f};
constexpr float kBasePitch = 0.5f;
constexpr int32_t kSlowEngineKind = 1;

void post_pitch(SoundState *loop, float pitch)
{
    // The parameter travels as a 32-bit integer, so the float's bits are copied, not converted:
    // 0.5 goes out as 0x3F000000.
    int32_t bits;
    game::memcpy(&bits, &pitch, sizeof bits);
    set_sound_param(loop, SOUND_PITCH, bits);
}

} // namespace

void start_engine_sound(int16_t sound_id)
{
    // A remembered speed of 0 agrees with the base pitch posted below, so a first speed of 0
    // rightly posts nothing.
    engineSound.lastSpeed = 0;
    engineSound.extraHeld = 0;
    play_sound(effectsBank, sound_id, &engineSound.engineLoop);
    post_pitch(engineSound.engineLoop, kBasePitch);
}

void set_engine_pitch(int32_t speed)
{
    const int16_t magnitude = (int16_t)std::abs(speed);
    const int16_t before = engineSound.lastSpeed;
    engineSound.lastSpeed = magnitude;
    if (magnitude == before)
        return;
    // The comparison is the index: at magnitude 100 kind 1 gets 2.0, other kinds 3.5.
    const float factor = kPitchFactor[currentDigger == kSlowEngineKind];
    post_pitch(engineSound.engineLoop, (float)magnitude * factor + kBasePitch);
}

void stop_digger_sounds()
{
    if (get_sound_state(engineSound.engineLoop))
        stop_sound(engineSound.engineLoop);
    if (get_sound_state(engineSound.extraLoop))
        stop_sound(engineSound.extraLoop);
}

void update_extra_sound(int16_t sound_id)
{
    const uint8_t held = (holdL || holdR) ? 1 : 0;
    if (held == engineSound.extraHeld)
        return;
    engineSound.extraHeld = held;
    if (held) {
        if (!get_sound_state(engineSound.extraLoop))
            play_sound(effectsBank, sound_id, &engineSound.extraLoop);
        return;
    }
    if (get_sound_state(engineSound.extraLoop))
        stop_sound(engineSound.extraLoop);
    engineSound.extraLoop = nullptr;
}

void engine_sound_reset()
{
    engineSound = EngineSound{};
}
