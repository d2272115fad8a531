// The software renderer's stages, each against values worked out by hand
// from the pipeline's rules.
#include "port/host/gfx_sw.h"

#include "port/host/gfx.h"
#include "port/host/gfx_wide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The image itself starts as zeros, so this non-zero value marks the bytes that no draw may
// change; guard_intact compares the tail of the buffer with it.
constexpr uint8_t GUARD = 0xEE;

// Raw combiner fields of one cycle: colour a, b, c, d, alpha a, b, c, d.
struct Fields {
    uint32_t f[8];
};

// Field values used below.
enum : uint32_t {
    // Each operand slot has its own numbering, so equal numbers can mean different inputs: 7 is
    // the noise in the colour a slot but zero in colour d. The zero of a slot follows its width,
    // 15 in the 4-bit colour a and b, 31 in the 5-bit colour c and 7 in the 3-bit slots. FA_LOD is
    // 0 in the alpha c slot, while 0 in alpha a is the combined value.
    F_COMBINED = 0, F_T0 = 1, F_T1 = 2, F_PRIM = 3, F_SHADE = 4, F_ENV = 5, F_ONE = 6, F_NOISE = 7,
    F_ZERO_A = 15, F_ZERO_B = 15, F_ZERO_C = 31, F_ZERO_D = 7, F_LOD_C = 13,
    FA_LOD = 0, FA_ZERO = 7,
};

void set_combine(const Fields &c1, const Fields &c2)
{
    // The values are shifted into place without masking, so one too wide for its slot would spill
    // into its neighbour. With pass(F_T0, F_ONE) as the first cycle, its share is 0xFFFE00 of the
    // high word (15, 31, 7, 7) and 0xF000FC00 of the low word (15, 1, 7, 6).
    const uint32_t *a = c1.f, *b = c2.f;
    GfxState &s = gfx_machine.state;
    s.combine_high = a[0] << 20 | a[2] << 15 | a[4] << 12 | a[6] << 9 | b[0] << 5 | b[2];
    s.combine_low = a[1] << 28 | b[1] << 24 | b[4] << 21 | b[6] << 18 | a[3] << 15 | a[5] << 12 | a[7] << 9 |
                    b[3] << 6 | b[5] << 3 | b[7];
}

// (0 - 0) x 0 + d on colour and alpha: passes an input through.
Fields pass(uint32_t color, uint32_t alpha)
{
    // Colour needs a different zero in each of its three leading slots, while alpha uses 7 in all
    // of them. With the product gone, only the d operand reaches the output, so a test can choose
    // one input and read it back.
    return {{F_ZERO_A, F_ZERO_B, F_ZERO_C, color, FA_ZERO, FA_ZERO, FA_ZERO, alpha}};
}

// Replaces bits 20 and 21 alone: 0 is one cycle, 1 is two cycles and 2 is copy. The other bits
// stay, among them the level of detail bit that level_tiles sets. Fill mode is not chosen here,
// since gfx_sw_fill_rect takes its cycle type as an argument.
void set_cycle_type(int type)
{
    GfxState &s = gfx_machine.state;
    s.othermode_h = (s.othermode_h & ~(3u << 20)) | (uint32_t)type << 20;
}

// Blender selectors of one cycle: first colour, first factor, second colour,
// second factor.
uint32_t blender(int cycle, int p, int a, int m, int b)
{
    // The two cycles interleave: each selector is two bits wide, and the first cycle's pair sits
    // just above the second's. For example blender(0, 1, 3, 0, 3) is 1 << 30 | 3 << 26 | 3 << 18,
    // or 0x4C0C0000. Selectors of both cycles can therefore be joined with a plain or, as can the
    // mode bits below 16.
    int shift = cycle == 0 ? 2 : 0;
    return (uint32_t)p << (28 + shift) | (uint32_t)a << (24 + shift) | (uint32_t)m << (20 + shift) |
           (uint32_t)b << (16 + shift);
}

// An 8-bit intensity tile of `line` words a row, t clamped.
TileDescriptor intensity_tile(int line)
{
    // Fields not set here are 0, so the lower corner is 0 too and the clamp sends every t to row 0
    // until a test sets lrt.
    TileDescriptor t = {};
    t.fmt = 4;
    t.siz = 1;
    t.line = line;
    t.cmt = 2;
    return t;
}

// Owns the picture that the renderer draws into and points the global graphics state at it. The
// state outlives each test, so SetUp resets it and then installs a 320-pixel, 16-bit image. Tests
// change the image through set_image, adjust gfx_machine.state, draw, and read the bytes back with
// pixel or pixel16.
class GfxSwTest : public ::testing::Test {
protected:
    // The graphics state holds a raw pointer into this vector, so it may be resized only in
    // set_image, which stores the new address afterwards.
    std::vector<uint8_t> memory;
    // Shape of the current image, pixels a row and bytes a pixel. The pixel readers and
    // guard_intact compute offsets from these, so they must change together with the memory.
    int width = 0, bytes = 0;

    void SetUp() override
    {
        gfx_reset();
        gfx_wide_reset();
        gfx_sw_reset();
        // The pixel rules on one thread; the threads draw the same pixels
        // (gfx_sw_threads_test).
        gfx_sw_set_threads(1);
        gfx_backend_set(&gfx_sw_backend);
        // Comes after the resets because it writes the colour image and scissor into the state
        // they act on.
        set_image(320, 2);
    }

    // The thread count is a setting of the renderer and not of the fixture, so the single thread
    // asked for in SetUp is given up here and does not carry over into other tests.
    void TearDown() override { gfx_sw_set_threads(0); }

    // A colour image of `w` pixels a row and 240 rows, followed by guard bytes.
    void set_image(int w, int size)
    {
        width = w;
        // Size code 1 is one byte a pixel, 3 is four bytes, and anything else counts as 16-bit.
        bytes = size == 1 ? 1 : size == 3 ? 4 : 2;
        // The whole buffer is filled with the guard value first and the picture part is zeroed
        // next, which leaves exactly the last 4096 bytes as guard. The assignment may move the
        // storage, so the address is taken only after it.
        memory.assign((size_t)w * 240 * bytes + 4096, GUARD);
        std::memset(memory.data(), 0, (size_t)w * 240 * bytes);
        GfxState &s = gfx_machine.state;
        s.color_image = (uint64_t)(uintptr_t)memory.data();
        s.color_size = size;
        s.color_width = w;
        // The scissor goes back to 320 x 240 whatever the image's width, so a test that wants
        // another scissor must set it after this call.
        s.scissor[0] = 0;
        s.scissor[1] = 0;
        s.scissor[2] = 320;
        s.scissor[3] = 240;
        // Has to come last, when the address, size and width of the new image are all in the
        // state.
        gfx_wide_select_target();
    }

    // Tiles 0-3 are 8 x 8 intensity textures of one value each (40, 80, 120,
    // 160) on a 32-bit image with LOD on; the colour is (t1 - t0) x lod
    // fraction + t0 and the alpha the LOD fraction.
    void level_tiles()
    {
        // Each texture fills 64 bytes, eight rows of one 8-byte word. The fill below counts in
        // bytes (64 k) while the tile's tmem field counts in words (8 k). As all texels of a tile
        // are equal, a result depends on the tiles and fraction chosen and not on the coordinates.
        const uint8_t values[4] = {40, 80, 120, 160};
        for (int k = 0; k < 4; k++) {
            std::memset(gfx_machine.tmem + 64 * k, values[k], 64);
            TileDescriptor t = intensity_tile(1);
            t.tmem = 8 * k;
            t.masks = t.maskt = 3;
            gfx_machine.state.tiles[k] = t;
        }
        // This starts a fresh black image with the full scissor. Together with the mode and
        // combiner set below it, it lets a test call the function again for each case and undo
        // what the case before changed.
        set_image(320, 3);
        set_cycle_type(0);
        GfxState &s = gfx_machine.state;
        s.othermode_h |= 1u << 16;
        s.texture_on = 1;
        s.texture_tile = 0;
        set_combine({{F_T1, F_T0, F_LOD_C, F_T0, F_ONE, FA_ZERO, FA_LOD, FA_ZERO}},
                    {{F_T1, F_T0, F_LOD_C, F_T0, F_ONE, FA_ZERO, FA_LOD, FA_ZERO}});
    }

    const uint8_t *pixel(int x, int y) const { return memory.data() + ((size_t)y * width + x) * bytes; }
    // Pixels are stored high byte first, so the value is put together by hand and does not depend
    // on the host's byte order.
    uint32_t pixel16(int x, int y) const { return (uint32_t)pixel(x, y)[0] << 8 | pixel(x, y)[1]; }

    // Scans from the end of row 239 to the end of the buffer, so it finds writes below the
    // picture.
    bool guard_intact() const
    {
        for (size_t i = (size_t)width * 240 * bytes; i < memory.size(); i++) {
            if (memory[i] != GUARD)
                return false;
        }
        return true;
    }
};

// ---- Sampler ------------------------------------------------------------

// One row of 64 8-bit intensity texels whose value is their index.
void index_texture()
{
    // 64 one-byte texels are eight words, which is why the tiles that read this row use a line of
    // 8.
    for (int i = 0; i < 64; i++)
        gfx_machine.tmem[i] = (uint8_t)i;
}

struct CoordCase {
    const char *name;
    // uls and lrs are in quarter texels, so 63 * 4 is texel 63 and a uls of 8 moves the origin by
    // two texels. In cms, 1 is mirror and 2 is clamp.
    int cms, masks, shifts, uls, lrs;
    float s;
    int expected;
};

// The coordinate is floored before masking and mirroring. With mask 5 and mirror, 33 is 32 + 1;
// bit 5 is set, so the index is 31 - 1 = 30. With mask 3, -1.5 floors to -2, whose low bits are 6;
// mirrored, the bit above the mask is set and 7 - 6 gives 1. Shifts up to 10 divide by a power of
// two, while 11 to 15 multiply by 2^(16 - shift), so shift 11 turns 0.25 into 8.
const CoordCase coord_cases[] = {
    {"mask 5 with mirror reads texel 30 at index 33", 1, 5, 0, 0, 63 * 4, 33.5f, 30},
    {"mask 5 without mirror wraps", 0, 5, 0, 0, 63 * 4, 33.5f, 1},
    {"mask 0 without clamp still clamps high", 0, 0, 0, 0, 7 * 4, 12.5f, 7},
    {"mask 0 without clamp still clamps low", 0, 0, 0, 0, 7 * 4, -3.5f, 0},
    {"clamp before the mask", 2, 5, 0, 0, 7 * 4, 12.5f, 7},
    {"negative index wraps", 0, 3, 0, 0, 63 * 4, -1.5f, 6},
    {"negative index mirrors", 1, 3, 0, 0, 63 * 4, -1.5f, 1},
    {"mirror bit set", 1, 3, 0, 0, 63 * 4, 9.5f, 6},
    {"shift 1 halves", 0, 0, 1, 0, 63 * 4, 20.5f, 10},
    {"shift 15 doubles", 0, 0, 15, 0, 63 * 4, 5.5f, 11},
    {"shift 10 divides by 1024", 0, 0, 10, 0, 63 * 4, 10240.5f, 10},
    {"shift 11 multiplies by 32", 0, 0, 11, 0, 63 * 4, 0.25f, 8},
    {"the tile's corner moves the origin", 0, 0, 0, 8, 63 * 4, 5.5f, 3},
    {"huge coordinates clamp high", 0, 0, 0, 0, 7 * 4, 1e20f, 7},
    {"huge negative coordinates clamp low", 0, 0, 0, 0, 7 * 4, -1e20f, 0},
    {"NaN reads index 0", 0, 5, 0, 0, 63 * 4, NAN, 0},
};

TEST_F(GfxSwTest, PointSamplingAppliesShiftClampMaskAndMirror)
{
    index_texture();
    for (const CoordCase &c : coord_cases) {
        TileDescriptor t = intensity_tile(8);
        t.cms = c.cms;
        t.masks = c.masks;
        t.shifts = c.shifts;
        t.uls = c.uls;
        t.lrs = c.lrs;
        gfx_machine.state.tiles[3] = t;
        uint8_t out[4];
        // Tile numbers wrap at 8, so 3 + 8 must read the descriptor stored in tile 3.
        gfx_sw_sample(3 + 8, c.s, 0.25f, 0, out);
        // An intensity texel gives the same value to colour and alpha, so both are compared with
        // the index.
        EXPECT_EQ(out[0], c.expected) << c.name;
        EXPECT_EQ(out[3], c.expected) << c.name;
    }
}

// A 2 x 2 intensity texture: T00 10, T10 110, T01 210, T11 50 (the second row
// with its word halves swapped, as loads leave odd rows).
void two_by_two()
{
    gfx_machine.tmem[0] = 10;
    gfx_machine.tmem[1] = 110;
    // Row 1 starts at byte 8, as the line is one word. Exchanging the halves of that word moves
    // byte 8 to 12 and byte 9 to 13.
    gfx_machine.tmem[8 ^ 4] = 210;
    gfx_machine.tmem[9 ^ 4] = 50;
    TileDescriptor t = intensity_tile(1);
    // Clamping on both axes at texel 1 (4 quarter texels) makes the filters read the edge texel
    // again where their neighbour would lie outside.
    t.cms = t.cmt = 2;
    t.lrs = t.lrt = 4;
    gfx_machine.state.tiles[0] = t;
}

struct FilterCase {
    const char *name;
    int filter;
    float s, t;
    int expected;
};

const FilterCase filter_cases[] = {
    {"point takes the texel below", 0, 0.9f, 0.9f, 10},
    {"three-point at 0.5/0.5 takes the T11 side", 1, 0.5f, 0.5f, 160},
    {"three-point below the diagonal uses T00", 1, 0.25f, 0.5f, 135},
    {"three-point above the diagonal uses T11", 1, 0.75f, 0.5f, 120},
    {"three-point past the last column clamps", 1, 1.5f, 0.0f, 110},
    {"bilinear", 2, 0.25f, 0.75f, 136},
    {"bilinear fractions are whole 32nds", 2, 0.3f, 0.0f, 38},
    {"bilinear rounds half up", 2, 0.15625f, 0.0f, 26},
    {"three-point with a huge s clamps it, fraction 0", 1, 1e20f, 0.25f, 95},
    {"three-point with a huge t clamps it, fraction 0", 1, 0.25f, 1e20f, 170},
    {"bilinear with a huge negative s clamps it low", 2, -1e20f, 0.25f, 60},
    {"three-point at a NaN coordinate reads 0", 1, NAN, 0.25f, 0},
    {"bilinear at a NaN coordinate reads 0", 2, 0.25f, NAN, 0},
};

TEST_F(GfxSwTest, FilteredSamplingFollowsTheFilterRules)
{
    two_by_two();
    for (const FilterCase &c : filter_cases) {
        uint8_t out[4];
        gfx_sw_sample(0, c.s, c.t, c.filter, out);
        EXPECT_EQ(out[0], c.expected) << c.name;
    }
}

TEST_F(GfxSwTest, DecodedTexturesFollowTmemChanges)
{
    two_by_two();
    // Enough triangles' worth of fetches to have the tile decoded, then a
    // change of TMEM must show at once.
    float flat[4] = {0, 0, 0, 255};
    // Texel 0 goes straight to the colour and the target has 8 bits, so the first byte of a pixel
    // is the texel itself.
    GfxState &s = gfx_machine.state;
    s.texture_on = 1;
    set_combine(pass(F_T0, F_ONE), pass(F_T0, F_ONE));
    set_image(320, 1);
    // Vertex fields are x, y, z, q, s, t, red, green, blue and alpha. All s and t are 0 here, so
    // each pixel of the triangle reads T00.
    GfxSwVertex a = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, b = {40, 0, 0, 1, 0, 0, 0, 0, 0, 0}, c = {0, 40, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 3; i++)
        gfx_sw_triangle(&a, &b, &c, flat);
    EXPECT_EQ(pixel(1, 1)[0], 10);
    // The byte is changed directly, with no call that announces it, so a decoded copy of the tile
    // must not be used again without noticing the new contents.
    gfx_machine.tmem[0] = 77;
    gfx_sw_triangle(&a, &b, &c, flat);
    EXPECT_EQ(pixel(1, 1)[0], 77);
    uint8_t out[4];
    gfx_sw_sample(0, 0.0f, 0.0f, 0, out);
    EXPECT_EQ(out[0], 77);
}

// ---- Combiner -----------------------------------------------------------

GfxSwPixel pixel_inputs(float shade, uint8_t texel0, uint8_t texel1, float lod = 255.0f)
{
    // All four lanes get the same value, so one expected number serves colour and alpha. A lod of
    // 255 is a fraction of 1, because the combiner divides its product by 255.
    GfxSwPixel p = {{shade, shade, shade, shade}, {texel0, texel0, texel0, texel0}, {texel1, texel1, texel1, texel1}, lod};
    return p;
}

TEST_F(GfxSwTest, CombinerComputesClampsAndTreatsNanAsZero)
{
    struct Case {
        const char *name;
        Fields c1;
        GfxSwPixel in;
        float expected;
    };
    // Each case repeats its colour formula in the alpha fields, which lets one expected value hold
    // for all four lanes. The clamped cases go well past the range: 255 x 255 / 255 + 100 = 355
    // becomes 255, and 0 - 100 becomes 0. In the last one, (200 - 100) x 127.5 / 255 + 100 = 150.
    const Case cases[] = {
        {"texel times shade", {{F_T0, F_ZERO_B, F_SHADE, F_ZERO_D, F_T0, FA_ZERO, F_SHADE, FA_ZERO}},
         pixel_inputs(128, 200, 0), 25600.0f / 255.0f},
        {"above 255 clamps", {{F_ONE, F_ZERO_B, F_LOD_C, F_SHADE, F_ONE, FA_ZERO, FA_LOD, F_SHADE}},
         pixel_inputs(100, 0, 0), 255},
        {"below 0 clamps", {{F_ZERO_A, F_SHADE, F_LOD_C, F_ZERO_D, FA_ZERO, F_SHADE, FA_LOD, FA_ZERO}},
         pixel_inputs(100, 0, 0), 0},
        {"NaN reads as 0", {{F_SHADE, F_ZERO_B, F_LOD_C, F_ZERO_D, F_SHADE, FA_ZERO, FA_LOD, FA_ZERO}},
         pixel_inputs(NAN, 0, 0), 0},
        {"(t1 - t0) x lod + t0", {{F_T1, F_T0, F_LOD_C, F_T0, F_T1, F_T0, FA_LOD, F_T0}},
         pixel_inputs(0, 100, 200, 127.5f), 150},
    };
    set_cycle_type(0);
    for (const Case &c : cases) {
        set_combine(c.c1, c.c1);
        float out[4];
        gfx_sw_combine(&c.in, out);
        for (int k = 0; k < 4; k++)
            EXPECT_FLOAT_EQ(out[k], c.expected) << c.name << " lane " << k;
    }
}

TEST_F(GfxSwTest, CombinerKeepsColourAndAlphaApart)
{
    GfxState &s = gfx_machine.state;
    // All eight bytes differ, so a lane taken from the wrong colour or the wrong channel shows.
    const uint8_t prim[4] = {10, 20, 30, 40}, env[4] = {50, 60, 70, 80};
    std::memcpy(s.prim_color, prim, 4);
    std::memcpy(s.env_color, env, 4);
    set_cycle_type(0);
    set_combine(pass(F_PRIM, F_ENV), pass(F_PRIM, F_ENV));
    GfxSwPixel in = pixel_inputs(0, 0, 0);
    float out[4];
    gfx_sw_combine(&in, out);
    EXPECT_FLOAT_EQ(out[0], 10);
    EXPECT_FLOAT_EQ(out[1], 20);
    EXPECT_FLOAT_EQ(out[2], 30);
    // Alpha comes from its own selector: the environment's 80, not the 40 of the primitive colour
    // that supplies the other lanes.
    EXPECT_FLOAT_EQ(out[3], 80);
}

TEST_F(GfxSwTest, TwoCyclesChainAndSwapTheTexels)
{
    GfxState &s = gfx_machine.state;
    const uint8_t env[4] = {51, 51, 51, 51};
    std::memcpy(s.env_color, env, 4);
    set_cycle_type(1);
    // Cycle 1: texel 1 (which is texel 1); cycle 2: combined x env.
    Fields c2 = {{F_COMBINED, F_ZERO_B, F_ENV, F_ZERO_D, F_COMBINED, FA_ZERO, F_ENV, FA_ZERO}};
    // The first cycle yields 200 and the second multiplies it by 51 / 255, giving 40.
    set_combine(pass(F_T1, F_T1), c2);
    GfxSwPixel in = pixel_inputs(0, 100, 200);
    float out[4];
    gfx_sw_combine(&in, out);
    EXPECT_FLOAT_EQ(out[0], 200.0f * 51.0f / 255.0f);
    // In cycle 2, "texel 0" reads texel 1.
    set_combine(pass(F_T0, F_T0), pass(F_T0, F_T0));
    // Both cycles ask for texel 0, and the last one decides the output: 200 shows the swap, while
    // 100 would mean that the second cycle still read the first texel.
    gfx_sw_combine(&in, out);
    EXPECT_FLOAT_EQ(out[0], 200);
    EXPECT_FLOAT_EQ(out[3], 200);
    // One cycle runs only the first cycle.
    set_cycle_type(0);
    set_combine(pass(F_T0, F_T0), pass(F_T1, F_T1));
    gfx_sw_combine(&in, out);
    EXPECT_FLOAT_EQ(out[0], 100);
}

TEST_F(GfxSwTest, NoiseIsXorshiftFromItsSeedOncePerPixel)
{
    set_cycle_type(0);
    // Noise times a lod of 255 over 255, plus zero, leaves the noise value itself in the colour
    // lanes.
    Fields noise = {{F_NOISE, F_ZERO_B, F_LOD_C, F_ZERO_D, FA_ZERO, FA_ZERO, FA_ZERO, F_ONE}};
    set_combine(noise, noise);
    GfxSwPixel in = pixel_inputs(0, 0, 0);
    // Top bytes of 0x87985AA5, 0x155B24A3, 0x4820F4C4.
    const float expected[] = {135, 21, 72};
    // The sequence starts from the seed that gfx_sw_reset sets in SetUp, and each combined pixel
    // takes one step, so any pixel drawn earlier in this test would shift the expected values.
    for (float e : expected) {
        float out[4];
        gfx_sw_combine(&in, out);
        EXPECT_FLOAT_EQ(out[0], e);
    }
}

// ---- Blender ------------------------------------------------------------

TEST_F(GfxSwTest, AlphaCompareAndCoverageThresholdsDiscard)
{
    struct Case {
        const char *name;
        uint32_t othermode_l;
        float alpha;
        int kept;
    };
    // Bit 0x1000 turns on the threshold on coverage times alpha. It is 128 by default and 32 when
    // force blend (0x4000) and anti-aliasing (0x8) are both set; force blend alone removes it. The
    // plain alpha compare discards only below the blend alpha, so an equal value is kept.
    const Case cases[] = {
        {"below the blend alpha", 1, 99, 0},
        {"at the blend alpha", 1, 100, 1},
        {"compare mode 2 compares nothing", 2, 0, 1},
        {"coverage x alpha below 128", 0x1000, 127, 0},
        {"coverage x alpha at 128", 0x1000, 128, 1},
        {"with force blend and anti-aliasing below 32", 0x1000 | 0x4000 | 0x8, 31, 0},
        {"with force blend and anti-aliasing at 32", 0x1000 | 0x4000 | 0x8, 32, 1},
        {"with force blend, no anti-aliasing: no threshold", 0x1000 | 0x4000, 0, 1},
    };
    gfx_machine.state.blend_color[3] = 100;
    for (const Case &c : cases) {
        gfx_machine.state.othermode_l = c.othermode_l;
        float color[4] = {1, 2, 3, c.alpha};
        // The return value is 1 for a pixel to be written and 0 for a discarded one.
        EXPECT_EQ(gfx_sw_blend(5, 5, color, 0), c.kept) << c.name;
    }
}

TEST_F(GfxSwTest, BlenderSelectorsAndTheUnblendedLastCycle)
{
    GfxState &s = gfx_machine.state;
    // The fog alpha of 64 equals the pixel alpha used below; the colour lanes differ, so the
    // chosen source can be told from the result.
    const uint8_t blend[4] = {90, 91, 92, 93}, fog[4] = {11, 12, 13, 64};
    std::memcpy(s.blend_color, blend, 4);
    std::memcpy(s.fog_color, fog, 4);
    // Memory: 5-bit (1, 30, 31) reads as (8, 246, 255).
    set_image(320, 2);
    // The 16-bit pixel is laid down high byte first, as the renderer reads it. Five-bit channels
    // widen as floor(c x 255 / 31), so 30 becomes 246.
    memory[(5 * 320 + 5) * 2] = (uint8_t)((1 << 11 | 30 << 6 | 31 << 1 | 1) >> 8);
    memory[(5 * 320 + 5) * 2 + 1] = (uint8_t)(1 << 11 | 30 << 6 | 31 << 1 | 1);
    struct Case {
        const char *name;
        int cycle_type;
        uint32_t othermode_l;
        float expected[3];
    };
    // A mix is (first x factor + second x factor) / (sum of factors). An alpha of 64 leaves 255 -
    // 64 = 191 for memory, a sum of 255; fog alpha 64 with memory alpha 255 sums to 319, so the
    // division is by the real sum. Two zero factors would divide by 0, and there the first colour
    // is kept. In two cycles the first one mixes even without force blend, and the second passes
    // on its result.
    const Case cases[] = {
        {"one cycle without force blend passes the first colour", 0, blender(0, 0, 0, 1, 0), {200, 100, 50}},
        {"the first colour may be memory", 0, blender(0, 1, 3, 0, 3), {8, 246, 255}},
        {"or the blend colour", 0, blender(0, 2, 0, 1, 0), {90, 91, 92}},
        {"force blend mixes by alpha", 0, 0x4000 | blender(0, 0, 0, 1, 0),
         {(200 * 64.0f + 8 * 191.0f) / 255.0f, (100 * 64.0f + 246 * 191.0f) / 255.0f, (50 * 64.0f + 255 * 191.0f) / 255.0f}},
        {"fog alpha and memory alpha factors", 0, 0x4000 | blender(0, 3, 1, 1, 1),
         {(11 * 64.0f + 8 * 255.0f) / 319.0f, (12 * 64.0f + 246 * 255.0f) / 319.0f, (13 * 64.0f + 255 * 255.0f) / 319.0f}},
        {"zero factors keep the first colour", 0, 0x4000 | blender(0, 2, 3, 1, 3), {90, 91, 92}},
        {"two cycles: the first blends, the second passes", 1,
         blender(0, 0, 0, 2, 0) | blender(1, 0, 3, 1, 3),
         {(200 * 64.0f + 90 * 191.0f) / 255.0f, (100 * 64.0f + 91 * 191.0f) / 255.0f, (50 * 64.0f + 92 * 191.0f) / 255.0f}},
    };
    for (const Case &c : cases) {
        set_cycle_type(c.cycle_type);
        s.othermode_l = c.othermode_l;
        // The blender writes its result over this array, so each case needs a fresh one.
        float color[4] = {200, 100, 50, 64};
        ASSERT_EQ(gfx_sw_blend(5, 5, color, 0), 1) << c.name;
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(color[k], c.expected[k]) << c.name << " lane " << k;
        // Only the three colour lanes are blended; alpha comes back as it went in.
        EXPECT_FLOAT_EQ(color[3], 64) << c.name;
    }
}

TEST_F(GfxSwTest, BlenderReadsMemoryOfEachFormat)
{
    GfxState &s = gfx_machine.state;
    // Selects memory as the first colour without force blend, so the call returns the pixel read
    // from the image unchanged, whatever colour is passed in.
    s.othermode_l = blender(0, 1, 3, 0, 3);
    set_image(320, 3);
    const uint8_t rgba[4] = {1, 2, 3, 4};
    std::memcpy(&memory[(2 * 320 + 7) * 4], rgba, 4);
    float color[4] = {0, 0, 0, 255};
    gfx_sw_blend(7, 2, color, 0);
    EXPECT_FLOAT_EQ(color[0], 1);
    EXPECT_FLOAT_EQ(color[2], 3);
    set_image(320, 1);
    memory[2 * 320 + 7] = 99;
    gfx_sw_blend(7, 2, color, 0);
    // An 8-bit image has one channel, which is spread over all three colour lanes.
    EXPECT_FLOAT_EQ(color[0], 99);
    EXPECT_FLOAT_EQ(color[1], 99);
    EXPECT_FLOAT_EQ(color[2], 99);
    // 16-bit: channels 31, 16, 1 become floor(c x 255 / 31): 255, 131, 8.
    set_image(320, 2);
    const uint16_t v = 31 << 11 | 16 << 6 | 1 << 1 | 1;
    memory[(2 * 320 + 7) * 2] = (uint8_t)(v >> 8);
    memory[(2 * 320 + 7) * 2 + 1] = (uint8_t)v;
    gfx_sw_blend(7, 2, color, 0);
    EXPECT_FLOAT_EQ(color[0], 255);
    EXPECT_FLOAT_EQ(color[1], 131);
    EXPECT_FLOAT_EQ(color[2], 8);
}

// ---- Pixel write ---------------------------------------------------------

TEST_F(GfxSwTest, WritePixelStoresEachFormat)
{
    // Channels are truncated to whole numbers and then lose their low three bits: 8.0 gives 1,
    // while 7.9 becomes 7 and gives 0.
    const float color[4] = {255.0f, 8.0f, 7.9f, 0.0f};
    gfx_sw_write_pixel(3, 4, color);
    // 31 << 11 | 1 << 6 | 0 << 1 | 1, the coverage bit set whatever the alpha.
    EXPECT_EQ(pixel16(3, 4), 0xF841u);
    set_image(320, 3);
    // Values out of range are clamped to 0 or 255, a fraction is cut off, and NaN is stored as 0.
    const float wild[4] = {300.0f, -5.0f, 12.9f, NAN};
    gfx_sw_write_pixel(3, 4, wild);
    EXPECT_EQ(pixel(3, 4)[0], 255);
    EXPECT_EQ(pixel(3, 4)[1], 0);
    EXPECT_EQ(pixel(3, 4)[2], 12);
    EXPECT_EQ(pixel(3, 4)[3], 0);
    set_image(320, 1);
    const float grey[4] = {77.9f, 0, 0, 0};
    gfx_sw_write_pixel(3, 4, grey);
    EXPECT_EQ(pixel(3, 4)[0], 77);
    gfx_sw_write_pixel(320, 0, grey);
    // Row 240 would begin exactly at the first guard byte, so this write must be dropped.
    gfx_sw_write_pixel(0, 240, grey);
    gfx_sw_write_pixel(-1, 0, grey);
    EXPECT_TRUE(guard_intact());
}

// ---- Fill ---------------------------------------------------------------

TEST_F(GfxSwTest, FillModeWritesTheFillWordAsItStands)
{
    GfxState &s = gfx_machine.state;
    s.fill_color = 0xAAAABBBBu;
    // The right and lower bounds are exclusive, so this fills columns 1 to 3 of row 2. The last
    // argument, 3, selects fill mode.
    gfx_sw_fill_rect(1, 2, 4, 3, 3);
    EXPECT_EQ(pixel16(0, 2), 0u);
    EXPECT_EQ(pixel16(1, 2), 0xBBBBu);  // odd column first: the low half
    EXPECT_EQ(pixel16(2, 2), 0xAAAAu);
    EXPECT_EQ(pixel16(3, 2), 0xBBBBu);
    EXPECT_EQ(pixel16(4, 2), 0u);
    EXPECT_EQ(pixel16(1, 3), 0u);
    s.fill_color = 0x11223344u;
    set_image(320, 3);
    gfx_sw_fill_rect(5, 0, 6, 1, 3);
    EXPECT_EQ(pixel(5, 0)[0], 0x11);
    EXPECT_EQ(pixel(5, 0)[3], 0x44);
    set_image(320, 1);
    gfx_sw_fill_rect(2, 0, 7, 1, 3);
    // On an 8-bit image the column modulo 4 picks the byte of the word, highest first: column 2
    // takes 0x33, column 4 starts again at 0x11, and column 7 lies outside.
    const uint8_t expected[] = {0, 0, 0x33, 0x44, 0x11, 0x22, 0x33, 0};
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(pixel(x, 0)[0], expected[x]) << x;
}

TEST_F(GfxSwTest, OtherCycleFillsRunTheCombinerAndBlender)
{
    GfxState &s = gfx_machine.state;
    const uint8_t prim[4] = {255, 0, 255, 255};
    std::memcpy(s.prim_color, prim, 4);
    set_cycle_type(0);
    set_combine(pass(F_PRIM, F_PRIM), pass(F_PRIM, F_PRIM));
    gfx_sw_fill_rect(0, 0, 2, 1, 0);
    // The colour packs to 31 << 11 | 0 << 6 | 31 << 1 | 1. With cycle type 0 the primitive colour
    // is drawn, not the fill word.
    EXPECT_EQ(pixel16(0, 0), 0xF83Fu);
    EXPECT_EQ(pixel16(1, 0), 0xF83Fu);
}

TEST_F(GfxSwTest, DrawsStopAtTheBuffersRealSize)
{
    // A scissor out to 1023 must not take any draw past the 320 x 240 image.
    GfxState &s = gfx_machine.state;
    s.scissor[2] = 1023;
    s.scissor[3] = 1023;
    s.fill_color = 0xFFFFFFFFu;
    gfx_sw_fill_rect(0, 0, 1024, 1024, 3);
    // The last pixel of the image must be reached, so that a draw cut too short does not pass as
    // well.
    EXPECT_EQ(pixel16(319, 239), 0xFFFFu);
    EXPECT_TRUE(guard_intact());
    set_cycle_type(0);
    set_combine(pass(F_SHADE, F_SHADE), pass(F_SHADE, F_SHADE));
    s.geometry_mode = GFX_GEOM_ZBUFFER;
    s.othermode_l = 0x30;  // depth compare and update
    // This address is no buffer; the depths themselves are kept in the renderer's own storage.
    s.depth_image = 1;
    set_image(320, 2);
    // The set_image call above put the scissor back to 320 x 240, so it has to be widened again.
    s.scissor[2] = 1023;
    s.scissor[3] = 1023;
    gfx_sw_clear_depth(0, 0, 2000, 2000);
    float white[4] = {255, 255, 255, 255};
    // With legs of 3000 pixels the triangle covers the whole image, and its depth of 0.5 passes
    // against the cleared buffer.
    GfxSwVertex a = {0, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0}, b = {3000, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0},
                c = {0, 3000, 0.5f, 1, 0, 0, 0, 0, 0, 0};
    gfx_sw_triangle(&a, &b, &c, white);
    EXPECT_EQ(pixel16(319, 239), 0xFFFFu);
    EXPECT_TRUE(guard_intact());
    // The fields are the box x0, y0, x1, y1, its corner as floats, two pairs of texture start
    // coordinates, the steps along x and y, the tile and the flip flag.
    GfxTexRect r = {0, 0, 1023, 1023, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0};
    gfx_sw_tex_rect(&r);
    EXPECT_TRUE(guard_intact());
}

// ---- Triangles ----------------------------------------------------------

TEST_F(GfxSwTest, TriangleEdgesAreInclusiveInBothWindings)
{
    set_image(320, 1);
    set_cycle_type(0);
    set_combine(pass(F_SHADE, F_SHADE), pass(F_SHADE, F_SHADE));
    float white[4] = {255, 255, 255, 255};
    GfxSwVertex a = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, b = {4, 0, 0, 1, 0, 0, 0, 0, 0, 0}, c = {0, 4, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int winding = 0; winding < 2; winding++) {
        std::memset(memory.data(), 0, 320 * 240);
        gfx.rastered = gfx.pixels_tested = gfx.pixels_inside = 0;
        // Exchanging two corners reverses the sign of the area; coverage and counters must come
        // out the same either way.
        if (winding == 0)
            gfx_sw_triangle(&a, &b, &c, white);
        else
            gfx_sw_triangle(&a, &c, &b, white);
        // Pixel centres with x + y + 1 <= 4, the edge itself included.
        for (int y = 0; y < 5; y++) {
            for (int x = 0; x < 5; x++)
                EXPECT_EQ(pixel(x, y)[0], x + y + 1 <= 4 ? 255 : 0) << x << "," << y << " winding " << winding;
        }
        EXPECT_EQ(gfx.rastered, 1u);
        // The box holds 4 x 4 = 16 centres, of which 4 + 3 + 2 + 1 = 10 are inside.
        EXPECT_EQ(gfx.pixels_tested, 16u);
        EXPECT_EQ(gfx.pixels_inside, 10u);
    }
    GfxSwVertex d = {2, 2, 0, 1, 0, 0, 0, 0, 0, 0};
    gfx_sw_triangle(&a, &d, &d, white);
    // The corners a, d, d enclose nothing, so the counter still shows the 1 from the last winding.
    EXPECT_EQ(gfx.rastered, 1u);  // no area: not rastered
}

TEST_F(GfxSwTest, CountingKeepsTheDrawingCountersAndWritesNothing)
{
    set_image(320, 1);
    set_cycle_type(0);
    set_combine(pass(F_SHADE, F_SHADE), pass(F_SHADE, F_SHADE));
    struct Case {
        const char *name;
        GfxSwVertex a, b, c;
        uint64_t rastered, tested, inside;
    };
    const float nan = NAN;
    const Case cases[] = {
        // Centres with x + y + 1 <= 4 in the 4 x 4 box.
        {"a corner", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {4, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {0, 4, 0, 1, 0, 0, 0, 0, 0, 0},
         1, 16, 10},
        {"the other winding", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {0, 4, 0, 1, 0, 0, 0, 0, 0, 0},
         {4, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 1, 16, 10},
        // The box is the whole 320 x 240 image; outside: 80 < y < 240 with
        // x >= 400 - y, that is y - 80 pixels a row, 12720 in all.
        {"cut by the image", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {400.25f, 0, 0, 1, 0, 0, 0, 0, 0, 0},
         {0, 400.25f, 0, 1, 0, 0, 0, 0, 0, 0}, 1, 76800, 76800 - 12720},
        {"no area", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {2, 2, 0, 1, 0, 0, 0, 0, 0, 0}, {2, 2, 0, 1, 0, 0, 0, 0, 0, 0},
         0, 0, 0},
        {"left of the image", {-10, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {-6, 0, 0, 1, 0, 0, 0, 0, 0, 0},
         {-10, 4, 0, 1, 0, 0, 0, 0, 0, 0}, 1, 0, 0},
        {"beyond an int", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {1e10f, 0, 0, 1, 0, 0, 0, 0, 0, 0},
         {0, 4, 0, 1, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
        // The box comes from the other corners; every weight is NaN.
        {"a NaN corner", {nan, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {4, 0, 0, 1, 0, 0, 0, 0, 0, 0},
         {0, 4, 0, 1, 0, 0, 0, 0, 0, 0}, 1, 16, 0},
    };
    float white[4] = {255, 255, 255, 255};
    for (const Case &k : cases) {
        // The first pass only counts and the second really draws, both from a blank image and
        // zeroed counters, so one set of expected numbers checks the two paths against each other.
        for (int draw = 0; draw < 2; draw++) {
            std::memset(memory.data(), 0, 320 * 240);
            gfx.rastered = gfx.pixels_tested = gfx.pixels_inside = 0;
            // The noise state advances when pixels are combined. Comparing it afterwards shows
            // that counting leaves the generator where it was, so a counted triangle does not
            // alter later drawing.
            uint32_t noise = gfx_sw_noise();
            if (draw)
                gfx_sw_triangle(&k.a, &k.b, &k.c, white);
            else
                gfx_sw_count_backend.sw_triangle(&k.a, &k.b, &k.c, white);
            EXPECT_EQ(gfx.rastered, k.rastered) << k.name << " draw " << draw;
            EXPECT_EQ(gfx.pixels_tested, k.tested) << k.name << " draw " << draw;
            EXPECT_EQ(gfx.pixels_inside, k.inside) << k.name << " draw " << draw;
            // The triangles are white and the image was zeroed, so each byte that is not 0 was
            // written by the draw.
            size_t written = 320 * 240 - (size_t)std::count(memory.begin(), memory.begin() + 320 * 240, 0);
            EXPECT_EQ(written > 0, draw && k.inside > 0) << k.name << " draw " << draw;
            EXPECT_EQ(gfx_sw_noise() != noise, draw && k.inside > 0) << k.name << " draw " << draw;
        }
    }
    // The counting back end has no other entry: rectangles and fills draw nothing.
    const GfxBackend &be = gfx_sw_count_backend;
    EXPECT_FALSE(be.opengl);
    EXPECT_TRUE(!be.sw_tex_rect && !be.sw_fill_rect && !be.sw_clear_depth && !be.gl_triangles && !be.gl_tex_rect &&
                !be.gl_fill_rect && !be.gl_clear_depth && !be.gl_clear_rect && !be.select_target &&
                !be.texture_image);
}

TEST_F(GfxSwTest, TriangleKeepsInsideTheScissorColumns)
{
    set_image(320, 1);
    set_cycle_type(0);
    set_combine(pass(F_SHADE, F_SHADE), pass(F_SHADE, F_SHADE));
    GfxState &s = gfx_machine.state;
    s.scissor[0] = 10;
    s.scissor[2] = 20;
    float white[4] = {255, 255, 255, 255};
    GfxSwVertex a = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, b = {400, 0, 0, 1, 0, 0, 0, 0, 0, 0}, c = {0, 400, 0, 1, 0, 0, 0, 0, 0, 0};
    gfx_sw_triangle(&a, &b, &c, white);
    // The left bound of the scissor is inclusive and the right one exclusive: columns 10 to 19 are
    // drawn.
    EXPECT_EQ(pixel(9, 0)[0], 0);
    EXPECT_EQ(pixel(10, 0)[0], 255);
    EXPECT_EQ(pixel(19, 0)[0], 255);
    EXPECT_EQ(pixel(20, 0)[0], 0);
}

TEST_F(GfxSwTest, DepthTestWithEqualDepthsAndTheDecalBias)
{
    set_image(320, 1);
    set_cycle_type(0);
    set_combine(pass(F_SHADE, F_SHADE), pass(F_SHADE, F_SHADE));
    GfxState &s = gfx_machine.state;
    s.geometry_mode = GFX_GEOM_ZBUFFER;
    s.depth_image = 1;
    // The buffer must hold far depths before the first case, or a depth of 0.5 might not pass.
    gfx_sw_clear_depth(0, 0, 320, 240);
    struct Case {
        const char *name;
        uint32_t othermode_l, geometry;
        float z, color;
        int expected;
    };
    // The cases build on each other, as all draw the same triangle over the depth and colour left
    // by the one before. A failed test therefore shows the previous colour, such as 20 in the
    // third case. Bit 0x10 is the depth compare, 0x20 the update and 0xC00 the decal mode, which
    // lets a surface 0.0004 behind the stored depth pass.
    const Case cases[] = {
        {"nearer passes and updates", 0x30, 1, 0.5f, 10, 10},
        {"equal passes", 0x30, 1, 0.5f, 20, 20},
        {"farther fails", 0x30, 1, 0.5004f, 30, 20},
        {"farther within the bias passes as decal", 0x30 | 0xC00, 1, 0.5004f, 40, 40},
        {"decal beyond the bias fails", 0x30 | 0xC00, 1, 0.5010f, 50, 40},
        {"without compare anything draws", 0x20, 1, 0.9f, 60, 60},
        {"the alpha compare bits are no depth compare", 0x21, 1, 0.95f, 65, 65},
        {"without the geometry bit no test", 0x30, 0, 0.99f, 70, 70},
    };
    GfxSwVertex a = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, b = {8, 0, 0, 1, 0, 0, 0, 0, 0, 0}, c = {0, 8, 0, 1, 0, 0, 0, 0, 0, 0};
    for (const Case &k : cases) {
        s.othermode_l = k.othermode_l;
        s.geometry_mode = k.geometry;
        a.z = b.z = c.z = k.z;
        float shade[4] = {k.color, 0, 0, 255};
        gfx_sw_triangle(&a, &b, &c, shade);
        EXPECT_EQ(pixel(1, 1)[0], k.expected) << k.name;
    }
}

TEST_F(GfxSwTest, ShadeIsPerspectiveCorrectThroughQ)
{
    set_image(320, 1);
    set_cycle_type(0);
    set_combine(pass(F_SHADE, F_SHADE), pass(F_SHADE, F_SHADE));
    // b has q = 0.25 and red 255 (stored as red x q); at pixel (3, 0) the
    // weights are 0.5, 0.4375, 0.0625: red = 0.4375 x 63.75 / 0.671875.
    GfxSwVertex a = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, b = {8, 0, 0, 0.25f, 0, 0, 63.75f, 0, 0, 0},
                c = {0, 8, 0, 1, 0, 0, 0, 0, 0, 0};
    // With no flat colour given, the shade is interpolated from the corners: each lane times q is
    // summed and divided by the interpolated q.
    gfx_sw_triangle(&a, &b, &c, nullptr);
    EXPECT_EQ(pixel(3, 0)[0], 41);  // 41.51; affine interpolation would give 111
}

TEST_F(GfxSwTest, TextureLevelOfDetailChoosesTilesAndFraction)
{
    level_tiles();
    GfxState &s = gfx_machine.state;
    struct Case {
        const char *name;
        float step;  // texels a pixel along x
        int levels;
        int color, alpha;
    };
    // A step of 6 lies between 4 and 8, so the level is 2 and the fraction 6 / 4 - 1 = 0.5. Tiles
    // 2 and 3 then give 120 + 0.5 x 40 = 140, and the alpha of 127.5 is cut to 127. A step of 64
    // would need level 6; with three levels it stops at tile 3 with a full fraction.
    const Case cases[] = {
        {"magnified without levels: the base tile twice", 0.5f, 0, 40, 255},
        {"magnified with levels: the base tile, fraction 0", 0.5f, 2, 40, 0},
        {"step 1: level 0, fraction 0", 1.0f, 2, 40, 0},
        {"step 6: levels 2 and 3 at one half", 6.0f, 3, 140, 127},
        {"beyond the last level", 64.0f, 3, 160, 255},
    };
    for (const Case &k : cases) {
        s.texture_levels = k.levels;
        // s = step x screen x (exact at pixel centres); t constant.
        GfxSwVertex a = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, b = {16, 0, 0, 1, 16 * k.step, 0, 0, 0, 0, 0},
                    c = {0, 16, 0, 1, 0, 0, 0, 0, 0, 0};
        gfx_sw_triangle(&a, &b, &c, nullptr);
        EXPECT_EQ(pixel(2, 2)[0], k.color) << k.name;
        EXPECT_EQ(pixel(2, 2)[3], k.alpha) << k.name;
    }
}

TEST_F(GfxSwTest, LevelOfDetailChangingAlongARowTakesEachPixelsOwnTiles)
{
    // Tiles 0-3 of one value each; in perspective the texel step grows along
    // the row, so neighbouring pixels use different levels. Each pixel drawn
    // alone through a one-column scissor must match the whole row.
    level_tiles();
    GfxState &s = gfx_machine.state;
    s.texture_levels = 3;
    const int width = 64;
    auto draw = [] {
        // s is stored multiplied by q, so the right corner really lies at texel 512, though its
        // field holds 25.6.
        GfxSwVertex a = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, b = {64, 0, 0, 0.05f, 64 * 8 * 0.05f, 0, 0, 0, 0, 0},
                    c = {0, 64, 0, 1, 0, 0, 0, 0, 0, 0};
        gfx_sw_triangle(&a, &b, &c, nullptr);
    };
    draw();
    uint8_t row[width][4];
    for (int x = 0; x < width; x++)
        std::memcpy(row[x], pixel(x, 1), 4);
    int changes = 0;
    // Row 1 covers columns 0 to 62. Stopping before the end keeps the jump to the undrawn column
    // 63 out of the count.
    for (int x = 1; x < width - 2; x++)
        changes += row[x][0] != row[x - 1][0];
    // Without several changes of value along the row, the single-column comparison would not
    // exercise neighbouring pixels on different tiles.
    EXPECT_GE(changes, 3);
    for (int x = 0; x < width; x++) {
        s.scissor[0] = x;
        s.scissor[2] = x + 1;
        draw();
        EXPECT_EQ(std::memcmp(pixel(x, 1), row[x], 4), 0) << "column " << x;
    }
}

TEST_F(GfxSwTest, CopyModeRectangleCopiesTexelsAndSkipsTransparentOnes)
{
    // Four 16-bit texels: red, green (alpha bit clear), blue, white.
    const uint16_t texels[4] = {0xF801, 0x07C0, 0x003F, 0xFFFF};
    for (int i = 0; i < 4; i++) {
        gfx_machine.tmem[2 * i] = (uint8_t)(texels[i] >> 8);
        gfx_machine.tmem[2 * i + 1] = (uint8_t)texels[i];
    }
    TileDescriptor t = {};
    t.siz = 2;
    // One word a row holds the four 16-bit texels, and an lrs of 12 quarter texels makes index 3
    // the last.
    t.line = 1;
    t.lrs = 3 * 4;
    t.cms = t.cmt = 2;
    gfx_machine.state.tiles[1] = t;
    set_cycle_type(2);
    gfx_machine.state.othermode_l = 1;  // alpha compare
    GfxTexRect r = {10, 5, 14, 6, 10, 5, 0, 0, 0, 0, 1, 1, 1, 0};
    gfx_sw_tex_rect(&r);
    EXPECT_EQ(pixel16(10, 5), 0xF801u);
    EXPECT_EQ(pixel16(11, 5), 0u);
    EXPECT_EQ(pixel16(12, 5), 0x003Fu);
    EXPECT_EQ(pixel16(13, 5), 0xFFFFu);
    EXPECT_EQ(pixel16(14, 5), 0u);
}

// ---- Texture rectangles: texel 1 and the level of detail ------------------

// Through the level tiles of one value each (tile k: 40 (k + 1)). A
// rectangle takes texel 1 when its combiner reads it, with the texture
// command's on flag off; its tiles come from its own tile, wrapping at 8.
TEST_F(GfxSwTest, TextureRectangleTakesTexelOneAndItsLevelOfDetailTiles)
{
    struct Case {
        const char *name;
        bool lod;
        bool texel1_only;  // combine: texel 1 on colour and alpha
        int tile, levels;
        float step;
        int color, alpha;
    };
    // Levels count from the rectangle's own tile. A step of 3 is level 1 with fraction 3 / 2 - 1 =
    // 0.5, so from tile 1 it mixes tiles 2 and 3. From tile 6 the last level is tile 9, which
    // wraps to tile 1 and reads 80.
    const Case cases[] = {
        {"no LOD: texel 1 from the next tile", false, true, 0, 0, 1.0f, 80, 80},
        {"no LOD from tile 2: tile 3", false, true, 2, 0, 1.0f, 160, 160},
        {"no LOD from tile 7: tile 0", false, true, 7, 0, 1.0f, 40, 40},
        {"step 6, 3 levels: tiles 2 and 3 at one half", true, false, 0, 3, 6.0f, 140, 127},
        {"step 3 from tile 1: tiles 2 and 3 at one half", true, false, 1, 3, 3.0f, 140, 127},
        {"beyond the levels from tile 6: tile (6 + 3) mod 8", true, false, 6, 3, 64.0f, 80, 255},
        {"step 1 without levels: the base tile twice", true, false, 3, 0, 0.5f, 160, 255},
    };
    for (const Case &k : cases) {
        // Set up again for each case, because a case may clear the level of detail bit or replace
        // the combiner.
        level_tiles();
        GfxState &s = gfx_machine.state;
        s.texture_on = 0;
        s.texture_levels = k.levels;
        if (!k.lod)
            s.othermode_h &= ~(1u << 16);
        if (k.texel1_only)
            set_combine(pass(F_T1, F_T1), pass(F_T1, F_T1));
        GfxTexRect r = {0, 0, 8, 2, 0, 0, 0, 0, 0, 0, k.step, 1.0f, k.tile, 0};
        gfx_sw_tex_rect(&r);
        EXPECT_EQ(pixel(2, 1)[0], k.color) << k.name;
        EXPECT_EQ(pixel(2, 1)[3], k.alpha) << k.name;
    }

    // A triangle's texel 1 without LOD also wraps: tile 7's next is tile 0.
    level_tiles();
    GfxState &s = gfx_machine.state;
    s.othermode_h &= ~(1u << 16);
    // Triangles take their base tile from the state, while a rectangle carries its own.
    s.texture_tile = 7;
    set_combine(pass(F_T1, F_T1), pass(F_T1, F_T1));
    GfxSwVertex a = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, b = {16, 0, 0, 1, 16, 0, 0, 0, 0, 0},
                c = {0, 16, 0, 1, 0, 0, 0, 0, 0, 0};
    gfx_sw_triangle(&a, &b, &c, nullptr);
    EXPECT_EQ(pixel(2, 2)[0], 40);
}

}  // namespace
