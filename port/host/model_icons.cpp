/*
 * Puts lit 3D models in the place of noted 2D pictures. A note call records a picture's memory
 * with a hash of its texels; a lookup by address checks that hash again and loads the row's model
 * on first use; the draw call gathers the rectangles of a picture's parts and, at the last part,
 * returns the address of a display list that fits the model into their union. Models, textures and
 * converted lists share one arena: its lower region fills up until the reset, its upper part is a
 * ring of short-lived draw blocks. The state sits in `icons` without locks, so calls must not
 * overlap.
 */
#include "port/host/model_icons.h"

#include "port/host/gfx.h"
#include "port/host/inflate.h"
#include "port/host/pack.h"
#include "port/host/pack_texture.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/rom.h"
#include "src/placeholder_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Allocations begin past offset 0 because an offset of 0 stands for failure in region_alloc and
// its callers.
constexpr uint32_t REGION_START = 16;
constexpr uint32_t RING_SIZE = MODEL_ICONS_ARENA_SIZE - MODEL_ICONS_REGION_END;
// Growing inflation doubles from here to LARGEST_BUFFER; without growth this is the whole limit
// for a member's output.
constexpr uint32_t FIRST_BUFFER = 0x40000;
constexpr uint32_t LARGEST_BUFFER = 0x400000;
// Bounds the offset a model's own header gives for its second block, and so the size of the buffer
// built from it.
constexpr uint32_t LARGEST_P = 0x400000;
constexpr uint32_t LARGEST_MATRIX_AREA = 0x4000;
constexpr int TEXTURE_IDS = 4096;
// The full two words of the combine command that convert_ranges compares against; another combine
// command ends the skipping.
constexpr uint32_t SHADE_ONLY_HIGH = 0xFCFFFFFF, SHADE_ONLY_LOW = 0xFFFE793C;
// In the translucent pass these take the place of the render modes a list sets for itself, chosen
// by the cycle type in force at that point.
constexpr uint32_t RENDER_TWO_CYCLE = 0x0C184270, RENDER_ONE_CYCLE = 0x00504270;
// The longest list model_icons_draw builds takes 38 commands plus one per hull corner, so 16
// corners would need 54. A longer list is cut short by model_icons_put, not overrun.
constexpr int LIST_COMMANDS = 78;
constexpr double PI = 3.14159265358979323846;
// Picture ids PORT_MODEL_ICONS_AS redirects.
constexpr int AS_RANGES[][2] = {{2352, 2356}, {3395, 3396}};

// The union of the rectangles of one picture's parts within one pass. It grows while `active` is
// set and the generation matches, and closes at the last part.
struct PassGroup {
    int32_t active, generation;
    float x0, y0, x1, y1;
};

// An all-zero value is the valid starting state: no arena, nothing tried, no pictures noted. The
// reset relies on that.
struct ModelIcons {
    uint8_t *arena;
    uint32_t cursor;
    uint32_t ring;
    uint32_t textures[TEXTURE_IDS];  // arena offset + 1; 0 not loaded yet
    IconModel models[MODEL_ICON_ROW_COUNT];
    // Set before the first load attempt, so a row that failed is not tried again until the reset.
    int32_t tried[MODEL_ICON_ROW_COUNT];
    // Filled from 0 to `count` without gaps and in no kept order, since a removal moves the last
    // entry down.
    NotedPicture noted[MODEL_ICONS_NOTED];
    int count;
    // `changes` moves with the noted table; `generation` moves at each part 0 and so ties the
    // parts of one picture together.
    uint32_t changes, generation;
    // The environment is read once; `as_row` is -1 when it names no valid row.
    int as_read, as_row;
    PassGroup groups[2];  // silhouette pass, picture pass
    // Carries the silhouette pass over to the picture pass, which consumes it.
    int32_t silhouette_noted;
    uint8_t silhouette_color[4];
};
ModelIcons icons;

uint32_t be32(const uint8_t *p) { return model_icons_be32(p); }
uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// Allocates on first need. The zero fill matters: the vertices' used flags and the unwritten part
// of a matrix area count on fresh region memory being zero.
bool arena_ready()
{
    if (!icons.arena) {
        icons.arena = (uint8_t *)calloc(1, MODEL_ICONS_ARENA_SIZE);
        icons.cursor = REGION_START;
    }
    return icons.arena != nullptr;
}

uint64_t address_of(uint32_t offset) { return (uint64_t)(uintptr_t)(icons.arena + offset); }

// A model-region allocation: its offset, or 0 when the region is full.
uint32_t region_alloc(uint64_t bytes)
{
    // Rounds up to 16 bytes: after a 20-byte block at 16 the cursor is 36, and the next block
    // starts at 48. A request of 0 bytes still gives a non-zero offset. Nothing is freed singly,
    // so what a failed load took stays taken until the reset.
    uint64_t start = (icons.cursor + 15u) & ~15u;
    if (start + bytes > MODEL_ICONS_REGION_END)
        return 0;
    icons.cursor = (uint32_t)(start + bytes);
    return (uint32_t)start;
}

// Game memory: the main pool and the fixed host regions.
bool in_game_memory(uint64_t address, uint64_t bytes)
{
    // The comparisons are ordered so that neither subtraction can wrap, even for an address or
    // size near the top of the range.
    auto inside = [&](const void *start, uint64_t size) {
        uint64_t s = (uint64_t)(uintptr_t)start;
        return address >= s && bytes <= size && address - s <= size - bytes;
    };
    return inside(pool_start(), (uint64_t)(pool_end() - pool_start())) || inside(&port_regions, sizeof port_regions);
}

// FNV-1a steps over 32-bit words in host order instead of bytes. Up to three trailing bytes would
// be ignored, but noted sizes are multiples of 1024. The range must be readable, which
// note_picture checks first.
uint32_t fnv_hash(uint64_t address, uint32_t size)
{
    const uint8_t *p = (const uint8_t *)(uintptr_t)address;
    uint32_t h = 0x811c9dc5u;
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        uint32_t word;
        std::memcpy(&word, p + i, 4);
        h = (h ^ word) * 16777619u;
    }
    return h;
}

// Fills the gap with the last entry, so an index held from before may now name another picture or
// lie past the end.
void remove_noted(int i)
{
    icons.noted[i] = icons.noted[icons.count - 1];
    icons.count--;
    icons.changes++;
}

// Maps a picture id to its model row, or -1. The override applies to ids in AS_RANGES and wins
// over the table; with the variable set to 4, id 2353 gives row 4 if there is such a row, while id
// 2400 is still looked up.
int picture_row(int id)
{
    if (!icons.as_read) {
        icons.as_read = 1;
        icons.as_row = -1;
        const char *v = getenv("PORT_MODEL_ICONS_AS");
        if (v && *v >= '0' && *v <= '9') {
            int r = atoi(v);
            icons.as_row = r < MODEL_ICON_ROW_COUNT ? r : -1;
        }
    }
    for (const auto &range : AS_RANGES) {
        if (icons.as_row >= 0 && id >= range[0] && id <= range[1])
            return icons.as_row;
    }
    for (int r = 0; r < MODEL_ICON_ROW_COUNT; r++) {
        if (modelIconRows[r].pictureA == id || modelIconRows[r].pictureB == id)
            return r;
    }
    return -1;
}

// One gzip member into a growing buffer (from 0x40000 up to 4 MB when
// `grow`). Its output, or empty on failure; *member gets the member's length.
bool inflate_member(const uint8_t *data, uint64_t length, bool grow, std::vector<uint8_t> *out, size_t *member)
{
    // A negative result is not told apart here as a short buffer or broken data, so with `grow`
    // either one is retried, over five sizes from 0x40000 to 0x400000. The output is cut to the
    // real length on success.
    for (size_t capacity = FIRST_BUFFER;; capacity *= 2) {
        out->assign(capacity, 0);
        int64_t n = inflate_gzip_member(data, (size_t)length, out->data(), capacity, member);
        if (n >= 0) {
            out->resize((size_t)n);
            return true;
        }
        if (!grow || capacity >= LARGEST_BUFFER)
            return false;
    }
}

// A stored texture copied (decoded) into the model region: its offset, or 0.
uint32_t load_texture(uint32_t index)
{
    // A texture from pack_texture comes first; otherwise the ROM's table is read, where type 0 is
    // copied as it is and types 1 to 6 are unpacked. Other types leave `texels` null and give 0.
    uint32_t table_start, table_end, pack_size;
    const uint8_t *rom = rom_image();
    uint64_t rom_size = rom_image_size();
    const uint8_t *texels = pack_texture(index, &pack_size);
    uint8_t *decoded = nullptr;
    size_t length = pack_size;
    if (!texels) {
        if (!pack_find_segment("texture_table", &table_start, &table_end) || table_end > rom_size)
            return 0;
        // Rows are 8 bytes: a 32-bit offset from the table's start, a 16-bit size and a 16-bit
        // type. It fails if the row or the data it names runs past its bounds.
        auto entry = [&](uint32_t i, uint64_t *at, uint32_t *size, int *type) {
            uint64_t row = table_start + 8ull * i;
            if (row + 8 > table_end)
                return false;
            *at = table_start + (uint64_t)be32(rom + row);
            *size = be16(rom + row + 4);
            *type = rom[row + 6] * 256 + rom[row + 7];
            return *at + *size <= rom_size;
        };
        uint64_t at;
        uint32_t size;
        int type;
        if (!entry(index, &at, &size, &type))
            return 0;
        if (type == 0) {
            texels = rom + at;
            length = size;
        } else if (type >= 1 && type <= 6) {
            const uint8_t *palette = nullptr;
            uint32_t palette_size = 0;
            // Types 4 and 5 take the nearest earlier type 0 entry of the right size as palette:
            // 128 bytes for type 4, 256 for type 5. For index 10 the search tries 9, then 8, down
            // to 0; finding none leaves the palette null.
            for (uint32_t j = index; (type == 4 || type == 5) && j-- > 0;) {
                uint64_t p_at;
                uint32_t p_size;
                int p_type;
                if (entry(j, &p_at, &p_size, &p_type) && p_type == 0 && p_size == (type == 4 ? 128u : 256u)) {
                    palette = rom + p_at;
                    palette_size = p_size;
                    break;
                }
            }
            decoded = pack_unpack_image(type, rom + at, size, palette, palette_size, &length);
            texels = decoded;
        }
    }
    uint32_t offset = texels ? region_alloc(length) : 0;
    if (offset)
        std::memcpy(icons.arena + offset, texels, length);
    // Null unless the texture was unpacked. The arena holds its own copy by now, so the temporary
    // can go.
    free(decoded);
    return offset;
}

int segment_of(uint32_t w1) { return (int)((w1 >> 24) & 15); }

// The commands whose second word is an address: matrix, memory move, vertex load and list call.
bool is_address_command(uint32_t op) { return op == 0x01 || op == 0x03 || op == 0x04 || op == 0x06; }

void put(IconList *list, uint64_t w0, uint64_t w1) { model_icons_put(list, w0, w1); }

// A list of `commands` commands in the model region, or false.
bool new_list(IconList *list, uint64_t commands, uint32_t *offset)
{
    *offset = region_alloc(commands * sizeof(GfxCommand));
    if (!*offset)
        return false;
    GfxCommand *start = (GfxCommand *)(icons.arena + *offset);
    *list = IconList{start, start, start + commands, 0, RENDER_ONE_CYCLE};
    return true;
}

void end_list(IconList *list) { model_icons_end_list(list); }

// Byte offsets of a run of 8-byte commands, `to` excluded; equal ends make an empty run.
struct Range {
    uint64_t from, to;
};

// The commands of the ranges of `data` into the model's two lists (opaque,
// translucent). With `marking`, the first pass scans vertex use through
// segment 9 and shade-only triangles are left out.
void convert_ranges(IconModel *model, const uint8_t *data, const Range *ranges, int count, IconList lists[2],
                    bool marking)
{
    // Runs over the same commands twice, once for each list. The skipping state carries from one
    // range into the next but starts afresh with each pass.
    for (int pass = 0; pass < 2; pass++) {
        bool skipping = false;
        lists[pass].two_cycle = 0;
        for (int r = 0; r < count; r++) {
            for (uint64_t at = ranges[r].from; at + 8 <= ranges[r].to; at += 8) {
                uint32_t w0 = be32(data + at), w1 = be32(data + at + 4);
                uint32_t op = w0 >> 24;
                if (marking && op == 0xFC)
                    skipping = w0 == SHADE_ONLY_HIGH && w1 == SHADE_ONLY_LOW;
                // Comes before the marking below, so the vertices of a dropped triangle do not
                // stretch the model's box.
                if (skipping && (op == 0xBF || op == 0xB5))
                    continue;
                // One pass is enough for marking, as both passes read the same commands.
                if (marking && pass == 0)
                    model_icons_mark_used(model, 9, w0, w1);
                model_icons_add_command(&lists[pass], pass, w0, w1);
            }
        }
        end_list(&lists[pass]);
    }
}

}  // namespace

// Loads a model stored as two gzip members back to back. The result is 1 on success; on a failure
// `loaded` stays 0 and the model is not used.
int model_icons_load_indexed(IconModel *model, int index)
{
    if (!arena_ready())
        return 0;
    const uint8_t *rom = rom_image();
    uint64_t rom_size = rom_image_size();
    uint32_t table_start, table_end;
    if (index < 0 || !pack_find_segment("model_table", &table_start, &table_end) || table_end > rom_size)
        return 0;
    // Two neighbouring 4-byte offsets bound the model, hence the check for 8 bytes: the last word
    // of the table can only be an end.
    uint64_t entry = table_start + 4ull * (uint64_t)index;
    if (entry + 8 > table_end)
        return 0;
    uint64_t start = table_start + (uint64_t)be32(rom + entry), end = table_start + (uint64_t)be32(rom + entry + 4);
    if (end <= start || end > rom_size)
        return 0;
    std::vector<uint8_t> first, second;
    size_t member = 0;
    if (!inflate_member(rom + start, end - start, true, &first, &member) || first.size() < 80)
        return 0;
    // A first member cut inside its trailer leaves no room for the second.
    if (member >= end - start)
        return 0;
    if (!inflate_member(rom + start + member, end - start - member, true, &second, nullptr))
        return 0;
    uint64_t p = be32(first.data() + 0x10);
    if (p > LARGEST_P)
        return 0;
    // Rebuilds one block in which the header's offsets hold: the first member up to p, the second
    // from p on, then 8 zero bytes. With p = 0x180, a first member of 0x200 bytes loses its last
    // 0x80; a shorter one leaves a gap of zeros.
    uint64_t total = p + second.size() + 8;
    std::vector<uint8_t> data(total, 0);
    for (uint64_t i = 0; i < first.size() && i < p; i++)
        data[i] = first[i];
    for (uint64_t i = 0; i < second.size(); i++)
        data[p + i] = second[i];
    if (total < 80)
        return 0;
    // Offsets into the rebuilt block. Vertices run from byte 80 up to e at 16 bytes each, and t is
    // where a counted table starts.
    uint64_t m = be32(&data[0x18]), e = be32(&data[0x1C]), t = be32(&data[0x38]);
    if (e < 80 || e > total || m > total || t + 4 > total)
        return 0;
    uint32_t vertices = region_alloc((e - 80) & ~15ull);
    if (!vertices)
        return 0;
    model->vertex_area = vertices;
    model_icons_add_vertices(model, vertices, &data[80], (int)((e - 80) / 16));
    // n words follow the count, then four more words that bound two command runs. The sums are
    // 64-bit, so a huge n fails the check instead of wrapping.
    uint64_t n = be32(&data[t]);
    if (t + 4 + 4 * n + 16 > total)
        return 0;
    const uint8_t *ends = &data[t + 4 + 4 * n];
    // A reversed or overlong run becomes empty and does not fail the load. Checking `to` alone is
    // enough, since `from` is below it.
    auto range = [&](uint64_t from, uint64_t to) { return to <= from || to > total ? Range{0, 0} : Range{from, to}; };
    uint64_t big_m = std::max(m, p);
    // The run from p to big_m goes in twice, ahead of each of the two bounded runs, so both follow
    // the same commands. If m is not beyond p that run is empty.
    Range ranges[4] = {range(p, big_m), range(be32(ends), be32(ends + 4)), range(p, big_m),
                       range(be32(ends + 8), be32(ends + 12))};
    // Starts at 1 for the end command.
    uint64_t commands = 1;
    for (const Range &r : ranges)
        commands += (r.to - r.from) / 8;
    IconList lists[2];
    if (!new_list(&lists[0], commands, &model->list) || !new_list(&lists[1], commands, &model->translucent_list))
        return 0;
    convert_ranges(model, data.data(), ranges, 4, lists, true);
    model_icons_bounds(model);
    model->loaded = 1;
    return 1;
}

namespace {

// Marks the vertices of the part's list from `at` to its first end.
void mark_part(IconModel *model, const std::vector<uint8_t> &dl, uint64_t at, uint64_t end)
{
    // Stops at the first end command (0xB8) or where the data ends. The slot map is not cleared
    // between parts, so a second part may draw with vertices the first one loaded.
    for (; at + 8 <= end; at += 8) {
        uint32_t w0 = be32(&dl[at]), w1 = be32(&dl[at + 4]);
        if (w0 >> 24 == 0xB8)
            return;
        model_icons_mark_used(model, 6, w0, w1);
    }
}

// Signed 16.16 fixed point as raw bits: 1.5 gives 0x00018000 and -0.5 gives 0xFFFF8000. The clamp
// comes before the cast because converting an out-of-range double to an integer is undefined.
uint32_t rounded_bits(double v)
{
    double r = std::round(v * 65536.0);
    r = std::fmax(std::fmin(r, 2147483647.0), -2147483648.0);
    return (uint32_t)(int32_t)r;
}

// Writes a 16-byte vertex with zero texture coordinates and a black colour, in host byte order for
// the 16-bit values.
void put_vertex(uint8_t *out, const int16_t p[3], uint8_t alpha)
{
    int16_t h[6] = {p[0], p[1], p[2], 0, 0, 0};
    std::memcpy(out, h, 12);
    uint8_t c[4] = {0, 0, 0, alpha};
    std::memcpy(out + 12, c, 4);
}

}  // namespace

uint32_t model_icons_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Keeps the last slot free, so a list of 78 takes 77 commands here and end_list always finds room.
// Further commands are dropped.
void model_icons_put(IconList *list, uint64_t w0, uint64_t w1)
{
    if (list->write + 1 < list->end)
        *list->write++ = GfxCommand{w0, w1};
}

void model_icons_end_list(IconList *list)
{
    if (list->write < list->end)
        *list->write++ = GfxCommand{0xB8000000, 0};
}

// Sets a known drawing state whatever came before, and clears the depth buffer inside `box` when
// it can. The return value says whether depth was cleared, and so whether depth testing is on.
bool model_icons_put_modes(IconList *list, const int32_t box[4], uint64_t image, int size, int width,
                           uint64_t depth)
{
    static const uint32_t modes[][2] = {
        {0xBA001402, 0}, {0xBA001301, 0x80000}, {0xBA001001, 0}, {0xBA001102, 0}, {0xBA000E02, 0},
        {0xBA000C02, 0x2000}, {0xBA000903, 0xC00}, {0xB9000002, 0}, {0xB9000201, 0},
    };
    // The image commands below encode a width of 320 (0x13F is 320 - 1), so other widths get no
    // depth clear. An empty box is left out as well.
    bool clear = width == 320 && depth && box[0] < box[2] && box[1] < box[3];
    if (clear) {
        put(list, 0xFF10013F, depth);
        put(list, 0xBA001402, 0x300000);
        put(list, 0xF7000000, 0xFFFCFFFC);
        // Corners are in quarter pixels and, in fill mode, the far one is included, hence the -1.
        // A box from x 10 to 50 gives 196 for the right edge and 40 for the left.
        put(list, 0xF6000000u | (uint32_t)((box[2] - 1) * 4) << 12 | (uint32_t)((box[3] - 1) * 4),
            (uint32_t)(box[0] * 4) << 12 | (uint32_t)(box[1] * 4));
        put(list, 0xE7000000, 0);
        // Points drawing back at the colour image; without it the model's pixels would land in the
        // depth buffer.
        put(list, 0xFF00013Fu | (uint32_t)(size & 3) << 19, image);
    }
    put(list, 0xB6000000, 0xFFFFFFFF);
    // Bit 0 switches depth testing on, which makes sense only against a buffer that has just been
    // cleared.
    put(list, 0xB7000000, clear ? 0x2205 : 0x2204);
    for (const auto &w : modes)
        put(list, w[0], w[1]);
    return clear;
}

// Addresses handed out earlier, in lists or as model pointers, are dead after this. The headers
// are separate heap blocks and must be freed before the table that points at them is wiped. The
// environment override is read again afterwards.
void model_icons_reset()
{
    for (IconModel &m : icons.models)
        free(m.header);
    free(icons.arena);
    icons = ModelIcons{};
    model_icons_chopper_reset();
}

uint64_t model_icons_arena() { return icons.arena ? address_of(0) : 0; }

bool model_icons_in_arena(uint64_t address, uint64_t bytes)
{
    uint64_t s = model_icons_arena();
    return s && address >= s && bytes <= MODEL_ICONS_ARENA_SIZE && address - s <= MODEL_ICONS_ARENA_SIZE - bytes;
}

// Returns to the start when the block would not fit, overwriting the oldest blocks, so a block
// holds only until the ring comes round to it. `bytes` must not exceed the ring, and sizes are not
// rounded, so each one also sets the next block's alignment.
uint32_t model_icons_ring_block(uint32_t bytes)
{
    if (icons.ring + bytes > RING_SIZE)
        icons.ring = 0;
    uint32_t start = icons.ring;
    icons.ring += bytes;
    return MODEL_ICONS_REGION_END + start;
}

// Swaps the six 16-bit values of each vertex to host order and copies the last four as single
// bytes. Positions are also kept as floats for the box and the shadow. If those side arrays do not
// fit, the vertex count is 0 although the vertices themselves stay in place.
void model_icons_add_vertices(IconModel *model, uint32_t offset, const uint8_t *source, int n)
{
    uint8_t *out = icons.arena + offset;
    for (int i = 0; i < n; i++) {
        const uint8_t *in = source + 16 * i;
        int16_t h[6];
        for (int j = 0; j < 6; j++)
            h[j] = (int16_t)be16(in + 2 * j);
        std::memcpy(out + 16 * i, h, 12);
        std::memcpy(out + 16 * i + 12, in + 12, 4);
    }
    uint32_t floats = region_alloc(12ull * (uint64_t)n), used = region_alloc((uint64_t)n);
    model->vertex_count = floats && used ? n : 0;
    if (model->vertex_count) {
        model->float_vertices = (float *)(icons.arena + floats);
        // Not cleared here: region memory starts out zero and is not handed out twice.
        model->used = icons.arena + used;
        for (int i = 0; i < n; i++) {
            const int16_t *h = (const int16_t *)(out + 16 * i);
            for (int j = 0; j < 3; j++)
                model->float_vertices[3 * i + j] = (float)h[j];
        }
    }
    for (int32_t &slot : model->slot_map)
        slot = -1;
}

// Follows vertex loads into the 16 slots and flags the vertices that triangles then take from
// them.
void model_icons_mark_used(IconModel *model, int segment, uint32_t w0, uint32_t w1)
{
    uint32_t op = w0 >> 24;
    if (op == 0x04 && segment_of(w1) == segment) {
        // A first word of 0x04320040 with an offset of 0x40 fills slots 2 to 5 with vertices 4 to
        // 7. The count is cut at slot 16, and a vertex past the model's end maps to -1.
        int first = (int)((w0 >> 16) & 15);
        int k = std::min((int)((w0 >> 20) & 15) + 1, 16 - first);
        int vertex = (int)((w1 >> 4) & 0xFFFFF);
        for (int j = 0; j < k; j++)
            model->slot_map[first + j] = vertex + j < model->vertex_count ? vertex + j : -1;
    } else if (op == 0xBF) {
        for (int shift : {16, 8, 0}) {
            // Triangle corners are stored as the slot times 10, so 0x14 means slot 2; 0xA0 would
            // be slot 16, one too many.
            uint32_t index = (w1 >> shift) & 0xFF;
            if (index < 0xA0 && model->slot_map[index / 10] >= 0)
                model->used[model->slot_map[index / 10]] = 1;
        }
    }
}

// Converts one command for the opaque (pass 0) or translucent (pass 1) list. The translucent pass
// changes combine, render mode and cycle type commands so that the model blends by one alpha.
void model_icons_add_command(IconList *list, int pass, uint32_t w0, uint32_t w1)
{
    uint32_t op = w0 >> 24, shift = (w0 >> 8) & 0xFF;
    if (is_address_command(op) && segment_of(w1) == 0)
        return;  // a console address: nothing the host could read
    if (op == 0xFD) {
        uint32_t index = w1 & 0xFFF;
        // The second word carries a 12-bit texture number, within TEXTURE_IDS. The stored offset
        // is one too high so that 0 can mean untried; a failed load stores 1, is not repeated and
        // points at the arena's start. Models share the loaded copies.
        if (!icons.textures[index])
            icons.textures[index] = load_texture(index) + 1;
        put(list, w0, address_of(icons.textures[index] - 1));
        return;
    }
    if (pass == 1) {
        uint32_t mode = list->two_cycle ? RENDER_TWO_CYCLE : RENDER_ONE_CYCLE;
        if (op == 0xFC) {
            // Keeps the colour terms and makes the alpha of both cycles the environment alpha,
            // which model_icons_draw sets from color[3].
            put(list, w0 | 0x7E00, (w1 & 0xFF0381C0) | 0xFC7A3D);
            return;
        }
        if (op == 0xB9 && shift == 3) {
            put(list, w0, mode);
            return;
        }
        if (op == 0xBA && shift == 0x14) {
            // The render mode depends on the cycle type, so a change of type is followed at once
            // by the matching mode, even if the list sets none itself.
            list->two_cycle = (w1 & 0x300000) == 0x100000;
            put(list, w0, w1);
            put(list, 0xB900031D, list->two_cycle ? RENDER_TWO_CYCLE : RENDER_ONE_CYCLE);
            return;
        }
        if (op == 0xEF) {
            // This command carries cycle type and render mode together; the low three bits of the
            // second word are not render mode and are kept.
            list->two_cycle = ((w0 >> 20) & 3) == 1;
            put(list, w0, (list->two_cycle ? RENDER_TWO_CYCLE : RENDER_ONE_CYCLE) | (w1 & 7));
            return;
        }
    }
    // Segment addresses go out with bit 0 set, unlike the host addresses written for textures and
    // by the draw call.
    put(list, w0, is_address_command(op) ? (uint64_t)(w1 | 1) : w1);
}

// Boxes the used vertices. If none was marked, all are flagged as used, which also lets them cast
// the shadow. Without vertices the box is zero, and model_icons_draw then gives up on its zero
// size.
void model_icons_bounds(IconModel *model)
{
    int n = model->vertex_count;
    bool any = false;
    for (int i = 0; i < n && !any; i++)
        any = model->used[i] != 0;
    for (int i = 0; i < n && !any; i++)
        model->used[i] = 1;
    float box[6] = {1e9f, 1e9f, 1e9f, -1e9f, -1e9f, -1e9f};
    for (int i = 0; i < n; i++) {
        if (!model->used[i])
            continue;
        for (int j = 0; j < 3; j++) {
            box[j] = std::fmin(box[j], model->float_vertices[3 * i + j]);
            box[3 + j] = std::fmax(box[3 + j], model->float_vertices[3 * i + j]);
        }
    }
    if (n == 0)
        std::fill(box, box + 6, 0.0f);
    std::memcpy(model->box, box, sizeof box);
}

// Loads a model kept as two segments, `name` for the header with vertices and matrices and
// `name`_dl for the commands, each a gzip member of at most 0x40000 bytes unpacked. It has two
// parts, each with its own entry into the commands.
int model_icons_load_named(IconModel *model, const char *name)
{
    if (!arena_ready())
        return 0;
    const uint8_t *rom = rom_image();
    uint64_t rom_size = rom_image_size();
    char dl_name[128];
    snprintf(dl_name, sizeof dl_name, "%s_dl", name);
    uint32_t h_start, h_end, d_start, d_end;
    if (!pack_find_segment(name, &h_start, &h_end) || !pack_find_segment(dl_name, &d_start, &d_end) ||
        h_end > rom_size || d_end > rom_size || h_end <= h_start || d_end <= d_start)
        return 0;
    std::vector<uint8_t> header, dl;
    if (!inflate_member(rom + h_start, h_end - h_start, false, &header, nullptr) ||
        !inflate_member(rom + d_start, d_end - d_start, false, &dl, nullptr) || header.size() <= 75)
        return 0;
    uint64_t length = header.size();
    const uint8_t *h = header.data();
    // Offsets count through both segments as if joined: the commands sit at `first` to `end`, past
    // the header, and l1 and l2 are the entries of the two parts within them.
    uint64_t vs = be32(h + 0x14), ve = be32(h + 0x18), first = be32(h + 0x1C), end = be32(h + 0x20);
    uint64_t l1 = be32(h + 0x24), l2 = be32(h + 0x2C);
    if (first > end || length > first || end - first > dl.size() || ve > length || vs > ve || ve + 8 > length ||
        l1 < first || l1 >= end || l2 < first || l2 >= end)
        return 0;
    // At ve come the size of the matrix area, the number of bytes stored for it, then those bytes.
    uint64_t area = be32(h + ve), count = be32(h + ve + 4);
    if (area > LARGEST_MATRIX_AREA || count > area || ve + 8 + count > length)
        return 0;
    uint32_t vertices = region_alloc(ve - vs);
    if (!vertices)
        return 0;
    model->vertex_area = vertices;
    model_icons_add_vertices(model, vertices, h + vs, (int)((ve - vs) / 16));
    uint32_t matrices = region_alloc(area);
    if (!matrices)
        return 0;
    model->matrix_area = matrices;
    uint8_t *m = icons.arena + matrices;
    for (uint64_t i = 0; i + 4 <= count; i += 4) {
        uint32_t word = be32(h + ve + 8 + i);
        std::memcpy(m + i, &word, 4);
    }
    // The fixed-point identity, integer halves first. It fills the whole matrices that lie beyond
    // the stored bytes.
    static const uint32_t identity[16] = {0x00010000, 0, 1, 0, 0, 0x00010000, 0, 1};
    for (uint64_t at = count; at + 64 <= area; at += 64)
        std::memcpy(m + at, identity, 64);
    uint64_t span = end - first;
    // One slot per 8-byte command plus one for the end: a span of 0x100 bytes gives 33 slots when
    // a GfxCommand takes 16 bytes.
    uint64_t commands = ((span & ~7ull) * 2 + 16) / sizeof(GfxCommand);
    IconList lists[2];
    uint32_t starts[2];
    if (!new_list(&lists[0], commands, &starts[0]) || !new_list(&lists[1], commands, &starts[1]))
        return 0;
    Range all = {0, span};
    // Marking is off, so no triangle is left out here; dropping one would move the later commands
    // away from the doubled offsets used below. mark_part does the marking instead.
    convert_ranges(model, dl.data(), &all, 1, lists, false);
    // Stored commands take 8 bytes and converted ones 16, so an entry at offset 0x40 becomes 0x80.
    auto part = [&](uint32_t start, uint64_t at) { return start + (uint32_t)((2 * (at - first)) & ~15ull); };
    model->list = part(starts[0], l1);
    model->translucent_list = part(starts[1], l1);
    model->second_list = part(starts[0], l2);
    model->second_translucent_list = part(starts[1], l2);
    mark_part(model, dl, l1 - first, span);
    // Must come between the two marking calls: `first_used` keeps the vertices of the first part
    // alone, while `used` goes on to cover both.
    uint32_t copy = region_alloc((uint64_t)model->vertex_count);
    if (model->vertex_count && copy) {
        model->first_used = icons.arena + copy;
        std::memcpy(model->first_used, model->used, (size_t)model->vertex_count);
    }
    mark_part(model, dl, l2 - first, span);
    // A copy in the stored byte order, owned by the model and freed by the reset.
    model->header = (uint8_t *)malloc(length);
    if (!model->header)
        return 0;
    std::memcpy(model->header, h, length);
    model->header_length = (uint32_t)length;
    model->matrix_data_offset = (uint32_t)ve;
    model->matrix_area_size = (uint32_t)area;
    model_icons_bounds(model);
    model->loaded = 1;
    model->named = 1;
    return 1;
}

// Gives the row's model, loading it on the first request, or null for a bad row or a failed load.
// A failure is logged once, as later requests skip the attempt.
const IconModel *model_icons_load_model(int row)
{
    if (row < 0 || row >= MODEL_ICON_ROW_COUNT)
        return nullptr;
    IconModel *model = &icons.models[row];
    if (!icons.tried[row]) {
        icons.tried[row] = 1;
        gfx_strict_init();
        const ModelIconRow &r = modelIconRows[row];
        if (arena_ready()) {
            if (r.name)
                model_icons_load_named(model, r.name);
            else
                model_icons_load_indexed(model, r.modelIndex);
        }
        if (!model->loaded)
            port_log("model-icons: no model for picture %03X\n", r.pictureA);
    }
    return model->loaded ? model : nullptr;
}

// Records that `texture` holds part `part` of picture `id`. A negative id clears the table.
void model_icons_note_picture(uint64_t texture, int id, int part, int parts, int flags)
{
    if (!port_settings.model_icons)
        return;
    if (id < 0) {
        icons.count = 0;
        icons.changes++;
        return;
    }
    int row = picture_row(id);
    if (part == 0)
        icons.generation++;
    // An address is listed once at most. The old entry goes even when the new picture has no
    // model, because the memory now holds something else.
    for (int i = 0; i < icons.count; i++) {
        if (icons.noted[i].texture == texture) {
            remove_noted(i);
            break;
        }
    }
    // 1024 texels per part at 2 bytes, or 4 with flag 2: three parts give 6144 or 12288 bytes. The
    // range check must come before the hash, which reads that memory.
    uint32_t size = ((flags & 2) ? 4u : 2u) * (uint32_t)std::max(parts, 0) * 1024u;
    if (row < 0 || icons.count == MODEL_ICONS_NOTED || !in_game_memory(texture, size))
        return;
    icons.noted[icons.count++] = NotedPicture{texture, (int16_t)row, (uint8_t)part, (uint8_t)parts,
                                              icons.generation, size, fnv_hash(texture, size)};
    icons.changes++;
}

// Index of the noted picture at `address`, or -1. The index holds only until the table changes.
int model_icons_find_picture(uint64_t address)
{
    if (!port_settings.model_icons || icons.count == 0)
        return -1;
    for (int i = 0; i < icons.count; i++) {
        NotedPicture &n = icons.noted[i];
        if (n.texture != address)
            continue;
        // The memory was reused without a note, so the entry no longer describes it and is
        // dropped.
        if (fnv_hash(n.texture, n.size) != n.hash) {
            remove_noted(i);
            return -1;
        }
        return model_icons_load_model(n.row) ? i : -1;
    }
    return -1;
}

uint32_t model_icons_changes() { return icons.changes; }
int model_icons_noted_count() { return icons.count; }
const NotedPicture *model_icons_noted(int index) { return &icons.noted[index]; }

// Packs two elements per word, integer halves in words 0 to 7 and fractions in 8 to 15. The pair
// 1.5 and -0.5 gives 0x0001FFFF and 0x80008000.
void model_icons_fixed_matrix(const float m[16], uint32_t out[16])
{
    for (int j = 0; j < 8; j++) {
        uint32_t a = rounded_bits(m[2 * j]), b = rounded_bits(m[2 * j + 1]);
        out[j] = (a & 0xFFFF0000u) | (b >> 16);
        out[8 + j] = (a << 16) | (b & 0xFFFF);
    }
}

// Casts the used vertices onto the plane of the box's bottom and returns the outline's corners in
// model space, or 0 if it has no area. The outline is found in view coordinates u and v, since it
// must be convex as seen.
int model_icons_shadow_hull(const IconModel *model, const uint8_t *used, const float view[9], float shx,
                            float shz, int16_t points[MODEL_ICONS_HULL][3])
{
    int n = model->vertex_count;
    if (n < 3)
        return 0;
    float y0 = model->box[1];
    struct Point {
        float u, v, gx, gz;
    };
    // Static to reuse their memory between calls, so calls must not overlap.
    static std::vector<Point> sorted, chain;
    sorted.clear();
    for (int i = 0; i < n; i++) {
        if (!used[i])
            continue;
        const float *p = &model->float_vertices[3 * i];
        // The shift grows with height above the bottom: with shx 0.35, a vertex 100 units up moves
        // 35 in x, and one at the bottom stays put.
        float gx = p[0] + shx * (p[1] - y0), gz = p[2] + shz * (p[1] - y0);
        Point q = {gx * view[0] + y0 * view[3] + gz * view[6], gx * view[1] + y0 * view[4] + gz * view[7], gx, gz};
        size_t j = sorted.size();
        sorted.push_back(q);
        // Insertion by u, then v, the order the outline walk below needs.
        while (j > 0 && (sorted[j - 1].u > q.u || (sorted[j - 1].u == q.u && sorted[j - 1].v > q.v))) {
            sorted[j] = sorted[j - 1];
            j--;
        }
        sorted[j] = q;
    }
    auto turn = [](const Point &a, const Point &b, const Point &c) {
        return (b.u - a.u) * (c.v - b.v) - (b.v - a.v) * (c.u - b.u);
    };
    chain.clear();
    int m = (int)sorted.size();
    for (int i = 0; i < m; i++) {
        // Also drops points on a straight line and duplicates, where the turn is 0.
        while (chain.size() >= 2 && turn(chain[chain.size() - 2], chain.back(), sorted[(size_t)i]) <= 0.0f)
            chain.pop_back();
        chain.push_back(sorted[(size_t)i]);
    }
    // Keeps the return walk from removing corners of the first half.
    size_t lower = chain.size() + 1;
    for (int i = m - 2; i >= 0; i--) {
        while (chain.size() >= lower && turn(chain[chain.size() - 2], chain.back(), sorted[(size_t)i]) <= 0.0f)
            chain.pop_back();
        chain.push_back(sorted[(size_t)i]);
    }
    // The walk ends on its starting point, so three real corners make a chain of four.
    if (chain.size() < 4)
        return 0;
    int h = (int)chain.size() - 1, k = std::min(h, MODEL_ICONS_HULL);
    for (int i = 0; i < k; i++) {
        // Spreads the kept corners evenly when there are too many: with 20 corners and room for
        // 16, i = 4 takes corner 5 and i = 15 takes corner 18.
        const Point &p = chain[(size_t)(i * h / k)];
        points[i][0] = (int16_t)std::lround(p.gx);
        points[i][1] = (int16_t)std::lround(y0);
        points[i][2] = (int16_t)std::lround(p.gz);
    }
    return k;
}

// Called for each part of a noted picture. It returns 0 until the last part of the picture pass,
// then the list's address, which holds until the ring reuses the block. Without a usable model or
// size it also returns 0.
uint64_t model_icons_draw(int index, float x0, float y0, float x1, float y1, int silhouette,
                          const uint8_t color[4], uint64_t image, int size, int width, uint64_t depth,
                          const int32_t scissor[4])
{
    if (index < 0 || index >= icons.count)
        return 0;
    const NotedPicture &e = icons.noted[index];
    PassGroup &g = icons.groups[silhouette ? 0 : 1];
    // Joins a running group only for a later part of the same generation; anything else starts a
    // new rectangle.
    if (e.part != 0 && g.active && g.generation == (int32_t)e.generation) {
        g.x0 = std::fmin(g.x0, x0), g.y0 = std::fmin(g.y0, y0);
        g.x1 = std::fmax(g.x1, x1), g.y1 = std::fmax(g.y1, y1);
    } else {
        g = PassGroup{1, (int32_t)e.generation, x0, y0, x1, y1};
    }
    if (e.part + 1 < e.parts)
        return 0;
    g.active = 0;
    // The silhouette is not drawn itself: its colour waits for the picture pass of the same
    // generation, which draws it as the shadow.
    if (silhouette) {
        icons.silhouette_noted = 1;
        std::memcpy(icons.silhouette_color, color, 4);
        return 0;
    }
    bool shadow = icons.silhouette_noted && icons.groups[0].generation == g.generation;
    icons.silhouette_noted = 0;
    const IconModel *model = model_icons_load_model(e.row);
    if (!model)
        return 0;
    const ModelIconRow &row = modelIconRows[e.row];
    double a = row.turn * PI / 180.0, b = row.tilt * PI / 180.0;
    float ca = (float)std::cos(a), sa = (float)std::sin(a), cb = (float)std::cos(b), sb = (float)std::sin(b);
    const float *box = model->box;
    float c[3] = {(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
    float u0 = 1e9f, u1 = -1e9f, v0 = 1e9f, v1 = -1e9f, w0 = 1e9f, w1 = -1e9f;
    // Turns the box's eight corners into view space to get its extent. Bit j of k picks the high
    // side of axis j, so k = 5 is high x, low y, high z.
    for (int k = 0; k < 8; k++) {
        float d[3];
        for (int j = 0; j < 3; j++)
            d[j] = ((k >> j) & 1 ? box[3 + j] : box[j]) - c[j];
        float u = ca * d[0] - sa * d[2], v = -sa * sb * d[0] + cb * d[1] - ca * sb * d[2];
        float w = sa * cb * d[0] + sb * d[1] + ca * cb * d[2];
        u0 = std::fmin(u0, u), u1 = std::fmax(u1, u);
        v0 = std::fmin(v0, v), v1 = std::fmax(v1, v);
        w0 = std::fmin(w0, w), w1 = std::fmax(w1, w);
    }
    float rw = g.x1 - g.x0, rh = g.y1 - g.y0;
    float fit = std::fmax((u1 - u0) / rw, (v1 - v0) / rh);
    // Written as a negation so that NaN is refused along with zero.
    if (!(fit > 0.0f))
        return 0;
    // Leaves an 8% margin on the tighter side: 200 units across a 50-pixel rectangle give a fit of
    // 4 and a scale of 0.23, so 46 pixels. Dividing by dz brings depth into -1 to 1, and its floor
    // of 1 guards flat models.
    float s = 0.92f / fit, dz = std::fmax(std::fmax(w1, -w0), 1.0f);
    float um = (u0 + u1) / 2, vm = (v0 + v1) / 2;
    float mv[16] = {ca * s, -sa * sb * s, -sa * cb / dz, 0, 0, cb * s, -sb / dz, 0, -sa * s, -ca * sb * s,
                    -ca * cb / dz, 0, 0, 0, 0, 1};
    // Moves the box's centre to the origin, as the corners above were measured from there.
    for (int j = 0; j < 3; j++)
        mv[12 + j] = -(c[0] * mv[j] + c[1] * mv[4 + j] + c[2] * mv[8 + j]);
    mv[12] -= s * um;
    mv[13] -= s * vm;
    float proj[16] = {2 / rw, 0, 0, 0, 0, 2 / rh, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Block layout: viewport at 0, projection at 16, model matrix at 80, hull vertices at 144,
    // commands at 400.
    uint32_t block = model_icons_ring_block(MODEL_ICONS_BLOCK_SIZE);
    uint8_t *p = icons.arena + block;
    std::memset(p, 0, MODEL_ICONS_BLOCK_SIZE);
    // Viewport values are in quarter pixels: x from 10 to 50 gives a scale of 80 and a centre of
    // 120, which is pixel 30.
    int16_t viewport[8] = {(int16_t)std::lround(2 * rw), (int16_t)std::lround(2 * rh), 511, 0,
                           (int16_t)std::lround(2 * (g.x0 + g.x1)), (int16_t)std::lround(2 * (g.y0 + g.y1)), 511, 0};
    std::memcpy(p, viewport, 16);
    model_icons_fixed_matrix(proj, (uint32_t *)(p + 16));
    model_icons_fixed_matrix(mv, (uint32_t *)(p + 80));
    uint64_t at = address_of(block);
    GfxCommand *start = (GfxCommand *)(p + 400);
    IconList list = {start, start, start + LIST_COMMANDS, 0, 0};
    put(&list, 0xE7000000, 0);
    put(&list, 0xBC000006, 0);
    // The offset in the first word is the segment number times 4: 0x18 and 0x1C are segments 6 and
    // 7, 0x24 is segment 9. They must match the segments the loaders mark vertices through.
    if (model->named) {
        put(&list, 0xBC001806, address_of(model->vertex_area));
        put(&list, 0xBC001C06, address_of(model->matrix_area));
    } else {
        put(&list, 0xBC002406, address_of(model->vertex_area));
    }
    // Grown outward to whole pixels, then cut to the scissor, so the depth clear stays inside
    // both.
    const int32_t cut[4] = {std::max((int)std::floor(g.x0), scissor[0]), std::max((int)std::floor(g.y0), scissor[1]),
                            std::min((int)std::ceil(g.x1), scissor[2]), std::min((int)std::ceil(g.y1), scissor[3])};
    bool clear = model_icons_put_modes(&list, cut, image, size, width, depth);
    put(&list, 0x03800010, at);
    put(&list, 0x01030040, at + 16);
    put(&list, 0x01020040, at + 80);
    float sign = cb > 0 ? 1.0f : -1.0f;
    int16_t hull[MODEL_ICONS_HULL][3];
    int n = 0;
    if (shadow && cb != 0.0f) {
        // The shear undoes the model's turn: whatever the angle, the shadow leans by 0.35 of a
        // point's height towards negative u.
        float view[9] = {ca, -sa * sb, 0, 0, cb, 0, -sa, -ca * sb, 0};
        n = model_icons_shadow_hull(model, model->used, view, 0.15f * sa * sign - 0.35f * ca,
                                    0.35f * sa + 0.15f * ca * sign, hull);
    }
    if (n >= 3) {
        for (int i = 0; i < n; i++)
            put_vertex(p + 144 + 16 * i, hull[i], 255);
        // The shadow goes first, without depth or culling, so that the model covers it and its
        // winding does not matter. The mode set after it turns culling back on, and depth if it
        // was cleared.
        put(&list, 0xB7000000, 0x204);
        put(&list, 0xB6000000, 0x3001);
        put(&list, 0xBB000000, 0);
        put(&list, 0xB900031D, 0x504A40);
        put(&list, 0xFCFFFFFF, 0xFFFEFB7D);
        const uint8_t *k = icons.silhouette_color;
        put(&list, 0xFB000000, (uint32_t)k[0] << 24 | (uint32_t)k[1] << 16 | (uint32_t)k[2] << 8 | k[3]);
        // Loads n vertices into slots from 0. The count field has 4 bits for n - 1, so n may be at
        // most 16; five corners give 0x04400050.
        put(&list, 0x04000000u + (uint32_t)(n - 1) * 0x100000 + 16u * (uint32_t)n, at + 144);
        // A fan around corner 0; the first triangle's word is 0x0A14, for slots 0, 1 and 2.
        for (int i = 1; i + 1 < n; i++)
            put(&list, 0xBF000000, (uint32_t)(i * 10) << 8 | (uint32_t)((i + 1) * 10));
        put(&list, 0xE7000000, 0);
        put(&list, 0xB7000000, clear ? 0x2001 : 0x2000);
    }
    bool opaque = color[3] == 255;
    // White with the picture's alpha. Below 255 the translucent lists are called instead, and
    // these take their alpha from here.
    put(&list, 0xFB000000, 0xFFFFFF00u | color[3]);
    if (!opaque)
        put(&list, 0xB900031D, 0x504270);
    put(&list, 0x06000000, address_of(opaque ? model->list : model->translucent_list));
    if (model->named) {
        // The first part may have loaded matrices of its own, so the model matrix is set again for
        // the second.
        put(&list, 0x01020040, at + 80);
        put(&list, 0x06000000, address_of(opaque ? model->second_list : model->second_translucent_list));
    }
    put(&list, 0xE7000000, 0);
    end_list(&list);
    return at + 400;
}
