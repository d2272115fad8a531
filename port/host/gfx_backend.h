// What the display-list interpreter hands a renderer, and two stand-ins: a
// recording back end (for tests and tools) and a null back end (draws nothing).
#pragma once

#include "port/host/gfx_state.h"

#include <cstdint>
#include <vector>

// A vertex as the software triangle takes it: screen x, y, depth, q = 1 / w,
// then s, t, red, green, blue, alpha each multiplied by q.
struct GfxSwVertex {
    float x, y, z, q;
    float s, t, r, g, b, a;
};

// A vertex of a screen polygon: screen x, y, depth, clip w, s, t and colour.
struct GfxScreenVertex {
    float x, y, z, w;
    float s, t, r, g, b, a;
};

// A clipped texture rectangle: the integer box [x0, x1) x [y0, y1), the
// unclipped upper-left corner and the s, t there, the s, t at (x0, y0), the
// steps, tile and flip. When flipped, s follows y and t follows x.
struct GfxTexRect {
    int x0, y0, x1, y1;
    float ulx, uly;
    float s, t;
    float s0, t0;
    float dsdx, dtdy;
    int tile;
    int flip;
};

// Every entry may be null (nothing happens). `flat`, when not null, is an
// RGBA shade (0..255) used for every pixel instead of the interpolated one.
struct GfxBackend {
    const char *name;
    bool opengl;  // reported by the statistics as "OpenGL", else "software"

    // Task brackets of the game's own pass.
    void (*task_begin)();
    void (*pass_end)();
    // Whether draws go to an OpenGL target for the current colour image;
    // false sends them to the software entries.
    bool (*select_target)();
    // The game set a texture image (main pass): it may be a picture the game
    // drew, which the renderer then copies back into game memory first.
    void (*texture_image)(uint64_t address);

    // Software entries.
    void (*sw_triangle)(const GfxSwVertex *a, const GfxSwVertex *b, const GfxSwVertex *c,
                        const float *flat);
    void (*sw_tex_rect)(const GfxTexRect *rect);
    void (*sw_fill_rect)(int x0, int y0, int x1, int y1, int cycle_type);
    void (*sw_clear_depth)(int x0, int y0, int x1, int y1);

    // OpenGL target entries.
    void (*gl_triangles)(const GfxScreenVertex *v, int count, const float *flat);
    void (*gl_tex_rect)(const GfxTexRect *rect);
    void (*gl_fill_rect)(int x0, int y0, int x1, int y1);
    void (*gl_clear_depth)(int x0, int y0, int x1, int y1);
    void (*gl_clear_rect)(int x0, int y0, int x1, int y1);
};

// The back end the interpreter draws with; null means the null back end.
void gfx_backend_set(const GfxBackend *backend);
const GfxBackend *gfx_backend();

// Draws nothing and reports no target.
extern const GfxBackend gfx_null_backend;

// One recorded call, in the order the interpreter made them.
enum GfxRecordKind {
    GFX_REC_SW_TRIANGLE,
    GFX_REC_SW_TEX_RECT,
    GFX_REC_SW_FILL_RECT,
    GFX_REC_SW_CLEAR_DEPTH,
    GFX_REC_GL_TRIANGLES,
    GFX_REC_GL_TEX_RECT,
    GFX_REC_GL_FILL_RECT,
    GFX_REC_GL_CLEAR_DEPTH,
    GFX_REC_GL_CLEAR_RECT,
    GFX_REC_TEXTURE_IMAGE,
};

struct GfxRecord {
    GfxRecordKind kind;
    int count;                    // vertices: 3 for a software triangle
    float v[8][10];               // GfxSwVertex or GfxScreenVertex fields in order
    bool has_flat;
    float flat[4];
    GfxTexRect rect;              // texture rectangles
    int box[4];                   // fill and clear boxes
    int cycle_type;               // software fill
    uint64_t address;             // texture image
    GfxState state;               // the state the call saw
};

// The recording back end keeps every call in gfx_record_calls().
extern const GfxBackend gfx_record_backend;
// Empties the record; `targets` makes select_target report a target, so that
// draws take the OpenGL entries.
void gfx_record_reset(bool targets);
const std::vector<GfxRecord> &gfx_record_calls();
