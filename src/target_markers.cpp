#include "src/target_markers.h"

#include "src/level_frame.h"
#include "src/vtx.h"

#include <cmath>

alignas(8) uint8_t targetMarkerPicture[0x400];

namespace {

constexpr int16_t kQuadDepth = -10;
constexpr int16_t kEnd = 992; // 31.0 in 10.5

// Texture coordinates (s, t) of the four corners by orientation.
constexpr int16_t kQuadTexels[4][4][2] = {
    {{0, 0}, {kEnd, 0}, {kEnd, kEnd}, {0, kEnd}},
    {{0, kEnd}, {kEnd, kEnd}, {kEnd, 0}, {0, 0}},
    {{0, 0}, {0, kEnd}, {kEnd, kEnd}, {kEnd, 0}},
    {{0, kEnd}, {0, 0}, {kEnd, 0}, {kEnd, kEnd}},
};

constexpr GfxCommand kQuadState[] = {
    {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000204}, {0xE7000000, 0},          {0xBA001402, 0},
    {0xB900031D, 0x00504240}, {0xFC121824, 0xFF33FFFF}, {0xBB000001, 0xFFFFFFFF},
};
constexpr GfxCommand kMarkerLoad[] = {
    {0xF5700000, 0x07080200}, {0xE6000000, 0},          {0xF3000000, 0x071FF200},
    {0xE7000000, 0},          {0xF5680800, 0x00080200}, {0xF2000000, 0x0007C07C},
};

} // namespace

int32_t set_quad_vertices(GfxFrame *frame, int32_t orientation, int32_t first, int32_t cx, int32_t cy,
                          int32_t half_w, int32_t half_h, const uint8_t colours[16])
{
    Vtx *v = reinterpret_cast<Vtx *>(gfx_frame_at(frame, GFX_FRAME_SCREEN_VERTICES)) + first;
    const int32_t corners[4][2] = {
        {cx - half_w, cy - half_h}, {cx + half_w, cy - half_h}, {cx + half_w, cy + half_h}, {cx - half_w, cy + half_h}};
    for (int k = 0; k < 4; k++) {
        v[k].x = static_cast<int16_t>(corners[k][0]);
        v[k].y = static_cast<int16_t>(corners[k][1]);
        v[k].z = kQuadDepth;
        v[k].flag = 0;
        if (orientation >= 0 && orientation < 4) {
            v[k].s = kQuadTexels[orientation][k][0];
            v[k].t = kQuadTexels[orientation][k][1];
        }
        for (int c = 0; c < 4; c++)
            v[k].colour[c] = colours[4 * k + c];
    }
    return first + 4;
}

int32_t set_quad_colour(GfxFrame *frame, int32_t orientation, int32_t first, int32_t cx, int32_t cy, int32_t half_w,
                        int32_t half_h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    const uint8_t colours[16] = {r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
    return set_quad_vertices(frame, orientation, first, cx, cy, half_w, half_h, colours);
}

GfxCommand *begin_quad_dl(GfxCommand *p, int32_t skip_matrices)
{
    if (!skip_matrices) {
        *p++ = GfxCommand{0x01030040, gfx_host_address(gfx_frame_at(&gfxFrames[0], GFX_FRAME_ORTHO))};
        *p++ = GfxCommand{0x01020040, gfx_host_address(gfx_frame_at(&gfxFrames[0], GFX_FRAME_IDENTITY))};
    }
    for (const GfxCommand &c : kQuadState)
        *p++ = c;
    *p++ = GfxCommand{0xFD700000, gfx_host_address(targetMarkerPicture)};
    for (const GfxCommand &c : kMarkerLoad)
        *p++ = c;
    return p;
}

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
