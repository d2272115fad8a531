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

// The portable core. The rounds run on scalar registers; the message
// schedule runs four words at a time on SSE2 (the x86-64 baseline), one
// block ahead: while block n's rounds run, the schedule of block n + 1 is
// made between them, so neither waits for the other.
const uint32_t sha1_round_constants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

inline __m128i rotl1_lanes(__m128i x)
{
    return _mm_or_si128(_mm_slli_epi32(x, 1), _mm_srli_epi32(x, 31));
}

// Four big-endian words.
inline __m128i load_be32_lanes(const uint8_t *p)
{
    __m128i x = _mm_loadu_si128((const __m128i *)p);
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// Schedule words t..t+3 from words t-16..t-1 (four words a register):
// w[t] = rotl(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16], 1). Word t+3 needs word t,
// which is added after the first pass.
inline __m128i sha1_schedule4(__m128i w16, __m128i w12, __m128i w8, __m128i w4)
{
    __m128i w14 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(w16), _mm_castsi128_pd(w12), 1));
    __m128i x = _mm_xor_si128(_mm_xor_si128(w16, w14), _mm_xor_si128(w8, _mm_srli_si128(w4, 4)));
    __m128i r = rotl1_lanes(x);
    return _mm_xor_si128(r, rotl1_lanes(_mm_slli_si128(r, 12)));
}

// Words 4i..4i+3 of the next block, with their round constant, into ahead.
#define SHA1_LOAD4(i)                                                                    \
    do {                                                                                 \
        g[i] = load_be32_lanes(next + 16 * (i));                                         \
        _mm_store_si128((__m128i *)(ahead + 4 * (i)),                                   \
                        _mm_add_epi32(g[i], _mm_set1_epi32((int)sha1_round_constants[0]))); \
    } while (0)
#define SHA1_NEXT4(i)                                                                          \
    do {                                                                                       \
        g[i] = sha1_schedule4(g[(i) - 4], g[(i) - 3], g[(i) - 2], g[(i) - 1]);                 \
        _mm_store_si128((__m128i *)(ahead + 4 * (i)),                                         \
                        _mm_add_epi32(g[i], _mm_set1_epi32((int)sha1_round_constants[(i) / 5]))); \
    } while (0)

#define SHA1_ROUND(a, b, c, d, e, f, t)    \
    do {                                  \
        e += rotl(a, 5) + (f) + wk[t];    \
        b = rotl(b, 30);                  \
    } while (0)
#define SHA1_F0(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F1(b, c, d) (b ^ c ^ d)
#define SHA1_F2(b, c, d) ((b & c) + (d & (b ^ c)))
// Five rounds bring the variables back to their starting roles.
#define SHA1_FIVE(f, t)                            \
    do {                                           \
        SHA1_ROUND(a, b, c, d, e, f(b, c, d), t);     \
        SHA1_ROUND(e, a, b, c, d, f(a, b, c), t + 1); \
        SHA1_ROUND(d, e, a, b, c, f(e, a, b), t + 2); \
        SHA1_ROUND(c, d, e, a, b, f(d, e, a), t + 3); \
        SHA1_ROUND(b, c, d, e, a, f(c, d, e), t + 4); \
    } while (0)

// The schedule of the block at next (words plus round constants) into ahead.
void sha1_schedule(const uint8_t *next, uint32_t *ahead)
{
    __m128i g[20];
    SHA1_LOAD4(0); SHA1_LOAD4(1); SHA1_LOAD4(2); SHA1_LOAD4(3);
    SHA1_NEXT4(4); SHA1_NEXT4(5); SHA1_NEXT4(6); SHA1_NEXT4(7); SHA1_NEXT4(8); SHA1_NEXT4(9);
    SHA1_NEXT4(10); SHA1_NEXT4(11); SHA1_NEXT4(12); SHA1_NEXT4(13); SHA1_NEXT4(14); SHA1_NEXT4(15);
    SHA1_NEXT4(16); SHA1_NEXT4(17); SHA1_NEXT4(18); SHA1_NEXT4(19);
}

void sha1_blocks_portable(uint32_t state[5], const uint8_t *blocks, size_t count)
{
    alignas(16) uint32_t schedules[2][80];
    if (count == 0)
        return;
    sha1_schedule(blocks, schedules[0]);
    for (size_t n = 0; n < count; n++) {
        const uint32_t *wk = schedules[n & 1];
        uint32_t *ahead = schedules[(n + 1) & 1];
        // The last block schedules itself again, unused, to keep one path.
        const uint8_t *next = blocks + 64 * (n + 1 < count ? n + 1 : n);
        __m128i g[20];
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        SHA1_LOAD4(0); SHA1_LOAD4(1); SHA1_LOAD4(2); SHA1_LOAD4(3);
        SHA1_FIVE(SHA1_F0, 0);  SHA1_NEXT4(4);  SHA1_FIVE(SHA1_F0, 5);  SHA1_NEXT4(5);
        SHA1_FIVE(SHA1_F0, 10); SHA1_NEXT4(6);  SHA1_FIVE(SHA1_F0, 15); SHA1_NEXT4(7);
        SHA1_FIVE(SHA1_F1, 20); SHA1_NEXT4(8);  SHA1_FIVE(SHA1_F1, 25); SHA1_NEXT4(9);
        SHA1_FIVE(SHA1_F1, 30); SHA1_NEXT4(10); SHA1_FIVE(SHA1_F1, 35); SHA1_NEXT4(11);
        SHA1_FIVE(SHA1_F2, 40); SHA1_NEXT4(12); SHA1_FIVE(SHA1_F2, 45); SHA1_NEXT4(13);
        SHA1_FIVE(SHA1_F2, 50); SHA1_NEXT4(14); SHA1_FIVE(SHA1_F2, 55); SHA1_NEXT4(15);
        SHA1_FIVE(SHA1_F1, 60); SHA1_NEXT4(16); SHA1_FIVE(SHA1_F1, 65); SHA1_NEXT4(17);
        SHA1_FIVE(SHA1_F1, 70); SHA1_NEXT4(18); SHA1_FIVE(SHA1_F1, 75); SHA1_NEXT4(19);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

} // namespace

void sha1_block(uint32_t state[5], const uint8_t block[64])
{
    sha1_blocks_portable(state, block, 1);
}

namespace {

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

void sha1_start(uint32_t state[5])
{
    memcpy(state, sha1_initial_state, sizeof(sha1_initial_state));
}

void sha1_hex(const void *data, size_t length, char out[41])
{
    uint32_t state[5];
    sha1_start(state);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    sha1_blocks(state, bytes, length / 64);
    sha1_finish_hex(state, bytes, length, out);
}

void sha1_finish_hex(uint32_t state[5], const void *data, size_t length, char out[41])
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    size_t whole = length / 64 * 64;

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
