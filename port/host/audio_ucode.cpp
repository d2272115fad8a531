#include "port/host/audio_ucode.h"

#include "port/host/gfx.h"
#include "port/host/perf.h"
#include "port/host/port.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t dmem_mask = AUDIO_DMEM_SIZE - 1;
constexpr int resample_rows = 64;
constexpr int book_entries = 256;

// The weights of a group of eight outputs that the ADPCM decoder and the
// pole filter make alike: output i = (d * x[i] + sum over j < i of
// second[i - 1 - j] * x[j] + first[i] * l1 + second[i] * l2) >> shift, from
// inputs x and the two outputs before the group. The input weights (d on
// the diagonal) by pairs of columns: low[q] gives outputs 0-3 their weights
// of inputs 2q and 2q + 1, high[q] outputs 4-7; then the (first[i],
// second[i]) pairs, and each output's sums of the weights' magnitudes.
struct ChainWeights {
    alignas(16) int16_t low[2][8];
    alignas(16) int16_t high[4][8];
    alignas(16) int16_t pairs[8][2];
    int64_t row_weight[8], pair_weight[8];
};

// One predictor of the ADPCM book as the decoder reads it (d = 2048, first
// = c1, second = c2, x the scaled nibbles): S, the inputs' part, scaled,
// plus P, the pair's.
struct AdpcmPredictor : ChainWeights {
    bool wide;    // a pair of -32768s: its sum needs 33 bits
    bool narrow;  // (S << 10) + P stays within 32 bits
};

// The pole filter whose book entries 0-15 are book (d = 16384, first = h1,
// second = h2).
struct PoleWeights : ChainWeights {
    int16_t book[16];
};

constexpr int pole_kept = 4;

struct AudioUcode {
    uint8_t dmem[AUDIO_DMEM_SIZE];
    uint64_t segments[16];
    AudioUcodeRegisters r;
    alignas(16) int16_t resample[resample_rows][4];
    bool resample_narrow;  // every row's taps sum to at most 65535 in magnitude
    int16_t volume[2][32768];      // the envelope mixer's volumes by sample
    AdpcmPredictor predictors[16];  // the book by predictor, as the decoder reads it
    uint16_t predictors_made;       // bit p: predictors[p] exists
    PoleWeights pole[pole_kept];    // the pole filters' weights last made
    int pole_count, pole_next;
    int strict;
    int strict_read;
    bool avx2;  // the 16-lane mixing paths, where the machine has them
    const uint8_t *list;
    uint32_t offset;  // of the current command in the list
};

AudioUcode audio_ucode;
bool avx2_allowed = true;  // tests turn the 16-lane paths off to compare

// ---- DMEM access: every byte address wraps at 4 KB ----

uint32_t dmem_byte(uint32_t address)
{
    return (address + AUDIO_DMEM_BIAS) & dmem_mask;
}

int32_t load_sample(uint32_t address)
{
    uint32_t a = dmem_byte(address);
    return int16_t(uint16_t(audio_ucode.dmem[a] << 8 | audio_ucode.dmem[(a + 1) & dmem_mask]));
}

void store_sample(uint32_t address, int32_t value)
{
    uint32_t a = dmem_byte(address);
    audio_ucode.dmem[a] = uint8_t(uint32_t(value) >> 8);
    audio_ucode.dmem[(a + 1) & dmem_mask] = uint8_t(value);
}

int32_t clamp16(int64_t v)
{
    return v < -32768 ? -32768 : v > 32767 ? 32767 : int32_t(v);
}

// ---- Runs of DMEM ----
// Most commands touch runs that neither wrap at 4 KB nor overlap each other;
// those are moved in blocks and computed on host-order copies. A run that
// wraps, or runs that overlap where one command's writes feed its own later
// reads, go one sample at a time in the command's own order.

bool flat(uint32_t address, uint32_t bytes)
{
    return dmem_byte(address) + uint64_t(bytes) <= AUDIO_DMEM_SIZE;
}

// Whether two byte runs of DMEM share no byte (addresses wrap).
bool disjoint(uint32_t a, uint32_t a_bytes, uint32_t b, uint32_t b_bytes)
{
    if (uint64_t(a_bytes) + b_bytes > AUDIO_DMEM_SIZE)
        return a_bytes == 0 || b_bytes == 0;
    uint32_t d = (dmem_byte(b) - dmem_byte(a)) & dmem_mask;
    return d >= a_bytes && AUDIO_DMEM_SIZE - d >= b_bytes;
}

__m128i swap_bytes(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

uint32_t swap_samples_avx2(const uint8_t *from, uint8_t *to, uint32_t n);

// n samples of a flat run into host order, and back.
void read_flat(uint32_t address, int16_t *out, uint32_t n)
{
    const uint8_t *p = audio_ucode.dmem + dmem_byte(address);
    uint32_t i = audio_ucode.avx2 ? swap_samples_avx2(p, reinterpret_cast<uint8_t *>(out), n) : 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                         swap_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * i))));
    for (; i < n; ++i)
        out[i] = int16_t(uint16_t(p[2 * i] << 8 | p[2 * i + 1]));
}

void write_flat(uint32_t address, const int16_t *in, uint32_t n)
{
    uint8_t *p = audio_ucode.dmem + dmem_byte(address);
    uint32_t i = audio_ucode.avx2 ? swap_samples_avx2(reinterpret_cast<const uint8_t *>(in), p, n) : 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 2 * i),
                         swap_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i))));
    for (; i < n; ++i) {
        p[2 * i] = uint8_t(uint16_t(in[i]) >> 8);
        p[2 * i + 1] = uint8_t(in[i]);
    }
}

// Any run, wrapping or not.
void read_samples(uint32_t address, int16_t *out, uint32_t n)
{
    if (flat(address, 2 * n)) {
        read_flat(address, out, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        out[i] = int16_t(load_sample(address + 2 * i));
}

void write_samples(uint32_t address, const int16_t *in, uint32_t n)
{
    if (flat(address, 2 * n)) {
        write_flat(address, in, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        store_sample(address + 2 * i, in[i]);
}

// n bytes, a multiple of 8, 16 at a time: runs are a few hundred bytes,
// where a string move's start-up costs more than the copy.
void copy_eights(uint8_t *destination, const uint8_t *source, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + i)));
    if (i < n)
        _mm_storel_epi64(reinterpret_cast<__m128i *>(destination + i),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(source + i)));
}

// Bytes between DMEM and game memory, split where the run wraps; first and
// n are multiples of 8.
void copy_in(uint32_t first, const uint8_t *source, uint32_t n)
{
    while (n > 0) {
        uint32_t run = AUDIO_DMEM_SIZE - first < n ? AUDIO_DMEM_SIZE - first : n;
        copy_eights(audio_ucode.dmem + first, source, run);
        source += run;
        n -= run;
        first = 0;
    }
}

void copy_out(uint8_t *destination, uint32_t first, uint32_t n)
{
    while (n > 0) {
        uint32_t run = AUDIO_DMEM_SIZE - first < n ? AUDIO_DMEM_SIZE - first : n;
        copy_eights(destination, audio_ucode.dmem + first, run);
        destination += run;
        n -= run;
        first = 0;
    }
}

// The mixing rule: out + round(gain * in / 32768), saturated.
int32_t mix_sample(int32_t out, int64_t gain, int32_t in)
{
    return clamp16(out + ((gain * in + 0x4000) >> 15));
}

// The products below as 16-bit lanes: with P = g * x = hi * 65536 + lo
// (lo unsigned), P >> 15 = 2 hi + (lo >> 15) and (P + 0x4000) >> 15 =
// 2 hi + ((lo >> 14) + 1) >> 1. Both fit 16 bits unless g = x = -32768.

// Eight lanes of mix_sample; no lane may have gain and input both -32768.
inline __m128i mix8(__m128i o, __m128i g, __m128i x)
{
    __m128i lo = _mm_mullo_epi16(g, x), hi = _mm_mulhi_epi16(g, x);
    __m128i carry = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 14), _mm_set1_epi16(1)), 1);
    return _mm_adds_epi16(o, _mm_add_epi16(_mm_add_epi16(hi, hi), carry));
}

// Eight lanes of (volume * gain) >> 15; gain is not -32768.
inline __m128i gains8(__m128i volume, __m128i gain)
{
    __m128i lo = _mm_mullo_epi16(volume, gain), hi = _mm_mulhi_epi16(volume, gain);
    return _mm_add_epi16(_mm_add_epi16(hi, hi), _mm_srli_epi16(lo, 15));
}

// Eight samples of DMEM at byte p in host order, and back.
inline __m128i load8(const uint8_t *p)
{
    return swap_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

inline void store8(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), swap_bytes(v));
}

// ---- Sixteen lanes (AVX2, chosen at run time) ----
// The same rules as mix8 and gains8; pmulhrsw is (g * x + 0x4000) >> 15
// exactly, in 16 bits unless g = x = -32768.

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load16(const uint8_t *p)
{
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7,
                                          6, 9, 8, 11, 10, 13, 12, 15, 14);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), swap);
}

[[gnu::target("avx2"), gnu::always_inline]] inline void store16(uint8_t *p, __m256i v)
{
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7,
                                          6, 9, 8, 11, 10, 13, 12, 15, 14);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm256_shuffle_epi8(v, swap));
}

// The whole groups of 16 of n samples, bytes swapped from one run to
// another; returns the samples done.
[[gnu::target("avx2")]] uint32_t swap_samples_avx2(const uint8_t *from, uint8_t *to, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16)
        store16(to + 2 * i, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 2 * i)));
    return i;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i gains16(__m256i volume, __m256i gain)
{
    __m256i lo = _mm256_mullo_epi16(volume, gain), hi = _mm256_mulhi_epi16(volume, gain);
    return _mm256_add_epi16(_mm256_add_epi16(hi, hi), _mm256_srli_epi16(lo, 15));
}

// The envelope mixer's block loop over whole groups of 16; returns the
// samples done. Outputs as in op_envmixer; gains are not -32768.
[[gnu::target("avx2")]] uint32_t envmix_avx2(uint8_t *const o[4], int outs, const uint8_t *in,
                                             const int16_t *const volume[2], bool held, int16_t dry, int16_t wet,
                                             uint32_t n)
{
    const __m256i d = _mm256_set1_epi16(dry), w = _mm256_set1_epi16(wet);
    __m256i vl = _mm256_set1_epi16(volume[0][0]), vr = _mm256_set1_epi16(volume[1][0]);
    __m256i g[4] = {gains16(vl, d), gains16(vr, d), gains16(vl, w), gains16(vr, w)};
    uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        if (!held) {
            vl = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(volume[0] + k));
            vr = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(volume[1] + k));
            g[0] = gains16(vl, d);
            g[1] = gains16(vr, d);
            g[2] = gains16(vl, w);
            g[3] = gains16(vr, w);
        }
        __m256i x = load16(in + 2 * k);
        for (int i = 0; i < outs; ++i)
            store16(o[i] + 2 * k, _mm256_adds_epi16(load16(o[i] + 2 * k), _mm256_mulhrs_epi16(g[i], x)));
    }
    return k;
}

// The mixer's block loop over whole groups of 16; gain is not -32768.
[[gnu::target("avx2")]] uint32_t mix_avx2(uint8_t *y, const uint8_t *x, int16_t gain, uint32_t n)
{
    const __m256i g = _mm256_set1_epi16(gain);
    uint32_t k = 0;
    for (; k + 16 <= n; k += 16)
        store16(y + 2 * k, _mm256_adds_epi16(load16(y + 2 * k), _mm256_mulhrs_epi16(g, load16(x + 2 * k))));
    return k;
}

// ---- Faults and addresses ----

void fault_command(const AudioCommand &c, const char *text)
{
    port_fatal("audio (PORT_GFX_STRICT): command %016llX %016llX at offset %X of the list at %p: %s\n",
               (unsigned long long)c.w0, (unsigned long long)c.w1, audio_ucode.offset,
               (const void *)audio_ucode.list, text);
}

// Resolves a pointer operand: segmented when odd, else the pointer itself.
// Null when the address is unusable (fatal in strict mode, logged at -v).
uint8_t *resolve(uint64_t w1)
{
    if (w1 & 1) {
        int segment = int((w1 >> 24) & 15);
        uint64_t base = audio_ucode.segments[segment];
        if (base == 0) {
            if (audio_ucode.strict)
                port_fatal("audio (PORT_GFX_STRICT): address %08lX through segment %d, which isn't set\n",
                           (unsigned long)(w1 & 0xFFFFFFFF), segment);
            if (port_log_level > 0)
                port_log("audio: address %08lX through segment %d, which isn't set (skipped)\n",
                         (unsigned long)(w1 & 0xFFFFFFFF), segment);
            return nullptr;
        }
        return reinterpret_cast<uint8_t *>(base + (w1 & 0xFFFFFE));
    }
    if (!gfx_is_game_pointer(w1)) {
        if (audio_ucode.strict)
            port_fatal("audio (PORT_GFX_STRICT): address %0*lX, which is no pointer of the game's\n", 16,
                       (unsigned long)w1);
        if (port_log_level > 0)
            port_log("audio: address %0*lX, which is no pointer of the game's (skipped)\n", 16, (unsigned long)w1);
        return nullptr;
    }
    return reinterpret_cast<uint8_t *>(w1);
}

// The direct address of LOADBUFF and SAVEBUFF (never segmented).
uint8_t *resolve_direct(uint64_t w1)
{
    return resolve(w1 & ~uint64_t(7));
}

int16_t host_sample(const uint8_t *p, int i)
{
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
}

void host_store(uint8_t *p, int i, int16_t v)
{
    std::memcpy(p + 2 * i, &v, 2);
}

// ---- The commands ----

void spread_weights(int16_t diagonal, const int16_t *first, const int16_t *second, ChainWeights &w)
{
    for (int i = 0; i < 8; ++i) {
        w.row_weight[i] = 0;
        for (int j = 0; j < 8; ++j) {
            int16_t m = j == i ? diagonal : j < i ? second[i - 1 - j] : 0;
            w.row_weight[i] += std::abs(int64_t(m));
            if (i < 4) {
                if (j < 4)  // rows 0-3 weigh no input past their own
                    w.low[j / 2][2 * i + j % 2] = m;
            } else {
                w.high[j / 2][2 * (i - 4) + j % 2] = m;
            }
        }
        w.pairs[i][0] = first[i];
        w.pairs[i][1] = second[i];
        w.pair_weight[i] = std::abs(int64_t(first[i])) + std::abs(int64_t(second[i]));
    }
}

// Builds predictor p from the book as it now holds it.
[[gnu::noinline]] const AdpcmPredictor &make_predictor(int predictor)
{
    AdpcmPredictor &p = audio_ucode.predictors[predictor];
    const int16_t *book = &audio_ucode.r.book[16 * predictor];
    const int16_t *c1 = book, *c2 = book + 8;
    spread_weights(2048, c1, c2, p);
    p.wide = false;
    int64_t largest = 0;
    for (int i = 0; i < 8; ++i) {
        p.wide = p.wide || (c1[i] == -32768 && c2[i] == -32768);
        int64_t bound = 8 * 1024 * p.row_weight[i] + 32768 * p.pair_weight[i];
        largest = bound > largest ? bound : largest;
    }
    p.narrow = largest <= INT32_MAX;
    audio_ucode.predictors_made |= uint16_t(1u << predictor);
    return p;
}

// Predictor p as the book now holds it. Books are loaded again for every
// voice, mostly unchanged: LOADADPCM forgets only the predictors whose
// entries it changed.
[[gnu::always_inline]] inline const AdpcmPredictor &adpcm_predictor(int predictor)
{
    if (audio_ucode.predictors_made & (1u << predictor))
        return audio_ucode.predictors[predictor];
    return make_predictor(predictor);
}

// The sixteen nibbles of a frame's eight bytes, as signed values.
inline void frame_nibbles(const uint8_t *bytes, __m128i nibbles[2])
{
    const __m128i low = _mm_set1_epi8(15), eight = _mm_set1_epi16(8), zero = _mm_setzero_si128();
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(bytes));
    __m128i both = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(b, 4), low), _mm_and_si128(b, low));
    nibbles[0] = _mm_sub_epi16(_mm_xor_si128(_mm_unpacklo_epi8(both, zero), eight), eight);
    nibbles[1] = _mm_sub_epi16(_mm_xor_si128(_mm_unpackhi_epi8(both, zero), eight), eight);
}

// A group's input sums (outputs 0-3 and 4-7): every pair of inputs is
// spread over the lanes and weighed by its two columns. For the ADPCM
// nibbles each is under 2^21 in magnitude.
struct HalfSums {
    __m128i low, high;
};

[[gnu::always_inline]] inline HalfSums chain_sums(const ChainWeights &p, __m128i inputs)
{
    auto column = [&](const int16_t *pair) { return _mm_load_si128(reinterpret_cast<const __m128i *>(pair)); };
    __m128i b0 = _mm_shuffle_epi32(inputs, 0x00), b1 = _mm_shuffle_epi32(inputs, 0x55);
    __m128i b2 = _mm_shuffle_epi32(inputs, 0xAA), b3 = _mm_shuffle_epi32(inputs, 0xFF);
    HalfSums s;
    s.low = _mm_add_epi32(_mm_madd_epi16(b0, column(p.low[0])), _mm_madd_epi16(b1, column(p.low[1])));
    s.high = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, column(p.high[0])), _mm_madd_epi16(b1, column(p.high[1]))),
                           _mm_add_epi32(_mm_madd_epi16(b2, column(p.high[2])), _mm_madd_epi16(b3, column(p.high[3]))));
    return s;
}

// How a half's outputs (S * 2^scale + P) >> 11 are made in 32-bit lanes,
// P being the pair's sum over (l1, l2), at most 2^31 in magnitude (not wide):
// shifted: scale >= 11, so S * 2^scale is a multiple of 2048: (S <<
//   (scale - 11)) + (P >> 11), the lanes holding S << (scale - 11);
// narrow: the predictor's bound keeps the whole sum in 32 bits: the lanes
//   hold S << scale;
// split: with P = Ph * 2048 + Pl, Ph + ((S << scale) + Pl) >> 11, the lanes
//   holding S << scale (under 2^31 for scale <= 10).
enum class HalfRule { shifted, narrow, split };

// One half's eight outputs, saturated. (l1, l2) are lanes 6 and 7 of before,
// the eight outputs before the half, kept in a register: the halves are a
// chain, and only this part waits on it.
template <HalfRule rule>
[[gnu::always_inline]] inline __m128i decode_half(const AdpcmPredictor &p, HalfSums s, __m128i before)
{
    __m128i ll = _mm_shuffle_epi32(before, _MM_SHUFFLE(3, 3, 3, 3));
    auto quarter = [&](int q, __m128i sums) {
        __m128i pair = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(p.pairs[4 * q])), ll);
        if constexpr (rule == HalfRule::shifted)
            return _mm_add_epi32(sums, _mm_srai_epi32(pair, 11));
        if constexpr (rule == HalfRule::narrow)
            return _mm_srai_epi32(_mm_add_epi32(sums, pair), 11);
        __m128i rest = _mm_and_si128(pair, _mm_set1_epi32(2047));
        return _mm_add_epi32(_mm_srai_epi32(pair, 11), _mm_srai_epi32(_mm_add_epi32(sums, rest), 11));
    };
    return _mm_packs_epi32(quarter(0, s.low), quarter(1, s.high));
}

// A half of a wide predictor, whose pair sums need 33 bits: one output at a
// time in 64 bits.
__m128i decode_wide_half(const AdpcmPredictor &p, HalfSums s, int scale, __m128i before)
{
    alignas(16) int32_t sums[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(sums), s.low);
    _mm_store_si128(reinterpret_cast<__m128i *>(sums + 4), s.high);
    int32_t l1 = int16_t(_mm_extract_epi16(before, 6)), l2 = int16_t(_mm_extract_epi16(before, 7));
    alignas(16) int16_t y[8];
    for (int i = 0; i < 8; ++i)
        y[i] = int16_t(clamp16((int64_t(sums[i]) * (int64_t(1) << scale) + int64_t(p.pairs[i][0]) * l1 +
                                int64_t(p.pairs[i][1]) * l2) >> 11));
    return _mm_load_si128(reinterpret_cast<const __m128i *>(y));
}

// Both halves of a frame; h1 holds the outputs before it and receives the
// second half, h0 the first.
template <HalfRule rule>
[[gnu::always_inline]] inline void decode_frame(const AdpcmPredictor &p, HalfSums s0, HalfSums s1, __m128i &h0,
                                                __m128i &h1)
{
    h0 = decode_half<rule>(p, s0, h1);
    h1 = decode_half<rule>(p, s1, h0);
}

HalfSums shift_sums(HalfSums s, int by)
{
    __m128i count = _mm_cvtsi32_si128(by);
    return HalfSums{_mm_sll_epi32(s.low, count), _mm_sll_epi32(s.high, count)};
}

// A column pair's eight weights in both lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i column(const int16_t *pair)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(pair)));
}

// Frames decoded sixteen lanes at a time (AVX2): the nibble sums of both
// halves in one register. in and out are flat runs of the given frames;
// stops before a wide predictor's frame and returns the frames done.
[[gnu::target("avx2")]] uint32_t adpcm_frames_avx2(const uint8_t *in, uint8_t *out, uint32_t frames, __m128i &h0,
                                                   __m128i &h1)
{
    const __m128i low = _mm_set1_epi8(15), eight = _mm_set1_epi8(8);
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7,
                                          6, 9, 8, 11, 10, 13, 12, 15, 14);
    for (uint32_t f = 0; f < frames; ++f, in += 9, out += 32) {
        const AdpcmPredictor &p = adpcm_predictor(in[0] & 15);
        if (p.wide)
            return f;
        int scale = in[0] >> 4;
        __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + 1));
        __m128i both = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(b, 4), low), _mm_and_si128(b, low));
        __m256i nibbles = _mm256_cvtepi8_epi16(_mm_sub_epi8(_mm_xor_si128(both, eight), eight));
        __m256i b0 = _mm256_shuffle_epi32(nibbles, 0x00), b1 = _mm256_shuffle_epi32(nibbles, 0x55);
        __m256i b2 = _mm256_shuffle_epi32(nibbles, 0xAA), b3 = _mm256_shuffle_epi32(nibbles, 0xFF);
        __m256i sums_low = _mm256_add_epi32(_mm256_madd_epi16(b0, column(p.low[0])), _mm256_madd_epi16(b1, column(p.low[1])));
        __m256i sums_high = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(b0, column(p.high[0])), _mm256_madd_epi16(b1, column(p.high[1]))),
            _mm256_add_epi32(_mm256_madd_epi16(b2, column(p.high[2])), _mm256_madd_epi16(b3, column(p.high[3]))));
        __m128i count = _mm_cvtsi32_si128(scale >= 11 ? scale - 11 : scale);
        sums_low = _mm256_sll_epi32(sums_low, count);
        sums_high = _mm256_sll_epi32(sums_high, count);
        HalfSums s0{_mm256_castsi256_si128(sums_low), _mm256_castsi256_si128(sums_high)};
        HalfSums s1{_mm256_extracti128_si256(sums_low, 1), _mm256_extracti128_si256(sums_high, 1)};
        if (scale >= 11)
            decode_frame<HalfRule::shifted>(p, s0, s1, h0, h1);
        else if (p.narrow)
            decode_frame<HalfRule::narrow>(p, s0, s1, h0, h1);
        else
            decode_frame<HalfRule::split>(p, s0, s1, h0, h1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_shuffle_epi8(_mm256_set_m128i(h1, h0), swap));
    }
    return frames;
}

void op_adpcm(uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    uint8_t *state = resolve(w1);
    if (!state)
        return;
    const uint8_t *source = state;
    if (!(flags & A_INIT) && (flags & A_LOOP)) {
        source = resolve(r.loop_address);
        if (!source)
            return;
    }
    // The last sixteen samples, as two halves.
    alignas(16) int16_t last[16] = {};
    if (!(flags & A_INIT))
        std::memcpy(last, source, sizeof last);
    __m128i h0 = _mm_load_si128(reinterpret_cast<const __m128i *>(last));
    __m128i h1 = _mm_load_si128(reinterpret_cast<const __m128i *>(last + 8));
    write_samples(uint32_t(r.out), last, 16);
    uint32_t frames = (uint32_t(r.count) + 31) / 32;
    uint32_t in = r.in;
    uint32_t out = uint32_t(r.out) + 32;
    if (audio_ucode.avx2 && flat(in, 9 * frames) && flat(out, 32 * frames)) {
        uint32_t done = adpcm_frames_avx2(audio_ucode.dmem + dmem_byte(in), audio_ucode.dmem + dmem_byte(out), frames,
                                          h0, h1);
        in += 9 * done;
        out += 32 * done;
        frames -= done;
    }
    for (; frames > 0; --frames) {
        // The frame read in place where it does not wrap.
        uint8_t copy[16];
        const uint8_t *frame = audio_ucode.dmem + dmem_byte(in);
        if (!flat(in, 9)) {
            for (int j = 0; j < 9; ++j)
                copy[j] = audio_ucode.dmem[dmem_byte(in + j)];
            frame = copy;
        }
        const AdpcmPredictor &predictor = adpcm_predictor(frame[0] & 15);
        int scale = frame[0] >> 4;
        __m128i nibbles[2];
        frame_nibbles(frame + 1, nibbles);
        HalfSums s0 = chain_sums(predictor, nibbles[0]), s1 = chain_sums(predictor, nibbles[1]);
        if (predictor.wide) {
            h0 = decode_wide_half(predictor, s0, scale, h1);
            h1 = decode_wide_half(predictor, s1, scale, h0);
        } else if (scale >= 11) {
            decode_frame<HalfRule::shifted>(predictor, shift_sums(s0, scale - 11), shift_sums(s1, scale - 11), h0,
                                            h1);
        } else if (predictor.narrow) {
            decode_frame<HalfRule::narrow>(predictor, shift_sums(s0, scale), shift_sums(s1, scale), h0, h1);
        } else {
            decode_frame<HalfRule::split>(predictor, shift_sums(s0, scale), shift_sums(s1, scale), h0, h1);
        }
        if (flat(out, 32)) {
            uint8_t *d = audio_ucode.dmem + dmem_byte(out);
            store8(d, h0);
            store8(d + 16, h1);
        } else {
            alignas(16) int16_t y[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(y), h0);
            _mm_store_si128(reinterpret_cast<__m128i *>(y + 8), h1);
            write_samples(out, y, 16);
        }
        in += 9;
        out += 32;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), h0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 16), h1);
}

void op_clearbuff(uint64_t w0, uint64_t w1)
{
    uint32_t start = uint32_t(w0 & 0xFFFF);
    uint32_t n = ((uint32_t(w1 & 0xFFFF)) + 15) & ~15u;
    if (n >= AUDIO_DMEM_SIZE) {
        std::memset(audio_ucode.dmem, 0, AUDIO_DMEM_SIZE);
        return;
    }
    uint32_t first = dmem_byte(start);
    uint32_t run = AUDIO_DMEM_SIZE - first < n ? AUDIO_DMEM_SIZE - first : n;
    std::memset(audio_ucode.dmem + first, 0, run);
    std::memset(audio_ucode.dmem, 0, n - run);
}

// The first k >= 0 with k * step >= t (step > 0).
int64_t first_step_at_least(int64_t step, int64_t t)
{
    return t <= 0 ? 0 : (t - 1) / step + 1;
}

// One side's volume (current >> 19) at each of n samples: current starts at
// start and moves by rate after each sample, stopping at goal once past it.
// The volume changes only when current crosses a multiple of 2^19, so it is
// written in runs. Returns current after the last sample.
// volume[from .. to - 1] = value.
void fill_volume(int16_t *volume, uint32_t from, uint32_t to, int16_t value)
{
    const __m128i v = _mm_set1_epi16(value);
    uint32_t k = from;
    for (; k + 8 <= to; k += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(volume + k), v);
    for (; k < to; ++k)
        volume[k] = value;
}

// held: the volume never changes, and only volume[0] is written.
int64_t ramp_volumes(int64_t start, int32_t rate, int64_t goal, uint32_t n, int16_t *volume, bool &held)
{
    held = false;
    if (n == 0)
        return start;
    volume[0] = int16_t(start >> 19);
    if (rate == 0) {
        held = true;
        return start;
    }
    int64_t step = rate > 0 ? rate : -int64_t(rate);
    // Past the goal from this sample on (never before the first step).
    int64_t past = rate > 0 ? first_step_at_least(step, goal - start + 1) : first_step_at_least(step, start - goal + 1);
    if (past < 1)
        past = 1;
    // At the goal's volume from the first step on, as a finished ramp stays.
    if (past == 1 && (goal >> 19) == volume[0]) {
        held = true;
        return goal;
    }
    uint32_t k = 1;
    while (k < n && k < past) {
        int64_t current = start + int64_t(k) * rate;
        int64_t v = current >> 19;
        int64_t next = rate > 0 ? first_step_at_least(step, (v + 1) * 524288 - start)
                                : first_step_at_least(step, start - v * 524288 + 1);
        uint64_t end = uint64_t(next < past ? next : past);
        if (end > n)
            end = n;
        if (end > k) {
            fill_volume(volume, k, uint32_t(end), int16_t(v));
            k = uint32_t(end);
        }
    }
    fill_volume(volume, k, n, int16_t(goal >> 19));
    return int64_t(n) >= past ? goal : start + int64_t(n) * rate;
}

void op_envmixer(uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    uint8_t *state = resolve(w1);
    if (!state)
        return;
    int64_t current[2], target[2];
    int32_t rate[2];
    int32_t dry, wet;
    if (flags & A_INIT) {
        current[0] = int64_t(r.left_volume) * 524288;
        current[1] = int64_t(r.right_volume) * 524288;
        target[0] = r.left_target;
        target[1] = r.right_target;
        rate[0] = r.left_rate;
        rate[1] = r.right_rate;
        dry = r.dry_gain;
        wet = r.wet_gain;
    } else {
        int32_t stored[2], rates[2];
        int16_t targets[2], gains[2];
        std::memcpy(stored, state, 8);
        std::memcpy(targets, state + 8, 4);
        std::memcpy(rates, state + 16, 8);
        std::memcpy(gains, state + 24, 4);
        for (int s = 0; s < 2; ++s) {
            current[s] = int64_t(stored[s]) * 8 + (state[28 + s] & 7);
            target[s] = targets[s];
            rate[s] = rates[s];
        }
        dry = gains[0];
        wet = gains[1];
    }
    int outs = (flags & A_AUX) ? 4 : 2;
    uint32_t n = r.count >> 1;
    int16_t *volume[2] = {audio_ucode.volume[0], audio_ucode.volume[1]};
    bool held_side[2];
    for (int s = 0; s < 2; ++s)
        current[s] = ramp_volumes(current[s], rate[s], target[s] * 524288, n, volume[s], held_side[s]);
    // Ramps move one way, so equal ends mean a volume held throughout.
    bool held = held_side[0] && held_side[1];
    if (!held) {
        for (int s = 0; s < 2; ++s)
            if (held_side[s])
                fill_volume(volume[s], 1, n, volume[s][0]);
        held = n > 0 && volume[0][0] == volume[0][n - 1] && volume[1][0] == volume[1][n - 1];
    }
    // Dry left, dry right, wet left, wet right.
    uint32_t outputs[4] = {r.out, r.dry_right, r.wet_left, r.wet_right};
    const int16_t *side[4] = {volume[0], volume[1], volume[0], volume[1]};
    int32_t gain[4] = {dry, dry, wet, wet};
    bool apart = flat(r.in, 2 * n);
    for (int o = 0; o < outs && apart; ++o) {
        apart = flat(outputs[o], 2 * n) && disjoint(r.in, 2 * n, outputs[o], 2 * n) && gain[o] != -32768;
        for (int q = 0; q < o && apart; ++q)
            apart = disjoint(outputs[q], 2 * n, outputs[o], 2 * n);
    }
    uint32_t k = 0;
    if (apart) {
        // Flat, unshared runs: every output in one pass, eight samples at a time.
        uint8_t *o[4];
        for (int i = 0; i < 4; ++i)
            o[i] = audio_ucode.dmem + dmem_byte(outputs[i]);
        const uint8_t *in = audio_ucode.dmem + dmem_byte(r.in);
        const __m128i dry8 = _mm_set1_epi16(int16_t(dry)), wet8 = _mm_set1_epi16(int16_t(wet));
        __m128i vl = _mm_set1_epi16(volume[0][0]), vr = _mm_set1_epi16(volume[1][0]);
        __m128i g[4] = {gains8(vl, dry8), gains8(vr, dry8), gains8(vl, wet8), gains8(vr, wet8)};
        if (audio_ucode.avx2)
            k = envmix_avx2(o, outs, in, volume, held, int16_t(dry), int16_t(wet), n);
        for (; k + 8 <= n; k += 8) {
            if (!held) {
                vl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(volume[0] + k));
                vr = _mm_loadu_si128(reinterpret_cast<const __m128i *>(volume[1] + k));
                g[0] = gains8(vl, dry8);
                g[1] = gains8(vr, dry8);
                g[2] = gains8(vl, wet8);
                g[3] = gains8(vr, wet8);
            }
            __m128i x = load8(in + 2 * k);
            for (int i = 0; i < outs; ++i)
                store8(o[i] + 2 * k, mix8(load8(o[i] + 2 * k), g[i], x));
        }
    }
    // The rest, and runs that wrap or share bytes, a sample at a time in order.
    if (k < n && held_side[0] && held_side[1])
        for (int s = 0; s < 2; ++s)
            fill_volume(volume[s], 1, n, volume[s][0]);
    for (; k < n; ++k) {
        int32_t in = load_sample(uint32_t(r.in) + 2 * k);
        for (int o = 0; o < outs; ++o) {
            uint32_t a = outputs[o] + 2 * k;
            store_sample(a, mix_sample(load_sample(a), (int64_t(side[o][k]) * gain[o]) >> 15, in));
        }
    }
    int32_t stored[2] = {int32_t(current[0] >> 3), int32_t(current[1] >> 3)};
    int16_t targets[2] = {int16_t(target[0]), int16_t(target[1])};
    int16_t gains[2] = {int16_t(dry), int16_t(wet)};
    std::memcpy(state, stored, 8);
    std::memcpy(state + 8, targets, 4);
    std::memcpy(state + 16, rate, 8);
    std::memcpy(state + 24, gains, 4);
    state[28] = uint8_t(current[0] & 7);
    state[29] = uint8_t(current[1] & 7);
}

void op_loadbuff(uint64_t w1)
{
    const uint8_t *source = resolve_direct(w1);
    if (!source)
        return;
    uint32_t n = (uint32_t(audio_ucode.r.count) + 7) & ~7u;
    copy_in((uint32_t(audio_ucode.r.in) + AUDIO_DMEM_BIAS) & 0xFF8, source, n);
}

void op_savebuff(uint64_t w1)
{
    uint8_t *destination = resolve_direct(w1);
    if (!destination)
        return;
    uint32_t n = (uint32_t(audio_ucode.r.count) + 7) & ~7u;
    copy_out(destination, (uint32_t(audio_ucode.r.out) + AUDIO_DMEM_BIAS) & 0xFF8, n);
}

// One output of the four-tap filter.
int32_t resample_point(const int16_t *taps, const int16_t *in)
{
    int64_t sum = int64_t(in[0]) * taps[0] + int64_t(in[1]) * taps[1] + int64_t(in[2]) * taps[2] +
                  int64_t(in[3]) * taps[3];
    return clamp16(sum >> 15);
}

// Four samples at a and four at b, in one register.
inline __m128i two_quads(const int16_t *a, const int16_t *b)
{
    __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)));
    return _mm_castpd_si128(_mm_loadh_pd(low, reinterpret_cast<const double *>(b)));
}

// Four outputs' sums >> 15 (each within 32 bits), from the input at and
// the table rows of each.
[[gnu::always_inline]] inline __m128i four_points(const int16_t *in, const uint16_t *at, const uint16_t *row)
{
    const int16_t(*taps)[4] = audio_ucode.resample;
    __m128 a = _mm_castsi128_ps(
        _mm_madd_epi16(two_quads(in + at[0], in + at[1]), two_quads(taps[row[0]], taps[row[1]])));
    __m128 b = _mm_castsi128_ps(
        _mm_madd_epi16(two_quads(in + at[2], in + at[3]), two_quads(taps[row[2]], taps[row[3]])));
    __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_srai_epi32(_mm_add_epi32(even, odd), 15);
}

// Whether no output of a flat resampling run writes a byte that a later
// output reads (reads move forward and span at most one run): then every
// output may be made from the input as it was before the first.
bool writes_miss_later_reads(uint32_t pos, uint32_t out, const uint16_t *at_of, uint32_t n)
{
    uint32_t p = dmem_byte(pos), o = dmem_byte(out);
    uint32_t end = p + 2u * at_of[n - 1] + 8;
    // Only outputs from the first that writes at or past the first read on.
    for (uint32_t k = p >= o + 2 ? (p - o - 2) / 2 + 1 : 0; k + 1 < n; ++k) {
        uint32_t w = o + 2 * k;
        if (w >= end)
            break;
        if (w + 2 > p + 2u * at_of[k + 1])
            return false;
    }
    return true;
}

void op_resample(uint64_t w0, uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    uint8_t *state = resolve(w1);
    if (!state)
        return;
    int32_t s[5] = {0, 0, 0, 0, 0};
    if (!(flags & A_INIT))
        for (int i = 0; i < 5; ++i)
            s[i] = host_sample(state, i);
    int16_t history[4] = {int16_t(s[0]), int16_t(s[1]), int16_t(s[2]), int16_t(s[3])};
    write_samples(uint32_t(r.in) - 8, history, 4);
    uint32_t step = uint32_t(w0 & 0xFFFF) * 2;
    uint32_t pos = uint32_t(r.in) - 8;
    uint32_t frac = uint16_t(s[4]);
    uint32_t n = r.count / 2;
    // The input the outputs read: up to the last output's four taps.
    uint64_t span = n == 0 ? 0 : 2 * ((uint64_t(frac) + uint64_t(step) * (n - 1)) >> 16) + 8;
    bool runs_flat = n > 0 && span <= AUDIO_DMEM_SIZE && flat(pos, uint32_t(span)) && flat(r.out, 2 * n);
    // Where each output reads and its table row: the position is frac plus
    // k steps (under 2^32 for a flat run), so the outputs do not wait on
    // each other.
    alignas(16) uint16_t at_of[AUDIO_DMEM_SIZE / 2], row_of[AUDIO_DMEM_SIZE / 2];
    uint32_t place = frac + step * n;
    if (runs_flat) {
        // Eight at a time, up to n rounded up to 8 (n is at most 2048 here).
        __m128i p0 = _mm_add_epi32(_mm_set1_epi32(int32_t(frac)), _mm_setr_epi32(0, int32_t(step), int32_t(2 * step),
                                                                                 int32_t(3 * step)));
        __m128i p1 = _mm_add_epi32(p0, _mm_set1_epi32(int32_t(4 * step)));
        const __m128i eight_steps = _mm_set1_epi32(int32_t(8 * step)), rows = _mm_set1_epi32(63);
        for (uint32_t k = 0; k < n; k += 8) {
            _mm_store_si128(reinterpret_cast<__m128i *>(at_of + k),
                            _mm_packs_epi32(_mm_srli_epi32(p0, 16), _mm_srli_epi32(p1, 16)));
            _mm_store_si128(reinterpret_cast<__m128i *>(row_of + k),
                            _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 10), rows),
                                            _mm_and_si128(_mm_srli_epi32(p1, 10), rows)));
            p0 = _mm_add_epi32(p0, eight_steps);
            p1 = _mm_add_epi32(p1, eight_steps);
        }
    }
    if (runs_flat &&
        (disjoint(pos, uint32_t(span), r.out, 2 * n) || writes_miss_later_reads(pos, r.out, at_of, n))) {
        alignas(16) int16_t in[AUDIO_DMEM_SIZE / 2], out[AUDIO_DMEM_SIZE / 2];
        read_flat(pos, in, uint32_t(span / 2));
        uint32_t at = place >> 16;
        frac = place & 0xFFFF;
        uint32_t k = 0;
        uint8_t *destination = audio_ucode.dmem + dmem_byte(r.out);
        if (audio_ucode.resample_narrow) {
            // Every sum fits 32 bits: eight outputs at a time.
            for (; k + 8 <= n; k += 8) {
                store8(destination + 2 * k,
                       _mm_packs_epi32(four_points(in, at_of + k, row_of + k), four_points(in, at_of + k + 4, row_of + k + 4)));
            }
        }
        uint32_t done = k;
        for (; k < n; ++k)
            out[k] = int16_t(resample_point(audio_ucode.resample[row_of[k]], in + at_of[k]));
        write_flat(r.out + 2 * done, out + done, n - done);
        pos += 2 * at;
    } else {
        for (uint32_t k = 0; k < n; ++k) {
            int16_t taps_in[4];
            for (int i = 0; i < 4; ++i)
                taps_in[i] = int16_t(load_sample(pos + 2 * i));
            store_sample(uint32_t(r.out) + 2 * k, resample_point(audio_ucode.resample[frac >> 10], taps_in));
            uint32_t t = frac + step;
            pos += (t >> 16) * 2;
            frac = t & 0xFFFF;
        }
    }
    for (int i = 0; i < 4; ++i)
        host_store(state, i, int16_t(load_sample(pos + 2 * i)));
    host_store(state, 4, int16_t(frac));
}

void op_setbuff(uint64_t w0, uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    if (flags & A_AUX) {
        r.dry_right = uint16_t(w0);
        r.wet_left = uint16_t(w1 >> 16);
        r.wet_right = uint16_t(w1);
    } else {
        r.in = uint16_t(w0);
        r.out = uint16_t(w1 >> 16);
        r.count = uint16_t(w1);
    }
}

void op_setvol(uint64_t w0, uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    int16_t value = int16_t(uint16_t(w0));
    if (flags & A_AUX) {
        r.dry_gain = value;
        r.wet_gain = int16_t(uint16_t(w1));
    } else if (flags & A_VOL) {
        (flags & A_LEFT ? r.left_volume : r.right_volume) = value;
    } else if (flags & A_LEFT) {
        r.left_target = value;
        r.left_rate = int32_t(uint32_t(w1));
    } else {
        r.right_target = value;
        r.right_rate = int32_t(uint32_t(w1));
    }
}

void op_dmemmove(uint64_t w0, uint64_t w1)
{
    uint32_t from = uint32_t(w0 & 0xFFFF);
    uint32_t to = uint32_t(w1 >> 16) & 0xFFFF;
    uint32_t n = (uint32_t(w1 & 0xFFFF) + 3) & ~3u;
    // A forward copy to a place at or before its source reads every byte
    // before overwriting it: a move.
    if (flat(from, n) && flat(to, n) && (dmem_byte(to) <= dmem_byte(from) || disjoint(from, n, to, n))) {
        std::memmove(audio_ucode.dmem + dmem_byte(to), audio_ucode.dmem + dmem_byte(from), n);
        return;
    }
    // Runs that overlap ahead copy forward, byte by byte, as the command always has.
    for (uint32_t i = 0; i < n; ++i)
        audio_ucode.dmem[dmem_byte(to + i)] = audio_ucode.dmem[dmem_byte(from + i)];
}

void op_loadadpcm(uint64_t w0, uint64_t w1)
{
    const uint8_t *source = resolve(w1);
    if (!source)
        return;
    uint32_t n = uint32_t(w0 & 0xFFFFFF) >> 1;
    if (n > book_entries)
        n = book_entries;
    for (uint32_t p = 0; p < 16 && 16 * p < n; ++p) {
        uint32_t entries = n - 16 * p < 16 ? n - 16 * p : 16;
        if (std::memcmp(&audio_ucode.r.book[16 * p], source + 32 * p, 2 * entries) != 0)
            audio_ucode.predictors_made &= uint16_t(~(1u << p));
    }
    std::memcpy(audio_ucode.r.book, source, 2 * n);
}

void op_mixer(uint64_t w0, uint64_t w1)
{
    int64_t gain = int16_t(uint16_t(w0));
    uint32_t in = uint32_t(w1 >> 16) & 0xFFFF;
    uint32_t out = uint32_t(w1 & 0xFFFF);
    uint32_t n = ((uint32_t(audio_ucode.r.count) + 31) >> 1) & ~15u;
    uint32_t k = 0;
    if (gain != -32768 && flat(in, 2 * n) && flat(out, 2 * n) &&
        (dmem_byte(in) == dmem_byte(out) || disjoint(in, 2 * n, out, 2 * n))) {
        // Each group of eight reads before it writes: exact when the runs are apart or the same.
        const uint8_t *x = audio_ucode.dmem + dmem_byte(in);
        uint8_t *y = audio_ucode.dmem + dmem_byte(out);
        const __m128i g = _mm_set1_epi16(int16_t(gain));
        if (audio_ucode.avx2)
            k = mix_avx2(y, x, int16_t(gain), n);
        for (; k + 8 <= n; k += 8)
            store8(y + 2 * k, mix8(load8(y + 2 * k), g, load8(x + 2 * k)));
    }
    for (; k < n; ++k)
        store_sample(out + 2 * k, mix_sample(load_sample(out + 2 * k), gain, load_sample(in + 2 * k)));
}

void op_interleave(uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    uint32_t left = uint32_t(w1 >> 16) & 0xFFFF;
    uint32_t right = uint32_t(w1 & 0xFFFF);
    uint32_t n = r.count / 2;
    if (flat(left, 2 * n) && flat(right, 2 * n) && flat(r.out, 4 * n) && disjoint(left, 2 * n, r.out, 4 * n) &&
        disjoint(right, 2 * n, r.out, 4 * n)) {
        alignas(16) int16_t l[AUDIO_DMEM_SIZE / 4], rr[AUDIO_DMEM_SIZE / 4], out[AUDIO_DMEM_SIZE / 2];
        read_flat(left, l, n);
        read_flat(right, rr, n);
        for (uint32_t k = 0; k < n; ++k) {
            out[2 * k] = l[k];
            out[2 * k + 1] = rr[k];
        }
        write_flat(r.out, out, 2 * n);
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        int32_t l = load_sample(left + 2 * k);
        int32_t rr = load_sample(right + 2 * k);
        store_sample(uint32_t(r.out) + 4 * k, l);
        store_sample(uint32_t(r.out) + 4 * k + 2, rr);
    }
}

// The weights of the book's filter when every sum of a group stays within 32
// bits for inputs (gain * in) >> 14 with this gain; else null. The reverb
// loads a few filters in turn, so the last ones made are kept.
const PoleWeights *pole_weights(int64_t gain)
{
    // The inputs must fit 16 bits: |gain| < 16384 keeps |x| <= 32767.
    if (gain <= -16384 || gain >= 16384)
        return nullptr;
    const int16_t *h1 = audio_ucode.r.book, *h2 = audio_ucode.r.book + 8;
    PoleWeights *w = nullptr;
    for (int e = 0; e < audio_ucode.pole_count && !w; ++e)
        if (std::memcmp(audio_ucode.pole[e].book, h1, sizeof audio_ucode.pole[e].book) == 0)
            w = &audio_ucode.pole[e];
    if (!w) {
        w = &audio_ucode.pole[audio_ucode.pole_next];
        audio_ucode.pole_next = (audio_ucode.pole_next + 1) % pole_kept;
        audio_ucode.pole_count = audio_ucode.pole_count < pole_kept ? audio_ucode.pole_count + 1 : pole_kept;
        std::memcpy(w->book, h1, sizeof w->book);
        spread_weights(16384, h1, h2, *w);
    }
    int64_t largest_input = ((std::abs(gain) * 32768) >> 14) + 1;
    for (int i = 0; i < 8; ++i)
        if (largest_input * w->row_weight[i] + 32768 * w->pair_weight[i] > INT32_MAX)
            return nullptr;
    return w;
}

// n samples (a multiple of 8) filtered in groups of eight, in host order;
// (l1, l2) in lanes 6 and 7 of last, which receives the last group.
void pole_groups(const PoleWeights &w, int16_t gain, const int16_t *in, int16_t *out, uint32_t n, __m128i &last)
{
    auto column = [&](const int16_t *pair) { return _mm_load_si128(reinterpret_cast<const __m128i *>(pair)); };
    const __m128i g = _mm_set1_epi16(gain);
    for (uint32_t k = 0; k < n; k += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        // (gain * in) >> 14 = 4 * high + (low >> 14), low unsigned.
        __m128i x = _mm_add_epi16(_mm_slli_epi16(_mm_mulhi_epi16(v, g), 2), _mm_srli_epi16(_mm_mullo_epi16(v, g), 14));
        HalfSums sums = chain_sums(w, x);
        __m128i ll = _mm_shuffle_epi32(last, _MM_SHUFFLE(3, 3, 3, 3));
        __m128i low = _mm_srai_epi32(_mm_add_epi32(sums.low, _mm_madd_epi16(column(w.pairs[0]), ll)), 14);
        __m128i high = _mm_srai_epi32(_mm_add_epi32(sums.high, _mm_madd_epi16(column(w.pairs[4]), ll)), 14);
        last = _mm_packs_epi32(low, high);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), last);
    }
}

void op_polef(uint64_t w0, uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    if (r.count == 0)
        return;
    uint8_t *state = resolve(w1);
    if (!state)
        return;
    int64_t gain = int16_t(uint16_t(w0));
    const int16_t *h1 = r.book;
    const int16_t *h2 = r.book + 8;
    int64_t l1 = 0, l2 = 0;
    if (!(flags & A_INIT)) {
        l1 = host_sample(state, 2);
        l2 = host_sample(state, 3);
    }
    uint32_t n = ((uint32_t(r.count) + 15) >> 1) & ~7u;
    // Each group of eight reads before it writes: a run read in whole is
    // exact when the runs are apart or the same.
    bool block = flat(r.in, 2 * n) && flat(r.out, 2 * n) &&
                 (dmem_byte(r.in) == dmem_byte(r.out) || disjoint(r.in, 2 * n, r.out, 2 * n));
    alignas(16) int16_t whole[AUDIO_DMEM_SIZE / 2];
    if (block)
        read_flat(r.in, whole, n);
    const PoleWeights *weights = block ? pole_weights(gain) : nullptr;
    if (weights) {
        alignas(16) int16_t out[AUDIO_DMEM_SIZE / 2];
        __m128i last = _mm_setr_epi16(0, 0, 0, 0, 0, 0, int16_t(l1), int16_t(l2));
        pole_groups(*weights, int16_t(gain), whole, out, n, last);
        write_flat(r.out, out, n);
        l1 = int16_t(_mm_extract_epi16(last, 6));
        l2 = int16_t(_mm_extract_epi16(last, 7));
        n = 0;
    }
    for (uint32_t g = 0; g < n; g += 8) {
        int16_t group[8];
        if (block)
            std::memcpy(group, whole + g, sizeof group);
        else
            read_samples(uint32_t(r.in) + 2 * g, group, 8);
        int64_t x[8];
        for (int k = 0; k < 8; ++k)
            x[k] = (gain * group[k]) >> 14;
        int32_t y[8];
        int16_t y16[8];
        for (int i = 0; i < 8; ++i) {
            int64_t acc = x[i] * 16384 + l1 * h1[i] + l2 * h2[i];
            for (int j = 0; j < i; ++j)
                acc += x[j] * h2[i - 1 - j];
            y[i] = clamp16(acc >> 14);
            y16[i] = int16_t(y[i]);
        }
        write_samples(uint32_t(r.out) + 2 * g, y16, 8);
        l1 = y[6];
        l2 = y[7];
    }
    host_store(state, 0, 0);
    host_store(state, 1, 0);
    host_store(state, 2, int16_t(l1));
    host_store(state, 3, int16_t(l2));
}

void run_command(const AudioCommand &c)
{
    if (c.w0 > 0x0FFFFFFF && audio_ucode.strict)
        fault_command(c, (c.w0 & 0xFFFFFFFF) > 0x0FFFFFFF ? "an unknown opcode" : "w0 has bits above its 32");
    uint32_t op = uint32_t(c.w0 >> 24) & 0xFF;
    uint32_t flags = uint32_t(c.w0 >> 16) & 0xFF;
    switch (op) {
    case A_SPNOOP: break;
    case A_ADPCM: op_adpcm(flags, c.w1); break;
    case A_CLEARBUFF: op_clearbuff(c.w0, c.w1); break;
    case A_ENVMIXER: op_envmixer(flags, c.w1); break;
    case A_LOADBUFF: op_loadbuff(c.w1); break;
    case A_RESAMPLE: op_resample(c.w0, flags, c.w1); break;
    case A_SAVEBUFF: op_savebuff(c.w1); break;
    case A_SEGMENT: audio_ucode.segments[(c.w1 >> 24) & 15] = c.w1; break;
    case A_SETBUFF: op_setbuff(c.w0, flags, c.w1); break;
    case A_SETVOL: op_setvol(c.w0, flags, c.w1); break;
    case A_DMEMMOVE: op_dmemmove(c.w0, c.w1); break;
    case A_LOADADPCM: op_loadadpcm(c.w0, c.w1); break;
    case A_MIXER: op_mixer(c.w0, c.w1); break;
    case A_INTERLEAVE: op_interleave(c.w1); break;
    case A_POLEF: op_polef(c.w0, flags, c.w1); break;
    case A_SETLOOP: audio_ucode.r.loop_address = c.w1; break;
    default:
        if (port_log_level > 0)
            port_log("audio: unknown command %08X %08X\n", unsigned(c.w0), unsigned(c.w1));
        break;
    }
}

void read_resample_table(const uint8_t *ucode_data)
{
    const uint8_t *p = ucode_data + AUDIO_RESAMPLE_TABLE_OFFSET;
    audio_ucode.resample_narrow = true;
    for (int row = 0; row < resample_rows; ++row) {
        int32_t weight = 0;
        for (int i = 0; i < 4; ++i) {
            int16_t tap = int16_t(uint16_t(p[8 * row + 2 * i] << 8 | p[8 * row + 2 * i + 1]));
            audio_ucode.resample[row][i] = tap;
            weight += tap < 0 ? -tap : tap;
        }
        audio_ucode.resample_narrow = audio_ucode.resample_narrow && weight <= 65535;
    }
}

} // namespace

void audio_ucode_run(void *list, uint32_t size, void *ucode_data)
{
    perf_enter(PERF_AUDIO);
    if (!audio_ucode.strict_read) {
        gfx_strict_init();
        audio_ucode.strict = gfx.strict;
        audio_ucode.strict_read = 1;
        audio_ucode.avx2 = avx2_allowed && __builtin_cpu_supports("avx2");
    }
    if (size < sizeof(AudioCommand) || !list) {
        perf_leave();
        return;
    }
    // A task without microcode data keeps the table it had.
    if (ucode_data)
        read_resample_table(static_cast<const uint8_t *>(ucode_data));
    audio_ucode.list = static_cast<const uint8_t *>(list);
    for (uint32_t offset = 0; uint64_t(offset) + sizeof(AudioCommand) <= size; offset += sizeof(AudioCommand)) {
        AudioCommand c;
        std::memcpy(&c, audio_ucode.list + offset, sizeof c);
        audio_ucode.offset = offset;
        run_command(c);
    }
    perf_leave();
}

void audio_ucode_registers(AudioUcodeRegisters *out)
{
    *out = audio_ucode.r;
}

uint8_t *audio_ucode_dmem()
{
    return audio_ucode.dmem;
}

void audio_ucode_allow_avx2(bool allowed)
{
    avx2_allowed = allowed;
    audio_ucode.strict_read = 0;
}

void audio_ucode_reset()
{
    audio_ucode = AudioUcode{};
}
