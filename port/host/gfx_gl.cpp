/*
 * Collects the interpreter's primitives as vertices grouped into batches of equal draw state, and
 * draws them into one OpenGL target per colour image. For each primitive, select_target picks the
 * target, gfx_gl_update_state finds or builds the state, and the vertices are appended; a state
 * change closes the batch. gfx_gl_flush uploads the vertices once and draws the batches in order.
 * It has to run before clears, read-backs, pass changes and target creation. During the game's own
 * pass states can be recorded by index, so that in-between passes reuse them. All of this shares
 * the single `gl` object and a cache of GL bindings.
 */
#include "port/host/gfx_gl.h"

#include "port/host/gfx.h"
#include "port/host/gfx_interp.h"
#include "port/host/gfx_sw.h"
#include "port/host/pack_texture.h"
#include "port/host/perf.h"
#include "port/host/port.h"
#include "port/host/rdp.h"
#include "port/host/tmem.h"

#include <epoxy/gl.h>

#include <cstring>
#include <vector>

namespace {

// Size of a target's picture in game memory: 320 by 240 at two bytes a pixel, 153600 bytes.
constexpr int GL_IMAGE_BYTES = 320 * 240 * 2;
constexpr float GL_DECAL_BIAS = 0.0005f;
// Texture limits for primitives that need none, far outside any real coordinate.
constexpr float GL_OPEN_BOX = 1e9f;
// Lifts rectangle coordinates slightly above exact texel positions, so a small rounding error does
// not fall to the texel before.
constexpr float GL_RECT_NUDGE = 1.0f / 512.0f;
constexpr int GL_PERF_DRAWS = 8;
constexpr size_t GL_FIRST_VERTICES = 65536;
constexpr size_t GL_FIRST_BATCHES = 1024;
constexpr size_t GL_FIRST_RECORDED = 256;

// A range of gl.vertices with its own copy of the state, so later state changes do not affect it.
struct GlBatch {
    GlDrawState state;
    int32_t first, count;
};

// What a state build read: equal snapshots give equal records.
struct GlSnapshot {
    int32_t kind, tile;
    uint32_t othermode_h, othermode_l, combine_high, combine_low, geometry_mode, fill_color;
    uint8_t prim[4], env[4], blend[4], fog[4];
    uint32_t prim_lod, texture_on, texture_tile, levels;
    int32_t scissor[4];
    int32_t tmem_generation, tile_generation;  // a tile set without a load changes the texture too
    uint64_t color_image, depth_image;
};

// The GL bindings last made, so that equal ones are skipped (-1 unknown).
struct GlCache {
    int64_t framebuffer, viewport_w, viewport_h, scissor_on, scissor[4], color_mask;
    int64_t depth_test, depth_func, depth_mask, blend_mode, program, active_unit;
    int64_t texture[GL_UNITS];
};

struct Gl {
    GlTarget targets[GL_MAX_TARGETS];
    int target_count;
    GlTarget *current;
    // Colour image of the last select_target call. While it is unchanged, `current` is reused,
    // even when that is null.
    uint64_t seen_image;
    bool seen_valid;
    int pass;  // 0 the game's own, p + 1 in-between pass p

    GlDrawState state;
    bool state_valid;
    GlSnapshot snapshot;
    bool snapshot_valid;
    // The quickest check: same draw generation, kind and tile means that the state need not even
    // be snapshotted.
    uint32_t built_generation;
    int built_kind, built_tile;
    bool built_valid;
    int replay;  // recorded state in use, -1 building

    std::vector<GlVertex> vertices;
    std::vector<GlBatch> batches;
    std::vector<GlDrawState> recorded;
    // Index in `vertices` where the open batch begins; whatever lies after it belongs to `state`.
    size_t batch_start;
    bool rebuild_replays;  // the task made targets or emptied the texture table

    uint32_t vertex_array, vertex_buffer;
    GlCache cache;
    GlCounters counters;
};
Gl gl;

// Compares raw bytes, padding included, so states are zeroed before they are filled and copied
// with memcpy.
bool gl_same(const GlDrawState &a, const GlDrawState &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void gl_forget_state()
{
    std::memset(&gl.state, 0, sizeof gl.state);
    gl.state_valid = false;
    gl.snapshot_valid = false;
    gl.built_valid = false;
}

// Ends the open batch: the vertices added since it began are drawn with the
// current state.
void gl_close_batch()
{
    size_t count = gl.vertices.size() - gl.batch_start;
    // Vertices without a target are skipped, because batch_start moves past them below.
    if (count > 0 && gl.state.target) {
        GlBatch b;
        std::memcpy(&b.state, &gl.state, sizeof b.state);
        b.first = (int32_t)gl.batch_start;
        b.count = (int32_t)count;
        gl.batches.push_back(b);
        // The target is marked when the batch closes, not when it is drawn. Code that tests
        // `drawn` must therefore close the open batch first.
        if (gl.pass == 0)
            gl.state.target->drawn = 1;
        else
            gl.state.target->pass_mask |= 1u << (gl.pass - 1);
    }
    gl.batch_start = gl.vertices.size();
}

void gl_bind_framebuffer(uint32_t framebuffer)
{
    if (gl.cache.framebuffer != framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.cache.framebuffer = framebuffer;
    }
}

// The framebuffer of a target for the current pass, made on first use.
uint32_t gl_pass_framebuffer(GlTarget *t)
{
    if (gl.pass == 0)
        return t->framebuffer;
    int p = gl.pass - 1;
    if (!t->pass_framebuffer[p]) {
        // Creating the framebuffer changes GL bindings behind the cache, so the cache is emptied.
        gfx_gl_pass_target(t, p);
        gfx_gl_invalidate_state();
    }
    return t->pass_framebuffer[p];
}

// The y here is GL's, counted from the bottom. The box is left alone while the test is off.
void gl_set_scissor(int on, int x, int y, int w, int h)
{
    if (gl.cache.scissor_on != on) {
        if (on)
            glEnable(GL_SCISSOR_TEST);
        else
            glDisable(GL_SCISSOR_TEST);
        gl.cache.scissor_on = on;
    }
    int64_t box[4] = {x, y, w, h};
    if (on && std::memcmp(box, gl.cache.scissor, sizeof box) != 0) {
        glScissor(x, y, w, h);
        std::memcpy(gl.cache.scissor, box, sizeof box);
    }
}

void gl_set_color_mask(int alpha)
{
    if (gl.cache.color_mask != alpha) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, alpha ? GL_TRUE : GL_FALSE);
        gl.cache.color_mask = alpha;
    }
}

void gl_set_depth_mask(int on)
{
    if (gl.cache.depth_mask != on) {
        glDepthMask(on ? GL_TRUE : GL_FALSE);
        gl.cache.depth_mask = on;
    }
}

void gl_set_depth(uint32_t flags)
{
    // Flag bit 0 compares and bit 1 writes. GL writes no depth while the depth test is disabled,
    // so a write without a compare enables the test with GL_ALWAYS.
    int test = flags != 0;
    if (gl.cache.depth_test != test) {
        if (test)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        gl.cache.depth_test = test;
    }
    if (test) {
        int func = (flags & 1) ? GL_LEQUAL : GL_ALWAYS;
        if (gl.cache.depth_func != func) {
            glDepthFunc((GLenum)func);
            gl.cache.depth_func = func;
        }
    }
    gl_set_depth_mask((flags & 2) != 0);
}

void gl_set_blend(int mode)
{
    if (gl.cache.blend_mode == mode)
        return;
    // Mode 0 overwrites. Mode 1 adds the shader's colour to the destination scaled by the shader's
    // alpha, so that alpha is the share of the old picture that stays. Other modes leave the
    // colour as it was, while depth can still change.
    if (mode == 0) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        if (mode == 1)
            glBlendFunc(GL_ONE, GL_SRC_ALPHA);
        else
            glBlendFunc(GL_ZERO, GL_ONE);
    }
    gl.cache.blend_mode = mode;
}

// Uniforms belong to a program, so the last value is kept per program. Until set_once is set the
// stored values mean nothing and the value is sent. The program must already be in use.
void gl_uniform4(GlProgram *p, int which, float *last, const float *value)
{
    if (!p->set_once || std::memcmp(last, value, 4 * sizeof(float)) != 0) {
        glUniform4fv(p->location[which], 1, value);
        std::memcpy(last, value, 4 * sizeof(float));
    }
}

void gl_uniform1(GlProgram *p, int which, float *last, float value)
{
    if (!p->set_once || *last != value) {
        glUniform1f(p->location[which], value);
        *last = value;
    }
}

// Sends the uniforms of a batch that differ from what its program holds.
void gl_uniforms(const GlDrawState &s)
{
    GlProgram *p = s.program;
    const GlView &v = gfx_gl_view();
    // Size of the picture in game pixels with both margins: a margin of 53 gives 426 by 240.
    float vp[2] = {(float)(320 + 2 * v.margin), 240.0f};
    if (!p->set_once || std::memcmp(vp, p->vp, sizeof vp) != 0) {
        glUniform2fv(p->location[GL_U_VP], 1, vp);
        std::memcpy(p->vp, vp, sizeof vp);
    }
    gl_uniform1(p, GL_U_ZBIAS, &p->zbias, s.depth_bias);
    gl_uniform4(p, GL_U_PRIM, p->prim, s.prim);
    gl_uniform4(p, GL_U_ENV, p->env, s.env);
    gl_uniform4(p, GL_U_BLEND, p->blend, s.blend);
    gl_uniform4(p, GL_U_FOG, p->fog, s.fog);
    gl_uniform1(p, GL_U_PRIMLOD, &p->primlod, s.prim_lod);
    // The remainder keeps the seed between 0 and 996, small enough to be exact as a float.
    gl_uniform1(p, GL_U_SEED, &p->seed, (float)(v.presents % 997));
    gl_uniform1(p, GL_U_LODSCALE, &p->lodscale, (float)v.scale);
    if (p->location[GL_U_LEVELS] >= 0 && (!p->set_once || p->levels != s.levels)) {
        glUniform1i(p->location[GL_U_LEVELS], s.levels);
        p->levels = s.levels;
    }
    int n = s.units;
    if (n > 0) {
        // Just the units in use are compared and sent.
        size_t a = sizeof(int32_t) * 4 * n, ul = sizeof(float) * 2 * n;
        if (!p->set_once || std::memcmp(p->tile_a, s.tile_a, a) != 0) {
            glUniform4iv(p->location[GL_U_TA], n, &s.tile_a[0][0]);
            std::memcpy(p->tile_a, s.tile_a, a);
        }
        if (!p->set_once || std::memcmp(p->tile_b, s.tile_b, a) != 0) {
            glUniform4iv(p->location[GL_U_TB], n, &s.tile_b[0][0]);
            std::memcpy(p->tile_b, s.tile_b, a);
        }
        if (!p->set_once || std::memcmp(p->tile_ul, s.tile_ul, ul) != 0) {
            glUniform2fv(p->location[GL_U_TUL], n, &s.tile_ul[0][0]);
            std::memcpy(p->tile_ul, s.tile_ul, ul);
        }
        if (p->key.high_res && (!p->set_once || std::memcmp(p->hd, s.hd_scale, sizeof(float) * n) != 0)) {
            glUniform1fv(p->location[GL_U_HD], n, s.hd_scale);
            std::memcpy(p->hd, s.hd_scale, sizeof(float) * n);
        }
    }
    p->set_once = 1;
}

void gl_draw_batch(const GlBatch &b)
{
    const GlDrawState &s = b.state;
    const GlView &v = gfx_gl_view();
    // Comes first because making a pass framebuffer can empty the binding cache, which the steps
    // below then refill.
    gl_bind_framebuffer(gl_pass_framebuffer(s.target));
    if (gl.cache.viewport_w != v.width || gl.cache.viewport_h != v.height) {
        glViewport(0, 0, v.width, v.height);
        gl.cache.viewport_w = v.width;
        gl.cache.viewport_h = v.height;
    }
    int left = s.scissor[0], right = s.scissor[1], top = s.scissor[2], bottom = s.scissor[3];
    // Left and right are already in target pixels, top and bottom still in game rows from the top.
    // At scale 4, rows 10 to 230 become y 40 and height 880.
    gl_set_scissor(1, left, (240 - bottom) * v.scale, right - left, (bottom - top) * v.scale);
    // Batches leave the target's alpha alone, because the shader's alpha serves blending.
    gl_set_color_mask(0);
    gl_set_depth(s.depth_flags);
    gl_set_blend(s.program->blend_mode);
    // Has to precede gl_uniforms, since glUniform acts on the program in use.
    if (gl.cache.program != s.program->program) {
        glUseProgram(s.program->program);
        gl.cache.program = s.program->program;
    }
    gl_uniforms(s);
    for (int i = 0; i < s.units; i++) {
        if (gl.cache.texture[i] == s.textures[i])
            continue;
        if (gl.cache.active_unit != i) {
            glActiveTexture(GL_TEXTURE0 + (GLenum)i);
            gl.cache.active_unit = i;
        }
        glBindTexture(GL_TEXTURE_2D, s.textures[i]);
        gl.cache.texture[i] = s.textures[i];
    }
    glDrawArrays(GL_TRIANGLES, b.first, b.count);
    gl.counters.draws++;
    gl.counters.vertices += (uint64_t)b.count;
    if (gl.pass > 0)
        s.target->pass_mask |= 1u << (gl.pass - 1);
}

void gl_take_snapshot(GlSnapshot *out, int kind, int tile)
{
    const GfxState &s = gfx_machine.state;
    // Snapshots are compared with memcmp, so no byte may be left unset.
    std::memset(out, 0, sizeof *out);
    out->kind = kind;
    out->tile = tile;
    out->othermode_h = s.othermode_h;
    out->othermode_l = s.othermode_l;
    out->combine_high = s.combine_high;
    out->combine_low = s.combine_low;
    out->geometry_mode = s.geometry_mode;
    out->fill_color = s.fill_color;
    std::memcpy(out->prim, s.prim_color, 4);
    std::memcpy(out->env, s.env_color, 4);
    std::memcpy(out->blend, s.blend_color, 4);
    std::memcpy(out->fog, s.fog_color, 4);
    out->prim_lod = s.prim_lod_frac;
    out->texture_on = (uint32_t)s.texture_on;
    out->texture_tile = (uint32_t)s.texture_tile;
    out->levels = (uint32_t)s.texture_levels;
    std::memcpy(out->scissor, s.scissor, sizeof out->scissor);
    out->tmem_generation = s.tmem_generation;
    out->tile_generation = s.tile_generation;
    out->color_image = s.color_image;
    out->depth_image = s.depth_image;
}

void gl_colour(float out[4], const uint8_t in[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = in[i] / 255.0f;
}

// The record a primitive of `kind` needs under the current state. A texture
// cache flush part way through can delete a texture an earlier unit took:
// the build then starts again.
void gl_build(GlDrawState *out, int kind, int tile)
{
    const GfxState &s = gfx_machine.state;
    const GlView &v = gfx_gl_view();
    // Kind 0 is a triangle, 1 a fill and 2 a texture rectangle. The flush counter is read before
    // the textures are fetched; if it has moved afterwards, the names gathered so far may be gone.
    for (;;) {
        uint64_t flushes = gl.counters.cache_flushes;
        std::memset(out, 0, sizeof *out);
        int cycle = rdp_cycle_type();
        bool textured = kind == 2 || (kind == 0 && s.texture_on);
        if (textured) {
            int first = kind == 2 ? tile : s.texture_tile;
            int units = 1;
            // Cycle types 0 and 1 can read a second texel. With texture LOD on, this count is
            // replaced by the levels plus 2, limited to GL_UNITS.
            if (cycle <= 1 && combiner_reads_texel1())
                units = 2;
            if (cycle <= 1 && rdp_texture_lod_on())
                units = s.texture_levels + 2 < GL_UNITS ? s.texture_levels + 2 : GL_UNITS;
            out->units = units;
            out->levels = s.texture_levels;
            for (int i = 0; i < units; i++) {
                // Units use consecutive tiles and wrap after tile 7: three units from tile 6 read
                // 6, 7 and 0.
                int t = (first + i) & 7;
                const TileDescriptor &d = s.tiles[t];
                out->textures[i] = gfx_gl_texture(t, &out->hd_scale[i]);
                int32_t a[4] = {d.shifts, d.shiftt, d.masks, d.maskt};
                // Tile corners have two fraction bits: uls 0 and lrs 124 give 31, the last texel
                // of a 32-wide tile.
                int32_t b[4] = {d.cms, d.cmt, (d.lrs - d.uls) >> 2, (d.lrt - d.ult) >> 2};
                std::memcpy(out->tile_a[i], a, sizeof a);
                std::memcpy(out->tile_b[i], b, sizeof b);
                out->tile_ul[i][0] = (float)d.uls / 4.0f;
                out->tile_ul[i][1] = (float)d.ult / 4.0f;
            }
        }
        if (gl.counters.cache_flushes != flushes)
            continue;
        bool high_res = false;
        for (int i = 0; i < out->units; i++)
            high_res = high_res || out->hd_scale[i] != 0.0f;
        out->program = gfx_gl_program(gfx_gl_shader_key(kind, high_res));
        out->target = gl.current;
        // Only triangles use depth; for rectangles the flags stay 0 from the memset.
        if (kind == 0) {
            uint32_t l = s.othermode_l;
            bool on = (s.geometry_mode & GFX_GEOM_ZBUFFER) && s.depth_image != 0;
            out->depth_flags = (on && (l & 0x10) ? 1u : 0u) | (on && (l & 0x20) ? 2u : 0u);
            // Mode 3 of this field is decal, drawn on a surface that is already there; the bias
            // separates the two.
            if (((l >> 10) & 3) == 3)
                out->depth_bias = GL_DECAL_BIAS;
        }
        int left = s.scissor[0], right = s.scissor[2];
        // A scissor over the full picture is widened to the margins. With margin 53 and scale 2, 0
        // to 320 becomes 0 to 852, the whole target width; a narrower one is just moved.
        if (left <= 0 && right >= 319 && v.margin > 0) {
            left = -v.margin;
            right = 320 + v.margin;
        }
        out->scissor[0] = (left + v.margin) * v.scale;
        out->scissor[1] = (right + v.margin) * v.scale;
        out->scissor[2] = s.scissor[1];
        out->scissor[3] = s.scissor[3];
        gl_colour(out->prim, s.prim_color);
        gl_colour(out->env, s.env_color);
        gl_colour(out->blend, s.blend_color);
        gl_colour(out->fog, s.fog_color);
        out->prim_lod = s.prim_lod_frac / 255.0f;
        return;
    }
}

void gl_make_current(const GlDrawState &next)
{
    if (gl.state_valid && gl_same(next, gl.state))
        return;
    // The waiting vertices belong to the old state, so the batch is closed before the state is
    // overwritten.
    gl_close_batch();
    std::memcpy(&gl.state, &next, sizeof next);
    gl.state_valid = true;
}

void gl_push(float x, float y, float z, float w, float s, float t, const float *c, const float *box)
{
    gl.vertices.push_back({x, y, z, w, s, t, c[0], c[1], c[2], c[3], box[0], box[1], box[2], box[3]});
}

const float open_box[4] = {-GL_OPEN_BOX, -GL_OPEN_BOX, GL_OPEN_BOX, GL_OPEN_BOX};

// The back end's entries: a target primitive updates the state first, and
// records it for the in-between passes while frame interpolation records.
void gl_entry_state(int kind, int tile)
{
    // Recording also updates the state. The index it returns is noted beside the primitive for
    // later replay.
    if (gfx_interp_recording())
        gfx_interp_note_gl_state(gfx_gl_record_state(kind, tile));
    else
        gfx_gl_update_state(kind, tile);
}

void gl_entry_triangles(const GfxScreenVertex *v, int count, const float *flat)
{
    gl_entry_state(0, 0);
    gfx_gl_triangles(v, count, flat);
}

void gl_entry_tex_rect(const GfxTexRect *rect)
{
    gl_entry_state(2, rect->tile & 7);
    gfx_gl_tex_rect(rect);
}

void gl_entry_fill_rect(int x0, int y0, int x1, int y1)
{
    gl_entry_state(1, 0);
    gfx_gl_fill_rect(x0, y0, x1, y1);
}

void gl_entry_task_begin()
{
    gfx_gl_task_begin();
}

void gl_entry_pass_end()
{
    gfx_gl_pass_end();
}

// Draws the stored scissor box of a clear at the current pass.
bool gl_clear_target(GlTarget *t, int x0, int y0, int x1, int y1)
{
    if (!t)
        return false;
    const GlView &v = gfx_gl_view();
    gl_bind_framebuffer(gl_pass_framebuffer(t));
    // glClear obeys the scissor, so this box limits the clear that follows. Adding the margin puts
    // x0 = -margin at the target's left edge.
    gl_set_scissor(1, (x0 + v.margin) * v.scale, (240 - y1) * v.scale, (x1 - x0) * v.scale, (y1 - y0) * v.scale);
    return true;
}

}  // namespace

// Entries are matched by position, so they must keep the order of GfxBackend's fields. The
// software entries stay filled in for images that are not a target.
const GfxBackend gfx_gl_backend = {
    "opengl", true, gl_entry_task_begin, gl_entry_pass_end, gfx_gl_select_target, gfx_gl_texture_read_back,
    gfx_sw_triangle, gfx_sw_tex_rect, gfx_sw_fill_rect, gfx_sw_clear_depth,
    gl_entry_triangles, gl_entry_tex_rect, gl_entry_fill_rect, gfx_gl_clear_depth, gfx_gl_clear_rect,
};

// Can run again: it first deletes the objects of an earlier run. A GL context has to be current.
void gfx_gl_draw_init(void)
{
    for (int i = 0; i < gl.target_count; i++)
        gfx_gl_target_delete(&gl.targets[i]);
    if (gl.vertex_buffer)
        glDeleteBuffers(1, &gl.vertex_buffer);
    if (gl.vertex_array)
        glDeleteVertexArrays(1, &gl.vertex_array);
    gl.target_count = 0;
    gl.current = nullptr;
    gl.seen_valid = false;
    gl.pass = 0;
    gl.replay = -1;
    gl.vertices.clear();
    gl.vertices.reserve(GL_FIRST_VERTICES);
    gl.batches.clear();
    gl.batches.reserve(GL_FIRST_BATCHES);
    gl.recorded.clear();
    gl.recorded.reserve(GL_FIRST_RECORDED);
    gl.batch_start = 0;
    // The program cache outlives the draw state: its count stays true.
    int programs = gl.counters.programs;
    gl.counters = GlCounters{};
    gl.counters.programs = programs;
    gl_forget_state();
    // Pack pictures and HD-text glyphs are found by the address their
    // texture was loaded from.
    if (pack_replaced_count() > 0 || port_settings.hd_text == 1)
        tmem_set_source_table(true);

    glGenVertexArrays(1, &gl.vertex_array);
    glGenBuffers(1, &gl.vertex_buffer);
    glBindVertexArray(gl.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, gl.vertex_buffer);
    // Position, texture coordinates, colour and texture limits: 14 floats, 56 bytes, in the order
    // gl_push writes them. A change to GlVertex has to be made here as well.
    const int sizes[4] = {4, 2, 4, 4};
    const size_t offsets[4] = {0, 16, 24, 40};
    for (int i = 0; i < 4; i++) {
        glEnableVertexAttribArray((GLuint)i);
        glVertexAttribPointer((GLuint)i, sizes[i], GL_FLOAT, GL_FALSE, sizeof(GlVertex),
                              reinterpret_cast<const void *>(offsets[i]));
    }
    gfx_gl_invalidate_state();
}

void gfx_gl_invalidate_state(void)
{
    // Filling with 0xFF bytes makes each field -1, so the next use of any setting is sent to GL.
    // Call this after code that changes GL bindings without going through the cache.
    std::memset(&gl.cache, 0xFF, sizeof gl.cache);
    if (gl.vertex_array) {
        // The vertex array and buffer are not in the cache, so they are bound again here.
        glBindVertexArray(gl.vertex_array);
        glBindBuffer(GL_ARRAY_BUFFER, gl.vertex_buffer);
    }
}

bool gfx_gl_select_target(void)
{
    const GfxState &s = gfx_machine.state;
    if (gl.seen_valid && s.color_image == gl.seen_image)
        return gl.current != nullptr;
    gl.seen_valid = true;
    gl.seen_image = s.color_image;
    // A new image can mean a new target, so the state has to be checked again in full.
    gl.built_valid = false;
    gl.snapshot_valid = false;
    // Only 16-bit images 320 wide that are not the depth image become targets; the rest go to the
    // software entries.
    if (s.color_size != 2 || s.color_width != 320 || s.color_image == s.depth_image || s.color_image == 0) {
        gl.current = nullptr;
        return false;
    }
    GlTarget *t = gfx_gl_find_target(s.color_image);
    if (!t) {
        // Waiting batches hold target pointers, so they are drawn before a target can be deleted
        // or moved.
        gfx_gl_flush();
        if (gl.target_count == GL_MAX_TARGETS) {
            GlTarget *oldest = &gl.targets[0];
            if (gl.state.target == oldest)
                gl_forget_state();
            gfx_gl_target_delete(oldest);
            // The array is kept in order of creation, so place 0 is the oldest and goes first.
            std::memmove(&gl.targets[0], &gl.targets[1], sizeof(GlTarget) * (GL_MAX_TARGETS - 1));
            gl.target_count--;
            // Targets moved down one place: records pointing at them are stale.
            gl_forget_state();
            gl.recorded.clear();
        }
        t = &gl.targets[gl.target_count++];
        std::memset(t, 0, sizeof *t);
        t->address = s.color_image;
        gfx_gl_target_storage(t, false);
        // The target starts with what game memory holds, so that drawing over part of the picture
        // keeps the rest.
        gfx_gl_upload_picture(t, s.color_image, 320);
        gfx_gl_invalidate_state();
        gl.counters.targets_created++;
        gl.rebuild_replays = true;
        if (port_log_level >= 1)
            port_log("gl: target %08lX\n", (unsigned long)s.color_image);
    }
    gl.current = t;
    return true;
}

// Tries the cheapest answer first: a recorded state, then an unchanged draw generation, then an
// equal snapshot, and last a full build. A replay index beyond the record also falls through to
// building.
void gfx_gl_update_state(int kind, int tile)
{
    if (gl.replay >= 0 && gl.replay < (int)gl.recorded.size()) {
        gl_make_current(gl.recorded[(size_t)gl.replay]);
        return;
    }
    if (gl.built_valid && gl.built_generation == gfx.draw_generation && gl.built_kind == kind &&
        gl.built_tile == tile && gl.state.target == gl.current)
        return;
    GlSnapshot snap;
    gl_take_snapshot(&snap, kind, tile);
    bool same = gl.snapshot_valid && std::memcmp(&snap, &gl.snapshot, sizeof snap) == 0 &&
                gl.state.target == gl.current;
    // Noted even when the snapshot is equal, so the next primitive of this generation stops at the
    // earlier check.
    gl.built_valid = true;
    gl.built_generation = gfx.draw_generation;
    gl.built_kind = kind;
    gl.built_tile = tile;
    if (same)
        return;
    gl.snapshot = snap;
    gl.snapshot_valid = true;
    GlDrawState next{};
    gl_build(&next, kind, tile);
    gl_make_current(next);
}

int gfx_gl_record_state(int kind, int tile)
{
    gfx_gl_update_state(kind, tile);
    if (gl.pass != 0)
        return gl.replay;
    // Only a state that differs from the last one is added: three triangles alike and then a fill
    // get the indices 0, 0, 0, 1.
    if (gl.recorded.empty() || !gl_same(gl.recorded.back(), gl.state))
        gl.recorded.push_back(gl.state);
    return (int)gl.recorded.size() - 1;
}

void gfx_gl_reset_record(void)
{
    gl.recorded.clear();
    gl.rebuild_replays = false;
}

// Recorded states name textures by GL name, so after a deletion they must not be replayed.
void gfx_gl_recorded_textures_gone(void) { gl.rebuild_replays = true; }

void gfx_gl_replay_state(int index)
{
    // Recorded states hold target pointers and texture names: a task that
    // made targets or deleted textures rebuilds.
    gl.replay = gl.rebuild_replays ? -1 : index;
}

// Fans the polygon like the software path. Adding the margin moves game x 0 to its place in the
// wide picture.
void gfx_gl_triangles(const GfxScreenVertex *v, int n, const float *flat)
{
    float margin = (float)gfx_gl_view().margin;
    for (int k = 1; k + 1 < n; k++) {
        const GfxScreenVertex *tri[3] = {&v[0], &v[k], &v[k + 1]};
        for (const GfxScreenVertex *p : tri) {
            const float colour[4] = {p->r, p->g, p->b, p->a};
            gl_push(p->x + margin, p->y, p->z, p->w, p->s, p->t, flat ? flat : colour, open_box);
        }
    }
}

void gfx_gl_quad(float x0, float y0, float x1, float y1, const float st[4][2], const float colour[4],
                 const float box[4])
{
    const float xs[6] = {x0, x1, x0, x1, x1, x0};
    const float ys[6] = {y0, y0, y1, y0, y1, y1};
    // Corners 0 to 3 are upper left, upper right, lower left and lower right; the two triangles
    // share the edge from 1 to 2.
    const int corner[6] = {0, 1, 2, 1, 3, 2};
    for (int i = 0; i < 6; i++)
        gl_push(xs[i], ys[i], 0.0f, 1.0f, st[corner[i]][0], st[corner[i]][1], colour, box);
}

void gfx_gl_fill_rect(int x0, int y0, int x1, int y1)
{
    float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (rdp_cycle_type() == 3) {
        // Fill colours are 5-5-5-1 pixels, taken here from the upper half of the word. Five bits
        // expand to eight by scaling: 31 gives 255, 16 gives 131.
        uint32_t c = gfx_machine.state.fill_color >> 16;
        colour[0] = (float)(((c >> 11) & 31) * 255 / 31);
        colour[1] = (float)(((c >> 6) & 31) * 255 / 31);
        colour[2] = (float)(((c >> 1) & 31) * 255 / 31);
        colour[3] = 255.0f;
    }
    float m = (float)gfx_gl_view().margin;
    const float st[4][2] = {};
    gfx_gl_quad((float)x0 + m, (float)y0, (float)x1 + m, (float)y1, st, colour, open_box);
}

void gfx_gl_tex_rect(const GfxTexRect *r)
{
    float w = (float)(r->x1 - r->x0), h = (float)(r->y1 - r->y0);
    // GL samples at pixel centres, so the corners start half a pixel early. With 4 pixels, s0 0
    // and step 1, s runs from -0.5 to 3.5 and the centres read 0, 1, 2 and 3.
    const float xsteps[2] = {-0.5f, w - 0.5f}, ysteps[2] = {-0.5f, h - 0.5f};
    float st[4][2];
    for (int corner = 0; corner < 4; corner++) {
        float dx = xsteps[corner & 1], dy = ysteps[corner >> 1];
        st[corner][0] = r->s0 + (r->flip ? dy : dx) * r->dsdx + GL_RECT_NUDGE;
        st[corner][1] = r->t0 + (r->flip ? dx : dy) * r->dtdy + GL_RECT_NUDGE;
    }
    // The texel centres the console reads: first and last pixel.
    float ns = r->flip ? h : w, nt = r->flip ? w : h;
    float s_last = r->s0 + (ns - 1.0f) * r->dsdx, t_last = r->t0 + (nt - 1.0f) * r->dtdy;
    // A negative step makes the last coordinate the smaller one, so the limits are sorted.
    const float box[4] = {
        (r->s0 < s_last ? r->s0 : s_last) + GL_RECT_NUDGE, (r->t0 < t_last ? r->t0 : t_last) + GL_RECT_NUDGE,
        (r->s0 > s_last ? r->s0 : s_last) + GL_RECT_NUDGE, (r->t0 > t_last ? r->t0 : t_last) + GL_RECT_NUDGE,
    };
    const float zero[4] = {};
    float m = (float)gfx_gl_view().margin;
    gfx_gl_quad((float)r->x0 + m, (float)r->y0, (float)r->x1 + m, (float)r->y1, st, zero, box);
}

void gfx_gl_clear_depth(int x0, int y0, int x1, int y1)
{
    // Earlier draws still need the old depth, so they are drawn before it is cleared.
    gfx_gl_flush();
    // In a depth fill the colour image is the depth image, for which select_target leaves no
    // current target; the first target is then used. With no targets nothing happens.
    GlTarget *t = gl.current ? gl.current : gl.target_count > 0 ? &gl.targets[0] : nullptr;
    if (!gl_clear_target(t, x0, y0, x1, y1))
        return;
    // glClear also obeys the depth mask, which the last batch may have left off.
    gl_set_depth_mask(1);
    glClear(GL_DEPTH_BUFFER_BIT);
}

void gfx_gl_clear_rect(int x0, int y0, int x1, int y1)
{
    gfx_gl_flush();
    if (!gl_clear_target(gl.current, x0, y0, x1, y1))
        return;
    // Here alpha is written too, so the cleared box ends up opaque; gl_draw_batch turns alpha
    // writes off again.
    gl_set_color_mask(1);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (gl.pass == 0)
        gl.current->drawn = 1;
    else
        gl.current->pass_mask |= 1u << (gl.pass - 1);
}

void gfx_gl_flush(void)
{
    gl_close_batch();
    if (!gl.batches.empty()) {
        perf_enter(GL_PERF_DRAWS);
        // One upload serves all batches, each drawing its range by `first`.
        glBindBuffer(GL_ARRAY_BUFFER, gl.vertex_buffer);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(gl.vertices.size() * sizeof(GlVertex)), gl.vertices.data(),
                     GL_STREAM_DRAW);
        for (const GlBatch &b : gl.batches)
            gl_draw_batch(b);
        perf_leave();
    }
    // The state stays valid, so later primitives can go on with it in a new batch.
    gl.vertices.clear();
    gl.batches.clear();
    gl.batch_start = 0;
}

void gfx_gl_texture_read_back(uint64_t address)
{
    // The open batch may be the only drawing a target has had.
    gl_close_batch();
    for (int i = 0; i < gl.target_count; i++) {
        GlTarget *t = &gl.targets[i];
        // An address anywhere inside the picture counts, not just its start. Targets not drawn
        // since their last read-back are skipped, as there is nothing new to copy.
        if (!t->drawn || address < t->address || address >= t->address + GL_IMAGE_BYTES)
            continue;
        gfx_gl_flush();
        gfx_gl_read_back(t);
        if (port_log_level >= 1)
            port_log("gl: texture from target %08lX: read back\n", (unsigned long)t->address);
    }
}

void gfx_gl_read_back(GlTarget *t)
{
    const GlView &v = gfx_gl_view();
    std::vector<uint8_t> pixels((size_t)v.width * v.height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t->framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, v.width, v.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // The read binding was changed outside the cache.
    gfx_gl_invalidate_state();
    uint8_t *image = (uint8_t *)(uintptr_t)t->address;
    for (int y = 0; y < 240; y++) {
        // GL rows start at the bottom, and the pixel in the middle of each scaled block is taken.
        // At scale 2 and height 480, game row 0 reads row 478.
        int row = v.height - 1 - y * v.scale - v.scale / 2;
        for (int x = 0; x < 320; x++) {
            // Skips the left margin: only the 320 game columns are copied back.
            int col = (v.margin + x) * v.scale + v.scale / 2;
            const uint8_t *p = &pixels[((size_t)row * v.width + col) * 4];
            // Packs to 5-5-5-1 with the alpha bit set, then stores the high byte first, the
            // console's byte order.
            uint32_t c = (uint32_t)(p[0] >> 3) << 11 | (uint32_t)(p[1] >> 3) << 6 | (uint32_t)(p[2] >> 3) << 1 | 1;
            image[(y * 320 + x) * 2] = (uint8_t)(c >> 8);
            image[(y * 320 + x) * 2 + 1] = (uint8_t)c;
        }
    }
    // Cleared so that the same picture is not copied again until something new is drawn.
    t->drawn = 0;
}

void gfx_gl_task_begin(void)
{
    // The image address may repeat from the last task, so the first primitive has to look its
    // target up again.
    gl.seen_valid = false;
    gl.replay = -1;
    gl.current = nullptr;
    gl_forget_state();
}

void gfx_gl_pass_begin(int pass)
{
    // Flushed before the pass number changes, or waiting vertices would land in the new pass's
    // framebuffer.
    gfx_gl_flush();
    gl_forget_state();
    gl.replay = -1;
    gl.pass = pass + 1;
    gl.seen_valid = false;
}

void gfx_gl_pass_end(void)
{
    gfx_gl_flush();
    gl_forget_state();
    // Copies the drawn pictures to game memory when the view asks for it, and only after the
    // game's own pass; in-between pictures stay in GL.
    if (gl.pass == 0 && gfx_gl_view().readback) {
        for (int i = 0; i < gl.target_count; i++) {
            if (gl.targets[i].drawn)
                gfx_gl_read_back(&gl.targets[i]);
        }
    }
}

// Reads and clears in one step: bit p means pass p drew into this target, so 5 stands for passes 0
// and 2. An unknown address gives 0.
uint32_t gfx_gl_take_pass_mask(uint64_t address)
{
    GlTarget *t = gfx_gl_find_target(address);
    if (!t)
        return 0;
    uint32_t mask = t->pass_mask;
    t->pass_mask = 0;
    return mask;
}

int gfx_gl_target_count(void) { return gl.target_count; }

// The index must be below gfx_gl_target_count(). The pointer goes stale when a full table drops
// its oldest target and moves the others down.
GlTarget *gfx_gl_target_at(int index) { return &gl.targets[index]; }

// Matches the start address exactly, unlike the range test in gfx_gl_texture_read_back.
GlTarget *gfx_gl_find_target(uint64_t address)
{
    for (int i = 0; i < gl.target_count; i++) {
        if (gl.targets[i].address == address)
            return &gl.targets[i];
    }
    return nullptr;
}

// Returns the live counters, which gl_build also reads to notice a texture cache flush; resetting
// them in the middle of a build would mislead it.
GlCounters &gfx_gl_counters(void) { return gl.counters; }
