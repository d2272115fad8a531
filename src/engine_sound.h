// The driven vehicle's sound loops: one engine loop whose pitch follows the
// speed, started on entering and stopped on leaving, and an extra loop (the
// work tool's sound) that plays while L or R is held. One vehicle is driven
// at a time, so one record serves every kind.
#pragma once

#include <cstdint>

struct SoundState;

struct EngineSound {
    SoundState *engineLoop;  // cleared by the sound player when the sound ends
    SoundState *extraLoop;
    int16_t lastSpeed;       // the absolute speed the pitch was last set from
    uint8_t extraHeld;       // L or R was held at the last extra-loop update
};
extern EngineSound engineSound;

// Starts sound_id as the engine loop at pitch 0.5; the speed and the extra
// loop's held flag start again from 0.
void start_engine_sound(int16_t sound_id);

// The engine loop's pitch from |speed|: |speed| x 0.015 + 0.5 while kind 1
// is driven, |speed| x 0.03 + 0.5 for every other kind. An unchanged
// |speed| posts nothing.
void set_engine_pitch(int32_t speed);

// Stops whichever of the two loops plays (the handles clear when they end).
void stop_digger_sounds();

// On a change of "L or R held": held starts sound_id as the extra loop
// (unless one plays), released stops it and forgets it.
void update_extra_sound(int16_t sound_id);

// Level start and tests: no loops.
void engine_sound_reset();
