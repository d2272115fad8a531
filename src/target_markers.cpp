#include "src/target_markers.h"

#include "src/level_frame.h"

#include <cmath>

alignas(8) uint8_t targetMarkerPicture[0x400];

namespace {

constexpr float kOffScreen = 16384.0f;

void apply(Mtx *m, float p[4])
{
    if (!m)
        return;
    float mf[4][4];
    guMtxL2F(mf, m);
    float r[4];
    for (int c = 0; c < 4; c++)
        r[c] = ((p[0] * mf[0][c] + p[1] * mf[1][c]) + p[2] * mf[2][c]) + p[3] * mf[3][c];
    for (int c = 0; c < 4; c++)
        p[c] = r[c];
}

int16_t screen_clamp(float v)
{
    if (!(fabsf(v) < kOffScreen))
        return static_cast<int16_t>(v < 0.0f ? -kOffScreen : kOffScreen);
    return static_cast<int16_t>(v);
}

} // namespace

void project_to_screen(GfxFrame *frame, float x, float y, float z, int16_t *out_x, int16_t *out_y, Mtx *m1,
                       Mtx *m2, Mtx *m3, float scale)
{
    float p[4] = {x, y, z, 1.0f};
    apply(m3, p);
    apply(m2, p);
    apply(m1, p);
    apply(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_CAMERA)), p);
    if (p[2] >= 0.0f) {
        *out_x = static_cast<int16_t>(kOffScreen);
        *out_y = static_cast<int16_t>(kOffScreen);
        return;
    }
    // The perspective's normalisation multiplies x, y and w alike: it
    // cancels in the division.
    apply(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_PROJECTION)), p);
    float nx = p[0] / p[3], ny = p[1] / p[3];
    float hx = 320.0f * scale * 0.5f, hy = 240.0f * scale * 0.5f;
    *out_x = screen_clamp(nx * hx + hx);
    *out_y = screen_clamp(240.0f * scale - (ny * hy + hy));
}
