#include "port/host/sha1.h"

#include <cstdio>
#include <cstring>
#include <immintrin.h>

namespace {

const uint32_t sha1_initial_state[5] = {
    0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0,
};

inline uint32_t rotl(uint32_t value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

inline uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

} // namespace

// The message schedule is kept as a 16-word ring; each round's work is
// written out so the compiler can keep a-e in registers.
#define SHA1_W(t) (w[(t) & 15] = rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
#define SHA1_ROUND(a, b, c, d, e, f, k, wt)          \
    do {                                              \
        e += rotl(a, 5) + (f) + (k) + (wt);           \
        b = rotl(b, 30);                              \
    } while (0)
#define SHA1_F0(b, c, d) (((c ^ d) & b) ^ d)
#define SHA1_F1(b, c, d) (b ^ c ^ d)
#define SHA1_F2(b, c, d) (((b | c) & d) | (b & c))
// Five rounds bring the variables back to their starting roles.
#define SHA1_FIVE(f, k, w0, w1, w2, w3, w4)              \
    do {                                                  \
        SHA1_ROUND(a, b, c, d, e, f(b, c, d), k, w0);     \
        SHA1_ROUND(e, a, b, c, d, f(a, b, c), k, w1);     \
        SHA1_ROUND(d, e, a, b, c, f(e, a, b), k, w2);     \
        SHA1_ROUND(c, d, e, a, b, f(d, e, a), k, w3);     \
        SHA1_ROUND(b, c, d, e, a, f(c, d, e), k, w4);     \
    } while (0)
#define SHA1_FIVE_EXPANDED(f, k, t) \
    SHA1_FIVE(f, k, SHA1_W(t), SHA1_W((t) + 1), SHA1_W((t) + 2), SHA1_W((t) + 3), SHA1_W((t) + 4))

void sha1_block(uint32_t state[5], const uint8_t block[64])
{
    uint32_t w[16];
    for (int t = 0; t < 16; t++)
        w[t] = load_be32(block + 4 * t);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    for (int t = 0; t < 15; t += 5)
        SHA1_FIVE(SHA1_F0, 0x5A827999u, w[t], w[t + 1], w[t + 2], w[t + 3], w[t + 4]);
    SHA1_FIVE(SHA1_F0, 0x5A827999u, w[15], SHA1_W(16), SHA1_W(17), SHA1_W(18), SHA1_W(19));
    for (int t = 20; t < 40; t += 5)
        SHA1_FIVE_EXPANDED(SHA1_F1, 0x6ED9EBA1u, t);
    for (int t = 40; t < 60; t += 5)
        SHA1_FIVE_EXPANDED(SHA1_F2, 0x8F1BBCDCu, t);
    for (int t = 60; t < 80; t += 5)
        SHA1_FIVE_EXPANDED(SHA1_F1, 0xCA62C1D6u, t);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

namespace {

void sha1_blocks_portable(uint32_t state[5], const uint8_t *blocks, size_t count)
{
    for (size_t i = 0; i < count; i++)
        sha1_block(state, blocks + 64 * i);
}

// Four rounds of function group `f` (0..3) on the SHA instructions.
__attribute__((target("sha,sse4.1"))) inline __m128i sha1_rounds4(__m128i abcd, __m128i e, int f)
{
    switch (f) {
    case 0: return _mm_sha1rnds4_epu32(abcd, e, 0);
    case 1: return _mm_sha1rnds4_epu32(abcd, e, 1);
    case 2: return _mm_sha1rnds4_epu32(abcd, e, 2);
    default: return _mm_sha1rnds4_epu32(abcd, e, 3);
    }
}

// The same blocks on the SHA instructions: A, B, C, D in one register (A in
// the top lane), E in the top lane of another, the schedule four words at a
// time (word t in the top lane).
__attribute__((target("sha,sse4.1"))) void sha1_blocks_shani(uint32_t state[5], const uint8_t *blocks, size_t count)
{
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1B);
    __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);
    for (size_t b = 0; b < count; b++) {
        const uint8_t *block = blocks + 64 * b;
        __m128i abcd_start = abcd, e_start = e0;
        __m128i w[4];
        for (int i = 0; i < 4; i++)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(block + 16 * i)), reverse);
        __m128i previous = abcd;
        abcd = sha1_rounds4(abcd, _mm_add_epi32(e0, w[0]), 0);
        for (int i = 1; i < 20; i++) {
            if (i >= 4) {
                __m128i mixed = _mm_xor_si128(_mm_sha1msg1_epu32(w[(i - 4) & 3], w[(i - 3) & 3]), w[(i - 2) & 3]);
                w[i & 3] = _mm_sha1msg2_epu32(mixed, w[(i - 1) & 3]);
            }
            __m128i e = _mm_sha1nexte_epu32(previous, w[i & 3]);
            previous = abcd;
            abcd = sha1_rounds4(abcd, e, i / 5);
        }
        e0 = _mm_sha1nexte_epu32(previous, e_start);
        abcd = _mm_add_epi32(abcd, abcd_start);
    }
    _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

bool sha1_cpu_has_shani()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
}

void (*sha1_core)(uint32_t *, const uint8_t *, size_t) =
    sha1_cpu_has_shani() ? sha1_blocks_shani : sha1_blocks_portable;

} // namespace

void sha1_blocks(uint32_t state[5], const uint8_t *blocks, size_t count)
{
    sha1_core(state, blocks, count);
}

int sha1_use_shani(int on)
{
    sha1_core = on && sha1_cpu_has_shani() ? sha1_blocks_shani : sha1_blocks_portable;
    return sha1_core == sha1_blocks_shani;
}

void sha1_hex(const void *data, size_t length, char out[41])
{
    uint32_t state[5];
    memcpy(state, sha1_initial_state, sizeof state);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    size_t whole = length / 64 * 64;
    sha1_blocks(state, bytes, whole / 64);

    // Padding: a 1 bit, zeros, then the message length in bits (64-bit
    // big-endian), in one or two final blocks.
    uint8_t tail[128] = {};
    size_t rest = length - whole;
    if (rest > 0)
        memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    size_t tail_size = rest < 56 ? 64 : 128;
    uint64_t bits = (uint64_t)length * 8;
    for (int i = 0; i < 8; i++)
        tail[tail_size - 1 - i] = (uint8_t)(bits >> (8 * i));
    sha1_blocks(state, tail, tail_size / 64);

    for (int i = 0; i < 5; i++)
        snprintf(out + 8 * i, 9, "%08x", state[i]);
}
