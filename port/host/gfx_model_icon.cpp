/*
 * Replaces flat pictures in a running display list with 3D models. A triangle or texture rectangle
 * is matched by the current texture image's address; its screen box then goes to the model side,
 * and the display list that comes back runs nested in the task, whose state is put back
 * afterwards. The world map's chopper is placed by its vertices instead of a box. A static record
 * carries the last lookup and the half-built quad from call to call.
 */
#include "port/host/gfx_model_icon.h"

#include "port/host/gfx.h"
#include "port/host/gfx_hud.h"
#include "port/host/gfx_wide.h"
#include "port/host/model_icons.h"
#include "port/host/port.h"
#include "port/host/rdp.h"
#include "port/host/tmem.h"
#include "src/frontend/globe.h"
#include "src/master_switch.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint64_t WORLD_MAP_MODE = 0x4000;

struct GfxModelIcon {
    uint64_t last_image;
    int last_index;
    uint32_t last_changes;
    int quad_index;
    int quad_triangles;
    float box[4];
    uint64_t chopper_load;  // task and vertex load last handed to the chopper
    uint64_t pictures[3];
};
GfxModelIcon icon = {0, -1, 0, -1, 0, {}, 0, {}};

// Kept out of the stack: a whole machine and TMEM's source table.
GfxMachine saved_machine;
uint64_t saved_sources[GFX_TMEM_SIZE / 8];

// The second test stops recursion: a model's own triangles come back through these hooks, and the
// single saved machine cannot hold a nested save.
bool watching() { return port_settings.model_icons && !gfx.icon_list; }

// Runs a model's list inside the task and puts the task's state back; the
// TMEM and tile generations stay as the list left them, plus 1, so that no
// later primitive takes the model's texture for its own.
void run_icon_list(uint64_t list)
{
    // Loads still pending belong to the task, so they are settled before TMEM is saved; any the
    // model leaves are dropped before the old TMEM returns.
    tmem_flush_all();
    saved_machine = gfx_machine;
    tmem_save_sources(saved_sources);
    uint64_t loads = gfx.vertex_loads, source = gfx.last_vertex_source, projection = gfx.projection_source;
    int margins = gfx.margins_hold_content;
    uint64_t base = gfx.list_base, command = gfx.command;
    gfx.icon_list = 1;
    gfx_run_list(list, 1);
    gfx.icon_list = 0;
    tmem_queue_clear();
    int32_t tmem_generation = gfx_machine.state.tmem_generation, tile_generation = gfx_machine.state.tile_generation;
    gfx_machine = saved_machine;
    tmem_restore_sources(saved_sources);
    GfxState &s = gfx_machine.state;
    s.tmem_generation = tmem_generation + 1;
    s.tile_generation = tile_generation + 1;
    s.combined_dirty = 1;
    gfx.vertex_loads = loads;
    gfx.last_vertex_source = source;
    gfx.projection_source = projection;
    gfx.margins_hold_content = margins;
    gfx.list_base = base;
    gfx.command = command;
    gfx.draw_generation++;
    gfx_wide_select_target();
}

int lookup(uint64_t image)
{
    uint32_t changes = model_icons_changes();
    if (image != icon.last_image || changes != icon.last_changes) {
        icon.last_index = model_icons_find_picture(image);
        icon.last_image = image;
        // Read afresh, so a count moved by the search itself does not force another. A result of
        // -1 is kept too.
        icon.last_changes = model_icons_changes();
    }
    return icon.last_index;
}

bool chopper_picture(uint64_t image)
{
    if (!icon.pictures[0] || !icon.pictures[1] || !icon.pictures[2])
        return false;
    return image == icon.pictures[0] || image == icon.pictures[1] || image == icon.pictures[2];
}

void draw_chopper()
{
    // Task 3 with 5 vertex loads gives 3 << 40 | 5. Both triangles of a quad from one load share
    // this key, as run_icon_list restores the load count, so the model is drawn once.
    uint64_t load = (uint64_t)gfx.task_count << 40 | gfx.vertex_loads;
    if (load == icon.chopper_load)
        return;
    icon.chopper_load = load;
    const GfxState &s = gfx_machine.state;
    const int16_t *v = (const int16_t *)(uintptr_t)gfx.last_vertex_source;
    float centre[3] = {0, 0, 0};
    // Averages the load's first four vertices, 8 shorts apart with x, y, z first: x values 0, 20,
    // 20, 0 give 10. A null source leaves the origin.
    for (int k = 0; v && k < 4; k++) {
        for (int j = 0; j < 3; j++)
            centre[j] += (float)v[8 * k + j] / 4.0f;
    }
    uint64_t list = model_icons_draw_chopper(centre, s.modelview[s.modelview_depth], !gfx.in_between, s.prim_color[3],
                                             s.color_image, s.color_size, s.color_width, s.depth_image, s.scissor);
    if (list)
        run_icon_list(list);
}

}  // namespace

void gfx_model_icon_reset() { icon = GfxModelIcon{0, -1, 0, -1, 0, {}, 0, {}}; }

void gfx_model_icon_task_begin()
{
    if (port_settings.model_icons && (game_mode & WORLD_MAP_MODE)) {
        // The map marker's three frames stand for the chopper.
        for (int k = 0; k < 3; k++)
            icon.pictures[k] = reinterpret_cast<uintptr_t>(globeLists.markerFrames[k]);
    } else {
        std::memset(icon.pictures, 0, sizeof icon.pictures);
    }
}

void gfx_model_icon_draw(int index, const float box[4])
{
    const GfxState &s = gfx_machine.state;
    CombinerDecoded c;
    combiner_decode(&c);
    // Any first-cycle colour input a other than texel 0 asks for a silhouette.
    int silhouette = c.cycle[0][0] != CC_TEXEL0;
    uint64_t list = model_icons_draw(index, box[0], box[1], box[2], box[3], silhouette, s.prim_color, s.color_image,
                                     s.color_size, s.color_width, s.depth_image, s.scissor);
    if (list)
        run_icon_list(list);
}

bool gfx_model_icon_triangle(int a, int b, int c)
{
    if (!watching())
        return false;
    const GfxState &s = gfx_machine.state;
    if ((game_mode & WORLD_MAP_MODE) && chopper_picture(s.texture_image)) {
        draw_chopper();
        return true;
    }
    int index = lookup(s.texture_image);
    if (index < 0)
        return false;
    // Another picture, or a quad already complete, starts an inverted box that the first corner
    // replaces.
    if (index != icon.quad_index || icon.quad_triangles >= 2) {
        icon.quad_index = index;
        icon.quad_triangles = 0;
        icon.box[0] = icon.box[1] = 1e9f;
        icon.box[2] = icon.box[3] = -1e9f;
    }
    const float *vp = s.viewport;
    for (int slot : {a, b, c}) {
        const GfxVertex &v = s.vertices[slot];
        if (v.w <= 0.0f)
            return true;
        // Clip to screen with y flipped: scale and translation 160 put x / w = 0.5 at 240; with
        // 120 for both, y / w = 0.5 lands at 60.
        float x = v.x / v.w * vp[0] + vp[3], y = vp[4] - v.y / v.w * vp[1];
        icon.box[0] = std::fmin(icon.box[0], x), icon.box[1] = std::fmin(icon.box[1], y);
        icon.box[2] = std::fmax(icon.box[2], x), icon.box[3] = std::fmax(icon.box[3], y);
    }
    // The first triangle only widens the box; the second completes it and draws.
    if (++icon.quad_triangles == 2)
        gfx_model_icon_draw(index, icon.box);
    return true;
}

bool gfx_model_icon_tex_rect(uint32_t w0, uint32_t w1)
{
    if (!watching())
        return false;
    int index = lookup(gfx_machine.state.texture_image);
    if (index < 0)
        return false;
    float shift = 0.0f;
    if (gfx_hud_active() && !gfx_hud_rect_shift(&shift))
        shift = 0.0f;
    // w1 holds the upper-left corner, w0 the lower-right, 12 bits each in quarter pixels: 0x140 is
    // 320, giving 80. The shift moves x alone.
    float box[4] = {(float)((w1 >> 12) & 0xFFF) / 4.0f + shift, (float)(w1 & 0xFFF) / 4.0f,
                    (float)((w0 >> 12) & 0xFFF) / 4.0f + shift, (float)(w0 & 0xFFF) / 4.0f};
    gfx_model_icon_draw(index, box);
    return true;
}
