// Gzip member decoder: canonical Huffman codes decoded by length from their
// counts, with a table of the results for the first FAST_BITS bits so that
// most symbols take one look-up. Each call stands alone.
#include "port/host/inflate.h"

#include <cstring>
#include <iterator>

namespace {

// Lengths of symbols 257..285 and their extra bits.
const uint16_t length_base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t length_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distances of symbols 0..29 and their extra bits.
const uint16_t dist_base[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                              33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                              1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
const uint8_t dist_extra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr unsigned LENGTH_CODES = std::size(length_base);
constexpr unsigned DIST_CODES = std::size(dist_base);
static_assert(std::size(length_extra) == LENGTH_CODES && std::size(dist_extra) == DIST_CODES);

// Order of the code-length code's lengths in a dynamic block header.
const uint8_t code_length_order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int MAX_BITS = 15;
constexpr int FAST_BITS = 10;
constexpr unsigned MAX_SYMBOLS = 288;
constexpr size_t HEADER_SIZE = 10;
constexpr size_t MIN_MEMBER = 18;
constexpr size_t TRAILER_SIZE = 8;

// A code: the number of codes of each length, the symbols by length then
// symbol, and for each FAST_BITS-bit lookahead (first bit in bit 0) the
// symbol and length that decoding by length finds, or 0 when it needs more
// bits or finds nothing within them.
struct Huffman {
    uint16_t count[MAX_BITS + 1];
    uint16_t symbol[MAX_SYMBOLS];
    uint16_t fast[1u << FAST_BITS];
};
constexpr int FAST_SYMBOL_BITS = 9;

// Process-wide: the fixed codes, built on the first fixed block.
struct InflateTables {
    bool fixed_built;
    Huffman fixed_length;
    Huffman fixed_dist;
};
InflateTables inflate_tables;

// Decoding state of one call.
struct Decoder {
    const uint8_t *data;
    size_t length;
    size_t pos;        // bytes loaded into the bit buffer
    uint64_t bitbuf;   // least significant bit first
    unsigned bitcnt;
    uint8_t *out;
    size_t capacity;
    size_t outcnt;
};

void build_code(Huffman &h, const uint8_t *lengths, unsigned n)
{
    memset(h.count, 0, sizeof h.count);
    for (unsigned i = 0; i < n; i++) h.count[lengths[i]]++;
    h.count[0] = 0;
    uint16_t offs[MAX_BITS + 2];
    offs[1] = 0;
    for (int len = 1; len <= MAX_BITS; len++) offs[len + 1] = uint16_t(offs[len] + h.count[len]);
    for (unsigned i = 0; i < n; i++)
        if (lengths[i]) h.symbol[offs[lengths[i]]++] = uint16_t(i);

    // The look-up table caches decoding by length: at each length the codes
    // first .. first + count - 1 are that length's symbols, in order. A
    // lookahead takes the first (shortest) length that matches it, so shorter
    // lengths are filled first and never overwritten. Over-subscribed sets
    // give codes too large for their length, which nothing reaches.
    memset(h.fast, 0, sizeof h.fast);
    uint32_t first = 0;
    unsigned index = 0;
    for (int len = 1; len <= FAST_BITS; len++) {
        for (unsigned i = 0; i < h.count[len]; i++) {
            uint32_t code = first + i;
            if (code >> len) break;
            uint32_t reversed = 0;
            for (int b = 0; b < len; b++) reversed |= ((code >> b) & 1u) << (len - 1 - b);
            uint16_t entry = uint16_t(len << FAST_SYMBOL_BITS | h.symbol[index + i]);
            for (uint32_t k = reversed; k < (1u << FAST_BITS); k += 1u << len)
                if (!h.fast[k]) h.fast[k] = entry;
        }
        index += h.count[len];
        first = (first + h.count[len]) << 1;
    }
}

void build_fixed_tables()
{
    uint8_t lengths[MAX_SYMBOLS];
    unsigned i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < 288; i++) lengths[i] = 8;
    build_code(inflate_tables.fixed_length, lengths, 288);
    for (i = 0; i < 30; i++) lengths[i] = 5;
    build_code(inflate_tables.fixed_dist, lengths, 30);
    inflate_tables.fixed_built = true;
}

// Fills the bit buffer to at least 57 bits, or with what input is left.
inline void refill(Decoder &d)
{
    if (d.length - d.pos >= 8) {
        uint64_t word = 0;
        for (int i = 0; i < 8; i++) word |= uint64_t(d.data[d.pos + i]) << (8 * i);
        d.bitbuf |= word << d.bitcnt;
        d.pos += (63 - d.bitcnt) >> 3;
        d.bitcnt |= 56;
        return;
    }
    while (d.bitcnt <= 56 && d.pos < d.length) {
        d.bitbuf |= uint64_t(d.data[d.pos++]) << d.bitcnt;
        d.bitcnt += 8;
    }
}

// n (0..16) bits as a number, first bit lowest; false when the input ends.
inline bool bits(Decoder &d, unsigned n, unsigned *value)
{
    if (d.bitcnt < n) {
        refill(d);
        if (d.bitcnt < n) return false;
    }
    *value = unsigned(d.bitbuf & ((1u << n) - 1));
    d.bitbuf >>= n;
    d.bitcnt -= n;
    return true;
}

// Decoding by length, one bit at a time (first bit the code's most
// significant): -1 when no code is found within 15 bits or the input ends.
int decode_slow(Decoder &d, const Huffman &h)
{
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= MAX_BITS; len++) {
        if (d.bitcnt < unsigned(len)) return -1;
        code |= int((d.bitbuf >> (len - 1)) & 1);
        int count = h.count[len];
        if (code - count < first) {
            d.bitbuf >>= len;
            d.bitcnt -= len;
            return h.symbol[index + (code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

inline int decode(Decoder &d, const Huffman &h)
{
    if (d.bitcnt < MAX_BITS) refill(d);
    unsigned entry = h.fast[d.bitbuf & ((1u << FAST_BITS) - 1)];
    if (entry) {
        unsigned len = entry >> FAST_SYMBOL_BITS;
        if (len > d.bitcnt) return -1;
        d.bitbuf >>= len;
        d.bitcnt -= len;
        return int(entry & ((1u << FAST_SYMBOL_BITS) - 1));
    }
    return decode_slow(d, h);
}

bool inflate_stored(Decoder &d)
{
    // Whole bytes left in the bit buffer go back to the input.
    d.bitbuf = 0;
    d.pos -= d.bitcnt >> 3;
    d.bitcnt = 0;
    if (d.length - d.pos < 4) return false;
    size_t len = d.data[d.pos] | size_t(d.data[d.pos + 1]) << 8;
    d.pos += 4;
    if (d.length - d.pos < len || d.capacity - d.outcnt < len) return false;
    memcpy(d.out + d.outcnt, d.data + d.pos, len);
    d.pos += len;
    d.outcnt += len;
    return true;
}

bool inflate_codes(Decoder &d, const Huffman &lencode, const Huffman &distcode)
{
    uint8_t *out = d.out;
    for (;;) {
        int sym = decode(d, lencode);
        if (sym < 256) {
            if (sym < 0 || d.outcnt >= d.capacity) return false;
            out[d.outcnt++] = uint8_t(sym);
            continue;
        }
        if (sym == 256) return true;
        sym -= 257;
        if (unsigned(sym) >= LENGTH_CODES) return false;
        unsigned extra;
        if (!bits(d, length_extra[sym], &extra)) return false;
        size_t len = length_base[sym] + extra;
        sym = decode(d, distcode);
        if (sym < 0 || unsigned(sym) >= DIST_CODES) return false;
        if (!bits(d, dist_extra[sym], &extra)) return false;
        size_t dist = dist_base[sym] + extra;
        if (dist > d.outcnt || len > d.capacity - d.outcnt) return false;
        uint8_t *to = out + d.outcnt;
        const uint8_t *from = to - dist;
        d.outcnt += len;
        if (dist >= len) {
            memcpy(to, from, len);
        } else {
            do *to++ = *from++;
            while (--len);
        }
    }
}

bool inflate_dynamic(Decoder &d)
{
    unsigned hlit, hdist, hclen;
    if (!bits(d, 5, &hlit) || !bits(d, 5, &hdist) || !bits(d, 4, &hclen)) return false;
    if (hlit > 29 || hdist > 29) return false;
    unsigned nlen = hlit + 257, ndist = hdist + 1;

    uint8_t lengths[LENGTH_CODES + 257 + DIST_CODES] = {};
    for (unsigned i = 0; i < hclen + 4; i++) {
        unsigned v;
        if (!bits(d, 3, &v)) return false;
        lengths[code_length_order[i]] = uint8_t(v);
    }
    Huffman lencode, distcode;
    build_code(lencode, lengths, 19);

    unsigned total = nlen + ndist;
    for (unsigned i = 0; i < total;) {
        int sym = decode(d, lencode);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        unsigned repeat, value = 0;
        if (sym == 16) {
            if (i == 0 || !bits(d, 2, &repeat)) return false;
            value = lengths[i - 1];
            repeat += 3;
        } else if (sym == 17) {
            if (!bits(d, 3, &repeat)) return false;
            repeat += 3;
        } else {
            if (!bits(d, 7, &repeat)) return false;
            repeat += 11;
        }
        if (repeat > total - i) return false;
        while (repeat--) lengths[i++] = uint8_t(value);
    }
    build_code(lencode, lengths, nlen);
    build_code(distcode, lengths + nlen, ndist);
    return inflate_codes(d, lencode, distcode);
}

}  // namespace

int64_t inflate_gzip_member(const uint8_t *data, size_t length, uint8_t *out, size_t capacity,
                            size_t *member_length)
{
    if (!data || length < MIN_MEMBER) return -1;
    if (data[0] != 0x1F || data[1] != 0x8B || data[2] != 0x08) return -1;
    unsigned flags = data[3];
    size_t pos = HEADER_SIZE;
    if (flags & 0x04) pos += 2 + (data[10] | size_t(data[11]) << 8);
    for (unsigned field : {0x08u, 0x10u}) {
        if (!(flags & field)) continue;
        const void *nul = pos < length ? memchr(data + pos, 0, length - pos) : nullptr;
        if (!nul) return -1;
        pos = size_t(static_cast<const uint8_t *>(nul) - data) + 1;
    }
    if (flags & 0x02) pos += 2;
    if (pos >= length) return -1;

    Decoder d{};
    d.data = data + pos;
    d.length = length - pos;
    d.out = out;
    d.capacity = out ? capacity : 0;
    unsigned last;
    do {
        unsigned type;
        if (!bits(d, 1, &last) || !bits(d, 2, &type)) return -1;
        bool ok;
        switch (type) {
        case 0:
            ok = inflate_stored(d);
            break;
        case 1:
            if (!inflate_tables.fixed_built) build_fixed_tables();
            ok = inflate_codes(d, inflate_tables.fixed_length, inflate_tables.fixed_dist);
            break;
        case 2:
            ok = inflate_dynamic(d);
            break;
        default:
            ok = false;
            break;
        }
        if (!ok) return -1;
    } while (!last);

    // The trailer is counted but not read, so an input cut inside it still
    // decodes; the member length may then pass the input's end.
    if (member_length) *member_length = pos + (d.pos - (d.bitcnt >> 3)) + TRAILER_SIZE;
    return int64_t(d.outcnt);
}

int64_t inflate_gzip(const uint8_t *data, size_t length, uint8_t *out, size_t capacity)
{
    return inflate_gzip_member(data, length, out, capacity, nullptr);
}
