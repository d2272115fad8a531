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

uint32_t get16(const std::vector<uint8_t> &f, size_t at) { return (uint32_t)f[at] << 8 | f[at + 1]; }
uint32_t get32(const std::vector<uint8_t> &f, size_t at) { return get16(f, at) << 16 | get16(f, at + 2); }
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
    std::vector<uint8_t> bytes;

    size_t record(const char *tag) const
    {
        for (uint32_t t = 0; t < get16(bytes, 4); t++)
            if (std::memcmp(&bytes[12 + 16 * t], tag, 4) == 0)
                return 12 + 16 * t;
        ADD_FAILURE() << "no table " << tag;
        return 0;
    }
    size_t at(const char *tag) const { return get32(bytes, record(tag) + 8); }
    uint32_t length(const char *tag) const { return get32(bytes, record(tag) + 12); }
    uint32_t glyphs() const { return get16(bytes, at("maxp") + 4); }
    bool long_loca() const { return get16(bytes, at("head") + 50) == 1; }
    uint32_t loca(uint32_t g) const
    {
        return long_loca() ? get32(bytes, at("loca") + 4 * g) : 2 * get16(bytes, at("loca") + 2 * g);
    }
    void set_loca(uint32_t g, uint32_t v)
    {
        if (long_loca())
            put32(bytes, at("loca") + 4 * g, v);
        else
            put16(bytes, at("loca") + 2 * g, v / 2);
    }
    size_t glyph(uint32_t g) const { return at("glyf") + loca(g); }
    uint32_t glyph_length(uint32_t g) const { return loca(g + 1) - loca(g); }
    int16_t contours(uint32_t g) const { return (int16_t)get16(bytes, glyph(g)); }
    // The glyphs of one kind (composite or simple with points) of at least
    // `least` bytes, in index order.
    std::vector<uint32_t> find(bool composite, uint32_t least) const
    {
        std::vector<uint32_t> out;
        for (uint32_t g = 0; g < glyphs(); g++)
            if (glyph_length(g) >= least && (contours(g) < 0) == composite && contours(g) != 0)
                out.push_back(g);
        return out;
    }
    // Rewrites glyph g as a composite of the given components (flags 0x20
    // "more" on all but the last, 16-bit arguments).
    void make_composite(uint32_t g, const std::vector<uint32_t> &parts)
    {
        size_t p = glyph(g);
        ASSERT_GE(glyph_length(g), 10 + 6 * parts.size());
        put16(bytes, p, 0xFFFF);
        p += 10;
        for (size_t i = 0; i < parts.size(); i++, p += 6) {
            put16(bytes, p, i + 1 < parts.size() ? 0x20 : 0);
            put16(bytes, p + 2, parts[i]);
            put16(bytes, p + 4, 0);
        }
    }
};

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
        hd_text_reset();
        port_settings = saved;
    }
    PortSettings saved;
};

TEST_F(FontChecks, WholeFontsPass)
{
    for (const char *path : {DEJAVU, DEJAVU_BOLD, DEJAVU_MONO}) {
        std::vector<uint8_t> f = read_file(path);
        ASSERT_GT(f.size(), 10000u) << path;
        const char *fault = hd_text_check_font(f.data(), (int64_t)f.size());
        EXPECT_EQ(fault, nullptr) << path << ": " << fault;
    }
}

TEST_F(FontChecks, ACollectionsFontIsCheckedWhereItLies)
{
    // A collection of one font 16 bytes in: its table offsets count from the
    // file's start. The same font damaged inside the collection is refused.
    const Font whole{read_file(DEJAVU)};
    std::vector<uint8_t> collection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    collection.insert(collection.end(), whole.bytes.begin(), whole.bytes.end());
    for (uint32_t t = 0; t < get16(whole.bytes, 4); t++)
        put32(collection, 16 + 12 + 16 * t + 8, get32(collection, 16 + 12 + 16 * t + 8) + 16);
    EXPECT_EQ(hd_text_check_font(collection.data(), (int64_t)collection.size()), nullptr);
    put16(collection, 16 + whole.at("head") + 50, 2);
    EXPECT_STREQ(hd_text_check_font(collection.data(), (int64_t)collection.size()),
                 "head's index-to-location format is neither 0 nor 1");
}

TEST_F(FontChecks, EachDamageIsRefusedByItsCheck)
{
    const Font whole{read_file(DEJAVU)};
    ASSERT_GT(whole.bytes.size(), 10000u);
    const std::vector<uint32_t> composites = whole.find(true, 16), simples = whole.find(false, 16);
    ASSERT_GE(composites.size(), 2u);
    ASSERT_GE(simples.size(), 12u);
    uint32_t longest = 0;
    for (uint32_t g : simples)
        if (whole.glyph_length(g) > whole.glyph_length(longest))
            longest = g;
    struct Case {
        const char *what;
        std::function<void(Font &)> damage;
        const char *check;
    };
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
             size_t last = f.glyph(simples[2]) + 10 + 2 * (f.contours(simples[2]) - 1);
             put16(f.bytes, last, 65000);
         },
         "a glyph's points run past its bytes"},
        // One on-curve point with 16-bit x and y (flags 0x01: 4 coordinate
        // bytes); the instructions fill the glyph so the last y byte is past it.
        {"coordinates past the glyph",
         [&](Font &f) {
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
             f.make_composite(simples[4], {simples[5]});
             f.make_composite(simples[5], {simples[4]});
         },
         "a composite glyph that contains itself"},
        {"a composite naming no glyph", [&](Font &f) { f.make_composite(simples[6], {0xFFF0}); },
         "a composite glyph names a glyph the font lacks"},
        {"65 components",
         [&](Font &f) { f.make_composite(longest, std::vector<uint32_t>(65, simples[0])); },
         "a composite glyph of more than 64 components"},
        {"composites 9 deep",
         [&](Font &f) {
             for (int i = 0; i < 9; i++)
                 f.make_composite(simples[2 + i], {simples[3 + i]});
         },
         "composite glyphs nested more than 8 deep"},
    };
    for (const Case &c : cases) {
        Font f = whole;
        c.damage(f);
        const auto start = std::chrono::steady_clock::now();
        const char *fault = hd_text_check_font(f.bytes.data(), (int64_t)f.bytes.size());
        ASSERT_NE(fault, nullptr) << c.what;
        EXPECT_STREQ(fault, c.check) << c.what;
        // The loader refuses it in one line naming the file and the check.
        const std::string path = testing::TempDir() + "damaged_" + std::to_string(getpid()) + ".ttf";
        FILE *out = fopen(path.c_str(), "wb");
        fwrite(f.bytes.data(), 1, f.bytes.size(), out);
        fclose(out);
        hd_text_reset();
        port_settings.hd_text_font = path.c_str();
        testing::internal::CaptureStderr();
        EXPECT_EQ(hd_text_load_font(), 0) << c.what;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "hd-text: " + path + ": refused: " + c.check + "; text stays as it is\n") << c.what;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0) << c.what;
        std::remove(path.c_str());
    }
}

TEST_F(FontChecks, EightNestedCompositesPass)
{
    Font f{read_file(DEJAVU)};
    const std::vector<uint32_t> simples = f.find(false, 16);
    ASSERT_GE(simples.size(), 12u);
    for (int i = 0; i < 8; i++)
        f.make_composite(simples[2 + i], {simples[3 + i]});
    EXPECT_EQ(hd_text_check_font(f.bytes.data(), (int64_t)f.bytes.size()), nullptr);
}

// Each level names the next glyph 16 times: each glyph is walked once, not
// 16^8 times.
TEST_F(FontChecks, SharedComponentsAreCheckedOnce)
{
    Font f{read_file(DEJAVU)};
    const std::vector<uint32_t> simples = f.find(false, 10 + 6 * 16);
    ASSERT_GE(simples.size(), 9u);
    for (int i = 0; i < 8; i++)
        f.make_composite(simples[i], std::vector<uint32_t>(16, simples[i + 1]));
    EXPECT_EQ(hd_text_check_font(f.bytes.data(), (int64_t)f.bytes.size()), nullptr);
}

}  // namespace
