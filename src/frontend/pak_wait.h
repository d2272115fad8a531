// The pak-wait frame: the one whole frame the save thread draws itself,
// while the main thread waits for a command's reply that does not come:
// the message window over a cleared screen.
#pragma once

#include <cstdint>

// One frame on the save thread: opens message window `message` (91 "waiting
// for the pak", 92 and 93 after a give-up) when another is shown, stopping
// the looping sounds; submits the last list (slot 1, tag 1234, with swap),
// builds the clear and the pop-up windows, decodes the queued textures and
// waits for its task.
void draw_pak_wait_frame(int32_t message);

// The wait frames drawn since the message window was asked for.
int32_t pak_wait_frames();

// Tests: the frame count back to 0.
void pak_wait_reset();
