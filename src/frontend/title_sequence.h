// The title sequence's state, set up by title_sequence_init (frontend.h)
// and advanced by title_sequence_frame.
#pragma once

#include <cstdint>

struct TitleSequence {
    int16_t variant;       // 1 or 2
    uint8_t *logos[2];     // the logo pictures (IA 8-bit 256 x 32, IA 16-bit 40 x 24)
    int32_t countdown;     // 90 frames for variant 2, else 0
    float distance;        // the camera's distance from the model
    float spinAngle;       // degrees
    float spinSpeed;       // degrees a frame
};

// The sequence as the last set-up and frames left it.
const TitleSequence &title_sequence();
