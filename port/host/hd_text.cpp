/*
 * Draws large, smooth pictures of the game's text glyphs from a TrueType font, matched in place,
 * size and weight to the game's own 32 x 32 glyphs. A font's tables are checked by
 * hd_text_check_font before stb_truetype parses them. Each character then gets a distance field,
 * made ahead of time by hd_text_step or on demand by build_field. hd_text_glyph_picture measures
 * the alpha of the game's glyph, fits the field to that box, and caches the result until the alpha
 * changes. All state lives in `hd`, and hd_text_reset returns it to the start.
 */
#include "port/host/hd_text.h"

#include <stb_truetype.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port/host/file.h"
#include "port/host/port.h"
#include "src/font.h"

#include <unistd.h>

// The built-in font, embedded whole at build time.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global hd_text_builtin_font\n"
    "hd_text_builtin_font:\n"
    ".incbin \"" MQ_HD_TEXT_FONT "\"\n"
    ".global hd_text_builtin_font_end\n"
    "hd_text_builtin_font_end:\n"
    ".previous\n");
// Declared as arrays so that each name stands for its address; the difference between the two is
// the font's size.
extern "C" const uint8_t hd_text_builtin_font[];
extern "C" const uint8_t hd_text_builtin_font_end[];

namespace {

// Each suffix has four characters, which hd_text_is_font_path relies on.
const char *const font_suffixes[] = {".ttf", ".otf", ".TTF", ".OTF", ".ttc", ".TTC"};

// Entry i stands for code HD_FIRST_CODE + i: the character drawn (0 for the
// two glyphs drawn otherwise) and its name in the log.
struct HdGlyphCharacter {
    int codepoint;
    const char *name;
};
const HdGlyphCharacter hdGlyphCharacters[] = {
    {'0', "0"}, {'1', "1"}, {'2', "2"}, {'3', "3"}, {'4', "4"}, {'5', "5"}, {'6', "6"}, {'7', "7"},
    {'8', "8"}, {'9', "9"}, {'A', "A"}, {'B', "B"}, {'C', "C"}, {'D', "D"}, {0, "DEL"}, {'E', "E"},
    {'F', "F"}, {'G', "G"}, {'H', "H"}, {'I', "I"}, {'J', "J"}, {'K', "K"}, {'L', "L"}, {'M', "M"},
    {'N', "N"}, {'O', "O"}, {'P', "P"}, {'Q', "Q"}, {'R', "R"}, {'S', "S"}, {'T', "T"}, {'U', "U"},
    {'V', "V"}, {'W', "W"}, {'X', "X"}, {'Y', "Y"}, {'Z', "Z"}, {'&', "&"}, {'\'', "'"}, {')', ")"},
    {':', ":"}, {',', ","}, {'$', "$"}, {'!', "!"}, {'.', "."}, {'-', "-"}, {'(', "("}, {'%', "%"},
    {'?', "?"}, {0, "block"}, {'/', "/"},
};
// The table is indexed by code - HD_FIRST_CODE, so a missing or extra row would shift the later
// characters or run past the array.
static_assert(sizeof hdGlyphCharacters / sizeof hdGlyphCharacters[0] == HD_GLYPHS);

constexpr int HD_ENTRY_LETTERS = 14;  // code 3930: the letters D, E, L
constexpr int HD_ENTRY_BLOCK = 49;    // code 3965: a solid block
// Indexes into hdGlyphCharacters; the three letters of code 3930 are drawn from the fields of the
// ordinary letters.
constexpr int HD_LETTER_ENTRIES[3] = {13, 15, 22};  // D, E, L left to right
constexpr float HD_EM_PIXELS = 160.0f;
constexpr int HD_FIELD_MARGIN = 24;
// The field value on the outline itself; larger values lie inside the glyph.
constexpr int HD_FIELD_EDGE = 128;
constexpr float HD_FIELD_STEPS = 6.0f;  // field values a pixel of distance
// A field's work: its pixels times the outline's vertices (each pixel is
// measured against every edge). A normal glyph needs under 4 million.
constexpr double HD_FIELD_WORK = 8.0e6;
// The outline shift in field pixels that the weight search may choose; positive thickens. A field
// value of 0 reads as -128 / 6 = -21.3, so the top of the range can still ink a pixel that far
// out.
constexpr float HD_OFFSET_LOW = -12.0f, HD_OFFSET_HIGH = 21.6f;
// Twelve halvings narrow the 33.6 pixel range to about 0.008.
constexpr int HD_BISECTION_STEPS = 12;
constexpr int HD_SAMPLE_STEP = 4;        // the weight estimate reads every 4th pixel
// How far past the target box sampling goes, as a fraction of its size: a thickened outline spills
// over the box's edges.
constexpr float HD_SAMPLE_LOW = -0.2f, HD_SAMPLE_HIGH = 1.2f;
constexpr int64_t HD_FONT_MAX_BYTES = 64 << 20;
// Side of the game's glyph picture in texels.
constexpr int GRID = 32;

struct GlyphField {
    uint8_t *field;  // null: no shape for the character
    int32_t width, height;
    // Set on the first attempt, even a failed one, so a character without a shape is not tried
    // again.
    uint32_t built;
    float box[4];    // the outline's box in field pixels
};

struct HdGlyphEntry {
    uint64_t hash;  // of the game picture; 0 none yet
    // Owned here. It may be null with a nonzero hash, which records that this alpha gave no
    // picture.
    uint8_t *picture;
    // Serves as the version number that hd_text_glyph_version reports.
    uint32_t rebuilds;
};

struct HdText {
    int32_t font_state = -1;  // -1 not tried, 0 failed, 1 loaded
    stbtt_fontinfo font;
    // stb_truetype keeps a pointer into the font's bytes, so this must stay unchanged while `font`
    // is in use.
    std::vector<uint8_t> file;
    GlyphField fields[HD_GLYPHS];
    HdGlyphEntry entries[HD_GLYPHS];
    // The next entry hd_text_step looks at; HD_GLYPHS once it is through.
    int step;
    double field_ms;
};

HdText hd;

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t read_u32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Reads the named file whole into hd.file; false when it cannot (a FIFO or
// a device is refused before it is opened, *kind naming it).
bool read_font_file(const char *path, const char **kind)
{
    int fd = file_open_regular(path, kind);
    if (fd < 0)
        return false;
    // From here the stream owns the descriptor and fclose closes both. When fdopen fails, the
    // descriptor has to be closed by hand.
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return false;
    }
    bool ok = false;
    if (fseek(f, 0, SEEK_END) == 0) {
        long size = ftell(f);
        // Refuses an empty file, a failed ftell (-1) and anything above 64 MiB before memory is
        // set aside for it.
        if (size > 0 && size <= HD_FONT_MAX_BYTES && fseek(f, 0, SEEK_SET) == 0) {
            hd.file.resize((size_t)size);
            ok = fread(hd.file.data(), 1, (size_t)size, f) == (size_t)size;
        }
    }
    fclose(f);
    // A short read leaves no partial font behind.
    if (!ok)
        hd.file.clear();
    return ok;
}

bool signature_is(const uint8_t *data, const char *four)
{
    return std::memcmp(data, four, 4) == 0;
}

// The offset of the font to read, or -1 when the data is not one: a font
// signature (or a collection of version 1 or 2).
int64_t font_offset(const uint8_t *data, int64_t size)
{
    // Twelve bytes are the least a font header takes, and every signature read below stays inside
    // them.
    if (size < 12)
        return -1;
    int64_t offset = 0;
    if (signature_is(data, "ttcf")) {
        if (!signature_is(data + 4, "\0\1\0\0") && !signature_is(data + 4, "\0\2\0\0"))
            return -1;
        if (size < 16)
            return -1;
        // A collection lists its fonts' offsets from byte 12, so this picks the first font. The
        // sum below is done in 64 bits and cannot wrap.
        offset = read_u32(data + 12);
        if (offset + 12 > size)
            return -1;
    }
    const uint8_t *font = data + offset;
    if (!signature_is(font, "\0\1\0\0") && !signature_is(font, "1\0\0\0") && !signature_is(font, "typ1") &&
        !signature_is(font, "OTTO") && !signature_is(font, "true"))
        return -1;
    return offset;
}

uint32_t read_u16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }

// A table of the font: [start, start + length) inside the file.
struct FontTable {
    const uint8_t *at;
    uint32_t length;
};

// The glyph walk's limits.
constexpr int FONT_MAX_DEPTH = 8;       // composite glyphs inside composite glyphs
constexpr int FONT_MAX_COMPONENTS = 64; // components of one composite glyph
constexpr uint32_t FONT_UNITS_LOW = 16, FONT_UNITS_HIGH = 16384;
// A glyph's box at most this many em wide and tall: a distance field's cost
// grows with its area (real fonts stay under 5 em, math operators included).
constexpr int64_t FONT_MAX_BOX_EMS = 8;

// The font's tables as stb_truetype reads them, checked whole.
struct FontCheck {
    const uint8_t *data;
    int64_t size;
    FontTable head, maxp, loca, glyf, cmap, hhea, hmtx;
    uint32_t glyphs;
    uint32_t units;
    int long_offsets;
    std::vector<uint8_t> state;  // per glyph: 0 unseen, 1 on the walk, 2 checked
    std::vector<uint8_t> depth;  // per checked glyph: its nesting below it

    uint32_t glyph_start(uint32_t g) const
    {
        // Short offsets are stored halved, so a stored 100 means byte 200. `g` may equal `glyphs`,
        // since loca holds one entry more than there are glyphs; that entry ends the last one.
        return long_offsets ? read_u32(loca.at + 4 * g) : 2 * read_u16(loca.at + 2 * g);
    }
};

// A simple glyph: its contour ends, instructions, flags and coordinates all
// inside its own bytes.
const char *check_simple(const uint8_t *g, uint32_t length, uint32_t contours)
{
    // Ten bytes of head, then two for each contour; the two bytes after them hold the instruction
    // length.
    uint64_t at = 10 + 2ull * contours;
    if (at + 2 > length)
        return "a glyph's contours run past its bytes";
    uint32_t points = 0;
    for (uint32_t c = 0; c < contours; c++) {
        // The table stores the index of each contour's last point, so one more is the number of
        // points so far: ends 3 and 7 give 4, then 8. The final value is the glyph's point count.
        uint32_t end = read_u16(g + 10 + 2 * c) + 1;
        if (end < points)
            return "a glyph's contour ends go backwards";
        points = end;
    }
    // Skips the instructions. A length that overshoots the glyph is caught by the tests below.
    at += 2 + read_u16(g + at);
    uint64_t xbytes = 0, ybytes = 0;
    for (uint32_t p = 0; p < points;) {
        if (at >= length)
            return "a glyph's points run past its bytes";
        uint8_t flags = g[at++];
        uint32_t repeat = 1;
        if (flags & 8) {
            if (at >= length)
                return "a glyph's points run past its bytes";
            repeat += g[at++];
        }
        // Compared with the points left, so `p` lands on `points` exactly and the byte sums count
        // real points only.
        if (repeat > points - p)
            return "a glyph's flags repeat past its points";
        // A coordinate takes one byte, none when it repeats the last, or two. Flags 0x0A with a
        // repeat byte of 3 cover four points: 4 bytes of x and 8 of y.
        xbytes += repeat * ((flags & 2) ? 1u : (flags & 16) ? 0u : 2u);
        ybytes += repeat * ((flags & 4) ? 1u : (flags & 32) ? 0u : 2u);
        p += repeat;
    }
    if (at + xbytes + ybytes > length)
        return "a glyph's coordinates run past its bytes";
    return nullptr;
}

// Walks a glyph and its components depth first and returns the first fault, or null. `glyph` must
// be below f.glyphs, and loca must already have been checked.
const char *check_glyph(FontCheck &f, uint32_t glyph, int level)
{
    if (level > FONT_MAX_DEPTH)
        return "composite glyphs nested more than 8 deep";
    // Meeting a glyph that is still on the walk means a cycle, which would otherwise recurse until
    // the depth limit.
    if (f.state[glyph] == 1)
        return "a composite glyph that contains itself";
    // A checked glyph is not walked again, but its stored depth still counts from the new parent:
    // three levels below it pass at level 5 and fail at level 6.
    if (f.state[glyph] == 2) {
        if (level + f.depth[glyph] > FONT_MAX_DEPTH)
            return "composite glyphs nested more than 8 deep";
        return nullptr;
    }
    uint32_t start = f.glyph_start(glyph), end = f.glyph_start(glyph + 1);
    f.state[glyph] = 1;
    f.depth[glyph] = 0;
    // Equal offsets mean a glyph without an outline, such as a space, and are accepted.
    if (end > start) {
        const uint8_t *g = f.glyf.at + start;
        uint32_t length = end - start;
        if (length < 10)
            return "a glyph shorter than its head";
        // The head's box sizes the glyph's distance field.
        const int64_t x0 = (int16_t)read_u16(g + 2), y0 = (int16_t)read_u16(g + 4);
        const int64_t x1 = (int16_t)read_u16(g + 6), y1 = (int16_t)read_u16(g + 8);
        if (x1 < x0 || y1 < y0)
            return "a glyph's box is inside out";
        // With 1000 units per em a box 8000 wide passes and one of 8001 does not.
        if (x1 - x0 > FONT_MAX_BOX_EMS * f.units || y1 - y0 > FONT_MAX_BOX_EMS * f.units)
            return "a glyph's box is more than 8 em wide or tall";
        int16_t contours = (int16_t)read_u16(g);
        // A negative contour count marks a composite glyph.
        if (contours >= 0) {
            if (const char *fault = check_simple(g, length, (uint32_t)contours))
                return fault;
        } else {
            uint64_t at = 10;
            for (int n = 0;; n++) {
                if (n == FONT_MAX_COMPONENTS)
                    return "a composite glyph of more than 64 components";
                if (at + 4 > length)
                    return "a composite glyph's components run past its bytes";
                uint32_t flags = read_u16(g + at), component = read_u16(g + at + 2);
                // Steps over the two words just read, the arguments (words or bytes) and an
                // optional scale of 2, 4 or 8 bytes. Flags 0x29 take 4 + 4 + 2 = 10 bytes, and
                // another component follows.
                at += 4 + ((flags & 1) ? 4 : 2);
                at += (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
                if (at > length)
                    return "a composite glyph's components run past its bytes";
                // Has to come before the recursion, which indexes `state` and `depth` with this
                // number.
                if (component >= f.glyphs)
                    return "a composite glyph names a glyph the font lacks";
                if (const char *fault = check_glyph(f, component, level + 1))
                    return fault;
                // One more than the deepest component; the level limit keeps it well within a
                // byte.
                f.depth[glyph] = std::max<uint8_t>(f.depth[glyph], (uint8_t)(f.depth[component] + 1));
                if (!(flags & 0x20))
                    break;
            }
        }
    }
    // A fault returns earlier and leaves the glyph at 1, which does no harm because the first
    // fault ends the whole check.
    f.state[glyph] = 2;
    return nullptr;
}

// The character map stb_truetype will use: its encoding records inside the
// file, the last Unicode one (platform 0, or 3 with encoding 1 or 10) picked
// as it picks it, and every byte a character lookup in that subtable can
// read inside the file, every glyph it can give a number not below 0. A font
// with no Unicode map passes here and is refused by stb_truetype.
const char *check_cmap(const uint8_t *data, int64_t size, uint32_t cmap)
{
    // The caller has made sure that cmap has at least its 4 fixed bytes. Sums here are 64-bit, so
    // large counts cannot wrap past the size test.
    const uint64_t records = read_u16(data + cmap + 2);
    if (cmap + 4 + 8 * records > (uint64_t)size)
        return "cmap's encoding records run past the file";
    uint32_t map = 0;
    for (uint64_t r = 0; r < records; r++) {
        const uint8_t *record = data + cmap + 4 + 8 * r;
        uint32_t platform = read_u16(record), encoding = read_u16(record + 2);
        // No break: a later match replaces an earlier one.
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
            map = cmap + read_u32(record + 4);  // wraps as stb_truetype's sum does
    }
    if (map == 0)
        return nullptr;
    const uint64_t m = map, end = (uint64_t)size;
    const char *past = "cmap's character map runs past the file";
    if (m + 4 > end)
        return past;
    const uint8_t *t = data + m;
    switch (read_u16(t)) {
    case 0:  // a byte a character below length - 6
        // At least 4, because the format and length words themselves are read whatever the length
        // claims.
        return m + std::max<uint64_t>(4, read_u16(t + 2)) > end ? past : nullptr;
    case 6:  // count entries from first
        return m + 10 > end || m + 10 + 2ull * read_u16(t + 8) > end ? past : nullptr;
    case 4: {
        if (m + 14 > end)
            return past;
        // The binary search's steps add up to less than searchRange after
        // the jump by rangeShift: the segment it ends on is at most this.
        const uint64_t segments = read_u16(t + 6) >> 1, range = read_u16(t + 8) >> 1, shift = read_u16(t + 12) >> 1;
        // With 5 segments the halved searchRange is 4 and rangeShift is 1, so the last item is 1 +
        // 3 = 4, the fifth segment. The header's values are taken as they come, since the lookup
        // uses them too.
        const uint64_t last_item = shift + (range ? range - 1 : 0);
        // Four parallel arrays of two-byte items; this is the end of the last one read, in the
        // range offset array.
        if (m + 18 + 6 * segments + 2 * last_item > end)
            return past;
        for (uint64_t item = 0; item <= last_item; item++) {
            const uint64_t offset_at = 16 + 6 * segments + 2 * item;
            const uint32_t last = read_u16(t + 14 + 2 * item), first = read_u16(t + 16 + 2 * segments + 2 * item);
            const uint32_t offset = read_u16(t + offset_at);
            // A range offset counts from its own position in the file, so the last character of
            // the segment reads the furthest two bytes. An offset of 0 reads nothing more.
            if (offset != 0 && first <= last && m + offset_at + offset + 2ull * (last - first) + 2 > end)
                return past;
        }
        return nullptr;
    }
    case 12:
    case 13: {
        if (m + 16 > end)
            return past;
        const uint64_t groups = read_u32(t + 12);
        if (m + 16 + 12 * groups > end)
            return past;
        for (uint64_t g = 0; g < groups; g++) {
            const uint8_t *group = t + 16 + 12 * g;
            const uint64_t first = read_u32(group), last = read_u32(group + 4), glyph = read_u32(group + 8);
            // Format 12 counts the glyph up with the character, while format 13 gives the whole
            // group one glyph. Characters 65 to 90 from glyph 36 reach 61 in format 12 and stay at
            // 36 in format 13.
            if (first <= last && glyph + (read_u16(t) == 12 ? last - first : 0) > INT32_MAX)
                return "cmap's character map gives a glyph number past 2^31";
        }
        return nullptr;
    }
    default:  // stb_truetype finds no glyph in a map of another format
        return nullptr;
    }
}

// Finds a table by its tag; false when the font has none.
bool find_table(const uint8_t *font, const uint8_t *data, const char *tag, FontTable *out)
{
    uint32_t tables = read_u16(font + 4);
    for (uint32_t t = 0; t < tables; t++) {
        const uint8_t *record = font + 12 + t * 16;
        if (std::memcmp(record, tag, 4) == 0) {
            *out = {data + read_u32(record + 8), read_u32(record + 12)};
            return true;
        }
    }
    return false;
}

} // namespace

// Returns null when the font passes, otherwise a phrase for the log. The order matters: the
// directory, then the table ranges, then fixed sizes, then loca, then the glyphs, each step
// reading only through what the earlier ones checked.
const char *hd_text_check_font(const uint8_t *data, int64_t size)
{
    int64_t offset = font_offset(data, size);
    if (offset < 0)
        return "no font signature";
    const uint8_t *font = data + offset;
    uint32_t tables = read_u16(font + 4);
    if (offset + 12 + (int64_t)tables * 16 > size)
        return "the table directory runs past the file";
    for (uint32_t t = 0; t < tables; t++) {
        const uint8_t *record = font + 12 + t * 16;
        // The first operand is widened to 64 bits, so two large values cannot wrap round to a
        // small sum.
        if ((int64_t)read_u32(record + 8) + read_u32(record + 12) > size)
            return "a table runs past the file";
    }
    FontCheck f{};
    f.data = data;
    f.size = size;
    const struct {
        const char *tag;
        FontTable *table;
        // The shortest length that covers the fixed fields read from the table, here or by
        // stb_truetype.
        uint32_t least;
    } needed[] = {
        {"head", &f.head, 54}, {"maxp", &f.maxp, 6}, {"cmap", &f.cmap, 4}, {"hhea", &f.hhea, 36},
        {"hmtx", &f.hmtx, 0},  {"loca", &f.loca, 0}, {"glyf", &f.glyf, 0},
    };
    // glyf and loca are required, so a font that carries its outlines only in another table is
    // refused here although its signature passes.
    for (const auto &n : needed) {
        if (!find_table(font, data, n.tag, n.table))
            return "a table it needs is missing (head, maxp, cmap, hhea, hmtx, loca, glyf)";
        if (n.table->length < n.least)
            return "a table shorter than its fixed part";
    }
    int16_t format = (int16_t)read_u16(f.head.at + 50);
    if (format != 0 && format != 1)
        return "head's index-to-location format is neither 0 nor 1";
    uint32_t units = read_u16(f.head.at + 18);
    if (units < FONT_UNITS_LOW || units > FONT_UNITS_HIGH)
        return "head's units per em lie outside 16 to 16384";
    f.long_offsets = format;
    f.units = units;
    if (const char *fault = check_cmap(data, size, (uint32_t)(f.cmap.at - data)))
        return fault;
    f.glyphs = read_u16(f.maxp.at + 4);
    // One entry more than there are glyphs: 100 glyphs need 202 bytes with short offsets and 404
    // with long ones.
    if ((uint64_t)(f.glyphs + 1) * (format ? 4 : 2) > f.loca.length)
        return "loca is shorter than maxp's glyph count";
    if ((uint64_t)read_u16(f.hhea.at + 34) * 4 > f.hmtx.length)
        return "hmtx is shorter than hhea's metrics count";
    // Rising offsets let check_glyph subtract start from end, and make the single test of the last
    // offset below enough for all of them.
    for (uint32_t g = 0; g < f.glyphs; g++) {
        if (f.glyph_start(g + 1) < f.glyph_start(g))
            return "loca's offsets go backwards";
    }
    if (f.glyph_start(f.glyphs) > f.glyf.length)
        return "loca's offsets run past glyf";
    f.state.assign(f.glyphs, 0);
    f.depth.resize(f.glyphs);
    for (uint32_t g = 0; g < f.glyphs; g++) {
        if (const char *fault = check_glyph(f, g, 0))
            return fault;
    }
    return nullptr;
}

// Returns `scale` when the field's work fits the budget, a smaller scale when it does not, and 0
// when even the margins alone cost too much. Width and height are in font units.
float hd_text_field_scale(float scale, int64_t width, int64_t height, int64_t vertices)
{
    const double budget = HD_FIELD_WORK / (double)std::max<int64_t>(vertices, 1);
    const double w = (double)std::max<int64_t>(width, 0), h = (double)std::max<int64_t>(height, 0);
    const double pad = 2 * HD_FIELD_MARGIN + 2;  // the margins and a pixel of rounding each way
    const auto work = [&](double s) { return (w * s + pad) * (h * s + pad); };
    if (work(scale) <= budget)
        return scale;
    // The padding is 50 pixels each way, 2500 in all, so an outline of more than 3200 vertices
    // gets no field.
    if (pad * pad > budget)
        return 0;
    // The largest s with (w s + pad)(h s + pad) = budget.
    const double a = w * h, b = pad * (w + h), c = pad * pad - budget;
    // A box of 2000 x 2000 units with 1000 vertices has a budget of 8000 pixels, which gives about
    // 0.0197. When one side is 0 the equation is linear; both sides cannot be 0 here, as that case
    // has already returned.
    const double s = a > 0 ? (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a) : -c / b;
    return (float)s;
}

namespace {

// Builds an entry's distance field once; null when the font has no shape.
const GlyphField *build_field(int entry)
{
    GlyphField &g = hd.fields[entry];
    // Tested before `built` is set, so a font that is not loaded does not mark the entry as tried.
    if (hd_text_load_font() != 1)
        return nullptr;
    if (g.built)
        return g.field ? &g : nullptr;
    g.built = 1;
    int codepoint = hdGlyphCharacters[entry].codepoint;
    if (codepoint == 0)
        return nullptr;
    int glyph = stbtt_FindGlyphIndex(&hd.font, codepoint);
    int x0, y0, x1, y1;
    // Glyph 0 stands for a character the font lacks.
    if (glyph == 0 || !stbtt_GetGlyphBox(&hd.font, glyph, &x0, &y0, &x1, &y1))
        return nullptr;
    stbtt_vertex *shape = nullptr;
    // The shape is fetched only for its vertex count, which the work limit needs, and freed at
    // once.
    const int vertices = stbtt_GetGlyphShape(&hd.font, glyph, &shape);
    stbtt_FreeShape(&hd.font, shape);
    const float scale = hd_text_field_scale(stbtt_ScaleForMappingEmToPixels(&hd.font, HD_EM_PIXELS), x1 - x0,
                                            y1 - y0, vertices);
    if (scale <= 0)
        return nullptr;
    int width = 0, height = 0, left = 0, top = 0;
    uint8_t *field = stbtt_GetGlyphSDF(&hd.font, scale, glyph, HD_FIELD_MARGIN, HD_FIELD_EDGE, HD_FIELD_STEPS,
                                       &width, &height, &left, &top);
    if (!field)
        return nullptr;
    // Font y runs up and field y runs down, so the glyph's top is -y1. Taking off the field's own
    // offset makes the box relative to its first pixel: an outline starting at 16 in a field
    // starting at -8 has its left edge at 24.
    float box[4] = {x0 * scale - left, -y1 * scale - top, x1 * scale - left, -y0 * scale - top};
    // Written as a negated comparison so that a NaN is refused as well.
    if (!(box[2] > box[0]) || !(box[3] > box[1])) {
        stbtt_FreeSDF(field, nullptr);
        return nullptr;
    }
    g.field = field;
    g.width = width;
    g.height = height;
    std::memcpy(g.box, box, sizeof box);
    return &g;
}

// The field's distance (field pixels, positive inside) at picture pixel
// (x, y) of a target box; false when the pixel lies too far outside it.
bool sample_field(const GlyphField &g, const float target[4], int x, int y, float *distance)
{
    // Position within the target box, 0 to 1 across it, measured at the pixel's centre.
    float u = (x + 0.5f - target[0]) / (target[2] - target[0]);
    float v = (y + 0.5f - target[1]) / (target[3] - target[1]);
    // Also turns away NaN, and keeps the conversions to int below within range.
    if (!(u >= HD_SAMPLE_LOW && u <= HD_SAMPLE_HIGH && v >= HD_SAMPLE_LOW && v <= HD_SAMPLE_HIGH))
        return false;
    // Field rows run from the glyph's top down, the game's rows bottom up.
    float fx = g.box[0] + u * (g.box[2] - g.box[0]) - 0.5f;
    // The vertical flip: v = 0 reads the bottom of the glyph, the field's last rows. The half
    // pixel moves from edge to centre coordinates for the blend.
    float fy = g.box[3] - v * (g.box[3] - g.box[1]) - 0.5f;
    float cx = std::floor(fx), cy = std::floor(fy);
    float ax = fx - cx, ay = fy - cy;
    int ix = (int)cx, iy = (int)cy;
    // Beyond the field the value is 0, the furthest outside it can express.
    auto at = [&](int px, int py) -> float {
        if (px < 0 || py < 0 || px >= g.width || py >= g.height)
            return 0.0f;
        return g.field[(size_t)py * g.width + px];
    };
    float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * ax;
    float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * ax;
    // Blends the four nearest field values. A value of 140 then becomes (140 - 128) / 6 = 2 pixels
    // inside the outline.
    float value = top + (bottom - top) * ay;
    *distance = (value - HD_FIELD_EDGE) / HD_FIELD_STEPS;
    return true;
}

bool box_degenerate(const float box[4])
{
    return !(box[2] > box[0]) || !(box[3] > box[1]);
}

uint64_t hash_alpha(const uint8_t *texels)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < GRID * GRID; i++)
        h = (h ^ texels[i * 4 + 3]) * 0x100000001B3ull;
    // Only alpha goes in, so a change of colour alone does not rebuild a picture. The low bit
    // keeps the hash off 0, which marks an entry without one.
    return h | 1;
}

// Code 3965: the measured box filled solid at the peak.
void draw_block(uint8_t *picture, const HdGlyphMeasure &m)
{
    float left = m.box[0] * HD_PICTURE_SCALE, top = m.box[1] * HD_PICTURE_SCALE;
    float right = m.box[2] * HD_PICTURE_SCALE, bottom = m.box[3] * HD_PICTURE_SCALE;
    for (int y = 0; y < HD_PICTURE_SIZE; y++) {
        float cy = std::min(bottom, y + 1.0f) - std::max(top, (float)y);
        for (int x = 0; x < HD_PICTURE_SIZE; x++) {
            // The part of this pixel's width that the box covers: a right edge at 10.25 gives
            // pixel 10 a quarter. The product with the row's part softens the box's edges.
            float cx = std::min(right, x + 1.0f) - std::max(left, (float)x);
            if (cx > 0.0f && cy > 0.0f)
                picture[y * HD_PICTURE_SIZE + x] =
                    (uint8_t)(std::min(cx, 1.0f) * std::min(cy, 1.0f) * m.peak * 255.0f + 0.5f);
        }
    }
}

// Code 3930: three 8-connected letters drawn D, E, L from the left; false
// unless exactly three are found, each with a box.
bool draw_letters(uint8_t *picture, const float grid[GRID * GRID], float peak)
{
    int label[GRID * GRID] = {};
    int count = 0;
    // Cells are labelled when pushed, so each is pushed at most once and the stack cannot
    // overflow.
    int stack[GRID * GRID];
    for (int start = 0; start < GRID * GRID; start++) {
        if (grid[start] == 0.0f || label[start])
            continue;
        // A fourth piece ends the search at once.
        if (++count > 3)
            return false;
        int depth = 0;
        stack[depth++] = start;
        label[start] = count;
        while (depth > 0) {
            int at = stack[--depth];
            int ax = at % GRID, ay = at / GRID;
            for (int dy = -1; dy <= 1; dy++) {
                for (int dx = -1; dx <= 1; dx++) {
                    int nx = ax + dx, ny = ay + dy;
                    if (nx < 0 || ny < 0 || nx >= GRID || ny >= GRID)
                        continue;
                    int n = ny * GRID + nx;
                    if (grid[n] != 0.0f && !label[n]) {
                        label[n] = count;
                        stack[depth++] = n;
                    }
                }
            }
        }
    }
    if (count != 3)
        return false;
    HdGlyphMeasure parts[3];
    for (int c = 0; c < 3; c++) {
        float own[GRID * GRID];
        // Isolates one letter so that its box and ink are measured without its neighbours.
        for (int i = 0; i < GRID * GRID; i++)
            own[i] = label[i] == c + 1 ? grid[i] : 0.0f;
        parts[c] = hd_text_measure_glyph(own);
        if (box_degenerate(parts[c].box))
            return false;
    }
    int order[3] = {0, 1, 2};
    // Labels follow the row scan, so the letter that reaches the lowest row comes first; sorting
    // by left edge restores the reading order.
    std::stable_sort(order, order + 3, [&](int a, int b) { return parts[a].box[0] < parts[b].box[0]; });
    for (int k = 0; k < 3; k++) {
        const HdGlyphMeasure &p = parts[order[k]];
        // Each letter keeps its own box and ink total but shares the whole glyph's peak, so the
        // three come out equally strong.
        hd_text_render_glyph(picture, HD_LETTER_ENTRIES[k], p.box, p.total, peak);
    }
    return true;
}

} // namespace

int hd_text_is_font_path(const char *text)
{
    size_t length = strlen(text);
    // A bare suffix such as ".ttf" is not a path.
    if (length <= 4)
        return 0;
    for (const char *suffix : font_suffixes) {
        if (strcmp(text + length - 4, suffix) == 0)
            return 1;
    }
    return 0;
}

void hd_text_start(void)
{
    // The software renderer draws the game's own text; a font named for it
    // is said to go unused rather than read.
    if (port_settings.hd_text == 1 && port_settings.renderer == 0 && port_settings.hd_text_font) {
        port_log("hd-text: %s is not used: the software renderer draws the game's own text (HD text needs "
                 "--renderer gl)\n",
                 port_settings.hd_text_font);
        return;
    }
    // Loading now puts font problems in the log at start-up, and hd_text_step does nothing until a
    // font is loaded.
    if (port_settings.hd_text == 1)
        hd_text_load_font();
}

int hd_text_load_font(void)
{
    if (hd.font_state >= 0)
        return hd.font_state;
    // Stored before the work starts, so each early return below counts as a failure that is not
    // retried until hd_text_reset.
    hd.font_state = 0;
    const uint8_t *data = hd_text_builtin_font;
    int64_t size = hd_text_builtin_font_end - hd_text_builtin_font;
    const char *path = port_settings.hd_text_font;
    // A file that cannot be read falls back to the built-in font. One that is read but refused
    // does not: HD text then stays off.
    if (path) {
        const char *kind = nullptr;
        if (read_font_file(path, &kind)) {
            data = hd.file.data();
            size = (int64_t)hd.file.size();
        } else if (kind) {
            port_log("hd-text: %s is %s, not a font file; using the built-in font\n", path, kind);
        } else {
            port_log("hd-text: can't read %s; using the built-in font\n", path);
        }
    }
    // Has to come before stbtt_InitFont, which follows the file's offsets without knowing its
    // size.
    if (const char *fault = hd_text_check_font(data, size)) {
        port_log("hd-text: %s: refused: %s; text stays as it is\n", path && data != hd_text_builtin_font ? path :
                 "the built-in font", fault);
        return 0;
    }
    if (!stbtt_InitFont(&hd.font, data, (int)font_offset(data, size))) {
        port_log("hd-text: %s: not a font I can read; text stays as it is\n",
                 path && data != hd_text_builtin_font ? path : "the built-in font");
        return 0;
    }
    hd.font_state = 1;
    return 1;
}

// Builds at most one field a call, which spreads the cost; a field needed sooner is built on
// demand and skipped here.
void hd_text_step(void)
{
    if (hd.step >= HD_GLYPHS || port_settings.hd_text != 1 || hd.font_state != 1)
        return;
    double start = now_ms();
    while (hd.step < HD_GLYPHS) {
        int entry = hd.step++;
        // The two special entries have no character of their own to build.
        if (entry == HD_ENTRY_LETTERS || entry == HD_ENTRY_BLOCK || hd.fields[entry].built)
            continue;
        build_field(entry);
        break;
    }
    hd.field_ms += now_ms() - start;
    // Reached once, as later calls return at the top. The time leaves out fields built on demand.
    if (hd.step >= HD_GLYPHS && port_log_level >= 1)
        port_log("hd-text: %s, distance fields in %.0f ms\n",
                 port_settings.hd_text_font ? port_settings.hd_text_font : "built-in font", hd.field_ms);
}

int hd_text_glyph_code(uint64_t address)
{
    if (port_settings.hd_text != 1)
        return -1;
    uint64_t base = (uint64_t)(uintptr_t)glyphCache.pictures;
    // Only the first byte of a cached picture counts; an address inside one, or outside the cache,
    // gives -1.
    if (address < base || address >= base + sizeof glyphCache.pictures || (address - base) % GLYPH_BYTES != 0)
        return -1;
    int code = glyphCache.codes[(address - base) / GLYPH_BYTES];
    return code >= HD_FIRST_CODE && code < HD_FIRST_CODE + HD_GLYPHS ? code : -1;
}

// Finds the box, peak and total of a glyph whose cells hold 0 to 1. The box is in cells, with
// fractions taken from the strength of the edge cells.
HdGlyphMeasure hd_text_measure_glyph(const float grid[GRID * GRID])
{
    HdGlyphMeasure m{};
    float column[GRID] = {}, row[GRID] = {};
    for (int y = 0; y < GRID; y++) {
        for (int x = 0; x < GRID; x++) {
            float v = grid[y * GRID + x];
            column[x] = std::max(column[x], v);
            row[y] = std::max(row[y], v);
            m.total += v;
        }
    }
    int a = -1, j = -1, k = -1, l = -1;
    for (int i = 0; i < GRID; i++) {
        if (column[i] != 0.0f) {
            a = a < 0 ? i : a;
            j = i;
        }
        if (row[i] != 0.0f) {
            k = k < 0 ? i : k;
            l = i;
        }
        m.peak = std::max(m.peak, column[i]);
    }
    // No cell is inked; the box stays all zero.
    if (a < 0) {
        m.empty = 1;
        return m;
    }
    // The strongest cell of an edge column tells how much of it is covered. A first column 5 at
    // 0.25 puts the left edge at 5.75, and a last column 20 at 0.5 puts the right edge at 20.5.
    m.box[0] = a + 1 - column[a];
    m.box[1] = k + 1 - row[k];
    m.box[2] = j + column[j];
    m.box[3] = l + row[l];
    return m;
}

// Stretches the entry's field over `box` and shifts its outline until the ink matches `total`.
// Returns that shift in field pixels, or 0 with nothing drawn when there is no field. The box must
// have an area and `peak` must be above 0.
float hd_text_render_glyph(uint8_t *picture, int entry, const float box[4], float total, float peak)
{
    const GlyphField *g = build_field(entry);
    if (!g)
        return 0.0f;
    float target[4];
    for (int i = 0; i < 4; i++)
        target[i] = box[i] * HD_PICTURE_SCALE;
    // Field pixels per picture pixel, the larger of the two directions: a field box 120 wide on a
    // target 60 wide gives 2.
    float f = std::max((g->box[2] - g->box[0]) / (target[2] - target[0]),
                       (g->box[3] - g->box[1]) / (target[3] - target[1]));

    constexpr int SIDE = HD_PICTURE_SIZE / HD_SAMPLE_STEP;
    // Static, so two calls must not overlap.
    static float samples[SIDE * SIDE];
    static bool valid[SIDE * SIDE];
    for (int r = 0; r < SIDE; r++) {
        for (int c = 0; c < SIDE; c++)
            valid[r * SIDE + c] =
                sample_field(*g, target, c * HD_SAMPLE_STEP, r * HD_SAMPLE_STEP, &samples[r * SIDE + c]);
    }
    // Coverage of a pixel after shifting the outline by `m`: a ramp one picture pixel wide, one
    // half on the outline itself.
    auto cover = [f](float distance, float m) { return std::clamp((distance + m) / f + 0.5f, 0.0f, 1.0f); };
    // The game glyph's ink as an area of full-strength cells, scaled by the weight setting.
    float goal = total / peak * (float)port_settings.hd_text_weight;
    float low = HD_OFFSET_LOW, high = HD_OFFSET_HIGH, m = 0.0f;
    for (int step = 0; step < HD_BISECTION_STEPS; step++) {
        m = (low + high) * 0.5f;
        float estimate = 0.0f;
        for (int i = 0; i < SIDE * SIDE; i++) {
            if (valid[i])
                estimate += cover(samples[i], m);
        }
        // Each sample stands for 16 picture pixels; dividing by the scale squared turns the sum
        // into game cells, the unit of `goal`.
        estimate *= (float)(HD_SAMPLE_STEP * HD_SAMPLE_STEP) / (HD_PICTURE_SCALE * HD_PICTURE_SCALE);
        // Coverage never falls as `m` grows, which is what lets halving find the match.
        if (estimate < goal)
            low = m;
        else
            high = m;
    }
    for (int y = 0; y < HD_PICTURE_SIZE; y++) {
        for (int x = 0; x < HD_PICTURE_SIZE; x++) {
            float distance;
            if (!sample_field(*g, target, x, y, &distance))
                continue;
            uint8_t value = (uint8_t)(cover(distance, m) * peak * 255.0f + 0.5f);
            uint8_t &pixel = picture[y * HD_PICTURE_SIZE + x];
            // Keeps the stronger value, so letters drawn into one picture do not wipe out each
            // other's edges.
            pixel = std::max(pixel, value);
        }
    }
    return m;
}

// `texels` is the game's 32 x 32 glyph at four bytes a texel, alpha last. The returned picture
// belongs to the entry and is freed when the alpha changes or on hd_text_reset; null means there
// is no picture to draw.
const uint8_t *hd_text_glyph_picture(int code, const uint8_t *texels)
{
    if (code < HD_FIRST_CODE || code >= HD_FIRST_CODE + HD_GLYPHS || hd_text_load_font() != 1)
        return nullptr;
    int entry = code - HD_FIRST_CODE;
    HdGlyphEntry &e = hd.entries[entry];
    uint64_t hash = hash_alpha(texels);
    // Also returns a remembered null, so a glyph that gave no picture is not worked through on
    // each call.
    if (hash == e.hash)
        return e.picture;
    std::free(e.picture);
    e.picture = nullptr;
    double start = now_ms();
    float grid[GRID * GRID];
    for (int i = 0; i < GRID * GRID; i++)
        grid[i] = texels[i * 4 + 3] / 255.0f;
    HdGlyphMeasure m = hd_text_measure_glyph(grid);
    uint8_t *picture = nullptr;
    float offset = 0.0f;
    if (!m.empty && !box_degenerate(m.box)) {
        // The zero fill matters, since the drawing functions touch only the pixels they cover or
        // merge with what is there.
        picture = (uint8_t *)std::calloc(HD_PICTURE_SIZE * HD_PICTURE_SIZE, 1);
        if (entry == HD_ENTRY_LETTERS) {
            if (!draw_letters(picture, grid, m.peak)) {
                std::free(picture);
                picture = nullptr;
            }
        } else if (entry == HD_ENTRY_BLOCK) {
            draw_block(picture, m);
        } else {
            offset = hd_text_render_glyph(picture, entry, m.box, m.total, m.peak);
        }
    }
    if (port_log_level >= 1 && entry != HD_ENTRY_BLOCK)
        port_log("hd-text: glyph '%s': box %.2f,%.2f-%.2f,%.2f, outline %+.2f px, %.1f ms\n",
                 hdGlyphCharacters[entry].name, m.box[0], m.box[1], m.box[2], m.box[3], offset, now_ms() - start);
    e.picture = picture;
    e.hash = hash;
    // Counted even when the result is null, so a caller comparing versions sees that the old
    // picture is gone.
    e.rebuilds++;
    return picture;
}

// Starts at 0 and rises with each rebuild; a code outside the range also gives 0.
uint32_t hd_text_glyph_version(int code)
{
    if (code < HD_FIRST_CODE || code >= HD_FIRST_CODE + HD_GLYPHS)
        return 0;
    return hd.entries[code - HD_FIRST_CODE].rebuilds;
}

void hd_text_reset(void)
{
    for (GlyphField &g : hd.fields) {
        if (g.field)
            stbtt_FreeSDF(g.field, nullptr);
    }
    for (HdGlyphEntry &e : hd.entries)
        std::free(e.picture);
    // `font` points into these bytes when a named file was loaded, so the two are cleared
    // together.
    hd.file.clear();
    hd.font = stbtt_fontinfo{};
    // Clears `built` and the hashes along with the freed pointers, so fields and pictures are made
    // afresh.
    std::memset(hd.fields, 0, sizeof hd.fields);
    std::memset(hd.entries, 0, sizeof hd.entries);
    // Back to not tried: the next load reads the font setting again.
    hd.font_state = -1;
    hd.step = 0;
    hd.field_ms = 0.0;
}
