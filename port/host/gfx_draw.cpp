/*
 * Turns triangles, lines and rectangles from the display list into clipped screen shapes and hands
 * them to the current back end. Triangles and lines read the vertex slots left by a vertex load,
 * are clipped in clip space, pass through viewport_transform and meet in draw_polygon. Rectangles
 * are decoded from command words and cut to the scissor as boxes. In each path begin_target
 * decides between the OpenGL and the software entries. Along the way the code updates the shared
 * gfx record (triangle count, covered pixels) and applies HUD shifts and wide margins.
 */
#include "port/host/gfx_draw.h"

#include "port/host/gfx.h"
#include "port/host/gfx_hud.h"
#include "port/host/gfx_interp.h"
#include "port/host/gfx_model_icon.h"
#include "port/host/gfx_wide.h"
#include "port/host/rdp.h"
#include "port/host/tmem.h"

#include <cmath>

namespace {

constexpr int MAX_POLYGON = 8;  // a triangle clipped against two planes has at most 5
// Polygons are cut at this w rather than at 0, so 1 / w of a clipped vertex stays finite, at most
// about 1000.
constexpr float NEAR_W = 0.001f;

// Whether a software wide copy is the current target.
bool wide_current() { return gfx_wide.target != nullptr; }

// Shade used when GFX_GEOM_SHADE is off. It has static storage, so flat_color can return it
// without the caller's buffer.
const float opaque_black[4] = {0.0f, 0.0f, 0.0f, 255.0f};

// Blackens a box in the side margins: through the wide copy for software, through the optional
// clear entry for a target.
void clear_margin(bool target, int x0, int y0, int x1, int y1)
{
    const GfxBackend *be = gfx_backend();
    if (!target)
        gfx_wide_clear_margin(x0, y0, x1, y1);
    else if (be->gl_clear_rect)
        be->gl_clear_rect(x0, y0, x1, y1);
}

// A back end without select_target counts as having no target, so its draws take the software
// entries.
bool begin_target()
{
    const GfxBackend *be = gfx_backend();
    return be->select_target && be->select_target();
}

// The flat shade of a primitive, or null when it is smooth shaded.
const float *flat_color(int slot, float out[4])
{
    // The result may point into `out`, so the caller's buffer has to live until the draw is done.
    const GfxState &s = gfx_machine.state;
    uint32_t g = s.geometry_mode;
    if ((g & GFX_GEOM_SHADE) && (g & GFX_GEOM_SHADING_SMOOTH))
        return nullptr;
    if (!(g & GFX_GEOM_SHADE))
        return opaque_black;
    const GfxVertex &v = s.vertices[slot];
    out[0] = v.r;
    out[1] = v.g;
    out[2] = v.b;
    out[3] = v.a;
    return out;
}

// True when the culling mode drops a polygon of this signed area.
bool culled(float cross)
{
    uint32_t g = gfx_machine.state.geometry_mode;
    return ((g & GFX_GEOM_CULL_FRONT) && cross < 0.0f) || ((g & GFX_GEOM_CULL_BACK) && cross > 0.0f);
}

// Needs a non-zero w. Both draw paths ensure it, since vertices below NEAR_W are clipped away
// first.
void to_sw(const GfxScreenVertex &v, GfxSwVertex *out)
{
    float q = 1.0f / v.w;
    *out = {v.x, v.y, v.z, q, v.s * q, v.t * q, v.r * q, v.g * q, v.b * q, v.a * q};
}

float lerp(float a, float b, float f) { return a + f * (b - a); }

// Treats the vertex as ten consecutive floats starting at x, so fields must not be reordered or
// inserted without changing this loop. Each element is read before it is written, so `out` may be
// p or q, as draw_line relies on.
void lerp_vertex(const GfxVertex &p, const GfxVertex &q, float f, GfxVertex *out)
{
    const float *a = &p.x, *b = &q.x;
    float *o = &out->x;
    for (int i = 0; i < 10; i++)
        o[i] = lerp(a[i], b[i], f);
}

// Signed distance from a clip plane: zero or more is inside, so a vertex exactly on the plane is
// kept.
float plane_distance(const GfxVertex &v, int plane) { return plane == 0 ? v.w - NEAR_W : v.z + v.w; }

// Whether a polygon's screen vertices serve anything: the back end draws or
// counts it, or its covered pixels are counted. Without, clipping and the
// viewport are skipped.
bool screen_wanted()
{
    const GfxBackend *be = gfx_backend();
    return be->sw_triangle || be->gl_triangles || (gfx.coverage_wanted && !gfx.in_between);
}

// Coverage, wide stretching and the draw of a screen polygon (steps shared by
// triangles and lines).
void draw_polygon(GfxScreenVertex *v, int count, const float *flat, bool target)
{
    const GfxBackend *be = gfx_backend();
    // Coverage is counted on the projected vertices, before the stretch is given them to widen.
    if (!gfx.in_between && gfx.coverage_wanted)
        polygon_coverage(v, count);
    if (gfx_wide.margin > 0 && (target || wide_current()))
        gfx_stretch_full_width(v, count);
    if (target) {
        if (be->gl_triangles)
            be->gl_triangles(v, count, flat);
        return;
    }
    // Without a target or a wide copy, an in-between pass has nowhere of its own to draw, so the
    // polygon stops here after the counting above.
    if (gfx.in_between && !wide_current())
        return;
    if (!be->sw_triangle)
        return;
    GfxSwVertex sw[MAX_POLYGON];
    for (int i = 0; i < count; i++)
        to_sw(v[i], &sw[i]);
    // Fans the convex polygon from vertex 0: five vertices give the triangles 0 1 2, 0 2 3 and 0 3
    // 4.
    for (int i = 1; i + 1 < count; i++)
        be->sw_triangle(&sw[0], &sw[i], &sw[i + 1], flat);
}

// Draws a line as a screen quad. The ends are clipped, projected, then pushed apart at right
// angles to the line by half its width. Lines are neither culled nor shifted for the HUD.
void draw_line(int a, int b, int width, int flag)
{
    const GfxState &s = gfx_machine.state;
    gfx_interp_record_triangle(a, b, width, flag);
    gfx.triangles++;
    if (gfx.level_cell || !screen_wanted())
        return;
    float flat_buf[4];
    const float *flat = flat_color((flag & 0x7F) == 1 ? b : a, flat_buf);
    GfxVertex e[2] = {s.vertices[a], s.vertices[b]};
    // Each plane can drop the line or move one end onto the plane. The second plane works on the
    // ends the first one left.
    for (int plane = 0; plane < 2; plane++) {
        float d0 = plane_distance(e[0], plane), d1 = plane_distance(e[1], plane);
        if (d0 < 0.0f && d1 < 0.0f)
            return;
        // The fraction runs from the outside end: distances -1 and 3 give -1 / -4 = 0.25, a
        // quarter of the way to the inside end.
        if (d0 < 0.0f)
            lerp_vertex(e[0], e[1], d0 / (d0 - d1), &e[0]);
        else if (d1 < 0.0f)
            lerp_vertex(e[1], e[0], d1 / (d1 - d0), &e[1]);
    }
    GfxScreenVertex p[2];
    viewport_transform(&e[0], 1.0f / e[0].w, &p[0]);
    viewport_transform(&e[1], 1.0f / e[1].w, &p[1]);
    // Half the width in pixels: a width byte of 1 gives (0.5 + 1.5) * 0.5 = 1, so the line is 2
    // pixels wide.
    float h = ((float)width * 0.5f + 1.5f) * 0.5f;
    float dx = p[1].x - p[0].x, dy = p[1].y - p[0].y;
    float len = std::sqrt(dx * dx + dy * dy);
    // Fallback offset for ends that coincide on screen, where dividing by the length would fail.
    float nx = h, ny = 0.0f;
    if (len >= 0.0001f) {
        nx = -dy / len * h;
        ny = dx / len * h;
    }
    // The corners go round the quad (a, b, b, a), so the fan in draw_polygon splits it into two
    // triangles that do not overlap.
    GfxScreenVertex quad[4] = {p[0], p[1], p[1], p[0]};
    quad[0].x += nx, quad[0].y += ny;
    quad[1].x += nx, quad[1].y += ny;
    quad[2].x -= nx, quad[2].y -= ny;
    quad[3].x -= nx, quad[3].y -= ny;
    draw_polygon(quad, 4, flat, begin_target());
}

}  // namespace

// Walks the edges in order, keeping inside vertices and adding a crossing point where an edge
// changes side. A convex input gains at most one vertex, so a triangle has up to 4 after one plane
// and 5 after two. `out` must not be `in`, whose vertices are still being read.
int clip_polygon(const GfxVertex *in, int count, GfxVertex *out, int plane)
{
    int n = 0;
    for (int i = 0; i < count; i++) {
        const GfxVertex &p = in[i], &q = in[(i + 1) % count];
        float b = plane_distance(p, plane), a = plane_distance(q, plane);
        if (b >= 0.0f)
            out[n++] = p;
        // The signs differ here, so b - a cannot be zero.
        if ((b < 0.0f) != (a < 0.0f))
            lerp_vertex(p, q, b / (b - a), &out[n++]);
    }
    return n;
}

// Viewport entries 0 and 1 are the x and y scales, 3 and 4 the centre. The y term is subtracted
// because screen y grows downwards, and z / w from -1 to 1 becomes depth 0 to 1. Attributes are
// copied undivided; to_sw multiplies them by q later.
void viewport_transform(const GfxVertex *v, float inv_w, GfxScreenVertex *out)
{
    const float *vp = gfx_machine.state.viewport;
    out->x = vp[3] + v->x * inv_w * vp[0];
    out->y = vp[4] - v->y * inv_w * vp[1];
    out->z = v->z * inv_w * 0.5f + 0.5f;
    out->w = v->w;
    out->s = v->s;
    out->t = v->t;
    out->r = v->r;
    out->g = v->g;
    out->b = v->b;
    out->a = v->a;
}

void polygon_coverage(const GfxScreenVertex *v, int count)
{
    const int32_t *sc = gfx_machine.state.scissor;
    float sum = 0.0f;
    float x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    for (int i = 0; i < count; i++) {
        const GfxScreenVertex &p = v[i], &q = v[(i + 1) % count];
        // Shoelace sum: twice the signed area once all edges are added, whichever way the polygon
        // winds.
        sum += p.x * q.y - q.x * p.y;
        x0 = std::fmin(x0, p.x), x1 = std::fmax(x1, p.x);
        y0 = std::fmin(y0, p.y), y1 = std::fmax(y1, p.y);
    }
    x0 = std::fmax(x0, (float)sc[0]), y0 = std::fmax(y0, (float)sc[1]);
    x1 = std::fmin(x1, (float)sc[2]), y1 = std::fmin(y1, (float)sc[3]);
    if (x1 <= x0 || y1 <= y0)
        return;
    // An estimate for a partly scissored polygon: an area of 100 pixels whose clipped box holds 60
    // counts as 60.
    float area = std::fabs(sum) * 0.5f, box = (x1 - x0) * (y1 - y0);
    gfx.covered += area < box ? area : box;
}

void gfx_draw_triangle(int a, int b, int c, int flag)
{
    if (flag & 0x80) {
        draw_line(a, b, c, flag);
        return;
    }
    GfxState &s = gfx_machine.state;
    if (s.texture_on && gfx_model_icon_triangle(a, b, c))
        return;
    // Recorded and counted before culling, so the record and the count include triangles that are
    // dropped below.
    gfx_interp_record_triangle(a, b, c, flag);
    gfx.triangles++;
    float flat_buf[4];
    // The low flag values choose the vertex that gives the flat shade: 1 takes b, 2 takes c,
    // others a.
    const float *flat = flat_color(flag == 1 ? b : flag == 2 ? c : a, flat_buf);
    const GfxVertex *v[3] = {&s.vertices[a], &s.vertices[b], &s.vertices[c]};
    bool cull = s.geometry_mode & (GFX_GEOM_CULL_FRONT | GFX_GEOM_CULL_BACK);
    bool cull_later = false;
    if (cull) {
        // The stored x / w and y / w give a usable winding only in front of the eye. With a w of
        // zero or less the test waits until clipping has removed that part; such a triangle is
        // sure to enter the clip branch, as its w is below NEAR_W.
        if (v[0]->w > 0.0f && v[1]->w > 0.0f && v[2]->w > 0.0f) {
            const float *p0 = s.vertex_screen[a], *p1 = s.vertex_screen[b], *p2 = s.vertex_screen[c];
            float cross = (p2[1] - p0[1]) * (p1[0] - p0[0]) - (p2[0] - p0[0]) * (p1[1] - p0[1]);
            if (culled(cross))
                return;
        } else {
            cull_later = true;
        }
    }
    if (gfx.level_cell || !screen_wanted())
        return;
    GfxScreenVertex screen[MAX_POLYGON];
    int count = 3;
    bool clip = false;
    for (const GfxVertex *p : v)
        clip = clip || p->w - NEAR_W < 0.0f || p->z + p->w < 0.0f;
    if (clip) {
        GfxVertex poly[MAX_POLYGON] = {*v[0], *v[1], *v[2]}, tmp[MAX_POLYGON];
        // The w plane comes first; the z plane then reads tmp and writes back to poly.
        count = clip_polygon(poly, 3, tmp, 0);
        if (count < 3)
            return;
        count = clip_polygon(tmp, count, poly, 1);
        if (count < 3)
            return;
        if (cull_later) {
            float area = 0.0f;
            for (int i = 0; i < count; i++) {
                const GfxVertex &p = poly[i], &q = poly[(i + 1) % count];
                // Twice the signed area in divided coordinates, the same measure as the cross
                // product above but for the clipped shape.
                area += (p.x / p.w) * (q.y / q.w) - (p.y / p.w) * (q.x / q.w);
            }
            if (culled(area))
                return;
        }
        for (int i = 0; i < count; i++)
            viewport_transform(&poly[i], 1.0f / poly[i].w, &screen[i]);
    } else {
        int slots[3] = {a, b, c};
        // No vertex was outside, so the 1 / w stored by the vertex load can be used instead of a
        // new division.
        for (int i = 0; i < 3; i++)
            viewport_transform(v[i], s.vertex_screen[slots[i]][2], &screen[i]);
    }
    bool target = begin_target();
    if (gfx_hud_active() && (target || wide_current())) {
        float shift = gfx_hud_triangle_shift(a, b, c);
        for (int i = 0; i < count; i++)
            screen[i].x += shift;
    }
    draw_polygon(screen, count, flat, target);
}

void gfx_cmd_tex_rect(uint32_t w0, uint32_t w1, uint32_t w1_st, uint32_t w1_steps, int flipped)
{
    if (gfx_model_icon_tex_rect(w0, w1))
        return;
    gfx_record_rect(5, w0, w1, w1_st, w1_steps, flipped);
    const GfxState &s = gfx_machine.state;
    const int32_t *sc = s.scissor;
    bool copy = rdp_cycle_type() == 2;
    // Corners are 10.2 fixed point: the upper left is in w1, the lower right in w0. A field of 50
    // is 12.5 pixels.
    float rect[4] = {
        (float)((w1 >> 12) & 0xFFF) / 4.0f, (float)(w1 & 0xFFF) / 4.0f,
        (float)((w0 >> 12) & 0xFFF) / 4.0f, (float)(w0 & 0xFFF) / 4.0f,
    };
    GfxTexRect r;
    // Start coordinates have 5 fraction bits and steps have 10, all signed: a step word of 0x0400
    // is one texel per pixel.
    r.s = (float)(int16_t)(w1_st >> 16) / 32.0f;
    r.t = (float)(int16_t)w1_st / 32.0f;
    r.dsdx = (float)(int16_t)(w1_steps >> 16) / 1024.0f;
    r.dtdy = (float)(int16_t)w1_steps / 1024.0f;
    r.tile = (int)((w1 >> 24) & 7);
    r.flip = flipped;
    // Copy mode includes the last row and column, and its s step covers four pixels, so a raw step
    // of 4 becomes 1 per pixel.
    if (copy) {
        rect[2] += 1.0f;
        rect[3] += 1.0f;
        r.dsdx /= 4.0f;
    }
    gfx_interp_rect(gfx_interp_tex_rect_key(w0, w1, w1_st, w1_steps, flipped), rect);
    int margin = gfx_wide.margin;
    float left = (float)sc[0], right = (float)sc[2];
    float shift = 0.0f;
    bool shifted = gfx_hud_active() && gfx_hud_rect_shift(&shift);
    if (shifted) {
        // The move is rounded so that the left edge lands on a whole pixel; both sides move by the
        // same amount and the width is kept.
        float moved = std::floor(rect[0] + shift) - rect[0];
        rect[0] += moved;
        rect[2] += moved;
        // A shifted rectangle may enter the margins, but only when the scissor spans the full
        // picture; a narrower scissor still cuts it.
        if (sc[0] <= 0 && sc[2] >= 319 && margin >= 1) {
            left = (float)-margin;
            right = (float)(320 + margin);
        }
    }
    r.ulx = rect[0];
    r.uly = rect[1];
    r.x0 = (int)std::fmax(rect[0], left);
    r.y0 = (int)std::fmax(rect[1], (float)sc[1]);
    r.x1 = (int)std::fmin(rect[2], right);
    r.y1 = (int)std::fmin(rect[3], (float)sc[3]);
    if (r.x1 <= r.x0 || r.y1 <= r.y0)
        return;
    gfx.covered += (double)(r.x1 - r.x0) * (r.y1 - r.y0) * (copy ? 0.25 : 1.0);
    bool target = begin_target();
    // An unshifted rectangle touching a screen edge blackens the margin beside it, unless a
    // full-width fill has already put content there.
    if (!shifted && margin > 0 && (target || wide_current()) && !gfx.margins_hold_content) {
        if (r.x0 <= 0)
            clear_margin(target, -margin, r.y0, 0, r.y1);
        if (r.x1 >= 320)
            clear_margin(target, 320, r.y0, 320 + margin, r.y1);
    }
    // Coordinates are advanced by the pixels cut off: with ulx -8, x0 0 and a step of 0.5, s0 is s
    // + 4.
    float dx = (float)r.x0 - r.ulx, dy = (float)r.y0 - r.uly;
    r.s0 = r.s + (flipped ? dy : dx) * r.dsdx;
    r.t0 = r.t + (flipped ? dx : dy) * r.dtdy;
    const GfxBackend *be = gfx_backend();
    if (target) {
        if (be->gl_tex_rect)
            be->gl_tex_rect(&r);
        return;
    }
    if (gfx.in_between && !wide_current())
        return;
    tmem_flush_all();
    if (be->sw_tex_rect)
        be->sw_tex_rect(&r);
}

void gfx_cmd_fill_rect(uint32_t w0, uint32_t w1)
{
    gfx_record_rect(4, w0, w1, 0, 0, 0);
    const GfxState &s = gfx_machine.state;
    const int32_t *sc = s.scissor;
    int cycle = rdp_cycle_type();
    // Only whole pixels are used: the shifts drop the two fraction bits of each 10.2 field.
    float rect[4] = {
        (float)((w1 >> 14) & 0x3FF), (float)((w1 >> 2) & 0x3FF),
        (float)((w0 >> 14) & 0x3FF), (float)((w0 >> 2) & 0x3FF),
    };
    // This bit is set for cycle types 2 and 3 (copy and fill), whose lower right corner is
    // inclusive: 0 to 319 becomes 0 to 320.
    if (s.othermode_h & (1u << 21)) {
        rect[2] += 1.0f;
        rect[3] += 1.0f;
    }
    // Depth clears keep their exact box. Other fills may get an interpolated one, which is rounded
    // back to whole pixels.
    if (s.color_image != s.depth_image) {
        gfx_interp_rect(gfx_interp_fill_rect_key(), rect);
        for (float &c : rect)
            c = std::round(c);
    }
    int x0 = (int)std::fmax(rect[0], (float)sc[0]), y0 = (int)std::fmax(rect[1], (float)sc[1]);
    int x1 = (int)std::fmin(rect[2], (float)sc[2]), y1 = (int)std::fmin(rect[3], (float)sc[3]);
    if (x1 <= x0 || y1 <= y0)
        return;
    gfx.covered += (double)(x1 - x0) * (y1 - y0) * (cycle == 3 ? 0.25 : 1.0);
    int margin = gfx_wide.margin;
    int wide_x0 = x0, wide_x1 = x1;
    if (margin > 0 && s.color_size == 2 && s.color_width == 320 && x0 <= 0 && x1 >= 319) {
        wide_x0 = -margin;
        wide_x1 = 320 + margin;
        if (s.color_image != s.depth_image)
            gfx.margins_hold_content = 1;
    }
    if (wide_current()) {
        x0 = wide_x0;
        x1 = wide_x1;
    }
    // Colour image and depth image being the same buffer marks the fill as a depth clear.
    bool depth_fill = s.color_image == s.depth_image && s.color_width <= 640 && s.color_image != 0;
    const GfxBackend *be = gfx_backend();
    bool target = begin_target();
    if (gfx.in_between) {
        if (be->opengl) {
            if (depth_fill && be->gl_clear_depth)
                be->gl_clear_depth(x0, y0, x1, y1);
            else if (!depth_fill && target && be->gl_fill_rect)
                be->gl_fill_rect(x0, y0, x1, y1);
        } else if (depth_fill) {
            if (be->sw_clear_depth)
                be->sw_clear_depth(x0, y0, x1, y1);
        } else if (wide_current() && be->sw_fill_rect) {
            be->sw_fill_rect(x0, y0, x1, y1, cycle);
        }
        return;
    }
    // In the game's own pass a depth clear also goes on to the software fill below, so the image
    // in game memory is filled too. A fill that went to a target returns before that.
    if (depth_fill) {
        if (be->sw_clear_depth)
            be->sw_clear_depth(x0, y0, x1, y1);
        if (be->opengl && be->gl_clear_depth)
            be->gl_clear_depth(x0, y0, x1, y1);
    } else if (target) {
        if (be->gl_fill_rect)
            be->gl_fill_rect(x0, y0, x1, y1);
        return;
    }
    if (be->sw_fill_rect)
        be->sw_fill_rect(x0, y0, x1, y1, cycle);
}
