#include "port/host/sha1.h"

#include <cstdio>
#include <cstring>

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

void sha1_hex(const void *data, size_t length, char out[41])
{
    uint32_t state[5];
    memcpy(state, sha1_initial_state, sizeof state);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    size_t whole = length / 64 * 64;
    for (size_t offset = 0; offset < whole; offset += 64)
        sha1_block(state, bytes + offset);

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
    for (size_t offset = 0; offset < tail_size; offset += 64)
        sha1_block(state, tail + offset);

    for (int i = 0; i < 5; i++)
        snprintf(out + 8 * i, 9, "%08x", state[i]);
}
