/*
 * Checks the host's texture memory (TMEM): how load commands place image bytes in it, how texels
 * are decoded from it, and how the load queue and the table of word sources follow it. Small
 * builders pack command words, the fixture puts them in a display list and runs it as a task, and
 * the tests then read the bytes and state left in gfx_machine. That machine is global, so
 * table-driven tests run SetUp again before each row. Tests that turn on deferred loads, the
 * source table or logging turn them off again at their end.
 */
#include "port/host/tmem.h"
#include "port/host/gfx_test_util.h"
#include "port/host/pool.h"
#include "port/host/port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Command words of the texture commands.
uint32_t texture_image_w0(int fmt, int siz, int width) { return 0xFD000000u | fmt << 21 | siz << 19 | (width - 1); }
uint32_t set_tile_w0(int fmt, int siz, int line, int tmem) { return 0xF5000000u | fmt << 21 | siz << 19 | line << 9 | tmem; }
// A load tile whose corners are given in quarter texels (fractions the load drops).
GfxCommand load_tile_quarters(int uls, int ult, int lrs, int lrt)
{
    // Each corner has 12 bits and is not masked: 1024 texels (4096 quarters) would run into the
    // next field. The 7 in the second word's top byte names the tile, the same one that run_at
    // sets up.
    return {0xF4000000u | (uint32_t)uls << 12 | (uint32_t)ult, 7u << 24 | (uint32_t)lrs << 12 | (uint32_t)lrt};
}
// Corners are inclusive, so columns 0 to 3 are four texels.
GfxCommand load_tile(int uls, int ult, int lrs, int lrt) { return load_tile_quarters(uls * 4, ult * 4, lrs * 4, lrt * 4); }
GfxCommand load_block(int uls, int ult, int lrs, int dxt)
{
    // Unlike a tile's corners, a block's texel numbers are whole, not quarters, and the last one
    // is included. The value dxt is added up once per word, and a word is exchanged while the sum
    // has bit 2048 set: with 1024 the sums are 0, 1024, 2048, 3072, so words 2 and 3 are
    // exchanged.
    return {0xF3000000u | (uint32_t)uls << 12 | (uint32_t)ult, 7u << 24 | (uint32_t)lrs << 12 | (uint32_t)dxt};
}
GfxCommand load_palette(int uls, int lrs)
{
    // Entry numbers sit in the same 12-bit fields as tile corners, with two fraction bits, hence
    // the shift by 2: entry 520 is stored as 2080.
    return {0xF0000000u | (uint32_t)(uls << 2) << 12, 7u << 24 | (uint32_t)(lrs << 2) << 12};
}

// Expected TMEM bytes from an address on.
struct Span {
    // A byte address, whereas the tmem fields of the commands count words of 8 bytes: word 511 is
    // address 4088.
    int address;
    std::vector<int> bytes;
};

// One row of the load test: the image and tile set up, the load run, and the bytes that must and
// must not have changed. The zero list works because each row starts from a TMEM of zeros.
struct LoadCase {
    const char *name;
    // The size is a code, 0 to 3 for 4, 8, 16 and 32 bits a texel; the width is in texels and sets
    // the distance between image rows.
    int siz, width;         // texture image
    int tmem, line;         // load tile 7
    GfxCommand load;
    std::vector<Span> expected;
    // Chosen next to the expected spans and in the gaps between rows, to catch a load that writes
    // too much or at the wrong place.
    std::vector<int> zero;  // addresses that stay 0
};

// Values are not cut to a byte, so from + count must not pass 256 when they are compared with
// TMEM.
std::vector<int> seq(int from, int count)
{
    std::vector<int> v;
    for (int i = 0; i < count; i++)
        v.push_back(from + i);
    return v;
}

// Source bytes: byte i of the image is (i x 7 + 3) AND 0xFF, except where a
// case counts up from 0, one more each 256 bytes (so that bytes 256 apart differ).
uint8_t pattern(int i, bool counting) { return counting ? (uint8_t)(i + (i >> 8)) : (uint8_t)(i * 7 + 3); }

// The image bytes as run lays them down without counting: from 0 they go 3, 10, 17. Since 7 is
// odd, 256 bytes in a row all differ.
std::vector<int> pattern_bytes(int from, int count)
{
    std::vector<int> v;
    for (int i = 0; i < count; i++)
        v.push_back(pattern(from + i, false));
    return v;
}

// Fixture that owns the source image and the way from a load command to a finished task. A test
// gives run the image's format, the tile's place and the load, then looks at gfx_machine.
class TmemTest : public ::testing::Test, public InGameMemory {
protected:
    // Googletest calls this once per test; loops over cases call it themselves so that bytes,
    // generations and counters of one case don't reach the next.
    void SetUp() override { gfx_test_start(); }

    // Runs a load into tile 7 from a texture image at `address`.
    static void run_at(uint64_t address, int siz, int width, int tmem, int line, GfxCommand load)
    {
        // The load takes its source from the image command and its destination from tile 7, so
        // both must come before it in the list.
        TestList l;
        l.add(texture_image_w0(0, siz, width), address)
            .add(set_tile_w0(0, siz, line, tmem), 7u << 24)
            .add(load.w0, load.w1)
            .end();
        gfx_run_task(l.address(), 0, 0, 1);
    }

    // Refills the whole image on each call, so several loads in one test read the same bytes as
    // long as they pass the same counting flag.
    void run(int siz, int width, int tmem, int line, GfxCommand load, bool counting)
    {
        for (int i = 0; i < (int)sizeof image; i++)
            image[i] = pattern(i, counting);
        run_at(host(image), siz, width, tmem, line, load);
    }

    // Must hold the furthest byte that a load given to run reads: palette entry 523 ends at byte
    // 1047.
    uint8_t image[2048];
};

// Follows source bytes to their TMEM addresses. In an odd tile row, or a block word that dxt
// marks, the two 4-byte halves of each 64-bit word trade places, so a byte lands at its address
// XOR 4. Addresses past 4095 wrap to 0, and a 32-bit texel is split, two bytes in each half of
// TMEM.
TEST_F(TmemTest, LoadsPlaceTheirBytes)
{
    // The image counts up, so below 256 an expected value is also its source offset: 0x0C at
    // address 8 came from image byte 12. Further on, each 256 bytes add one: column 520 holds (520
    // + 2) AND 0xFF = 10. A row of seven bytes on an odd line shows the exchange at work on a
    // partial word: bytes 16 to 19 go to 12 to 15, bytes 20 to 22 to 8 to 10, and 11 stays 0.
    const LoadCase cases[] = {
        {"load tile, 16-bit, two rows: the odd row's halves exchanged", 2, 4, 0, 1, load_tile(0, 0, 3, 1),
         {{0, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0C, 0x0D, 0x0E, 0x0F, 0x08, 0x09, 0x0A, 0x0B}}},
         {16, 17, 23}},
        {"load tile at tmem 4 with a line of 2 words", 2, 4, 4, 2, load_tile(0, 0, 3, 1),
         {{32, seq(0x00, 8)}, {48, {0x0C, 0x0D, 0x0E, 0x0F, 0x08, 0x09, 0x0A, 0x0B}}},
         {31, 40, 47, 56}},
        {"load tile, 8-bit row past the end wraps to the start", 1, 16, 511, 2, load_tile(0, 0, 15, 0),
         {{4088, seq(0x00, 8)}, {0, seq(0x08, 8)}},
         {8, 4087}},
        {"load block, dxt 0: no word exchanged", 2, 16, 0, 0, load_block(0, 0, 15, 0),
         {{0, seq(0x00, 32)}},
         {32}},
        {"load block, dxt 2048: every odd word exchanged", 2, 16, 0, 0, load_block(0, 0, 15, 2048),
         {{0, seq(0x00, 8)},
          {8, {0x0C, 0x0D, 0x0E, 0x0F, 0x08, 0x09, 0x0A, 0x0B}},
          {16, seq(0x10, 8)},
          {24, {0x1C, 0x1D, 0x1E, 0x1F, 0x18, 0x19, 0x1A, 0x1B}}},
         {32}},
        {"load block, dxt 1024: words 2 and 3 exchanged", 2, 16, 0, 0, load_block(0, 0, 15, 1024),
         {{0, seq(0x00, 16)},
          {16, {0x14, 0x15, 0x16, 0x17, 0x10, 0x11, 0x12, 0x13}},
          {24, {0x1C, 0x1D, 0x1E, 0x1F, 0x18, 0x19, 0x1A, 0x1B}}},
         {32}},
        {"load block, 8-bit from texel 4 of row 1", 1, 16, 2, 0, load_block(4, 1, 11, 0),
         {{16, seq(20, 8)}},
         {15, 24}},
        {"load block, 32-bit: red and green low, blue and alpha 2048 higher", 3, 4, 0, 0, load_block(0, 0, 3, 0),
         {{0, {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x0C, 0x0D}},
          {2048, {0x02, 0x03, 0x06, 0x07, 0x0A, 0x0B, 0x0E, 0x0F}}},
         {8, 2056}},
        {"load tile from an inner corner: columns 4-11 of rows 1 and 2", 1, 16, 0, 1, load_tile(4, 1, 11, 2),
         {{0, seq(20, 8)}, {8, {40, 41, 42, 43, 36, 37, 38, 39}}},
         {16}},
        {"load tile whose corners have fractions: they are dropped", 1, 16, 0, 1,
         load_tile_quarters(4 * 4 + 1, 1 * 4 + 1, 11 * 4 + 3, 2 * 4 + 3),
         {{0, seq(20, 8)}, {8, {40, 41, 42, 43, 36, 37, 38, 39}}},
         {16, 24}},
        {"load tile from column 520 of a row 1024 texels wide", 1, 1024, 0, 1, load_tile(520, 0, 527, 0),
         {{0, seq(10, 8)}},
         {8}},
        {"load tile, rows 512 and 513 of an image 2 texels wide", 1, 2, 0, 1, load_tile(0, 512, 1, 513),
         {{0, {4, 5}}, {12, {6, 7}}},
         {2, 8, 16}},
        {"load tile of one 8-bit texel a row", 1, 16, 0, 1, load_tile(3, 0, 3, 1),
         {{0, {3}}, {12, {19}}},
         {1, 8, 13}},
        {"load tile of seven 8-bit texels a row: no whole word", 1, 16, 0, 1, load_tile(0, 0, 6, 1),
         {{0, seq(0, 7)}, {8, {20, 21, 22}}, {12, {16, 17, 18, 19}}},
         {7, 11}},
        {"load block, 4-bit from texel 2050", 0, 16, 0, 0, load_block(2050, 0, 2065, 0),
         {{0, seq(5, 8)}},
         {8}},
        {"load tile, 8-bit, two rows of two words", 1, 16, 0, 2, load_tile(0, 0, 15, 1),
         {{0, seq(0, 16)}, {16, {20, 21, 22, 23, 16, 17, 18, 19, 28, 29, 30, 31, 24, 25, 26, 27}}},
         {32}},
        {"load block, 4-bit from texel 1 of row 2050 of an image a texel wide", 0, 1, 0, 0,
         load_block(1, 2050, 16, 0),
         {{0, seq(5, 8)}},
         {8}},
        {"load block of one 8-bit texel", 1, 16, 0, 0, load_block(3, 0, 3, 0),
         {{0, {3}}},
         {1}},
        {"load tile, 32-bit, a row of four texels", 3, 4, 0, 1, load_tile(0, 0, 3, 0),
         {{0, {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x0C, 0x0D}},
          {2048, {0x02, 0x03, 0x06, 0x07, 0x0A, 0x0B, 0x0E, 0x0F}}},
         {8, 2056}},
        {"load block, 32-bit, dxt 1024: words 2 and 3 (texels 4-7) exchanged", 3, 8, 0, 0, load_block(0, 0, 7, 1024),
         {{0, {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x0C, 0x0D, 0x18, 0x19, 0x1C, 0x1D, 0x10, 0x11, 0x14, 0x15}},
          {2048, {0x02, 0x03, 0x06, 0x07, 0x0A, 0x0B, 0x0E, 0x0F, 0x1A, 0x1B, 0x1E, 0x1F, 0x12, 0x13, 0x16, 0x17}}},
         {16, 2064}},
        {"load block, 8-bit, 15 texels, dxt 2048: the odd word's 7 bytes exchanged", 1, 16, 0, 0,
         load_block(0, 0, 14, 2048),
         {{0, seq(0, 8)}, {8, {12, 13, 14}}, {12, {8, 9, 10, 11}}},
         {11, 16}},
        {"load block, 8-bit, dxt 512: words 4-7 exchanged, 0-3 and 8-9 not", 1, 16, 0, 0,
         load_block(0, 0, 79, 512),
         {{0, seq(0, 32)},
          {32, {36, 37, 38, 39, 32, 33, 34, 35, 44, 45, 46, 47, 40, 41, 42, 43}},
          {48, {52, 53, 54, 55, 48, 49, 50, 51, 60, 61, 62, 63, 56, 57, 58, 59}},
          {64, seq(64, 16)}},
         {80}},
        {"load block from word 510, dxt 2048: the words past TMEM's end wrap, still exchanged", 1, 16, 510, 0,
         load_block(0, 0, 31, 2048),
         {{4080, seq(0, 8)},
          {4088, {12, 13, 14, 15, 8, 9, 10, 11}},
          {0, seq(16, 8)},
          {8, {28, 29, 30, 31, 24, 25, 26, 27}}},
         {16, 4079}},
        {"load tile, 16-bit rows of three words from word 508: the odd row wraps, exchanged", 2, 12, 508, 3,
         load_tile(0, 0, 11, 1),
         {{4064, seq(0, 24)},
          {4088, {28, 29, 30, 31, 24, 25, 26, 27}},
          {0, {36, 37, 38, 39, 32, 33, 34, 35, 44, 45, 46, 47, 40, 41, 42, 43}}},
         {16, 4063}},
        {"load tile, 8-bit odd row of four words exchanged word by word", 1, 32, 0, 4, load_tile(0, 0, 31, 1),
         {{0, seq(0, 32)},
          {32, {36, 37, 38, 39, 32, 33, 34, 35, 44, 45, 46, 47, 40, 41, 42, 43,
                52, 53, 54, 55, 48, 49, 50, 51, 60, 61, 62, 63, 56, 57, 58, 59}}},
         {64}},
        {"load tile, 32-bit, two rows", 3, 2, 0, 1, load_tile(0, 0, 1, 1),
         {{0, {0x00, 0x01, 0x04, 0x05}},
          {12, {0x08, 0x09, 0x0C, 0x0D}},
          {2048, {0x02, 0x03, 0x06, 0x07}},
          {2060, {0x0A, 0x0B, 0x0E, 0x0F}}},
         {4, 8, 11, 2052, 2056}},
    };
    for (const LoadCase &c : cases) {
        // Without a fresh start, the bytes of the row before would fail the zero checks.
        SetUp();
        run(c.siz, c.width, c.tmem, c.line, c.load, true);
        for (const Span &span : c.expected) {
            // Addresses run straight on here with no wrapping, so a load that passes TMEM's end is
            // written as two spans, one of them at 0.
            for (size_t i = 0; i < span.bytes.size(); i++)
                EXPECT_EQ(gfx_machine.tmem[span.address + i], span.bytes[i])
                    << c.name << ": TMEM byte " << span.address + i;
        }
        for (int a : c.zero)
            EXPECT_EQ(gfx_machine.tmem[a], 0) << c.name << ": TMEM byte " << a;
    }
}

// Palette entries are packed two bytes each from the tile's word on: word 448 is byte 3584, which
// leaves room for 256 entries. A longer load is cut off there instead of wrapping as texel loads
// do.
TEST_F(TmemTest, PalettesLoadIntoTheUpperHalfAndStopAtItsEnd)
{
    struct Case {
        // The tile's address in words, and the number of entries asked for.
        int tmem, entries;
        // The byte range that must be filled; fewer than two bytes an entry when the load is cut
        // off.
        int first, bytes;
    };
    const Case cases[] = {
        {256, 256, 2048, 512},
        {448, 256, 3584, 512},
        {448, 300, 3584, 512},  // stops at byte 4095, never wraps
        {256, 16, 2048, 32},
    };
    for (const Case &c : cases) {
        SetUp();
        // The last entry is included, hence the minus one.
        run(2, 256, c.tmem, 0, load_palette(0, c.entries - 1), false);
        std::vector<int> expected = pattern_bytes(0, c.bytes);
        for (int i = 0; i < c.bytes; i++)
            EXPECT_EQ(gfx_machine.tmem[c.first + i], expected[i]) << "tmem " << c.tmem << " byte " << i;
        // Had the 300-entry load wrapped, byte 0 would hold image byte 512, which is 3.
        EXPECT_EQ(gfx_machine.tmem[0], 0);
        EXPECT_EQ(gfx_machine.tmem[c.first - 1], 0);
        // For the loads that end exactly at 4096 there is no byte after them to look at.
        if (c.first + c.bytes < 4096) {
            EXPECT_EQ(gfx_machine.tmem[c.first + c.bytes], 0);
        }
    }
}

// The first entry chooses where reading starts, not where writing does: entry 2 is image byte 4
// and still lands at the tile's own address, 2048.
TEST_F(TmemTest, APaletteStartsAtItsFirstEntry)
{
    run(2, 256, 256, 0, load_palette(2, 3), false);
    EXPECT_EQ(gfx_machine.tmem[2048], pattern(4, false));
    EXPECT_EQ(gfx_machine.tmem[2051], pattern(7, false));
    EXPECT_EQ(gfx_machine.tmem[2052], 0);
}

// Equal first and last entries still load one entry, two bytes. The second part checks a start
// beyond entry 511.
TEST_F(TmemTest, APaletteOfOneEntryAndOneFromEntry520)
{
    run(2, 256, 256, 0, load_palette(2, 2), true);
    EXPECT_EQ(gfx_machine.tmem[2048], 4);
    EXPECT_EQ(gfx_machine.tmem[2049], 5);
    EXPECT_EQ(gfx_machine.tmem[2050], 0);
    SetUp();
    // Entry 520 is byte 1040 of the image.
    run(2, 256, 256, 0, load_palette(520, 523), true);
    // The counting image holds (1040 + 4) AND 0xFF = 20 at byte 1040.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(gfx_machine.tmem[2048 + i], 20 + i) << "byte " << i;
    EXPECT_EQ(gfx_machine.tmem[2056], 0);
}

// The table keeps, for each TMEM word, the image address a block load filled it from, or 0. A
// palette load must clear the entry of each word it touches, even partly, or a reader would be
// sent to bytes that TMEM no longer holds.
TEST_F(TmemTest, APaletteLoadForgetsTheSourcesOfTheWordsItWrites)
{
    tmem_set_source_table(true);
    // 64 texels of 16 bits are 16 words, 256 to 271, so every word checked below has a source
    // before the palettes come.
    run(2, 64, 256, 0, load_block(0, 0, 63, 0), true);
    // Four entries (one word) at word 257, five (two words) at 260, one at 264.
    run(2, 16, 257, 0, load_palette(0, 3), true);
    run(2, 16, 260, 0, load_palette(0, 4), true);
    run(2, 16, 264, 0, load_palette(0, 0), true);
    // Indexed by word minus 256. Five entries are 10 bytes, so they also touch word 261; the
    // single entry at 264 fills two of its 8 bytes and still clears the whole word's source.
    const bool forgotten[] = {false, true, false, false, true, true, false, false, true, false};
    for (int w = 256; w < 266; w++) {
        uint64_t expected = forgotten[w - 256] ? 0 : host(image) + 8 * (uint64_t)(w - 256);
        EXPECT_EQ(tmem_source(w), expected) << "word " << w;
    }
    tmem_set_source_table(false);
}

// A tile load also works as a set tile size: its corners are stored in the tile, in quarter
// texels. The TMEM generation goes up for the bytes written and the tile generation for the
// corners.
TEST_F(TmemTest, LoadTileSetsTheTileCornersAndBothGenerations)
{
    run(2, 4, 0, 1, load_tile(1, 2, 3, 5), true);
    const TileDescriptor &t = gfx_machine.state.tiles[7];
    EXPECT_EQ(t.uls, 4);
    EXPECT_EQ(t.ult, 8);
    EXPECT_EQ(t.lrs, 12);
    EXPECT_EQ(t.lrt, 20);
    EXPECT_EQ(gfx_machine.state.tmem_generation, 1);
    EXPECT_EQ(gfx_machine.state.tile_generation, 2);  // the set tile and the load
    EXPECT_EQ(tmem_counters().tiles, 1u);
}

// Each corner's two fraction bits are cleared (AND 0xFFC), whatever they were.
TEST_F(TmemTest, LoadTileClearsTheCornersFractions)
{
    // The fields hold 7, 9, 15 and 22, which AND 0xFFC turns into 4, 8, 12 and 20.
    const GfxCommand cmd = {0xF4000000u | (4u * 1 + 3) << 12 | (4u * 2 + 1),
                            7u << 24 | (4u * 3 + 3) << 12 | (4u * 5 + 2)};
    run(2, 4, 0, 1, cmd, true);
    const TileDescriptor &t = gfx_machine.state.tiles[7];
    EXPECT_EQ(t.uls, 4);
    EXPECT_EQ(t.ult, 8);
    EXPECT_EQ(t.lrs, 12);
    EXPECT_EQ(t.lrt, 20);
}

// A block load changes TMEM but not the tile, and a set tile size the other way round, so each
// moves one generation. The tile generation of 1 after the first run comes from its set tile
// command.
TEST_F(TmemTest, LoadBlockAndSetTileSizeMoveOnlyTheirGeneration)
{
    run(2, 16, 0, 0, load_block(0, 0, 3, 0), true);
    EXPECT_EQ(gfx_machine.state.tmem_generation, 1);
    EXPECT_EQ(gfx_machine.state.tile_generation, 1);
    TestList l;
    // Set tile size for tile 0: both lower corners are 0x03C, or 60 quarter texels.
    l.add(0xF2000000, 0x0003C03C).end();
    gfx_run_task(l.address(), 0, 0, 1);
    EXPECT_EQ(gfx_machine.state.tmem_generation, 1);
    EXPECT_EQ(gfx_machine.state.tile_generation, 2);
    EXPECT_EQ(gfx_machine.state.tiles[0].lrs, 60);
    EXPECT_EQ(gfx_machine.state.tiles[0].lrt, 60);
}

// The list sets no texture image, so the image is the null one left by the fresh start. The load
// must leave TMEM and the source table alone and print no complaint about reading past memory, yet
// still be counted.
TEST_F(TmemTest, ALoadFromANullImageCopiesNothingButCounts)
{
    struct Case {
        const char *name;
        GfxCommand load;
        // A pointer to member, so that one loop can check a different counter for each kind of
        // load.
        uint64_t TmemCounters::*counter;
    };
    const Case cases[] = {
        {"block", load_block(0, 0, 15, 0), &TmemCounters::blocks},
        {"tile", load_tile(0, 0, 3, 1), &TmemCounters::tiles},
        {"palette", load_palette(0, 15), &TmemCounters::palettes},
    };
    port_log_level = 2;
    for (const Case &c : cases) {
        SetUp();
        tmem_set_source_table(true);
        TestList l;
        l.add(set_tile_w0(0, 2, 1, 0), 7u << 24).add(c.load.w0, c.load.w1).end();
        // A value other than 0, so that a load which copied zeros would show as well. Byte 2048 is
        // watched too, as the start of the upper half.
        gfx_machine.tmem[0] = 0x5A;
        gfx_machine.tmem[2048] = 0x5A;
        ::testing::internal::CaptureStderr();
        gfx_run_task(l.address(), 0, 0, 1);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(gfx_machine.tmem[0], 0x5A) << c.name;
        EXPECT_EQ(gfx_machine.tmem[2048], 0x5A) << c.name;
        EXPECT_EQ(tmem_counters().*c.counter, 1u) << c.name;
        EXPECT_EQ(err.find("past the memory"), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(tmem_source(0), 0u) << c.name << ": a null image is no source";
        tmem_set_source_table(false);
    }
    port_log_level = 0;
}

// One texel to decode: the tile's fields, the TMEM bytes it depends on, its column and row, and
// the colour expected as red, green, blue and alpha.
struct FetchCase {
    const char *name;
    int fmt, siz, line, tmem, palette;
    // Selects the palette type: 0xC000 reads entries as intensity and alpha, while the rows with 0
    // read them as 5-5-5-1 colour.
    uint32_t othermode_h;
    std::vector<Span> bytes;  // TMEM contents
    int s, t;
    uint8_t rgba[4];
};

// Checks the single-texel fetch and the whole-tile decode against the same table, so the two can't
// drift apart.
TEST_F(TmemTest, TexelFetchExpandsEveryFormat)
{
    // Short channels are widened by repeating their bits: 4-bit 1 becomes 17, 3-bit 1 becomes 36,
    // 5-bit 1 becomes 8. A palette entry lies at 2048 + 2 x (16 x palette + index) for 4-bit
    // texels: palette 1, index 3 is byte 2086. On an odd row the address is XORed with 4: row 1 of
    // a one-word line starts at 8, so its first texel is read from 12.
    const FetchCase cases[] = {
        {"I4 high nibble 15", 4, 0, 0, 0, 0, 0, {{0, {0xF0}}}, 0, 0, {255, 255, 255, 255}},
        {"I4 low nibble 0", 4, 0, 0, 0, 0, 0, {{0, {0xF0}}}, 1, 0, {0, 0, 0, 0}},
        {"RGBA4 nibble 1", 0, 0, 0, 0, 0, 0, {{0, {0x01}}}, 1, 0, {17, 17, 17, 17}},
        {"IA4 15: full intensity, opaque", 3, 0, 0, 0, 0, 0, {{0, {0xF0}}}, 0, 0, {255, 255, 255, 255}},
        {"IA4 14: full intensity, clear", 3, 0, 0, 0, 0, 0, {{0, {0xE0}}}, 0, 0, {255, 255, 255, 0}},
        {"IA4 2: intensity 1 of 7", 3, 0, 0, 0, 0, 0, {{0, {0x02}}}, 1, 0, {36, 36, 36, 0}},
        {"IA4 1: black, opaque", 3, 0, 0, 0, 0, 0, {{0, {0x10}}}, 0, 0, {0, 0, 0, 255}},
        {"CI4 15 of palette 15", 2, 0, 0, 0, 15, 0, {{0, {0x0F}}, {2558, {0xFF, 0xFF}}}, 1, 0, {255, 255, 255, 255}},
        {"CI4 with an IA palette", 2, 0, 0, 0, 1, 0xC000, {{0, {0x30}}, {2086, {0x80, 0x40}}}, 0, 0, {128, 128, 128, 64}},
        {"IA8", 3, 1, 0, 0, 0, 0, {{3, {0xF1}}}, 3, 0, {255, 255, 255, 17}},
        {"I8", 4, 1, 0, 0, 0, 0, {{0, {0x80}}}, 0, 0, {128, 128, 128, 128}},
        {"CI8 255", 2, 1, 0, 0, 0, 0, {{0, {0xFF}}, {2558, {0xF8, 0x00}}}, 0, 0, {255, 0, 0, 0}},
        {"8-bit address wraps at 4096", 4, 1, 0, 511, 0, 0, {{2, {0x42}}}, 10, 0, {0x42, 0x42, 0x42, 0x42}},
        {"RGBA16 red, opaque", 0, 2, 0, 0, 0, 0, {{0, {0xF8, 0x01}}}, 0, 0, {255, 0, 0, 255}},
        {"RGBA16 green, clear", 0, 2, 0, 0, 0, 0, {{2, {0x07, 0xC0}}}, 1, 0, {0, 255, 0, 0}},
        {"RGBA16 blue", 0, 2, 0, 0, 0, 0, {{0, {0x00, 0x3E}}}, 0, 0, {0, 0, 255, 0}},
        {"RGBA16 channel value 1", 0, 2, 0, 0, 0, 0, {{0, {0x08, 0x43}}}, 0, 0, {8, 8, 8, 255}},
        {"RGBA16 on an odd row reads the exchanged half", 0, 2, 1, 0, 0, 0, {{12, {0xF8, 0x01}}}, 0, 1, {255, 0, 0, 255}},
        {"IA16", 3, 2, 0, 0, 0, 0, {{0, {0x7F, 0x80}}}, 0, 0, {0x7F, 0x7F, 0x7F, 0x80}},
        {"CI16 reads its first byte", 2, 2, 0, 0, 0, 0, {{0, {0x10, 0xAA}}, {2080, {0x07, 0xC1}}}, 0, 0, {0, 255, 0, 255}},
        {"RGBA32 split", 0, 3, 0, 0, 0, 0, {{2, {0x11, 0x22}}, {2050, {0x33, 0x44}}}, 1, 0, {0x11, 0x22, 0x33, 0x44}},
        {"RGBA32 on an odd row", 0, 3, 1, 0, 0, 0, {{14, {0x11, 0x22}}, {2062, {0x33, 0x44}}}, 1, 1, {0x11, 0x22, 0x33, 0x44}},
    };
    for (const FetchCase &c : cases) {
        SetUp();
        gfx_machine.state.othermode_h = c.othermode_h;
        TileDescriptor &t = gfx_machine.state.tiles[3];
        t.fmt = c.fmt;
        t.siz = c.siz;
        t.line = c.line;
        t.tmem = c.tmem;
        t.palette = c.palette;
        for (const Span &span : c.bytes) {
            for (size_t i = 0; i < span.bytes.size(); i++)
                gfx_machine.tmem[span.address + i] = (uint8_t)span.bytes[i];
        }
        uint8_t rgba[4];
        tmem_fetch_texel(3, c.s, c.t, rgba);
        // The smallest tile that contains the texel, which makes it the last one decoded; back()
        // below relies on this.
        std::vector<uint32_t> decoded((size_t)(c.s + 1) * (c.t + 1));
        tmem_decode_tile(3, c.s + 1, c.t + 1, decoded.data());
        uint32_t texel = decoded.back();
        for (int ch = 0; ch < 4; ch++) {
            EXPECT_EQ(rgba[ch], c.rgba[ch]) << c.name << ": channel " << ch;
            // Decoded texels are packed with red in the lowest byte and alpha in the highest.
            EXPECT_EQ((texel >> (8 * ch)) & 0xFF, c.rgba[ch]) << c.name << ": decoded channel " << ch;
        }
    }
}

// Random TMEM contents and a random tile over them: every size, format and
// palette, with lines and starts that wrap past TMEM's end.
struct RandomTile {
    uint32_t seed;
    int index, width, height;

    // A linear congruential generator, so a failing round comes out the same on every run. The
    // lowest 8 bits are dropped because they repeat after short periods. The range must not be 0.
    uint32_t next(uint32_t range)
    {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    }

    // Draws contents first, then the tile. The order of the draws is part of the sequence: adding
    // or moving one changes every tile after it. Call it after SetUp, which would otherwise undo
    // what it wrote.
    void make()
    {
        for (int i = 0; i < GFX_TMEM_SIZE; i++)
            gfx_machine.tmem[i] = (uint8_t)next(256);
        index = (int)next(8);
        TileDescriptor &t = gfx_machine.state.tiles[index];
        t.siz = (int)next(4);
        t.fmt = (int)next(5);
        t.line = (int)next(64);
        t.tmem = (int)next(512);
        t.palette = (int)next(16);
        // The added 1 keeps both sides from being 0, so there is at least one texel to compare.
        width = 1 + (int)next(80);
        height = 1 + (int)next(40);
    }

    // The first texel of a decode that differs from the texel fetch.
    testing::AssertionResult matches_fetch(const std::vector<uint32_t> &decoded) const
    {
        const TileDescriptor &t = gfx_machine.state.tiles[index];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                uint8_t rgba[4];
                tmem_fetch_texel(index, x, y, rgba);
                // Alpha is cast before the shift because 255 moved up by 24 bits doesn't fit a
                // signed int.
                uint32_t want = rgba[0] | rgba[1] << 8 | rgba[2] << 16 | (uint32_t)rgba[3] << 24;
                if (decoded[(size_t)y * width + x] != want)
                    return testing::AssertionFailure() << "siz " << t.siz << " fmt " << t.fmt << " at " << x << ","
                                                       << y << ": " << std::hex << decoded[(size_t)y * width + x]
                                                       << " against " << want;
            }
        }
        return testing::AssertionSuccess();
    }
};

// The whole-tile decode against the texel fetch, with either palette type.
TEST_F(TmemTest, TileDecodeEqualsTheTexelFetch)
{
    // Lives outside the loop, so its seed runs on and each round gets a new tile although the
    // machine is reset.
    RandomTile r = {12345, 0, 0, 0};
    for (int round = 0; round < 400; round++) {
        SetUp();
        r.make();
        gfx_machine.state.othermode_h = r.next(2) ? 0xC000u : 0x8000u;
        std::vector<uint32_t> decoded((size_t)r.width * r.height);
        tmem_decode_tile(r.index, r.width, r.height, decoded.data());
        ASSERT_TRUE(r.matches_fetch(decoded)) << "round " << round;
    }
}

// A tile decoded again after TMEM bytes or the palette type changed gives
// the new texels, and unchanged it gives the same ones: decodes are kept
// only for the very words they read.
TEST_F(TmemTest, TileDecodeAgainFollowsEveryChangeItReads)
{
    // The palette type stays fixed at first; changing it is one of the two things the test does
    // between decodes.
    RandomTile r = {777, 0, 0, 0};
    for (int round = 0; round < 300; round++) {
        SetUp();
        r.make();
        gfx_machine.state.othermode_h = 0x8000u;
        std::vector<uint32_t> first((size_t)r.width * r.height), again(first.size());
        tmem_decode_tile(r.index, r.width, r.height, first.data());
        // The same decode with nothing changed, which may be answered from a kept result.
        tmem_decode_tile(r.index, r.width, r.height, again.data());
        ASSERT_EQ(again, first) << "round " << round;
        // A changed byte in each TMEM half, or the other palette type.
        if (round % 5 == 0) {
            gfx_machine.state.othermode_h = 0xC000u;
        } else {
            // XOR with 1 to 255 always changes the byte. It may lie outside what the tile reads;
            // the comparison with the fetch holds in both cases. The upper half gets its own
            // change because palettes and the second half of 32-bit texels are read there.
            gfx_machine.tmem[r.next(GFX_TMEM_SIZE / 2)] ^= (uint8_t)(1 + r.next(255));
            gfx_machine.tmem[GFX_TMEM_SIZE / 2 + r.next(GFX_TMEM_SIZE / 2)] ^= (uint8_t)(1 + r.next(255));
        }
        tmem_decode_tile(r.index, r.width, r.height, again.data());
        ASSERT_TRUE(r.matches_fetch(again)) << "round " << round;
    }
}

// Loading exchanges the halves of row 1 and fetching exchanges them back, so the texels come out
// in image order: texel 0 of row 1 is image bytes 8 and 9, though they lie at TMEM bytes 12 and
// 13.
TEST_F(TmemTest, TexelFetchUndoesTheLoadTileExchange)
{
    run(2, 4, 0, 1, load_tile(0, 0, 3, 1), true);
    TileDescriptor &t = gfx_machine.state.tiles[7];
    t.fmt = 3;  // intensity-alpha: the two bytes as they were in the image
    for (int s = 0; s < 4; s++) {
        uint8_t rgba[4];
        tmem_fetch_texel(7, s, 1, rgba);
        EXPECT_EQ(rgba[0], 8 + 2 * s);
        EXPECT_EQ(rgba[3], 9 + 2 * s);
    }
}

// Queues loads with loads deferred: each a block of 16-bit texels from
// `image` + `from` bytes to TMEM word `word`, `words` words long.
void queue_block(const uint8_t *image, int from, int word, int words)
{
    // Sets the state and calls the command's handler directly, with no display list, so the queue
    // can be looked at between loads.
    GfxState &s = gfx_machine.state;
    s.texture_image = host(image + from);
    s.texture_size = 2;
    s.texture_width = 1024;
    s.tiles[7].tmem = word;
    // The zero first word means texel 0, row 0. Four 16-bit texels fill a word, so 4 words end at
    // texel 15; dxt is 0, so no halves are exchanged.
    gfx_cmd_load_block(0, 7u << 24 | (uint32_t)(words * 4 - 1) << 12);
}

// A read must run the queued loads that write its words, and earlier loads that overlap those, in
// their queued order. Others may stay queued.
TEST_F(TmemTest, AReadRunsOnlyTheQueuedLoadsItDependsOn)
{
    static uint8_t image[256];
    for (int i = 0; i < 256; i++)
        image[i] = (uint8_t)i;
    tmem_set_deferred(true);
    queue_block(image, 0, 0, 4);    // A: words 0-3, bytes 0x00..
    queue_block(image, 64, 2, 4);   // B: words 2-5, bytes 0x40..
    queue_block(image, 128, 10, 1); // C: word 10
    ASSERT_EQ(tmem_queue_count(), 3);
    EXPECT_EQ(gfx_machine.tmem[0], 0);

    // The arguments are a byte address and a byte count. B writes the word asked for and shares
    // words 2 and 3 with A; if A ran later it would overwrite B's bytes there.
    tmem_flush_for_read(32, 8);  // word 4: B, and A under it
    EXPECT_EQ(tmem_queue_count(), 1);
    // C was queued third and is now entry 0: the entries left move up.
    EXPECT_EQ(tmem_queue_entry(0)->tile_tmem, 10);
    EXPECT_EQ(gfx_machine.tmem[0], 0x00);
    // Word 2 is written by both loads: A would leave 0x10 here, B leaves 0x40.
    EXPECT_EQ(gfx_machine.tmem[16], 0x40);  // B ran after A
    EXPECT_EQ(gfx_machine.tmem[80], 0);
    EXPECT_EQ(tmem_counters().from_queue, 2u);

    tmem_flush_for_read(0, 8);  // nothing queued there
    EXPECT_EQ(tmem_queue_count(), 1);

    tmem_flush_all();
    EXPECT_EQ(tmem_queue_count(), 0);
    EXPECT_EQ(gfx_machine.tmem[80], 0x80);
    EXPECT_EQ(tmem_counters().from_queue, 3u);
    tmem_set_deferred(false);
}

// Each queue entry has a mask of the 512 TMEM words, in which word w is bit w mod 64 of element w
// / 64. A read finds the loads it depends on through these, so a mask may name too many words but
// not too few.
TEST_F(TmemTest, QueuedLoadsMarkTheWordsTheyMayWrite)
{
    static uint8_t image[64];
    GfxState &s = gfx_machine.state;
    tmem_set_deferred(true);
    s.texture_image = host(image);
    s.texture_size = 2;
    s.texture_width = 4;
    s.tiles[7] = {};
    s.tiles[7].tmem = 510;
    s.tiles[7].line = 1;
    GfxCommand tile = load_tile(0, 0, 3, 3);  // 4 rows of 8 bytes from word 510, wrapping
    gfx_cmd_load_tile((uint32_t)tile.w0, (uint32_t)tile.w1);
    s.tiles[7].tmem = 448;
    GfxCommand palette = load_palette(0, 15);  // 16 entries: 4 words
    gfx_cmd_load_palette((uint32_t)palette.w0, (uint32_t)palette.w1);
    s.texture_size = 3;
    s.tiles[7].tmem = 0;
    // A single texel, yet the whole mask is expected.
    gfx_cmd_load_block(0, 7u << 24);  // 32-bit: every word
    ASSERT_EQ(tmem_queue_count(), 3);
    const uint64_t *m0 = tmem_queue_entry(0)->mask;
    // Words 510 and 511 are bits 62 and 63 of the last element; the other two rows wrap to words 0
    // and 1.
    EXPECT_EQ(m0[7], 3ull << 62);
    EXPECT_EQ(m0[0], 3ull);
    EXPECT_EQ(m0[1], 0ull);
    const uint64_t *m1 = tmem_queue_entry(1)->mask;
    // Word 448 is 7 x 64, so the palette's four words are the lowest bits of element 7.
    EXPECT_EQ(m1[7], 0xFull);
    EXPECT_EQ(m1[6], 0ull);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(tmem_queue_entry(2)->mask[i], ~0ull);
    // Drops the queued loads without running them.
    tmem_queue_clear();
    tmem_set_deferred(false);
}

// Puts images against the end of the pool. A load whose last byte just fits is done; one that
// needs a byte more is refused whole, with a message, and copies nothing.
TEST_F(TmemTest, ALoadReadsToItsMemorysEndAndNoFurther)
{
    uint8_t *pool_end = pool_start() + PORT_POOL_SIZE;
    struct Case {
        const char *name;
        int siz, width;
        GfxCommand load;
        // Places the image: pool_end minus this is its address.
        int bytes_left;  // from the image to the pool's end
        bool loaded;
    };
    // The bytes read, from the image's start (an image lies on an even
    // address): 8-bit rows 1-2 of 16 from column 4 end 44 bytes in, from
    // column 5 45 in; one such row 28 and 29 in; an 8-bit block of 8
    // texels from texel 4 (5) of row 1 28 (29) in; palette entries 2-5 12 in.
    const Case cases[] = {
        {"tile, two rows from column 4", 1, 16, load_tile(4, 1, 11, 2), 44, true},
        {"tile, two rows from column 5", 1, 16, load_tile(5, 1, 12, 2), 44, false},
        {"tile, one row from column 4", 1, 16, load_tile(4, 1, 11, 1), 28, true},
        {"tile, one row from column 5", 1, 16, load_tile(5, 1, 12, 1), 28, false},
        {"block from texel 4", 1, 16, load_block(4, 1, 11, 0), 28, true},
        {"block from texel 5", 1, 16, load_block(5, 1, 12, 0), 28, false},
        {"palette", 2, 16, load_palette(2, 5), 12, true},
        {"palette", 2, 16, load_palette(2, 5), 10, false},
    };
    port_log_level = 2;
    for (const Case &c : cases) {
        SetUp();
        // A marker that covers the longest image here, 44 bytes. TMEM starts without it, so any
        // 0xA5 found there afterwards was copied by the load.
        std::memset(pool_end - 64, 0xA5, 64);
        ::testing::internal::CaptureStderr();
        run_at(host(pool_end - c.bytes_left), c.siz, c.width, 0, 1, c.load);
        std::string err = ::testing::internal::GetCapturedStderr();
        int written = 0;
        for (int i = 0; i < GFX_TMEM_SIZE; i++)
            written += gfx_machine.tmem[i] == 0xA5;
        EXPECT_EQ(written > 0, c.loaded) << c.name << ", " << c.bytes_left << " bytes left: " << err;
        EXPECT_EQ(err.find("past the memory its image lies in") != std::string::npos, !c.loaded)
            << c.name << ", " << c.bytes_left << " bytes left: " << err;
    }
    port_log_level = 0;
}

// A tile load clears the sources of the words in its rows and leaves its neighbours' alone.
TEST_F(TmemTest, TheSourceTableForgetsTheWordsATileLoadWrites)
{
    tmem_set_source_table(true);
    // 32 texels of 16 bits fill 8 words, 4 to 11.
    run(2, 16, 4, 0, load_block(0, 0, 31, 0), true);
    for (int w = 4; w < 12; w++)
        EXPECT_EQ(tmem_source(w), host(image) + 8 * (uint64_t)(w - 4)) << "word " << w;
    // One row of one word from row 2, then two rows from word 6.
    run(2, 4, 4, 1, load_tile(0, 2, 3, 2), true);
    EXPECT_EQ(tmem_source(4), 0u);
    EXPECT_EQ(tmem_source(5), host(image) + 8);
    // Two rows, one word apart, write words 6 and 7; words 5 and 8 on either side keep their
    // sources.
    run(2, 4, 6, 1, load_tile(0, 2, 3, 3), true);
    EXPECT_EQ(tmem_source(5), host(image) + 8);
    EXPECT_EQ(tmem_source(6), 0u);
    EXPECT_EQ(tmem_source(7), 0u);
    EXPECT_EQ(tmem_source(8), host(image) + 32);
    tmem_set_source_table(false);
}

// A block load records a source for each word it touches, 8 image bytes apart, including a last
// word it fills only partly.
TEST_F(TmemTest, TheSourceTableFollowsBlockLoads)
{
    tmem_set_source_table(true);
    run(2, 16, 4, 0, load_block(0, 0, 7, 0), true);
    EXPECT_EQ(tmem_source(4), host(image));
    EXPECT_EQ(tmem_source(5), host(image) + 8);
    EXPECT_EQ(tmem_source(6), 0u);
    run(2, 4, 4, 1, load_tile(0, 0, 3, 1), true);
    EXPECT_EQ(tmem_source(4), 0u);
    EXPECT_EQ(tmem_source(5), 0u);
    // Nine bytes reach into a second word.
    run(1, 16, 20, 0, load_block(0, 0, 8, 0), true);
    EXPECT_EQ(tmem_source(20), host(image));
    EXPECT_EQ(tmem_source(21), host(image) + 8);
    EXPECT_EQ(tmem_source(22), 0u);
    tmem_set_source_table(false);
}

}  // namespace
