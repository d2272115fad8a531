#include "port/host/gfx_wide.h"

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/port.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int GAME_WIDTH = 320;
constexpr float ASPECT_4_3 = 1.3333334f;
constexpr float ASPECT_4_3_LIMIT = 1.3343334f;
constexpr float ASPECT_32_9 = 3.5555556f;

float main_depth[GFX_WIDE_DEPTH_SIZE];

// Seam: replaced by the WideImage list of the game's own pass (find the wide
// copy of `address`, or start one from the console image) once wide pictures
// are completed. Until then the console image itself is drawn.
uint16_t *gfx_wide_image_seam(uint64_t, int *width)
{
    *width = 0;
    return nullptr;
}

// Seam: replaced by the in-between passes' targets and depth buffers
// (WidePassImage) once wide pictures are completed; returns false to fall
// back on the game pass's choice.
bool gfx_wide_select_pass_target_seam() { return false; }

}  // namespace

GfxWide gfx_wide = {0, nullptr, 0, main_depth, GAME_WIDTH, 0};

void gfx_wide_reset()
{
    gfx_wide = {};
    std::memset(main_depth, 0, sizeof main_depth);
    gfx_wide.depth = main_depth;
    gfx_wide.depth_width = GAME_WIDTH;
}

float gfx_wide_aspect(int w, int h)
{
    float aspect = port_settings.aspect;
    if (aspect == -1.0f)
        aspect = h <= 0 ? 0.0f : (float)w / (float)h;
    if (aspect <= ASPECT_4_3_LIMIT)
        return ASPECT_4_3;
    return aspect > ASPECT_32_9 ? ASPECT_32_9 : aspect;
}

int gfx_wide_margin(float aspect)
{
    float m = std::round((aspect * 240.0f - 320.0f) * 0.5f);
    return m > 0.0f ? (int)m : 0;
}

void gfx_wide_set_margin(int margin)
{
    if (margin == gfx_wide.margin)
        return;
    gfx_wide.margin = margin;
    gfx_wide.target = nullptr;
    gfx_wide.target_width = 0;
    gfx_wide_select_target();
}

void gfx_wide_select_target()
{
    const GfxState &s = gfx_machine.state;
    if (gfx.in_between && !gfx_backend()->opengl && gfx_wide_select_pass_target_seam())
        return;
    bool wideable = s.color_width == GAME_WIDTH && s.color_size == 2 && gfx_wide.margin > 0;
    gfx_wide.depth = main_depth;
    gfx_wide.depth_width = wideable ? GAME_WIDTH + 2 * gfx_wide.margin : s.color_width;
    gfx_wide.depth_offset = wideable ? gfx_wide.margin : 0;
    gfx_wide.target = nullptr;
    gfx_wide.target_width = 0;
    if (!wideable || gfx_backend()->opengl || s.color_image == s.depth_image)
        return;
    gfx_wide.target = gfx_wide_image_seam(s.color_image, &gfx_wide.target_width);
}
