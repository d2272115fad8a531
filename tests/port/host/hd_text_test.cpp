/*
 * Exercises the HD text code from a 32 x 32 texel glyph to its 256 x 256 picture: measuring the
 * ink, finding a glyph code from a cache address, building and reusing pictures, limiting distance
 * field work and loading fonts. Most tests share the HdGlyphs fixture, because settings, the
 * loaded font and built pictures are process-wide state that must be reset before and after each
 * test. Texels draws synthetic glyphs whose boxes and sums can be worked out by hand, so expected
 * numbers are exact or nearly so. The field scale tests call a function of their arguments alone
 * and need no fixture.
 */
#include "port/host/hd_text.h"

#include "port/host/port.h"
#include "src/font.h"

#include "support/read_file.h"

#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The accepted codes end at 3966 and number 51, so they start at 3916. An entry index is the code
// minus 3916: 3930 is entry 14 and 3965 is entry 49, the two that the weight test skips.
constexpr int CODE_D = 3929, CODE_L = 3938, CODE_LETTERS = 3930, CODE_BLOCK = 3965;
const char *const DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// 32 x 32 RGBA texels with the intensity (0-15) of each texel in alpha.
struct Texels {
    // Starts all zero, so a texel that is never set has no coverage.
    std::vector<uint8_t> rgba = std::vector<uint8_t>(32 * 32 * 4, 0);
    void set(int x, int y, int intensity)
    {
        uint8_t *t = &rgba[(size_t)(y * 32 + x) * 4];
        t[0] = t[1] = t[2] = 255;
        // 17 spreads 0-15 over 0-255 exactly: 8 becomes 136, and 136 / 255 is again 8 / 15, so
        // expected values can be written as fifteenths.
        t[3] = (uint8_t)(intensity * 17);
    }
    // Both corners are included, and a later fill overwrites an earlier one instead of adding to
    // it.
    void fill(int x0, int y0, int x1, int y1, int intensity)
    {
        for (int y = y0; y <= y1; y++) {
            for (int x = x0; x <= x1; x++)
                set(x, y, intensity);
        }
    }
    // Takes alpha alone, scaled to 0-1, in the row by row layout that hd_text_measure_glyph reads.
    std::vector<float> grid() const
    {
        std::vector<float> g(32 * 32);
        for (int i = 0; i < 32 * 32; i++)
            g[(size_t)i] = rgba[(size_t)i * 4 + 3] / 255.0f;
        return g;
    }
};

// Column 3 at intensity 8, columns 4-6 at 15, rows 10-20.
Texels edge_grid()
{
    Texels t;
    t.fill(3, 10, 3, 20, 8);
    t.fill(4, 10, 6, 20, 15);
    return t;
}

class HdGlyphs : public testing::Test {
protected:
    void SetUp() override
    {
        // The copy has to come before the assignments below, since TearDown puts it back whole.
        saved = port_settings;
        port_settings.hd_text = 1;
        port_settings.hd_text_font = nullptr;
        port_settings.hd_text_weight = 1.0;
        port_log_level = 0;
        // Comes after the settings, so each test starts with nothing loaded or built under an
        // earlier test's font or weight.
        hd_text_reset();
        reset_glyph_cache();
    }
    void TearDown() override
    {
        hd_text_reset();
        reset_glyph_cache();
        port_settings = saved;
        port_log_level = saved.log_level;
    }
    PortSettings saved;
};

// A path in the temporary folder of this process's own: test runs side by
// side never share one.
std::string own_path(const char *name) { return testing::TempDir() + std::to_string(getpid()) + "_" + name; }

// Returns the path so that the caller can load the file and later remove it. An empty vector still
// creates a file of zero bytes; its data() may be null, so fwrite is skipped.
std::string write_file(const char *name, const std::vector<uint8_t> &bytes)
{
    std::string path = own_path(name);
    FILE *f = fopen(path.c_str(), "wb");
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

TEST_F(HdGlyphs, MeasuresTheInkBoxCoverageAndPeak)
{
    struct Case {
        const char *what;
        Texels texels;
        float box[4], total, peak;
    };
    // Row 10 drops to 5 / 15, so the box starts at 11 - 1 / 3 = 10.67. Column 3 now holds both 5
    // and 8, and the expected left edge follows the stronger, 8.
    Texels top_partial = edge_grid();
    top_partial.fill(3, 10, 6, 10, 5);  // the first row a third covered
    // At 6 / 15 = 0.4 throughout, the edges move in by full coverage and not relative to the peak:
    // 20 + 1 - 0.4 = 20.6 on the left, 21 + 0.4 = 21.4 on the right.
    Texels dim;
    dim.fill(20, 2, 21, 3, 6);
    // Box is left, first row, right, last row, with the far edges exclusive. The first total is 11
    // rows of 8 / 15 plus 11 x 3 full texels, about 38.87.
    const Case cases[] = {
        {"edge column", edge_grid(), {3.0f + 1 - 8 / 15.0f, 10, 7, 21}, 11 * (8 / 15.0f) + 33, 1.0f},
        {"partial first row", top_partial, {3.0f + 1 - 8 / 15.0f, 11 - 1 / 3.0f, 7, 21},
         10 * (8 / 15.0f) + 30 + 4 / 3.0f, 1.0f},
        {"dim square", dim, {20.6f, 2.6f, 21.4f, 3.4f}, 4 * 0.4f, 0.4f},
    };
    for (const Case &c : cases) {
        std::vector<float> g = c.texels.grid();
        HdGlyphMeasure m = hd_text_measure_glyph(g.data());
        EXPECT_EQ(m.empty, 0) << c.what;
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(m.box[i], c.box[i], 1e-4) << c.what << " edge " << i;
        EXPECT_NEAR(m.total, c.total, 1e-3) << c.what;
        EXPECT_NEAR(m.peak, c.peak, 1e-6) << c.what;
    }
    // The printed box of the first case.
    std::vector<float> g = edge_grid().grid();
    HdGlyphMeasure m = hd_text_measure_glyph(g.data());
    char text[64];
    snprintf(text, sizeof text, "%.2f,%.2f-%.2f,%.2f", m.box[0], m.box[1], m.box[2], m.box[3]);
    EXPECT_STREQ(text, "3.47,10.00-7.00,21.00");
    EXPECT_EQ(hd_text_measure_glyph(Texels().grid().data()).empty, 1);
}

TEST_F(HdGlyphs, TheBlockIsFilledOverTheMeasuredBox)
{
    Texels t = edge_grid();
    const uint8_t *picture = hd_text_glyph_picture(CODE_BLOCK, t.rgba.data());
    ASSERT_NE(picture, nullptr);
    // Box 3.47..7 x 10..21 texels: pixels 27.73..56 x 80..168.
    for (int row : {80, 120, 167}) {
        // One byte per pixel, 256 to a row; each texel spans 8 pixels. Pixel 27 is covered from
        // 27.73 to 28, and 0.267 x 255 gives 68.
        const uint8_t *line = picture + row * 256;
        EXPECT_EQ(line[26], 0) << row;
        EXPECT_EQ(line[27], 68) << row;  // 0.267 of a pixel covered
        EXPECT_EQ(line[28], 255) << row;
        EXPECT_EQ(line[55], 255) << row;
        EXPECT_EQ(line[56], 0) << row;
    }
    // Column 40 is inside the ink on rows 80-167, so a zero here shows that the fill stops exactly
    // at the first and last row.
    EXPECT_EQ(picture[79 * 256 + 40], 0);
    EXPECT_EQ(picture[168 * 256 + 40], 0);
}

TEST_F(HdGlyphs, ThreeLettersOrNone)
{
    struct Case {
        const char *what;
        int pieces;  // separate blobs drawn, left to right
        bool picture;
    };
    const Case cases[] = {
        {"two pieces", 2, false},
        {"three letters", 3, true},
        {"four pieces", 4, false},
    };
    for (const Case &c : cases) {
        // Every case uses the same code, so each starts without the picture of the one before.
        hd_text_reset();
        Texels t;
        for (int p = 0; p < c.pieces; p++) {
            t.fill(1 + 9 * p, 8, 4 + 9 * p, 23, 15);  // 4 wide, 5 blank columns apart
            t.set(5 + 9 * p, 24, 15);                 // a diagonal neighbour joins its piece
        }
        const uint8_t *picture = hd_text_glyph_picture(CODE_LETTERS, t.rgba.data());
        EXPECT_EQ(picture != nullptr, c.picture) << c.what;
        if (!picture)
            continue;
        // Ink inside each letter's box, none in the gaps between them.
        for (int p = 0; p < 3; p++) {
            // Letter p covers texel columns 1 + 9p to 5 + 9p and rows 8-24, so its pixels are rows
            // 64-199 and, for p = 1, columns 80-119. Only pixels above half coverage count.
            int ink = 0;
            for (int y = 64; y < 200; y++) {
                for (int x = (1 + 9 * p) * 8; x < (6 + 9 * p) * 8; x++)
                    ink += picture[y * 256 + x] > 128;
            }
            EXPECT_GT(ink, 500) << "letter " << p;
        }
        // The letters end at pixel columns 48 and 120 and the next begin at 80 and 152, so columns
        // 60 and 132 lie in the two gaps.
        for (int y = 0; y < 256; y++) {
            EXPECT_EQ(picture[y * 256 + 60], 0) << y;
            EXPECT_EQ(picture[y * 256 + 132], 0) << y;
        }
    }
}

TEST_F(HdGlyphs, GlyphCodesComeFromCacheSlots)
{
    // Slots 5 and 79 hold codes within the range; slots 6 and 7 hold codes below and above it,
    // which must be refused even though their addresses are good.
    glyphCache.codes[5] = 3920;
    glyphCache.codes[6] = 3900;  // outside the 51 (the lowercase letters)
    glyphCache.codes[7] = 3967;
    glyphCache.codes[79] = 3966;
    const uint64_t base = (uint64_t)(uintptr_t)glyphCache.pictures;
    struct Case {
        uint64_t address;
        int code;
    };
    // A picture is 512 bytes and there are 80 slots, 0-79. Only the exact start of a slot counts:
    // 16 or 511 bytes in gives -1, as do the slot before the first, the one after the last, and
    // slot 0, which holds no glyph code here.
    const Case cases[] = {
        {base + 5 * 512, 3920},     {base + 5 * 512 + 16, -1}, {base + 6 * 512, -1}, {base + 7 * 512, -1},
        {base + 79 * 512, 3966},    {base + 80 * 512, -1},     {base - 512, -1},     {base + 0, -1},
        {base + 5 * 512 + 511, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hd_text_glyph_code(c.address), c.code) << std::hex << c.address - base;
    // Slot 5 still holds 3920 and matched above, so only the setting can turn the answer into -1.
    port_settings.hd_text = 0;
    EXPECT_EQ(hd_text_glyph_code(base + 5 * 512), -1) << "HD text off";
}

TEST_F(HdGlyphs, TheSamePictureInTwoSlotsIsNotRebuilt)
{
    glyphCache.codes[2] = CODE_D;
    glyphCache.codes[9] = CODE_D;
    const uint64_t base = (uint64_t)(uintptr_t)glyphCache.pictures;
    ASSERT_EQ(hd_text_glyph_code(base + 2 * 512), CODE_D);
    ASSERT_EQ(hd_text_glyph_code(base + 9 * 512), CODE_D);
    Texels t = edge_grid();
    const uint8_t *first = hd_text_glyph_picture(CODE_D, t.rgba.data());
    ASSERT_NE(first, nullptr);
    // A second object with equal texels: getting the same pointer back shows that reuse goes by
    // content and not by the address of the input.
    Texels again = edge_grid();
    EXPECT_EQ(hd_text_glyph_picture(CODE_D, again.rgba.data()), first);
    EXPECT_EQ(hd_text_glyph_version(CODE_D), 1u);
    // One changed texel is enough to rebuild, and the version goes from 1 to 2. A user of the
    // picture can tell from the version that its copy is out of date.
    again.set(20, 20, 15);
    EXPECT_NE(hd_text_glyph_picture(CODE_D, again.rgba.data()), nullptr);
    EXPECT_EQ(hd_text_glyph_version(CODE_D), 2u);
    EXPECT_EQ(hd_text_glyph_version(3900), 0u);
    EXPECT_EQ(hd_text_glyph_picture(3967, t.rgba.data()), nullptr);
    EXPECT_EQ(hd_text_glyph_picture(CODE_D, Texels().rgba.data()), nullptr) << "no coverage";
}

TEST_F(HdGlyphs, DegenerateBoxesGiveNoPicture)
{
    // A lone texel of coverage c gives a box 2c - 1 wide, here 2 x 0.4 - 1 = -0.2. Both the font
    // glyph and the block must turn that down.
    Texels t;
    t.set(10, 10, 6);  // box 10.6..10.4: width below 0
    EXPECT_EQ(hd_text_glyph_picture(CODE_D, t.rgba.data()), nullptr);
    EXPECT_EQ(hd_text_glyph_picture(CODE_BLOCK, t.rgba.data()), nullptr);
}

TEST_F(HdGlyphs, WeightTwoMakesEveryGlyphHeavier)
{
    // A box a third covered, with one full texel for the peak.
    Texels t;
    t.fill(8, 4, 23, 27, 5);
    t.set(15, 15, 15);
    std::vector<float> g = t.grid();
    HdGlyphMeasure m = hd_text_measure_glyph(g.data());
    // The search runs from -12 to 21.6, a span of 33.6, halved 12 times: 33.6 / 4096 is about
    // 0.008.
    const float step = 33.6f / 4096;  // the bisection's last interval
    int raised = 0;
    for (int entry = 0; entry < HD_GLYPHS; entry++) {
        // These are CODE_LETTERS and CODE_BLOCK; the other 49 entries are the ones checked for
        // weight.
        if (entry == 14 || entry == 49)
            continue;
        std::vector<uint8_t> picture(256 * 256);
        port_settings.hd_text_weight = 1.0;
        float light = hd_text_render_glyph(picture.data(), entry, m.box, m.total, m.peak);
        port_settings.hd_text_weight = 2.0;
        float heavy = hd_text_render_glyph(picture.data(), entry, m.box, m.total, m.peak);
        EXPECT_GE(heavy, light) << entry;
        // A result within two steps of an end of the search was stopped by the limit. With light
        // at the top, heavy has no room to rise; with heavy at the bottom, light is there too.
        // Neither can show a difference.
        bool pinned = light > 21.6f - 2 * step || heavy < -12.0f + 2 * step;
        if (!pinned) {
            EXPECT_GT(heavy, light + 0.1f) << entry;
            raised++;
        }
    }
    // Keeps the test from passing with nearly all entries pinned, when the stricter check would
    // hardly run.
    EXPECT_GT(raised, 40);
}

TEST_F(HdGlyphs, AnLKeepsItsInkQuadrant)
{
    // Rows run from the bottom line up: the bar is on the first rows.
    Texels t;
    // In pixels the stem is columns 64-95, rows 32-223, and the bar is columns 64-191, rows 32-63.
    // A picture flipped or mirrored against the texels would put ink in the wrong quadrant below.
    t.fill(8, 4, 11, 27, 15);
    t.fill(8, 4, 23, 7, 15);
    const uint8_t *picture = hd_text_glyph_picture(CODE_L, t.rgba.data());
    ASSERT_NE(picture, nullptr);
    // Sums coverage over a box whose far edges are exclusive, so 40 x 24 x 128 asks for more than
    // half coverage on average.
    auto ink = [&](int x0, int y0, int x1, int y1) {
        long sum = 0;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++)
                sum += picture[y * 256 + x];
        }
        return sum;
    };
    EXPECT_EQ(ink(144, 144, 192, 224), 0) << "above the bar, right of the stem";
    EXPECT_GT(ink(144, 32, 184, 56), 40 * 24 * 128) << "the bar's right half";
    EXPECT_GT(ink(64, 144, 88, 224), 24 * 80 * 128) << "the stem's top half";
}

// A field's scale: 160 pixels to the em unless its pixels (the box grown by
// the margins and a pixel of rounding each way) times the vertices pass 8
// million. Scales past the budget found by bisection in Python.
TEST(HdFieldScale, AFieldsWorkIsBounded)
{
    const float em = 160.0f / 2048;
    // The margins add 50 pixels each way: 2048 units become 160 + 50 = 210. For 16384 x 0 with 200
    // vertices, (16384s + 50) x 50 x 200 = 8 million gives s = 750 / 16384 = 0.0458. At 3200
    // vertices the margins alone use exactly the budget, which still passes; one more leaves no
    // scale, so 0.
    const struct {
        int64_t width, height, vertices;
        float scale;
    } cases[] = {
        {2048, 2048, 13, em},           // an em square: 210 x 210 x 13
        {2048, 2048, 181, em},          // 7.98 million
        {2048, 2048, 182, 0.0779575f},  // 8.03 million
        {16384, 16384, 37, 0.02532901f},
        {65534, 65534, 13, 0.01120738f},
        {16384, 0, 200, 0.04577637f},
        {0, 0, 3200, em},               // the margins alone: 2500 x 3200
        {0, 0, 3201, 0.0f},
    };
    for (const auto &c : cases) {
        const float got = hd_text_field_scale(em, c.width, c.height, c.vertices);
        EXPECT_NEAR(got, c.scale, 1e-6) << c.width << " x " << c.height << ", " << c.vertices << " vertices";
    }
}

// DejaVu's glyphs for the game's characters are all drawn at the full scale.
TEST(HdFieldScale, DejaVusGlyphsKeepTheFullScale)
{
    for (const char *path : {DEJAVU_BOLD, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"}) {
        std::vector<uint8_t> bytes = read_file(path);
        ASSERT_GT(bytes.size(), 10000u) << path;
        stbtt_fontinfo font;
        ASSERT_TRUE(stbtt_InitFont(&font, bytes.data(), 0)) << path;
        // Pixels per font unit, so the unscaled glyph boxes below can be passed as they are.
        const float em = stbtt_ScaleForMappingEmToPixels(&font, 160.0f);
        for (const char *c = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ&'):,$!.-(%?/"; *c; c++) {
            const int glyph = stbtt_FindGlyphIndex(&font, *c);
            int x0, y0, x1, y1;
            ASSERT_TRUE(stbtt_GetGlyphBox(&font, glyph, &x0, &y0, &x1, &y1)) << path << " " << *c;
            stbtt_vertex *shape = nullptr;
            const int vertices = stbtt_GetGlyphShape(&font, glyph, &shape);
            stbtt_FreeShape(&font, shape);
            // Compared exactly: a glyph within the budget must get the very scale it was given,
            // not one recomputed with rounding.
            EXPECT_EQ(hd_text_field_scale(em, x1 - x0, y1 - y0, vertices), em) << path << " " << *c;
        }
    }
}

TEST_F(HdGlyphs, FontFilesAreCheckedBeforeUse)
{
    std::vector<uint8_t> dejavu = read_file(DEJAVU_BOLD);
    ASSERT_GT(dejavu.size(), 1000u);
    // A collection header, version 1.0, with one font at offset 16, which is right after these 16
    // bytes.
    const uint8_t head[16] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    std::vector<uint8_t> collection(sizeof head + dejavu.size());
    memcpy(collection.data(), head, sizeof head);
    memcpy(collection.data() + sizeof head, dejavu.data(), dejavu.size());
    // A collection's table offsets count from the file's start.
    const int tables = dejavu[4] << 8 | dejavu[5];
    for (int t = 0; t < tables; t++) {
        // Past the 16 byte collection header and the font's 12 byte header, each table record
        // takes 16 bytes with its offset at byte 8. For the first table that is byte 36, stored
        // high byte first.
        uint8_t *offset = &collection[16 + 12 + 16 * (size_t)t + 8];
        uint32_t moved = ((uint32_t)offset[0] << 24 | offset[1] << 16 | offset[2] << 8 | offset[3]) + 16;
        for (int b = 0; b < 4; b++)
            offset[b] = (uint8_t)(moved >> (24 - 8 * b));
    }
    std::vector<uint8_t> shifted = dejavu;  // a font whose tables all lie 16 bytes off
    shifted.insert(shifted.begin(), 16, 0);
    // Puts the original directory back at the front. Its offsets are unchanged while the table
    // data has moved by 16 bytes, so the directory looks valid but points at the wrong bytes.
    std::memcpy(shifted.data(), dejavu.data(), 12 + 16 * (size_t)tables);
    std::vector<uint8_t> version3 = collection;
    version3[5] = 3;
    std::vector<uint8_t> far_offset = collection;
    far_offset[12] = 0x7F;  // the first font past the end
    // The directory survives in the first 4096 bytes, so the refusal comes from checking table
    // extents and not the directory.
    std::vector<uint8_t> cut(dejavu.begin(), dejavu.begin() + 4096);  // tables past the end
    // 65535 records would need 12 + 65535 x 16 = 1048572 bytes, more than the file has.
    std::vector<uint8_t> huge_count = dejavu;
    huge_count[4] = 0xFF;
    huge_count[5] = 0xFF;
    const std::string text = "this is not a font\n";
    const std::string missing = own_path("missing.ttf");
    std::remove(missing.c_str());
    const std::string big = own_path("big.ttf");
    {
        FILE *f = fopen(big.c_str(), "wb");
        ASSERT_EQ(fseek(f, (64 << 20), SEEK_SET), 0);  // one byte past 64 MB
        fputc(0, f);
        fclose(f);
    }
    // State 1 means there is a font to draw with, the built-in one included; 0 means the file was
    // refused and no HD picture is made. A null line asks only for "can't read" somewhere in the
    // log.
    struct Case {
        const char *what;
        std::string path;
        int state;  // -1: any, as long as nothing breaks
        const char *line;
    };
    const std::string cant_missing = "hd-text: can't read " + missing + "; using the built-in font\n";
    const std::string cant_big = "hd-text: can't read " + big + "; using the built-in font\n";
    auto refused = [](const std::string &path, const char *check) {
        return "hd-text: " + path + ": refused: " + check + "; text stays as it is\n";
    };
    // These files are written ahead of the table because the expected messages contain their
    // paths.
    const std::string text_path = write_file("bad.ttf", std::vector<uint8_t>(text.begin(), text.end()));
    const std::string v3_path = write_file("v3.ttc", version3), far_path = write_file("far.ttc", far_offset);
    const std::string cut_path = write_file("cut.ttf", cut), count_path = write_file("count.ttf", huge_count);
    const std::string not_text = refused(text_path, "no font signature"), not_v3 = refused(v3_path, "no font signature");
    const std::string not_far = refused(far_path, "no font signature");
    const std::string not_cut = refused(cut_path, "a table runs past the file");
    const std::string not_count = refused(count_path, "the table directory runs past the file");
    // A file that can't be read, is too big or is empty falls back to the built-in font. One that
    // is read but malformed is refused instead, with no fallback.
    const Case cases[] = {
        {"the font itself", DEJAVU_BOLD, 1, ""},
        {"a collection", write_file("c.ttc", collection), 1, ""},
        {"missing", missing, 1, cant_missing.c_str()},
        {"above 64 MB", big, 1, cant_big.c_str()},
        {"text", text_path, 0, not_text.c_str()},
        {"collection 3.0", v3_path, 0, not_v3.c_str()},
        {"tables off by 16 bytes", write_file("shifted.ttf", shifted), -1, ""},
        {"collection's font outside", far_path, 0, not_far.c_str()},
        {"cut short", cut_path, 0, not_cut.c_str()},
        {"table count past the end", count_path, 0, not_count.c_str()},
        {"empty", write_file("empty.ttf", {}), 1, nullptr},
    };
    for (const Case &c : cases) {
        // The load result is stored, so without a reset the next path would never be tried.
        hd_text_reset();
        port_settings.hd_text_font = c.path.c_str();
        testing::internal::CaptureStderr();
        int state = hd_text_load_font();
        // Both calls happen inside the same capture, so the exact match on the log below also
        // shows that the second call prints nothing more.
        if (c.state >= 0) {
            EXPECT_EQ(state, c.state) << c.what;
            EXPECT_EQ(hd_text_load_font(), c.state) << c.what << ": the stored state";
        }
        std::string log = testing::internal::GetCapturedStderr();
        if (c.state < 0) {
            // Garbage tables: whatever the reader makes of them, no crash.
            Texels t = edge_grid();
            hd_text_glyph_picture(CODE_D, t.rgba.data());
            continue;
        }
        if (c.line)
            EXPECT_EQ(log, c.line) << c.what;
        else
            EXPECT_NE(log.find("can't read"), std::string::npos) << c.what;
        // The state has to agree with what is drawn: a picture exists exactly when a font, chosen
        // or built-in, was loaded.
        Texels t = edge_grid();
        EXPECT_EQ(hd_text_glyph_picture(CODE_D, t.rgba.data()) != nullptr, c.state == 1) << c.what;
    }
    // Removes what the test wrote but leaves the installed font alone. For the missing file the
    // call just fails.
    for (const Case &c : cases) {
        if (c.path != DEJAVU_BOLD)
            std::remove(c.path.c_str());
    }
}

TEST_F(HdGlyphs, FieldsAreBuiltOneARetraceAndSummedOnce)
{
    port_log_level = 1;
    port_settings.hd_text_font = nullptr;
    // Loaded before the capture starts, so anything the load prints stays out of the text compared
    // below.
    ASSERT_EQ(hd_text_load_font(), 1);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 48; i++)
        hd_text_step();
    std::string early = testing::internal::GetCapturedStderr();
    EXPECT_EQ(early, "") << "49 fields take 49 retraces";
    testing::internal::CaptureStderr();
    // The first of these is step 49, which finishes the last field and prints the summary. The
    // other four have nothing left to build and must stay silent.
    for (int i = 0; i < 5; i++)
        hd_text_step();
    std::string log = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start of the log; the search from position 1 then
    // rules out a second line.
    EXPECT_EQ(log.rfind("hd-text: built-in font, distance fields in ", 0), 0u) << log;
    EXPECT_EQ(log.find("hd-text:", 1), std::string::npos) << "once: " << log;

    // After the reset the fields would be due again, and 60 steps are more than the 49 needed, so
    // silence here comes from the setting.
    hd_text_reset();
    port_settings.hd_text = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 60; i++)
        hd_text_step();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "HD text off";
}

} // namespace
