/*
 * Keeps the active back end and defines two: a null one without functions, and one that records.
 * Each recording function that draws or sets a texture image appends a GfxRecord with its
 * arguments and a copy of gfx_machine.state, so the calls a list made can be read afterwards. To
 * use it, select it with gfx_backend_set, empty the log with gfx_record_reset, run the list, then
 * read gfx_record_calls.
 */
#include "port/host/gfx_backend.h"

#include <cstring>

namespace {

struct GfxRecordState {
    std::vector<GfxRecord> calls;
    bool targets = false;
};
GfxRecordState record;
const GfxBackend *active_backend = &gfx_null_backend;

GfxRecord &record_new(GfxRecordKind kind)
{
    // The record is zeroed first, so fields a caller doesn't set read as 0. The reference is good
    // only until the next record is added, as the vector may move its contents.
    GfxRecord &r = record.calls.emplace_back();
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    r.state = gfx_machine.state;
    return r;
}

void record_flat(GfxRecord &r, const float *flat)
{
    if (flat) {
        r.has_flat = true;
        std::memcpy(r.flat, flat, sizeof r.flat);
    }
}

void record_box(GfxRecordKind kind, int x0, int y0, int x1, int y1, int cycle_type)
{
    GfxRecord &r = record_new(kind);
    r.box[0] = x0;
    r.box[1] = y0;
    r.box[2] = x1;
    r.box[3] = y1;
    r.cycle_type = cycle_type;
}

bool record_select_target() { return record.targets; }

void record_texture_image(uint64_t address)
{
    record_new(GFX_REC_TEXTURE_IMAGE).address = address;
}

void record_sw_triangle(const GfxSwVertex *a, const GfxSwVertex *b, const GfxSwVertex *c,
                        const float *flat)
{
    static_assert(sizeof(GfxSwVertex) == sizeof(float[10]));
    GfxRecord &r = record_new(GFX_REC_SW_TRIANGLE);
    r.count = 3;
    std::memcpy(r.v[0], a, sizeof r.v[0]);
    std::memcpy(r.v[1], b, sizeof r.v[1]);
    std::memcpy(r.v[2], c, sizeof r.v[2]);
    record_flat(r, flat);
}

void record_gl_triangles(const GfxScreenVertex *v, int count, const float *flat)
{
    static_assert(sizeof(GfxScreenVertex) == sizeof(float[10]));
    GfxRecord &r = record_new(GFX_REC_GL_TRIANGLES);
    // At most 8 vertices are kept: a call with 10 is stored as 8, and count says so.
    r.count = count < 8 ? count : 8;
    std::memcpy(r.v, v, sizeof r.v[0] * r.count);
    record_flat(r, flat);
}

void record_sw_tex_rect(const GfxTexRect *rect) { record_new(GFX_REC_SW_TEX_RECT).rect = *rect; }
void record_gl_tex_rect(const GfxTexRect *rect) { record_new(GFX_REC_GL_TEX_RECT).rect = *rect; }

void record_sw_fill_rect(int x0, int y0, int x1, int y1, int cycle_type)
{
    record_box(GFX_REC_SW_FILL_RECT, x0, y0, x1, y1, cycle_type);
}
void record_sw_clear_depth(int x0, int y0, int x1, int y1)
{
    record_box(GFX_REC_SW_CLEAR_DEPTH, x0, y0, x1, y1, 0);
}
void record_gl_fill_rect(int x0, int y0, int x1, int y1)
{
    record_box(GFX_REC_GL_FILL_RECT, x0, y0, x1, y1, 0);
}
void record_gl_clear_depth(int x0, int y0, int x1, int y1)
{
    record_box(GFX_REC_GL_CLEAR_DEPTH, x0, y0, x1, y1, 0);
}
void record_gl_clear_rect(int x0, int y0, int x1, int y1)
{
    record_box(GFX_REC_GL_CLEAR_RECT, x0, y0, x1, y1, 0);
}

}  // namespace

// All functions here are null, so callers must test a pointer before they call through it.
const GfxBackend gfx_null_backend = {
    "null", false, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

const GfxBackend gfx_record_backend = {
    "record", false, nullptr, nullptr, record_select_target, record_texture_image,
    record_sw_triangle, record_sw_tex_rect, record_sw_fill_rect, record_sw_clear_depth,
    record_gl_triangles, record_gl_tex_rect, record_gl_fill_rect, record_gl_clear_depth,
    record_gl_clear_rect,
};

void gfx_backend_set(const GfxBackend *backend)
{
    // Null selects the null back end, so gfx_backend never returns null. Only the pointer is kept,
    // so the back end must outlive its use.
    active_backend = backend ? backend : &gfx_null_backend;
}

const GfxBackend *gfx_backend() { return active_backend; }

void gfx_record_reset(bool targets)
{
    record.calls.clear();
    record.targets = targets;
}

// This is a live view, not a copy: later recorded calls and gfx_record_reset change it.
const std::vector<GfxRecord> &gfx_record_calls() { return record.calls; }
