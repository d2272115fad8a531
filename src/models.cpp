/*
 * Brings compressed vehicle and building models from ROM into the memory pool and keeps the list
 * of placed vehicle instances. Both loaders go through load_image, which decompresses at the pool
 * top, and then through a checker that tests the header offsets before later code adds them to a
 * base pointer. Registering an instance copies the model's display list, so the model must be
 * loaded first; building models also need their ROM index loaded beforehand. Pointers handed out
 * here point into the pool, so models_reset has to run whenever the pool is reset.
 */
#include "src/models.h"
#include "port/sdk/libc.h"
#include "src/blur.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/rom.h"
#include "src/animation.h"
#include "src/inflate.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/textures.h"
#include "src/texture_anims.h"
#include "src/vtx.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The vehicle and level-object models by id: ROM start and end of the
// compressed image.
struct ModelRow {
    int32_t id;
    uint32_t start;
    uint32_t end;
};
// Found by a linear search on id, so the rows need no order. Ids 11, 17 and 18 share one range and
// load the same image.
constexpr ModelRow kModelRows[] = {
    {0, 0x491E00, 0x4929D0},   {1, 0x4929D0, 0x494390},   {2, 0x494390, 0x496AD0},
    {3, 0x490AC0, 0x491E00},   {4, 0x496AD0, 0x497AF0},   {5, 0x497AF0, 0x4989E0},
    {6, 0x49AD20, 0x49B630},   {7, 0x49B630, 0x49BCE0},   {8, 0x49BCE0, 0x49C480},
    {9, 0x49C480, 0x49E8E0},   {10, 0x49E8E0, 0x49F7A0},  {11, 0x49F7A0, 0x49FF70},
    {17, 0x49F7A0, 0x49FF70},  {18, 0x49F7A0, 0x49FF70},  {13, 0x49FF70, 0x4A0720},
    {14, 0x4A0720, 0x4A1000},  {15, 0x4A1000, 0x4A1690},  {16, 0x4A1690, 0x4A4120},
    {150, 0x4903C0, 0x490AC0}, {152, 0x48FE90, 0x4903C0}, {253, 0x4A4120, 0x4A5660},
    {254, 0x4989E0, 0x499690}, {255, 0x499690, 0x49AD20},
};
// The second table (the ghost's) holds these ids' ranges only.
constexpr int32_t kIndexRows[] = {3, 4, 5, 8, 9, 10, 13, 14, 15};

// Runs at compile time for the assert below, which demands equality. The largest row is id 16:
// 0x4A4120 - 0x4A1690 = 0x2A90. Changing the rows so that this maximum grows or shrinks means
// changing MODEL_SCRATCH_BYTES with it.
constexpr uint32_t largest_stored()
{
    uint32_t n = 0;
    for (const ModelRow &row : kModelRows)
        n = std::max(n, row.end - row.start);
    return n;
}
static_assert(largest_stored() == MODEL_SCRATCH_BYTES, "the scratch area holds the largest model");

// The words of the index are offsets from this same address, not from the start of the ROM.
constexpr uint32_t BUILDING_INDEX_ROM = 0x6EC4C0;
constexpr uint32_t BUILDING_INDEX_ROWS = 512;
constexpr uint32_t COMMAND_BYTES = sizeof(GfxCommand);
constexpr uint32_t LEVEL_KIND_MAIN = 1;
constexpr uint32_t VEHICLE_HEAD_WORDS = sizeof(VehicleModel) / 4;
// Word number of listArea (byte 28 / 4). Words below it point into the header member, words from
// it on into the display list.
constexpr uint32_t FIRST_LIST_WORD = 7;

// Record sizes of the building sections translate_model walks.
constexpr uint32_t PART_TRIANGLE_BYTES = 20, PIVOT_BYTES = 8, DEBRIS_BYTES = 56, COLLISION_BYTES = 25;
constexpr uint32_t BOX_BYTES = 24, RECT_BYTES = 8, MODEL_HEAD_BYTES = sizeof(Model);

struct Models {
    // Points into the pool; null means not loaded, which load_building_model treats as fatal.
    uint32_t *buildingIndex;
    alignas(16) uint8_t scratch[MODEL_SCRATCH_BYTES];
};
Models models;

// A loaded image: its first byte, the end of its first member, its end.
struct Image {
    uint8_t *start;
    // Also where the second member, the display list, begins: the two lie back to back.
    uint8_t *headerEnd;
    uint8_t *end;
};

// Reads [rom_start, rom_end) into the scratch area and decompresses its two
// members from the pool top; the top moves past the image rounded up to 8.
Image load_image(const char *what, int32_t number, uint32_t rom_start, uint32_t rom_end)
{
    // The order is tested first so that the subtraction below cannot wrap; an equal start and end
    // passes here and is caught as an empty range.
    if (rom_end < rom_start || rom_end > rom_image_size())
        port_fatal("%s %d: its ROM range %06X-%06X does not lie in the ROM", what, number, rom_start, rom_end);
    uint32_t size = rom_end - rom_start;
    if (size == 0)
        port_fatal("%s %d: its ROM range %06X-%06X is empty", what, number, rom_start, rom_end);
    if (size > MODEL_SCRATCH_BYTES)
        port_fatal("%s %d: 0x%X stored bytes (the scratch area holds 0x%X)", what, number, size,
                   MODEL_SCRATCH_BYTES);
    load_rom_data(rom_start, models.scratch, &size, 0, 0, LOAD_PLAIN);
    Image image{pool_top(), nullptr, nullptr};
    const uint8_t *input = models.scratch;
    // Taken after the load, because size is passed by address.
    const uint8_t *input_end = models.scratch + size;
    // The return value is where the first member's input stopped, which is where the second
    // member's input starts. The output continues at headerEnd, so offsets from the image start
    // reach both members.
    input = inflate_into(input, input_end, image.start, pool_end(), pool_start(), &image.headerEnd);
    inflate_into(input, input_end, image.headerEnd, pool_end(), pool_start(), &image.end);
    uint8_t *top = image.end;
    align_pointer(&top, 8);
    // Rounding up can add as many as 7 bytes beyond what was decompressed, so the room is tested
    // once more before the top moves.
    if (top > pool_end())
        port_fatal("%s %d: no room at the pool top", what, number);
    pool_set_top(top);
    return image;
}

[[noreturn]] void bad_word(const char *what, int32_t number, uint32_t word, uint32_t value, const char *why)
{
    port_fatal("%s %d: header word %u (0x%X) %s", what, number, word, value, why);
}

// Reads word k by byte copy, so one helper serves both VehicleModel and Model heads.
uint32_t head_word(const void *head, uint32_t k)
{
    uint32_t v;
    game::memcpy(&v, static_cast<const uint8_t *>(head) + 4 * k, sizeof v);
    return v;
}

// Words [first, last] lie in [low, high], in order, on command boundaries
// from list (when list is set).
void check_words(const char *what, int32_t number, const void *head, uint32_t first, uint32_t last, uint64_t low,
                 uint64_t high, const char *where, const uint64_t *list)
{
    for (uint32_t k = first; k <= last; k++) {
        const uint32_t v = head_word(head, k);
        // A word equal to high is accepted, since section ends may sit exactly at the end of their
        // member.
        if (v < low || v > high)
            bad_word(what, number, k, v, where);
        // Both callers that set list pass the same value as low, so after the test above the
        // subtraction cannot go below zero.
        if (list && (v - *list) % COMMAND_BYTES != 0)
            bad_word(what, number, k, v, "is not on a command boundary");
    }
}

// Equal words pass and mean an empty section. The message names b, the end word.
void check_order(const char *what, int32_t number, const void *head, uint32_t a, uint32_t b)
{
    if (head_word(head, a) > head_word(head, b))
        bad_word(what, number, b, head_word(head, b), "ends its section before it starts");
}

VehicleModel *checked_vehicle_model(const Image &image, const char *what, int32_t number)
{
    const uint64_t header = image.headerEnd - image.start, total = image.end - image.start;
    if (header < sizeof(VehicleModel))
        port_fatal("%s %d: a header of %u bytes (at least %u)", what, number, (unsigned)header,
                   (unsigned)sizeof(VehicleModel));
    VehicleModel *model = reinterpret_cast<VehicleModel *>(image.start);
    // Words 0 to 6 must lie between the end of the head and the end of the header member; the next
    // call holds words 7 to 18 to the display list.
    check_words(what, number, model, 0, FIRST_LIST_WORD - 1, sizeof(VehicleModel), header,
                "is outside the header member", nullptr);
    check_words(what, number, model, FIRST_LIST_WORD, VEHICLE_HEAD_WORDS - 1, header, total,
                "is outside the display list", &header);
    // These pairs are the starts and ends of sections: points up to spheres, spheres up to
    // spheresEnd, vertices up to bones, and the display-list area.
    check_order(what, number, model, 0, 1);
    check_order(what, number, model, 1, 2);
    check_order(what, number, model, 5, 6);
    check_order(what, number, model, 7, 8);
    // register_model_instance measures the copied entry points from entries[0] but copies from
    // listArea, so the two must agree.
    if (model->entries[0] != model->listArea)
        bad_word(what, number, 9, model->entries[0], "is not the display-list area's start");
    // Words 9 to 18 are the nine entries and extraList. They must fall inside the area itself, a
    // tighter bound than the member tested above.
    for (uint32_t k = 9; k < VEHICLE_HEAD_WORDS; k++) {
        check_order(what, number, model, 7, k);
        if (head_word(model, k) > model->listAreaEnd)
            bad_word(what, number, k, head_word(model, k), "is past the display-list area");
    }
    check_model_bones(model, (uint32_t)header, number);
    return model;
}

const char *const kModelWhat = "model";
const char *const kIndexWhat = "model index";
const char *const kBuildingWhat = "building model";

VehicleModel *load_vehicle_model(const char *what, int32_t number, uint32_t start, uint32_t end)
{
    const Image image = load_image(what, number, start, end);
    return checked_vehicle_model(image, what, number);
}

uint8_t *at(void *model, uint32_t offset)
{
    return static_cast<uint8_t *>(model) + offset;
}

// Goes through a byte copy, so p needs no alignment. The sum is cut to 16 bits.
void add_s16(uint8_t *p, int32_t d)
{
    int16_t v;
    game::memcpy(&v, p, 2);
    v = (int16_t)(v + d);
    game::memcpy(p, &v, 2);
}

void add_s32(uint8_t *p, int32_t d)
{
    int32_t v;
    game::memcpy(&v, p, 4);
    // Added as unsigned, because signed overflow would be undefined; the result wraps instead.
    v = (int32_t)((uint32_t)v + (uint32_t)d);
    game::memcpy(p, &v, 4);
}

void add_be_s16(uint8_t *p, int32_t d)
{
    // The bytes are joined as an unsigned value and the sum is cut to 16 bits, which also gives
    // the right answer for negative coordinates: FF FF (-1) plus 2 is 0x10001, stored as 00 01.
    const uint16_t v = (uint16_t)((p[0] << 8 | p[1]) + d);
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// s16 x, y, z at p += (dx, dy, dz), count points stride bytes apart.
void add_points(uint8_t *p, uint32_t count, uint32_t stride, int32_t dx, int32_t dy, int32_t dz)
{
    for (uint32_t i = 0; i < count; i++, p += stride) {
        add_s16(p, dx);
        add_s16(p + 2, dy);
        add_s16(p + 4, dz);
    }
}

// Each whole record of [start, end).
template <typename F>
void each_record(Model *model, uint32_t start, uint32_t end, uint32_t size, F f)
{
    // The 64-bit counter keeps r + size from wrapping near the top of the 32-bit range. A partial
    // record at the end is left alone: 50 bytes of 20-byte records give two calls.
    for (uint64_t r = start; r + size <= end; r += size)
        f(at(model, (uint32_t)r));
}

Model *checked_building_model(const Image &image, int32_t m)
{
    const uint64_t header = image.headerEnd - image.start, total = image.end - image.start;
    if (header < MODEL_HEAD_BYTES)
        port_fatal("%s %d: a header of %u bytes (at least %u)", kBuildingWhat, m, (unsigned)header,
                   MODEL_HEAD_BYTES);
    Model *model = reinterpret_cast<Model *>(image.start);
    // Words 4 to 6 delimit the display list; words 7 to 19 are offsets into the header member and
    // may not point into the head.
    check_words(kBuildingWhat, m, model, 4, 6, header, total, "is outside the display list", &header);
    check_words(kBuildingWhat, m, model, 7, 19, MODEL_HEAD_BYTES, header, "is outside the header member",
                nullptr);
    check_order(kBuildingWhat, m, model, 4, 5);
    check_order(kBuildingWhat, m, model, 5, 6);
    // Covers the chain from partTriangles through textureGroups, pivots, debris and debris2 to
    // groupDls, where each section ends at the next one's start.
    for (uint32_t k = 9; k <= 13; k++)
        check_order(kBuildingWhat, m, model, k, k + 1);
    check_order(kBuildingWhat, m, model, 16, 17);
    check_order(kBuildingWhat, m, model, 18, 19);
    // translate_model writes four 6-byte corners here without a bound of its own, so all 24 bytes
    // must fit. The sum is made in 64 bits so that it cannot wrap.
    if (model->footprintBox + (uint64_t)BOX_BYTES > header)
        bad_word(kBuildingWhat, m, 7, model->footprintBox, "leaves no room for the footprint box");
    if (model->footprintRect + (uint64_t)RECT_BYTES > header)
        bad_word(kBuildingWhat, m, 8, model->footprintRect, "leaves no room for the footprint rectangle");
    return model;
}

} // namespace

MoveableGeometry moveableGeometry[MOVEABLE_GEOMETRY_MAX];
// One past the last registered instance; equal to the array start when there are none.
MoveableGeometry *moveableGeometryEnd = moveableGeometry;

// On false the outputs are left unwritten, so callers must test the result before using them.
bool model_rom_range(int32_t id, uint32_t *start, uint32_t *end)
{
    for (const ModelRow &row : kModelRows) {
        if (row.id == id) {
            *start = row.start;
            *end = row.end;
            return true;
        }
    }
    return false;
}

// Filters by kIndexRows, then uses the main table: index 8 gives model 8's range, while index 0 is
// refused although model 0 exists.
bool model_index_rom_range(int32_t index, uint32_t *start, uint32_t *end)
{
    if (std::find(std::begin(kIndexRows), std::end(kIndexRows), index) == std::end(kIndexRows))
        return false;
    return model_rom_range(index, start, end);
}

// Decompresses a new copy at each call; no earlier load of the same id is looked up, so a caller
// that wants to share a model must keep the pointer.
VehicleModel *load_model(int32_t id)
{
    uint32_t start, end;
    if (!model_rom_range(id, &start, &end))
        port_fatal("model %d: no such model", id);
    VehicleModel *model = load_vehicle_model(kModelWhat, id, start, end);
    bind_animated_objects(at(model, model->listArea), at(model, model->listAreaEnd), id);
    load_level_list_textures(at(model, model->listArea), at(model, model->listAreaEnd));
    return model;
}

VehicleModel *load_model_by_index(int32_t index)
{
    uint32_t start, end;
    if (!model_index_rom_range(index, &start, &end))
        port_fatal("model index %d: no such model", index);
    VehicleModel *model = load_vehicle_model(kIndexWhat, index, start, end);
    load_level_list_textures(at(model, model->listArea), at(model, model->listAreaEnd));
    return model;
}

MoveableGeometry *register_model_instance(int32_t kind, int32_t keep_blur, uint8_t *b0, uint8_t *b1,
                                          VehicleModel *model)
{
    // Tested before the cursor moves, so the array is never written past its last slot.
    if (moveableGeometryEnd == moveableGeometry + MOVEABLE_GEOMETRY_MAX)
        port_fatal("model instance of kind %d: more than %u placed models", kind, MOVEABLE_GEOMETRY_MAX);
    MoveableGeometry *g = moveableGeometryEnd++;
    *g = {};
    g->bones[0] = b0;
    g->bones[1] = b1;
    g->kind = kind;
    g->vertices = at(model, model->vertices);
    for (int i = 0; i < 9; i++)
        g->lists[i] = reinterpret_cast<GfxCommand *>(at(model, model->entries[i]));
    g->extraList = reinterpret_cast<GfxCommand *>(at(model, model->extraList));
    const uint8_t *area = at(model, model->listArea);
    // Not negative, because the load checked that listArea does not exceed listAreaEnd.
    const uint32_t bytes = model->listAreaEnd - model->listArea;
    uint8_t *copy = pool_top();
    if (bytes > (uint64_t)(pool_end() - copy))
        port_fatal("model instance of kind %d: no room for its display-list copy", kind);
    game::memcpy(copy, area, bytes);
    // Keeps each entry's distance from the area start: with entries[0] at 0x400 and entries[3] at
    // 0x480, the copy's list 3 starts 0x80 bytes in.
    for (int i = 0; i < 9; i++)
        g->listCopies[i] = reinterpret_cast<GfxCommand *>(copy + (model->entries[i] - model->entries[0]));
    // The top moves past the copy before the blur clone is made, so pool space taken from the top
    // later cannot overlap it.
    pool_set_gfx_top(copy + bytes);
    // The clone is given the model's own lists 0 and 3, not the copies. When it is skipped,
    // blurCopy stays null from the clearing above.
    if (keep_blur != 0 || levelKind != LEVEL_KIND_MAIN)
        clone_dl_for_blur(g->lists[0], g->lists[3], &g->blurCopy, kind);
    return g;
}

// Searches in registration order, so a second instance of the same kind is not reachable by kind.
MoveableGeometry *moveable_geometry_of(int32_t kind)
{
    for (MoveableGeometry *g = moveableGeometry; g < moveableGeometryEnd; g++)
        if (g->kind == kind)
            return g;
    return nullptr;
}

MoveableGeometry *find_moveable_geometry(int32_t kind)
{
    MoveableGeometry *g = moveable_geometry_of(kind);
    if (!g)
        port_fatal("no placed model of kind %d", kind);
    return g;
}

void publish_instance_position(int32_t x, int32_t y, int32_t z, int32_t kind, int32_t self_move)
{
    MoveableGeometry *g = find_moveable_geometry(kind);
    g->x = x;
    g->y = y;
    g->z = z;
    g->selfMove = self_move;
}

void load_building_model_index()
{
    constexpr uint32_t bytes = BUILDING_INDEX_ROWS * 4;
    uint8_t *index = pool_top();
    if (bytes > (uint64_t)(pool_end() - index))
        port_fatal("building model index: no room at the pool top");
    uint32_t size = bytes;
    load_rom_data(BUILDING_INDEX_ROM, index, &size, 0, 0, LOAD_PLAIN);
    // 2048 is a multiple of 8, so a top that was aligned stays aligned without rounding.
    pool_set_top(index + bytes);
    models.buildingIndex = reinterpret_cast<uint32_t *>(index);
}

Model *load_building_model(int32_t m)
{
    // A model's end is the next row's start, so the last of the 512 rows closes model 510 and
    // starts none.
    if (m < 0 || (uint32_t)m >= BUILDING_INDEX_ROWS - 1)
        port_fatal("building model %d: outside the index (0 to %u)", m, BUILDING_INDEX_ROWS - 2);
    if (!models.buildingIndex)
        port_fatal("building model %d: the building model index is not loaded", m);
    // Added in 64 bits so that end cannot wrap before it is tested against the 32-bit limit. An
    // end below start is caught in load_image.
    const uint64_t start = (uint64_t)BUILDING_INDEX_ROM + models.buildingIndex[m];
    const uint64_t end = (uint64_t)BUILDING_INDEX_ROM + models.buildingIndex[m + 1];
    if (end > UINT32_MAX)
        port_fatal("%s %d: its ROM range does not lie in the ROM", kBuildingWhat, m);
    const Image image = load_image(kBuildingWhat, m, (uint32_t)start, (uint32_t)end);
    return checked_building_model(image, m);
}

// Adds to the coordinates in place, so repeated calls accumulate. It relies on the offsets checked
// at load and must not run on an unchecked image.
void translate_model(Model *model, int32_t dx, int32_t dy, int32_t dz)
{
    // These are heights, so they take dy alone.
    each_record(model, model->partTops, model->supports, 2, [&](uint8_t *p) { add_s16(p, dy); });
    uint8_t *rect = at(model, model->footprintRect);
    add_s16(rect, dx);
    add_s16(rect + 2, dz);
    add_s16(rect + 4, dx);
    add_s16(rect + 6, dz);
    // The three 6-byte points fill the first 18 bytes of a record; the last 2 stay as they are.
    each_record(model, model->partTriangles, model->textureGroups, PART_TRIANGLE_BYTES,
                [&](uint8_t *p) { add_points(p, 3, 6, dx, dy, dz); });
    add_points(at(model, model->footprintBox), 4, 6, dx, dy, dz);
    // The vertices fill the space from the end of the head to footprintBox. A stride of 0 is fine
    // because each call moves a single point.
    if (model->motionType == 0)
        each_record(model, MODEL_HEAD_BYTES, model->footprintBox, sizeof(Vtx),
                    [&](uint8_t *p) { add_points(p, 1, 0, dx, dy, dz); });
    // The image keeps these records big-endian and 25 bytes long, so they are edited byte by byte.
    // The 7 bytes after the three points are not touched.
    each_record(model, model->collisionTriangles, model->collisionEnd, COLLISION_BYTES, [&](uint8_t *p) {
        for (int v = 0; v < 3; v++) {
            add_be_s16(p + 6 * v, dx);
            add_be_s16(p + 6 * v + 2, dy);
            add_be_s16(p + 6 * v + 4, dz);
        }
    });
    // Templates are in 1/65536 units.
    auto debris = [&](uint8_t *p) {
        // A move of 3 units adds 196608. The unsigned product keeps negative and large moves
        // defined.
        add_s32(p, (int32_t)((uint32_t)dx * 65536u));
        add_s32(p + 4, (int32_t)((uint32_t)dy * 65536u));
        add_s32(p + 8, (int32_t)((uint32_t)dz * 65536u));
        // The word at byte 40 follows the vertical move too.
        add_s32(p + 40, (int32_t)((uint32_t)dy * 65536u));
    };
    each_record(model, model->debris, model->debris2, DEBRIS_BYTES, debris);
    each_record(model, model->debris2, model->groupDls, DEBRIS_BYTES, debris);
    each_record(model, model->pivots, model->debris, PIVOT_BYTES,
                [&](uint8_t *p) { add_points(p, 1, 0, dx, dy, dz); });
}

// Moving the cursor back is enough to drop the instances, since register_model_instance clears a
// slot before filling it. The index pointer must go because its memory belongs to the pool.
void models_reset()
{
    moveableGeometryEnd = moveableGeometry;
    models.buildingIndex = nullptr;
}
