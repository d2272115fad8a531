/*
 * Moves flat 2D elements towards the sides of a widened picture, keeping those that belong
 * together at one distance. When a task begins, its display list is walked ahead of drawing; the
 * rectangles found are stored in order and joined into groups that touch. During drawing a counter
 * pairs each rectangle with its stored box, so both walks must meet them in the same order.
 * Triangles are placed by the run of text their vertex comes from, or by the extents noted when
 * their vertices were loaded. The last function widens shapes that span the whole picture.
 */
#include "port/host/gfx_hud.h"

#include "port/host/gfx.h"
#include "port/host/gfx_wide.h"
#include "port/host/port.h"
#include "src/drawtext.h"
#include "src/master_switch.h"

#include <cmath>
#include <cstring>

namespace {

// Game modes that show a HUD worth placing (exactly one mode bit set).
constexpr uint64_t HUD_MODES = 0x100400220Cull;
// Bounds the walk of a list that has no end command.
constexpr int MAX_COMMANDS = 1000000;
constexpr int MAX_DEPTH = 16;
constexpr int GLYPH_BYTES = 64;  // four 16-byte vertices
constexpr int LAST_RUN_GLYPH = 510;
// Starting value for extents. While the least is still above the greatest, nothing has been
// measured.
constexpr float FAR = 1e9f;

// A game vertex's position (native byte order).
struct GlyphVertex {
    int16_t x, y, z, flag, s, t;
    uint8_t c[4];
};
static_assert(sizeof(GlyphVertex) == 16);

// One pre-scanned 2D texture rectangle and its group's extent.
// The text queue's two vertex areas (by frame parity; 0 when none, each
// glyph four 16-byte vertices) and its glyph capacity.
struct TextQueueAreas {
    uint64_t area[2];
    int capacity;
};

TextQueueAreas text_queue_areas()
{
    TextQueueAreas areas{};
    for (int k = 0; k < 2; k++)
        areas.area[k] = (uint64_t)(uintptr_t)textQueue.vertices[k];
    areas.capacity = textQueue.maxCharacters;
    return areas;
}

struct GfxHudBox {
    // In the 320-wide picture's pixels.
    float left, right, top, bottom;
    // Filled in for each box by gfx_hud_group, not only for the root.
    float group_left, group_right;
    // Index of another box in the same group; a group's root points to itself.
    int32_t parent;
};

struct RunEntry {
    // The entry holds only while this equals hud.frame, so nothing has to be cleared between
    // tasks. The count is raised before first use, so zeroed entries never match.
    int32_t frame;
    float least, greatest;
};

struct GfxHud {
    int active;
    int32_t frame;  // tasks in which the placement was active
    TextQueueAreas text;
    GfxHudBox boxes[GFX_HUD_BOXES];
    int box_count;
    int rect_counter;
    RunEntry runs[2][GFX_HUD_GLYPHS];
};
GfxHud hud;

uint64_t segment2() { return gfx_machine.state.segments[2]; }

const GlyphVertex *glyph(int area, int g)
{
    return (const GlyphVertex *)(uintptr_t)(hud.text.area[area] + (uint64_t)g * GLYPH_BYTES);
}

// Glyph p continues glyph q: same line, same size, a neighbour's distance.
bool continues(const GlyphVertex *p, const GlyphVertex *q)
{
    // Vertices 0 and 1 give the width, 0 and 2 the height. At width 8 a neighbour may start up to
    // 16 away on either side; a glyph at the very same x doesn't continue the run.
    int width = q[1].x - q[0].x;
    int distance = std::abs(p[0].x - q[0].x);
    return p[0].y == q[0].y && p[2].y - p[0].y == q[2].y - q[0].y && p[1].x - p[0].x == width && distance != 0 &&
           distance <= 2 * width;
}

// Screen x of the point (x, y, -10) through the combined matrix and viewport.
float screen_x(float x, float y)
{
    const GfxState &s = gfx_machine.state;
    const float *c = s.combined;
    float z = -10.0f;
    float cx = x * c[0] + y * c[4] + z * c[8] + c[12];
    float cw = x * c[3] + y * c[7] + z * c[11] + c[15];
    // Skips the divide when w is close to zero or negative.
    if (cw > 0.000001f)
        cx /= cw;
    return s.viewport[3] + cx * s.viewport[0];
}

// The screen extent of glyph g's run of text, cached for the HUD frame.
RunEntry run_of(int area, int g)
{
    RunEntry &cached = hud.runs[area][g];
    if (cached.frame == hud.frame)
        return cached;
    int first = g, last = g;
    while (first > 0 && continues(glyph(area, first - 1), glyph(area, first)))
        first--;
    // Keeps the search inside the queue: the last glyph taken never passes this index.
    int end = hud.text.capacity - 1 < LAST_RUN_GLYPH ? hud.text.capacity - 1 : LAST_RUN_GLYPH;
    while (last < end && continues(glyph(area, last + 1), glyph(area, last)))
        last++;
    float least = FAR, greatest = -FAR;
    for (int i = first; i <= last; i++) {
        const GlyphVertex *v = glyph(area, i);
        least = std::fmin(least, (float)v[0].x);
        greatest = std::fmax(greatest, (float)v[1].x);
    }
    // Any glyph's y will do, since a run has a single line.
    float y = (float)glyph(area, last)[0].y;
    float a = screen_x(least, y), b = screen_x(greatest, y);
    // The matrix may mirror x, so the two ends are put in order again.
    RunEntry run = {hud.frame, std::fmin(a, b), std::fmax(a, b)};
    // Stored for the whole run, so its other glyphs find the answer without a search.
    for (int i = first; i <= last; i++)
        hud.runs[area][i] = run;
    return run;
}

int root(int i)
{
    GfxHudBox *b = hud.boxes;
    int r = i;
    while (b[r].parent != r)
        r = b[r].parent;
    // Points each box on the way straight at the root, which keeps later searches short.
    while (b[i].parent != r) {
        int next = b[i].parent;
        b[i].parent = r;
        i = next;
    }
    return r;
}

bool touch(const GfxHudBox &a, const GfxHudBox &b)
{
    // A gap of up to one pixel still counts: a box that ends at 10 touches one that starts at 11.
    return a.left <= b.right + 1 && b.left <= a.right + 1 && b.top <= a.bottom + 1 && a.top <= b.bottom + 1;
}

}  // namespace

void gfx_hud_reset() { std::memset(&hud, 0, sizeof hud); }

bool gfx_hud_active() { return hud.active; }

// A further pass draws the same rectangles again, so the pairing with the boxes starts over.
void gfx_hud_pass_begin() { hud.rect_counter = 0; }

// Elements centred in the outer parts move by the full margin, those between in proportion. At
// margin 53 a centre of 160 stays, 184 moves by 26.5, and at 112 and 208 the slope meets the full
// 53, so there is no jump.
float gfx_hud_shift_for(float centre, int margin)
{
    if (centre <= 112.0f)
        return (float)-margin;
    if (centre >= 208.0f)
        return (float)margin;
    return (centre - 160.0f) * (float)margin / 48.0f;
}

void gfx_hud_task_begin(uint64_t list, int normal)
{
    uint64_t mode = game_mode;
    hud.active = normal && port_settings.hud_edges == 1 && gfx_wide.margin > 0 && mode != 0 &&
                 (mode & (mode - 1)) == 0 && (mode & HUD_MODES) != 0;
    hud.rect_counter = 0;
    if (!hud.active)
        return;
    hud.frame++;
    hud.text = text_queue_areas();
    // Glyph numbers index the cache of runs, so they must stay within its size.
    if (hud.text.capacity > GFX_HUD_GLYPHS)
        hud.text.capacity = GFX_HUD_GLYPHS;
    hud.box_count = 0;
    // The walk ahead changes the segments and the projection's source. Both are put back, or
    // drawing would start from the state at the list's end.
    uint64_t saved[16];
    std::memcpy(saved, gfx_machine.state.segments, sizeof saved);
    uint64_t projection = gfx.projection_source;
    gfx_hud_prescan(list, 0);
    gfx.projection_source = projection;
    std::memcpy(gfx_machine.state.segments, saved, sizeof saved);
    gfx_hud_group();
}

// Reads a list without drawing and follows only what decides where rectangles lie: projection
// loads, nested lists and segment changes. Those changes stay in force when a nested list returns.
void gfx_hud_prescan(uint64_t list, int depth)
{
    const GfxCommand *c = (const GfxCommand *)(uintptr_t)list;
    const uint64_t end = gfx_list_end(list);
    for (int n = 0; n < MAX_COMMANDS && (uint64_t)(uintptr_t)(c + 1) <= end; n++, c++) {
        uint32_t op = (uint32_t)(c->w0 >> 24) & 0xFF;
        uint64_t address;
        switch (op) {
        case 0x01:
            if ((c->w0 >> 16) & 1 && gfx_resolve_quiet(c->w1, &address))
                gfx.projection_source = address;
            break;
        case 0x06:
            if (depth < MAX_DEPTH && gfx_resolve_quiet(c->w1, &address))
                gfx_hud_prescan(address, depth + 1);
            // With this bit set the command is a jump, not a call: nothing after it in this list
            // is run.
            if ((c->w0 >> 16) & 1)
                return;
            break;
        case 0xB8:
            return;
        case 0xBC:
            // The segment's number is in bits 10 to 13. Odd values are left out.
            if ((c->w0 & 0xFF) == 6 && !(c->w1 & 1))
                gfx_machine.state.segments[(c->w0 >> 10) & 15] = c->w1;
            break;
        case 0xE4:
        case 0xE5:
            // The projection test must stay the same as in gfx_hud_rect_shift, or counter and
            // boxes drift apart.
            if (gfx.projection_source == segment2() + GFX_HUD_2D_FULL && hud.box_count < GFX_HUD_BOXES) {
                uint32_t w0 = (uint32_t)c->w0, w1 = (uint32_t)c->w1;
                GfxHudBox &b = hud.boxes[hud.box_count];
                // Coordinates are in quarter pixels: 640 means 160. The right and bottom edges are
                // inclusive, hence the added 1.
                b.left = (float)((w1 >> 12) & 0xFFF) / 4.0f;
                b.right = (float)((w0 >> 12) & 0xFFF) / 4.0f + 1.0f;
                b.top = (float)(w1 & 0xFFF) / 4.0f;
                b.bottom = (float)(w0 & 0xFFF) / 4.0f + 1.0f;
                b.parent = hud.box_count++;
            }
            // A rectangle takes up two more commands, which must not be read as commands of their
            // own.
            c += 2;
            n += 2;
            break;
        default:
            break;
        }
    }
}

void gfx_hud_group()
{
    int n = hud.box_count;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < i; j++) {
            // Joining roots makes groups transitive: two boxes apart from each other share a group
            // when a third touches both.
            if (touch(hud.boxes[i], hud.boxes[j]))
                hud.boxes[root(i)].parent = root(j);
        }
    }
    for (int i = 0; i < n; i++) {
        hud.boxes[i].group_left = FAR;
        hud.boxes[i].group_right = -FAR;
    }
    // The extents are gathered at the roots first and then handed to each member, so drawing needs
    // no search.
    for (int i = 0; i < n; i++) {
        GfxHudBox &r = hud.boxes[root(i)];
        r.group_left = std::fmin(r.group_left, hud.boxes[i].left);
        r.group_right = std::fmax(r.group_right, hud.boxes[i].right);
    }
    for (int i = 0; i < n; i++) {
        const GfxHudBox &r = hud.boxes[root(i)];
        hud.boxes[i].group_left = r.group_left;
        hud.boxes[i].group_right = r.group_right;
    }
}

bool gfx_hud_projection_2d()
{
    uint64_t p = gfx.projection_source;
    return p == segment2() + GFX_HUD_2D_FULL || p == segment2() + GFX_HUD_2D_OTHER;
}

// Gives the shift for the next rectangle. Returns false and leaves the shift alone under another
// projection or when no box was stored for it.
bool gfx_hud_rect_shift(float *shift)
{
    if (gfx.projection_source != segment2() + GFX_HUD_2D_FULL)
        return false;
    // Counts on past the last box too, so rectangles beyond the stored ones go unshifted.
    int k = hud.rect_counter++;
    if (k >= hud.box_count)
        return false;
    const GfxHudBox &b = hud.boxes[k];
    *shift = gfx_hud_shift_for((b.group_left + b.group_right) * 0.5f, gfx_wide.margin);
    return true;
}

float gfx_hud_triangle_shift(int a, int b, int c)
{
    if (!gfx_hud_projection_2d())
        return 0.0f;
    // The first vertex alone decides which area the triangle comes from.
    uint64_t e = gfx.slot_source[a];
    uint64_t frame = segment2();
    // Vertices inside this area of segment 2 are not moved.
    if (e >= frame && e < frame + GFX_FRAME_AREA_BYTES)
        return 0.0f;
    float least = FAR, greatest = -FAR;
    bool in_text = false;
    for (int area = 0; area < 2 && !in_text; area++) {
        uint64_t start = hud.text.area[area];
        if (!start || e < start || e >= start + (uint64_t)hud.text.capacity * GLYPH_BYTES)
            continue;
        uint64_t g = (e - start) / GLYPH_BYTES;
        if (g < GFX_HUD_GLYPHS) {
            RunEntry run = run_of(area, (int)g);
            least = run.least;
            greatest = run.greatest;
            in_text = true;
        }
    }
    if (!in_text) {
        for (int slot : {a, b, c}) {
            least = std::fmin(least, gfx.slot_min_x[slot]);
            greatest = std::fmax(greatest, gfx.slot_max_x[slot]);
        }
        // None of the vertices had a usable position, so there is no centre to go by.
        if (least > greatest)
            return 0.0f;
    }
    return gfx_hud_shift_for((least + greatest) * 0.5f, gfx_wide.margin);
}

void gfx_hud_vertex_load(uint64_t address, int first, int count)
{
    if (!hud.active)
        return;
    const GfxState &s = gfx_machine.state;
    float least = FAR, greatest = -FAR;
    if (gfx_hud_projection_2d()) {
        for (int k = first; k < first + count; k++) {
            const GfxVertex &v = s.vertices[k];
            if (v.w > 0.000001f) {
                float x = v.x / v.w * s.viewport[0] + s.viewport[3];
                least = std::fmin(least, x);
                greatest = std::fmax(greatest, x);
            }
        }
    }
    // Each vertex gets the extent of the whole load, so triangles drawn from one load move
    // together. Outside the 2D projections the extent stays empty.
    for (int k = first; k < first + count; k++) {
        gfx.slot_source[k] = address + 16 * (uint64_t)(k - first);
        gfx.slot_min_x[k] = least;
        gfx.slot_max_x[k] = greatest;
    }
}

// Moves the edge vertices of a flat shape that spans the picture out to the widened sides: at
// margin 53, x 0 becomes -53 and 320 becomes 373. A shape that passes the tests needs at least
// three vertices, as the first three define its plane.
void gfx_stretch_full_width(GfxScreenVertex *v, int count)
{
    float least = FAR, greatest = -FAR;
    for (int i = 0; i < count; i++) {
        if (std::fabs(v[i].w - 1.0f) >= 0.0001f)
            return;
        least = std::fmin(least, v[i].x);
        greatest = std::fmax(greatest, v[i].x);
    }
    if (least > 1.0f || greatest < 318.0f)
        return;
    const GfxState &s = gfx_machine.state;
    const TileDescriptor &tile = s.tiles[s.texture_tile & 7];
    // Only a repeating texture can go on past its edge. With any other the vertices keep their
    // coordinates, and the texture is stretched instead.
    bool wraps = tile.masks != 0 && !(tile.cms & 2);
    float ux = v[1].x - v[0].x, uy = v[1].y - v[0].y, wx = v[2].x - v[0].x, wy = v[2].y - v[0].y;
    float cross = ux * wy - uy * wx;
    bool plane = std::fabs(cross) > 0.001f && (!s.texture_on || wraps);
    // Copies, because the loop overwrites the vertices that the plane is computed from.
    const GfxScreenVertex p0 = v[0], p1 = v[1], p2 = v[2];
    int margin = gfx_wide.margin;
    for (int i = 0; i < count; i++) {
        float x;
        if (v[i].x <= 1.0f)
            x = (float)-margin;
        else if (v[i].x >= 318.0f)
            x = (float)(320 + margin);
        else
            continue;
        gfx.margins_hold_content = 1;
        if (plane) {
            // Weights of p1 and p2 at (x, y) in the plane of the first three vertices.
            float dx = x - p0.x, dy = v[i].y - p0.y;
            float b = (dx * wy - dy * wx) / cross, c = (ux * dy - uy * dx) / cross;
            // Relies on z, w and the six floats after them lying next to each other in the vertex.
            const float *a0 = &p0.z, *a1 = &p1.z, *a2 = &p2.z;
            float *out = &v[i].z;
            for (int k = 0; k < 8; k++) {
                if (k == 1)
                    continue;  // clip w stays 1
                out[k] = a0[k] + b * (a1[k] - a0[k]) + c * (a2[k] - a0[k]);
            }
        }
        v[i].x = x;
    }
}
