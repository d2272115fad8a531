// The visible cells and the level's layer lists (see level_draw.h).
#include "src/textures.h"
#include "port/sdk/libc.h"
#include "src/level_draw.h"

#include "port/host/port.h"
#include "port/host/rcp.h"
#include "port/sdk/os.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/level_image.h"
#include "src/level_world.h"
#include "src/load.h"
#include "src/sched.h"
#include "src/textures.h"

#include <cstring>

// Works out which cells of a level's grid are in view and builds the display lists that draw them.
// Past its start delay, a cull_level_cells call takes one rectangle of cells off a stack, tests
// its box with a graphics task, and drops it, splits it or appends its single cell. Once the stack
// is empty the appended cells become the sorted visible list, so drawing uses the last complete
// pass. draw_level copies the commands of records with a visible cell, patches animated textures
// and then steps the animations. check_draw_tables must accept the image first, because the later
// walks trust its lengths and offsets.
LevelDraw levelDraw;

namespace {

constexpr int32_t TAG_CELL_TEST = 1235;
constexpr uint32_t CELL_TEST_EMPTY = 0xE8000000; // a tile sync first: nothing of the box in view
// Both record kinds begin with the same words: command offsets start, after and end at bytes 0, 4
// and 8, and the texture group at 12. Byte 16 is the cell in a single record but the number of
// cells in a multi record, whose cell list follows the head.
constexpr uint32_t SINGLE_RECORD = sizeof(DrawRecord);
constexpr uint32_t MULTI_HEAD = sizeof(DrawRecord);
// Group layout: id at byte 0, frame count at 4, current frame at 5, blend flag at 6, blend weight
// at 7, 16-bit period at 8 and counter at 10, then the texture indices from 12.
constexpr uint32_t GROUP_HEAD = 12;
constexpr uint64_t CMD_END = 0xB8000000;
constexpr uint64_t CMD_CALL = 0x06000000;
constexpr uint32_t OP_TEXTURE_IMAGE = 0xFD;
constexpr uint32_t OP_PRIMITIVE_COLOUR = 0xFA;
constexpr uint32_t OP_END = 0xB8;

// The level-cell test's microcode (its identity is what the host's
// graphics back end recognises) and its task.
alignas(16) uint8_t levelCellUcode[16];
alignas(16) uint8_t cellTestOutput[32];
SchedTask cellTestTask;

uint32_t opcode(const GfxCommand &c)
{
    return (uint32_t)(c.w0 >> 24) & 0xFF;
}

// A command of the level image, read by copying (the image is outside input).
GfxCommand read_command(const void *at)
{
    GfxCommand c;
    game::memcpy(&c, at, sizeof c);
    return c;
}

LevelHeader read_header(const uint8_t *header)
{
    LevelHeader h;
    game::memcpy(&h, header, sizeof h);
    return h;
}

int32_t grid_cells()
{
    return levelState.objectGrid.cols * levelState.objectGrid.rows;
}

// A draw record's command at header + offset.
GfxCommand *command_at(uint8_t *header, uint32_t offset)
{
    return reinterpret_cast<GfxCommand *>(header + offset);
}

// Stops at the first larger entry, so levelDraw.sorted must be ascending and end in -1; start_pass
// and reset_visible_cells both leave it that way.
bool cell_visible(int32_t cell)
{
    for (const int16_t *c = levelDraw.sorted; *c >= 0; c++) {
        if (*c == cell)
            return true;
        if (*c > cell)
            return false;
    }
    return false;
}

// An output list with its room.
struct Output {
    GfxCommand *start;
    uint32_t count;
    uint32_t room;
    int32_t layer; // -1: the always list
};

// The room is tested before the write, so a full list stops the program instead of overrunning its
// buffer. The closing end command needs a slot too.
void emit(Output &out, const GfxCommand &c)
{
    if (out.count == out.room) {
        if (out.layer < 0)
            port_fatal("level %d: the always list needs more than %u commands", levelno, out.room);
        port_fatal("level %d: layer %d list needs more than %u commands", levelno, out.layer, out.room);
    }
    out.start[out.count++] = c;
}

void copy_commands(Output &out, const GfxCommand *from, const GfxCommand *to)
{
    for (const GfxCommand *c = from; c < to; c++)
        emit(out, read_command(c));
}

// A texture group as the image holds it.
struct GroupView {
    uint8_t *at;
    int32_t id() const { return (int32_t)level_u32(at); }
    uint8_t frames() const { return at[4]; }
    uint8_t frame() const { return at[5]; }
    uint8_t blend() const { return at[6]; }
    uint8_t weight() const { return at[7]; }
    // Frame 0 has no stored index, since its texture is the one the image's commands already name.
    // Frame 1 is at byte 12 and frame 2 at byte 16.
    uint32_t index(uint32_t f) const { return level_u32(at + GROUP_HEAD + 4 * (f - 1)); }
    // Equals the 12-byte head plus one index for each frame after the first: 4 frames give 8 + 16
    // = 24 bytes, which is 12 + 3 * 4.
    uint32_t length() const { return 8 + 4u * frames(); }
};

uint8_t *find_group(uint8_t *header, int32_t id)
{
    const LevelSection s = level_section(header, 11);
    for (uint8_t *p = const_cast<uint8_t *>(s.start); p < s.end; p += GroupView{p}.length()) {
        if (GroupView{p}.id() == id)
            return p;
    }
    return nullptr;
}

// The texture swap a record's group asks for.
struct TexturePatch {
    bool needed;
    void *frame;
    bool blend;
    void *next;
    uint8_t weight;
};

// A group that is not in section 11 yields an all-zero patch, so the record is drawn with its own
// textures.
TexturePatch texture_patch(uint8_t *header, int32_t id)
{
    TexturePatch p = {};
    uint8_t *at = find_group(header, id);
    if (!at)
        return p;
    const GroupView g{at};
    const uint32_t f = g.frame();
    if (f > 0)
        p.frame = find_loaded_texture(g.index(f));
    if (g.blend()) {
        p.blend = true;
        // On the last frame next stays null, and apply_patch then leaves the second texture image
        // command as the image has it.
        if (f + 1 < g.frames())
            p.next = find_loaded_texture(g.index(f + 1));
        p.weight = g.weight();
    }
    p.needed = f > 0 || g.blend();
    return p;
}

// Works on the copy in the output list, never on the image, so each frame starts again from the
// original commands. It relies on their order: the first texture image command takes the current
// frame, the second takes the next frame, and the first primitive colour command after that takes
// the weight. A missing command ends the patching early.
void apply_patch(const TexturePatch &p, GfxCommand *from, GfxCommand *to)
{
    GfxCommand *c = from;
    while (c < to && opcode(*c) != OP_TEXTURE_IMAGE)
        c++;
    if (c == to)
        return;
    if (p.frame)
        c->w1 = reinterpret_cast<uintptr_t>(p.frame);
    if (!p.blend)
        return;
    for (c++; c < to && opcode(*c) != OP_TEXTURE_IMAGE; c++) {
    }
    if (c == to)
        return;
    if (p.next)
        c->w1 = reinterpret_cast<uintptr_t>(p.next);
    for (c++; c < to && opcode(*c) != OP_PRIMITIVE_COLOUR; c++) {
    }
    // The weight is ORed into the low byte, so it arrives exact only if the image's command has
    // zero there. The copy is fresh each time, so weights do not pile up.
    if (c < to)
        c->w0 |= p.weight;
}

// A multi-cell record's view.
struct MultiView {
    uint8_t *at;
    uint32_t start() const { return level_u32(at); }
    uint32_t after() const { return level_u32(at + 4); }
    uint32_t end() const { return level_u32(at + 8); }
    int32_t group() const { return (int32_t)level_u32(at + 12); }
    uint32_t cells() const { return level_u32(at + 16); }
    uint32_t length() const { return MULTI_HEAD + 4 * cells(); }
    bool any_visible() const
    {
        for (uint32_t i = 0; i < cells(); i++)
            if (cell_visible((int32_t)level_u32(at + MULTI_HEAD + 4 * i)))
                return true;
        return false;
    }
};

bool group_drawn(int32_t id)
{
    for (int32_t i = 0; i < levelDraw.drawnCount; i++)
        if (levelDraw.drawnGroups[i] == (int16_t)id)
            return true;
    return false;
}

// Ids are stored in 16 bits and group_drawn narrows its argument the same way, so the two
// comparisons agree. One slot is used for each run of single records drawn, even if a group id
// comes up again.
void note_drawn(int32_t layer, int32_t id)
{
    if (levelDraw.drawnCount == DRAWN_GROUP_SLOTS)
        port_fatal("level %d: layer %d draws more than %d texture groups", levelno, layer, DRAWN_GROUP_SLOTS);
    levelDraw.drawnGroups[levelDraw.drawnCount++] = (int16_t)id;
}

// Builds one layer in two passes. The first walks the single records by runs of equal group and
// adds that group's visible multi records while its texture state is still set; the second adds
// multi records whose group no single record drew. The first record drawn of a run is copied from
// its start offset, with the setup, and the following ones from their after offset, without it.
void draw_layer(uint8_t *header, int32_t layer, Output &out)
{
    const LevelSection prefix = level_section(header, 34);
    copy_commands(out, reinterpret_cast<const GfxCommand *>(prefix.start),
                  reinterpret_cast<const GfxCommand *>(prefix.end));
    levelDraw.drawnCount = 0;
    const LevelSection singles = level_section(header, 40 + layer);
    const LevelSection multis = level_section(header, 44 + layer);
    uint8_t *r = const_cast<uint8_t *>(singles.start);
    while (r < singles.end) {
        const int32_t group = (int32_t)level_u32(r + 12);
        if (!cell_visible((int32_t)level_u32(r + 16))) {
            r += SINGLE_RECORD;
            continue;
        }
        note_drawn(layer, group);
        const TexturePatch patch = texture_patch(header, group);
        // Taken before the copy, so that apply_patch searches only this record's commands and not
        // those of earlier groups.
        GfxCommand *copied = out.start + out.count;
        copy_commands(out, command_at(header, level_u32(r)), command_at(header, level_u32(r + 8)));
        if (patch.needed)
            apply_patch(patch, copied, out.start + out.count);
        for (r += SINGLE_RECORD; r < singles.end && (int32_t)level_u32(r + 12) == group; r += SINGLE_RECORD) {
            if (cell_visible((int32_t)level_u32(r + 16)))
                copy_commands(out, command_at(header, level_u32(r + 4)), command_at(header, level_u32(r + 8)));
        }
        // The scan ends at the first larger group id, so the multi table has to be in ascending
        // group order for all of a group's records to be found.
        for (uint8_t *m = const_cast<uint8_t *>(multis.start);
             m < multis.end && MultiView{m}.group() <= group; m += MultiView{m}.length()) {
            const MultiView v{m};
            if (v.group() == group && v.any_visible())
                copy_commands(out, command_at(header, v.after()), command_at(header, v.end()));
        }
    }
    bool previous = false;
    int32_t previousGroup = 0;
    for (uint8_t *m = const_cast<uint8_t *>(multis.start); m < multis.end; m += MultiView{m}.length()) {
        const MultiView v{m};
        if (!v.any_visible() || group_drawn(v.group()))
            continue;
        const TexturePatch patch = texture_patch(header, v.group());
        // Groups drawn here are not passed to note_drawn; otherwise group_drawn would reject the
        // second record of the same group. The previous group is remembered instead, to leave out
        // the repeated setup.
        if (previous && previousGroup == v.group()) {
            copy_commands(out, command_at(header, v.after()), command_at(header, v.end()));
        } else {
            GfxCommand *copied = out.start + out.count;
            copy_commands(out, command_at(header, v.start()), command_at(header, v.end()));
            if (patch.needed)
                apply_patch(patch, copied, out.start + out.count);
        }
        previous = true;
        previousGroup = v.group();
    }
    emit(out, {CMD_END, 0});
}

// Runs after the layers are built, so a step shows in the next frame's lists. With 3 frames the
// current frame goes 0, 1, 2, 0.
void advance_groups(uint8_t *header)
{
    const LevelSection s = level_section(header, 11);
    for (uint8_t *p = const_cast<uint8_t *>(s.start); p < s.end; p += GroupView{p}.length()) {
        uint16_t period, counter;
        game::memcpy(&period, p + 8, 2);
        game::memcpy(&counter, p + 10, 2);
        counter = (uint16_t)(counter + 1);
        if (counter == period) {
            counter = 0;
            p[5] = (uint8_t)(p[5] + 1 < p[4] ? p[5] + 1 : 0);
        }
        // The division needs a period other than 0, which check_draw_tables ensures for blended
        // groups. With period 10, counter 5 gives 1275 / 10 = 127, and counter 0 gives 0 as the
        // frame changes.
        if (p[6])
            p[7] = (uint8_t)(counter * 255u / period);
        game::memcpy(p + 10, &counter, 2);
    }
}

void run_cell_test_task(GfxCommand *list, int32_t size)
{
    // Cleared before each test so that an empty result left by the previous one cannot be taken
    // for this one's.
    game::bzero(cellTestOutput, sizeof cellTestOutput);
    SchedTask *task = &cellTestTask;
    *task = SchedTask{};
    RspTask *t = &task->list;
    t->type = RSP_TASK_GRAPHICS;
    t->ucode = levelCellUcode;
    t->ucode_size = sizeof levelCellUcode;
    t->output_buff = cellTestOutput;
    // Despite the field's name this is the address just past the buffer, not a byte count.
    t->output_buff_size = cellTestOutput + sizeof cellTestOutput;
    t->data_ptr = list;
    t->data_size = (uint32_t)size;
    task->msgQ = &gfxTaskDoneQ;
    task->msg = static_cast<OSMesg>(TAG_CELL_TEST | GFX_TASK_SLOTS << 16);
    task->flags = OS_SC_NEEDS_RDP | OS_SC_NEEDS_RSP;
    task->framebuffer = frameBuffers[frameParity & 1];
    task->client = &mainClient;
    osWritebackDCache(list, size);
    osSendMesg(&scheduler.interruptQ, reinterpret_cast<uintptr_t>(task), MESG_BLOCK);
    // The caller reads cellTestOutput as soon as this function returns, and the next test reuses
    // the same static task and buffer, so the task has to be finished here.
    wait_gfx_task(TAG_CELL_TEST);
    levelDraw.cellTests++;
}

void push_range(uint16_t x0, uint16_t z0, uint16_t w, uint16_t d)
{
    if (levelDraw.stackTop == RANGE_STACK_SLOTS)
        port_fatal("level %d: the cell ranges pass the stack's %d records", levelno, RANGE_STACK_SLOTS);
    uint16_t *r = levelDraw.stack[levelDraw.stackTop++];
    r[0] = x0;
    r[1] = z0;
    r[2] = w;
    r[3] = d;
}

// Insertion sort of the finished pass: appended cells 5, 1, 3 become 1, 3, 5, -1. Splitting
// rectangles appends cells out of order, while cell_visible needs them ascending. The append list
// is then emptied and the whole grid pushed as the new pass's first rectangle.
void start_pass()
{
    int32_t n = 0;
    for (int32_t i = 0; i < levelDraw.appendEnd; i++) {
        const int16_t cell = levelDraw.append[i];
        int32_t j = n++;
        for (; j > 0 && levelDraw.sorted[j - 1] > cell; j--)
            levelDraw.sorted[j] = levelDraw.sorted[j - 1];
        levelDraw.sorted[j] = cell;
    }
    levelDraw.sorted[n] = -1;
    levelDraw.appendEnd = 0;
    push_range(0, 0, (uint16_t)levelState.objectGrid.cols, (uint16_t)levelState.objectGrid.rows);
}

// Takes the lowest and highest cell heights over the rectangle r (x, z, width, depth) and writes
// the eight corners of its box. A range with x 2 and width 3 spans 200 to 500 when cells are 100
// wide.
void fill_box(uint8_t *header, const uint16_t *r, uint8_t *vertices)
{
    const LevelHeader hv = read_header(header);
    const LevelHeader *h = &hv;
    const uint8_t *heights = header + level_word(header, 18);
    int16_t lo = 32767, hi = -32768;
    for (int32_t z = r[1]; z < r[1] + r[3]; z++) {
        for (int32_t x = r[0]; x < r[0] + r[2]; x++) {
            const uint8_t *cell = heights + 4 * (z * h->objectCols + x);
            const int16_t cl = (int16_t)level_s16(cell), ch = (int16_t)level_s16(cell + 2);
            lo = cl < lo ? cl : lo;
            hi = ch > hi ? ch : hi;
        }
    }
    const int16_t x0 = (int16_t)(r[0] * h->objectCellWidth), x1 = (int16_t)((r[0] + r[2]) * h->objectCellWidth);
    const int16_t z0 = (int16_t)(r[1] * h->objectCellDepth), z1 = (int16_t)((r[1] + r[3]) * h->objectCellDepth);
    const int16_t corners[8][3] = {{x0, lo, z0}, {x1, lo, z0}, {x1, lo, z1}, {x0, lo, z1},
                                   {x0, hi, z0}, {x1, hi, z0}, {x1, hi, z1}, {x0, hi, z1}};
    // Vertices are 16 bytes apart but only the first 6 bytes, the position, are written; the rest
    // must be zero.
    game::bzero(vertices, 8 * 16);
    for (int i = 0; i < 8; i++)
        game::memcpy(vertices + 16 * i, corners[i], 6);
}

// An offset equal to the area's end is allowed, since end offsets are exclusive. Equal offsets are
// allowed too and copy nothing.
void check_command_range(const LevelSection &table, const uint8_t *record, const uint8_t *header, uint32_t start,
                         uint32_t after, uint32_t end)
{
    const uint32_t area = level_word(header, 30), areaEnd = level_word(header, 33);
    const uint32_t list = (uint32_t)(levelFile.headerEnd - levelFile.start);
    const uint32_t v[3] = {start, after, end};
    for (uint32_t offset : v) {
        if (offset < area || offset > areaEnd || (offset - list) % sizeof(GfxCommand) != 0)
            level_image_fatal(table, record, "a draw record's commands lie outside the display-list area");
    }
    if (start > after || after > end)
        level_image_fatal(table, record, "a draw record's command ranges are out of order");
}

void check_cell(const LevelSection &table, const uint8_t *record, uint32_t cell)
{
    if (cell >= (uint32_t)grid_cells())
        level_image_fatal(table, record, "a draw record names a cell outside the grid");
}

} // namespace

void check_draw_tables(const uint8_t *header)
{
    const LevelHeader h = read_header(header);
    const uint64_t cells = (uint64_t)h.objectCols * h.objectRows;
    // One slot of the visible list is kept for the closing -1. The product is formed in 64 bits so
    // that large header values cannot wrap to a small count.
    if (cells > VISIBLE_CELL_SLOTS - 1)
        port_fatal("level %d: header: an object grid of %llu cells (at most %d)", levelno, (unsigned long long)cells,
                   VISIBLE_CELL_SLOTS - 1);
    const LevelSection heights = level_section(header, 18);
    level_need(heights, heights.start, 4 * cells, "the cell heights do not cover the object grid");
    const LevelSection groups = level_section(header, 11);
    for (const uint8_t *p = groups.start; p < groups.end;) {
        level_need(groups, p, GROUP_HEAD, "a texture group's head past its section");
        const GroupView g{const_cast<uint8_t *>(p)};
        uint16_t period;
        game::memcpy(&period, p + 8, 2);
        // At least one frame also means that a group is at least 12 bytes long, which keeps the
        // later walks from stopping inside a head.
        if (g.frames() < 1 || g.frame() >= g.frames())
            level_image_fatal(groups, p, "a texture group's frame lies outside its frames");
        if (g.blend() && period == 0)
            level_image_fatal(groups, p, "a blended texture group with period 0");
        level_need(groups, p, g.length(), "a texture group's frames past its section");
        p += g.length();
    }
    for (int layer = 0; layer < 4; layer++) {
        const LevelSection singles = level_section(header, 40 + layer);
        for (const uint8_t *r = singles.start; r < singles.end; r += SINGLE_RECORD) {
            level_need(singles, r, SINGLE_RECORD, "a draw record past its table");
            check_command_range(singles, r, header, level_u32(r), level_u32(r + 4), level_u32(r + 8));
            check_cell(singles, r, level_u32(r + 16));
        }
        const LevelSection multis = level_section(header, 44 + layer);
        for (const uint8_t *r = multis.start; r < multis.end;) {
            level_need(multis, r, MULTI_HEAD, "a draw record past its table");
            const uint32_t k = level_u32(r + 16);
            // The size is computed in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32
            // bits and pass. Once this holds, the 32-bit step to the next record is exact.
            level_need(multis, r, MULTI_HEAD + 4ull * k, "a draw record's cells past its table");
            check_command_range(multis, r, header, level_u32(r), level_u32(r + 4), level_u32(r + 8));
            for (uint32_t i = 0; i < k; i++)
                check_cell(multis, r, level_u32(r + MULTI_HEAD + 4 * i));
            r += MULTI_HEAD + 4 * k;
        }
    }
    const LevelSection always = level_section(header, 31);
    // draw_level emits a call only when it meets an end command, so a last list without one would
    // be left out. An empty section is accepted.
    if (always.start < always.end && opcode(read_command(always.end - sizeof(GfxCommand))) != OP_END)
        level_image_fatal(always, always.end, "an always-drawn list runs past its section without its end");
}

int32_t level_cell_visible(int32_t cell)
{
    for (int i = 0; i < VISIBLE_CELL_SLOTS && levelDraw.sorted[i] != -1; i++) {
        if (levelDraw.sorted[i] == cell)
            return 1;
    }
    return 0;
}

void init_visible_cells()
{
    rcp_set_level_cell_ucode(levelCellUcode);
    reset_visible_cells(0);
}

// Marks all cells visible until a full pass has been made. The append list is filled as well
// because the next cull call finds the stack empty and rebuilds the sorted list from it; left
// empty, it would hide the level during the first pass. The delay counts cull calls that do
// nothing.
void reset_visible_cells(int32_t delay)
{
    const int32_t cells = grid_cells();
    levelDraw.delay = (uint16_t)delay;
    levelDraw.stackTop = 0;
    for (int32_t i = 0; i < cells; i++)
        levelDraw.sorted[i] = levelDraw.append[i] = (int16_t)i;
    levelDraw.sorted[cells] = -1;
    levelDraw.appendEnd = cells;
}

void cull_level_cells(uint8_t *header, GfxCommand *list, uint8_t *vertices, int32_t size)
{
    if (levelDraw.delay) {
        levelDraw.delay--;
        return;
    }
    if (levelDraw.stackTop == 0)
        start_pass();
    const uint16_t *r = levelDraw.stack[--levelDraw.stackTop];
    // Copied out because the slot is already popped, and the first push_range below writes over
    // it.
    const uint16_t x0 = r[0], z0 = r[1], w = r[2], d = r[3];
    if (w == 0 || d == 0)
        return;
    fill_box(header, r, vertices);
    // A grid of one cell is not tested, so its cell is appended on each pass.
    if (grid_cells() != 1) {
        run_cell_test_task(list, size);
        uint32_t first;
        game::memcpy(&first, cellTestOutput, sizeof first);
        if (first == CELL_TEST_EMPTY)
            return;
    }
    if (w == 1 && d == 1) {
        levelDraw.append[levelDraw.appendEnd++] = (int16_t)(z0 * levelState.objectGrid.cols + x0);
        return;
    }
    // Halves round down and the second half takes the remainder, so the parts cover the rectangle
    // without overlap: 5 by 3 becomes 2 by 1, 3 by 1, 2 by 2 and 3 by 2, 15 cells in all. The
    // conditions leave out parts with no width or depth, so a single row or column splits in two.
    const uint16_t wl = w / 2, dl = d / 2;
    if (wl > 0 && d >= 2)
        push_range(x0, z0, wl, dl);
    if (d >= 2)
        push_range((uint16_t)(x0 + wl), z0, (uint16_t)(w - wl), dl);
    if (wl > 0)
        push_range(x0, (uint16_t)(z0 + dl), wl, (uint16_t)(d - dl));
    push_range((uint16_t)(x0 + wl), (uint16_t)(z0 + dl), (uint16_t)(w - wl), (uint16_t)(d - dl));
}

void draw_level(GfxCommand *out0, GfxCommand *out1, GfxCommand *out2, GfxCommand *out3, GfxCommand *always)
{
    uint8_t *header = levelState.header;
    GfxCommand *outs[4] = {out0, out1, out2, out3};
    for (int32_t layer = 0; layer < 4; layer++) {
        if (!outs[layer])
            continue; // the level's layer mode gives this layer no buffer
        Output out = {outs[layer], 0, levelLayerLengths[layer], layer};
        draw_layer(header, layer, out);
    }
    Output out = {always, 0, ALWAYS_LIST_COMMANDS, -1};
    const LevelSection lists = level_section(header, 31);
    const GfxCommand *start = reinterpret_cast<const GfxCommand *>(lists.start);
    // The section holds several lists back to back, each closed by an end command. They are called
    // in place, not copied: A, A, end, B, end gives two calls, one to the first A and one to B.
    for (const GfxCommand *c = start; c < reinterpret_cast<const GfxCommand *>(lists.end); c++) {
        if (read_command(c).w0 != CMD_END)
            continue;
        emit(out, {CMD_CALL, reinterpret_cast<uintptr_t>(start)});
        start = c + 1;
    }
    emit(out, {CMD_END, 0});
    advance_groups(header);
}
