// The game's gzip reader and inflate (RFC 1951 data in an RFC 1952 member),
// memory to memory with the Huffman tables in the caller's workspace.
#include "src/inflate.h"

#include "port/host/widen.h"
#include "port/sdk/libc.h"
#include "src/debug_print.h"

#include <bit>
#include <climits>
#include <cstring>
#include <iterator>

namespace {

// One table entry, 16 bytes in the workspace. e: 16 a literal, 15 the end of
// the block, 99 no code, above 16 a sub-table indexed by e - 16 more bits,
// else the extra bits of a length or distance. b: the bits this entry uses.
struct HuftEntry {
    uint8_t e;
    uint8_t b;
    union {
        uint16_t n;
        HuftEntry *t;
    } v;
};
static_assert(sizeof(HuftEntry) == 16, "a table entry is 16 bytes of the workspace");

constexpr unsigned HUFT_MAX = INFLATE_WORKSPACE_SIZE / sizeof(HuftEntry);  // 2560 a block
constexpr int BMAX = 15;         // longest code
constexpr uint8_t OP_LITERAL = 16;
constexpr uint8_t OP_END = 15;
constexpr uint8_t OP_INVALID = 99;

// Lengths of symbols 257..287 and their extra bits; 286 and 287 are unused.
const uint16_t cplens[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                           35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t cplext[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                          3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};
static_assert(std::size(cplens) == 31 && std::size(cplext) == 31);

// Distances of symbols 0..31 and their extra bits; 30 and 31 are unused.
const uint16_t cpdist[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,
                           49,  65,  97,  129, 193, 257,  385,  513,  769,  1025, 1537,
                           2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
const uint8_t cpdext[] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,          6,         6,
                          7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, OP_INVALID, OP_INVALID};
static_assert(std::size(cpdist) == 32 && std::size(cpdext) == 32);

// Order of the code-length code's lengths in a dynamic block header.
const uint8_t border[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

const uint32_t mask_bits[] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                              0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                              0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Index widths of the first-level tables.
constexpr int LBITS_DYNAMIC = 9;
constexpr int DBITS_DYNAMIC = 6;
constexpr int LBITS_FIXED = 7;
constexpr int DBITS_FIXED = 5;
constexpr int CLBITS = 7;

constexpr unsigned MAX_LITERAL_CODES = 288;
constexpr unsigned MAX_DISTANCE_CODES = 32;

// The decoder state, one for the program.
struct InflateState {
    const uint8_t *inbuf;  // input base
    size_t insize;         // bytes readable from the base
    size_t inptr;          // bytes consumed from the base
    uint8_t *outbuf;       // output base
    size_t outsize;        // room at the output
    size_t outcnt;         // bytes written
    uint64_t bb;           // bit buffer, least significant bit first
    unsigned bk;           // bits in the bit buffer
    HuftEntry *workspace;  // the caller's table space
    unsigned hufts;        // entries used in the current block
    InflateStatus error;   // reason of the last failure
};

InflateState inflate_state;

// Takes count entries of the workspace, or nullptr when the block would use
// more than it holds. Every entry starts as "no code".
HuftEntry *huft_alloc(unsigned count)
{
    InflateState &s = inflate_state;
    if (count > HUFT_MAX - s.hufts) return nullptr;
    HuftEntry *t = s.workspace + s.hufts;
    s.hufts += count;
    for (unsigned i = 0; i < count; i++) {
        t[i].e = OP_INVALID;
        t[i].b = 1;
        t[i].v.t = nullptr;
    }
    return t;
}

// Builds the decoding tables for the n code lengths b (each 0..15) into the
// workspace. Symbols below s are literals (below 256) or the end of block
// (256); the others take their value from d and their operation from e.
// *m is the first-level index width asked for and receives the one used.
// Returns 0 for a complete code, 1 for an incomplete one (bits that reach no
// code give "no code"), -1 when the lengths are over-subscribed or the
// tables do not fit (the error is then set).
int huft_build(const uint8_t *b, unsigned n, unsigned s, const uint16_t *d, const uint8_t *e,
               HuftEntry **t, int *m)
{
    unsigned count[BMAX + 1] = {};
    for (unsigned i = 0; i < n; i++) count[b[i]]++;

    if (count[0] == n) {
        // No codes: a one-bit table in which nothing decodes.
        HuftEntry *empty = huft_alloc(3);
        if (!empty) {
            inflate_state.error = INFLATE_BAD_TABLE;
            return -1;
        }
        *t = empty + 1;
        *m = 1;
        return 0;
    }

    int left = 1;
    for (int k = 1; k <= BMAX; k++) {
        left = (left << 1) - int(count[k]);
        if (left < 0) {
            inflate_state.error = INFLATE_BAD_TABLE;
            return -1;
        }
    }
    int kmin = 1, kmax = BMAX;
    while (!count[kmin]) kmin++;
    while (!count[kmax]) kmax--;
    // As gzip 1.2.4 does, the longest length's count is filled up to the codes
    // left over: an incomplete code's unused patterns take their tables too
    // (entries of no code), and the table widths count them.
    const unsigned real = n - count[0];
    const int complete = left == 0;
    count[kmax] += unsigned(left) >> (BMAX - kmax);
    int root = *m;
    if (root < kmin) root = kmin;
    if (root > kmax) root = kmax;
    *m = root;

    // Symbols sorted by length, then by symbol; first code of each length.
    unsigned offs[BMAX + 2] = {};
    for (int k = 1; k <= BMAX; k++) offs[k + 1] = offs[k] + count[k];
    uint16_t sorted[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    for (unsigned i = 0; i < n; i++)
        if (b[i]) sorted[offs[b[i]]++] = uint16_t(i);
    uint32_t next_code[BMAX + 1] = {};
    uint32_t code = 0;
    for (int k = 1; k <= BMAX; k++) {
        code = (code + (k > 1 ? count[k - 1] : 0)) << 1;
        next_code[k] = code;
    }
    unsigned remaining[BMAX + 1];
    game::memcpy(remaining, count, sizeof remaining);

    // Open tables from the root down: each level's table, the bits used
    // before it, its width, and the code prefix it serves.
    struct Level {
        HuftEntry *table;
        int offset;
        int width;
        uint32_t prefix;
    } level[BMAX + 1];
    HuftEntry *first = huft_alloc((1u << root) + 1);
    if (!first) {
        inflate_state.error = INFLATE_BAD_TABLE;
        return -1;
    }
    level[0] = {first + 1, 0, root, 0};
    int depth = 1;

    unsigned placed = 0;
    for (int len = kmin; len <= kmax; len++) {
        for (unsigned c = 0; c < count[len]; c++, placed++) {
            const bool phantom = placed >= real;
            unsigned sym = phantom ? 0 : sorted[placed];
            uint32_t reversed = bi_reverse(next_code[len]++, len);
            int h = 0;
            while (len > level[h].offset + level[h].width) {
                int end = level[h].offset + level[h].width;
                uint32_t prefix = reversed & mask_bits[end];
                if (h + 1 < depth && level[h + 1].prefix == prefix) {
                    h++;
                    continue;
                }
                // A new sub-table: the smallest width the codes still to
                // place can fill, at most the root's width.
                int cap = root < kmax - end ? root : kmax - end;
                int j = len - end;
                if (j >= cap) {
                    j = cap;
                } else {
                    int room = (1 << j) - int(remaining[len]);
                    while (room > 0 && j < cap) {
                        j++;
                        room = (room << 1) - int(remaining[end + j]);
                    }
                }
                HuftEntry *sub = huft_alloc((1u << j) + 1);
                if (!sub) {
                    inflate_state.error = INFLATE_BAD_TABLE;
                    return -1;
                }
                HuftEntry &link = level[h].table[(reversed >> level[h].offset) & mask_bits[level[h].width]];
                link.e = uint8_t(16 + j);
                link.b = uint8_t(level[h].width);
                link.v.t = sub + 1;
                depth = h + 2;
                level[h + 1] = {sub + 1, end, j, prefix};
                h++;
            }
            HuftEntry entry;
            entry.b = uint8_t(len - level[h].offset);
            entry.v.t = nullptr;
            if (phantom) {
                entry.e = OP_INVALID;
            } else if (sym < s) {
                entry.e = sym < 256 ? OP_LITERAL : OP_END;
                entry.v.n = uint16_t(sym);
            } else {
                entry.e = e[sym - s];
                entry.v.n = d[sym - s];
            }
            uint32_t size = 1u << level[h].width;
            for (uint32_t i = reversed >> level[h].offset; i < size; i += 1u << entry.b)
                level[h].table[i] = entry;
            remaining[len]--;
        }
    }
    *t = level[0].table;
    return !complete && kmax != 1;
}

// The bit reader's working copy of the state, kept in locals while a block
// decodes and written back once at the end.
struct BitCursor {
    const uint8_t *inbuf;
    size_t insize;
    size_t inptr;
    uint64_t bb;  // bits at and above k are the input's next bits or zeros
    unsigned k;
};

BitCursor cursor_load()
{
    const InflateState &s = inflate_state;
    return {s.inbuf, s.insize, s.inptr, s.bb, s.bk};
}

int cursor_save(const BitCursor &c, int status)
{
    InflateState &s = inflate_state;
    s.inptr = c.inptr;
    s.bb = c.bb;
    s.bk = c.k;
    return status;
}

// Bytes a refill reads at once.
constexpr size_t REFILL_BYTES = 8;

// Tops the bit buffer up to at least 56 bits from the next eight input
// bytes, which the caller has checked are there. Bytes are taken whole, so
// a later byte-wise read finds the same bits in the same places.
inline void cursor_refill(BitCursor &c)
{
    uint64_t word;
    game::memcpy(&word, c.inbuf + c.inptr, REFILL_BYTES);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    c.bb |= word << c.k;
    c.inptr += (63 - c.k) >> 3;
    c.k |= 56;
}

// Each routine below ends at its label `done` with its status. A read at or
// past the input's end refuses the member: its 8-byte trailer could not fit.
#define FAIL(why)       \
    do {                \
        status = (why); \
        goto done;      \
    } while (0)
#define NEEDBITS(n)                                                \
    do {                                                           \
        while (c.k < unsigned(n)) {                                \
            if (c.inptr >= c.insize) FAIL(INFLATE_INPUT_SHORT);    \
            c.bb |= uint64_t(c.inbuf[c.inptr++]) << c.k;           \
            c.k += 8;                                              \
        }                                                          \
    } while (0)
#define DUMPBITS(n)   \
    do {              \
        c.bb >>= (n); \
        c.k -= (n);   \
    } while (0)

// Follows the tables from the one of the given width to the entry for the
// next code and drops its bits; nullptr (and the status set) when the bits
// reach no code or the input ends. Unchecked, the buffer must already hold
// enough bits for any code.
template <bool Checked = true>
inline const HuftEntry *huft_decode(BitCursor &c, const HuftEntry *table, int width, int &status)
{
    const HuftEntry *t;
    unsigned e;
    if constexpr (Checked) NEEDBITS(width);
    t = table + (c.bb & mask_bits[width]);
    e = t->e;
    while (e > 16) {
        if (e == OP_INVALID) FAIL(INFLATE_BAD_CODE);
        DUMPBITS(t->b);
        e -= 16;
        if constexpr (Checked) NEEDBITS(e);
        t = t->v.t + (c.bb & mask_bits[e]);
        e = t->e;
    }
    DUMPBITS(t->b);
    return t;

done:
    return nullptr;
}

// The longest match; the fast loop keeps room for a literal and one.
constexpr size_t MAX_MATCH = 258;
constexpr size_t FAST_ROOM = MAX_MATCH + 1;

// Copies n bytes (3..32) that lie wholly before to: two loads that may
// overlap each other, both read before either store.
template <size_t W>
inline void copy_pair(uint8_t *to, const uint8_t *from, size_t n)
{
    uint8_t head[W], tail[W];
    game::memcpy(head, from, W);
    game::memcpy(tail, from + n - W, W);
    game::memcpy(to, head, W);
    game::memcpy(to + n - W, tail, W);
}

inline void copy_apart(uint8_t *to, const uint8_t *from, size_t n)
{
    if (n >= 16) {
        copy_pair<16>(to, from, n);
    } else if (n >= 8) {
        copy_pair<8>(to, from, n);
    } else if (n >= 4) {
        copy_pair<4>(to, from, n);
    } else {
        copy_pair<2>(to, from, n);
    }
}

// Longer copies of bytes wholly before the destination go to memcpy.
constexpr size_t LONG_COPY = 32;

// Writes the length bytes (3..258) that lie distance back from to, where the
// bytes may overlap the ones being written. Nothing at or past to + length
// is touched.
inline void copy_match(uint8_t *to, size_t distance, size_t length)
{
    const uint8_t *from = to - distance;
    if (distance >= length) {
        if (length > LONG_COPY) {
            game::memcpy(to, from, length);
        } else {
            copy_apart(to, from, length);
        }
    } else if (distance >= 8) {
        // Each 8-byte step reads only bytes already written; the last step
        // ends at the match's end and may rewrite a few of the same bytes.
        uint8_t *end = to + length;
        for (; end - to > 8; to += 8, from += 8) game::memcpy(to, from, 8);
        game::memcpy(end - 8, end - 8 - distance, 8);
    } else if (distance == 1) {
        memset(to, *from, length);
    } else {
        for (; length; length--) *to++ = *from++;
    }
}

// The rest of a match after its length code t, every read and write
// checked: false (the status set) when it is refused.
inline bool careful_match(BitCursor &c, const HuftEntry *t, const HuftEntry *td, int bd, uint8_t *outbuf,
                          size_t outsize, size_t &outcnt, int &status)
{
    unsigned e = t->e;
    unsigned length;
    size_t distance;
    NEEDBITS(e);
    length = t->v.n + unsigned(c.bb & mask_bits[e]);
    DUMPBITS(e);
    t = huft_decode(c, td, bd, status);
    if (!t) return false;
    e = t->e;
    NEEDBITS(e);
    distance = t->v.n + size_t(c.bb & mask_bits[e]);
    DUMPBITS(e);
    if (distance > outcnt) FAIL(INFLATE_BAD_DISTANCE);
    if (length > outsize - outcnt) FAIL(INFLATE_OUTPUT_FULL);
    copy_match(outbuf + outcnt, distance, length);
    outcnt += length;
    return true;

done:
    return false;
}

// Why the fast loop stopped.
enum FastStop { FAST_NEAR_END, FAST_BLOCK_END, FAST_LENGTH, FAST_REFUSED };

// The fast loop: with eight input bytes in hand a refill holds the longest
// code pair (15 + 5 + 15 + 13 bits), and with room for a literal and the
// longest match no write can reach the limit, so neither end needs a check.
// It decodes the same bits to the same bytes as the careful step, which
// takes the rest. Works on its own copies of the cursor and the count, so
// they stay in registers, and writes them back when it stops: near an end,
// at the block's end, at a length code *pending whose rest needs checked
// reads, or at a refusal (status set).
inline FastStop inflate_fast(BitCursor &cursor, const HuftEntry *tl, const HuftEntry *td, int bl, int bd,
                             uint8_t *outbuf, size_t outsize, size_t &count, const HuftEntry *&pending,
                             int &status)
{
    BitCursor c = cursor;
    size_t outcnt = count;
    FastStop stop = FAST_NEAR_END;
    while (c.insize - c.inptr >= REFILL_BYTES && outsize - outcnt >= FAST_ROOM) {
        cursor_refill(c);
        const HuftEntry *t = huft_decode<false>(c, tl, bl, status);
        if (!t) {
            stop = FAST_REFUSED;
            break;
        }
        unsigned e = t->e;
        if (e == OP_LITERAL) {
            outbuf[outcnt++] = uint8_t(t->v.n);
            // A second code without a refill: at least 56 - 15 bits remain.
            t = huft_decode<false>(c, tl, bl, status);
            if (!t) {
                stop = FAST_REFUSED;
                break;
            }
            e = t->e;
            if (e == OP_LITERAL) {
                outbuf[outcnt++] = uint8_t(t->v.n);
                continue;
            }
            if (e == OP_END) {
                stop = FAST_BLOCK_END;
                break;
            }
            // A length after the literal: its extra bits and the distance
            // may need the bits a refill brings.
            if (c.k < 5 + BMAX + 13) {
                if (c.insize - c.inptr < REFILL_BYTES) {
                    pending = t;
                    stop = FAST_LENGTH;
                    break;
                }
                cursor_refill(c);
            }
        } else if (e == OP_END) {
            stop = FAST_BLOCK_END;
            break;
        }
        unsigned length = t->v.n + unsigned(c.bb & mask_bits[e]);
        DUMPBITS(e);
        t = huft_decode<false>(c, td, bd, status);
        if (!t) {
            stop = FAST_REFUSED;
            break;
        }
        e = t->e;
        size_t distance = t->v.n + size_t(c.bb & mask_bits[e]);
        DUMPBITS(e);
        if (distance > outcnt) {
            status = INFLATE_BAD_DISTANCE;
            stop = FAST_REFUSED;
            break;
        }
        copy_match(outbuf + outcnt, distance, length);
        outcnt += length;
    }
    cursor = c;
    count = outcnt;
    return stop;
}

// Decodes the codes of one block with the literal/length table tl (index
// width bl) and the distance table td (width bd).
int inflate_codes(const HuftEntry *tl, const HuftEntry *td, int bl, int bd)
{
    InflateState &s = inflate_state;
    BitCursor c = cursor_load();
    uint8_t *outbuf = s.outbuf;
    const size_t outsize = s.outsize;
    size_t outcnt = s.outcnt;
    int status = INFLATE_OK;

    for (;;) {
        const HuftEntry *t = nullptr;
        switch (inflate_fast(c, tl, td, bl, bd, outbuf, outsize, outcnt, t, status)) {
        case FAST_NEAR_END:
            break;
        case FAST_LENGTH:
            if (!careful_match(c, t, td, bd, outbuf, outsize, outcnt, status)) goto done;
            continue;
        case FAST_BLOCK_END:
        case FAST_REFUSED:
            goto done;
        }

        // The careful step: one code with every bound checked.
        if (c.insize - c.inptr >= REFILL_BYTES) cursor_refill(c);
        t = huft_decode(c, tl, bl, status);
        if (!t) goto done;
        unsigned e = t->e;
        if (e == OP_LITERAL) {
            if (outcnt >= outsize) FAIL(INFLATE_OUTPUT_FULL);
            outbuf[outcnt++] = uint8_t(t->v.n);
            continue;
        }
        if (e == OP_END) break;
        if (!careful_match(c, t, td, bd, outbuf, outsize, outcnt, status)) goto done;
    }

done:
    s.outcnt = outcnt;
    return cursor_save(c, status);
}

// A stored block: LEN bytes copied as they stand. The complement of LEN is
// read but not compared.
int inflate_stored()
{
    InflateState &s = inflate_state;
    BitCursor c = cursor_load();
    int status = INFLATE_OK;
    unsigned n;

    DUMPBITS(c.k & 7);
    NEEDBITS(16);
    n = c.bb & 0xFFFF;
    DUMPBITS(16);
    NEEDBITS(16);
    DUMPBITS(16);
    if (n > s.outsize - s.outcnt) FAIL(INFLATE_OUTPUT_FULL);
    // Whole bytes still in the bit buffer come first, then the input.
    while (n && c.k) {
        s.outbuf[s.outcnt++] = uint8_t(c.bb);
        DUMPBITS(8);
        n--;
    }
    if (n > c.insize - c.inptr) FAIL(INFLATE_INPUT_SHORT);
    // The buffer is empty now; bits a refill left above it are of bytes the
    // copy steps over.
    if (c.k == 0) c.bb = 0;
    game::memcpy(s.outbuf + s.outcnt, c.inbuf + c.inptr, n);
    s.outcnt += n;
    c.inptr += n;

done:
    return cursor_save(c, status);
}

// A block with the fixed codes.
int inflate_fixed()
{
    uint8_t lengths[MAX_LITERAL_CODES];
    unsigned i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < 288; i++) lengths[i] = 8;
    HuftEntry *tl, *td;
    int bl = LBITS_FIXED, bd = DBITS_FIXED;
    if (huft_build(lengths, 288, 257, cplens, cplext, &tl, &bl) < 0) return inflate_state.error;
    for (i = 0; i < 30; i++) lengths[i] = 5;
    if (huft_build(lengths, 30, 0, cpdist, cpdext, &td, &bd) < 0) return inflate_state.error;
    return inflate_codes(tl, td, bl, bd);
}

// A block with codes given in its header.
int inflate_dynamic()
{
    InflateState &s = inflate_state;
    BitCursor c = cursor_load();
    int status = INFLATE_OK;
    uint8_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES] = {};
    unsigned nl, nd, nb, total, i;
    HuftEntry *tl, *td;
    int bl, bd;

    NEEDBITS(14);
    nl = 257 + (c.bb & 0x1F);
    DUMPBITS(5);
    nd = 1 + (c.bb & 0x1F);
    DUMPBITS(5);
    nb = 4 + (c.bb & 0xF);
    DUMPBITS(4);
    for (i = 0; i < nb; i++) {
        NEEDBITS(3);
        lengths[border[i]] = uint8_t(c.bb & 7);
        DUMPBITS(3);
    }
    bl = CLBITS;
    if (huft_build(lengths, 19, 19, nullptr, nullptr, &tl, &bl) < 0) FAIL(s.error);

    total = nl + nd;
    game::bzero(lengths, sizeof lengths);
    for (i = 0; i < total;) {
        const HuftEntry *t = huft_decode(c, tl, bl, status);
        if (!t) goto done;
        unsigned j = t->v.n;
        if (j < 16) {
            lengths[i++] = uint8_t(j);
            continue;
        }
        unsigned repeat;
        uint8_t value = 0;
        if (j == 16) {
            if (i == 0) FAIL(INFLATE_BAD_TABLE);
            NEEDBITS(2);
            repeat = 3 + (c.bb & 3);
            DUMPBITS(2);
            value = lengths[i - 1];
        } else if (j == 17) {
            NEEDBITS(3);
            repeat = 3 + (c.bb & 7);
            DUMPBITS(3);
        } else {
            NEEDBITS(7);
            repeat = 11 + (c.bb & 0x7F);
            DUMPBITS(7);
        }
        if (repeat > total - i) FAIL(INFLATE_BAD_TABLE);
        while (repeat--) lengths[i++] = value;
    }

    // The code-length table is no longer needed; its entries stay used.
    bl = LBITS_DYNAMIC;
    if (huft_build(lengths, nl, 257, cplens, cplext, &tl, &bl) < 0) FAIL(s.error);
    bd = DBITS_DYNAMIC;
    if (huft_build(lengths + nl, nd, 0, cpdist, cpdext, &td, &bd) < 0) FAIL(s.error);
    cursor_save(c, status);
    return inflate_codes(tl, td, bl, bd);

done:
    return cursor_save(c, status);
}

// One block; *last receives its final flag.
int inflate_block(int *last)
{
    BitCursor c = cursor_load();
    int status = INFLATE_OK;
    unsigned type;

    NEEDBITS(3);
    *last = int(c.bb & 1);
    type = (c.bb >> 1) & 3;
    DUMPBITS(3);
    cursor_save(c, status);
    switch (type) {
    case 0:
        return inflate_stored();
    case 1:
        return inflate_fixed();
    case 2:
        return inflate_dynamic();
    default:
        return INFLATE_BAD_BLOCK;
    }

done:
    return cursor_save(c, status);
}

#undef FAIL
#undef NEEDBITS
#undef DUMPBITS

// Skips a NUL-terminated header field at *p; false when it runs past the input.
bool skip_string(size_t *p)
{
    const InflateState &s = inflate_state;
    const void *nul = *p < s.insize ? memchr(s.inbuf + *p, 0, s.insize - *p) : nullptr;
    if (!nul) return false;
    *p = size_t(static_cast<const uint8_t *>(nul) - s.inbuf) + 1;
    return true;
}

}  // namespace

int get_method()
{
    InflateState &s = inflate_state;
    size_t p = s.inptr;
    if (s.insize < 10 || p > s.insize - 10) {
        s.error = INFLATE_BAD_HEADER;
        return -1;
    }
    int method = s.inbuf[p + 2];
    if (method != 8) {
        debug_print("kiunzip: unknown method %d -- get newer version of gzip\n", method);
        s.error = INFLATE_BAD_METHOD;
        return -1;
    }
    unsigned flags = s.inbuf[p + 3];
    p += 10;
    // The multi-part field of this gzip generation: a part number right
    // after the fixed bytes, ahead of the extra field, name and comment.
    if (flags & 0x02) {
        if (s.insize - p < 2) goto short_header;
        p += 2;
    }
    if (flags & 0x04) {
        if (s.insize - p < 2) goto short_header;
        size_t extra = s.inbuf[p] | unsigned(s.inbuf[p + 1]) << 8;
        p += 2;
        if (s.insize - p < extra) goto short_header;
        p += extra;
    }
    if ((flags & 0x08) && !skip_string(&p)) goto short_header;
    if ((flags & 0x10) && !skip_string(&p)) goto short_header;
    s.inptr = p;
    return 8;

short_header:
    s.error = INFLATE_BAD_HEADER;
    return -1;
}

int inflate()
{
    InflateState &s = inflate_state;
    s.outcnt = 0;
    s.bb = 0;
    s.bk = 0;
    int last = 0;
    do {
        s.hufts = 0;
        int status = inflate_block(&last);
        if (status != INFLATE_OK) return status;
    } while (!last);

    // Give back the whole bytes of lookahead, then step over the trailer.
    s.inptr -= s.bk >> 3;
    s.bk &= 7;
    if (s.insize - s.inptr < 8) return INFLATE_INPUT_SHORT;
    s.inptr += 8;
    return INFLATE_OK;
}

int kiunzip(const uint8_t **input, const uint8_t *input_end, uint8_t **output,
            uint8_t *output_limit, void *workspace)
{
    InflateState &s = inflate_state;
    s.inbuf = *input;
    s.insize = input_end > *input ? size_t(input_end - *input) : 0;
    s.outbuf = *output;
    s.outsize = output_limit > *output ? size_t(output_limit - *output) : 0;
    if (s.outsize > size_t(INT_MAX)) s.outsize = size_t(INT_MAX);
    s.workspace = static_cast<HuftEntry *>(workspace);
    s.error = INFLATE_OK;
    clear_bufs();

    if (s.insize && s.inbuf[0] != 0x1F) s.inptr = 1;
    if (get_method() != 8) return -1;
    int status = inflate();
    if (status != INFLATE_OK) {
        s.error = InflateStatus(status);
        return -1;
    }
    *input += s.inptr;
    *output += s.outcnt;
    return int(s.outcnt);
}

InflateStatus inflate_error()
{
    return inflate_state.error;
}

const char *inflate_error_text(InflateStatus status)
{
    switch (status) {
    case INFLATE_OK:
        return "no error";
    case INFLATE_BAD_BLOCK:
        return "a block of type 3";
    case INFLATE_BAD_METHOD:
        return "a compression method other than deflate";
    case INFLATE_BAD_HEADER:
        return "a header that runs past the data";
    case INFLATE_BAD_TABLE:
        return "invalid code lengths";
    case INFLATE_BAD_CODE:
        return "an invalid code";
    case INFLATE_BAD_DISTANCE:
        return "a distance too far back";
    case INFLATE_OUTPUT_FULL:
        return "more data than its destination holds";
    case INFLATE_INPUT_SHORT:
        return "a member that runs past the data";
    }
    return "an unknown error";
}

const uint8_t *inflate_into(const uint8_t *input, const uint8_t *input_end, uint8_t *output,
                            uint8_t *output_limit, void *workspace, uint8_t **output_end)
{
    *output_end = widen_inflate(&input, input_end, &output, output_limit, workspace, 0);
    return input;
}

void clear_bufs()
{
    InflateState &s = inflate_state;
    s.outcnt = 0;
    s.inptr = 0;
    s.bb = 0;
    s.bk = 0;
    s.hufts = 0;
}

uint32_t bi_reverse(uint32_t code, int n)
{
    uint32_t result = 0;
    for (int i = 0; i < n; i++) {
        result = (result << 1) | (code & 1);
        code >>= 1;
    }
    return result;
}
