// Deflate compressor: classic gzip's matcher (hash chains over a 64 KB window
// slid by 32 KB, fast and lazy evaluation) and its tree stage (Huffman trees
// built by heap, stored/static/dynamic block choice), written from memory to
// memory. Every decision that shapes the output follows that compressor, so
// the bytes equal its bytes level for level.
#include "port/host/deflate.h"

#include "port/host/port_fatal.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Matcher parameters.
constexpr unsigned WSIZE = 0x8000;
constexpr unsigned WMASK = WSIZE - 1;
constexpr unsigned WINDOW_SIZE = 2 * WSIZE;
constexpr unsigned HASH_BITS = 15;
constexpr unsigned HASH_SIZE = 1u << HASH_BITS;
constexpr unsigned HASH_MASK = HASH_SIZE - 1;
constexpr unsigned H_SHIFT = (HASH_BITS + 3 - 1) / 3;
constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 258;
constexpr unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
constexpr unsigned MAX_DIST = WSIZE - MIN_LOOKAHEAD;
constexpr unsigned TOO_FAR = 4096;
constexpr unsigned NIL = 0;
// The search reads past the window's end near the end of input (up to 258
// bytes plus the word compare's overrun); that room reads as zeros.
constexpr unsigned WINDOW_PAD = 1024;

// Tree stage parameters.
constexpr int MAX_BITS = 15;
constexpr int MAX_BL_BITS = 7;
constexpr int LENGTH_CODES = 29;
constexpr int LITERALS = 256;
constexpr int END_BLOCK = 256;
constexpr int L_CODES = LITERALS + 1 + LENGTH_CODES;
constexpr int D_CODES = 30;
constexpr int BL_CODES = 19;
constexpr int HEAP_SIZE = 2 * L_CODES + 1;
constexpr unsigned LIT_BUFSIZE = 0x8000;
constexpr unsigned DIST_BUFSIZE = 0x8000;
constexpr int REP_3_6 = 16;
constexpr int REPZ_3_10 = 17;
constexpr int REPZ_11_138 = 18;
constexpr int STORED_BLOCK = 0;
constexpr int STATIC_TREES = 1;
constexpr int DYN_TREES = 2;
constexpr unsigned OUTBUF_SIZE = 16384;

struct LevelConfig {
    uint16_t good_length;
    uint16_t max_lazy;
    uint16_t nice_length;
    uint16_t max_chain;
};

// Levels 1 to 9 (row 0 unused). Levels 1-3 take matches at once and use
// max_lazy as the longest match whose strings are all entered in the hash.
const LevelConfig level_table[] = {
    {0, 0, 0, 0},
    {4, 4, 8, 4},
    {4, 5, 16, 8},
    {4, 6, 32, 32},
    {4, 4, 16, 16},
    {8, 16, 32, 32},
    {8, 16, 128, 128},
    {8, 32, 128, 256},
    {32, 128, 258, 1024},
    {32, 258, 258, 4096},
};
constexpr int LEVEL_COUNT = int(std::size(level_table)) - 1;

const int extra_lbits[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int extra_dbits[D_CODES] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int extra_blbits[BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
const uint8_t bl_order[BL_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A tree node: freq becomes the code once the lengths are known; len holds
// the parent while the tree is built, then the code length.
struct TreeNode {
    uint16_t freq;
    uint16_t len;
};

struct TreeDesc {
    TreeNode *dyn_tree;
    const TreeNode *static_tree;
    const int *extra_bits;
    int extra_base;
    int elems;
    int max_length;
    int max_code;
};

// CRC-32 tables for eight bytes at a time: entry[0] is the classic
// byte table, entry[k][n] the CRC of n followed by k zero bytes.
struct CrcTable {
    uint32_t entry[8][256];
    constexpr CrcTable() : entry()
    {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; n++) {
            for (int k = 1; k < 8; k++) entry[k][n] = entry[0][entry[k - 1][n] & 0xFF] ^ (entry[k - 1][n] >> 8);
        }
    }
};
constexpr CrcTable crc_table;

// Fixed tables computed once: code of each match length and distance, their
// bases, and the static trees.
struct CodeTables {
    uint8_t length_code[256];
    uint8_t dist_code[512];
    int base_length[LENGTH_CODES];
    int base_dist[D_CODES];
    TreeNode static_ltree[L_CODES + 2];
    TreeNode static_dtree[D_CODES];
    bool ready;
};

struct DeflateState {
    // Input and its running CRC and count.
    const uint8_t *input;
    size_t input_length;
    size_t input_pos;
    DeflateRead read;  // when set, the input comes from here instead
    void *read_context;
    uint32_t crc;

    // Output: bits into a 16 KB buffer, appended to the growing result.
    uint64_t bit_buf;
    int bit_count;
    uint8_t outbuf[OUTBUF_SIZE];
    unsigned outcnt;
    uint8_t *result;
    size_t result_length;
    size_t result_capacity;
    DeflateWrite write;  // when set, the output goes here instead
    void *write_context;

    // Matcher.
    uint8_t window[WINDOW_SIZE + WINDOW_PAD];
    uint16_t prev[WSIZE];
    uint16_t head[HASH_SIZE];
    unsigned ins_h;
    unsigned strstart;
    unsigned match_start;
    unsigned lookahead;
    unsigned prev_length;
    int64_t block_start;
    bool eofile;
    int level;
    unsigned good_match;
    unsigned max_lazy_match;
    unsigned nice_match;
    unsigned max_chain_length;

    // Tree stage.
    TreeNode dyn_ltree[HEAP_SIZE];
    TreeNode dyn_dtree[2 * D_CODES + 1];
    TreeNode bl_tree[2 * BL_CODES + 1];
    TreeDesc l_desc, d_desc, bl_desc;
    uint16_t bl_count[MAX_BITS + 1];
    int heap[2 * L_CODES + 1];
    int heap_len;
    int heap_max;
    uint8_t depth[2 * L_CODES + 1];
    uint8_t l_buf[LIT_BUFSIZE];
    uint16_t d_buf[DIST_BUFSIZE];
    uint8_t flag_buf[LIT_BUFSIZE / 8];
    unsigned last_lit;
    unsigned last_dist;
    unsigned last_flags;
    uint8_t flags;
    uint8_t flag_bit;
    uint64_t opt_len;
    uint64_t static_len;
};

DeflateState deflate_state;
CodeTables deflate_codes;
bool deflate_later_gzip;

// ---- output ----

void deflate_flush_outbuf()
{
    DeflateState &s = deflate_state;
    if (s.outcnt == 0) return;
    if (s.write) {
        s.write(s.write_context, s.outbuf, s.outcnt);
        s.outcnt = 0;
        return;
    }
    size_t needed = s.result_length + s.outcnt;
    if (needed > s.result_capacity) {
        size_t capacity = needed * 2 + 4096;
        uint8_t *grown = static_cast<uint8_t *>(std::realloc(s.result, capacity));
        if (!grown) port_fatal("deflate: out of memory (%zu bytes)", capacity);
        s.result = grown;
        s.result_capacity = capacity;
    }
    std::memcpy(s.result + s.result_length, s.outbuf, s.outcnt);
    s.result_length = needed;
    s.outcnt = 0;
}

inline void deflate_put_byte(uint8_t c)
{
    DeflateState &s = deflate_state;
    s.outbuf[s.outcnt++] = c;
    if (s.outcnt == OUTBUF_SIZE) deflate_flush_outbuf();
}

// Whole bytes, in pieces that fill the buffer.
void deflate_put_bytes(const uint8_t *data, uint64_t length)
{
    DeflateState &s = deflate_state;
    while (length != 0) {
        unsigned room = OUTBUF_SIZE - s.outcnt;
        unsigned n = length < room ? unsigned(length) : room;
        std::memcpy(s.outbuf + s.outcnt, data, n);
        s.outcnt += n;
        data += n;
        length -= n;
        if (s.outcnt == OUTBUF_SIZE) deflate_flush_outbuf();
    }
}

// Moves 32 bits of the bit buffer to the output once it holds that many.
inline void deflate_drain_bits(uint64_t &bits, int &count)
{
    DeflateState &s = deflate_state;
    if (count < 32) return;
    if (s.outcnt + 4 <= OUTBUF_SIZE) {
        uint32_t word = uint32_t(bits);
        s.outbuf[s.outcnt] = uint8_t(word);
        s.outbuf[s.outcnt + 1] = uint8_t(word >> 8);
        s.outbuf[s.outcnt + 2] = uint8_t(word >> 16);
        s.outbuf[s.outcnt + 3] = uint8_t(word >> 24);
        s.outcnt += 4;
        if (s.outcnt == OUTBUF_SIZE) deflate_flush_outbuf();
    } else {
        for (int i = 0; i < 4; i++) deflate_put_byte(uint8_t(bits >> (8 * i)));
    }
    bits >>= 32;
    count -= 32;
}

// Bits go out least significant first (RFC 1951).
inline void deflate_send_bits(unsigned value, int length)
{
    DeflateState &s = deflate_state;
    s.bit_buf |= uint64_t(value) << s.bit_count;
    s.bit_count += length;
    deflate_drain_bits(s.bit_buf, s.bit_count);
}

// Flushes the bit buffer to a byte boundary.
void deflate_bi_windup()
{
    DeflateState &s = deflate_state;
    while (s.bit_count > 0) {
        deflate_put_byte(uint8_t(s.bit_buf));
        s.bit_buf >>= 8;
        s.bit_count -= 8;
    }
    s.bit_buf = 0;
    s.bit_count = 0;
}

unsigned deflate_bi_reverse(unsigned code, int len)
{
    unsigned res = 0;
    do {
        res |= code & 1;
        code >>= 1;
        res <<= 1;
    } while (--len > 0);
    return res >> 1;
}

// ---- input ----

// Copies up to size input bytes to buf, with the CRC and count kept up. A
// reader is asked until the piece is whole, so the window fills (and the
// output comes) as from memory.
unsigned deflate_read_buf(uint8_t *buf, unsigned size)
{
    DeflateState &s = deflate_state;
    unsigned n = 0;
    if (s.read) {
        while (n < size) {
            size_t got = s.read(s.read_context, buf + n, size - n);
            if (got == 0) break;
            n += unsigned(got < size - n ? got : size - n);
        }
    } else {
        size_t left = s.input_length - s.input_pos;
        n = left < size ? unsigned(left) : size;
        // An empty input may come without a buffer.
        if (n)
            std::memcpy(buf, s.input + s.input_pos, n);
    }
    if (n == 0) return 0;
    s.crc = deflate_crc32(s.crc, buf, n);
    s.input_pos += n;
    return n;
}

// ---- trees ----

void deflate_gen_codes(TreeNode *tree, int max_code, const uint16_t *bl_count)
{
    uint16_t next_code[MAX_BITS + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= MAX_BITS; bits++) {
        code = (code + bl_count[bits - 1]) << 1;
        next_code[bits] = uint16_t(code);
    }
    for (int n = 0; n <= max_code; n++) {
        int len = tree[n].len;
        if (len == 0) continue;
        tree[n].freq = uint16_t(deflate_bi_reverse(next_code[len]++, len));
    }
}

void deflate_init_codes()
{
    CodeTables &t = deflate_codes;
    if (t.ready) return;
    int length = 0;
    int code;
    for (code = 0; code < LENGTH_CODES - 1; code++) {
        t.base_length[code] = length;
        for (int n = 0; n < (1 << extra_lbits[code]); n++) t.length_code[length++] = uint8_t(code);
    }
    // Length 258 has its own code, overriding the last slot of code 27.
    t.length_code[length - 1] = uint8_t(code);
    t.base_length[LENGTH_CODES - 1] = 0;
    int dist = 0;
    for (code = 0; code < 16; code++) {
        t.base_dist[code] = dist;
        for (int n = 0; n < (1 << extra_dbits[code]); n++) t.dist_code[dist++] = uint8_t(code);
    }
    dist >>= 7;
    for (; code < D_CODES; code++) {
        t.base_dist[code] = dist << 7;
        for (int n = 0; n < (1 << (extra_dbits[code] - 7)); n++) t.dist_code[256 + dist++] = uint8_t(code);
    }
    uint16_t bl_count[MAX_BITS + 1] = {};
    int n = 0;
    while (n <= 143) t.static_ltree[n++].len = 8, bl_count[8]++;
    while (n <= 255) t.static_ltree[n++].len = 9, bl_count[9]++;
    while (n <= 279) t.static_ltree[n++].len = 7, bl_count[7]++;
    while (n <= 287) t.static_ltree[n++].len = 8, bl_count[8]++;
    deflate_gen_codes(t.static_ltree, L_CODES + 1, bl_count);
    for (n = 0; n < D_CODES; n++) {
        t.static_dtree[n].len = 5;
        t.static_dtree[n].freq = uint16_t(deflate_bi_reverse(unsigned(n), 5));
    }
    t.ready = true;
}

inline unsigned deflate_d_code(unsigned dist)
{
    return dist < 256 ? deflate_codes.dist_code[dist] : deflate_codes.dist_code[256 + (dist >> 7)];
}

void deflate_init_block()
{
    DeflateState &s = deflate_state;
    for (int n = 0; n < L_CODES; n++) s.dyn_ltree[n].freq = 0;
    for (int n = 0; n < D_CODES; n++) s.dyn_dtree[n].freq = 0;
    for (int n = 0; n < BL_CODES; n++) s.bl_tree[n].freq = 0;
    s.dyn_ltree[END_BLOCK].freq = 1;
    s.opt_len = s.static_len = 0;
    s.last_lit = s.last_dist = s.last_flags = 0;
    s.flags = 0;
    s.flag_bit = 1;
}

void deflate_init_trees()
{
    DeflateState &s = deflate_state;
    deflate_init_codes();
    s.l_desc = {s.dyn_ltree, deflate_codes.static_ltree, extra_lbits, LITERALS + 1, L_CODES, MAX_BITS, 0};
    s.d_desc = {s.dyn_dtree, deflate_codes.static_dtree, extra_dbits, 0, D_CODES, MAX_BITS, 0};
    s.bl_desc = {s.bl_tree, nullptr, extra_blbits, 0, BL_CODES, MAX_BL_BITS, 0};
    deflate_init_block();
}

inline bool deflate_smaller(const TreeNode *tree, int n, int m)
{
    const uint8_t *depth = deflate_state.depth;
    return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && depth[n] <= depth[m]);
}

// Restores the heap property from node k down.
void deflate_pqdownheap(const TreeNode *tree, int k)
{
    DeflateState &s = deflate_state;
    int v = s.heap[k];
    int j = k << 1;
    while (j <= s.heap_len) {
        if (j < s.heap_len && deflate_smaller(tree, s.heap[j + 1], s.heap[j])) j++;
        if (deflate_smaller(tree, v, s.heap[j])) break;
        s.heap[k] = s.heap[j];
        k = j;
        j <<= 1;
    }
    s.heap[k] = v;
}

// Code lengths from the built tree, cut to max_length with gzip's repair;
// adds the block's cost to opt_len and static_len.
void deflate_gen_bitlen(TreeDesc *desc)
{
    DeflateState &s = deflate_state;
    TreeNode *tree = desc->dyn_tree;
    const int *extra = desc->extra_bits;
    int base = desc->extra_base;
    int max_code = desc->max_code;
    int max_length = desc->max_length;
    const TreeNode *stree = desc->static_tree;
    int overflow = 0;

    for (int bits = 0; bits <= MAX_BITS; bits++) s.bl_count[bits] = 0;
    tree[s.heap[s.heap_max]].len = 0;

    int h;
    for (h = s.heap_max + 1; h < HEAP_SIZE; h++) {
        int n = s.heap[h];
        int bits = tree[tree[n].len].len + 1;  // len holds the parent here
        if (bits > max_length) bits = max_length, overflow++;
        tree[n].len = uint16_t(bits);
        if (n > max_code) continue;
        s.bl_count[bits]++;
        int xbits = n >= base ? extra[n - base] : 0;
        uint64_t f = tree[n].freq;
        s.opt_len += f * uint64_t(bits + xbits);
        if (stree) s.static_len += f * uint64_t(stree[n].len + xbits);
    }
    if (overflow == 0) return;

    do {
        int bits = max_length - 1;
        while (s.bl_count[bits] == 0) bits--;
        s.bl_count[bits]--;
        s.bl_count[bits + 1] += 2;
        s.bl_count[max_length]--;
        overflow -= 2;
    } while (overflow > 0);

    for (int bits = max_length; bits != 0; bits--) {
        int n = s.bl_count[bits];
        while (n != 0) {
            int m = s.heap[--h];
            if (m > max_code) continue;
            if (tree[m].len != unsigned(bits)) {
                s.opt_len += uint64_t((int64_t(bits) - int64_t(tree[m].len)) * int64_t(tree[m].freq));
                tree[m].len = uint16_t(bits);
            }
            n--;
        }
    }
}

void deflate_build_tree(TreeDesc *desc)
{
    DeflateState &s = deflate_state;
    TreeNode *tree = desc->dyn_tree;
    const TreeNode *stree = desc->static_tree;
    int elems = desc->elems;
    int max_code = -1;
    int node = elems;

    s.heap_len = 0;
    s.heap_max = HEAP_SIZE;
    for (int n = 0; n < elems; n++) {
        if (tree[n].freq != 0) {
            s.heap[++s.heap_len] = max_code = n;
            s.depth[n] = 0;
        } else {
            tree[n].len = 0;
        }
    }
    // At least two codes of non-zero frequency, so that a code exists.
    while (s.heap_len < 2) {
        int added = s.heap[++s.heap_len] = (max_code < 2 ? ++max_code : 0);
        tree[added].freq = 1;
        s.depth[added] = 0;
        s.opt_len--;
        if (stree) s.static_len -= stree[added].len;
    }
    desc->max_code = max_code;

    for (int n = s.heap_len / 2; n >= 1; n--) deflate_pqdownheap(tree, n);

    do {
        int n = s.heap[1];
        s.heap[1] = s.heap[s.heap_len--];
        deflate_pqdownheap(tree, 1);
        int m = s.heap[1];
        s.heap[--s.heap_max] = n;
        s.heap[--s.heap_max] = m;
        tree[node].freq = uint16_t(tree[n].freq + tree[m].freq);
        s.depth[node] = uint8_t((s.depth[n] >= s.depth[m] ? s.depth[n] : s.depth[m]) + 1);
        tree[n].len = tree[m].len = uint16_t(node);  // the parent, until gen_bitlen
        s.heap[1] = node++;
        deflate_pqdownheap(tree, 1);
    } while (s.heap_len >= 2);
    s.heap[--s.heap_max] = s.heap[1];

    deflate_gen_bitlen(desc);
    deflate_gen_codes(tree, max_code, s.bl_count);
}

inline void deflate_send_code(int c, const TreeNode *tree)
{
    deflate_send_bits(tree[c].freq, tree[c].len);
}

// One code-length code with its extra bits: counted into the code-length
// tree's frequencies, or sent with it once built.
inline void deflate_length_code(int code, unsigned extra, int extra_bits, bool send)
{
    DeflateState &s = deflate_state;
    if (!send) {
        s.bl_tree[code].freq++;
        return;
    }
    deflate_send_code(code, s.bl_tree);
    if (extra_bits) deflate_send_bits(extra, extra_bits);
}

// Walks a tree's code lengths as runs in the code-length code: counts the
// codes they need (send false) or sends them (send true, after the
// code-length tree is built).
void deflate_walk_tree(TreeNode *tree, int max_code, bool send)
{
    int prevlen = -1;
    int nextlen = tree[0].len;
    int count = 0;
    int max_count = 7;
    int min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    tree[max_code + 1].len = 0xFFFF;  // guard

    for (int n = 0; n <= max_code; n++) {
        int curlen = nextlen;
        nextlen = tree[n + 1].len;
        if (++count < max_count && curlen == nextlen) {
            continue;
        } else if (count < min_count) {
            if (!send) {
                deflate_state.bl_tree[curlen].freq = uint16_t(deflate_state.bl_tree[curlen].freq + count);
            } else {
                do {
                    deflate_length_code(curlen, 0, 0, true);
                } while (--count != 0);
            }
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                deflate_length_code(curlen, 0, 0, send);
                count--;
            }
            deflate_length_code(REP_3_6, unsigned(count - 3), 2, send);
        } else if (count <= 10) {
            deflate_length_code(REPZ_3_10, unsigned(count - 3), 3, send);
        } else {
            deflate_length_code(REPZ_11_138, unsigned(count - 11), 7, send);
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0) {
            max_count = 138, min_count = 3;
        } else if (curlen == nextlen) {
            max_count = 6, min_count = 3;
        } else {
            max_count = 7, min_count = 4;
        }
    }
}

// Builds the code-length tree; returns the index in bl_order of the last
// code-length code to send (at least 3).
int deflate_build_bl_tree()
{
    DeflateState &s = deflate_state;
    deflate_walk_tree(s.dyn_ltree, s.l_desc.max_code, false);
    deflate_walk_tree(s.dyn_dtree, s.d_desc.max_code, false);
    deflate_build_tree(&s.bl_desc);
    int max_blindex;
    for (max_blindex = BL_CODES - 1; max_blindex >= 3; max_blindex--) {
        if (s.bl_tree[bl_order[max_blindex]].len != 0) break;
    }
    s.opt_len += 3 * uint64_t(max_blindex + 1) + 5 + 5 + 4;
    return max_blindex;
}

void deflate_send_all_trees(int lcodes, int dcodes, int blcodes)
{
    DeflateState &s = deflate_state;
    deflate_send_bits(unsigned(lcodes - 257), 5);
    deflate_send_bits(unsigned(dcodes - 1), 5);
    deflate_send_bits(unsigned(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; rank++) deflate_send_bits(s.bl_tree[bl_order[rank]].len, 3);
    deflate_walk_tree(s.dyn_ltree, lcodes - 1, true);
    deflate_walk_tree(s.dyn_dtree, dcodes - 1, true);
}

// Sends the block's literals and matches with the given trees. The bit
// buffer stays in registers: under 32 bits between symbols, so a length
// with its extra bits (20) and then a distance with its own (28) fit.
void deflate_compress_block(const TreeNode *ltree, const TreeNode *dtree)
{
    DeflateState &s = deflate_state;
    const CodeTables &t = deflate_codes;
    uint64_t bits = s.bit_buf;
    int count = s.bit_count;
    unsigned lx = 0, dx = 0, fx = 0;
    uint8_t flag = 0;
    while (lx < s.last_lit) {
        if ((lx & 7) == 0) flag = s.flag_buf[fx++];
        unsigned lc = s.l_buf[lx++];
        if ((flag & 1) == 0) {
            bits |= uint64_t(ltree[lc].freq) << count;
            count += ltree[lc].len;
        } else {
            unsigned code = t.length_code[lc];
            const TreeNode &lnode = ltree[code + LITERALS + 1];
            bits |= uint64_t(lnode.freq) << count;
            count += lnode.len;
            int extra = extra_lbits[code];
            if (extra != 0) {
                bits |= uint64_t(lc - unsigned(t.base_length[code])) << count;
                count += extra;
            }
            deflate_drain_bits(bits, count);
            unsigned dist = s.d_buf[dx++];
            code = deflate_d_code(dist);
            bits |= uint64_t(dtree[code].freq) << count;
            count += dtree[code].len;
            extra = extra_dbits[code];
            bits |= uint64_t(dist - unsigned(t.base_dist[code])) << count;
            count += extra;
        }
        deflate_drain_bits(bits, count);
        flag >>= 1;
    }
    s.bit_buf = bits;
    s.bit_count = count;
    deflate_send_code(END_BLOCK, ltree);
}

// Emits the block of stored_len input bytes at window[block_start] (null
// when they have left the window) as stored, static or dynamic, whichever
// is shortest by gzip's estimates.
void deflate_flush_block(const uint8_t *buf, uint64_t stored_len, bool eof)
{
    DeflateState &s = deflate_state;
    s.flag_buf[s.last_flags] = s.flags;
    deflate_build_tree(&s.l_desc);
    deflate_build_tree(&s.d_desc);
    int max_blindex = deflate_build_bl_tree();

    uint64_t opt_lenb = (s.opt_len + 3 + 7) >> 3;
    uint64_t static_lenb = (s.static_len + 3 + 7) >> 3;
    if (static_lenb <= opt_lenb) opt_lenb = static_lenb;

    unsigned final = eof ? 1 : 0;
    if (stored_len + 4 <= opt_lenb && buf != nullptr) {
        deflate_send_bits((STORED_BLOCK << 1) + final, 3);
        deflate_bi_windup();
        deflate_put_byte(uint8_t(stored_len));
        deflate_put_byte(uint8_t(stored_len >> 8));
        deflate_put_byte(uint8_t(~stored_len));
        deflate_put_byte(uint8_t(~stored_len >> 8));
        deflate_put_bytes(buf, stored_len);
    } else if (static_lenb == opt_lenb) {
        deflate_send_bits((STATIC_TREES << 1) + final, 3);
        deflate_compress_block(deflate_codes.static_ltree, deflate_codes.static_dtree);
    } else {
        deflate_send_bits((DYN_TREES << 1) + final, 3);
        deflate_send_all_trees(s.l_desc.max_code + 1, s.d_desc.max_code + 1, max_blindex + 1);
        deflate_compress_block(s.dyn_ltree, s.dyn_dtree);
    }
    deflate_init_block();
    if (eof) deflate_bi_windup();
}

// Ends the block at strstart; the next one starts there.
void deflate_flush_current(bool eof)
{
    DeflateState &s = deflate_state;
    const uint8_t *buf = s.block_start >= 0 ? s.window + s.block_start : nullptr;
    deflate_flush_block(buf, uint64_t(int64_t(s.strstart) - s.block_start), eof);
    s.block_start = s.strstart;
}

// Records a literal (dist 0) or a match; returns true when the block should
// be flushed now.
inline __attribute__((always_inline)) bool deflate_tally(unsigned dist, unsigned lc)
{
    DeflateState &s = deflate_state;
    s.l_buf[s.last_lit++] = uint8_t(lc);
    if (dist == 0) {
        s.dyn_ltree[lc].freq++;
    } else {
        dist--;
        s.dyn_ltree[deflate_codes.length_code[lc] + LITERALS + 1].freq++;
        s.dyn_dtree[deflate_d_code(dist)].freq++;
        s.d_buf[s.last_dist++] = uint16_t(dist);
        s.flags |= s.flag_bit;
    }
    s.flag_bit = uint8_t(s.flag_bit << 1);
    if ((s.last_lit & 7) == 0) {
        s.flag_buf[s.last_flags++] = s.flags;
        s.flags = 0;
        s.flag_bit = 1;
    }
    // From level 3, every 4096 records: end the block early when it is
    // compressing well and has few matches.
    if (s.level > 2 && (s.last_lit & 0xFFF) == 0) {
        uint64_t out_length = uint64_t(s.last_lit) * 8;
        uint64_t in_length = uint64_t(int64_t(s.strstart) - s.block_start);
        for (int dcode = 0; dcode < D_CODES; dcode++) {
            out_length += uint64_t(s.dyn_dtree[dcode].freq) * uint64_t(5 + extra_dbits[dcode]);
        }
        out_length >>= 3;
        if (s.last_dist < s.last_lit / 2 && out_length < in_length / 2) return true;
    }
    return s.last_lit == LIT_BUFSIZE - 1 || s.last_dist == DIST_BUFSIZE;
}

// ---- matcher ----

inline void deflate_update_hash(unsigned &h, uint8_t c)
{
    h = ((h << H_SHIFT) ^ c) & HASH_MASK;
}

// Enters the string at strstart in the hash; returns the previous head.
inline unsigned deflate_insert_string()
{
    DeflateState &s = deflate_state;
    deflate_update_hash(s.ins_h, s.window[s.strstart + MIN_MATCH - 1]);
    unsigned match_head = s.head[s.ins_h];
    s.prev[s.strstart & WMASK] = uint16_t(match_head);
    s.head[s.ins_h] = uint16_t(s.strstart);
    return match_head;
}

// The head slot of the position after strstart is known once strstart is
// entered; fetching it early hides its latency behind this step's search.
inline void deflate_prefetch_next_head()
{
    DeflateState &s = deflate_state;
    __builtin_prefetch(&s.head[((s.ins_h << H_SHIFT) ^ s.window[s.strstart + MIN_MATCH]) & HASH_MASK], 1);
}

inline uint16_t deflate_load16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Length of the common run of scan and match from byte 3 on, given that
// bytes 0 and 1 agree (byte 2 agrees through the hash); at most MAX_MATCH.
inline unsigned deflate_match_run(const uint8_t *scan, const uint8_t *match)
{
    unsigned len = 3;
    while (len < MAX_MATCH) {
        uint64_t a, b;
        std::memcpy(&a, scan + len, 8);
        std::memcpy(&b, match + len, 8);
        uint64_t diff = a ^ b;
        if (diff != 0) {
            len += unsigned(__builtin_ctzll(diff)) >> 3;
            break;
        }
        len += 8;
    }
    return len < MAX_MATCH ? len : MAX_MATCH;
}

inline uint32_t deflate_load32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Which bytes of the four at end_offset(best_len) a longer candidate must
// share: bytes 0 and 1 and every byte from 3 to best_len, and byte 2 only
// while best_len is 2 or 3 (later the run from byte 3 decides).
constexpr uint32_t end_masks[6] = {0, 0, 0x00FFFFFFu, 0xFFFFFFFFu, 0xFFFF00FFu, 0xFFFFFF00u};

inline unsigned deflate_end_offset(unsigned best_len) { return best_len >= 3 ? best_len - 3 : 0; }

inline uint32_t deflate_end_mask(unsigned best_len) { return best_len < 6 ? end_masks[best_len] : 0xFFFFFFFFu; }

// Longest match along the hash chain from cur_match, longer than
// prev_length; sets match_start. The chain is cut to a quarter once a good
// match is in hand and the search stops at the nice length. Inlined into
// both matchers: on input with short chains the call itself is dear.
inline __attribute__((always_inline)) unsigned deflate_longest_match(unsigned cur_match)
{
    DeflateState &s = deflate_state;
    unsigned chain_length = s.max_chain_length;
    const uint8_t *window = s.window;
    const uint16_t *prev = s.prev;
    const uint8_t *scan = window + s.strstart;
    unsigned best_len = s.prev_length;
    unsigned nice_match = s.nice_match;
    unsigned match_start = s.match_start;
    unsigned limit = s.strstart > MAX_DIST ? s.strstart - MAX_DIST : NIL;
    // A candidate is compared in full only when bytes 0 and 1 and the four
    // bytes ending at best_len agree (as far as they count).
    uint16_t scan_start = deflate_load16(scan);
    unsigned end_offset = deflate_end_offset(best_len);
    uint32_t end_mask = deflate_end_mask(best_len);
    uint32_t scan_end = deflate_load32(scan + end_offset) & end_mask;

    if (s.prev_length >= s.good_match) chain_length >>= 2;
    do {
        const uint8_t *match = window + cur_match;
        // Most candidates fail the end check: that path is laid out straight.
        if (__builtin_expect((deflate_load32(match + end_offset) & end_mask) != scan_end, 1) ||
            deflate_load16(match) != scan_start)
            continue;
        unsigned len = deflate_match_run(scan, match);
        if (len > best_len) {
            match_start = cur_match;
            best_len = len;
            if (len >= nice_match) break;
            end_offset = deflate_end_offset(best_len);
            end_mask = deflate_end_mask(best_len);
            scan_end = deflate_load32(scan + end_offset) & end_mask;
        }
    } while ((cur_match = prev[cur_match & WMASK]) > limit && --chain_length != 0);
    s.match_start = match_start;
    return best_len;
}

// Slides the window when the lookahead runs short, then reads more input.
void deflate_fill_window()
{
    DeflateState &s = deflate_state;
    unsigned more = WINDOW_SIZE - s.lookahead - s.strstart;
    if (s.strstart >= WSIZE + MAX_DIST) {
        std::memcpy(s.window, s.window + WSIZE, WSIZE);
        s.match_start -= WSIZE;
        s.strstart -= WSIZE;
        s.block_start -= WSIZE;
        for (unsigned n = 0; n < HASH_SIZE; n++) {
            unsigned m = s.head[n];
            s.head[n] = uint16_t(m >= WSIZE ? m - WSIZE : NIL);
        }
        for (unsigned n = 0; n < WSIZE; n++) {
            unsigned m = s.prev[n];
            s.prev[n] = uint16_t(m >= WSIZE ? m - WSIZE : NIL);
        }
        more += WSIZE;
    }
    if (!s.eofile) {
        unsigned n = deflate_read_buf(s.window + s.strstart + s.lookahead, more);
        if (n == 0) {
            s.eofile = true;
            if (deflate_later_gzip) std::memset(s.window + s.strstart + s.lookahead, 0, MIN_MATCH - 1);
        } else {
            s.lookahead += n;
        }
    }
}

void deflate_lm_init(int level)
{
    DeflateState &s = deflate_state;
    const LevelConfig &cfg = level_table[level];
    s.max_lazy_match = cfg.max_lazy;
    s.good_match = cfg.good_length;
    s.nice_match = cfg.nice_length;
    s.max_chain_length = cfg.max_chain;
    s.strstart = 0;
    s.block_start = 0;
    s.ins_h = 0;
    s.lookahead = deflate_read_buf(s.window, WINDOW_SIZE);
    if (s.lookahead == 0) {
        s.eofile = true;
        return;
    }
    s.eofile = false;
    while (s.lookahead < MIN_LOOKAHEAD && !s.eofile) deflate_fill_window();
    for (unsigned j = 0; j < MIN_MATCH - 1; j++) deflate_update_hash(s.ins_h, s.window[j]);
}

// Whether a match may be sought at strstart (gzip 1.12 also keeps the search
// out of the window's last MIN_LOOKAHEAD bytes).
inline bool deflate_search_allowed()
{
    return !deflate_later_gzip || deflate_state.strstart <= WINDOW_SIZE - MIN_LOOKAHEAD;
}

// Levels 1-3: a match is taken as soon as it is found.
void deflate_fast()
{
    DeflateState &s = deflate_state;
    unsigned match_length = 0;
    s.prev_length = MIN_MATCH - 1;
    while (s.lookahead != 0) {
        unsigned hash_head = deflate_insert_string();
        deflate_prefetch_next_head();
        if (hash_head != NIL && s.strstart - hash_head <= MAX_DIST && deflate_search_allowed()) {
            match_length = deflate_longest_match(hash_head);
            if (match_length > s.lookahead) match_length = s.lookahead;
        }
        bool flush;
        if (match_length >= MIN_MATCH) {
            flush = deflate_tally(s.strstart - s.match_start, match_length - MIN_MATCH);
            s.lookahead -= match_length;
            if (match_length <= s.max_lazy_match) {
                match_length--;
                do {
                    s.strstart++;
                    deflate_insert_string();
                } while (--match_length != 0);
                s.strstart++;
            } else {
                s.strstart += match_length;
                match_length = 0;
                s.ins_h = s.window[s.strstart];
                deflate_update_hash(s.ins_h, s.window[s.strstart + 1]);
            }
        } else {
            flush = deflate_tally(0, s.window[s.strstart]);
            s.lookahead--;
            s.strstart++;
        }
        if (flush) deflate_flush_current(false);
        while (s.lookahead < MIN_LOOKAHEAD && !s.eofile) deflate_fill_window();
    }
    deflate_flush_current(true);
}

// Levels 4-9: a match is emitted only when the next position gives no longer
// one.
void deflate_lazy()
{
    DeflateState &s = deflate_state;
    bool match_available = false;
    unsigned match_length = MIN_MATCH - 1;
    while (s.lookahead != 0) {
        unsigned hash_head = deflate_insert_string();
        deflate_prefetch_next_head();
        s.prev_length = match_length;
        unsigned prev_match = s.match_start;
        match_length = MIN_MATCH - 1;

        if (hash_head != NIL && s.prev_length < s.max_lazy_match && s.strstart - hash_head <= MAX_DIST &&
            deflate_search_allowed()) {
            match_length = deflate_longest_match(hash_head);
            if (match_length > s.lookahead) match_length = s.lookahead;
            if (match_length == MIN_MATCH && s.strstart - s.match_start > TOO_FAR) match_length--;
        }
        if (s.prev_length >= MIN_MATCH && match_length <= s.prev_length) {
            bool flush = deflate_tally(s.strstart - 1 - prev_match, s.prev_length - MIN_MATCH);
            s.lookahead -= s.prev_length - 1;
            s.prev_length -= 2;
            do {
                s.strstart++;
                deflate_insert_string();
            } while (--s.prev_length != 0);
            match_available = false;
            match_length = MIN_MATCH - 1;
            s.strstart++;
            if (flush) deflate_flush_current(false);
        } else if (match_available) {
            if (deflate_tally(0, s.window[s.strstart - 1])) deflate_flush_current(false);
            s.strstart++;
            s.lookahead--;
        } else {
            match_available = true;
            s.strstart++;
            s.lookahead--;
        }
        while (s.lookahead < MIN_LOOKAHEAD && !s.eofile) deflate_fill_window();
    }
    if (match_available) deflate_tally(0, s.window[s.strstart - 1]);
    deflate_flush_current(true);
}

void deflate_reset(const uint8_t *input, size_t length, DeflateRead read, void *read_context, int level,
                   DeflateWrite write, void *context)
{
    DeflateState &s = deflate_state;
    s.input = input;
    s.input_length = length;
    s.input_pos = 0;
    s.read = read;
    s.read_context = read_context;
    s.crc = 0;
    s.bit_buf = 0;
    s.bit_count = 0;
    s.outcnt = 0;
    s.result = nullptr;
    s.result_length = 0;
    s.result_capacity = 0;
    s.write = write;
    s.write_context = context;
    std::memset(s.window, 0, sizeof s.window);
    std::memset(s.prev, 0, sizeof s.prev);
    std::memset(s.head, 0, sizeof s.head);
    s.match_start = 0;
    s.prev_length = 0;
    s.level = level;
}

}  // namespace

namespace {

// Table CRC on the inverted register, eight bytes at a time.
uint32_t deflate_crc32_table(uint32_t crc, const uint8_t *data, size_t length)
{
    const auto &t = crc_table.entry;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint32_t lo = crc ^ (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                             uint32_t(data[i + 3]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < length; i++) crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
#define DEFLATE_CRC_FOLD 1

// Folding constants of the reflected polynomial: x^(k) mod P for the four-
// and one-lane folds, the 64-to-32 step, then P and its Barrett quotient.
alignas(16) const uint64_t crc_fold4[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) const uint64_t crc_fold1[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) const uint64_t crc_fold64[2] = {0x0163cd6124, 0};
alignas(16) const uint64_t crc_barrett[2] = {0x01db710641, 0x01f7011641};

// Inverted register over a multiple of 16 bytes, at least 64: four lanes
// folded by carry-less multiplication, then reduced to 32 bits.
__attribute__((target("pclmul,sse4.1"))) uint32_t deflate_crc32_fold(uint32_t crc, const uint8_t *data,
                                                                     size_t length)
{
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(crc_fold4));
    data += 64;
    length -= 64;
    while (length >= 64) {
        __m128i l1 = _mm_clmulepi64_si128(x1, k, 0x00);
        __m128i l2 = _mm_clmulepi64_si128(x2, k, 0x00);
        __m128i l3 = _mm_clmulepi64_si128(x3, k, 0x00);
        __m128i l4 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, l1), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, l2), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, l3), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, l4), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 48)));
        data += 64;
        length -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(crc_fold1));
    for (__m128i next : {x2, x3, x4}) {
        __m128i lo = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), next), lo);
    }
    while (length >= 16) {
        __m128i lo = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(data))),
                           lo);
        data += 16;
        length -= 16;
    }
    const __m128i low32 = _mm_setr_epi32(-1, 0, 0, 0);  // low 32 bits; only low halves are multiplied
    __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(crc_fold64));
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), t);
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(crc_barrett));
    t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10), low32);
    t = _mm_clmulepi64_si128(t, k, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return uint32_t(_mm_extract_epi32(x1, 1));
}

bool deflate_crc32_fold_usable()
{
    static const bool usable =
        (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"));
    return usable;
}
#endif

}  // namespace

uint32_t deflate_crc32(uint32_t crc, const uint8_t *data, size_t length)
{
    crc = ~crc;
#ifdef DEFLATE_CRC_FOLD
    if (length >= 64 && deflate_crc32_fold_usable()) {
        size_t whole = length & ~size_t(15);
        crc = deflate_crc32_fold(crc, data, whole);
        data += whole;
        length -= whole;
    }
#endif
    return ~deflate_crc32_table(crc, data, length);
}

void deflate_set_later_gzip(bool on)
{
    deflate_later_gzip = on;
}

namespace {

// Compresses the input with the trailer into the result or to write.
void deflate_run(const uint8_t *input, size_t length, DeflateRead read, void *read_context, int level,
                 DeflateWrite write, void *context)
{
    DeflateState &s = deflate_state;
    deflate_reset(input, length, read, read_context, level, write, context);
    deflate_init_trees();
    deflate_lm_init(level);
    if (level <= 3) {
        deflate_fast();
    } else {
        deflate_lazy();
    }
    uint32_t size = uint32_t(s.input_pos);
    const uint8_t trailer[8] = {uint8_t(s.crc), uint8_t(s.crc >> 8), uint8_t(s.crc >> 16), uint8_t(s.crc >> 24),
                                uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    for (uint8_t b : trailer) deflate_put_byte(b);
    deflate_flush_outbuf();
    s.input = nullptr;
    s.read = nullptr;
    s.write = nullptr;
}

void deflate_append_piece(void *context, const uint8_t *data, size_t length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    out->insert(out->end(), data, data + length);
}

}  // namespace

uint8_t *deflate_buffer(const uint8_t *input, size_t length, int level, size_t *result_length)
{
    *result_length = 0;
    if (level < 1 || level > LEVEL_COUNT) return nullptr;
    DeflateState &s = deflate_state;
    deflate_run(input, length, nullptr, nullptr, level, nullptr, nullptr);
    uint8_t *result = s.result;
    *result_length = s.result_length;
    s.result = nullptr;
    return result;
}

bool deflate_append(const uint8_t *input, size_t length, int level, std::vector<uint8_t> &out)
{
    if (level < 1 || level > LEVEL_COUNT) return false;
    // Room for a stream no larger than the input plus its block overheads,
    // so that growing never copies what is written; untouched room costs
    // no memory. At least doubling keeps appends to a long image linear.
    size_t room = out.size() + length + length / 8 + 1024;
    if (room > out.capacity()) out.reserve(room > 2 * out.capacity() ? room : 2 * out.capacity());
    deflate_run(input, length, nullptr, nullptr, level, deflate_append_piece, &out);
    return true;
}

bool deflate_stream(const uint8_t *input, size_t length, int level, DeflateWrite write, void *context)
{
    if (level < 1 || level > LEVEL_COUNT) return false;
    deflate_run(input, length, nullptr, nullptr, level, write, context);
    return true;
}

bool deflate_stream_from(DeflateRead read, void *read_context, int level, DeflateWrite write, void *context)
{
    if (level < 1 || level > LEVEL_COUNT) return false;
    deflate_run(nullptr, 0, read, read_context, level, write, context);
    return true;
}
