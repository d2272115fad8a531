// The fill of the game's fixed assets from its two code modules at boot.
#include "port/host/port_fill.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "port/host/block.h"
#include "port/host/gfx_command.h"
#include "port/host/inflate.h"
#include "port/host/pack.h"
#include "port/host/pack_build.h"
#include "port/host/perf.h"
#include "port/host/port.h"
#include "port/host/rom.h"
#include "src/beacons.h"
#include "src/blur.h"
#include "src/bonus_items.h"
#include "src/explosives.h"
#include "src/fades.h"
#include "src/frontend/player_select.h"
#include "src/hints.h"
#include "src/level_effects.h"
#include "src/particles.h"
#include "src/projectiles.h"
#include "src/radar.h"
#include "src/target_markers.h"
#include "src/tazzo.h"
#include "src/vtx.h"

namespace {

// The module image and where the two modules lie in it.
constexpr uint32_t kModuleImageSize = 0x400000;
// The row sources show the split: rows 65-71 lie from 0x208380 up to 0x20BC88, below
// kHdCodeOffset, while rows 0-64 start at 0x2E9FB0, above it.
constexpr uint32_t kHdFrontEndOffset = 0x1E7000;
constexpr uint32_t kHdCodeOffset = 0x2447C0;

// How a row's bytes reach its game array.
enum FillKind : uint32_t {
    FILL_PLAIN = 0,         // copied as they stand (pictures, tables)
    FILL_VERTICES = 1,      // 16-byte vertices: six big-endian 16-bit fields, 4 bytes as they stand
    FILL_DISPLAY_LIST = 2,  // 8-byte big-endian commands widened to GfxCommands
};

// One asset: the game array, its source offset in the module image and its
// length there (in the console's layout).
struct AssetCopy {
    // Untyped because the arrays differ in type; kind tells port_fill which type to cast it to, so
    // a wrong kind would write the wrong layout.
    void *destination;
    uint32_t source;
    // Counts console bytes even for display lists: row 33's 0x80 bytes are 16 commands, which take
    // 0x100 bytes in the game array.
    uint32_t length;
    uint32_t kind;
};

// Points a command of a converted display list (counted in GfxCommands) at
// another row's array plus a byte offset.
struct AssetPatch {
    // Both row fields are indexes into kAssets. For example, {60, 14, 61, 0x100} makes command 14
    // of projectileList point 0x100 bytes into projectileVertices, at vertex 16.
    uint32_t row;
    uint32_t command;
    uint32_t target_row;
    uint32_t target_offset;
};

// Not constexpr: reaching it while the table is checked at compile time is
// the error that reports a game array too small for its row, or a bad kind.
inline void asset_row_does_not_fit() {}

// A row's length, checked at compile time against its array's room (twice
// the length for a display list).
template <size_t Room>
consteval uint32_t fits(uint32_t length, uint32_t kind)
{
    // Doubled in 64 bits, so a huge length can't wrap round to a small need and pass.
    uint64_t need = kind == FILL_DISPLAY_LIST ? 2ull * length : length;
    // Only too little room is an error. A row shorter than its array passes, and the fill leaves
    // the rest of the array as it was.
    if (kind > FILL_DISPLAY_LIST || need > Room)
        asset_row_does_not_fit();
    return length;
}

// sizeof is taken of exactly what is named, so a row for bonusItemPictures[3] is checked against
// that one picture's room and not the whole array's.
#define ASSET(array, source, length, kind) {&(array), source, fits<sizeof(array)>(length, kind), kind}

// Rows 0-64 come from hd_code's data, 65-71 from hd_front_end's.
constexpr AssetCopy kAssets[] = {
    ASSET(bonusItemVertices, 0x2E9FB0, 0x40, FILL_VERTICES),  // 0
    ASSET(bonusItemPictures[0], 0x2E9FF0, 0x500, FILL_PLAIN),  // 1
    ASSET(bonusItemPictures[1], 0x2EA4F0, 0x500, FILL_PLAIN),  // 2
    ASSET(bonusItemPictures[2], 0x2EA9F0, 0x500, FILL_PLAIN),  // 3
    ASSET(bonusItemPictures[3], 0x2EAEF0, 0x500, FILL_PLAIN),  // 4
    ASSET(bonusItemPictures[4], 0x2EB3F0, 0x500, FILL_PLAIN),  // 5
    ASSET(bonusItemPictures[5], 0x2EB8F0, 0x500, FILL_PLAIN),  // 6
    ASSET(bonusItemPictures[6], 0x2EBDF0, 0x500, FILL_PLAIN),  // 7
    ASSET(bonusItemPictures[7], 0x2EC2F0, 0x500, FILL_PLAIN),  // 8
    ASSET(bonusItemPictures[8], 0x2EC7F0, 0x500, FILL_PLAIN),  // 9
    ASSET(bonusItemPictures[9], 0x2ECCF0, 0x500, FILL_PLAIN),  // 10
    ASSET(bonusItemPictures[10], 0x2ED1F0, 0x500, FILL_PLAIN),  // 11
    ASSET(bonusItemPictures[11], 0x2ED6F0, 0x500, FILL_PLAIN),  // 12
    ASSET(bonusItemPictures[12], 0x2EDBF0, 0x500, FILL_PLAIN),  // 13
    ASSET(bonusItemPictures[13], 0x2EE0F0, 0x500, FILL_PLAIN),  // 14
    ASSET(bonusItemPictures[14], 0x2EE5F0, 0x500, FILL_PLAIN),  // 15
    ASSET(bonusItemPictures[15], 0x2EEAF0, 0x500, FILL_PLAIN),  // 16
    ASSET(bonusItemPictures[16], 0x2EEFF0, 0x500, FILL_PLAIN),  // 17
    ASSET(bonusItemPictures[17], 0x2EF4F0, 0x500, FILL_PLAIN),  // 18
    ASSET(bonusItemPictures[18], 0x2EF9F0, 0x500, FILL_PLAIN),  // 19
    ASSET(bonusItemPictures[19], 0x2EFEF0, 0x500, FILL_PLAIN),  // 20
    ASSET(bonusItemPictures[20], 0x2F03F0, 0x500, FILL_PLAIN),  // 21
    ASSET(bonusItemPictures[21], 0x2F08F0, 0x500, FILL_PLAIN),  // 22
    ASSET(bonusItemPictures[22], 0x2F0DF0, 0x500, FILL_PLAIN),  // 23
    ASSET(bonusItemPictures[23], 0x2F12F0, 0x500, FILL_PLAIN),  // 24
    ASSET(bonusItemPictures[24], 0x2F17F0, 0x500, FILL_PLAIN),  // 25
    ASSET(bonusItemPictures[25], 0x2F1CF0, 0x500, FILL_PLAIN),  // 26
    ASSET(bonusItemPictures[26], 0x2F21F0, 0x500, FILL_PLAIN),  // 27
    ASSET(bonusItemPictures[27], 0x2F26F0, 0x500, FILL_PLAIN),  // 28
    ASSET(bonusItemPictures[28], 0x2F2BF0, 0x500, FILL_PLAIN),  // 29
    ASSET(bonusItemPictures[29], 0x2F30F0, 0x500, FILL_PLAIN),  // 30
    ASSET(bonusItemPictures[30], 0x2F35F0, 0x500, FILL_PLAIN),  // 31
    ASSET(tazzoVertices, 0x2F97B0, 0x100, FILL_VERTICES),  // 32
    ASSET(tazzoList, 0x2F98B0, 0x80, FILL_DISPLAY_LIST),  // 33
    ASSET(beaconVertices, 0x2F99C0, 0x40, FILL_VERTICES),  // 34
    ASSET(beaconPictures[0], 0x2F9A00, 0x400, FILL_PLAIN),  // 35
    ASSET(beaconPictures[1], 0x2F9E00, 0x400, FILL_PLAIN),  // 36
    ASSET(skyVertices, 0x2FA820, 0x80, FILL_VERTICES),  // 37
    ASSET(screenOverlayVertices, 0x2FA8B0, 0x80, FILL_VERTICES),  // 38
    ASSET(targetMarkerPicture, 0x2FA940, 0x400, FILL_PLAIN),  // 39
    ASSET(hintPanelPicture, 0x2FAD50, 0x1000, FILL_PLAIN),  // 40
    ASSET(hintPanelVertices, 0x2FBD50, 0x80, FILL_VERTICES),  // 41
    ASSET(blurVertices, 0x2FBEE0, 0x180, FILL_VERTICES),  // 42
    ASSET(triggerObjectVertices, 0x2FC528, 0x40, FILL_VERTICES),  // 43
    ASSET(flashOverlayVertices, 0x2FC568, 0x40, FILL_VERTICES),  // 44
    ASSET(radarPictureA, 0x2FC5B0, 0x100, FILL_PLAIN),  // 45
    ASSET(radarPicture, 0x2FC6B0, 0x800, FILL_PLAIN),  // 46
    ASSET(targetArrowPicture, 0x2FCEB0, 0x800, FILL_PLAIN),  // 47
    ASSET(radarPictureB, 0x2FD6B0, 0x100, FILL_PLAIN),  // 48
    ASSET(radarQuadVertices[0], 0x2FD7B0, 0x40, FILL_VERTICES),  // 49
    ASSET(radarQuadVertices[1], 0x2FD7F0, 0x40, FILL_VERTICES),  // 50
    ASSET(radarVertices, 0x2FD830, 0x180, FILL_VERTICES),  // 51
    ASSET(targetArrowVertices, 0x2FD9B8, 0xA0, FILL_VERTICES),  // 52
    ASSET(particleVertices, 0x2FDA80, 0x40, FILL_VERTICES),  // 53
    ASSET(explosive2Lists[0], 0x2FDC08, 0x140, FILL_DISPLAY_LIST),  // 54
    ASSET(explosive2Vertices[0], 0x2FDD48, 0x140, FILL_VERTICES),  // 55
    ASSET(explosive2Lists[1], 0x2FDE98, 0x140, FILL_DISPLAY_LIST),  // 56
    ASSET(explosive2Vertices[1], 0x2FDFD8, 0x140, FILL_VERTICES),  // 57
    ASSET(explosive2Lists[2], 0x2FE128, 0x140, FILL_DISPLAY_LIST),  // 58
    ASSET(explosive2Vertices[2], 0x2FE268, 0x140, FILL_VERTICES),  // 59
    ASSET(projectileList, 0x2FE3C0, 0x280, FILL_DISPLAY_LIST),  // 60
    ASSET(projectileVertices, 0x2FE640, 0x320, FILL_VERTICES),  // 61
    ASSET(shockRingPicture, 0x2FF738, 0x800, FILL_PLAIN),  // 62
    ASSET(shockRingVertices, 0x2FFF38, 0xB30, FILL_VERTICES),  // 63
    ASSET(shockRingList, 0x300A68, 0x5D8, FILL_DISPLAY_LIST),  // 64
    ASSET(playerScreenVertices, 0x208380, 0x80, FILL_VERTICES),  // 65
    ASSET(playerScreenList, 0x208400, 0x48, FILL_DISPLAY_LIST),  // 66
    ASSET(playerScreenBlocks[0], 0x2084F0, 0xAB8, FILL_PLAIN),  // 67
    ASSET(playerScreenBlocks[1], 0x209028, 0xAB8, FILL_PLAIN),  // 68
    ASSET(playerScreenBlocks[2], 0x209B60, 0xAB8, FILL_PLAIN),  // 69
    ASSET(playerScreenBlocks[3], 0x20A698, 0xAB8, FILL_PLAIN),  // 70
    ASSET(playerScreenBlocks[4], 0x20B1D0, 0xAB8, FILL_PLAIN),  // 71
};

#undef ASSET

// Adding or moving a row in kAssets shifts the indexes used here, so these must be renumbered with
// it. The compile-time check finds an index out of range or a patched row that is no display list,
// but not a wrong row that happens to fit.
constexpr AssetPatch kPatches[] = {
    {33, 0, 32, 0},      // the pop-up window list's vertices
    {54, 0, 55, 0},      // the three explosive lists' vertices
    {56, 0, 57, 0},
    {58, 0, 57, 0},      // (the third list loads the second's vertices)
    {60, 0, 61, 0},      // the projectile list's three vertex loads
    {60, 14, 61, 0x100},
    {60, 24, 61, 0x1E0},
    {64, 9, 62, 0},      // the shock rings' texture image
    {66, 0, 65, 0},      // the player-select list's vertices
};

// Run only by the compiler, through the static_assert below; a false result stops the build.
consteval bool patches_fit()
{
    for (const AssetPatch &p : kPatches) {
        // Both indexes are tested before either is used to read kAssets.
        if (p.row >= std::size(kAssets) || p.target_row >= std::size(kAssets))
            return false;
        const AssetCopy &list = kAssets[p.row];
        // Console commands are 8 bytes, so row 66 with 0x48 bytes has 9 commands and accepts 0 to
        // 8.
        if (list.kind != FILL_DISPLAY_LIST || p.command >= list.length / 8)
            return false;
        // The console length is the right limit because the targets are vertex or picture rows,
        // whose native length is the same. A display list as a target would need its offset
        // counted in widened bytes.
        if (p.target_offset >= kAssets[p.target_row].length)
            return false;
    }
    return true;
}
static_assert(std::size(kAssets) == 72, "72 asset rows");
static_assert(patches_fit(), "every patch names a command of a display-list row and a place in its target");

// Built from single bytes, so it gives the same value whatever the host's byte order and needs no
// alignment of p.
uint16_t be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// Each byte is widened to unsigned before its shift; as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// sizeof(Vtx) is the step through both the input and the output, so Vtx must stay 16 bytes, the
// size of a console vertex. A length of 0x40 gives 4 vertices, and a partial one at the end is
// dropped.
void fill_vertices(Vtx *out, const uint8_t *in, uint32_t length)
{
    for (uint32_t i = 0; i < length / sizeof(Vtx); i++, in += sizeof(Vtx)) {
        Vtx &v = out[i];
        // The cast brings back the sign of the big-endian field: bytes FF F6 read as 0xFFF6 and
        // become -10.
        v.x = int16_t(be16(in));
        v.y = int16_t(be16(in + 2));
        v.z = int16_t(be16(in + 4));
        v.flag = be16(in + 6);
        v.s = int16_t(be16(in + 8));
        v.t = int16_t(be16(in + 10));
        // Single bytes have no byte order to turn, so they are copied as they stand.
        memcpy(v.colour, in + 12, sizeof v.colour);
    }
}

// Whole commands only; an address operand (matrix, move memory, vertices,
// call list) with a non-zero segment number gets the segmented mark.
void fill_display_list(GfxCommand *out, const uint8_t *in, uint32_t length)
{
    // The input moves on 8 bytes a command while out moves on one whole GfxCommand, which is why
    // the result takes twice the room.
    for (uint32_t i = 0; i < length / 8; i++, in += 8) {
        uint32_t w0 = be32(in);
        uint32_t w1 = be32(in + 4);
        // Clearing bit 1 lets one comparison cover two opcodes: 0x01 and 0x03 both become 0x01,
        // and 0x04 and 0x06 both become 0x04.
        uint8_t opcode = uint8_t(w0 >> 24) & 0xFD;
        // The segment is the low four bits of the operand's top byte. 0x01000010 has segment 1 and
        // is marked, while 0x80001000 gives 0 and is not.
        bool mark = (opcode == 0x01 || opcode == 0x04) && (w1 >> 24 & 0xF) != 0;
        out[i].w0 = w0;
        // The mark is bit 0, so 0x01000010 is stored as 0x01000011. The upper 32 bits stay zero
        // until a patch puts a host pointer here.
        out[i].w1 = uint64_t(w1) | (mark ? 1 : 0);
    }
}

} // namespace

uint32_t port_fill_module(uint8_t *image, uint32_t offset, const char *name)
{
    char text_name[128], data_name[128];
    snprintf(text_name, sizeof text_name, "%s_text.us.v11", name);
    snprintf(data_name, sizeof data_name, "%s_data.us.v11", name);
    uint32_t text_start, text_end, data_start, data_end;
    if (!pack_find_segment(text_name, &text_start, &text_end) || !pack_find_segment(data_name, &data_start, &data_end))
        port_fatal("the link has no %s", name);
    // Checked before any ROM byte is read, so a short file gets a message of its own instead of an
    // inflate error or a read past the image.
    if (text_end > rom_image_size() || data_end > rom_image_size())
        port_fatal("the ROM image is %u bytes, too short to hold the game's code (its module %s ends at byte %u): "
                   "is the file cut short?",
                   rom_image_size(), name, text_end > data_end ? text_end : data_end);
    // Keeps the subtraction for room below from wrapping. An offset equal to the image size passes
    // and leaves a room of 0.
    if (offset > kModuleImageSize)
        port_fatal("can't inflate %s from the ROM", name);

    const uint8_t *rom = rom_image();
    size_t room = kModuleImageSize - offset;
    // A negative result means failure; otherwise it is the number of bytes written, which also
    // places the data segment.
    int64_t text = inflate_gzip(rom + text_start, text_end - text_start, image + offset, room);
    if (text < 0)
        port_fatal("can't inflate %s from the ROM", name);
    // Starts right where the text ended and may use only the room the text left. For hd_code the
    // two share 0x400000 - 0x2447C0 = 0x1BB840 bytes.
    int64_t data = inflate_gzip(rom + data_start, data_end - data_start, image + offset + text, room - size_t(text));
    if (data < 0)
        port_fatal("can't inflate %s from the ROM", name);
    // The data's size alone; the text's size is not included.
    return uint32_t(data);
}

// Works in three passes: check each row, fill each row, then patch the lists. The image is needed
// only until the rows are filled, as the patches point into the game's arrays and not into the
// image.
void port_fill()
{
    double start = perf_now_ms();
    // Null means that the pack gives no image, so one is built here from the ROM. from_rom
    // remembers which, because only the image allocated here may be freed.
    uint8_t *image = pack_modules();
    bool from_rom = image == nullptr;
    if (from_rom) {
        // Zeroed, so the gaps that neither module writes read as zero. The free at the end needs
        // this block to be one that free accepts.
        image = block_allocate_zeroed(kModuleImageSize);
        if (!image)
            port_fatal("out of memory for the ROM's modules");
        port_fill_module(image, kHdCodeOffset, "hd_code");
        port_fill_module(image, kHdFrontEndOffset, "hd_front_end");
    }

    uint32_t total = 0;
    // A separate pass ahead of the copying, so a bad row stops the boot before any game array has
    // been written.
    for (uint32_t i = 0; i < std::size(kAssets); i++) {
        const AssetCopy &a = kAssets[i];
        // Testing source first makes the subtraction safe from wrapping, where source + length
        // could overflow. Row 64 ends at 0x300A68 + 0x5D8 = 0x301040, well inside 0x400000.
        if (a.source > kModuleImageSize - 1 || a.length > kModuleImageSize - a.source)
            port_fatal("port_fill[%u]: outside the modules", i);
        // Adds console lengths, so the logged total doesn't count the widening of display lists.
        total += a.length;
    }

    for (const AssetCopy &a : kAssets) {
        const uint8_t *source = image + a.source;
        switch (a.kind) {
        case FILL_PLAIN:
            memcpy(a.destination, source, a.length);
            break;
        case FILL_VERTICES:
            fill_vertices(static_cast<Vtx *>(a.destination), source, a.length);
            break;
        case FILL_DISPLAY_LIST:
            fill_display_list(static_cast<GfxCommand *>(a.destination), source, a.length);
            break;
        // fits() already refuses other kinds at compile time, so the rows in the table don't come
        // here.
        default:
            port_fatal("port_fill: kind %u", a.kind);
        }
    }

    // Must follow the fill, since fill_display_list writes w1 of each command and would overwrite
    // the pointers set here.
    for (const AssetPatch &p : kPatches) {
        GfxCommand *list = static_cast<GfxCommand *>(kAssets[p.row].destination);
        const uint8_t *target = static_cast<const uint8_t *>(kAssets[p.target_row].destination);
        // Replaces the whole operand, console address and mark alike, with a full-width host
        // pointer. Bit 0 must stay clear or the pointer would read as a segmented address; the
        // offsets are even, so an even array address is enough.
        list[p.command].w1 = reinterpret_cast<uintptr_t>(target + p.target_offset);
    }

    if (port_log_level >= 1)
        port_log("the ROM's assets: %u in %u bytes, %s, %.1f ms\n", unsigned(std::size(kAssets)), total,
                 from_rom ? "from the ROM" : "from the pack", perf_now_ms() - start);
    if (from_rom)
        free(image);
}

// Row 33 gives 0x100 for its console length of 0x80, and row 0 gives 0x40 unchanged. For row 72
// and up the result is null and *native_length is left untouched.
const void *port_fill_destination(uint32_t row, uint32_t *native_length)
{
    if (row >= std::size(kAssets))
        return nullptr;
    const AssetCopy &a = kAssets[row];
    *native_length = a.kind == FILL_DISPLAY_LIST ? 2 * a.length : a.length;
    return a.destination;
}
