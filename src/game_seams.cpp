// Thin stand-ins for the game modules not built yet. Each carries the name
// of the call that replaces it and is deleted when that call lands.
#include "src/game_seams.h"

// Seam: replaced by the level frame's and chase camera's per-level words.
void init_level_run_words(const int32_t position[3])
{
    (void)position;
}

// Seam: replaced by !port_no_autostart().
int32_t port_autostart_or_replay()
{
    return 0;
}

// Seam: replaced by marked_target_point (the origin).
void marked_target_point(int32_t out[3])
{
    out[0] = out[1] = out[2] = 0;
}

// Seam: replaced by nearest_target_position (the origin).
void nearest_target_position(int32_t out[3])
{
    out[0] = out[1] = out[2] = 0;
}

// Seam: replaced by course_point (the origin).
void course_point(float out[3])
{
    out[0] = out[1] = out[2] = 0.0f;
}

// Seam: replaced by start_view_height_offset.
int32_t start_view_height_offset()
{
    return 0;
}
