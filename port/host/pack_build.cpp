// The ROM image built from a resource pack: pack.yaml, the layout's
// placement and segment kinds, the textures segment and the level files.
#include "port/host/pack_build.h"

#include "port/host/pack.h"
#include "port/host/pack_layout.h"
#include "port/host/pack_texture.h"
#include "port/host/port.h"
#include "port/host/rom.h"
#include "port/host/sha1.h"
#include "port/host/yaml.h"

#include <stb_image.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The image has this size whatever the pack holds; every segment and gap is checked against it
// before bytes are copied in.
constexpr uint32_t kRomSize = 0x800000;
constexpr uint32_t kModuleImageSize = 0x400000;
constexpr int kModuleMax = 4;
constexpr int kModuleNameMax = 15;
// Sizes the placements array; pack_place_segments refuses a longer layout before it writes the
// first record.
constexpr int kPlacementMax = 756;
// 4096 textures with a row of 8 bytes each make 0x8000 bytes, and below 512 models with 4 bytes
// each make 0x800. Change a count and its table size together.
constexpr uint32_t kTextureTableSize = 0x8000;
constexpr uint32_t kModelTableSize = 0x800;
constexpr int kModelEntries = 512;
constexpr int kTextureCount = 4096;
constexpr uint32_t kTextureAlign = 8;
// A texture's stored length goes into a 16-bit field of its row, so it has to stay below this
// value.
constexpr size_t kStoredMax = 0x10000;
constexpr int kPictureSideMax = 1024;
constexpr int kPngSideMax = 4096;
// The sequence count is written in two bytes.
constexpr int kSequenceMax = 65535;
constexpr int kGzipLevel = 6;
constexpr int kGzipLevelTight = 9;
// Slots for buffers held at the same moment, not for the whole build: pack_release empties a slot
// for reuse. Running out is fatal.
constexpr int kOwnedMax = 32;
constexpr int kDocumentMax = 8;
// 200 is 0xC8, the end of the last header field (0xC4 plus 4 bytes). The fields, the section
// offsets and the display lists together cover the header without a hole.
constexpr size_t kLevelHeaderSize = 200;
// Ten 4-byte offsets from 0x78 end at 0xA0, where the header's next section offset lies.
constexpr uint32_t kDisplayListsOffset = 0x78;
constexpr int kDisplayListCount = 10;
constexpr char kMissing[] = "%s is missing (or the zip is damaged there)";
constexpr char kRelease[] = "us.v11";
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The level header's named fields: key, offset, layout.
struct LevelField {
    const char *key;
    uint32_t offset;
    const char *layout;
};

constexpr LevelField kLevelFields[] = {
    {"unk0", 0x00, "HH"},  {"unk4", 0x04, "HH"},    {"unk8", 0x08, "HH"}, {"unkC", 0x0C, "HH"},
    {"unk10", 0x10, "HH"}, {"unk14", 0x14, "HH"},   {"gravity", 0x18, "i"}, {"unk1C", 0x1C, "I"},
    {"unkC4", 0xC4, "I"},
};

// A level's sections in blob order: key, header offset of its start, record
// layout and triangle layout (null where the section has none).
struct LevelSection {
    const char *key;
    uint32_t offset;
    // With null here and in triangles, the section can be given as hex only.
    const char *records;
    const char *triangles;
};

// pack_level_file appends the sections in this order, so moving a row moves the data in the blob
// even though the header offsets stay right.
constexpr LevelSection kLevelSections[] = {
    {"ammoBoxes", 0x20, "hhhh", nullptr},
    {"collisionFixes", 0x24, "hhhhhhhhhh", nullptr},
    {"commPoint", 0x28, "hhhh", nullptr},
    {"animTextures", 0x2C, nullptr, nullptr},
    {"terrain", 0x30, nullptr, "hhhhhhhhhBB"},
    {"rdus", 0x34, "hhh", nullptr},
    {"tntCrates", 0x38, "hhhBBHH", nullptr},
    {"blocks", 0x3C, nullptr, nullptr},
    {"bounds40", 0x40, "HHHHH", nullptr},
    {"bounds44", 0x44, "HHHHH", nullptr},
    {"unk48", 0x48, "I", nullptr},
    {"levelBounds", 0x4C, "HHHH", nullptr},
    {"vehicles", 0x50, "Bhhhh", nullptr},
    {"carrier", 0x54, "BhhhhB", nullptr},
    {"unk58", 0x58, "hhhh", nullptr},
    {"buildings", 0x5C, "hhhHBBHH", nullptr},
    {"unk60", 0x60, nullptr, nullptr},
    {"unk64", 0x64, nullptr, nullptr},
    {"trainStops", 0x68, nullptr, nullptr},
    {"collisionXZ", 0x6C, nullptr, "hhhhhhhhhHBB"},
    {"playerCollisionXZ", 0x70, nullptr, "hhhhhhhhhHBB"},
    {"unk74", 0x74, nullptr, nullptr},
    {"unkA0_0", 0xA0, nullptr, nullptr},
    {"unkA0_1", 0xA4, nullptr, nullptr},
    {"unkA0_2", 0xA8, nullptr, nullptr},
    {"unkA0_3", 0xAC, nullptr, nullptr},
    {"unkA0_4", 0xB0, nullptr, nullptr},
    {"unkA0_5", 0xB4, nullptr, nullptr},
    {"unkA0_6", 0xB8, nullptr, nullptr},
    {"unkA0_7", 0xBC, nullptr, nullptr},
    {"unkA0_8", 0xC0, nullptr, nullptr},
};
static_assert(sizeof kLevelSections / sizeof kLevelSections[0] == 31);

// base is the module's place in the module image. Its first text bytes are the text and the rest
// up to size is the data, which pack_write_front_end packs separately.
struct PackModule {
    char name[kModuleNameMax + 1];
    // Points into the open pack.yaml document and is what lookups compare; name above is cut to 15
    // characters.
    const char *full_name; // as pack.yaml gives it
    uint32_t base;
    uint32_t size;
    uint32_t text;
};

// The row is where the link has the segment, start and end where this build put it. They differ
// for a segment that floats behind the one before it or that has another length.
struct SegmentPlacement {
    const char *name;
    uint32_t row_start; // the RomSegment row
    uint32_t row_end;
    uint32_t start;
    uint32_t end;
};

// Stored bytes of a texture already placed: where they lie in the segment.
struct StoredTexture {
    // An offset and not a pointer, because the segment's vector moves its bytes when it grows.
    size_t at;
    size_t length;
    bool present;
};

// Everything a build holds, so that a failed build (through the test hook)
// is undone from here.
struct PackBuild {
    Pack *pack;
    // Handed to the caller by a successful pack_build_rom; until then a failure frees it.
    uint8_t *image;
    // Outlives a successful build, for pack_modules to return, and is freed when the next build
    // begins.
    uint8_t *modules;
    PackModule module[kModuleMax];
    int module_count;
    bool code;
    SegmentPlacement placements[kPlacementMax];
    int placed;
    bool texture_table_placed;
    // Row offsets in the texture table are counted from here.
    uint32_t texture_table_start;
    bool model_table_placed;
    uint32_t model_table_link_start;
    uint32_t model_table_start;
    // Points into layout.yaml's document, which therefore has to stay open until the model table
    // is written.
    const YamlNode *model_table_entry;
    void *owned[kOwnedMax];
    YamlNode *documents[kDocumentMax];
    std::vector<uint8_t> rows;     // the texture table's rows
    std::vector<uint8_t> segment;  // the segment being made
    std::vector<uint8_t> member;   // gzip members being written
    std::vector<uint8_t> texels;   // a texture's texels
    std::vector<uint8_t> pixels;   // a picture averaged down
    std::vector<uint8_t> hex;      // a decoded hex string
    std::vector<uint8_t> level;    // a level blob
    std::vector<StoredTexture> stored;
};

// The single build state, shared by the functions below, so one build runs at a time. The vectors
// are scratch space that keeps its capacity between segments; a function must not call another
// that uses the same vector while it still needs the contents.
PackBuild build;

// Buffers held during the build, freed by pack_release or by the abort.
void *pack_keep(void *p)
{
    // An empty slot is a null one. Without a slot the buffer would be out of reach for
    // pack_build_clear when a build fails.
    for (void *&slot : build.owned) {
        if (!slot) {
            slot = p;
            return p;
        }
    }
    port_fatal("pack: too many buffers held at once");
}

// The slot is emptied before the free, so that a later abort can't free the buffer a second time.
// Null is accepted, which lets callers release optional members without a test.
void pack_release(void *p)
{
    if (!p) return;
    for (void *&slot : build.owned) {
        if (slot == p) slot = nullptr;
    }
    std::free(p);
}

// Gives up holding p without freeing it (it now belongs elsewhere).
void pack_hand_over(void *p)
{
    for (void *&slot : build.owned) {
        if (slot == p) slot = nullptr;
    }
}

// Strings and nodes taken from the document end with it, so close it after their last use.
void pack_close_document(YamlNode *doc)
{
    for (YamlNode *&slot : build.documents) {
        if (slot == doc) slot = nullptr;
    }
    yaml_free(doc);
}

// A member read whole and held; NULL when absent (or damaged).
uint8_t *pack_member_if_any(const char *name, size_t *size)
{
    uint8_t *bytes = pack_read(build.pack, name, size);
    return bytes ? static_cast<uint8_t *>(pack_keep(bytes)) : nullptr;
}

// For members the build can't do without: pack_fail isn't expected to return, so callers use the
// result without a null test.
uint8_t *pack_member(const char *name, size_t *size)
{
    uint8_t *bytes = pack_member_if_any(name, size);
    if (!bytes) pack_fail(kMissing, name);
    return bytes;
}

YamlNode *pack_document(const char *name)
{
    size_t size;
    uint8_t *text = pack_member(name, &size);
    char error[512];
    YamlNode *doc = yaml_parse(reinterpret_cast<const char *>(text), size, error, sizeof error);
    // The source text goes before the tree is used, so the nodes can't lean on it. Releasing it
    // ahead of the error test covers both outcomes.
    pack_release(text);
    if (!doc) pack_fail("%s: %s", name, error);
    for (YamlNode *&slot : build.documents) {
        if (!slot) {
            slot = doc;
            return doc;
        }
    }
    // The document has no slot yet, so clearing the build wouldn't reach it.
    yaml_free(doc);
    port_fatal("pack: too many documents open at once");
}

uint32_t pack_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int pack_line(const YamlNode *node)
{
    // The parser counts lines from 0 and the messages from 1; 0 stands for a node that isn't
    // there.
    return node ? node->line + 1 : 0;
}

int64_t pack_integer(const YamlNode *node, const char *context)
{
    int64_t value;
    if (!node) pack_fail("%s: missing (a number is wanted)", context);
    if (!yaml_get_int(node, &value)) pack_fail("%s: expected a number (line %d)", context, pack_line(node));
    return value;
}

// Both bounds belong to the range. The test is made on the 64-bit value, so callers can narrow the
// result without losing bits.
int64_t pack_integer_in(const YamlNode *node, const char *context, int64_t low, int64_t high)
{
    int64_t value = pack_integer(node, context);
    if (value < low || value > high)
        pack_fail("%s (line %d): %lld is out of range (%lld to %lld)", context, pack_line(node), (long long)value,
                  (long long)low, (long long)high);
    return value;
}

bool pack_is_scalar(const YamlNode *node)
{
    return node && node->kind == YAML_SCALAR;
}

// A null value isn't a scalar and fails like a list does. The returned text belongs to the
// document.
const char *pack_string(const YamlNode *node, const char *context)
{
    if (!pack_is_scalar(node)) pack_fail("%s: expected a string", context);
    return node->text;
}

bool pack_is_list(const YamlNode *node)
{
    return node && node->kind == YAML_SEQUENCE;
}

// A pad or other optional hex value into build.hex: absent or null gives
// none (false).
bool pack_optional_hex(const YamlNode *node, const char *context)
{
    // Emptied first, so that build.hex holds no bytes after a false result; pack_level_file
    // appends it without looking at the result.
    build.hex.clear();
    if (yaml_is_null(node)) return false;
    size_t length;
    uint8_t *bytes = static_cast<uint8_t *>(pack_keep(pack_hex(pack_string(node, context), &length, context)));
    build.hex.assign(bytes, bytes + length);
    pack_release(bytes);
    return true;
}

// Copies a pad to the image when it is exactly the gap.
void pack_fill_gap(const YamlNode *pad, const char *context, uint32_t at, uint32_t gap)
{
    // A pad of another length is passed over and the image keeps what it has there, but wrong hex
    // digits still fail the build. The sum is taken in 64 bits so that it can't wrap.
    if (pack_optional_hex(pad, context) && build.hex.size() == gap && at + uint64_t(gap) <= kRomSize)
        std::memcpy(build.image + at, build.hex.data(), gap);
}

const PackModule *pack_module_named(const char *name)
{
    for (int i = 0; i < build.module_count; i++) {
        if (std::strcmp(build.module[i].full_name, name) == 0) return &build.module[i];
    }
    return nullptr;
}

// Compares link rows and not strings, so two spellings that pack_find_segment normalises alike
// find the same placement. Null also means that the segment exists in the link but hasn't been
// placed.
const SegmentPlacement *pack_placement_named(const char *name)
{
    uint32_t start, end;
    if (!pack_find_segment(name, &start, &end)) return nullptr;
    for (int i = 0; i < build.placed; i++) {
        if (build.placements[i].row_start == start && build.placements[i].row_end == end) return &build.placements[i];
    }
    return nullptr;
}

// The build's pack.yaml steps: format, version, code, modules and data.
void pack_read_modules(const YamlNode *doc)
{
    const YamlNode *modules = yaml_get(doc, "modules");
    const YamlNode *data = yaml_get(doc, "data");
    // A pack may leave out both lists, and build.modules then stays null. Leaving out just one
    // fails at the next test.
    if (!modules && !data) return;
    if (!pack_is_list(modules) || !pack_is_list(data) || modules->count > kModuleMax)
        pack_fail("pack.yaml: modules: and data: are lists");
    for (int i = 0; i < modules->count; i++) {
        const YamlNode *m = modules->items[i];
        PackModule &pm = build.module[i];
        const char *name = pack_string(yaml_get(m, "name"), "modules: name");
        int64_t base = pack_integer(yaml_get(m, "base"), "modules: base");
        int64_t size = pack_integer(yaml_get(m, "size"), "modules: size");
        int64_t text = pack_integer(yaml_get(m, "text"), "modules: text");
        if (base < 0 || size < 0 || text < 0 || base + size > kModuleImageSize || text > size)
            pack_fail("pack.yaml: module %s doesn't fit", name);
        std::snprintf(pm.name, sizeof pm.name, "%s", name);
        pm.full_name = name;
        pm.base = uint32_t(base);
        pm.size = uint32_t(size);
        pm.text = uint32_t(text);
        // Raised after the record is complete, so that a lookup doesn't meet a half-filled module.
        build.module_count = i + 1;
    }
    // Zeroed, so the parts of a module that no data: piece covers read as 0.
    build.modules = static_cast<uint8_t *>(std::calloc(1, kModuleImageSize));
    if (!build.modules) port_fatal("pack: out of memory for the module image");
    for (int i = 0; i < data->count; i++) {
        const YamlNode *d = data->items[i];
        const char *module_name = pack_string(yaml_get(d, "module"), "data: module");
        const PackModule *pm = pack_module_named(module_name);
        if (!pm) pack_fail("pack.yaml: data: no module %s", module_name);
        int64_t offset = pack_integer(yaml_get(d, "offset"), "data: offset");
        const char *file = pack_string(yaml_get(d, "file"), "data: file");
        size_t length;
        uint8_t *bytes = pack_member(file, &length);
        // Checked against this module's size and not the whole image, or a long piece would run
        // into its neighbour.
        if (offset < 0 || uint64_t(offset) + length > pm->size)
            pack_fail("%s: 0x%zX bytes at 0x%X, past %s's 0x%X", file, length, uint32_t(offset), module_name, pm->size);
        std::memcpy(build.modules + pm->base + offset, bytes, length);
        pack_release(bytes);
    }
}

// Runs before the layout's segments are placed, so where both write the same bytes the layout's
// win.
void pack_read_rom_pieces(const YamlNode *doc)
{
    const YamlNode *rom = yaml_get(doc, "rom");
    if (!pack_is_list(rom)) pack_fail("pack.yaml: rom: a list of {name, file}");
    for (int i = 0; i < rom->count; i++) {
        const YamlNode *entry = rom->items[i];
        const char *name = pack_string(yaml_get(entry, "name"), "pack.yaml rom: name");
        uint32_t start, end;
        if (!pack_find_segment(name, &start, &end)) pack_fail("pack.yaml: this port's link has no segment %s", name);
        const YamlNode *fill = yaml_get(entry, "fill");
        // A fill needs no file and is therefore allowed with code: no. Its low byte counts: 0x1FF
        // fills with 0xFF.
        if (fill) {
            int64_t value = pack_integer(fill, "pack.yaml fill");
            std::memset(build.image + start, int(value & 0xFF), end - start);
            continue;
        }
        if (!build.code) pack_fail("pack.yaml says code: no, but rom: lists %s", name);
        const char *file = pack_string(yaml_get(entry, "file"), "pack.yaml rom: file");
        size_t length;
        uint8_t *bytes = pack_member(file, &length);
        // A shorter piece is accepted, and the remainder of its row keeps the image's earlier
        // content.
        if (length > end - start) pack_fail("%s: 0x%zX bytes, the link has 0x%X for it", name, length, end - start);
        std::memcpy(build.image + start, bytes, length);
        pack_release(bytes);
    }
}

// One gzip member of the input into build.member: level 6, or 9 when that
// is longer than room.
void pack_gzip_for_row(const uint8_t *data, size_t length, const YamlNode *entry, const char *name, uint32_t room)
{
    // The name and the time are written into the gzip header, so they come from the layout and not
    // from the machine that builds.
    const char *gzname = pack_string(yaml_get(entry, "gzname"), name);
    uint32_t mtime = uint32_t(pack_integer_in(yaml_get(entry, "mtime"), name, 0, 0xFFFFFFFF));
    build.member.clear();
    pack_gzip_member(data, length, gzname, mtime, kGzipLevel, build.member);
    // pack_gzip_member appends, hence the clear before the second try. The tighter result may
    // still be longer than room; whether that matters is settled in pack_place_segments when it
    // looks at what follows.
    if (build.member.size() > room) {
        build.member.clear();
        pack_gzip_member(data, length, gzname, mtime, kGzipLevelTight, build.member);
    }
    build.segment.assign(build.member.begin(), build.member.end());
}

// A picture member loaded at w x h in the texel layout of type (1 for RGBA
// 5551), appended to out. With picture given, a larger multiple's full RGBA
// picture and its multiple are handed back (else null and 1).
void pack_load_picture(const char *name, int w, int h, int type, std::vector<uint8_t> &out, uint8_t **picture,
                       uint32_t *scale)
{
    size_t size;
    uint8_t *bytes = pack_member(name, &size);
    int pw = 0, ph = 0, components = 0;
    // 24 bytes are the least that hold the 8-byte signature, the chunk's length and its IHDR tag
    // at 12, and the width and height at 16 and 20, which are read below.
    if (size < sizeof kPngSignature + 16 || std::memcmp(bytes, kPngSignature, sizeof kPngSignature) != 0 ||
        std::memcmp(bytes + 12, "IHDR", 4) != 0 || size > 0x7FFFFFFF)
        pack_fail("%s: not a PNG this port reads", name);
    // The stated size first: the decoder would refuse a huge one as unreadable.
    const uint32_t stated_w = pack_be32(bytes + 16), stated_h = pack_be32(bytes + 20);
    if (stated_w > kPngSideMax || stated_h > kPngSideMax)
        pack_fail("%s: %ux%u, more than %d a side", name, stated_w, stated_h, kPngSideMax);
    if (!stbi_info_from_memory(bytes, int(size), &pw, &ph, &components)) pack_fail("%s: not a PNG this port reads", name);
    uint8_t *rgba = stbi_load_from_memory(bytes, int(size), &pw, &ph, &components, 4);
    pack_release(bytes);
    if (!rgba) pack_fail("%s: not a PNG this port reads", name);
    pack_keep(rgba);
    // For a 32x32 texture a 128x128 picture gives k = 4 and passes. 48x48 gives k = 1 and is
    // refused, and so is 64x32, where k = 2 would need a height of 64.
    int k = pw / w;
    if (!(pw == w && ph == h) && !(k >= 2 && pw == k * w && ph == k * h)) {
        pack_fail("%s: %dx%d, textures.yaml has %dx%d (or a multiple, for a higher resolution)", name, pw, ph, w,
                  h);
    }
    const uint8_t *pixels = rgba;
    if (pw != w) {
        build.pixels.assign(size_t(w) * size_t(h) * 4, 0);
        // The sums fit 32 bits even at the largest multiple, 4096: 255 * 4096 * 4096 plus half the
        // area is 4286578688, just below 2^32.
        const uint32_t area = uint32_t(k * k);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                for (int c = 0; c < 4; c++) {
                    uint32_t sum = 0;
                    for (int dy = 0; dy < k; dy++) {
                        // The first sample of channel c in line dy of the block; dx * 4 then steps
                        // over whole RGBA pixels.
                        const uint8_t *row = rgba + (size_t(y * k + dy) * size_t(pw) + size_t(x * k)) * 4 + c;
                        for (int dx = 0; dx < k; dx++) sum += row[dx * 4];
                    }
                    // Half the area is added to round to nearest: a 2x2 block with the sum 10
                    // gives (10 + 2) / 4 = 3.
                    build.pixels[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = uint8_t((sum + area / 2) / area);
                }
            }
        }
        pixels = build.pixels.data();
    }
    size_t count = size_t(w) * size_t(h);
    // Appends, because a texture with several pictures collects them one after another in the same
    // vector.
    size_t at = out.size();
    out.resize(at + count * pack_texel_size(type));
    pack_convert_pixels(type, pixels, count, out.data() + at);
    if (picture && pw != w) {
        *picture = rgba;
        *scale = uint32_t(k);
        // From here the caller owns the full picture and has to hold it itself; the build wouldn't
        // free it on a failure.
        pack_hand_over(rgba);
    } else {
        if (picture) {
            *picture = nullptr;
            *scale = 1;
        }
        pack_release(rgba);
    }
}

void pack_textures_segment(uint32_t start);
uint8_t *pack_level_file(const char *path, size_t *length);

// Builds a blob of 'S' '1', a big-endian count, one 8-byte row per file with its offset and
// length, and then the files. With two files the rows end at 4 + 16 = 20, so the first file lies
// at offset 20.
void pack_sequences(const YamlNode *entry, const char *name)
{
    const char *dir = pack_string(yaml_get(entry, "dir"), name);
    size_t dir_length = std::strlen(dir);
    const char *slash = dir_length && dir[dir_length - 1] == '/' ? "" : "/";
    char list_name[1024];
    std::snprintf(list_name, sizeof list_name, "%s%ssequences.yaml", dir, slash);
    YamlNode *list = pack_document(list_name);
    if (!pack_is_list(list)) pack_fail("%s: a list", list_name);
    if (list->count > kSequenceMax) pack_fail("%s: %d sequences, more than %d", list_name, list->count, kSequenceMax);
    const size_t count = size_t(list->count);
    std::vector<uint8_t> &blob = build.segment;
    blob.assign(4 + 8 * count, 0);
    blob[0] = 'S';
    blob[1] = '1';
    blob[2] = uint8_t(count >> 8);
    blob[3] = uint8_t(count);
    for (size_t i = 0; i < count; i++) {
        const YamlNode *item = list->items[i];
        char file[1024];
        std::snprintf(file, sizeof file, "%s%s%s", dir, slash, pack_string(yaml_get(item, "file"), list_name));
        size_t length;
        uint8_t *bytes = pack_member(file, &length);
        size_t at = blob.size();
        // Tested before the insert, which keeps offsets and lengths well inside the rows' 32 bits.
        if (at + length > kRomSize) pack_fail("%s doesn't fit in the ROM", name);
        blob.insert(blob.end(), bytes, bytes + length);
        pack_release(bytes);
        // Fetched after the insert, since growing the blob may have moved it.
        uint8_t *row = blob.data() + 4 + 8 * i;
        for (int b = 0; b < 4; b++) {
            row[b] = uint8_t(at >> (24 - 8 * b));
            row[4 + b] = uint8_t(length >> (24 - 8 * b));
        }
        // The segment ends with the last file's last byte; a pad given for that file isn't used.
        if (i + 1 == count) break;
        // Brings the next file to a multiple of 4: a blob of 30 bytes gets 2 more, one of 32 none.
        size_t gap = (4 - blob.size() % 4) % 4;
        if (pack_optional_hex(yaml_get(item, "pad"), list_name) && build.hex.size() == gap) {
            blob.insert(blob.end(), build.hex.begin(), build.hex.end());
        } else {
            blob.insert(blob.end(), gap, 0);
        }
    }
    pack_close_document(list);
}

// Makes one segment's bytes in build.segment by its kind.
void pack_produce(const YamlNode *entry, const char *name, const char *kind, uint32_t start, uint32_t link_start,
                  uint32_t link_end)
{
    // The size of the link's row. It guides the gzip level and the size of a missing copy, but
    // doesn't limit the segment by itself.
    const uint32_t room = link_end - link_start;
    build.segment.clear();
    if (!std::strcmp(kind, "copy") || !std::strcmp(kind, "raw")) {
        const char *file = pack_string(yaml_get(entry, "file"), name);
        size_t length;
        uint8_t *bytes = pack_member_if_any(file, &length);
        // With code: no, a copy segment may lack its file and becomes zeros over its whole row. A
        // raw segment has to have its file in either case.
        if (!bytes && !std::strcmp(kind, "copy") && !build.code) {
            build.segment.assign(room, 0);
            return;
        }
        if (!bytes) pack_fail(kMissing, file);
        if (length > kRomSize) pack_fail("%s doesn't fit in the ROM", name);
        build.segment.assign(bytes, bytes + length);
        pack_release(bytes);
    } else if (!std::strcmp(kind, "texture_table")) {
        // Zeros hold the place: the rows are known after the textures segment is made, and
        // pack_build_rom copies them in then.
        build.segment.assign(kTextureTableSize, 0);
        build.texture_table_placed = true;
        build.texture_table_start = link_start;
    } else if (!std::strcmp(kind, "model_table")) {
        // Filled in by pack_write_model_table at the end, because its entries may name segments
        // that come later in the layout. Both starts are kept: offsets are counted from the
        // link's, the bytes are written at the placed one.
        build.segment.assign(kModelTableSize, 0);
        build.model_table_placed = true;
        build.model_table_link_start = link_start;
        build.model_table_start = start;
        build.model_table_entry = entry;
    } else if (!std::strcmp(kind, "gzip")) {
        const char *file = pack_string(yaml_get(entry, "file"), name);
        size_t length;
        uint8_t *bytes = pack_member(file, &length);
        pack_gzip_for_row(bytes, length, entry, name, room);
        pack_release(bytes);
    } else if (!std::strcmp(kind, "level")) {
        const char *file = pack_string(yaml_get(entry, "file"), name);
        size_t length;
        // pack_level_file returns a plain malloc buffer, so it is held here for the time of the
        // compression.
        uint8_t *blob = static_cast<uint8_t *>(pack_keep(pack_level_file(file, &length)));
        pack_gzip_for_row(blob, length, entry, name, room);
        pack_release(blob);
    } else if (!std::strcmp(kind, "lzss") || !std::strcmp(kind, "lzss_image")) {
        int bits = int(pack_integer_in(yaml_get(entry, "bits"), name, 9, 15));
        const char *file = pack_string(yaml_get(entry, "file"), name);
        std::vector<uint8_t> &input = build.texels;
        input.clear();
        if (!std::strcmp(kind, "lzss")) {
            size_t length;
            uint8_t *bytes = pack_member(file, &length);
            input.assign(bytes, bytes + length);
            pack_release(bytes);
        } else {
            int64_t w = pack_integer_in(yaml_get(entry, "width"), name, 1, kPngSideMax);
            int64_t h = pack_integer_in(yaml_get(entry, "height"), name, 1, kPngSideMax);
            // The picture is converted to type 1, two bytes a texel, so this bounds the buffer
            // before any decoding.
            if (w * h * 2 > kRomSize) pack_fail("%s: %lldx%lld, more than 0x%X bytes", name, (long long)w, (long long)h, kRomSize);
            // With no place given for the full picture, a larger multiple is averaged down and its
            // pixels are freed.
            pack_load_picture(file, int(w), int(h), 1, input, nullptr, nullptr);
        }
        size_t length;
        uint8_t *stream = pack_lzss(input.data(), input.size(), bits, &length);
        build.segment.assign(stream, stream + length);
        std::free(stream);
    } else if (!std::strcmp(kind, "sequences")) {
        pack_sequences(entry, name);
    } else if (!std::strcmp(kind, "textures")) {
        // The rows hold offsets from the table, so its start has to be known before the first
        // texture is placed.
        if (!build.texture_table_placed) pack_fail("layout.yaml: textures before texture_table");
        pack_textures_segment(start);
    } else {
        pack_fail("layout.yaml: %s has an unknown kind %s", name, kind);
    }
}

// Walks the layout in order with cur as the end of the previous segment. A fixed segment goes to
// its link address and fails if cur is already past it; a floating one follows cur directly, after
// alignment. Each result is recorded for the model table's lookups.
void pack_place_segments(const YamlNode *segments)
{
    if (segments->count > kPlacementMax) pack_fail("layout.yaml: more than %d segments", kPlacementMax);
    uint32_t cur = 0;
    const YamlNode *previous_pad = nullptr;
    const char *previous_name = nullptr;
    for (int k = 0; k < segments->count; k++) {
        const YamlNode *entry = segments->items[k];
        const char *name = pack_string(yaml_get(entry, "name"), "layout.yaml name");
        uint32_t link_start, link_end;
        if (!pack_find_segment(name, &link_start, &link_end))
            pack_fail("layout.yaml: this port's link has no segment %s", name);
        const char *kind = pack_string(yaml_get(entry, "kind"), name);
        size_t name_length = std::strlen(name);
        // Segments named ..._dl float, and so do the gzip segments listed after the model table.
        // Moving the model_table entry in the layout therefore changes which ones may move.
        bool floats = (name_length >= 4 && std::strcmp(name + name_length - 3, "_dl") == 0) ||
                      (build.model_table_placed && std::strcmp(kind, "gzip") == 0);
        int64_t align = 1;
        const YamlNode *align_node = yaml_get(entry, "align");
        if (align_node) {
            align = pack_integer(align_node, name);
            // A power of two shares no bit with itself minus one: 8 & 7 is 0, 12 & 11 is 8. The
            // rounding below depends on this. The value is checked for fixed segments too, though
            // it moves floating ones only.
            if (align < 1 || align > kRomSize || (align & (align - 1)) != 0)
                pack_fail("%s: align %lld, not a power of two up to 0x800000", name, (long long)align);
        }
        uint64_t start;
        if (floats) {
            // With align 16 a cur of 0x1235 becomes 0x1240; a cur already on the boundary stays.
            start = (uint64_t(cur) + uint64_t(align) - 1) & ~uint64_t(align - 1);
        } else {
            start = link_start;
            if (k > 0 && start < cur) {
                pack_fail("%s (and what comes with it) ends at 0x%X, past %s at 0x%X: an edited asset has to fit in "
                          "the room the original had (docs/ASSETS.md, \"The pack\")",
                          previous_name, cur, name, link_start);
            }
        }
        if (start > kRomSize) pack_fail("%s doesn't fit in the ROM", name);
        // The gap belongs to the segment before it, so its pad is used and not this entry's.
        if (k > 0 && start != cur) pack_fill_gap(previous_pad, name, cur, uint32_t(start - cur));
        pack_produce(entry, name, kind, uint32_t(start), link_start, link_end);
        // Taken from the bytes really made, not from the link's row, so a shorter or longer asset
        // shifts the floating segments behind it.
        uint64_t end = start + build.segment.size();
        if (end > kRomSize) pack_fail("%s doesn't fit in the ROM", name);
        if (!build.segment.empty()) std::memcpy(build.image + start, build.segment.data(), build.segment.size());
        build.placements[build.placed++] = {name, link_start, link_end, uint32_t(start), uint32_t(end)};
        cur = uint32_t(end);
        previous_pad = yaml_get(entry, "pad");
        previous_name = name;
    }
    if (build.placed == 0) return;
    const SegmentPlacement &last = build.placements[build.placed - 1];
    // What follows the last segment doesn't move, so even a floating last segment has to end
    // inside its own link row. The rest of that row takes its pad.
    if (cur > last.row_end) pack_fail("%s ends at 0x%X, past the code modules at 0x%X", last.name, cur, last.row_end);
    if (cur < last.row_end) pack_fill_gap(previous_pad, "pad", cur, last.row_end - cur);
}

// Writes 512 big-endian offsets counted from the table's link address. For a table at 0x1000, a
// segment placed at 0x1A00 is written as 00 00 0A 00. It needs the final placements, so it runs
// after pack_place_segments.
void pack_write_model_table()
{
    const YamlNode *entry = build.model_table_entry;
    const YamlNode *end_node = yaml_get(entry, "end_of");
    const char *end_of = end_node ? pack_string(end_node, "model_table end_of") : nullptr;
    const SegmentPlacement *end_segment = end_of ? pack_placement_named(end_of) : nullptr;
    const YamlNode *entries = yaml_get(entry, "entries");
    if (!end_segment || end_segment->end == 0 || !pack_is_list(entries) || entries->count != kModelEntries)
        pack_fail("layout.yaml: model_table needs end_of and 512 entries");
    for (int i = 0; i < kModelEntries; i++) {
        const YamlNode *item = entries->items[i];
        uint32_t at;
        if (yaml_is_null(item)) {
            // An empty entry points at the end of the end_of segment and not at 0.
            at = end_segment->end;
        } else {
            const char *name = pack_string(item, "model_table");
            const SegmentPlacement *p = pack_placement_named(name);
            if (!p) pack_fail("model_table: no segment %s", name);
            at = p->start;
        }
        // The offset is unsigned, and a segment before the table would wrap to a huge value.
        if (at < build.model_table_link_start) pack_fail("model_table: %s lies before the table", yaml_is_null(item) ? end_of : item->text);
        uint32_t value = at - build.model_table_link_start;
        uint8_t *out = build.image + build.model_table_start + 4 * i;
        out[0] = uint8_t(value >> 24);
        out[1] = uint8_t(value >> 16);
        out[2] = uint8_t(value >> 8);
        out[3] = uint8_t(value);
    }
}

// With code: no, the front end's overlay comes from two members made here
// out of the pack's module image.
void pack_write_front_end()
{
    uint32_t text_start, text_end, data_start, data_end;
    const PackModule *m = pack_module_named("hd_front_end");
    if (!pack_find_segment("hd_front_end_text.us.v11", &text_start, &text_end) ||
        !pack_find_segment("hd_front_end_data.us.v11", &data_start, &data_end) || !m || !build.modules)
        pack_fail("no hd_front_end to stand in for (pack.yaml's modules:)");
    std::vector<uint8_t> &out = build.member;
    out.clear();
    // Zeros of the text's length take the place of the code, so the first member still unpacks to
    // m->text bytes.
    build.texels.assign(m->text, 0);
    pack_gzip_member(build.texels.data(), m->text, "hd_front_end_text.raw", 0, kGzipLevel, out);
    // Appended directly behind the text member. The data begins in the module image where the text
    // ends.
    pack_gzip_member(build.modules + m->base + m->text, m->size - m->text, "hd_front_end_data.raw", 0, kGzipLevel,
                     out);
    // The two members are written as one run from the text row's start, so the text may use room
    // of the data row; the end of the data row is the limit.
    if (out.size() > data_end - text_start) pack_fail("the front end's stand-in doesn't fit");
    std::memcpy(build.image + text_start, out.data(), out.size());
}

// Frees what the build holds; the module image and the image only when
// asked (a failed build).
void pack_build_clear(bool failed)
{
    // Freeing null does nothing, so empty slots need no test.
    for (void *&p : build.owned) {
        std::free(p);
        p = nullptr;
    }
    for (YamlNode *&doc : build.documents) {
        yaml_free(doc);
        doc = nullptr;
    }
    pack_close(build.pack);
    build.pack = nullptr;
    // Takes the failure hook off, so that a later failure elsewhere doesn't clear this state
    // again.
    pack_fail_begin(nullptr, nullptr);
    // After a success the image belongs to the caller and the module image stays for pack_modules,
    // so neither may be freed.
    if (failed) {
        std::free(build.image);
        std::free(build.modules);
        build.modules = nullptr;
        pack_textures_reset();
    }
    build.image = nullptr;
    // The placements and modules hold names from the documents just freed; setting the counts to 0
    // puts them out of the lookups' reach.
    build.placed = 0;
    build.module_count = 0;
    build.texture_table_placed = false;
    build.model_table_placed = false;
    build.model_table_entry = nullptr;
    // hex and level are left alone, since their users empty them before writing.
    build.rows.clear();
    build.segment.clear();
    build.member.clear();
    build.texels.clear();
    build.pixels.clear();
    build.stored.clear();
}

// A missing code: means yes. A null or a list counts as no, and so do exactly "no" and "false";
// other text, "No" included, means yes.
bool pack_code_flag(const YamlNode *node)
{
    if (!node) return true;
    if (!pack_is_scalar(node)) return false;
    return std::strcmp(node->text, "no") != 0 && std::strcmp(node->text, "false") != 0;
}

void pack_write_dump(const uint8_t *image)
{
    const char *dump = std::getenv("PORT_PACK_DUMP");
    if (!dump) return;
    FILE *file = std::fopen(dump, "wb");
    bool ok = file && std::fwrite(image, 1, kRomSize, file) == kRomSize;
    // Buffered bytes may be written as late as fclose, so its failure counts as a failed write
    // too.
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok) port_fatal("PORT_PACK_DUMP: can't write %s", dump);
}

// The textures segment: its bytes into build.segment (starting at start),
// the texture table's rows into build.rows, replaced textures recorded.
void pack_textures_segment(uint32_t start)
{
    YamlNode *list = pack_document("textures/textures.yaml");
    if (!pack_is_list(list) || list->count != kTextureCount)
        pack_fail("textures/textures.yaml: %d entries, want %d", pack_is_list(list) ? list->count : 0, kTextureCount);
    build.stored.assign(kTextureCount, StoredTexture{0, 0, false});
    std::vector<uint8_t> &seg = build.segment;
    std::vector<uint8_t> &texels = build.texels;
    const YamlNode *last_pad = nullptr;
    const uint32_t table = build.texture_table_start;
    char context[64], member[64];
    for (int k = 0; k < kTextureCount; k++) {
        const YamlNode *entry = list->items[k];
        std::snprintf(context, sizeof context, "textures.yaml entry %03X", k);
        // The position in the list is used as the texture's number for file names, rows and lut
        // references, so an entry out of order must stop the build.
        if (pack_integer(yaml_get(entry, "i"), context) != k) pack_fail("%s is numbered otherwise", context);
        uint64_t cur = uint64_t(start) + seg.size();
        // Aligns the address in the ROM and not the offset in the segment. A cur of 0x1003 becomes
        // 0x1008, and the gap of 5 is filled further down, once the texture's bytes are known.
        uint64_t aligned = (cur + kTextureAlign - 1) & ~uint64_t(kTextureAlign - 1);
        if (aligned > kRomSize) pack_fail("textures doesn't fit in the ROM");
        uint8_t row[8];
        // Writes a row of a 32-bit offset from the texture table, a 16-bit length and a 16-bit
        // type, high bytes first. Both branches below call it once per entry, which makes the rows
        // add up to kTextureTableSize.
        auto put_row = [&](uint64_t length, uint64_t type) {
            uint32_t offset = uint32_t(aligned - table);
            row[0] = uint8_t(offset >> 24);
            row[1] = uint8_t(offset >> 16);
            row[2] = uint8_t(offset >> 8);
            row[3] = uint8_t(offset);
            row[4] = uint8_t(length >> 8);
            row[5] = uint8_t(length);
            row[6] = uint8_t(type >> 8);
            row[7] = uint8_t(type);
            build.rows.insert(build.rows.end(), row, row + 8);
        };
        const YamlNode *slot = yaml_get(entry, "slot");
        if (slot) {
            if (!pack_is_list(slot) || slot->count != 2) pack_fail("%s: slot: [length, type]", context);
            int64_t length = pack_integer_in(slot->items[0], context, 0, 0xFFFF);
            int64_t type = pack_integer_in(slot->items[1], context, 0, 0xFFFF);
            // A slot has a row but no bytes. The segment doesn't grow, so the next entry gets the
            // same offset, and last_pad still belongs to the last texture that was stored. A slot
            // also can't serve as a lut.
            put_row(uint64_t(length), uint64_t(type));
            continue;
        }
        const YamlNode *type_node = yaml_get(entry, "type");
        int64_t type = pack_integer(type_node, context);
        if (type < 0 || type > 6) pack_fail("%s: type %lld", context, (long long)type);
        uint8_t *stored = nullptr;
        size_t stored_length = 0;
        if (type == 0) {
            std::snprintf(member, sizeof member, "textures/%03X.bin", k);
            stored = pack_member(member, &stored_length);
        } else {
            const uint8_t *palette = nullptr;
            size_t palette_length = 0;
            const YamlNode *lut = yaml_get(entry, "lut");
            if (lut) {
                int64_t id = pack_integer(lut, context);
                // The palette is read from bytes already in the segment, so it has to be an entry
                // with a lower number that stored some.
                if (id < 0 || id >= k || !build.stored[size_t(id)].present)
                    pack_fail("%s: lut 0x%llX isn't an earlier texture", context, (unsigned long long)id);
                // Points into the segment's vector and holds until that grows, which happens below
                // after the palette's last use.
                palette = seg.data() + build.stored[size_t(id)].at;
                palette_length = build.stored[size_t(id)].length;
            } else if (type == 4 || type == 5) {
                pack_fail("%s: type %d needs a lut", context, int(type));
            }
            const YamlNode *png = yaml_get(entry, "png");
            if (!png || (png->kind != YAML_SEQUENCE && png->kind != YAML_NULL)) pack_fail("%s: png: [[w, h], ...]", context);
            int pictures = png->kind == YAML_SEQUENCE ? png->count : 0;
            texels.clear();
            uint8_t *picture = nullptr;
            uint32_t scale = 1, width = 0, height = 0, byte_count = 0;
            for (int p = 0; p < pictures; p++) {
                const YamlNode *size = png->items[p];
                if (!pack_is_list(size) || size->count != 2) pack_fail("%s: png: [[w, h], ...]", context);
                int w = int(pack_integer_in(size->items[0], context, 1, kPictureSideMax));
                int h = int(pack_integer_in(size->items[1], context, 1, kPictureSideMax));
                if (pictures == 1) {
                    std::snprintf(member, sizeof member, "textures/%03X.png", k);
                } else {
                    std::snprintf(member, sizeof member, "textures/%03X.%d.png", k, p);
                }
                if (p == 0) {
                    pack_load_picture(member, w, h, int(type), texels, &picture, &scale);
                    // pack_load_picture has given up the full picture, so it is held again in case
                    // a later step fails.
                    if (picture) pack_keep(picture);
                    width = uint32_t(w);
                    height = uint32_t(h);
                    // Measured before further pictures and the rest are appended, so it covers the
                    // first picture alone.
                    byte_count = uint32_t(texels.size());
                } else {
                    pack_load_picture(member, w, h, int(type), texels, nullptr, nullptr);
                }
                // 0x10000 * 64 is 4 MB of unpacked texels. Tested after each picture, so a long
                // list can't pile up memory.
                if (texels.size() > kStoredMax * 64)
                    pack_fail("%s: %zu bytes of texels, more than a texture can hold", context, texels.size());
            }
            std::snprintf(member, sizeof member, "textures/%03X.rest.bin", k);
            size_t rest_length;
            uint8_t *rest = pack_member_if_any(member, &rest_length);
            if (rest) {
                // Bytes that belong to the texture but to no picture; they follow the last one and
                // count in the comparison with the decoded data.
                texels.insert(texels.end(), rest, rest + rest_length);
                pack_release(rest);
            }
            std::snprintf(member, sizeof member, "textures/%03X.tolv", k);
            size_t tolv_length;
            uint8_t *tolv = pack_member_if_any(member, &tolv_length);
            if (tolv && tolv_length >= kStoredMax)
                pack_fail("%s: %zu bytes, more than a texture can have", context, tolv_length);
            size_t decoded_length = 0;
            uint8_t *decoded = tolv ? static_cast<uint8_t *>(pack_unpack_image(int(type), tolv, tolv_length, palette,
                                                                               palette_length, &decoded_length))
                                    : nullptr;
            if (decoded) pack_keep(decoded);
            // If the packed file unpacks to the same number of bytes, it goes into the ROM
            // unchanged, even when the texels differ. The new texels are then registered as a
            // replacement beside the image, so the later textures don't move.
            if (decoded && decoded_length == texels.size()) {
                stored = tolv;
                stored_length = tolv_length;
                if (std::memcmp(decoded, texels.data(), decoded_length) != 0) {
                    // One byte extra keeps the request above 0, for which malloc may return null.
                    uint8_t *own = static_cast<uint8_t *>(std::malloc(texels.size() + 1));
                    if (!own) port_fatal("pack: out of memory for a texture");
                    if (!texels.empty()) std::memcpy(own, texels.data(), texels.size());
                    // The replacement takes the picture over. Emptying its slot and then the
                    // variable keeps the release below from freeing it.
                    pack_hand_over(picture);
                    pack_set_replacement(uint32_t(k), own, uint32_t(texels.size()), picture, scale, width, height,
                                         byte_count);
                    picture = nullptr;
                }
            } else {
                pack_release(tolv);
                // Without a packed file, or with one of another length, the texels are packed anew
                // and the stored length may change.
                stored = pack_pack_image(int(type), texels.data(), texels.size(), palette, palette_length,
                                         &stored_length);
                pack_keep(stored);
            }
            pack_release(decoded);
            pack_release(picture);
        }
        if (stored_length >= kStoredMax)
            pack_fail("%s: %zu bytes, more than a texture can have", context, stored_length);
        size_t gap = size_t(aligned - cur);
        if (gap) {
            const char *pad_context = context;
            if (pack_optional_hex(last_pad, pad_context) && build.hex.size() == gap) {
                seg.insert(seg.end(), build.hex.begin(), build.hex.end());
            } else {
                seg.insert(seg.end(), gap, 0);
            }
        }
        // Recorded after the padding, so that it points at the texture's first byte.
        build.stored[size_t(k)] = {seg.size(), stored_length, true};
        seg.insert(seg.end(), stored, stored + stored_length);
        pack_release(stored);
        if (uint64_t(start) + seg.size() > kRomSize) pack_fail("textures doesn't fit in the ROM");
        put_row(stored_length, uint64_t(type));
        last_pad = yaml_get(entry, "pad");
    }
    pack_close_document(list);
}

} // namespace

// Null until a build with modules: has run. The pointer goes stale when another pack build or
// level blob is started.
uint8_t *pack_modules()
{
    return build.modules;
}

// The hook given to pack_fail_begin: it frees the half-made image along with the rest.
void pack_build_abort()
{
    pack_build_clear(true);
}

// Goes through the text twice, first to check and count the digits and then to fill the buffer.
// White space may stand anywhere, even inside a byte: "1A 2 b" gives 1A 2B. The caller frees the
// result.
uint8_t *pack_hex(const char *text, size_t *length, const char *context)
{
    size_t digits = 0;
    for (const char *c = text; *c; c++) {
        if (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') continue;
        bool hex = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F');
        if (!hex) pack_fail("%s: '%c' in hex", context, *c);
        digits++;
    }
    if (digits % 2) pack_fail("%s: an odd number of hex digits", context);
    uint8_t *out = static_cast<uint8_t *>(std::malloc(digits / 2 + 1));
    if (!out) port_fatal("pack: out of memory (%zu hex digits)", digits);
    size_t n = 0;
    for (const char *c = text; *c; c++) {
        int v;
        if (*c >= '0' && *c <= '9') {
            v = *c - '0';
        } else if (*c >= 'a' && *c <= 'f') {
            v = *c - 'a' + 10;
        } else if (*c >= 'A' && *c <= 'F') {
            v = *c - 'A' + 10;
        } else {
            continue;
        }
        if (n % 2 == 0) {
            // The first digit sets the whole byte, which malloc left undefined, and the second is
            // merged in: 'A' then '5' gives 0xA0, then 0xA5.
            out[n / 2] = uint8_t(v << 4);
        } else {
            out[n / 2] = uint8_t(out[n / 2] | v);
        }
        n++;
    }
    *length = digits / 2;
    return out;
}

size_t pack_layout_width(const char *layout)
{
    size_t width = 0;
    // "hhhBBHH" gives 6 + 2 + 4 = 12. Other letters count as 4 bytes, which has to agree with the
    // default case in pack_numbers.
    for (const char *c = layout; *c; c++) width += (*c == 'B' || *c == 'b') ? 1 : (*c == 'H' || *c == 'h') ? 2 : 4;
    return width;
}

// Writes exactly pack_layout_width(layout) bytes to out, so the caller has to make that room
// first. A single number may be given without a list when the layout has one letter.
void pack_numbers(const char *layout, const YamlNode *node, uint8_t *out, const char *context)
{
    const int wanted = int(std::strlen(layout));
    const bool list = pack_is_list(node);
    const int found = list ? node->count : 1;
    if (found != wanted) pack_fail("%s (line %d): %d numbers, want %d", context, pack_line(node), found, wanted);
    for (int i = 0; i < wanted; i++) {
        const YamlNode *item = list ? node->items[i] : node;
        int64_t low, high;
        int width;
        switch (layout[i]) {
        case 'B': low = 0, high = 0xFF, width = 1; break;
        case 'b': low = -0x80, high = 0x7F, width = 1; break;
        case 'H': low = 0, high = 0xFFFF, width = 2; break;
        case 'h': low = -0x8000, high = 0x7FFF, width = 2; break;
        case 'i': low = -0x80000000LL, high = 0x7FFFFFFF, width = 4; break;
        default: low = 0, high = 0xFFFFFFFFLL, width = 4; break;
        }
        int64_t value = pack_integer(item, context);
        if (value < low || value > high)
            pack_fail("%s (line %d): %lld is out of range (%lld to %lld)", context, pack_line(item), (long long)value,
                      (long long)low, (long long)high);
        // High byte first. Negative values come out in two's complement: -2 under 'h' is FF FE.
        for (int b = 0; b < width; b++) *out++ = uint8_t(uint64_t(value) >> (8 * (width - 1 - b)));
    }
}

namespace {

// The level blob of a level file in the open pack.
uint8_t *pack_level_file(const char *path, size_t *length)
{
    YamlNode *doc = pack_document(path);
    const char *slash = std::strrchr(path, '/');
    const YamlNode *display_node = yaml_get(doc, "display");
    const char *display = pack_string(display_node, path);
    char display_name[1024];
    if (slash) {
        // The display file is named relative to the level file's folder: "levels/a.yaml" with
        // "a.bin" reads "levels/a.bin".
        std::snprintf(display_name, sizeof display_name, "%.*s/%s", int(slash - path), path, display);
    } else {
        std::snprintf(display_name, sizeof display_name, "%s", display);
    }
    size_t display_length;
    uint8_t *display_bytes = pack_member(display_name, &display_length);
    const YamlNode *sections = yaml_get(doc, "sections");
    const YamlNode *header = yaml_get(doc, "header");
    if (!sections || sections->kind != YAML_MAPPING || !header || header->kind != YAML_MAPPING)
        pack_fail("%s: needs header: and sections:", path);

    std::vector<uint8_t> &blob = build.level;
    // The blob starts with a zeroed header, then the display data, then the sections. The header
    // is filled in while and after these are appended, as the offsets become known.
    blob.assign(kLevelHeaderSize, 0);
    blob.insert(blob.end(), display_bytes, display_bytes + display_length);
    pack_release(display_bytes);
    char context[256];
    for (const LevelSection &s : kLevelSections) {
        std::snprintf(context, sizeof context, "%s: %s", path, s.key);
        const YamlNode *section = yaml_get(sections, s.key);
        if (!section) pack_fail("%s is missing", context);
        // The section starts at the present end of the blob. An empty section thus gets the same
        // offset as the one after it, not 0.
        size_t at = blob.size();
        if (at > 0xFFFFFFFFu) pack_fail("%s: the level is larger than 4 GB", path);
        // This pointer is used up before the blob grows; the code below works with indexes because
        // growing may move the bytes.
        uint8_t *offset = blob.data() + s.offset;
        offset[0] = uint8_t(at >> 24);
        offset[1] = uint8_t(at >> 16);
        offset[2] = uint8_t(at >> 8);
        offset[3] = uint8_t(at);
        const YamlNode *hex = yaml_get(section, "hex");
        const YamlNode *records = yaml_get(section, "records");
        const YamlNode *groups = yaml_get(section, "groups");
        // If several forms are given, hex wins over records and records over groups. A null hex
        // makes an empty section.
        if (hex) {
            if (!yaml_is_null(hex) && !pack_is_scalar(hex)) pack_fail("%s: expected a string", context);
            pack_optional_hex(hex, context);
            blob.insert(blob.end(), build.hex.begin(), build.hex.end());
        } else if (records) {
            if (!s.records) pack_fail("%s: records aren't known here (hex)", context);
            if (!pack_is_list(records) && !yaml_is_null(records)) pack_fail("%s: records: a list", context);
            const YamlNode *tail = yaml_get(section, "tail");
            if (tail && !pack_is_scalar(tail) && !yaml_is_null(tail)) pack_fail("%s: expected a string", context);
            const size_t width = pack_layout_width(s.records);
            for (int r = 0; pack_is_list(records) && r < records->count; r++) {
                size_t at_record = blob.size();
                blob.resize(at_record + width);
                pack_numbers(s.records, records->items[r], blob.data() + at_record, context);
            }
            pack_optional_hex(tail, context);
            blob.insert(blob.end(), build.hex.begin(), build.hex.end());
        } else if (groups) {
            if (!s.triangles) pack_fail("%s: groups aren't known here (hex)", context);
            if (!pack_is_list(groups) && !yaml_is_null(groups)) pack_fail("%s: groups: a list", context);
            const size_t width = pack_layout_width(s.triangles);
            for (int g = 0; pack_is_list(groups) && g < groups->count; g++) {
                const YamlNode *group = groups->items[g];
                if (!pack_is_list(group) && !yaml_is_null(group))
                    pack_fail("%s (line %d): a group is a list of triangles", context, pack_line(group));
                // Room for the group's leading word, whose value is known once its triangles are
                // appended.
                size_t word = blob.size();
                blob.resize(word + 4);
                for (int t = 0; pack_is_list(group) && t < group->count; t++) {
                    size_t at_triangle = blob.size();
                    blob.resize(at_triangle + width);
                    pack_numbers(s.triangles, group->items[t], blob.data() + at_triangle, context);
                }
                // The word is the distance from the section's start to the end of the group, where
                // the next one begins. With 20-byte triangles, groups of 3 and 1 get 4 + 60 = 64
                // and 64 + 4 + 20 = 88.
                uint64_t past = blob.size() - at;
                if (past > 0xFFFFFFFFu) pack_fail("%s: the level is larger than 4 GB", path);
                for (int b = 0; b < 4; b++) blob[word + size_t(b)] = uint8_t(past >> (24 - 8 * b));
            }
        } else {
            pack_fail("%s: needs hex:, records: or groups:", context);
        }
    }
    for (const LevelField &f : kLevelFields) {
        std::snprintf(context, sizeof context, "%s: header %s", path, f.key);
        const YamlNode *value = yaml_get(header, f.key);
        if (!value) pack_fail("%s is missing", context);
        pack_numbers(f.layout, value, blob.data() + f.offset, context);
    }
    // Taken after the last append, because the display list numbers are relative to the finished
    // length.
    const uint64_t total = blob.size();
    if (total > 0xFFFFFFFFu) pack_fail("%s: the level is larger than 4 GB", path);
    const YamlNode *lists = yaml_get(header, "displayLists");
    if (!pack_is_list(lists) || lists->count != kDisplayListCount)
        pack_fail("%s: header displayLists: 10 numbers", path);
    for (int k = 0; k < kDisplayListCount; k++) {
        const YamlNode *item = lists->items[k];
        int64_t value = pack_integer(item, path);
        // These bounds keep value + total between 0 and 0xFFFFFFFF. The file counts from the
        // blob's end: with a total of 0x5000, -0x100 is stored as 0x4F00 and 0 as 0x5000.
        int64_t low = -int64_t(total), high = int64_t(0xFFFFFFFFu) - int64_t(total);
        if (value < low || value > high)
            pack_fail("%s (line %d): %lld is out of range (%lld to %lld)", path, pack_line(item), (long long)value,
                      (long long)low, (long long)high);
        uint32_t stored = uint32_t(value + int64_t(total));
        uint8_t *out = blob.data() + kDisplayListsOffset + 4 * k;
        out[0] = uint8_t(stored >> 24);
        out[1] = uint8_t(stored >> 16);
        out[2] = uint8_t(stored >> 8);
        out[3] = uint8_t(stored);
    }
    pack_close_document(doc);
    // A separate copy for the caller to free, since build.level is used again for the next level.
    uint8_t *out = static_cast<uint8_t *>(std::malloc(blob.size()));
    if (!out) port_fatal("pack: out of memory for %s", path);
    std::memcpy(out, blob.data(), blob.size());
    *length = blob.size();
    return out;
}

} // namespace

uint8_t *pack_level_blob(const char *pack_path, const char *path, size_t *length)
{
    // Also drops the module image left by an earlier pack_build_rom.
    pack_build_clear(true);
    pack_fail_begin(pack_path, pack_build_abort);
    char message[512];
    build.pack = pack_open(pack_path, message, sizeof message);
    if (!build.pack) port_fatal("%s", message);
    uint8_t *blob = pack_level_file(path, length);
    // The blob isn't in a held slot, so it survives this and passes to the caller.
    pack_build_clear(false);
    return blob;
}

// The order matters: modules and ROM pieces first, then the layout's segments, then the two tables
// and the front end that depend on finished placements. Both documents stay open until the final
// clear, because modules, placements and the model table entry point into them. The caller frees
// the image.
uint8_t *pack_build_rom(const char *path, uint32_t *size, int *edited)
{
    pack_build_clear(true);
    pack_fail_begin(path, pack_build_abort);
    char message[512];
    build.pack = pack_open(path, message, sizeof message);
    if (!build.pack) port_fatal("%s", message);

    YamlNode *doc = pack_document("pack.yaml");
    const YamlNode *format = yaml_get(doc, "format");
    int64_t format_value = pack_integer(format, "pack.yaml format");
    if (format_value != 1) pack_fail("pack.yaml: format %lld; this port reads format 1", (long long)format_value);
    const char *version = pack_string(yaml_get(doc, "version"), "pack.yaml version");
    if (std::strcmp(version, kRelease) != 0) pack_fail("made from %s's ROM; this port is built for us.v11", version);

    build.image = static_cast<uint8_t *>(std::calloc(1, kRomSize));
    if (!build.image) port_fatal("pack: out of memory for the ROM image");
    // Read before the ROM pieces and the layout, which both decide by it what may be missing.
    build.code = pack_code_flag(yaml_get(doc, "code"));
    pack_read_modules(doc);
    pack_read_rom_pieces(doc);

    YamlNode *layout = pack_document("layout.yaml");
    const YamlNode *segments = yaml_get(layout, "segments");
    if (!pack_is_list(segments)) pack_fail("layout.yaml: segments: a list");
    const char *layout_version = pack_string(yaml_get(layout, "version"), "layout.yaml version");
    if (std::strcmp(layout_version, kRelease) != 0) pack_fail("layout.yaml is %s's", layout_version);
    pack_place_segments(segments);

    if (build.texture_table_placed) {
        // Fails as well when the layout has a texture table but no textures segment, as no rows
        // exist then.
        if (build.rows.size() != kTextureTableSize) pack_fail("the texture table came out 0x%zX bytes", build.rows.size());
        std::memcpy(build.image + build.texture_table_start, build.rows.data(), kTextureTableSize);
    }
    if (build.model_table_placed) pack_write_model_table();
    if (!build.code) pack_write_front_end();

    // Taken out before the clear, which sets build.image to null without freeing it.
    uint8_t *image = build.image;
    const bool code = build.code;
    pack_build_clear(false);

    // A build without the release's SHA-1 cannot tell whether the image is
    // the release's: only replaced textures mark it edited then.
    char digest[41];
    sha1_hex(image, kRomSize, digest);
    const bool differs = rom_judge(digest, rom_release_sha1(), 1) == rom_verdict_allowed;
    const uint32_t replaced = pack_replaced_count();
    *edited = replaced > 0 || differs;
    if (*edited) {
        port_log("pack %s: %s%u textures replaced%s\n", path, code ? "edited: " : "without the code: ", replaced,
                 differs ? ", the ROM image differs from the ROM" : "");
    }
    pack_write_dump(image);
    *size = kRomSize;
    return image;
}
