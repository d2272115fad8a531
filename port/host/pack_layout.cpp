// Encoders for the pack build: gzip members around deflate_buffer, and the
// LZSS streams the game's decoder reads.
#include "port/host/pack_layout.h"

#include "port/host/deflate.h"
#include "port/host/pack_fail.h"
#include "port/host/port_fatal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Bit writer for LZSS streams: most significant bit first within each byte.
struct LzssBits {
    uint8_t *data;
    size_t length;
    size_t capacity;
    // The pending bits are the low count bits; older bits above them are already written and drop
    // off the top.
    uint32_t acc;
    int count;
};

void pack_lzss_put_byte(LzssBits &b, uint8_t c)
{
    if (b.length == b.capacity) {
        size_t capacity = b.capacity * 2 + 4096;
        uint8_t *grown = static_cast<uint8_t *>(std::realloc(b.data, capacity));
        if (!grown) port_fatal("lzss: out of memory (%zu bytes)", capacity);
        b.data = grown;
        b.capacity = capacity;
    }
    b.data[b.length++] = c;
}

// Appends the low n bits of value. Fewer than 8 bits wait between calls, so with n at most 15 no
// more than 22 are pending, which the 32-bit accumulator holds. A flag 1 followed by the literal
// 0x41 makes the nine bits 101000001: 0xA0 goes out and a single 1 waits.
void pack_lzss_put_bits(LzssBits &b, unsigned value, int n)
{
    b.acc = (b.acc << n) | (value & ((1u << n) - 1));
    b.count += n;
    while (b.count >= 8) {
        b.count -= 8;
        pack_lzss_put_byte(b, uint8_t(b.acc >> b.count));
    }
}

// The encoder's ring and its binary search tree. Node 0 is "none" and node
// N the root (its larger child is the tree); ring position 0 is never
// entered, so it is never a match.
struct LzssTree {
    unsigned ring_size;
    unsigned mask;
    unsigned lookahead_size;
    std::vector<uint8_t> ring;
    // Indexed by ring position, with one extra entry for the root. A parent of 0 marks a position
    // that is not in the tree.
    std::vector<uint16_t> parent, smaller, larger;
};

constexpr unsigned LZSS_NONE = 0;

// Unlinks a node with at most one child by hanging new_node on its parent. new_node may be 0; that
// only writes node 0's parent entry, which nothing relies on.
void pack_lzss_contract(LzssTree &t, unsigned old_node, unsigned new_node)
{
    unsigned up = t.parent[old_node];
    t.parent[new_node] = uint16_t(up);
    if (t.larger[up] == old_node) {
        t.larger[up] = uint16_t(new_node);
    } else {
        t.smaller[up] = uint16_t(new_node);
    }
    t.parent[old_node] = LZSS_NONE;
}

void pack_lzss_replace(LzssTree &t, unsigned old_node, unsigned new_node)
{
    unsigned up = t.parent[old_node];
    // The root's smaller link stays 0, so a node directly under the root takes the other branch.
    if (t.smaller[up] == old_node) {
        t.smaller[up] = uint16_t(new_node);
    } else {
        t.larger[up] = uint16_t(new_node);
    }
    t.parent[new_node] = t.parent[old_node];
    t.smaller[new_node] = t.smaller[old_node];
    t.larger[new_node] = t.larger[old_node];
    t.parent[t.smaller[new_node]] = uint16_t(new_node);
    t.parent[t.larger[new_node]] = uint16_t(new_node);
    t.parent[old_node] = LZSS_NONE;
}

void pack_lzss_delete(LzssTree &t, unsigned p)
{
    if (p == LZSS_NONE || t.parent[p] == LZSS_NONE) return;
    if (t.larger[p] == LZSS_NONE) {
        pack_lzss_contract(t, p, t.smaller[p]);
    } else if (t.smaller[p] == LZSS_NONE) {
        pack_lzss_contract(t, p, t.larger[p]);
    } else {
        // The next smaller string takes p's place.
        unsigned next = t.smaller[p];
        while (t.larger[next] != LZSS_NONE) next = t.larger[next];
        // next has no larger child, so this call ends in a contract. It must come before the
        // replace: when next is p's own smaller child, this moves p's link past it, and copying
        // the link earlier would make next its own child.
        pack_lzss_delete(t, next);
        pack_lzss_replace(t, p, next);
    }
}

// Enters the string at ring position node; returns the longest match among
// the entered strings (the later of equal ones) and its position.
unsigned pack_lzss_add(LzssTree &t, unsigned node, unsigned *match_position)
{
    if (node == LZSS_NONE) return 0;
    unsigned test = t.larger[t.ring_size];
    if (test == LZSS_NONE) {
        t.larger[t.ring_size] = uint16_t(node);
        t.parent[node] = uint16_t(t.ring_size);
        t.smaller[node] = t.larger[node] = LZSS_NONE;
        return 0;
    }
    unsigned match_length = 0;
    for (;;) {
        unsigned i;
        int delta = 0;
        for (i = 0; i < t.lookahead_size; i++) {
            delta = int(t.ring[(node + i) & t.mask]) - int(t.ring[(test + i) & t.mask]);
            if (delta != 0) break;
        }
        if (i >= match_length) {
            match_length = i;
            *match_position = test;
            if (match_length >= t.lookahead_size) {
                // The whole look-ahead is equal, so the new position takes over the old node. The
                // tree thus holds no duplicates, and the newer position stays in the ring longer.
                pack_lzss_replace(t, test, node);
                return match_length;
            }
        }
        // A full match has returned above, so delta is the first differing byte's sign and never 0
        // here.
        std::vector<uint16_t> &side = delta >= 0 ? t.larger : t.smaller;
        if (side[test] == LZSS_NONE) {
            side[test] = uint16_t(node);
            t.parent[node] = uint16_t(test);
            t.larger[node] = LZSS_NONE;
            t.smaller[node] = LZSS_NONE;
            return match_length;
        }
        test = side[test];
    }
}

// A gzip member's header: 1F 8B 08 08, mtime (u32 little-endian), 00, 03,
// the name and its NUL.
void pack_gzip_header(const char *name, uint32_t mtime, std::vector<uint8_t> &out)
{
    const uint8_t header[10] = {0x1F, 0x8B, 0x08, 0x08, uint8_t(mtime), uint8_t(mtime >> 8),
                                uint8_t(mtime >> 16), uint8_t(mtime >> 24), 0x00, 0x03};
    out.insert(out.end(), header, header + sizeof header);
    // The fourth header byte, 08, is gzip's flag for a stored file name, so the name must follow
    // with its terminating NUL.
    out.insert(out.end(), name, name + std::strlen(name) + 1);
}

}  // namespace

void pack_gzip_member(const uint8_t *data, size_t length, const char *name, uint32_t mtime, int level,
                      std::vector<uint8_t> &out)
{
    pack_gzip_header(name, mtime, out);
    if (!deflate_append(data, length, level, out)) pack_fail("%s: deflate failed", name);
}

void pack_gzip_write(DeflateRead read, void *read_context, const char *name, uint32_t mtime, int level,
                     DeflateWrite write, void *context)
{
    std::vector<uint8_t> header;
    pack_gzip_header(name, mtime, header);
    write(context, header.data(), header.size());
    if (!deflate_stream_from(read, read_context, level, write, context)) pack_fail("%s: deflate failed", name);
}

uint8_t *pack_lzss(const uint8_t *data, size_t length, int bits, size_t *stream_length)
{
    *stream_length = 0;
    // At 15 bits the root's number is 32768, which still fits the 16-bit links.
    if (bits < 9 || bits > 15) return nullptr;
    LzssTree t;
    t.ring_size = 1u << bits;
    t.mask = t.ring_size - 1;
    t.lookahead_size = (1u << (16 - bits)) + 2;
    t.ring.assign(t.ring_size, 0);
    t.parent.assign(t.ring_size + 1, LZSS_NONE);
    t.smaller.assign(t.ring_size + 1, LZSS_NONE);
    t.larger.assign(t.ring_size + 1, LZSS_NONE);

    LzssBits out = {};
    size_t in_pos = 0;
    unsigned current = 1;
    unsigned lookahead = 0;
    while (lookahead < t.lookahead_size && in_pos < length) {
        t.ring[(current + lookahead) & t.mask] = data[in_pos++];
        lookahead++;
    }
    // The first string is entered by hand and has nothing to match, so the first byte goes out as
    // a literal. Empty input skips the loop and yields just the end marker, padded to two zero
    // bytes.
    t.larger[t.ring_size] = uint16_t(current);
    t.parent[current] = uint16_t(t.ring_size);

    unsigned match_length = 0;
    unsigned match_position = 0;
    while (lookahead > 0) {
        // Near the end of the input the search also compares stale ring bytes past the last real
        // one, so a match can come out longer than what is left.
        if (match_length > lookahead) match_length = lookahead;
        unsigned advance;
        if (match_length < 3) {
            advance = 1;
            pack_lzss_put_bits(out, 1, 1);
            pack_lzss_put_bits(out, t.ring[current], 8);
        } else {
            // A match takes 17 bits whatever the ring size. The length is stored less 3, so
            // shorter matches go out as literals. With 12 bits, six equal bytes become one
            // literal, then position 1 with length code 2: the match of 5 overlaps its own source.
            pack_lzss_put_bits(out, 0, 1);
            pack_lzss_put_bits(out, match_position, bits);
            pack_lzss_put_bits(out, match_length - 3, 16 - bits);
            advance = match_length;
        }
        // Each byte passed is entered in the tree, not just the token's first. The searches
        // overwrite match_length and match_position, so the count was fixed in advance; the last
        // search serves the next token.
        for (unsigned i = 0; i < advance; i++) {
            unsigned end = (current + t.lookahead_size) & t.mask;
            // The string starting at end must leave the tree before its byte is overwritten, since
            // the tree's order depends on the ring's contents.
            pack_lzss_delete(t, end);
            if (in_pos < length) {
                t.ring[end] = data[in_pos++];
            } else {
                lookahead--;
            }
            current = (current + 1) & t.mask;
            if (lookahead) match_length = pack_lzss_add(t, current, &match_position);
        }
    }
    pack_lzss_put_bits(out, 0, 1);
    pack_lzss_put_bits(out, 0, bits);
    if (out.count > 0) pack_lzss_put_bits(out, 0, 8 - out.count);
    if (out.length & 1) pack_lzss_put_byte(out, 0);
    *stream_length = out.length;
    return out.data;
}
