/*
 * Swaps the fields of loaded data in place. An entry point sets the one shared Native object to
 * the caller's buffer and a log name, picks a class from the gzip name or the ROM address, and
 * runs that class's converter, which walks the data with layout strings through records(), words()
 * and halves(). Counts and offsets are read with be8, be16 and be32 before their bytes are
 * swapped, but with word() after the header is swapped, so the order of steps matters. A second
 * pass over the same bytes would undo the first. Because the object is shared, two conversions
 * must not overlap.
 */
#include "port/host/native.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "port/host/port.h"
#include "rom_segments.h"

namespace {

using rom_segments_generated::kLevelRomLength;
using rom_segments_generated::kLevelRomStart;
using rom_segments_generated::kRows;

constexpr uint32_t kMessagesPrinted = 50;
// kNameMax matches the longest row name in the segment table. kContextMax is larger so that a
// prefix such as "lzss:" fits in front of it.
constexpr uint32_t kNameMax = 39;
constexpr uint32_t kContextMax = 63;

// EEPROM field widths by address: the exceptions among the first 256 bytes
// (otherwise bytes), then the 16-bit area and the tail.
struct EepromField {
    uint32_t address;
    uint32_t width;
};
// Each pair is a start address and a width in bytes: {504, 8} covers 504 to 511 as one value. An
// address not listed here and outside the 16-bit area is a single byte.
constexpr EepromField kEepromFields[] = {{10, 2}, {16, 4}, {20, 4}, {240, 4}, {504, 8}};
// Half-open range: 256 to 495 is taken as 120 two-byte values.
constexpr uint32_t kEepromWordsStart = 256;
constexpr uint32_t kEepromWordsEnd = 496;

// Level header sections converted as plain records: header word, layout.
struct LevelSection {
    // Index of the header word holding the section's start; the word after it holds the end.
    int word;
    // One letter per field, as field_width() reads them: h is 2 bytes, w 4, d 8 and other letters
    // 1.
    const char *layout;
};
constexpr LevelSection kLevelSections[] = {
    {8, "hhhh"},  {9, "hhhhhhhhhh"}, {10, "hhhh"},  {13, "hhh"}, {14, "hhhbbhh"},   {16, "hhhhh"},
    {17, "hhhhh"}, {18, "hh"},       {19, "hhhh"}, {22, "hbbbbbb"}, {23, "hhhhbbhh"},
};

// The current asset and the run's message counter.
struct Native {
    // Borrowed from the caller and never freed here.
    uint8_t *base = nullptr;
    uint32_t length = 0;
    char name[kContextMax + 1] = "";
    // Also counts the messages that are no longer printed.
    uint32_t messages = 0;
    // Offsets already visited in a bank file, one bit each.
    std::vector<uint64_t> visited;
};
Native native;

// Half-open range of offsets into the asset. Header words can be out of order, so end may lie
// below start; test empty() before subtracting, since the unsigned difference would wrap.
struct Section {
    uint32_t start;
    uint32_t end;
    bool empty() const { return end <= start; }
};

// Leaves the name and the visited bits alone: entry points set the name themselves, and
// convert_bank_file() rebuilds the bits.
void set_asset(uint8_t *base, uint32_t length)
{
    native.base = base;
    native.length = length;
}

void set_name(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_name(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(native.name, sizeof native.name, format, args);
    va_end(args);
}

void message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void message(const char *format, ...)
{
    // The counter moves before the test, so the 51st message sees 50 and is dropped but still
    // counted.
    if (native.messages++ >= kMessagesPrinted)
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    port_log("native: %s: %s\n", native.name, text);
}

void past_end(uint64_t offset, uint64_t size)
{
    message("conversion past the end (+0x%X, 0x%X bytes)", uint32_t(offset), uint32_t(size));
}

// The sum is 64-bit so that a 32-bit offset near the top of its range cannot wrap round and pass:
// 0xFFFFFFFF + 4 stays above the length.
bool inside(uint64_t offset, uint64_t size) { return offset + size <= native.length; }

// Big-endian reads of the asset as stored; 0 where the value is not whole inside.
uint32_t be8(uint64_t offset) { return inside(offset, 1) ? native.base[offset] : 0; }
// Meant for bytes not yet swapped: stored 01 02 reads as 0x0102, but after reverse() the same call
// would give 0x0201.
uint32_t be16(uint64_t offset)
{
    if (!inside(offset, 2))
        return 0;
    const uint8_t *p = native.base + offset;
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(uint64_t offset)
{
    if (!inside(offset, 4))
        return 0;
    const uint8_t *p = native.base + offset;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// A header word after its conversion (native order); 0 where it is missing.
uint32_t word(uint32_t index)
{
    // With both of its words missing, a section becomes 0 to 0, which is empty and converts
    // nothing.
    uint32_t value = 0;
    if (inside(uint64_t(index) * 4, 4))
        memcpy(&value, native.base + uint64_t(index) * 4, 4);
    return value;
}

// Copies through a local because fields may lie at unaligned addresses. The swap is its own
// inverse, which is why native_swap_eeprom() works in both directions.
void reverse(uint8_t *p, uint32_t width)
{
    switch (width) {
    case 2: {
        uint16_t v;
        memcpy(&v, p, 2);
        v = __builtin_bswap16(v);
        memcpy(p, &v, 2);
        break;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, p, 4);
        v = __builtin_bswap32(v);
        memcpy(p, &v, 4);
        break;
    }
    case 8: {
        uint64_t v;
        memcpy(&v, p, 8);
        v = __builtin_bswap64(v);
        memcpy(p, &v, 8);
        break;
    }
    default:
        // Reached by the odd widths native_swap_field() may be given; the layout letters yield
        // only 1, 2, 4 and 8.
        std::reverse(p, p + width);
        break;
    }
}

// A letter not listed counts as one byte, so a mistyped letter shifts the fields after it instead
// of failing.
uint32_t field_width(char c)
{
    switch (c) {
    case 'h': return 2;
    case 'w': return 4;
    case 'd': return 8;
    default: return 1;
    }
}

uint32_t layout_size(const char *layout)
{
    uint32_t size = 0;
    for (const char *c = layout; *c; ++c)
        size += field_width(*c);
    return size;
}

// One record that lies whole inside the asset.
void apply_layout(uint64_t offset, const char *layout)
{
    // Has no bounds check of its own; records() makes sure the whole record fits first.
    uint8_t *p = native.base + offset;
    for (const char *c = layout; *c; ++c) {
        uint32_t width = field_width(*c);
        if (width > 1)
            reverse(p, width);
        p += width;
    }
}

// Records of layout from start while a whole record fits before end (which is
// first cut to the asset); returns the offset after the last record taken.
uint64_t records(uint64_t start, uint64_t end, const char *layout, uint64_t limit = UINT64_MAX)
{
    // The layout needs at least one letter: a size of 0 would leave pos where it is while the loop
    // goes on.
    uint32_t size = layout_size(layout);
    uint64_t cut = std::min<uint64_t>(end, native.length);
    uint64_t pos = start;
    for (uint64_t n = 0; n < limit && pos + size <= cut; ++n, pos += size)
        apply_layout(pos, layout);
    // Reports only when the requested end lay past the asset. With length 100, end 120 and 8-byte
    // records from 90, one record is taken and the 2 bytes at 98 are reported. A short tail before
    // an end inside the asset is left silently.
    if (end > native.length && pos < cut)
        past_end(pos, cut - pos);
    return pos;
}

// A run of fields of one width from offset, while a whole field fits in size
// bytes; what runs past the asset is reported and stays.
void run(uint64_t offset, uint64_t size, uint32_t width)
{
    // The report gives the full requested range, yet the fields that fit inside the asset are
    // still swapped below.
    if (offset + size > native.length)
        past_end(offset, size);
    uint64_t end = std::min<uint64_t>(offset + size, native.length);
    for (uint64_t pos = offset; pos + width <= end; pos += width)
        reverse(native.base + pos, width);
}

void words(uint64_t offset, uint64_t size) { run(offset, size, 4); }
void halves(uint64_t offset, uint64_t size) { run(offset, size, 2); }

// [word a, word b) of a header, cut at the asset's length.
Section section(uint32_t a, uint32_t b)
{
    // Needs the header words in native order, so converters swap their header first. The cut also
    // means records() sees an end inside the asset and prints nothing for a section that was too
    // long.
    return {std::min(word(a), native.length), std::min(word(b), native.length)};
}
Section span(uint64_t start, uint64_t end)
{
    return {uint32_t(std::min<uint64_t>(start, native.length)), uint32_t(std::min<uint64_t>(end, native.length))};
}

void whole_words(Section s)
{
    // The empty test comes first because end - start would wrap for reversed bounds. The mask then
    // drops a partial last word: 10 bytes become 8.
    if (!s.empty())
        words(s.start, (s.end - s.start) & ~3u);
}

// ---- Class 2: VehicleModel ----

// Sections of a word count L and records after L words (the two collision sources).
void vehicle_counted(Section s)
{
    if (s.start + 4 > s.end)
        return;
    // Both counts must be read before records() swaps them. With count 2 and longs 3, the words
    // fill +4 to +15 and the two records start at +16.
    uint32_t count = be16(s.start);
    uint32_t longs = be16(s.start + 2);
    records(s.start, s.start + 4, "hh");
    uint64_t body = uint64_t(s.start) + 4 + 4 * uint64_t(longs);
    // When the words alone overrun the section, just the 4-byte head has been swapped and the rest
    // stays as stored.
    if (body > s.end)
        return;
    words(s.start + 4, 4 * uint64_t(longs));
    records(body, s.end, "hhhhhhhhhbb", count);
}

void vehicle_animations(Section s)
{
    uint32_t table = word(4);
    if (s.empty() || uint64_t(table) + 64 > s.end)
        return;
    // Offsets from the table's start, copied out before halves() swaps the table under them.
    uint32_t entries[32];
    for (int i = 0; i < 32; ++i)
        entries[i] = be16(table + 2 * i);
    halves(table, 64);
    for (int i = 0; i < 32; ++i) {
        // Several entries may name the same animation. Converting it again would swap it back, so
        // an offset already seen earlier in the table is skipped.
        if (std::find(entries, entries + i, entries[i]) != entries + i)
            continue;
        uint64_t anim = uint64_t(table) + entries[i];
        if (anim + 2 > s.end)
            continue;
        // Both counts are single bytes, with one rate byte per key between them. For an animation
        // at 0x100 with 4 keys, the bone count is at 0x105 and the first bone record, rounded up
        // to a multiple of 4, at 0x108; each record then takes 8 + 80 bytes.
        uint32_t keys = be8(anim);
        uint32_t bones = be8(anim + keys + 1);
        uint64_t frame_size = 8 + 20 * uint64_t(keys);
        uint64_t pos = native_first_bone_record(uint32_t(anim), keys);
        for (uint32_t b = 0; b < bones && pos + frame_size <= s.end; ++b, pos += frame_size) {
            words(pos, 8);
            halves(pos + 8, 20 * uint64_t(keys));
        }
    }
}

void convert_vehicle_model()
{
    // Must come first, since section() and word() below read these 19 words in native order.
    words(0, 76);
    Section parts = section(0, 1);
    for (uint64_t pos = parts.start; pos + 8 <= parts.end;) {
        // Record length depends on the count at +6, read before the swap: 3 words make a record of
        // 8 + 12 = 20 bytes.
        uint64_t longs = be16(pos + 6);
        // Checked before any swap, so an overlong record stays wholly as stored. The walk ends
        // there because the next record's start is unknown.
        if (pos + 8 + 4 * longs > parts.end) {
            message("parts: record past its section at +0x%X", uint32_t(pos + 8));
            break;
        }
        records(pos, pos + 8, "hhhh");
        words(pos + 8, 4 * longs);
        pos += 8 + 4 * longs;
    }
    Section spheres = section(1, 2);
    if (spheres.start + 4 <= spheres.end) {
        records(spheres.start, spheres.start + 4, "hh");
        for (uint64_t pos = spheres.start + 4; pos + 12 <= spheres.end;) {
            // Same scheme as the parts, with a 12-byte head and the count at +10: 2 words make 20
            // bytes.
            uint64_t longs = be16(pos + 10);
            if (pos + 12 + 4 * longs > spheres.end) {
                message("0x04: record past its section at +0x%X", uint32_t(pos + 12));
                break;
            }
            records(pos, pos + 12, "hhhhhh");
            words(pos + 12, 4 * longs);
            pos += 12 + 4 * longs;
        }
    }
    vehicle_counted(section(2, 3));
    // The collision-triangle source has only a start: it ends at the
    // animation table when that follows it, else at the asset's end (its
    // count bounds it either way).
    vehicle_counted(word(4) >= word(3) ? section(3, 4) : span(word(3), native.length));
    vehicle_animations(section(4, 5));
    Section vertices = section(5, 6);
    records(vertices.start, vertices.end, "hhhhhhbbbb");
    whole_words(section(6, 7));
}

// ---- Class 3: Model ----

void convert_model()
{
    records(0, 16, "hhbbbbwbbh");
    // Completes the 80-byte header; the section bounds used below are among these words.
    words(16, 64);
    // The vertices have no start word: they follow the header directly and end where word 7
    // points.
    Section vertices = span(80, word(7));
    records(vertices.start, vertices.end, "hhhhhhbbbb");
    Section s = section(7, 8);
    records(s.start, s.end, "hhh");
    s = section(8, 9);
    records(s.start, s.end, "h");
    s = section(9, 10);
    records(s.start, s.end, "hhhhhhhhhbb");
    Section groups = section(10, 11);
    for (uint64_t r = groups.start; r + 16 <= groups.end;) {
        // The fixed 16 bytes already include the first of n four-byte items at +12, so n - 1
        // remain: n = 3 gives 24 bytes in total. With n = 0 the record still takes 16. The count
        // is a single byte and survives the swap.
        uint64_t n = be8(r + 4);
        records(r, r + 16, "wbbbbwhh");
        if (n >= 2 && r + 12 + 4 * n <= groups.end)
            words(r + 16, 4 * (n - 1));
        r += n == 0 ? 16 : 12 + 4 * n;
    }
    s = section(11, 12);
    records(s.start, s.end, "hhhbb");
    for (uint32_t k = 12; k <= 13; ++k) {
        s = section(k, k + 1);
        records(s.start, s.end, "wwwwwwwwwwwhhbbbbbbbb");
    }
    Section dls = section(14, 15);
    for (uint64_t r = dls.start; r + 4 <= dls.end;) {
        // Read before words() swaps it. A record is this count, n four-byte entries and 16 closing
        // bytes: n = 2 gives 28. The 64-bit arithmetic keeps a huge n from wrapping r back into
        // the section.
        uint64_t n = be32(r);
        words(r, 4);
        records(r + 4, dls.end, "hbb", n);
        if (r + 4 + 4 * n + 16 <= dls.end)
            words(r + 4 + 4 * n, 16);
        r += 20 + 4 * n;
    }
    for (uint32_t k = 15; k <= 16; ++k) {
        s = section(k, k + 1);
        records(s.start, s.end, "h");
    }
}

// ---- Class 4: LevelHeader ----

void level_groups(uint32_t k, const char *layout)
{
    Section s = section(k, k + 1);
    for (uint64_t g = s.start; g + 4 <= s.end;) {
        // A group begins with its own end, relative to the section's start: in a section at 0x400,
        // the word 0x60 ends the group at 0x460, where the next one begins.
        uint64_t end = uint64_t(s.start) + be32(g);
        words(g, 4);
        // An end at or before the group's own word would send the walk backwards over bytes
        // already swapped, possibly for ever. An end exactly after the word is allowed and means
        // an empty group.
        if (end < g + 4 || end > s.end) {
            message("a group ends outside its section at +0x%X", uint32_t(g));
            break;
        }
        // A null layout swaps just the leading end words and leaves the group bodies as stored.
        if (layout)
            records(g + 4, end, layout);
        g = end;
    }
}

void level_explosives(Section s)
{
    if (s.start + 2 > s.end)
        return;
    uint32_t count = be16(s.start);
    records(s.start, s.start + 2, "h");
    // The second count sits right behind the first list, so its position is the offset records()
    // returns.
    uint64_t p = records(s.start + 2, s.end, "hhhh", count);
    if (p + 2 > s.end)
        return;
    uint32_t more = be16(p);
    records(p, p + 2, "h");
    uint64_t r = p + 2;
    for (uint32_t i = 0; i < more && r + 10 <= s.end; ++i) {
        // The byte at +7 tells how many 22-byte blocks follow the 10-byte record. They are stepped
        // over unswapped: a value of 3 moves r by 76.
        uint64_t skip = 22 * uint64_t(be8(r + 7));
        records(r, r + 10, "hhhbbh");
        r += 10 + skip;
    }
}

// Walks byte-packed records of varying length and swaps one word in each record of mode 0. Example
// with mode 0 and count 1: the word is at +15 and a count byte at +19; if that is 2, the next
// count byte is at +62; if that is 5, the next record starts at +68.
void level_triggers(Section s)
{
    for (uint64_t r = s.start; r + 3 <= s.end;) {
        uint32_t mode = be8(r + 1);
        uint64_t count = be8(r + 2);
        uint64_t p = r + 3;
        if (mode != 0) {
            p += 2 * count;
        } else {
            p += 12 * count;
            if (p >= s.end)
                break;
            if (p + 4 <= s.end)
                words(p, 4);
            p += 4;
        }
        // Stops before a length byte would be read from beyond the section; the same test guards
        // the next one.
        if (p >= s.end)
            break;
        p += 1 + 21 * uint64_t(be8(p));
        if (p >= s.end)
            break;
        p += 1 + uint64_t(be8(p));
        r = p;
    }
}

void level_floors(Section s)
{
    if (s.start + 4 > s.end)
        return;
    // Used only to tell an empty section. The walk itself ends at a record whose first half is
    // 0xFFFF, or when 44 bytes no longer fit.
    uint32_t count = be32(s.start);
    words(s.start, 4);
    if (count == 0)
        return;
    for (uint64_t r = s.start + 4; r + 44 <= s.end;) {
        // Taken with subs before the swaps below. The marked record is still converted along with
        // its sub-records; the loop leaves after it.
        bool last = be16(r) == 0xFFFF;
        uint32_t subs = be32(r + 40);
        halves(r, 40);
        words(r + 40, 4);
        uint64_t end = records(r + 44, s.end, "hhhhhhhhhbbwwwwwwwwwwww", subs);
        r = end;
        if (last)
            break;
    }
}

void convert_level_header()
{
    records(0, 32, "hhhhhhhhhhhhww");
    // Completes the 200-byte header, whose words give the section bounds below. The vertices start
    // right behind it.
    words(32, 168);
    Section vertices = span(200, word(8));
    records(vertices.start, vertices.end, "hhhhhhbbbb");
    for (const LevelSection &l : kLevelSections) {
        Section s = section(l.word, l.word + 1);
        records(s.start, s.end, l.layout);
    }
    Section anims = section(11, 12);
    for (uint64_t r = anims.start; r + 12 <= anims.end;) {
        // Like the groups in convert_model(), but with a 12-byte fixed part that holds the first
        // item at +8: n = 3 gives 20 bytes, n = 0 still 12.
        uint64_t n = be8(r + 4);
        records(r, r + 12, "wbbbbhh");
        if (n >= 2 && r + 8 + 4 * n <= anims.end)
            words(r + 12, 4 * (n - 1));
        r += n == 0 ? 12 : 8 + 4 * n;
    }
    level_groups(12, "hhhhhhhhhbb");
    level_groups(27, nullptr);
    level_groups(28, nullptr);
    level_explosives(section(15, 16));
    level_triggers(section(26, 27));
    level_floors(section(29, 40));
    for (uint32_t k = 40; k <= 47; ++k)
        whole_words(section(k, k + 1));
    // Word 48 starts the last section, which has no end word and so runs to the end of the asset.
    whole_words(span(word(48), native.length));
}

// ---- Class 10: the demo file ----

constexpr uint32_t kDemoInputEnd = 5132;
constexpr uint32_t kDemoBlockStart = 5134;
// End of the last field swapped in a block, 166 + 12, so a shorter block is left alone.
constexpr uint32_t kDemoBlockMin = 178;

// Walks demos of varying length: a fixed part, a two-byte block length at 5132, then the block.
// Each demo starts on an even offset: from 0, a length of 201 ends at 5335 and puts the next one
// at 5336.
void convert_demo_file()
{
    for (uint64_t d = 0; d + kDemoBlockStart <= native.length;) {
        records(d, d + 12, "hhbbbbhbb");
        uint64_t n = be16(d + kDemoInputEnd);
        records(d + kDemoInputEnd, d + kDemoBlockStart, "h");
        uint64_t block = d + kDemoBlockStart;
        // A block that is too short or overruns the asset stays as stored, but its length still
        // moves the walk on. Within a converted block, the bytes at 80 to 81 and 150 to 165 are
        // not swapped.
        if (n >= kDemoBlockMin && block + n <= native.length) {
            words(block, 76);
            halves(block + 76, 4);
            halves(block + 82, 68);
            words(block + 166, 12);
        }
        d = (block + n + 1) & ~uint64_t(1);
    }
}

// ---- Class 7: the audio bank file ----

// True the first time an offset inside the asset is seen; every record is
// thus converted exactly once however many the file holds.
bool first_visit(uint32_t offset)
{
    // Also false outside the asset, so callers skip such offsets without a test of their own.
    // Marks start offsets, not ranges; offset 130 is bit 2 of element 2. The vector must already
    // be sized for the asset.
    if (offset >= native.length)
        return false;
    uint64_t &bits = native.visited[offset >> 6];
    uint64_t bit = uint64_t(1) << (offset & 63);
    if (bits & bit)
        return false;
    bits |= bit;
    return true;
}

// Swaps the loop and book a wave table points to, not the table itself. A nonzero type has a
// 12-byte loop and no book; type 0 has a 44-byte loop and may have a book.
void bank_wave_table(uint32_t table)
{
    uint32_t type = be8(uint64_t(table) + 8);
    uint32_t loop = be32(uint64_t(table) + 12);
    uint32_t book = be32(uint64_t(table) + 16);
    if (type != 0) {
        if (loop != 0 && first_visit(loop))
            records(loop, uint64_t(loop) + 12, "www");
        return;
    }
    if (loop != 0 && first_visit(loop))
        records(loop, uint64_t(loop) + 44, "wwwhhhhhhhhhhhhhhhh");
    if (book == 0 || !first_visit(book))
        return;
    uint64_t order = be32(book);
    uint64_t predictors = be32(uint64_t(book) + 4);
    records(book, uint64_t(book) + 8, "ww");
    // Two 32-bit factors times 16 can need 68 bits, hence the wider type; the comparison with the
    // length then makes the narrowing exact. Order 2 with 4 predictors gives 128 bytes.
    unsigned __int128 size = static_cast<unsigned __int128>(order) * predictors * 16;
    if (size > native.length || !inside(uint64_t(book) + 8, uint64_t(size))) {
        message("an ADPCM book past the end at +0x%X", book);
        return;
    }
    halves(uint64_t(book) + 8, uint64_t(size));
}

// Follows the sound offsets of one instrument to their envelopes, key maps and wave tables. The
// instrument and sound records that hold the offsets are left as stored, so they can still be read
// big-endian when reached. An offset of 0 means none.
void bank_instrument(uint32_t p)
{
    if (p == 0 || !first_visit(p))
        return;
    uint64_t sounds = be16(uint64_t(p) + 14);
    // The whole offset array must lie inside before any sound is followed; otherwise be32() would
    // return 0 for the missing entries and hide the damage.
    if (!inside(p, 16) || !inside(uint64_t(p) + 16, 4 * sounds)) {
        message("an instrument past the end at +0x%X", p);
        return;
    }
    for (uint64_t k = 0; k < sounds; ++k) {
        uint32_t sound = be32(uint64_t(p) + 16 + 4 * k);
        if (sound == 0 || !first_visit(sound))
            continue;
        uint32_t envelope = be32(sound);
        uint32_t key_map = be32(uint64_t(sound) + 4);
        uint32_t wave = be32(uint64_t(sound) + 8);
        if (envelope != 0 && first_visit(envelope))
            records(envelope, uint64_t(envelope) + 16, "wwwbbbb");
        // Single bytes need no swap; this call only reports a key map that runs past the asset.
        if (key_map != 0 && first_visit(key_map))
            records(key_map, uint64_t(key_map) + 6, "bbbbbb");
        if (wave != 0 && first_visit(wave))
            bank_wave_table(wave);
    }
}

void convert_bank_file()
{
    if (native.length < 4 || native.base[0] != 'B' || native.base[1] != '1')
        return;
    // One element per 64 offsets, rounded up, so 65 bytes take two. Refilling with 0 also drops
    // the marks of the previous bank file, which would otherwise suppress records here.
    native.visited.assign((uint64_t(native.length) + 63) / 64, 0);
    uint32_t banks = be16(2);
    for (uint64_t i = 0; i < banks && 8 + 4 * i <= native.length; ++i) {
        uint32_t bank = be32(4 + 4 * i);
        if (bank == 0 || !first_visit(bank))
            continue;
        uint32_t instruments = be16(bank);
        // The word at +8 is one more instrument offset in front of the counted list at +12;
        // bank_instrument() ignores it when it is 0.
        bank_instrument(be32(uint64_t(bank) + 8));
        for (uint64_t j = 0; j < instruments && inside(uint64_t(bank) + 12 + 4 * j, 4); ++j)
            bank_instrument(be32(uint64_t(bank) + 12 + 4 * j));
    }
}

// ---- The simple classes ----

void convert_texture_table(uint32_t offset_in_row)
{
    // Rows are 8 bytes. A read starting inside one, say at offset 12, would swap the wrong fields,
    // so it is reported and left as stored.
    if (offset_in_row % 8 != 0) {
        message("the texture table from +0x%X", offset_in_row);
        return;
    }
    records(0, native.length, "whh");
}

void convert_sequence_read(bool at_start)
{
    if (at_start) {
        records(0, 4, "hh");
        if (native.length > 4)
            words(4, (native.length - 4) & ~3u);
        return;
    }
    // A read from further into the file converts at most its first 68 bytes, which is 17 words; a
    // 50-byte read converts 48.
    words(0, std::min<uint32_t>(native.length, 68) & ~3u);
}

void convert_static_display_list()
{
    records(0, 16, "hhhhhhhh");
    if (native.length > 16)
        words(16, (native.length - 16) & ~3u);
}

void convert_whole_words() { words(0, native.length & ~3u); }

int32_t class_of_name(const char *name)
{
    // Tested before the table, so a name containing "_dl" anywhere counts as a display list even
    // if a row gives it another class.
    if (strstr(name, "_dl"))
        return ASSET_DISPLAY_LIST;
    const RomSegment *row = native_find_segment_named(name);
    return row ? row->asset_class : ASSET_PLAIN;
}

}  // namespace

const RomSegment *native_segments()
{
    return kRows;
}

size_t native_segment_count() { return std::size(kRows); }

const RomSegment *native_find_segment(uint32_t rom_address)
{
    const RomSegment *rows = native_segments();
    // Relies on a non-empty table sorted by start whose first row starts at 0; low then keeps
    // naming a row at or below the address.
    size_t low = 0, high = native_segment_count();
    // Bisection for the last row whose start is at most the address.
    while (high - low > 1) {
        size_t mid = low + (high - low) / 2;
        if (rows[mid].start <= rom_address)
            low = mid;
        else
            high = mid;
    }
    const RomSegment &row = rows[low];
    return row.start <= rom_address && rom_address < row.end ? &row : nullptr;
}

const RomSegment *native_find_segment_named(const char *name)
{
    const RomSegment *rows = native_segments();
    for (size_t i = 0; i < native_segment_count(); ++i)
        if (strcmp(rows[i].name, name) == 0)
            return &rows[i];
    return nullptr;
}

uint32_t native_level_rom_start(int level)
{
    static_assert(std::size(kLevelRomStart) == 60 && std::size(kLevelRomLength) == 60);
    // The sign test must precede the cast, which would turn a negative level into a huge index.
    return level >= 0 && size_t(level) < std::size(kLevelRomStart) ? kLevelRomStart[level] : 0;
}

uint32_t native_level_rom_length(int level)
{
    return level >= 0 && size_t(level) < std::size(kLevelRomLength) ? kLevelRomLength[level] : 0;
}

void native_gzip_member_name(const uint8_t *member, const uint8_t *end, char *name, size_t size)
{
    if (size == 0)
        return;
    name[0] = 0;
    if (member < end && member[0] != 0x1F)
        ++member;
    // The fixed header is 10 bytes. Flag bit 0x08 in byte 3 says that a name is stored.
    if (end - member < 10 || member[0] != 0x1F || member[1] != 0x8B || !(member[3] & 0x08))
        return;
    const uint8_t *p = member + 10;
    // Flag bit 0x04 puts an extra field in front of the name: a little-endian length and that many
    // bytes. A length of 5 moves p by 7. The size is compared before p moves, so p cannot pass
    // end.
    if (member[3] & 0x04) {
        if (end - p < 2)
            return;
        size_t extra = size_t(p[0] | p[1] << 8);
        if (size_t(end - p) - 2 < extra)
            return;
        p += 2 + extra;
    }
    // The name ends at its NUL inside the input; only printable text counts.
    size_t n = 0;
    for (; p + n < end && p[n] != 0; ++n) {
        if (p[n] < 0x20 || p[n] > 0x7E)
            return;
    }
    if (p + n == end)
        return;
    // Copies only after the whole name has passed the checks, so a rejected one leaves an empty
    // string. "abc.bin" becomes "abc".
    size_t keep = 0;
    while (keep < n && keep + 1 < size && keep < kNameMax && p[keep] != '.') {
        name[keep] = char(p[keep]);
        ++keep;
    }
    name[keep] = 0;
}

int32_t native_convert_gzip(const uint8_t *member, const uint8_t *member_end, uint8_t *out, uint32_t length)
{
    char name[kNameMax + 1];
    native_gzip_member_name(member, member_end, name, sizeof name);
    // Keeps the address in the fallback log name on the real header. At least one input byte must
    // exist.
    if (member[0] != 0x1F)
        ++member;
    set_asset(out, length);
    int32_t asset_class = ASSET_PLAIN;
    // Without a name there is nothing to look up, so the data stays plain and unconverted.
    if (name[0] == 0) {
        set_name("gzip@%p", static_cast<const void *>(member));
    } else {
        set_name("%s", name);
        asset_class = class_of_name(name);
    }
    if (port_log_level >= 2)
        port_log("load: gzip %s (class %d) -> %p (%X)\n", native.name, asset_class, static_cast<void *>(out), length);
    // Classes without a case are returned with the bytes untouched.
    switch (asset_class) {
    case ASSET_DISPLAY_LIST: convert_whole_words(); break;
    case ASSET_VEHICLE_MODEL: convert_vehicle_model(); break;
    case ASSET_MODEL: convert_model(); break;
    case ASSET_LEVEL_HEADER: convert_level_header(); break;
    case ASSET_DEMO_FILE: convert_demo_file(); break;
    default: break;
    }
    return asset_class;
}

int32_t native_convert_lzss(uint32_t rom_address, uint8_t *out, uint32_t length)
{
    rom_address &= 0x0FFFFFFF;
    const RomSegment *row = native_find_segment(rom_address);
    set_asset(out, length);
    set_name("lzss:%s", row ? row->name : "?");
    if (port_log_level >= 2)
        port_log("load: %s -> %p (%X)\n", native.name, static_cast<void *>(out), length);
    if (!row)
        return ASSET_PLAIN;
    switch (row->asset_class) {
    case ASSET_BANK_FILE: convert_bank_file(); break;
    case ASSET_STATIC_DISPLAY_LIST: convert_static_display_list(); break;
    default: break;
    }
    return row->asset_class;
}

void native_convert_rom_read(uint8_t *buffer, uint32_t rom_address, uint32_t length)
{
    const RomSegment *row = native_find_segment(rom_address);
    set_name("rom:%s", row ? row->name : "?");
    if (!row)
        return;
    // A read that runs on into the next row converts only its own row's bytes.
    set_asset(buffer, std::min(length, row->end - rom_address));
    switch (row->asset_class) {
    // Needs the read's position within the row to tell whether it starts on a whole table entry.
    case ASSET_TEXTURE_TABLE: convert_texture_table(rom_address - row->start); break;
    case ASSET_MODEL_TABLE: convert_whole_words(); break;
    case ASSET_SEQUENCE_FILE: convert_sequence_read(rom_address == row->start); break;
    default: break;
    }
}

// Works on the caller's bytes directly, without the current asset. The range should start on a
// field boundary, as widths are looked up from each address reached: from address 8, bytes 8 and 9
// stay and 10 and 11 are swapped as a pair.
void native_swap_eeprom(uint8_t *bytes, uint32_t eeprom_address, uint32_t count)
{
    for (uint32_t pos = 0; pos < count;) {
        uint32_t address = eeprom_address + pos;
        uint32_t width = 1;
        if (address >= kEepromWordsStart && address < kEepromWordsEnd) {
            width = 2;
        } else {
            for (const EepromField &f : kEepromFields)
                if (f.address == address)
                    width = f.width;
        }
        // A field cut off by the end of the range is left as it is.
        if (uint64_t(pos) + width > count)
            break;
        if (width > 1)
            reverse(bytes + pos, width);
        pos += width;
    }
}

void native_swap_field(uint32_t offset, uint32_t size, uint32_t width)
{
    if (!inside(offset, size))
        past_end(offset, size);
    // Swaps a single value, so size must equal width; with other combinations the call only checks
    // the bounds.
    if (width > 1 && width == size && inside(offset, size))
        reverse(native.base + offset, width);
}

void native_convert_records(uint32_t start, uint32_t end, const char *layout)
{
    records(start, end, layout);
}

void native_convert_buffer(uint8_t *buffer, uint32_t length, const char *layout)
{
    set_asset(buffer, length);
    set_name("buffer@%p", static_cast<void *>(buffer));
    records(0, length, layout);
}

// Bytes between the end of the layout and the next stride are not touched. Bounds are checked per
// field, unlike records(): with stride 12, layout "hhw" and length 30, the third record has its
// halves at 24 and 26 swapped before the word at 28 is reported and the call ends.
void native_convert_array(uint8_t *base, uint32_t stride, uint32_t count, uint32_t length, const char *layout)
{
    set_asset(base, length);
    set_name("array@%p", static_cast<void *>(base));
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t offset = i * stride;
        for (const char *c = layout; *c; ++c) {
            uint32_t width = field_width(*c);
            if (!inside(offset, width)) {
                past_end(offset, width);
                return;
            }
            if (width > 1)
                reverse(native.base + offset, width);
            offset += width;
        }
    }
}

uint32_t native_message_count() { return native.messages; }

void native_reset()
{
    native.base = nullptr;
    native.length = 0;
    native.name[0] = 0;
    native.messages = 0;
    native.visited.clear();
}
