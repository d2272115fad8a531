/*
 * Unpacks RDP command words into the shared gfx_machine state and answers questions about it:
 * cycle type, texture filter, tile sizes, level-of-detail tiles and combiner inputs. The queries
 * read the state afresh at each call, so their answers hold only until the next command changes
 * it. Combiner words are decoded in two steps: combiner_fields cuts out the raw fields, then the
 * map functions turn them into CC_ input numbers. The filter setting is kept apart, in rdp.
 */
#include "port/host/rdp.h"

#include <cmath>
#include <iterator>

namespace {

// Colour c's field values 0..14 in input numbers (6, the key scale, is zero).
const uint8_t combiner_color_c[] = {
    CC_COMBINED, CC_TEXEL0, CC_TEXEL1, CC_PRIMITIVE, CC_SHADE, CC_ENVIRONMENT,
    CC_ZERO, CC_COMBINED_ALPHA, CC_TEXEL0_ALPHA, CC_TEXEL1_ALPHA, CC_PRIMITIVE_ALPHA,
    CC_SHADE_ALPHA, CC_ENVIRONMENT_ALPHA, CC_LOD_FRACTION, CC_PRIM_LOD_FRACTION,
};

// Raw combiner fields of one cycle, in the decoded order.
struct CombinerFields {
    uint32_t f[8];  // colour a, b, c, d, alpha a, b, c, d
};

struct Rdp {
    int filter_setting;  // 0 n64, 1 point, 2 bilinear
};
Rdp rdp;

// count must be below 32, or the shift that builds the mask is undefined.
uint32_t bits(uint32_t word, int low, int count) { return (word >> low) & ((1u << count) - 1); }

void combiner_fields(uint32_t hi, uint32_t lo, CombinerFields out[2])
{
    out[0] = {{bits(hi, 20, 4), bits(lo, 28, 4), bits(hi, 15, 5), bits(lo, 15, 3),
               bits(hi, 12, 3), bits(lo, 12, 3), bits(hi, 9, 3), bits(lo, 9, 3)}};
    out[1] = {{bits(hi, 5, 4), bits(lo, 24, 4), bits(hi, 0, 5), bits(lo, 6, 3),
               bits(lo, 21, 3), bits(lo, 3, 3), bits(lo, 18, 3), bits(lo, 0, 3)}};
}

// Values up to 5 pass straight through here and in the other map functions, which relies on the
// CC_ numbers 0 to 5 matching the field values.
uint8_t map_color_a(uint32_t v)
{
    if (v <= 5)
        return (uint8_t)v;
    return v == 6 ? CC_ONE : v == 7 ? CC_NOISE : CC_ZERO;
}

uint8_t map_color_b(uint32_t v) { return v <= 5 ? (uint8_t)v : (uint8_t)CC_ZERO; }

uint8_t map_color_c(uint32_t v)
{
    return v < std::size(combiner_color_c) ? combiner_color_c[v] : (uint8_t)CC_ZERO;
}

uint8_t map_plain(uint32_t v)
{
    if (v <= 5)
        return (uint8_t)v;
    return v == 6 ? CC_ONE : CC_ZERO;
}

// Alpha c differs from the other alpha fields: 0 selects the LOD fraction and 6 the primitive LOD
// fraction, where map_plain gives combined and one.
uint8_t map_alpha_c(uint32_t v)
{
    if (v == 0)
        return CC_LOD_FRACTION;
    if (v <= 5)
        return (uint8_t)v;
    return v == 6 ? CC_PRIM_LOD_FRACTION : CC_ZERO;
}

// Exchanges the two texels and their alphas. combiner_decode_words applies it to the second cycle
// in two-cycle mode, where the texel numbers are the other way round.
uint8_t swap_texels(uint8_t in)
{
    switch (in) {
    case CC_TEXEL0: return CC_TEXEL1;
    case CC_TEXEL1: return CC_TEXEL0;
    case CC_TEXEL0_ALPHA: return CC_TEXEL1_ALPHA;
    case CC_TEXEL1_ALPHA: return CC_TEXEL0_ALPHA;
    default: return in;
    }
}

// Whether a cycle's raw fields read the texel whose field value is `texel`
// (1 texel 0, 2 texel 1); colour c also reads it through its alpha (+7).
bool cycle_reads(const CombinerFields &c, uint32_t texel)
{
    for (int i = 0; i < 8; i++) {
        if (c.f[i] == texel)
            return true;
    }
    // Field values 8 and 9 of colour c are the alphas of texel 0 and texel 1, hence 1 + 7 and 2 +
    // 7.
    return c.f[2] == texel + 7;
}

}  // namespace

void rdp_set_filter_setting(int setting) { rdp.filter_setting = setting; }

void rdp_set_tile(uint32_t w0, uint32_t w1)
{
    GfxState &s = gfx_machine.state;
    TileDescriptor &t = s.tiles[bits(w1, 24, 3)];
    t.fmt = bits(w0, 21, 3);
    t.siz = bits(w0, 19, 2);
    t.line = bits(w0, 9, 9);
    t.tmem = bits(w0, 0, 9);
    t.palette = bits(w1, 20, 4);
    t.cmt = bits(w1, 18, 2);
    t.maskt = bits(w1, 14, 4);
    t.shiftt = bits(w1, 10, 4);
    t.cms = bits(w1, 8, 2);
    t.masks = bits(w1, 4, 4);
    t.shifts = bits(w1, 0, 4);
    // Raised on each write, even one that changes nothing, so a reader can compare generations
    // instead of descriptors.
    s.tile_generation++;
}

void rdp_set_tile_size(uint32_t w0, uint32_t w1)
{
    GfxState &s = gfx_machine.state;
    TileDescriptor &t = s.tiles[bits(w1, 24, 3)];
    // Corners are in quarter texels, which is why tile_texture_size shifts their difference right
    // by 2.
    t.uls = bits(w0, 12, 12);
    t.ult = bits(w0, 0, 12);
    t.lrs = bits(w1, 12, 12);
    t.lrt = bits(w1, 0, 12);
    s.tile_generation++;
}

int rdp_cycle_type() { return (gfx_machine.state.othermode_h >> 20) & 3; }

int rdp_cycle_count() { return rdp_cycle_type() == 1 ? 2 : 1; }

int rdp_texture_filter()
{
    uint32_t h = gfx_machine.state.othermode_h;
    // Bit 21 is the upper bit of the cycle type, so types 2 and 3 are point sampled whatever the
    // filter bits or the setting say.
    if ((h & (1u << 21)) || ((h >> 12) & 3) == 0)
        return 0;
    switch (rdp.filter_setting) {
    case 1: return 0;
    case 2: return 2;
    default: return 1;
    }
}

bool rdp_texture_lod_on() { return (gfx_machine.state.othermode_h >> 16) & 1; }

void tile_texture_size(int tile, int *width, int *height)
{
    const TileDescriptor &t = gfx_machine.state.tiles[tile & 7];
    auto extent = [](int mask, int lo, int hi) {
        // A non-zero mask sets the size as a power of two, so mask 5 gives 32. Without one the
        // corners decide: 0 to 124 gives 31 + 1 = 32. The result is held to 1 to 1024, so reversed
        // corners still give a usable size.
        int n = mask ? (mask >= 11 ? 1024 : 1 << mask) : ((hi - lo) >> 2) + 1;
        return n < 1 ? 1 : n > 1024 ? 1024 : n;
    };
    *width = extent(t.masks, t.uls, t.lrs);
    *height = extent(t.maskt, t.ult, t.lrt);
}

void rdp_lod_tiles(float v, int *tile0, int *tile1, float *fraction)
{
    const GfxState &s = gfx_machine.state;
    int base = s.texture_tile, levels = s.texture_levels;
    // Handled apart because log2 would give a negative level below 1.
    if (v < 1.0f) {
        *tile0 = base & 7;
        *tile1 = levels == 0 ? base & 7 : (base + 1) & 7;
        *fraction = levels == 0 ? 1.0f : 0.0f;
        return;
    }
    // With v = 3 and 3 levels, level is 1: the tiles are base + 1 and base + 2, and the fraction
    // is 3 / 2 - 1 = 0.5, cut to steps of 1/256.
    int level = (int)std::floor(std::log2(v));
    if (level < levels) {
        *tile0 = (base + level) & 7;
        *tile1 = (base + level + 1) & 7;
        *fraction = std::floor((v / std::ldexp(1.0f, level) - 1.0f) * 256.0f) / 256.0f;
    } else {
        *tile0 = *tile1 = (base + levels) & 7;
        *fraction = 1.0f;
    }
}

void combiner_decode(CombinerDecoded *out)
{
    const GfxState &s = gfx_machine.state;
    combiner_decode_words(s.combine_high, s.combine_low, rdp_cycle_type(), out);
}

void combiner_decode_words(uint32_t high, uint32_t low, int cycle_type, CombinerDecoded *out)
{
    CombinerFields f[2];
    combiner_fields(high, low, f);
    for (int c = 0; c < 2; c++) {
        uint8_t *d = out->cycle[c];
        d[0] = map_color_a(f[c].f[0]);
        d[1] = map_color_b(f[c].f[1]);
        d[2] = map_color_c(f[c].f[2]);
        d[3] = map_plain(f[c].f[3]);
        d[4] = map_plain(f[c].f[4]);
        d[5] = map_plain(f[c].f[5]);
        d[6] = map_alpha_c(f[c].f[6]);
        d[7] = map_plain(f[c].f[7]);
    }
    // Done after the mapping, since swap_texels works on CC_ numbers and not raw fields.
    if (cycle_type == 1) {
        for (uint8_t &in : out->cycle[1])
            in = swap_texels(in);
    }
}

bool combiner_reads_texel1()
{
    const GfxState &s = gfx_machine.state;
    CombinerFields f[2];
    combiner_fields(s.combine_high, s.combine_low, f);
    // The raw fields are not swapped, so in two-cycle mode the second cycle reaches texel 1
    // through field value 1.
    if (rdp_cycle_type() == 1)
        return cycle_reads(f[0], 2) || cycle_reads(f[1], 1);
    return cycle_reads(f[0], 2) || cycle_reads(f[1], 2);
}
