/*
 * Interprets a graphics task's display list. gfx_run_task hands the list to gfx_task_body, which
 * prepares the per-task state and calls gfx_run_list. That loop checks that each command lies
 * inside the list's memory, then sends it through the dispatch table to a handler. Handlers change
 * gfx_machine.state or call the drawing, texture and target code, and their Step result tells the
 * loop how to go on. Segmented operands become host addresses in resolve, using the bases
 * op_move_word stored. gfx holds the counters and the list position that gfx_fault names.
 */
#include "port/host/gfx.h"

#include "port/host/fiber.h"
#include "port/host/gfx_backend.h"
#include "port/host/gfx_draw.h"
#include "port/host/gfx_geometry.h"
#include "port/host/gfx_hud.h"
#include "port/host/gfx_interp.h"
#include "port/host/gfx_model_icon.h"
#include "port/host/gfx_sw.h"
#include "port/host/gfx_wide.h"
#include "port/host/model_icons.h"
#include "port/host/perf.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/rdp.h"
#include "port/host/rdp_time.h"
#include "port/host/tmem.h"
#include "src/load.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

GfxMachine gfx_machine;
Gfx gfx;

namespace {

constexpr int MAX_COMMANDS = 1000000;
// Calls and branches both raise the depth, so a list that branches to itself is stopped too, even
// though a branch restarts the per-list command count.
constexpr int MAX_DEPTH = 16;
// Every command a task's list runs, its calls' included: calls within calls
// would multiply a list that calls itself past any end.
constexpr int MAX_TASK_COMMANDS = 4 * MAX_COMMANDS;
constexpr int STRICT_TEXT = 256;

// Opcodes the microcode accepts; strict mode refuses every other one.
constexpr uint8_t accepted_ranges[][2] = {
    {0x01, 0x01}, {0x03, 0x04}, {0x06, 0x06}, {0xB2, 0xC0},
    {0xE4, 0xE9}, {0xED, 0xED}, {0xEF, 0xF0}, {0xF2, 0xFF},
};

// Opcodes that leave the draw state as it was (no generation bump).
constexpr uint8_t state_neutral[] = {
    0x01, 0x04, 0x06, 0xB2, 0xB3, 0xB4, 0xB8, 0xBD, 0xBE, 0xBF, 0xC0, 0xE6, 0xE7, 0xE8,
};

enum OpcodeFlag : uint8_t { OP_ACCEPTED = 1, OP_NEUTRAL = 2 };

constexpr auto opcode_flags = [] {
    struct { uint8_t f[256]; } t{};
    for (const auto &r : accepted_ranges) {
        // The counter is an int because the last range ends at 0xFF: a uint8_t would wrap to 0 and
        // never pass the end.
        for (int op = r[0]; op <= r[1]; op++)
            t.f[op] |= OP_ACCEPTED;
    }
    for (uint8_t op : state_neutral)
        t.f[op] |= OP_NEUTRAL;
    return t;
}();

// What the loop in gfx_run_list does after a handler: move past the command, return from the list,
// or go on at branch_target.
enum Step { STEP_NEXT, STEP_END, STEP_BRANCH };
using Handler = Step (*)(const GfxCommand *cmd, int depth);

uint64_t branch_target;  // the list a branch continues in
int task_commands;       // commands run since the task's list started

bool resolve_reported(uint64_t w1, uint64_t bytes, uint64_t *out);

// count must stay below 32, since shifting 1u by 32 is undefined. bits(0x00140000, 16, 8) gives
// 0x14.
uint32_t bits(uint64_t word, int low, int count) { return (uint32_t)(word >> low) & ((1u << count) - 1); }

// The first colour byte sits at the top of the low 32 bits: 0xFF800040 gives 255, 128, 0, 64.
void set_color(uint8_t out[4], uint64_t w1)
{
    out[0] = (uint8_t)(w1 >> 24);
    out[1] = (uint8_t)(w1 >> 16);
    out[2] = (uint8_t)(w1 >> 8);
    out[3] = (uint8_t)w1;
}

// A vertex slot of a triangle or line command (index / 10), or -1 after
// reporting an index past the buffer.
int vertex_slot(uint32_t field)
{
    // Commands store a slot times 10, so a field of 40 is slot 4. An 8-bit field can reach 255,
    // slot 25, hence the check.
    int slot = (int)(field / 10);
    if (slot >= GFX_VERTEX_SLOTS) {
        gfx_fault("vertex %d outside the 16-entry buffer", slot);
        return -1;
    }
    return slot;
}

Step op_nop(const GfxCommand *, int) { return STEP_NEXT; }

// A command whose work is one call with its two words.
template <void (*Run)(uint64_t, uint64_t)>
Step op_words64(const GfxCommand *c, int)
{
    Run(c->w0, c->w1);
    return STEP_NEXT;
}

template <void (*Run)(uint32_t, uint32_t)>
Step op_words32(const GfxCommand *c, int)
{
    Run((uint32_t)c->w0, (uint32_t)c->w1);
    return STEP_NEXT;
}

// The fog, blend and environment colour commands.
template <uint8_t (GfxState::*Color)[4]>
Step op_color(const GfxCommand *c, int)
{
    set_color(gfx_machine.state.*Color, c->w1);
    return STEP_NEXT;
}

// Loads a viewport, a look-at direction or a light, chosen by bits 16 to 23 of w0. All 16 bytes
// are resolved first, so the cases below stay inside the checked span.
Step op_move_memory(const GfxCommand *c, int)
{
    uint64_t address;
    if (!gfx_resolve_read(c->w1, 16, &address))
        return STEP_NEXT;
    GfxState &s = gfx_machine.state;
    const uint8_t *m = (const uint8_t *)(uintptr_t)address;
    uint32_t which = bits(c->w0, 16, 8);
    auto direction = [m](float out[3]) {
        // Three signed bytes at offset 8 become floats: 0x7F is 1.0, 0x81 is -1.0, and 0x80 falls
        // slightly below -1.
        for (int i = 0; i < 3; i++)
            out[i] = (float)(int8_t)m[8 + i] / 127.0f;
    };
    if (which == 0x80) {
        // The viewport is two groups of three 16-bit values; the fourth of each group, at 6 and
        // 14, is skipped. Values carry two fraction bits, so 640 becomes 160.
        static const int offsets[6] = {0, 2, 4, 8, 10, 12};
        for (int i = 0; i < 6; i++) {
            int16_t v;
            std::memcpy(&v, m + offsets[i], sizeof v);
            s.viewport[i] = (float)v / 4.0f;
        }
    } else if (which == 0x84) {
        direction(s.lookat_x);
    } else if (which == 0x82) {
        direction(s.lookat_y);
    } else if (which >= 0x86 && which <= 0x94) {
        // Light indices step by 2: 0x86 is light 0, 0x88 light 1 and 0x94 light 7.
        int light = (int)(which - 0x86) / 2;
        std::memcpy(s.light_colors[light], m, 3);
        direction(s.light_dirs[light]);
    }
    return STEP_NEXT;
}

Step op_call_list(const GfxCommand *c, int depth)
{
    // At the limit the call or branch is dropped without a report, and the list goes on with its
    // next command.
    if (depth >= MAX_DEPTH)
        return STEP_NEXT;
    uint64_t address;
    if (!gfx_resolve_read(c->w1, sizeof(GfxCommand), &address))
        return STEP_NEXT;
    if ((c->w0 >> 16) & 1) {
        branch_target = address;
        return STEP_BRANCH;
    }
    // The nested run moves the reported position to its own list; putting it back makes a later
    // fault name this one.
    uint64_t base = gfx.list_base, command = gfx.command;
    gfx_run_list(address, depth + 1);
    gfx.list_base = base;
    gfx.command = command;
    return STEP_NEXT;
}

// Draws a line through the triangle path. The low byte of w1 is passed on as it is, not as a slot,
// and 0x80 is set in the flag byte.
Step op_line(const GfxCommand *c, int)
{
    int a = vertex_slot(bits(c->w1, 16, 8)), b = vertex_slot(bits(c->w1, 8, 8));
    if (a >= 0 && b >= 0)
        gfx_draw_triangle(a, b, (int)bits(c->w1, 0, 8), (int)bits(c->w1, 24, 8) | 0x80);
    return STEP_NEXT;
}

Step op_clear_geometry(const GfxCommand *c, int)
{
    gfx_machine.state.geometry_mode &= ~(uint32_t)c->w1;
    return STEP_NEXT;
}

Step op_set_geometry(const GfxCommand *c, int)
{
    gfx_machine.state.geometry_mode |= (uint32_t)c->w1;
    return STEP_NEXT;
}

Step op_end(const GfxCommand *, int) { return STEP_END; }

// Replaces one bit field of a mode word and keeps the rest: shift 3 and length 2 give the mask
// 0x18. A length of 32 or more takes the all-ones mask, as shifting 1u that far is undefined. 0xB9
// edits the low word, 0xBA the high one.
Step op_other_mode(const GfxCommand *c, int)
{
    uint32_t shift = bits(c->w0, 8, 8) & 31, length = bits(c->w0, 0, 8);
    uint32_t mask = (length < 32 ? (1u << length) - 1 : ~0u) << shift;
    GfxState &s = gfx_machine.state;
    uint32_t &mode = bits(c->w0, 24, 8) == 0xB9 ? s.othermode_l : s.othermode_h;
    mode = (mode & ~mask) | ((uint32_t)c->w1 & mask);
    return STEP_NEXT;
}

Step op_texture(const GfxCommand *c, int)
{
    GfxState &s = gfx_machine.state;
    s.texture_scale_s = (float)bits(c->w1, 16, 16) / 65536.0f;
    s.texture_scale_t = (float)bits(c->w1, 0, 16) / 65536.0f;
    s.texture_levels = (int)bits(c->w0, 11, 3);
    s.texture_tile = (int)bits(c->w0, 8, 3);
    s.texture_on = (int)bits(c->w0, 0, 8);
    return STEP_NEXT;
}

Step op_move_word(const GfxCommand *c, int)
{
    GfxState &s = gfx_machine.state;
    switch (bits(c->w0, 0, 8)) {
    case 2:
        // The count n is encoded as 0x80000000 + 32 * (n + 1). For 0x80000040 the shift gives
        // 0x4000002, the xor leaves 2 and the result is 1 light.
        s.light_count = (int32_t)((((uint32_t)c->w1 >> 5) ^ 0x4000000u) - 1);
        break;
    case 6:
        // The field at bit 8 holds the segment number times 4, so the number starts at bit 10:
        // 0x18 there is segment 6. A refused base leaves the segment's old one in place.
        if (c->w1 & 1)
            gfx_fault("segment %d's base %08lX came from a loaded list (no host address)", (int)bits(c->w0, 10, 4),
                      (unsigned long)(c->w1 & 0xFFFFFFFF));
        else
            s.segments[bits(c->w0, 10, 4)] = c->w1;
        break;
    case 8:
        s.fog_multiplier = (int16_t)bits(c->w1, 16, 16);
        s.fog_offset = (int16_t)bits(c->w1, 0, 16);
        break;
    case 12:
        gfx_set_vertex_word(bits(c->w0, 8, 16), (uint32_t)c->w1);
        break;
    default:
        break;
    }
    // Runs after every index, not just 2, and keeps the count within 0 to 7. A light word without
    // its top bit, such as 0, would otherwise give a huge count.
    s.light_count = s.light_count < 0 ? 0 : s.light_count > 7 ? 7 : s.light_count;
    return STEP_NEXT;
}

Step op_pop_matrix(const GfxCommand *, int)
{
    GfxState &s = gfx_machine.state;
    if (s.modelview_depth > 0)
        s.modelview_depth--;
    s.combined_dirty = 1;
    return STEP_NEXT;
}

Step op_triangle(const GfxCommand *c, int)
{
    // A w1 of 0x00000A14 names slots 0, 1 and 2. All three are looked up before the test, so
    // outside strict mode each bad one is reported, and a single bad one drops the triangle.
    int a = vertex_slot(bits(c->w1, 16, 8)), b = vertex_slot(bits(c->w1, 8, 8));
    int v = vertex_slot(bits(c->w1, 0, 8));
    if (a >= 0 && b >= 0 && v >= 0)
        gfx_draw_triangle(a, b, v, (int)bits(c->w1, 24, 8));
    return STEP_NEXT;
}

Step op_tex_rect(const GfxCommand *c, int)
{
    // A rectangle spans three commands, and only w1 of the second and third is used. gfx_run_list
    // has already checked that all three fit, and steps over them together.
    gfx_cmd_tex_rect((uint32_t)c[0].w0, (uint32_t)c[0].w1, (uint32_t)c[1].w1, (uint32_t)c[2].w1,
                     bits(c->w0, 24, 8) == 0xE5);
    return STEP_NEXT;
}

Step op_full_sync(const GfxCommand *, int)
{
    gfx_machine.state.full_sync = 1;
    return STEP_NEXT;
}

Step op_scissor(const GfxCommand *c, int)
{
    int32_t *sc = gfx_machine.state.scissor;
    // Each edge is a 12-bit field with two fraction bits, which starting two bits higher drops:
    // 0x500 becomes 320. Edges are thus whole pixels from 0 to 1023.
    sc[0] = (int32_t)bits(c->w0, 14, 10);
    sc[1] = (int32_t)bits(c->w0, 2, 10);
    sc[2] = (int32_t)bits(c->w1, 14, 10);
    sc[3] = (int32_t)bits(c->w1, 2, 10);
    return STEP_NEXT;
}

Step op_other_modes(const GfxCommand *c, int)
{
    gfx_machine.state.othermode_h = bits(c->w0, 0, 24);
    gfx_machine.state.othermode_l = (uint32_t)c->w1;
    return STEP_NEXT;
}

Step op_fill_color(const GfxCommand *c, int)
{
    gfx_machine.state.fill_color = (uint32_t)c->w1;
    return STEP_NEXT;
}

Step op_prim_color(const GfxCommand *c, int)
{
    set_color(gfx_machine.state.prim_color, c->w1);
    gfx_machine.state.prim_lod_frac = (uint8_t)c->w0;
    return STEP_NEXT;
}

Step op_combine(const GfxCommand *c, int)
{
    gfx_machine.state.combine_high = bits(c->w0, 0, 24);
    gfx_machine.state.combine_low = (uint32_t)c->w1;
    return STEP_NEXT;
}

Step op_texture_image(const GfxCommand *c, int)
{
    uint64_t address;
    // Only the first byte is checked here, since this command gives no length for what will be
    // read.
    if (!gfx_resolve_read(c->w1, 1, &address))
        return STEP_NEXT;
    GfxState &s = gfx_machine.state;
    s.texture_format = (int32_t)bits(c->w0, 21, 3);
    s.texture_size = (int32_t)bits(c->w0, 19, 2);
    s.texture_width = (int32_t)bits(c->w0, 0, 12) + 1;
    s.texture_image = address;
    // The game may use a picture it drew as a texture: bring it back into game memory.
    const GfxBackend *be = gfx_backend();
    // In-between passes skip both steps. A back end may leave texture_image null, so it is tested
    // before the call.
    if (!gfx.in_between) {
        if (be->texture_image)
            be->texture_image(address);
        if (!be->opengl)
            gfx_wide_copy_back(address);
    }
    return STEP_NEXT;
}

Step op_depth_image(const GfxCommand *c, int)
{
    uint64_t address;
    if (!gfx_resolve_address(c->w1, &address))
        return STEP_NEXT;
    gfx_machine.state.depth_image = address;
    gfx_wide_select_target();
    return STEP_NEXT;
}

// The bytes a picture of width pixels of size code `size` covers: the
// renderers draw at most 240 rows into a colour image.
uint64_t picture_bytes(uint32_t size, uint32_t width)
{
    // Bits per pixel by size code. A 320-pixel picture of size 2 takes 320 * 240 * 16 / 8 = 153600
    // bytes.
    static const uint32_t eighths[4] = {4, 8, 16, 32};
    return (uint64_t)width * 240 * eighths[size & 3] / 8;
}

Step op_color_image(const GfxCommand *c, int)
{
    uint64_t address;
    // The whole picture has to fit in the memory the address lies in, because drawing may reach
    // any of it. If it doesn't, the previous colour image stays in use.
    if (!resolve_reported(c->w1, picture_bytes(bits(c->w0, 19, 2), bits(c->w0, 0, 12) + 1), &address))
        return STEP_NEXT;
    GfxState &s = gfx_machine.state;
    s.color_size = (int32_t)bits(c->w0, 19, 2);
    s.color_width = (int32_t)bits(c->w0, 0, 12) + 1;
    s.color_image = address;
    gfx.margins_hold_content = 0;
    gfx_wide_select_target();
    if (getenv("PORT_GFXLOG"))
        port_log("cimg %08lX w %d siz %d (w1 %08lX)\n", (unsigned long)address, s.color_width,
                 s.color_size, (unsigned long)c->w1);
    return STEP_NEXT;
}

// Every entry starts as op_nop, so the loop can call through the table without a null test. An
// accepted opcode may still do nothing: 0xE6 to 0xE8 have no handler of their own.
constexpr auto dispatch = [] {
    struct { Handler h[256]; } t{};
    for (Handler &h : t.h)
        h = op_nop;
    t.h[0x01] = op_words64<gfx_cmd_matrix>;
    t.h[0x03] = op_move_memory;
    t.h[0x04] = op_words64<gfx_cmd_vertex>;
    t.h[0x06] = op_call_list;
    t.h[0xB5] = op_line;
    t.h[0xB6] = op_clear_geometry;
    t.h[0xB7] = op_set_geometry;
    t.h[0xB8] = op_end;
    t.h[0xB9] = op_other_mode;
    t.h[0xBA] = op_other_mode;
    t.h[0xBB] = op_texture;
    t.h[0xBC] = op_move_word;
    t.h[0xBD] = op_pop_matrix;
    t.h[0xBF] = op_triangle;
    t.h[0xE4] = op_tex_rect;
    t.h[0xE5] = op_tex_rect;
    t.h[0xE9] = op_full_sync;
    t.h[0xED] = op_scissor;
    t.h[0xEF] = op_other_modes;
    t.h[0xF0] = op_words32<gfx_cmd_load_palette>;
    t.h[0xF2] = op_words32<rdp_set_tile_size>;
    t.h[0xF3] = op_words32<gfx_cmd_load_block>;
    t.h[0xF4] = op_words32<gfx_cmd_load_tile>;
    t.h[0xF5] = op_words32<rdp_set_tile>;
    t.h[0xF6] = op_words32<gfx_cmd_fill_rect>;
    t.h[0xF7] = op_fill_color;
    t.h[0xF8] = op_color<&GfxState::fog_color>;
    t.h[0xF9] = op_color<&GfxState::blend_color>;
    t.h[0xFA] = op_prim_color;
    t.h[0xFB] = op_color<&GfxState::env_color>;
    t.h[0xFC] = op_combine;
    t.h[0xFD] = op_texture_image;
    t.h[0xFE] = op_depth_image;
    t.h[0xFF] = op_color_image;
    return t;
}();

// A fault in a level's list names the level first.
void strict_report(const char *text, uint64_t base, uint64_t offset)
{
    char level[24] = "";
    int owner = load_level_of_list(base);
    if (owner >= 0)
        snprintf(level, sizeof level, "level %d: ", owner);
    // The offset is given in bytes and as a command index, at 16 bytes per command: offset 0x40 is
    // command 4.
    port_fatal("%sgfx (PORT_GFX_STRICT): %s, in the display list at %0*lX, offset %lX (command %lu, %u bytes each)\n",
               level, text, 16, (unsigned long)base, (unsigned long)offset, (unsigned long)(offset / 16),
               (unsigned)sizeof(GfxCommand));
}

// Order matters here: the segments, matrix depth and target are set before the list runs, pass_end
// and gfx_sw_finish complete its drawing, and only then do the in-between passes run, followed by
// a second gfx_sw_finish.
void *gfx_task_body(void *arg)
{
    GfxTaskRecord *task = (GfxTaskRecord *)arg;
    GfxState &s = gfx_machine.state;
    gfx.task_count++;
    gfx.vertex_loads = 0;
    gfx.level_cell = task->normal == 0;
    gfx.coverage_wanted = rdp_time_enabled() || port_log_level > 0;
    // Segment bases don't carry over between tasks: a list must set its own, or resolve reports an
    // unset segment.
    std::memset(s.segments, 0, sizeof s.segments);
    s.full_sync = 0;
    s.modelview_depth = 0;
    s.combined_dirty = 1;
    // A right edge of 0 is what gfx_reset leaves, so a task that starts with it gets the full 320
    // by 240 screen.
    if (s.scissor[2] == 0) {
        s.scissor[2] = 320;
        s.scissor[3] = 240;
    }
    double start = perf_now_ms();
    gfx_wide_select_target();
    gfx_interp_task_begin(task->list, task->normal);
    perf_enter(2);
    const GfxBackend *be = gfx_backend();
    if (be->task_begin)
        be->task_begin();
    double covered = gfx.covered;
    gfx_hud_task_begin(task->list, task->normal);
    gfx_model_icon_task_begin();
    gfx_run_list(task->list, 0);
    if (be->pass_end)
        be->pass_end();
    gfx_sw_finish();
    perf_leave();
    gfx_interp_run_passes();
    gfx_sw_finish();
    gfx.host_ms += perf_now_ms() - start;
    // Charges 30 units per covered pixel plus a fixed 500000: a fully covered 320 by 240 screen,
    // 76800 pixels, costs 2804000.
    rdp_time_add((uint64_t)(30.0 * (gfx.covered - covered)) + 500000);
    if (port_log_level > 0 && (gfx.task_count <= 4 || gfx.task_count % 300 == 0))
        port_log("gfx task %d: dl %08lX size %X%s\n", gfx.task_count,
                 (unsigned long)(task->list & 0xFFFFFFFF), (unsigned)task->size,
                 s.full_sync ? " (full sync)" : "");
    task->result = s.full_sync;
    return nullptr;
}

}  // namespace

void gfx_reset()
{
    std::memset(&gfx, 0, sizeof gfx);
    std::memset(&gfx_machine, 0, sizeof gfx_machine);
    tmem_reset();
    gfx_hud_reset();
    gfx_interp_reset();
    gfx_model_icon_reset();
}

void gfx_strict_init()
{
    if (gfx.strict_read)
        return;
    const char *v = getenv("PORT_GFX_STRICT");
    // atoi turns text that isn't a number into 0, so a value such as "yes" leaves strict mode off.
    gfx.strict = v && atoi(v) != 0;
    gfx.strict_read = 1;
}

void gfx_fault(const char *format, ...)
{
    char text[STRICT_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The offset relies on gfx.command pointing into the list at gfx.list_base, so code that moves
    // one must set the other; gfx_run_list sets both before each command in strict mode.
    if (gfx.strict)
        strict_report(text, gfx.list_base, gfx.command - gfx.list_base);
    if (port_log_level > 1)
        port_log("gfx: %s (skipped)\n", text);
}

namespace {

enum Resolve {
    RESOLVE_OK, RESOLVE_UNSET_SEGMENT, RESOLVE_NULL, RESOLVE_CONSOLE_BASE, RESOLVE_PAST, RESOLVE_BASE_OUTSIDE,
    RESOLVE_HOST_PAST,
};

// Whether a list may start at `address`: its commands' words are read where
// they lie, so it starts on their 8-byte boundary.
bool on_command_boundary(uint64_t address) { return address % alignof(GfxCommand) == 0; }

// The memory an address may reach: the game's area holding it (the pool,
// its regions, the loaders' areas, the program's data) or the model icons'
// arena. False when it lies in none: no address of the game's.
bool area_of(uint64_t address, uint64_t *start, uint64_t *end)
{
    if (pool_area_of(address, start, end))
        return true;
    // An arena of 0 means there is none. Once address is known to be at or above the start, the
    // subtraction can't wrap.
    uint64_t arena = model_icons_arena();
    if (!arena || address < arena || address - arena >= MODEL_ICONS_ARENA_SIZE)
        return false;
    *start = arena;
    *end = arena + MODEL_ICONS_ARENA_SIZE;
    return true;
}

// [address, address + bytes) within the memory `holder` lies in.
Resolve reach(uint64_t holder, uint64_t address, uint64_t bytes, Resolve outside, Resolve past)
{
    uint64_t start, end;
    if (!area_of(holder, &start, &end))
        return outside;
    // address must be in the holder's own area, not merely in some area. Comparing bytes with the
    // room left avoids address + bytes, which could overflow.
    return address >= start && address < end && bytes <= end - address ? RESOLVE_OK : past;
}

// A segmented address reaches only the memory its segment's base lies in, a
// host address only the memory it lies in; a base the widener marked came
// from a loaded list and is no host address.
Resolve resolve(uint64_t w1, uint64_t bytes, uint64_t *out)
{
    uint64_t v = pool_segment_address(w1);
    // An odd value is segmented: bits 24 to 27 pick the segment, and the low 24 without the tag
    // bit are the offset. 0x06000101 is offset 0x100 in segment 6.
    if (v & 1) {
        uint64_t base = gfx_machine.state.segments[(v >> 24) & 15];
        // An unset base would give a small non-null number: no address at all.
        if (base == 0)
            return RESOLVE_UNSET_SEGMENT;
        if (base & 1)
            return RESOLVE_CONSOLE_BASE;
        uint64_t address = base + (v & 0xFFFFFE);
        Resolve r = reach(base, address, bytes, RESOLVE_BASE_OUTSIDE, RESOLVE_PAST);
        *out = address;
        return r;
    }
    if (v == 0)
        return RESOLVE_NULL;
    *out = v;
    // A host address in no known area gives RESOLVE_NULL, so it is reported with the same message
    // as a null one.
    return reach(v, v, bytes, RESOLVE_NULL, RESOLVE_HOST_PAST);
}

bool resolve_reported(uint64_t w1, uint64_t bytes, uint64_t *out)
{
    uint64_t v = pool_segment_address(w1), address = 0;
    int segment = (int)((v >> 24) & 15);
    switch (resolve(w1, bytes, &address)) {
    case RESOLVE_OK:
        *out = address;
        return true;
    case RESOLVE_UNSET_SEGMENT:
        gfx_fault("segmented address %08lX through segment %d, which isn't set", (unsigned long)(v & 0xFFFFFFFF),
                  segment);
        return false;
    case RESOLVE_NULL:
        gfx_fault("address %0*lX, which is no pointer of the game's", 16, (unsigned long)(v & 0xFFFFFFFF));
        return false;
    case RESOLVE_CONSOLE_BASE:
        gfx_fault("segmented address %08lX through segment %d, whose base came from a loaded list",
                  (unsigned long)(v & 0xFFFFFFFF), segment);
        return false;
    case RESOLVE_PAST:
        gfx_fault("segmented address %08lX through segment %d: its 0x%llX bytes lie past the memory of its base",
                  (unsigned long)(v & 0xFFFFFFFF), segment, (unsigned long long)bytes);
        return false;
    case RESOLVE_BASE_OUTSIDE:
        gfx_fault("segmented address %08lX through segment %d, whose base %0*lX is no pointer of the game's",
                  (unsigned long)(v & 0xFFFFFFFF), segment, 16,
                  (unsigned long)gfx_machine.state.segments[segment]);
        return false;
    case RESOLVE_HOST_PAST:
        gfx_fault("address %0*lX: its 0x%llX bytes lie past the memory it lies in", 16, (unsigned long)v,
                  (unsigned long long)bytes);
        return false;
    }
    return false;
}

}  // namespace

bool gfx_is_game_pointer(uint64_t address)
{
    uint64_t start, end;
    return address != 0 && area_of(address, &start, &end);
}

bool gfx_resolve_address(uint64_t w1, uint64_t *out) { return resolve_reported(w1, 1, out); }

bool gfx_resolve_quiet(uint64_t w1, uint64_t *out)
{
    // A separate local keeps *out unchanged on failure, as resolve may write its result before the
    // range check.
    uint64_t address;
    if (resolve(w1, 1, &address) != RESOLVE_OK)
        return false;
    *out = address;
    return true;
}

bool gfx_resolve_read(uint64_t w1, uint64_t bytes, uint64_t *out)
{
    if (!resolve_reported(w1, bytes, out))
        return false;
    // *out is already set when this check fails, so callers must go by the return value.
    if (gfx.icon_list && !model_icons_in_arena(*out, bytes)) {
        gfx_fault("a model icon's list reads %lX, outside its arena", (unsigned long)*out);
        return false;
    }
    return true;
}

uint64_t gfx_list_end(uint64_t address)
{
    uint64_t start, end;
    if (!on_command_boundary(address) || !area_of(address, &start, &end))
        return 0;
    // A list of the running level's image ends with the image.
    const uint64_t image = (uint64_t)(uintptr_t)levelFile.start, image_end = (uint64_t)(uintptr_t)levelFile.end;
    // The image may lie inside a larger area, and then its end is the nearer limit. The image_end
    // < end test makes sure this can only shorten the range.
    if (address >= image && address < image_end && image_end < end && load_level_of_list(address) >= 0)
        return image_end;
    return end;
}

bool gfx_span_reachable(uint64_t base, uint64_t address, uint64_t bytes)
{
    return reach(base, address, bytes, RESOLVE_NULL, RESOLVE_PAST) == RESOLVE_OK;
}

// Runs commands until an end command, a limit or a fault. A call recurses through op_call_list,
// while a branch replaces the current list inside this same loop, so an end command after it
// returns to whoever called the first list.
void gfx_run_list(uint64_t address, int depth)
{
    const GfxCommand *cmd = (const GfxCommand *)(uintptr_t)address;
    uint64_t end = gfx_list_end(address);
    int count = 0;
    gfx.list_base = address;
    if (depth == 0)
        task_commands = 0;
    for (;;) {
        // The order of the tests matters: the subtraction would wrap if cmd were past the end. A
        // whole command has to fit, not just its first word.
        if ((uint64_t)(uintptr_t)cmd >= end || end - (uint64_t)(uintptr_t)cmd < sizeof(GfxCommand)) {
            gfx.list_base = address;
            gfx.command = (uint64_t)(uintptr_t)cmd;
            if (!on_command_boundary(address))
                gfx_fault("the list at %08lX is not on an 8-byte boundary", (unsigned long)address);
            else if (end == 0)
                gfx_fault("the list lies in no memory of the game's");
            else
                gfx_fault("the list runs past the memory it lies in");
            return;
        }
        if (++task_commands > MAX_TASK_COMMANDS) {
            gfx.list_base = address;
            gfx.command = (uint64_t)(uintptr_t)cmd;
            gfx_fault("the task runs more than %d commands", MAX_TASK_COMMANDS);
            // Held at the limit, so each outer list also stops at its next command and the whole
            // task unwinds.
            task_commands = MAX_TASK_COMMANDS;
            return;
        }
        if (count == MAX_COMMANDS) {
            if (gfx.strict) {
                gfx.command = (uint64_t)(uintptr_t)cmd;
                gfx_fault("no G_ENDDL in %d commands", MAX_COMMANDS);
            }
            port_log("gfx: display list at %08lX doesn't end\n", (unsigned long)address);
            return;
        }
        count++;
        uint32_t op = (uint32_t)(cmd->w0 >> 24) & 0xFF;
        // The position is stored for each command only in strict mode, where a fault is fatal and
        // must name the exact command.
        if (gfx.strict) {
            gfx.list_base = address;
            gfx.command = (uint64_t)(uintptr_t)cmd;
            if (cmd->w0 >> 32)
                gfx_fault("w0 %016llX has bits above its 32", (unsigned long long)cmd->w0);
            if (!(opcode_flags.f[op] & OP_ACCEPTED))
                gfx_fault("unknown opcode %02X (w0 %08X)", op, (unsigned)cmd->w0);
        }
        if (!gfx.in_between)
            gfx.opcode_counts[op]++;
        // The bump comes before the handler, so drawing code called from it sees the new number.
        // Triangles and vertex loads are neutral, so a run of them shares one.
        if (!(opcode_flags.f[op] & OP_NEUTRAL))
            gfx.draw_generation++;
        size_t step = (op == 0xE4 || op == 0xE5) ? 3 : 1;
        // op_tex_rect reads the two commands after this one, and the check at the top of the loop
        // covered only 16 of the 48 bytes.
        if (step > 1 && end - (uint64_t)(uintptr_t)cmd < step * sizeof(GfxCommand)) {
            gfx.command = (uint64_t)(uintptr_t)cmd;
            gfx_fault("a texture rectangle's three commands run past the memory the list lies in");
            return;
        }
        // In a level-cell task, commands from 0xE4 up are counted and stepped over but not run, so
        // 0xE9 sets no full sync there.
        if (!gfx.level_cell || op < 0xE4) {
            switch (dispatch.h[op](cmd, depth)) {
            case STEP_NEXT:
                break;
            case STEP_END:
                return;
            // The end and count belong to the new list, so both are set again, and continue skips
            // the step that would pass over its first command.
            case STEP_BRANCH:
                address = branch_target;
                end = gfx_list_end(address);
                cmd = (const GfxCommand *)(uintptr_t)address;
                gfx.list_base = address;
                depth++;
                count = 0;
                continue;
            }
        }
        cmd += step;
    }
}

int gfx_run_task(uint64_t list, int size, int reserved, int normal)
{
    (void)reserved;
    // Has to come first, because the check below already depends on gfx.strict.
    gfx_strict_init();
    // An odd address would read as segmented and a null one is no list:
    // strict mode stops, otherwise the task is skipped.
    if (list & 1 || list == 0) {
        if (gfx.strict)
            strict_report("a task's list at a host address a word can't hold (it would read as segmented)",
                          list, list);
        if (port_log_level > 0)
            port_log("gfx: task list at %08lX skipped\n", (unsigned long)list);
        return 0;
    }
    // The record lives in this frame and its result is read right after the call, so gfx_task_body
    // must have finished when fiber_call_direct returns.
    GfxTaskRecord task = {list, size, normal, 0, {}};
    fiber_call_direct(gfx_task_body, &task);
    return task.result;
}

void gfx_print_stats()
{
    port_log("gfx opcode counts:");
    for (int op = 0; op < 256; op++) {
        if (gfx.opcode_counts[op])
            port_log(" %02X:%d", op, (int)gfx.opcode_counts[op]);
    }
    port_log("\ntris %llu rastered %llu pixels tested %llu inside %llu covered %.0f over %d tasks\n",
             (unsigned long long)gfx.triangles, (unsigned long long)gfx.rastered,
             (unsigned long long)gfx.pixels_tested, (unsigned long long)gfx.pixels_inside, gfx.covered,
             gfx.task_count);
    const TmemCounters &t = tmem_counters();
    port_log("gfx: TMEM loads: %llu blocks, %llu tiles, %llu palettes (%llu of them in in-between passes; "
             "copied %llu of those for a read)\n",
             (unsigned long long)t.blocks, (unsigned long long)t.tiles, (unsigned long long)t.palettes,
             (unsigned long long)t.in_between, (unsigned long long)t.from_queue);
    // With no task run yet the average is given as 0, which avoids a division by zero.
    port_log("gfx: %s renderer, %.3f ms of host time per task\n", gfx_backend()->opengl ? "OpenGL" : "software",
             gfx.task_count ? gfx.host_ms / gfx.task_count : 0.0);
}
