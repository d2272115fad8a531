// The buildings' drawing (see building_draw.h).
#include "src/building_draw.h"

#include "port/host/engine.h"
#include "port/host/port.h"
#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/fixed_math.h"
#include "src/game_modes.h"
#include "src/debris.h"
#include "src/level_draw.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/object_motion.h"
#include "src/textures.h"
#include "src/utils2.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t SWITCH_LEVEL = 50;

// Commands this module writes.
constexpr uint64_t G_MOVEWORD_SEG9 = 0xBC002406, G_MOVEWORD_SEG11 = 0xBC002C06, G_MOVEWORD_SEG12 = 0xBC003006;
constexpr uint64_t G_DL_CALL = 0x06000000, G_MTX_PUSH = 0x01040040, G_POPMTX = 0xBD000000, G_ENDDL = 0xB8000000;
constexpr uint64_t G_RDPPIPESYNC = 0xE7000000, G_SETENVCOLOR = 0xFB000000;
constexpr uint8_t OP_SETTIMG = 0xFD, OP_SETPRIMCOLOR = 0xFA;
// One 64-byte matrix for each topple slot. draw_topple_slots must write topple[i] for slot i,
// because the slot's list was built with this fixed offset.
constexpr uint64_t TOPPLE_MATRIX_OFFSET[2] = {0x0, 0x40};
constexpr uint64_t SEGMENT12_MATRIX = 0x0C000001;

// The collapse kinds, ended by a negative value.
constexpr int16_t COLLAPSE_KINDS[] = {198, 105, 104, 183, 255, 256, 257, -1};
// The collapse list's head: the quad's geometry mode, vertices, blend and
// triangles.
constexpr GfxCommand COLLAPSE_HEAD[] = {
    {0xB6000000, 0x00003000}, {0x04300040, 0x0B000001}, {0xB900031D, 0x5A5A0070},
    {0xBF000000, 0x00000A1E}, {0xBF000000, 0x0000141E}, {0xE7000000, 0},
};
constexpr int COLLAPSE_HEAD_COMMANDS = sizeof COLLAPSE_HEAD / sizeof COLLAPSE_HEAD[0];

// Dust: the commands found (w0, w1) and what takes their place.
struct DustSwap {
    uint32_t findW0, findW1, putW0, putW1;
};
constexpr DustSwap DUST_SWAPS[] = {
    {0xB900031D, 0x0C192078, 0xB900031D, 0x0C1849D8}, {0xB900031D, 0x0C193078, 0xB900031D, 0x0C1849D8},
    {0xB900031D, 0x00552078, 0xB900031D, 0x005049D8}, {0xB900031D, 0x00553078, 0xB900031D, 0x005049D8},
    {0xFC272C04, 0x1FFC93FC, 0xFC272C04, 0x1F9493FF}, {0xFC26A004, 0x1FFC93FC, 0xFC26A004, 0x1F9493FF},
    {0xFC127E24, 0xFFFFF9FC, 0xFC124A24, 0xFF97FFFF}, {0xFCFFFFFF, 0xFFFCF279, 0xFCFF9BFF, 0xFF34FE7F},
    {0xFC272C04, 0x1F1093FF, 0xFC272C04, 0x1F3493FF}, {0xFC26A004, 0x1F1093FF, 0xFC26A004, 0x1F3493FF},
    {0xFC121824, 0xFF33FFFF, 0xFC121A24, 0xFF37FFFF}, {0xFCFFFFFF, 0xFFFE793C, 0xFCFFCBFF, 0xFF967F3F},
};

constexpr int32_t TOPPLE_SLOTS = 2, DUST_SLOTS = 4;
constexpr int TOPPLE_COPY_LIMIT = 66, DUST_COPY_LIMIT = 147, COLLAPSE_COPY_LIMIT = 288;
// Tilt starts at 0 and speed at 1, so the angles run 1, 17, 48, 94 and reach 836 on the eleventh
// frame. The twelfth would be 1002, past the limit; that angle is shown for five frames and then
// the slot ends.
constexpr int32_t TOPPLE_LIMIT = 900, TOPPLE_SPEED_STEP = 15, TOPPLE_OVER_COUNT = 5;
// A finished slot is refused to new effects until this many further draws have counted it down, so
// its list is not rewritten straight after its last use.
constexpr uint8_t COOLDOWN_FRAMES = 3;
// The dust is drawn at 235, 215 and so on down to 15, twelve frames in all, before the slot
// closes.
constexpr uint16_t DUST_START = 255, DUST_STEP = 20;
constexpr uint8_t EFFECT_DAMAGE = 90;
// In 1/65536 of a whole unit, multiplied by the square of the frames fallen. A part at height 100
// lands on frame 15: 225 * 30000 is the first product to pass 100 * 65536.
constexpr int32_t FALL_PER_FRAME2 = 30000;
constexpr int32_t COLLAPSE_MARGIN = 100, COLLAPSE_STEP = 16, JITTER = 32;
constexpr int FALLING_MATRICES = 40;
constexpr int CELL_MARKS = 256;
constexpr uint8_t LANDING_SHAKE_FRAMES = 10;
constexpr int32_t LANDING_SHAKE = 300;

// The per-frame state besides the effects.
struct Frame {
    // One set for each frame parity, so building this frame's matrices leaves those of the frame
    // before intact.
    Mtx falling[2][FALLING_MATRICES];
    int32_t fallingUsed;
    Mtx collapseMatrix[2];
    // The cells marked are also listed, so clearing touches only those. Cells fit the list's bytes
    // because only numbers below 256 are marked.
    uint16_t marks[CELL_MARKS];
    uint8_t marked[CELL_MARKS];
    int32_t markedCount;
    uint8_t fullLogged;
};
Frame frameState;

uint8_t *model_at(Model *model, uint32_t offset)
{
    return reinterpret_cast<uint8_t *>(model) + offset;
}

uint64_t address(const void *p)
{
    return gfx_host_address(p);
}

// One -v line a level for lists that fill.
void note_full(const char *what)
{
    if (!frameState.fullLogged && port_log_level >= 1)
        port_log("buildings: %s\n", what);
    frameState.fullLogged = 1;
}

// Appends a command unless only the closing place is left.
void put(BuildingList *list, uint64_t w0, uint64_t w1)
{
    // The place held back is what lets close end even a list that has overflowed.
    if (list->p + 1 >= list->end) {
        note_full("a building list is full; further commands are dropped");
        return;
    }
    *list->p++ = GfxCommand{w0, w1};
}

// The end command, in the place put keeps for it.
GfxCommand *close(BuildingList *list)
{
    // A list with no place left gives up its last command, since one without an end command would
    // run on into whatever follows.
    if (list->p == list->end)
        list->p--;
    *list->p++ = GfxCommand{G_ENDDL, 0};
    return list->p;
}

bool full(const BuildingList &list)
{
    return list.p + 1 >= list.end;
}

uint8_t opcode(const GfxCommand &c)
{
    return (uint8_t)(c.w0 >> 24);
}

// A GroupDls record: condition count, conditions, then the four list
// offsets.
struct GroupRecord {
    const uint8_t *conditions;
    uint32_t count;
    uint32_t lists[4];
    uint32_t size;
};

GroupRecord group_record(Model *model, uint32_t at)
{
    GroupRecord r{};
    game::memcpy(&r.count, model_at(model, at), 4);
    r.conditions = model_at(model, at + 4);
    game::memcpy(r.lists, model_at(model, at + 4 + 4 * r.count), sizeof r.lists);
    // Four bytes of count, four for each condition and sixteen of offsets: two conditions make 28
    // bytes.
    r.size = 20 + 4 * r.count;
    return r;
}

int32_t record_part(const GroupRecord &r)
{
    // The first condition names the part the record belongs to. A record without conditions gives
    // 0, which no falling or effect test matches.
    uint16_t part = 0;
    if (r.count > 0)
        game::memcpy(&part, r.conditions, 2);
    return part;
}

// Whether every condition holds; the part own (when non-zero) is taken at
// the damage own_damage.
bool conditions_hold(const BuildingState *b, const GroupRecord &r, int32_t own, int32_t own_damage)
{
    for (uint32_t i = 0; i < r.count; i++) {
        const uint8_t *c = r.conditions + 4 * i;
        uint16_t part;
        game::memcpy(&part, c, 2);
        const uint8_t sense = c[2], threshold = c[3];
        // A part number above 16 reads as undamaged, which keeps the index inside the array.
        const int32_t damage = part == own && own != 0 ? own_damage : part <= 16 ? b->damage[part] : 0;
        // Sense 0 asks for damage up to the threshold, other senses for at least the threshold.
        // With a threshold of 50 and a damage of 50 both hold; at 51 only the second does.
        if (sense == 0 ? damage > threshold : damage < threshold)
            return false;
    }
    return true;
}

const GfxCommand *commands(Model *model, uint32_t offset)
{
    return reinterpret_cast<const GfxCommand *>(model_at(model, offset));
}

bool has_texture_groups(const Model *model)
{
    // The sections follow one another, so an empty texture section starts where the pivots do.
    return model->textureGroups < model->pivots;
}

// List k (0: list 1, 2: list 2) of a record into out.
void copy_record_list(BuildingList *out, BuildingState *b, const GroupRecord &r, int k)
{
    Model *model = b->model;
    // A list has no stored length: it ends where the next offset points, which is why a record
    // carries four offsets.
    const GfxCommand *start = commands(model, r.lists[k]), *end = commands(model, r.lists[k + 1]);
    if (has_texture_groups(model)) {
        copy_with_textures(out, start, end, model_at(model, model->textureGroups), model_at(model, model->pivots));
        return;
    }
    for (const GfxCommand *c = start; c < end; c++)
        put(out, c->w0, c->w1);
}

// The commands of the part's holding records (its damage taken as 90),
// list 1 and/or list 2, through swap when given; false past limit.
bool gather_part_lists(GfxCommand *out, int *n, int limit, BuildingState *b, int32_t part, bool list1, bool list2,
                       bool swap)
{
    Model *model = b->model;
    for (uint32_t at = model->groupDls; at < model->partHeights;) {
        const GroupRecord r = group_record(model, at);
        at += r.size;
        // The part's stored damage is already full when an effect starts. Taking it as 90 finds
        // the pictures of the part as it looked before it fell.
        if (record_part(r) != part || !conditions_hold(b, r, part, EFFECT_DAMAGE))
            continue;
        for (int k = 0; k < 4; k += 2) {
            if ((k == 0 && !list1) || (k == 2 && !list2))
                continue;
            for (const GfxCommand *c = commands(model, r.lists[k]); c < commands(model, r.lists[k + 1]); c++) {
                // The output then holds only part of the pictures. The callers return without
                // activating their slot, so such a list is not drawn.
                if (*n >= limit)
                    return false;
                out[(*n)++] = swap ? swap_dust_command(*c) : *c;
            }
        }
    }
    return true;
}

int16_t model_s16(Model *model, uint32_t offset)
{
    int16_t v;
    game::memcpy(&v, model_at(model, offset), 2);
    return v;
}

void write_n64(Mtx16 *m, Mtx *out)
{
    // The conversion works in place, so the caller's matrix can no longer be used for multiplying
    // afterwards.
    to_n64_matrix(m);
    game::memcpy(out, m, sizeof *out);
}

void mark_visible_cells()
{
    // The sorted cells end at -1 or at the last slot. A cell listed twice is marked once, which
    // keeps markedCount within the array.
    for (int i = 0; i < VISIBLE_CELL_SLOTS && levelDraw.sorted[i] != -1; i++) {
        const uint16_t cell = (uint16_t)levelDraw.sorted[i];
        if (cell < CELL_MARKS && !frameState.marks[cell]) {
            frameState.marks[cell] = 1;
            frameState.marked[frameState.markedCount++] = (uint8_t)cell;
        }
    }
}

void clear_cell_marks()
{
    for (int32_t i = 0; i < frameState.markedCount; i++)
        frameState.marks[frameState.marked[i]] = 0;
    frameState.markedCount = 0;
}

// A falling part's landing.
void land_part(BuildingState *b, int32_t part)
{
    b->falling[part - 1] = 0;
    spawn_landing_debris(b, part);
    shake_camera(LANDING_SHAKE_FRAMES, LANDING_SHAKE);
    // A landed part counts as destroyed from here on, so its record conditions and support tests
    // see the full damage.
    b->damage[part] = PART_DESTROYED;
    // Only the part's triangles with a non-zero tag stop colliding; those with tag 0 stay as they
    // are.
    for (CollisionTriangle *t = b->triangles; t < b->trianglesEnd; t++)
        if (t->ownerIndex == part && t->tag != 0)
            t->active = 0;
}

// One building into both outer lists and both areas.
void draw_building(BuildingState *b, BuildingList *outer_a, BuildingList *outer_b, BuildingList *area_a,
                   BuildingList *area_b, Mtx *motion)
{
    Model *model = b->model;
    // Tested before the outer lists are written, so they do not get a call to an area that has no
    // room for the building.
    if (full(*area_a) || full(*area_b)) {
        note_full("a building area is full; further buildings are not drawn");
        return;
    }
    if (model->motionType != 0) {
        int32_t now[3] = {b->x, b->y, b->z};
        move_animated_object(b->homeX, b->homeY, b->homeZ, model->motionType, motion, b->motionState, outer_a,
                             outer_b, b->motionParameter, now);
        // The animation reports an absolute position; the difference is passed on so that the
        // model's points and the collision triangles follow the picture.
        translate_building(b, now[0] - b->x, now[1] - b->y, now[2] - b->z);
    }
    // Has to run before the lists are copied, because copy_with_textures reads the picture number
    // and blend it stores.
    animate_texture_groups(b, model_at(model, model->textureGroups), model_at(model, model->pivots));
    put(outer_a, G_MOVEWORD_SEG9, address(model_at(model, sizeof(Model))));
    // The call takes the area's present write position, so it must be put before this building's
    // first command goes into the area.
    put(outer_a, G_DL_CALL, address(area_a->p));
    put(outer_b, G_MOVEWORD_SEG9, address(model_at(model, sizeof(Model))));
    put(outer_b, G_DL_CALL, address(area_b->p));
    for (const GfxCommand *c = commands(model, model->listStart); c < commands(model, model->listEnd); c++) {
        put(area_a, c->w0, c->w1);
        put(area_b, c->w0, c->w1);
    }
    // If the very first record holds, it alone is drawn. Once a record has failed, the loop no
    // longer stops early and later records that hold are drawn as well.
    bool passed_over = false;
    for (uint32_t at = model->groupDls; at < model->partHeights;) {
        const GroupRecord r = group_record(model, at);
        at += r.size;
        if (!conditions_hold(b, r, 0, 0)) {
            passed_over = true;
            continue;
        }
        const int32_t p = record_part(r);
        const bool falling = p >= 1 && p <= 16 && b->falling[p - 1] != 0;
        Mtx *matrix = nullptr;
        if (falling) {
            buildingEffects.fallingSeen = 1;
            // The time advances only when a record of the part is drawn, so a fall stands still
            // while the building's cell is out of view.
            const int32_t t = ++b->fallTime[p - 1];
            const int64_t drop = -(int64_t)FALL_PER_FRAME2 * t * t;
            const int16_t height = model_s16(model, model->partHeights + 2 * (p - 1));
            // Both sides are in 1/65536 units and the drop is negative. On the landing frame the
            // part is still drawn at its fallen place; the landing shows in the conditions
            // afterwards.
            if (-(int64_t)height * 65536 >= drop)
                land_part(b, p);
            matrix = falling_part_matrix(b, p - 1, (int32_t)drop);
            if (matrix)
                put(area_a, G_MTX_PUSH, address(matrix));
        }
        copy_record_list(area_a, b, r, 0);
        // Pops are tied to the matrix and not to the falling flag: with the 40 matrices used up
        // nothing was pushed, and a pop would unbalance the stack.
        if (matrix) {
            put(area_a, G_POPMTX, 0);
            put(area_b, G_MTX_PUSH, address(matrix));
        }
        copy_record_list(area_b, b, r, 2);
        if (matrix)
            put(area_b, G_POPMTX, 0);
        if (!passed_over)
            break;
    }
    close(area_a);
    close(area_b);
    // Closes the matrix that the animated motion set up in both outer lists.
    if (model->motionType != 0) {
        put(outer_a, G_POPMTX, 0);
        put(outer_b, G_POPMTX, 0);
    }
}

bool collapse_kind(int32_t kind)
{
    for (const int16_t *k = COLLAPSE_KINDS; *k >= 0; k++)
        if (*k == kind)
            return true;
    return false;
}

void set_vertex(uint8_t *v, int32_t x, int32_t y, int32_t z)
{
    const int16_t xyz[3] = {(int16_t)x, (int16_t)y, (int16_t)z};
    // Everything after the position, such as texture coordinates and colour, is zero.
    game::bzero(v, 16);
    game::memcpy(v, xyz, sizeof xyz);
}

} // namespace

BuildingEffects buildingEffects;

void reset_building_effects()
{
    // Only the activity and waiting fields are cleared. Old lists may remain, since a slot is
    // filled again before it becomes active.
    for (ToppleSlot &s : buildingEffects.topple)
        s.active = s.cooldown = 0;
    for (DustSlot &s : buildingEffects.dust) {
        s.timer = 0;
        s.cooldown = 0;
    }
    buildingEffects.collapse.active = 0;
    buildingEffects.collapse.cooldown = 0;
    buildingEffects.collapseShaking = 0;
    frameState.fallingUsed = 0;
    frameState.fullLogged = 0;
    clear_cell_marks();
}

GfxCommand *draw_buildings(BuildingList outer_a, BuildingList outer_b, BuildingList area_a, BuildingList area_b,
                           Mtx *topple, Mtx *motion, int32_t motion_slots, BuildingList dust, BuildingList collapse)
{
    draw_dust_slots(dust);
    draw_collapse(collapse);
    // The matrices are handed out afresh in each draw; without this the supply would run out after
    // 40 falling parts.
    frameState.fallingUsed = 0;
    buildingEffects.fallingSeen = 0;
    mark_visible_cells();
    int32_t motion_used = 0;
    for (BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        // A building outside the visible cells is neither drawn nor moved, and its textures do not
        // animate.
        if (!frameState.marks[b->cell])
            continue;
        if (b->kind == SWITCH_BUILDING_KIND && level_50_check())
            continue;
        Mtx *matrix = nullptr;
        if (b->model->motionType != 0) {
            if (motion_used == motion_slots) {
                note_full("more moving buildings than motion matrices; the rest are not drawn");
                continue;
            }
            matrix = motion + motion_used++;
        }
        // The lists are passed by address so that their write positions carry on from one building
        // to the next.
        draw_building(b, &outer_a, &outer_b, &area_a, &area_b, matrix);
    }
    clear_cell_marks();
    // Topple slots are drawn, and their tilt and cooldown advanced, only in a frame in which a
    // falling part was met.
    if (buildingEffects.fallingSeen)
        draw_topple_slots(&outer_a, &outer_b, topple);
    close(&outer_a);
    return close(&outer_b);
}

void draw_frame_buildings(GfxFrame *frame, int32_t parity)
{
    (void)parity;
    // An area ends where the next one begins, so this relies on the frame's offsets keeping their
    // order.
    auto area = [frame](uint32_t start, uint32_t end) {
        return BuildingList{reinterpret_cast<GfxCommand *>(gfx_frame_at(frame, start)),
                            reinterpret_cast<GfxCommand *>(gfx_frame_at(frame, end))};
    };
    Mtx *topple = reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_TOPPLE_MATRICES));
    Mtx *motion = reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_MOTION_MATRICES));
    draw_buildings(area(GFX_FRAME_BUILDINGS_A, GFX_FRAME_BUILDINGS_B), area(GFX_FRAME_BUILDINGS_B, GFX_FRAME_BUILDING_AREA_A),
                   area(GFX_FRAME_BUILDING_AREA_A, GFX_FRAME_BUILDING_AREA_B),
                   area(GFX_FRAME_BUILDING_AREA_B, GFX_FRAME_BUILDINGS_C), topple, motion,
                   (int32_t)((GFX_FRAME_GHOST_MATRIX - GFX_FRAME_MOTION_MATRICES) / sizeof(Mtx)),
                   area(GFX_FRAME_BUILDINGS_C, GFX_FRAME_BUILDINGS_D), area(GFX_FRAME_BUILDINGS_D, GFX_FRAME_BYTES));
}

Mtx *falling_part_matrix(BuildingState *building, int32_t index, int32_t drop)
{
    if (frameState.fallingUsed == FALLING_MATRICES) {
        note_full("more than 40 falling parts in a frame; the rest are drawn where they stand");
        return nullptr;
    }
    Mtx *out = &frameState.falling[frameParity & 1][frameState.fallingUsed++];
    Model *model = building->model;
    const int32_t t = building->fallTime[index];
    const uint32_t pivot = model->pivots + 8 * (uint32_t)index;
    // The pivot is read as unsigned, so coordinates from 32768 up stay positive.
    const int32_t px = (uint16_t)model_s16(model, pivot), py = (uint16_t)model_s16(model, pivot + 2),
                  pz = (uint16_t)model_s16(model, pivot + 4);
    // Only the x spin is read as signed. A negative angle is brought round by a turn: -10 a frame
    // after 5 frames is -50, which becomes 4045.
    int32_t ax = (int16_t)building->spin[0][index] * t;
    if (ax < 0)
        ax += 4095;
    const int32_t ay = building->spin[1][index] * t, az = building->spin[2][index] * t;
    Mtx16 m, step;
    // Moves the pivot to the origin, turns about x, y and z, and moves it back, so the part
    // tumbles about its own pivot and not the model's origin.
    mtx_translate(-px * 65536, -py * 65536, -pz * 65536, &m);
    mtx_rotate_x((uint16_t)ax, &step);
    mtx_multiply(&step, &m);
    mtx_rotate_y((uint16_t)ay, &step);
    mtx_multiply(&step, &m);
    mtx_rotate_z((uint16_t)az, &step);
    mtx_multiply(&step, &m);
    mtx_translate(px * 65536, py * 65536, pz * 65536, &step);
    mtx_multiply(&step, &m);
    // Applied after the turns, so the part falls straight down however it is tilted.
    mtx_translate(0, drop, 0, &step);
    mtx_multiply(&step, &m);
    write_n64(&m, out);
    return out;
}

void animate_texture_groups(BuildingState *building, uint8_t *groups, uint8_t *end)
{
    // In a level with a carrier or a set piece, the switch building's pictures hold still until
    // the targets are down, the explosives are set and no blocker is ahead.
    if (building->kind == SWITCH_BUILDING_KIND && (level_has_carrier() || level_has_setpiece()) &&
        (!buildingCounters.allTargetsDown || !all_explosives2_set() || !no_blocker_ahead()))
        return;
    // A group keeps its first texture id, then count, current picture, mode, blend switch, blend
    // value and two parameters in sixteen bytes; the remaining ids follow. The changes are written
    // back into the model.
    for (uint8_t *g = groups; g + 16 <= end;) {
        const uint8_t count = g[4];
        uint8_t &current = g[5];
        const uint8_t mode = g[6];
        int32_t blend;
        uint16_t a, b;
        game::memcpy(&blend, g + 8, 4);
        game::memcpy(&a, g + 12, 2);
        game::memcpy(&b, g + 14, 2);
        // Mode 0 runs on a frame counter kept in b. With a = 10, a count of 5 gives a blend of
        // 127; at 10 the next picture is taken and counter and blend return to 0.
        if (mode == 0) {
            const uint16_t counter = (uint16_t)(b + 1);
            if (counter == a) {
                current = (uint8_t)(current + 1 >= count ? 0 : current + 1);
                b = 0;
                blend = 0;
            } else {
                b = counter;
                blend = b * 255 / a;
            }
            game::memcpy(g + 14, &b, 2);
        } else if (mode == 1) {
            if ((frameTimeStamp / 16) % a == 0)
                current = (uint8_t)((frameTimeStamp / 4096) % count);
        } else {
            // Other modes choose the picture by the direction from the building to the camera,
            // whose position is first reduced to the building's fine units.
            const int32_t h = heading_between(building->x, building->z, chaseCamera.smoothedEye[0] / 2048,
                                              chaseCamera.smoothedEye[2] / 2048);
            int32_t v = -1;
            // The arc from a to b passes through heading 0 here. With a = 3500, b = 500, four
            // pictures and heading 3700, v is 200 * 3 * 255 / 1095 = 139: picture 0, blend 139.
            if (b < a) {
                if (h < a && h > b)
                    current = 0;
                else
                    v = (h < a ? h + 4095 - a : h - a) * (count - 1) * 255 / (b - a + 4095);
            } else if (h < a) {
                current = 0;
            } else if (h > b) {
                current = (uint8_t)(count - 1);
            } else {
                // With a = 1000, b = 2000, five pictures and heading 1300, v is 300 * 4 * 255 /
                // 1000 = 306, which means picture 1 with a blend of 51.
                v = (h - a) * (count - 1) * 255 / (b - a);
            }
            // Outside the arc v stays -1: an end picture has been chosen and the old blend value
            // remains.
            if (v >= 0) {
                current = (uint8_t)(v / 255);
                blend = v % 255;
            }
        }
        game::memcpy(g + 8, &blend, 4);
        // The size counts the first id as well: three pictures take 24 bytes, sixteen of head and
        // two further ids.
        g += 12 + 4 * count;
    }
}

void copy_with_textures(BuildingList *out, const GfxCommand *start, const GfxCommand *end, const uint8_t *groups,
                        const uint8_t *groups_end)
{
    auto texture = [](const uint8_t *g, uint32_t frame) {
        uint32_t id;
        // The first id stands at the start of the group and the others from byte 16, because the
        // state fields lie between them.
        game::memcpy(&id, frame == 0 ? g : g + 12 + 4 * frame, 4);
        return address(find_loaded_texture(id));
    };
    for (const GfxCommand *c = start; c < end; c++) {
        const uint8_t *group = nullptr;
        if (opcode(*c) == OP_SETTIMG) {
            for (const uint8_t *g = groups; g + 16 <= groups_end; g += 12 + 4 * g[4]) {
                // The model's commands always name the group's first picture, so that address
                // identifies the group whichever picture is current.
                if (c->w1 == texture(g, 0)) {
                    group = g;
                    break;
                }
            }
        }
        if (!group) {
            put(out, c->w0, c->w1);
            continue;
        }
        const uint32_t count = group[4], frame = group[5] < count ? group[5] : 0;
        put(out, c->w0, texture(group, frame));
        // Without the blend switch, replacing the one image is enough. With it, the next image
        // command receives the following picture, and the next primitive colour the weight between
        // the two.
        if (!group[7])
            continue;
        int32_t blend;
        game::memcpy(&blend, group + 8, 4);
        for (c++; c < end && opcode(*c) != OP_SETTIMG; c++)
            put(out, c->w0, c->w1);
        if (c == end)
            return;
        // The last picture blends into the first, so a cycle closes without a jump.
        put(out, c->w0, texture(group, frame + 1 >= count ? 0 : frame + 1));
        for (c++; c < end && opcode(*c) != OP_SETPRIMCOLOR; c++)
            put(out, c->w0, c->w1);
        if (c == end)
            return;
        // The low byte of this command's first word is the primitive level-of-detail fraction,
        // which the blend, 0 to 255, fills. Because it is merged with an OR, the model's own byte
        // has to be 0.
        put(out, c->w0 | (uint32_t)blend, c->w1);
    }
}

void translate_building(BuildingState *building, int32_t dx, int32_t dy, int32_t dz)
{
    if (dx == 0 && dy == 0 && dz == 0)
        return;
    building->x += dx;
    building->y += dy;
    building->z += dz;
    Model *model = building->model;
    // The same move is needed in four scales. A dx of 64 is 2 whole units for the model's points,
    // 16 for the collision triangles and 131072 for the debris positions.
    const int32_t wx = dx / 32, wy = dy / 32, wz = dz / 32;
    auto add16 = [model](uint32_t at, int32_t d) {
        const int16_t v = (int16_t)(model_s16(model, at) + d);
        game::memcpy(model_at(model, at), &v, 2);
    };
    auto add32 = [model](uint32_t at, int32_t d) {
        int32_t v;
        game::memcpy(&v, model_at(model, at), 4);
        v = (int32_t)((uint32_t)v + (uint32_t)d);
        game::memcpy(model_at(model, at), &v, 4);
    };
    auto points = [&](uint32_t at, int count, uint32_t stride) {
        for (int i = 0; i < count; i++, at += stride) {
            add16(at, wx);
            add16(at + 2, wy);
            add16(at + 4, wz);
        }
    };
    // Tops are heights, so only the vertical move applies.
    for (uint32_t at = model->partTops; at + 2 <= model->supports; at += 2)
        add16(at, wy);
    add16(model->footprintRect, wx);
    add16(model->footprintRect + 2, wz);
    add16(model->footprintRect + 4, wx);
    add16(model->footprintRect + 6, wz);
    for (uint32_t at = model->partTriangles; at + sizeof(PartTriangle) <= model->textureGroups;
         at += sizeof(PartTriangle))
        points(at, 3, 6);
    points(model->footprintBox, 4, 6);
    for (uint32_t at = model->debris; at + 56 <= model->groupDls; at += 56) {
        add32(at, dx * 2048);
        add32(at + 4, dy * 2048);
        add32(at + 8, dz * 2048);
        // The debris record holds a second height at byte 40, which must move with the position or
        // the two would drift apart.
        add32(at + 40, dy * 2048);
    }
    for (uint32_t at = model->pivots; at + 8 <= model->debris; at += 8)
        points(at, 1, 0);
    for (CollisionTriangle *t = building->triangles; t < building->trianglesEnd; t++) {
        for (auto &v : t->vertex) {
            v[0] += dx / 4;
            v[1] += dy / 4;
            v[2] += dz / 4;
        }
        // The plane depends on the vertices, so contact and deflection tests would still use the
        // old place without this.
        compute_triangle_plane(t);
    }
}

GfxCommand *draw_dust_slots(BuildingList list)
{
    for (DustSlot &s : buildingEffects.dust) {
        // An idle slot first counts its cooldown down; only with both fields at 0 can
        // start_part_dust take it.
        if (s.timer == 0) {
            if (s.cooldown > 0)
                s.cooldown--;
        } else if (s.timer > DUST_STEP) {
            s.timer = (uint16_t)(s.timer - DUST_STEP);
            put(&list, G_RDPPIPESYNC, 0);
            // The timer lands in the low byte, the alpha, so the dust fades as it runs out while
            // its colour stays black.
            put(&list, G_SETENVCOLOR, s.timer);
            put(&list, G_DL_CALL, address(s.list));
        } else {
            s.timer = 0;
            s.cooldown = COOLDOWN_FRAMES;
        }
    }
    return close(&list);
}

void start_part_dust(int32_t part, BuildingState *building)
{
    // Models with the topple flag fall over instead; start_part_topple makes the opposite test, so
    // a part gets one effect or the other.
    if (building->model->toppleFlag)
        return;
    for (DustSlot &s : buildingEffects.dust) {
        if (s.timer != 0 || s.cooldown != 0)
            continue;
        int n = 0;
        s.list[n++] = GfxCommand{G_MOVEWORD_SEG9, address(model_at(building->model, sizeof(Model)))};
        // The limit is one higher because n already counts the segment command in front.
        if (!gather_part_lists(s.list, &n, DUST_COPY_LIMIT + 1, building, part, true, true, true))
            return;
        s.list[n++] = GfxCommand{G_ENDDL, 0};
        // Set last, so a copy that did not fit leaves the slot free. With no free slot the part
        // simply raises no dust.
        s.timer = DUST_START;
        return;
    }
}

void start_part_topple(int32_t part, BuildingState *building)
{
    Model *model = building->model;
    if (!model->toppleFlag || part < 1 || part > building->partCount)
        return;
    const int16_t height = model_s16(model, model->partHeights + 2 * (uint32_t)(part - 1));
    // Only a part with no other part lower than it may topple; an equal height does not rule it
    // out.
    for (int32_t p = 1; p <= building->partCount; p++)
        if (model_s16(model, model->partHeights + 2 * (uint32_t)(p - 1)) < height)
            return;
    int slot = -1;
    for (int i = 0; i < TOPPLE_SLOTS && slot < 0; i++)
        if (!buildingEffects.topple[i].active && !buildingEffects.topple[i].cooldown)
            slot = i;
    if (slot < 0)
        return;
    ToppleSlot &s = buildingEffects.topple[slot];
    // The record's first list goes to listA and its second to listB, to match the two outer lists
    // they are called from.
    GfxCommand *lists[2] = {s.listA, s.listB};
    for (int k = 0; k < 2; k++) {
        int n = 0;
        lists[k][n++] = GfxCommand{G_MTX_PUSH, seg2_address((uint32_t)TOPPLE_MATRIX_OFFSET[slot])};
        if (!gather_part_lists(lists[k], &n, TOPPLE_COPY_LIMIT + 1, building, part, k == 0, k == 1, false))
            return;
        lists[k][n++] = GfxCommand{G_POPMTX, 0};
        lists[k][n++] = GfxCommand{G_ENDDL, 0};
    }
    const uint32_t pivot = model->pivots + 8 * (uint32_t)(part - 1);
    s.vertices = model_at(model, sizeof(Model));
    s.pivot[0] = model_s16(model, pivot);
    // The hinge height is the building's own base, not the pivot's stored height.
    s.pivot[1] = (int16_t)(building->y / 32);
    s.pivot[2] = model_s16(model, pivot + 4);
    const int32_t h = heading_between(s.pivot[0] * 32, s.pivot[2] * 32, collision.x, collision.z);
    // A quarter turn back from the direction to the digger, kept within the 12-bit circle: 2000
    // becomes 976 and 500 becomes 3571.
    s.heading = (uint16_t)(h >= 1024 ? h - 1024 : h + 3071);
    s.tilt = 0;
    s.speed = 1;
    s.overLimit = 0;
    s.active = 1;
}

void draw_topple_slots(BuildingList *outer_a, BuildingList *outer_b, Mtx *topple)
{
    for (int i = 0; i < TOPPLE_SLOTS; i++) {
        ToppleSlot &s = buildingEffects.topple[i];
        if (!s.active) {
            if (s.cooldown > 0)
                s.cooldown--;
            continue;
        }
        const int32_t angle = s.tilt + s.speed;
        if (angle > TOPPLE_LIMIT) {
            if (s.overLimit++ >= TOPPLE_OVER_COUNT) {
                s.active = 0;
                s.cooldown = COOLDOWN_FRAMES;
                continue;
            }
        } else {
            s.speed = (uint16_t)(s.speed + TOPPLE_SPEED_STEP);
            s.tilt = (uint16_t)angle;
        }
        // The angle is used even past the limit, where tilt and speed no longer change, so the
        // part rests at the same angle until the slot closes.
        build_pose_matrix(s.pivot[0], s.pivot[1], s.pivot[2], (int16_t)angle, (int16_t)s.heading, &topple[i]);
        put(outer_a, G_MOVEWORD_SEG9, address(s.vertices));
        put(outer_a, G_DL_CALL, address(s.listA));
        put(outer_b, G_MOVEWORD_SEG9, address(s.vertices));
        put(outer_b, G_DL_CALL, address(s.listB));
    }
}

void start_part_collapse(int32_t part, BuildingState *building)
{
    CollapseRecord &c = buildingEffects.collapse;
    // There is a single collapse record, so a second collapse is refused while one runs or cools
    // down. Replays show none.
    if (in_game_modes(MODE_REPLAY | MODE_REPLAY_END) || !collapse_kind(building->kind) || c.active || c.cooldown)
        return;
    Model *model = building->model;
    const int16_t *rect = reinterpret_cast<const int16_t *>(model_at(model, model->footprintRect));
    const int32_t y = building->y / 32;
    // The rectangle holds the lower x and z first, then the upper ones; the quad extends 100 whole
    // units beyond it on each side.
    const int32_t x0 = rect[0] - COLLAPSE_MARGIN, z0 = rect[1] - COLLAPSE_MARGIN;
    const int32_t x1 = rect[2] + COLLAPSE_MARGIN, z1 = rect[3] + COLLAPSE_MARGIN;
    set_vertex(c.vertices[0], x0, y, z0);
    set_vertex(c.vertices[1], x1, y, z0);
    set_vertex(c.vertices[2], x0, y, z1);
    set_vertex(c.vertices[3], x1, y, z1);
    int n = 0;
    c.list[n++] = GfxCommand{G_MOVEWORD_SEG9, address(model_at(model, sizeof(Model)))};
    c.list[n++] = GfxCommand{G_MOVEWORD_SEG11, address(c.vertices)};
    for (const GfxCommand &h : COLLAPSE_HEAD)
        c.list[n++] = h;
    c.list[n++] = GfxCommand{G_MTX_PUSH, SEGMENT12_MATRIX};
    // Counted apart from the commands already in the list, so that the limit covers the copied
    // ones alone.
    int copied = 0;
    if (!gather_part_lists(c.list + n, &copied, COLLAPSE_COPY_LIMIT, building, part, true, true, false))
        return;
    n += copied;
    c.list[n++] = GfxCommand{G_POPMTX, 0};
    c.list[n++] = GfxCommand{G_ENDDL, 0};
    // The part's top above the building's base, in fine units: the depth at which it has sunk out
    // of sight.
    c.targetDepth = model_s16(model, model->partTops + 2 * (uint32_t)(part - 1)) * 32 - building->y;
    c.depth = 0;
    c.step = 0;
    c.active = 1;
}

void clear_collapse_shaking()
{
    buildingEffects.collapseShaking = 0;
}

GfxCommand *draw_collapse(BuildingList list)
{
    CollapseRecord &c = buildingEffects.collapse;
    clear_collapse_shaking();
    if (c.active) {
        // The step grows by 16 a frame, so the depth runs 16, 48, 96. A target of 3200 is still
        // undercut at 3040 on the nineteenth frame, and 3360 on the twentieth ends the collapse.
        c.step = (uint16_t)(c.step + COLLAPSE_STEP);
        c.depth += c.step;
        if (c.depth < c.targetDepth) {
            buildingEffects.collapseShaking = 1;
            const int32_t jx = random_range(-JITTER, JITTER), jz = random_range(-JITTER, JITTER);
            Mtx16 m;
            // Depth goes from fine units to 1/65536 of a whole unit; the jitter reaches at most
            // two whole units either way.
            mtx_translate(jx * 4096, -c.depth * 2048, jz * 4096, &m);
            Mtx *out = &frameState.collapseMatrix[frameParity & 1];
            write_n64(&m, out);
            put(&list, G_RDPPIPESYNC, 0);
            // The stored list names its matrix through segment 12. Pointing the segment at this
            // frame's matrix moves the part without rebuilding the list.
            put(&list, G_MOVEWORD_SEG12, address(out));
            put(&list, G_DL_CALL, address(c.list));
        } else {
            c.active = 0;
            c.cooldown = COOLDOWN_FRAMES;
        }
    } else if (c.cooldown > 0) {
        c.cooldown--;
    }
    return close(&list);
}

GfxCommand swap_dust_command(GfxCommand command)
{
    // Both words must match. A command found in no row passes through unchanged.
    for (const DustSwap &row : DUST_SWAPS)
        if (command.w0 == row.findW0 && command.w1 == row.findW1)
            return GfxCommand{row.putW0, row.putW1};
    return command;
}

int32_t heading_between(int32_t x1, int32_t z1, int32_t x2, int32_t z2)
{
    const int32_t dx = x2 - x1, dz = z2 - z1;
    // Two equal points have no direction and would divide by a zero length below.
    if (dx == 0 && dz == 0)
        return 0;
    const float fx = (float)dx, fz = (float)dz;
    // Squared as floats, because the squares of large distances would overflow 32-bit integers.
    const float length = sqrtf(fx * fx + fz * fz);
    auto arc = [length](int32_t v) {
        return (int32_t)(asin_fraction((uint32_t)engine_round_f2i((float)v / length * 65536.0f)) / 16);
    };
    // Heading 0 points along +z and 1024 along +x. In each quadrant the arc is taken from the side
    // that grows with the heading, then the quadrant's start is added: dx 0 with dz -5 gives 1024
    // + 1024 = 2048.
    if (dx >= 0)
        return dz >= 0 ? arc(dx) : arc(-dz) + 1024;
    return dz < 0 ? arc(-dx) + 2048 : arc(dz) + 3072;
}

int32_t level_50_check()
{
    // True only in level 50 and only until it is done; drawing and contact both use this to leave
    // the switch building out.
    return levelno == SWITCH_LEVEL && !is_level_done(SWITCH_LEVEL);
}
