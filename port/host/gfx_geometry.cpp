/*
 * Does the geometry half of a graphics task: it keeps the matrix stack and turns the game's
 * vertices into clip-space slots with colour, texture coordinates and fog. gfx_cmd_matrix only
 * marks the combined matrix as stale, and the next gfx_cmd_vertex rebuilds it once. After the
 * transform, gfx_vertex_load_finish stores the divided positions that the triangle code uses for
 * culling and projection. The results live in gfx_machine.state, so a triangle sees whatever the
 * last loads left in its slots.
 */
#include "port/host/gfx_geometry.h"

#include "port/host/gfx.h"
#include "port/host/gfx_hud.h"
#include "port/host/gfx_interp.h"

#include <cmath>
#include <cstring>

namespace {

// The game's vertex in memory (native byte order).
struct GameVertex {
    // Read straight from game memory, so the field order and the 16-byte size are part of the
    // format.
    int16_t x, y, z, flag;
    int16_t s, t;
    uint8_t c[4];  // red, green, blue, alpha; or normal x, y, z and alpha
};
static_assert(sizeof(GameVertex) == 16);

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector is left as it is, so it lights nothing instead of producing NaN.
void normalise(float v[3])
{
    float len = std::sqrt(dot3(v, v));
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

// A direction into model space through the upper 3x3 of the modelview top.
void to_model_space(float out[3], const float m[16], const float d[3])
{
    // Multiplies by the transposed matrix, which undoes a rotation. Lights are thus converted once
    // per load and compared with untransformed normals; normalising removes a uniform scale.
    for (int i = 0; i < 3; i++)
        out[i] = m[4 * i] * d[0] + m[4 * i + 1] * d[1] + m[4 * i + 2] * d[2];
    normalise(out);
}

float clamp255(float v) { return v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v; }

}  // namespace

void mat4_multiply(float out[16], const float a[16], const float b[16])
{
    // Built in a temporary because callers pass the same matrix as an input and as `out`.
    float r[16];
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            r[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] +
                           a[4 * i + 3] * b[12 + j];
        }
    }
    std::memcpy(out, r, sizeof r);
}

void mat4_from_fixed(float out[16], const uint32_t words[16])
{
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            // Each word holds two elements, the even column in the high half.
            int shift = (j & 1) ? 0 : 16;
            uint32_t whole = (words[2 * i + j / 2] >> shift) & 0xFFFF;
            uint32_t frac = (words[8 + 2 * i + j / 2] >> shift) & 0xFFFF;
            // Joining the halves before the signed cast keeps negative values right: 0xFFFF and
            // 0x8000 form -32768, which is -0.5.
            out[4 * i + j] = (float)((double)(int32_t)(whole << 16 | frac) / 65536.0);
        }
    }
}

void gfx_cmd_matrix(uint64_t w0, uint64_t w1)
{
    uint64_t address;
    // A matrix that cannot be read leaves the state untouched.
    if (!gfx_resolve_read(w1, 64, &address))
        return;
    GfxState &s = gfx_machine.state;
    // A loaded list's matrix may lie at any even address: read by copying.
    uint32_t words[16];
    std::memcpy(words, (const void *)(uintptr_t)address, sizeof words);
    float m[16];
    mat4_from_fixed(m, words);
    // Bit 16 selects the projection, bit 17 replaces instead of multiplying, and bit 18 pushes the
    // modelview first.
    bool load = (w0 >> 17) & 1;
    if ((w0 >> 16) & 1) {
        gfx.projection_source = address;
        gfx_interp_record_projection(address);
        if (load)
            std::memcpy(s.projection, m, sizeof m);
        else
            mat4_multiply(s.projection, m, s.projection);
    } else {
        // The push copies the top so that a multiply builds on the parent. On a full stack the
        // push is skipped and the current top is changed.
        if (((w0 >> 18) & 1) && s.modelview_depth < GFX_MODELVIEW_DEPTH - 1) {
            std::memcpy(s.modelview[s.modelview_depth + 1], s.modelview[s.modelview_depth], sizeof m);
            s.modelview_depth++;
        }
        float *top = s.modelview[s.modelview_depth];
        if (load)
            std::memcpy(top, m, sizeof m);
        else
            mat4_multiply(top, m, top);
    }
    // Either matrix feeds the combined one, so both branches make it stale.
    s.combined_dirty = 1;
}

void gfx_cmd_vertex(uint64_t w0, uint64_t w1)
{
    uint64_t address;
    // The whole source range is checked before the slot limit shortens the load.
    if (!gfx_resolve_read(w1, 16 * (uint64_t)(((w0 >> 20) & 15) + 1), &address))
        return;
    GfxState &s = gfx_machine.state;
    gfx.vertex_loads++;
    gfx.last_vertex_source = address;
    if (s.combined_dirty) {
        mat4_multiply(s.combined, s.modelview[s.modelview_depth], s.projection);
        s.combined_dirty = 0;
    }
    bool lighting = s.geometry_mode & GFX_GEOM_LIGHTING;
    bool texgen = lighting && (s.geometry_mode & GFX_GEOM_TEXTURE_GEN);
    bool fog = s.geometry_mode & GFX_GEOM_FOG;
    int lights = s.light_count;
    float dirs[7][3], look_x[3], look_y[3];
    if (lighting) {
        const float *mv = s.modelview[s.modelview_depth];
        // Light directions, and the ambient colour stored after the last light, are indexed by
        // light_count, which must not exceed the seven rows of dirs.
        for (int i = 0; i < lights; i++)
            to_model_space(dirs[i], mv, s.light_dirs[i]);
        to_model_space(look_x, mv, s.lookat_x);
        to_model_space(look_y, mv, s.lookat_y);
    }
    int first = (int)((w0 >> 16) & 15);
    int count = (int)((w0 >> 20) & 15) + 1;
    // A load that would run past the last slot is cut: first 10 and count 9 fill slots 10 to 15.
    if (count > GFX_VERTEX_SLOTS - first)
        count = GFX_VERTEX_SLOTS - first;
    const GameVertex *src = (const GameVertex *)(uintptr_t)address;
    const float *c = s.combined;
    for (int k = 0; k < count; k++) {
        const GameVertex &in = src[k];
        GfxVertex &v = s.vertices[first + k];
        float x = in.x, y = in.y, z = in.z;
        v.x = x * c[0] + y * c[4] + z * c[8] + c[12];
        v.y = x * c[1] + y * c[5] + z * c[9] + c[13];
        v.z = x * c[2] + y * c[6] + z * c[10] + c[14];
        v.w = x * c[3] + y * c[7] + z * c[11] + c[15];
        float st[2] = {(float)in.s, (float)in.t};
        if (lighting) {
            // With lighting on, the colour bytes are a signed normal: 0x81 is -127.
            float n[3] = {(float)(int8_t)in.c[0], (float)(int8_t)in.c[1], (float)(int8_t)in.c[2]};
            normalise(n);
            const uint8_t *amb = s.light_colors[lights];
            float col[3] = {(float)amb[0], (float)amb[1], (float)amb[2]};
            for (int i = 0; i < lights; i++) {
                float d = dot3(n, dirs[i]);
                if (d > 0.0f) {
                    for (int ch = 0; ch < 3; ch++)
                        col[ch] += d * (float)s.light_colors[i][ch];
                }
            }
            // Only the upper limit needs a clamp, since ambient and the added terms are never
            // negative.
            v.r = col[0] > 255.0f ? 255.0f : col[0];
            v.g = col[1] > 255.0f ? 255.0f : col[1];
            v.b = col[2] > 255.0f ? 255.0f : col[2];
            if (texgen) {
                // Maps a dot product of -1 to 1 onto 0 to 32768, replacing the vertex's own
                // coordinates before the texture scale is applied.
                st[0] = (dot3(n, look_x) * 0.5f + 0.5f) * 32768.0f;
                st[1] = (dot3(n, look_y) * 0.5f + 0.5f) * 32768.0f;
            }
        } else {
            v.r = in.c[0];
            v.g = in.c[1];
            v.b = in.c[2];
        }
        v.a = in.c[3];
        // Five fraction bits are removed: a raw 64 at a scale of 1 is texel 2.
        v.s = st[0] * s.texture_scale_s / 32.0f;
        v.t = st[1] * s.texture_scale_t / 32.0f;
        // Fog takes the place of the vertex alpha. At or behind the eye the division has no useful
        // meaning, so the alpha stays.
        if (fog && v.w > 0.0f)
            v.a = clamp255((float)s.fog_offset + (float)s.fog_multiplier * (v.z / v.w));
    }
    gfx_vertex_load_finish(address, first, count);
}

void gfx_vertex_load_finish(uint64_t address, int first, int count)
{
    GfxState &s = gfx_machine.state;
    // Runs before the divisions below, so any change it makes to the slots reaches the screen
    // data.
    gfx_interp_vertex_load(address, first, count);
    for (int k = first; k < first + count; k++) {
        const GfxVertex &v = s.vertices[k];
        // A w of 0 gives infinities here. The triangle code tests w before using these values.
        s.vertex_screen[k][0] = v.x / v.w;
        s.vertex_screen[k][1] = v.y / v.w;
        s.vertex_screen[k][2] = 1.0f / v.w;
    }
    gfx_hud_vertex_load(address, first, count);
}

void gfx_set_vertex_word(uint32_t offset, uint32_t value)
{
    // The offset counts 40-byte records: 60 is slot 1, field 20, its texture coordinates.
    GfxVertex &v = gfx_machine.state.vertices[(offset / 40) & 15];
    switch (offset % 40) {
    case 20:
        // Written as final texels with no texture scale: 0x0040FFE0 sets s to 2 and t to -1.
        v.s = (float)(int16_t)(value >> 16) / 32.0f;
        v.t = (float)(int16_t)value / 32.0f;
        break;
    case 16:
        v.r = (float)(value >> 24);
        v.g = (float)((value >> 16) & 0xFF);
        v.b = (float)((value >> 8) & 0xFF);
        v.a = (float)(value & 0xFF);
        break;
    default:
        // Other fields are ignored and not recorded, so positions and the stored screen data still
        // agree.
        return;
    }
    gfx_interp_record_vertex_change(offset, value);
}
