// The animation slot: one running animation of a model instance (32 per
// instance, slot i playing the model's animation i) or of a texture
// animation (one slot per built-in texture-animation record, the set ended by
// a slot whose data is ANIMATION_SLOT_END).
#pragma once

#include <cstdint>

struct AnimationSlot {
    const void *data;       // the animation (or texture-animation record)
    float phase;            // [0, 1] between the current key and the next
    float tension;          // the cardinal spline's
    uint16_t loopsDone;
    uint16_t loopCount;     // 0xFFFF: forever
    uint8_t state;          // 0 stopped, 1 running
    uint8_t direction;      // 1 backwards, else forwards
    uint8_t endMode;        // 0 loop, 1 ping-pong
    uint8_t keyIndex;
    uint8_t speed;          // percent
    uint8_t interpolation;  // 0 linear, 1 cardinal spline
    uint8_t spare[6];
};

// The data pointer of the slot that ends the texture-animation slots.
inline const void *const ANIMATION_SLOT_END = reinterpret_cast<const void *>(~uintptr_t(0));
