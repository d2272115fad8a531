// Damaged fonts, each made from the system's DejaVu Sans, against the font
// checks: each is refused naming its first failed check, quickly, and the
// loader keeps HD text off for it; whole fonts pass.
#include "port/host/hd_text.h"

#include "port/host/port.h"

#include "support/read_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char *const DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// TrueType files are big-endian, so the fields are put together byte by byte whatever the host's
// order. Both bytes must lie inside the vector.
uint32_t get16(const std::vector<uint8_t> &f, size_t at) { return (uint32_t)f[at] << 8 | f[at + 1]; }
uint32_t get32(const std::vector<uint8_t> &f, size_t at) { return get16(f, at) << 16 | get16(f, at + 2); }
// Only the low 16 bits are kept, so negative values can be passed in: -8192 is stored as 0xE000.
void put16(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    f[at] = (uint8_t)(v >> 8);
    f[at + 1] = (uint8_t)v;
}
void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    put16(f, at, v >> 16);
    put16(f, at + 2, v & 0xFFFF);
}

// A font file's tables by tag, read from its directory.
struct Font {
    // The only member, so a Font is built straight from a file's bytes and a copy can be damaged
    // without touching the font it came from.
    std::vector<uint8_t> bytes;

    // The directory starts after a 12-byte header whose table count is at byte 4. Each 16-byte
    // record holds the tag, a checksum, the offset at 8 and the length at 12. A missing tag fails
    // the test and returns 0.
    size_t record(const char *tag) const
    {
        for (uint32_t t = 0; t < get16(bytes, 4); t++)
            if (std::memcmp(&bytes[12 + 16 * t], tag, 4) == 0)
                return 12 + 16 * t;
        ADD_FAILURE() << "no table " << tag;
        return 0;
    }
    // Offsets are looked up in the directory at every call, so they stay right after a test moves
    // a table or changes its record.
    size_t at(const char *tag) const { return get32(bytes, record(tag) + 8); }
    uint32_t length(const char *tag) const { return get32(bytes, record(tag) + 12); }
    uint32_t glyphs() const { return get16(bytes, at("maxp") + 4); }
    bool long_loca() const { return get16(bytes, at("head") + 50) == 1; }
    // Short entries hold half the offset: a stored 0x0100 means byte 512 of glyf. The table has
    // one entry more than there are glyphs, so the count itself is a valid index.
    uint32_t loca(uint32_t g) const
    {
        return long_loca() ? get32(bytes, at("loca") + 4 * g) : 2 * get16(bytes, at("loca") + 2 * g);
    }
    void set_loca(uint32_t g, uint32_t v)
    {
        // With short entries the value is halved, so only even offsets can be stored exactly.
        if (long_loca())
            put32(bytes, at("loca") + 4 * g, v);
        else
            put16(bytes, at("loca") + 2 * g, v / 2);
    }
    size_t glyph(uint32_t g) const { return at("glyf") + loca(g); }
    // A glyph has no length field. Its size is the distance to the next entry, and two equal
    // entries mean an empty glyph.
    uint32_t glyph_length(uint32_t g) const { return loca(g + 1) - loca(g); }
    // A negative count marks a composite glyph. An empty glyph has no header to read, so the
    // length must be known to be enough first.
    int16_t contours(uint32_t g) const { return (int16_t)get16(bytes, glyph(g)); }
    // The glyphs of one kind (composite or simple with points) of at least
    // `least` bytes, in index order.
    std::vector<uint32_t> find(bool composite, uint32_t least) const
    {
        std::vector<uint32_t> out;
        // The length is tested before the contour count is read: for an empty glyph that read
        // would fall into the following glyph's header.
        for (uint32_t g = 0; g < glyphs(); g++)
            if (glyph_length(g) >= least && (contours(g) < 0) == composite && contours(g) != 0)
                out.push_back(g);
        return out;
    }
    // Moves the cmap table to the file's end (its bytes copied there, the
    // directory pointing at them), so that a field grown by damage reaches
    // past the file. Returns its new offset.
    size_t cmap_at_end()
    {
        const size_t from = at("cmap"), length = this->length("cmap");
        const size_t to = bytes.size();
        bytes.insert(bytes.end(), bytes.begin() + (long)from, bytes.begin() + (long)(from + length));
        // Only the table's offset changes. Subtable offsets inside cmap count from the table's own
        // start, so the copied records stay valid.
        put32(bytes, record("cmap") + 8, (uint32_t)to);
        return to;
    }
    // The subtable stb_truetype picks: the last record of platform 0, or of
    // platform 3 with encoding 1 or 10.
    size_t unicode_map() const
    {
        // Returns a place in the file, not in the table, or 0 when no record fits. Later matches
        // overwrite earlier ones, so damage aimed at this subtable hits the one a lookup will use.
        const size_t cmap = at("cmap");
        size_t map = 0;
        for (uint32_t r = 0; r < get16(bytes, cmap + 2); r++) {
            const uint32_t platform = get16(bytes, cmap + 4 + 8 * r), encoding = get16(bytes, cmap + 6 + 8 * r);
            if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
                map = cmap + get32(bytes, cmap + 8 + 8 * r);
        }
        return map;
    }
    // Leaves only records naming a format-4 subtable as Unicode ones (the
    // others become platform 1).
    void format4_map()
    {
        const size_t cmap = at("cmap");
        // Afterwards unicode_map() can choose only a format-4 subtable, which the segment damage
        // below depends on.
        for (uint32_t r = 0; r < get16(bytes, cmap + 2); r++)
            if (get16(bytes, cmap + get32(bytes, cmap + 8 + 8 * r)) != 4)
                put16(bytes, cmap + 4 + 8 * r, 1);
    }
    // Sets one edge of a glyph's head box (0 xMin, 1 yMin, 2 xMax, 3 yMax).
    void set_box(uint32_t g, int edge, int value) { put16(bytes, glyph(g) + 2 + 2 * edge, (uint16_t)value); }
    // Rewrites glyph g as a composite of the given components (flags 0x20
    // "more" on all but the last, 16-bit arguments).
    void make_composite(uint32_t g, const std::vector<uint32_t> &parts)
    {
        size_t p = glyph(g);
        // The glyph is rewritten in place and cannot grow: it needs 10 bytes of header and 6 for
        // each component, so 65 components take 400 bytes.
        ASSERT_GE(glyph_length(g), 10 + 6 * parts.size());
        // 0xFFFF is -1 as a signed contour count, which makes the glyph composite. The next 8
        // bytes, its box, are left as they were, so the box checks still pass.
        put16(bytes, p, 0xFFFF);
        p += 10;
        for (size_t i = 0; i < parts.size(); i++, p += 6) {
            // A component is three 16-bit words: flags, glyph number and arguments. A missing 0x20
            // flag ends the list, so the last component must not carry it.
            put16(bytes, p, i + 1 < parts.size() ? 0x20 : 0);
            put16(bytes, p + 2, parts[i]);
            put16(bytes, p + 4, 0);
        }
    }
};

// Appends a character map subtable at the file's end (less `short_by` of
// its last bytes) and points every cmap record at it.
void append_map(Font &f, const std::vector<uint8_t> &map, size_t short_by = 0)
{
    // The old file size is where the new subtable begins. It is taken before the insertion, and
    // the records get it less cmap's start because their offsets are relative to the table.
    const size_t cmap = f.at("cmap"), to = f.bytes.size();
    f.bytes.insert(f.bytes.end(), map.begin(), map.end() - (long)short_by);
    // With every record redirected, it makes no difference which of them the reader prefers.
    for (uint32_t r = 0; r < get16(f.bytes, cmap + 2); r++)
        put32(f.bytes, cmap + 8 + 8 * r, (uint32_t)(to - cmap));
}

// A format-4 map of two segments, 'A'-'Z' by delta and the closing 0xFFFF:
// 32 bytes, no glyph index array.
std::vector<uint8_t> two_segment_map()
{
    std::vector<uint8_t> m(32, 0);
    // Sixteen 16-bit fields fill the 32 bytes. The delta 36 - 65 is stored as 0xFFE3 and added
    // modulo 65536, so 'A' gives glyph 36. The closing segment's delta of 1 turns 0xFFFF into
    // glyph 0. The two range offsets sit at bytes 28 and 30, and zero there means the delta alone
    // decides.
    const uint32_t fields[] = {4, 32, 0, 4, 4, 1, 0,  // format, length, language, 2 x segments, search
                               'Z', 0xFFFF, 0,        // ends, pad
                               'A', 0xFFFF,           // starts
                               (uint32_t)(36 - 'A') & 0xFFFF, 1, 0, 0};  // deltas, range offsets
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++)
        put16(m, 2 * i, fields[i]);
    return m;
}

// A format-12 map of one group, 'A'-'Z' from glyph 36: 28 bytes.
std::vector<uint8_t> one_group_map()
{
    std::vector<uint8_t> m(28, 0);
    // The header takes 16 bytes, with the length at 4 and the group count at 12. The single group
    // follows as first character, last character and first glyph, so 'Z' maps to 36 + 25 = 61.
    put16(m, 0, 12);
    put32(m, 4, 28);
    put32(m, 12, 1);
    put32(m, 16, 'A');
    put32(m, 20, 'Z');
    put32(m, 24, 36);
    return m;
}

// Only the Windows Unicode records stay Unicode ones (platform 0 becomes 1).
void windows_only(Font &f)
{
    // This makes the platform 3 branch of the subtable choice do the work, which a platform 0
    // record could otherwise hide.
    const size_t cmap = f.at("cmap");
    for (uint32_t r = 0; r < get16(f.bytes, cmap + 2); r++)
        if (get16(f.bytes, cmap + 4 + 8 * r) == 0)
            put16(f.bytes, cmap + 4 + 8 * r, 1);
}

// The fixture turns HD text on for each test and brings the global settings back afterwards,
// because the loader takes its font path from them and one test points that path at temporary
// files.
class FontChecks : public testing::Test {
protected:
    void SetUp() override
    {
        saved = port_settings;
        port_settings.hd_text = 1;
        port_log_level = 0;
        hd_text_reset();
    }
    void TearDown() override
    {
        // The text state is dropped while the test's settings still stand, and only then do the
        // saved ones return.
        hd_text_reset();
        port_settings = saved;
    }
    PortSettings saved;
};

TEST_F(FontChecks, WholeFontsPass)
{
    for (const char *path : {DEJAVU, DEJAVU_BOLD, DEJAVU_MONO}) {
        std::vector<uint8_t> f = read_file(path);
        // A font that could not be read stops the test here with its path, before the checker is
        // given an empty buffer.
        ASSERT_GT(f.size(), 10000u) << path;
        // Null means the font passed. Otherwise the result is the text of the first check that
        // failed, which the damage tests compare word for word.
        const char *fault = hd_text_check_font(f.data(), (int64_t)f.size());
        EXPECT_EQ(fault, nullptr) << path << ": " << fault;
    }
}

TEST_F(FontChecks, ACollectionsFontIsCheckedWhereItLies)
{
    // A collection of one font 16 bytes in: its table offsets count from the
    // file's start. The same font damaged inside the collection is refused.
    const Font whole{read_file(DEJAVU)};
    // Tag, version 1.0, a count of one font and its offset, 16, which is also this header's
    // length.
    std::vector<uint8_t> collection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    collection.insert(collection.end(), whole.bytes.begin(), whole.bytes.end());
    // Every table has moved 16 bytes along with the font, so each record's offset field, at byte 8
    // of the record, grows by 16.
    for (uint32_t t = 0; t < get16(whole.bytes, 4); t++)
        put32(collection, 16 + 12 + 16 * t + 8, get32(collection, 16 + 12 + 16 * t + 8) + 16);
    EXPECT_EQ(hd_text_check_font(collection.data(), (int64_t)collection.size()), nullptr);
    // The font's own head offset is shifted by the same 16. A checker that took offsets from the
    // font's start would look at the wrong bytes.
    put16(collection, 16 + whole.at("head") + 50, 2);
    EXPECT_STREQ(hd_text_check_font(collection.data(), (int64_t)collection.size()),
                 "head's index-to-location format is neither 0 nor 1");
}

TEST_F(FontChecks, EachDamageIsRefusedByItsCheck)
{
    const Font whole{read_file(DEJAVU)};
    ASSERT_GT(whole.bytes.size(), 10000u);
    // Sixteen bytes is the least in which make_composite can write one component: 10 for the
    // header and 6 for the component.
    const std::vector<uint32_t> composites = whole.find(true, 16), simples = whole.find(false, 16);
    ASSERT_GE(composites.size(), 2u);
    // The deepest chain below reaches simples[11], hence twelve.
    ASSERT_GE(simples.size(), 12u);
    // The case of 65 components needs a glyph of at least 400 bytes to write them into, so the
    // longest simple glyph is looked up.
    uint32_t longest = 0;
    for (uint32_t g : simples)
        if (whole.glyph_length(g) > whole.glyph_length(longest))
            longest = g;
    struct Case {
        const char *what;
        std::function<void(Font &)> damage;
        const char *check;
    };
    // Each damage has to get past every check that runs before the one it names, because only the
    // first failure is reported. That is why lengths, counts and neighbouring fields are kept
    // consistent wherever the fault lies elsewhere. Changing the order of the checks can change
    // the expected texts.
    const Case cases[] = {
        {"a table past the file", [](Font &f) { put32(f.bytes, f.record("glyf") + 12, 0x7FFFFFFF); },
         "a table runs past the file"},
        {"the directory past the file", [](Font &f) { put16(f.bytes, 4, 0xFFFF); },
         "the table directory runs past the file"},
        {"the file ending with its directory",
         [](Font &f) { f.bytes.resize(12 + 16 * get16(f.bytes, 4)); }, "a table runs past the file"},
        {"the file one byte short of its directory",
         [](Font &f) { f.bytes.resize(11 + 16 * get16(f.bytes, 4)); }, "the table directory runs past the file"},
        {"no glyf", [](Font &f) { std::memcpy(&f.bytes[f.record("glyf")], "glyx", 4); },
         "a table it needs is missing (head, maxp, cmap, hhea, hmtx, loca, glyf)"},
        {"head cut short", [](Font &f) { put32(f.bytes, f.record("head") + 12, 53); },
         "a table shorter than its fixed part"},
        {"index-to-location format 2", [](Font &f) { put16(f.bytes, f.at("head") + 50, 2); },
         "head's index-to-location format is neither 0 nor 1"},
        {"index-to-location format -1", [](Font &f) { put16(f.bytes, f.at("head") + 50, 0xFFFF); },
         "head's index-to-location format is neither 0 nor 1"},
        {"units per em 1", [](Font &f) { put16(f.bytes, f.at("head") + 18, 1); },
         "head's units per em lie outside 16 to 16384"},
        {"units per em 15", [](Font &f) { put16(f.bytes, f.at("head") + 18, 15); },
         "head's units per em lie outside 16 to 16384"},
        {"units per em 16385", [](Font &f) { put16(f.bytes, f.at("head") + 18, 16385); },
         "head's units per em lie outside 16 to 16384"},
        {"more glyphs than loca holds", [](Font &f) { put16(f.bytes, f.at("maxp") + 4, 0xFFFF); },
         "loca is shorter than maxp's glyph count"},
        {"more metrics than hmtx holds", [](Font &f) { put16(f.bytes, f.at("hhea") + 34, 0xFFFF); },
         "hmtx is shorter than hhea's metrics count"},
        {"loca going back", [&](Font &f) { f.set_loca(simples[3] + 1, f.loca(simples[3]) - 2); },
         "loca's offsets go backwards"},
        {"loca's last entry far out",
         [](Font &f) { f.set_loca(f.glyphs(), f.long_loca() ? 0xFFFFFFF0u : 0x1FFFEu); },
         "loca's offsets run past glyf"},
        {"loca one past glyf", [](Font &f) { f.set_loca(f.glyphs(), f.length("glyf") + 2); },
         "loca's offsets run past glyf"},
        {"a glyph shorter than its head",
         [&](Font &f) { f.set_loca(simples[0] + 1, f.loca(simples[0]) + 8); },
         "a glyph shorter than its head"},
        {"contours past the glyph", [&](Font &f) { put16(f.bytes, f.glyph(simples[1]), 30000); },
         "a glyph's contours run past its bytes"},
        {"points past the glyph",
         [&](Font &f) {
             // The end points follow the 10-byte header, 2 bytes for each contour, and the last
             // one gives the point count: 65000 means 65001 points.
             size_t last = f.glyph(simples[2]) + 10 + 2 * (f.contours(simples[2]) - 1);
             put16(f.bytes, last, 65000);
         },
         "a glyph's points run past its bytes"},
        // One on-curve point with 16-bit x and y (flags 0x01: 4 coordinate
        // bytes); the instructions fill the glyph so the last y byte is past it.
        {"coordinates past the glyph",
         [&](Font &f) {
             // For a glyph of L bytes the flag lands at L - 4 and its four coordinate bytes run
             // from L - 3 to L, one past the last valid index, L - 1. With L = 19 there is one
             // instruction byte, the flag is at 15 and the coordinates take 16 to 19.
             const uint32_t length = f.glyph_length(simples[1]);
             ASSERT_GE(length, 19u);
             const size_t g = f.glyph(simples[1]);
             put16(f.bytes, g, 1);
             put16(f.bytes, g + 10, 0);
             put16(f.bytes, g + 12, length - 18);
             f.bytes[g + 14 + (length - 18)] = 0x01;
         },
         "a glyph's coordinates run past its bytes"},
        {"a composite containing itself",
         [&](Font &f) { f.make_composite(composites[0], {composites[0]}); },
         "a composite glyph that contains itself"},
        {"two composites containing each other",
         [&](Font &f) {
             // Neither glyph names itself, so the loop shows only if the walk remembers which
             // glyphs it is still inside.
             f.make_composite(simples[4], {simples[5]});
             f.make_composite(simples[5], {simples[4]});
         },
         "a composite glyph that contains itself"},
        {"a composite naming no glyph", [&](Font &f) { f.make_composite(simples[6], {0xFFF0}); },
         "a composite glyph names a glyph the font lacks"},
        {"65 components",
         [&](Font &f) { f.make_composite(longest, std::vector<uint32_t>(65, simples[0])); },
         "a composite glyph of more than 64 components"},
        {"cmap's record count 0xFFFF",
         [](Font &f) {
             // 65535 records of 8 bytes take 524280 bytes. With the table at the end they must run
             // out of the file, while in its usual place they might still fall on other tables.
             const size_t cmap = f.cmap_at_end();
             put16(f.bytes, cmap + 2, 0xFFFF);
         },
         "cmap's encoding records run past the file"},
        {"a 4-byte cmap of one record at the file's end",
         [](Font &f) {
             const size_t to = f.bytes.size();
             // Version 0 and a count of one, with none of the 8 bytes that record needs. The
             // directory length is set to 4 as well, so the table itself still fits the file.
             f.bytes.insert(f.bytes.end(), {0, 0, 0, 1});
             put32(f.bytes, f.record("cmap") + 8, (uint32_t)to);
             put32(f.bytes, f.record("cmap") + 12, 4);
         },
         "cmap's encoding records run past the file"},
        {"a cmap of one record a byte short at the file's end",
         [](Font &f) {
             const size_t to = f.bytes.size();
             // A table with one record takes 12 bytes. Here the last byte of the record's offset
             // is missing.
             f.bytes.insert(f.bytes.end(), {0, 0, 0, 1, 0, 3, 0, 1, 0, 0, 0});
             put32(f.bytes, f.record("cmap") + 8, (uint32_t)to);
             put32(f.bytes, f.record("cmap") + 12, 11);
         },
         "cmap's encoding records run past the file"},
        {"Windows records only: format 12 giving glyph 2^31",
         [](Font &f) {
             windows_only(f);
             // Groups start 16 bytes into a format-12 map, and a group's glyph number is 8 bytes
             // into the group.
             put32(f.bytes, f.unicode_map() + 16 + 8, 0x80000000u);
         },
         "cmap's character map gives a glyph number past 2^31"},
        {"Windows records only: a format-4 map a byte short", [](Font &f) {
             windows_only(f);
             append_map(f, two_segment_map(), 1);
         },
         "cmap's character map runs past the file"},
        {"a format-4 map a byte short", [](Font &f) { append_map(f, two_segment_map(), 1); },
         "cmap's character map runs past the file"},
        {"a format-12 map a byte short", [](Font &f) { append_map(f, one_group_map(), 1); },
         "cmap's character map runs past the file"},
        {"a format-4 map whose glyph index array is a byte short",
         [](Font &f) {
             // The first segment reads 26 entries after its range offset.
             std::vector<uint8_t> m = two_segment_map();
             // Range offsets are relative to their own position: 28 + 4 = 32, where the array
             // starts.
             put16(m, 28, 4);  // counted from its own place: just past the second offset
             // 'A' to 'Z' need 26 entries of 2 bytes, so the map is 84 bytes long and the entry
             // for 'Z' takes bytes 82 and 83. Leaving out the final byte cuts exactly that entry.
             m.resize(32 + 2 * 26, 0);
             put16(m, 2, (uint32_t)m.size());
             append_map(f, m, 1);
         },
         "cmap's character map runs past the file"},
        {"the Unicode subtable's offset 2 bytes before the file's end",
         [](Font &f) {
             const size_t cmap = f.at("cmap");
             // Only the 2-byte format field fits before the end of the file, so the length after
             // it cannot be read.
             for (uint32_t r = 0; r < get16(f.bytes, cmap + 2); r++)
                 put32(f.bytes, cmap + 8 + 8 * r, (uint32_t)(f.bytes.size() - 2 - cmap));
         },
         "cmap's character map runs past the file"},
        {"format 12 with 0xFFFF groups at the file's end",
         [](Font &f) {
             f.cmap_at_end();
             // The group count lies at byte 12 only in this format. The assertion guards against a
             // system font whose chosen subtable is of another kind.
             ASSERT_EQ(get16(f.bytes, f.unicode_map()), 12u);
             put32(f.bytes, f.unicode_map() + 12, 0xFFFF);
         },
         "cmap's character map runs past the file"},
        {"format 12 with one group more than the file holds",
         [](Font &f) {
             const size_t to = f.bytes.size(), cmap = f.at("cmap");
             const size_t map = f.unicode_map();
             // The copy takes 4 + 12 x groups bytes, which is the 16-byte header and all groups
             // but one, while its count still claims them all.
             const uint32_t groups = get32(f.bytes, map + 12);
             // The map alone at the file's end, its last group cut off.
             f.bytes.insert(f.bytes.end(), f.bytes.begin() + (long)map, f.bytes.begin() + (long)(map + 4 + 12 * groups));
             for (uint32_t r = 0; r < get16(f.bytes, cmap + 2); r++)
                 put32(f.bytes, cmap + 8 + 8 * r, (uint32_t)(to - cmap));
         },
         "cmap's character map runs past the file"},
        {"format 12 giving glyph 2^31",
         [](Font &f) { put32(f.bytes, f.unicode_map() + 16 + 8, 0x80000000u); },
         "cmap's character map gives a glyph number past 2^31"},
        {"format 12 giving glyph 2^31 at a group's last character",
         [](Font &f) {
             const size_t group = f.unicode_map() + 16;
             const uint32_t span = get32(f.bytes, group + 4) - get32(f.bytes, group);
             // With more than one character in the group, its first glyph stays below 2^31 and
             // only the last one reaches it.
             ASSERT_GT(span, 0u);
             // For a span of 94 the group starts at glyph 0x7FFFFFA2, and its last character gives
             // exactly 0x80000000. Checking only the group's first glyph would miss it.
             put32(f.bytes, group + 8, 0x80000000u - span);
         },
         "cmap's character map gives a glyph number past 2^31"},
        {"format 13 giving glyph 2^31",
         [](Font &f) {
             // Format 13 has the same group layout, but all characters of a group share one glyph,
             // so the number counts as it stands without adding a span.
             put16(f.bytes, f.unicode_map(), 13);
             put32(f.bytes, f.unicode_map() + 16 + 8, 0x80000000u);
         },
         "cmap's character map gives a glyph number past 2^31"},
        {"format 4 with 0xFFFE as its segment count at the file's end",
         [](Font &f) {
             f.format4_map();
             f.cmap_at_end();
             ASSERT_EQ(get16(f.bytes, f.unicode_map()), 4u);
             // The field holds twice the segment count, so 0xFFFE means 32767 segments. Their four
             // arrays need 8 bytes each, 262136 in all.
             put16(f.bytes, f.unicode_map() + 6, 0xFFFE);
         },
         "cmap's character map runs past the file"},
        {"format 4 with 0xFFFE as its range shift at the file's end",
         [](Font &f) {
             f.format4_map();
             f.cmap_at_end();
             // The search for a character uses this field as a byte distance from the first end
             // code, so a wrong value sends the read far past the map even when the segment count
             // is right.
             put16(f.bytes, f.unicode_map() + 12, 0xFFFE);
         },
         "cmap's character map runs past the file"},
        {"format 4's last segment reading its glyph past the file",
         [](Font &f) {
             f.format4_map();
             f.cmap_at_end();
             const size_t map = f.unicode_map();
             // With n segments the end codes start at 14, the start codes at 16 + 2n, the deltas
             // at 16 + 4n and the range offsets at 16 + 6n. The 2 bytes between ends and starts
             // are padding.
             const uint32_t segments = get16(f.bytes, map + 6) / 2;
             const size_t last = segments - 1;
             // The last segment must not start after it ends, or the span below would wrap around.
             ASSERT_LE(get16(f.bytes, map + 16 + 2 * segments + 2 * last), get16(f.bytes, map + 14 + 2 * last));
             // Its last character's entry is 2 bytes past the file's end.
             const size_t offset_at = map + 16 + 6 * segments + 2 * last;
             const uint32_t span = get16(f.bytes, map + 14 + 2 * last) - get16(f.bytes, map + 16 + 2 * segments + 2 * last);
             // The entry read for the last character lies at its offset field's place + the range
             // offset + 2 x span. If the field is 40 bytes before the end and the span is 5, the
             // value is 30 and 30 + 10 leads exactly to the end of the file.
             put16(f.bytes, offset_at, (uint32_t)(f.bytes.size() - offset_at - 2 * span));
         },
         "cmap's character map runs past the file"},
        {"format 6 with more entries than the file holds",
         [](Font &f) {
             const size_t map = f.unicode_map(), cmap = f.at("cmap"), to = f.bytes.size();
             // The length field, 12, agrees with the bytes present, but two entries need 10 + 2 x
             // 2 = 14. So the entry count has to be checked and not just the length.
             const uint8_t six[] = {0, 6, 0, 12, 0, 0, 0, 0x41, 0, 2, 0, 36};
             f.bytes.insert(f.bytes.end(), six, six + sizeof six);
             for (uint32_t r = 0; r < get16(f.bytes, cmap + 2); r++)
                 put32(f.bytes, cmap + 8 + 8 * r, (uint32_t)(to - cmap));
             (void)map;
         },
         "cmap's character map runs past the file"},
        {"format 0 longer than the file holds",
         [](Font &f) {
             const size_t cmap = f.at("cmap"), to = f.bytes.size();
             // A 6-byte header and 100 glyph bytes. The length field then claims 107, one more
             // than was appended.
             std::vector<uint8_t> zero(6 + 100, 1);
             put16(zero, 0, 0);
             put16(zero, 2, 6 + 101);
             f.bytes.insert(f.bytes.end(), zero.begin(), zero.end());
             for (uint32_t r = 0; r < get16(f.bytes, cmap + 2); r++)
                 put32(f.bytes, cmap + 8 + 8 * r, (uint32_t)(to - cmap));
         },
         "cmap's character map runs past the file"},
        {"a glyph box of +-32767",
         [&](Font &f) {
             f.set_box(simples[7], 0, -32767);
             f.set_box(simples[7], 2, 32767);
         },
         "a glyph's box is more than 8 em wide or tall"},
        {"a glyph box 8 em and a unit wide",
         [&](Font &f) {
             // 8193 + 8192 = 16385 units, one more than 8 em at this font's 2048 units per em.
             f.set_box(simples[7], 0, -8192);
             f.set_box(simples[7], 2, 8193);
         },
         "a glyph's box is more than 8 em wide or tall"},
        {"a glyph box 8 em and a unit tall",
         [&](Font &f) {
             // The same 16385 units, now in height, so both directions are shown to be measured.
             f.set_box(simples[8], 1, -8193);
             f.set_box(simples[8], 3, 8192);
         },
         "a glyph's box is more than 8 em wide or tall"},
        {"a glyph box right of its left edge", [&](Font &f) {
             // The right edge lies one unit left of the left edge, the smallest box that counts as
             // inside out.
             f.set_box(simples[7], 0, 100);
             f.set_box(simples[7], 2, 99);
         },
         "a glyph's box is inside out"},
        {"a glyph box above its top", [&](Font &f) {
             f.set_box(simples[7], 1, 100);
             f.set_box(simples[7], 3, 99);
         },
         "a glyph's box is inside out"},
        {"composites 9 deep",
         [&](Font &f) {
             // Glyphs simples[2] to simples[10] each become a composite of the next, and
             // simples[11] stays simple: nine composites in a row, one more than the test of eight
             // nested ones passes.
             for (int i = 0; i < 9; i++)
                 f.make_composite(simples[2 + i], {simples[3 + i]});
         },
         "composite glyphs nested more than 8 deep"},
    };
    for (const Case &c : cases) {
        // Damage starts from the whole font each time, so no case inherits the faults of the one
        // before.
        Font f = whole;
        // An assertion that fails inside a damage function leaves only that function. The test is
        // marked as failed, but the checks below still run for this case.
        c.damage(f);
        // The clock covers both the direct check and the load from disk. The generous limit of 5
        // seconds catches work that grows with a damaged count or with nesting.
        const auto start = std::chrono::steady_clock::now();
        const char *fault = hd_text_check_font(f.bytes.data(), (int64_t)f.bytes.size());
        ASSERT_NE(fault, nullptr) << c.what;
        EXPECT_STREQ(fault, c.check) << c.what;
        // The loader refuses it in one line naming the file and the check.
        const std::string path = testing::TempDir() + "damaged_" + std::to_string(getpid()) + ".ttf";
        FILE *out = fopen(path.c_str(), "wb");
        fwrite(f.bytes.data(), 1, f.bytes.size(), out);
        // Closing flushes the bytes, so this has to happen before the loader opens the file.
        fclose(out);
        // The reset makes the loader start afresh, so that an earlier case's result does not
        // decide this one.
        hd_text_reset();
        port_settings.hd_text_font = path.c_str();
        testing::internal::CaptureStderr();
        EXPECT_EQ(hd_text_load_font(), 0) << c.what;
        std::string log = testing::internal::GetCapturedStderr();
        // The whole captured output is compared, so a second message or a missing one fails just
        // as a wrong text does.
        EXPECT_EQ(log, "hd-text: " + path + ": refused: " + c.check + "; text stays as it is\n") << c.what;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0) << c.what;
        std::remove(path.c_str());
    }
}

// The limits themselves pass: a box exactly 8 em wide and tall, a flat
// box, a glyph number of 2^31 - 1, a format-6 and a format-0 map that end
// with the file, a format-4 map at the file's end.
TEST_F(FontChecks, FontsAtTheLimitsPass)
{
    const Font whole{read_file(DEJAVU)};
    const std::vector<uint32_t> simples = whole.find(false, 16);
    // The box cases use simples[7], so at least eight glyphs are needed.
    ASSERT_GE(simples.size(), 8u);
    const auto point_all_records = [](Font &f, size_t to) {
        const size_t cmap = f.at("cmap");
        for (uint32_t r = 0; r < get16(f.bytes, cmap + 2); r++)
            put32(f.bytes, cmap + 8 + 8 * r, (uint32_t)(to - cmap));
    };
    const struct {
        const char *what;
        std::function<void(Font &)> change;
    } cases[] = {
        {"a box 8 em wide and tall",
         [&](Font &f) {
             // -8192 to 8192 is 16384 units, exactly 8 x 2048. The height reaches the same limit
             // from -16384 to 0, so it is the extent that counts and not the distance from the
             // origin.
             f.set_box(simples[7], 0, -8192);
             f.set_box(simples[7], 2, 8192);
             f.set_box(simples[7], 1, -16384);
             f.set_box(simples[7], 3, 0);
         }},
        {"a flat box", [&](Font &f) { f.set_box(simples[7], 2, (int16_t)get16(f.bytes, f.glyph(simples[7]) + 2)); }},
        {"glyph 2^31 - 1 at a group's last character",
         [](Font &f) {
             const size_t group = f.unicode_map() + 16;
             // First glyph plus span comes to 0x7FFFFFFF at the last character, one below the
             // number that is refused.
             put32(f.bytes, group + 8, 0x7FFFFFFFu - (get32(f.bytes, group + 4) - get32(f.bytes, group)));
         }},
        {"format 6 ending with the file",
         [&](Font &f) {
             const size_t to = f.bytes.size();
             // Now complete: 10 bytes of header and two entries, 36 and 37, make the 14 bytes the
             // length field gives.
             const uint8_t six[] = {0, 6, 0, 14, 0, 0, 0, 0x41, 0, 2, 0, 36, 0, 37};
             f.bytes.insert(f.bytes.end(), six, six + sizeof six);
             point_all_records(f, to);
         }},
        {"format 0 ending with the file",
         [&](Font &f) {
             const size_t to = f.bytes.size();
             std::vector<uint8_t> zero(6 + 100, 1);
             put16(zero, 0, 0);
             // The length equals the 106 bytes appended, so the last glyph byte is also the last
             // byte of the file.
             put16(zero, 2, 6 + 100);
             f.bytes.insert(f.bytes.end(), zero.begin(), zero.end());
             point_all_records(f, to);
         }},
        {"format 4 at the file's end",
         [](Font &f) {
             f.format4_map();
             f.cmap_at_end();
         }},
        {"a format-4 map ending with the file", [](Font &f) { append_map(f, two_segment_map()); }},
        {"a format-12 map ending with the file", [](Font &f) { append_map(f, one_group_map()); }},
        {"a format-4 map whose glyph index array ends with the file",
         [](Font &f) {
             // The same 84-byte map as in the damaged case, appended whole: the entry for 'Z' ends
             // on the file's last byte.
             std::vector<uint8_t> m = two_segment_map();
             put16(m, 28, 4);
             m.resize(32 + 2 * 26, 0);
             put16(m, 2, (uint32_t)m.size());
             append_map(f, m);
         }},
        {"Windows records only, ending with the file",
         [](Font &f) {
             windows_only(f);
             append_map(f, two_segment_map());
         }},
        {"a cmap of one record ending with the file",
         [](Font &f) {
             const size_t to = f.bytes.size();
             // The record's subtable offset is 0, so the subtable begins at the cmap itself. Its
             // first words, 0 and 1, then read as format 0 with a length of 1, which fits, and the
             // complete record is what this case tests.
             f.bytes.insert(f.bytes.end(), {0, 0, 0, 1, 0, 3, 0, 1, 0, 0, 0, 0});
             put32(f.bytes, f.record("cmap") + 8, (uint32_t)to);
             put32(f.bytes, f.record("cmap") + 12, 12);
         }},
    };
    for (const auto &c : cases) {
        Font f = whole;
        c.change(f);
        // Only the checker runs here. The loader's handling of refused fonts is covered by the
        // damage test.
        const char *fault = hd_text_check_font(f.bytes.data(), (int64_t)f.bytes.size());
        EXPECT_EQ(fault, nullptr) << c.what << ": " << fault;
    }
}

TEST_F(FontChecks, EightNestedCompositesPass)
{
    Font f{read_file(DEJAVU)};
    const std::vector<uint32_t> simples = f.find(false, 16);
    ASSERT_GE(simples.size(), 12u);
    // simples[2] to simples[9] become composites and simples[10] stays simple. That is one level
    // less than the chain of nine that is refused, so the two tests pin the limit from both sides.
    for (int i = 0; i < 8; i++)
        f.make_composite(simples[2 + i], {simples[3 + i]});
    EXPECT_EQ(hd_text_check_font(f.bytes.data(), (int64_t)f.bytes.size()), nullptr);
}

// Each level names the next glyph 16 times: each glyph is walked once, not
// 16^8 times.
TEST_F(FontChecks, SharedComponentsAreCheckedOnce)
{
    Font f{read_file(DEJAVU)};
    // Sixteen components need 10 + 6 x 16 = 106 bytes, so only glyphs with that much room are
    // taken.
    const std::vector<uint32_t> simples = f.find(false, 10 + 6 * 16);
    ASSERT_GE(simples.size(), 9u);
    // Eight levels of 16 would mean 16^8 = 4294967296 visits to the last glyph if finished glyphs
    // were walked again. The repeated names are neither a loop nor too deep, so the font must
    // still pass.
    for (int i = 0; i < 8; i++)
        f.make_composite(simples[i], std::vector<uint32_t>(16, simples[i + 1]));
    EXPECT_EQ(hd_text_check_font(f.bytes.data(), (int64_t)f.bytes.size()), nullptr);
}

}  // namespace
