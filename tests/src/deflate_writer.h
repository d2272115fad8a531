// A small DEFLATE writer for crafting test members bit by bit, written from
// RFC 1951 and RFC 1952: header fields, stored blocks, fixed-code symbols and
// dynamic blocks with any code lengths (also broken ones).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class DeflateWriter {
public:
    // Bits least significant first.
    void bits(uint32_t value, int n)
    {
        for (int i = 0; i < n; i++) {
            if (!bitcount_) bytes_.push_back(0);
            bytes_.back() |= uint8_t(((value >> i) & 1) << bitcount_);
            bitcount_ = (bitcount_ + 1) & 7;
        }
    }

    // A Huffman code, most significant bit first.
    void code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; i--) bits((code >> i) & 1, 1);
    }

    void block_header(bool last, int type)
    {
        bits(last, 1);
        bits(uint32_t(type), 2);
    }

    // A stored block; nlen is written as given.
    void stored(bool last, const std::vector<uint8_t> &data, uint16_t nlen)
    {
        block_header(last, 0);
        bitcount_ = 0;
        uint16_t len = uint16_t(data.size());
        bytes_.insert(bytes_.end(), {uint8_t(len), uint8_t(len >> 8), uint8_t(nlen), uint8_t(nlen >> 8)});
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }

    // Fixed literal/length code of symbol 0..287, and fixed distance code.
    void fixed_symbol(unsigned sym)
    {
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + sym - 144, 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xC0 + sym - 280, 8);
    }
    void fixed_distance(unsigned sym) { code(sym, 5); }

    // Canonical codes of a set of lengths (RFC 1951 3.2.2).
    static std::vector<uint32_t> canonical(const std::vector<uint8_t> &lengths)
    {
        uint32_t count[16] = {}, next[16] = {};
        for (uint8_t l : lengths) count[l]++;
        count[0] = 0;
        uint32_t c = 0;
        for (int len = 1; len < 16; len++) {
            c = (c + count[len - 1]) << 1;
            next[len] = c;
        }
        std::vector<uint32_t> codes(lengths.size());
        for (size_t i = 0; i < lengths.size(); i++)
            if (lengths[i]) codes[i] = next[lengths[i]]++;
        return codes;
    }

    // A dynamic block header: HLIT, HDIST, all 19 code-length lengths 5 (the
    // code-length code's symbol k is then the 5-bit code k), and the given
    // code-length symbols as they stand: each item is a symbol 0..18 and
    // the value of its extra bits.
    struct LengthItem {
        unsigned sym;
        unsigned extra;
    };
    void dynamic_header(bool last, unsigned nlit, unsigned ndist, const std::vector<LengthItem> &items)
    {
        block_header(last, 2);
        bits(nlit - 257, 5);
        bits(ndist - 1, 5);
        bits(19 - 4, 4);
        for (int i = 0; i < 19; i++) bits(5, 3);
        for (const LengthItem &item : items) {
            code(item.sym, 5);
            if (item.sym == 16) bits(item.extra, 2);
            if (item.sym == 17) bits(item.extra, 3);
            if (item.sym == 18) bits(item.extra, 7);
        }
    }

    // A dynamic block header sending the lengths one by one.
    void dynamic_lengths(bool last, const std::vector<uint8_t> &lit, const std::vector<uint8_t> &dist)
    {
        std::vector<LengthItem> items;
        for (uint8_t l : lit) items.push_back({l, 0});
        for (uint8_t l : dist) items.push_back({l, 0});
        dynamic_header(last, unsigned(lit.size()), unsigned(dist.size()), items);
        lit_lengths_ = lit;
        dist_lengths_ = dist;
        lit_codes_ = canonical(lit);
        dist_codes_ = canonical(dist);
    }
    void dynamic_symbol(unsigned sym) { code(lit_codes_[sym], lit_lengths_[sym]); }
    void dynamic_distance(unsigned sym) { code(dist_codes_[sym], dist_lengths_[sym]); }

    const std::vector<uint8_t> &deflate() const { return bytes_; }

    // The data wrapped in a gzip member: the 10 fixed header bytes with flags,
    // the fields given, and a trailer of zeros (neither decoder compares it).
    std::vector<uint8_t> member(uint8_t method = 8) const
    {
        // Sized once and filled in place: growing a 10-byte vector by insert
        // draws a false -Warray-bounds from GCC 12 at -O3.
        const uint8_t head[10] = {0x1F, 0x8B, method, 0, 0, 0, 0, 0, 0, 3};
        std::vector<uint8_t> out(sizeof head + bytes_.size() + 8, 0);
        std::copy(head, head + sizeof head, out.begin());
        std::copy(bytes_.begin(), bytes_.end(), out.begin() + sizeof head);
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    int bitcount_ = 0;
    std::vector<uint8_t> lit_lengths_, dist_lengths_;
    std::vector<uint32_t> lit_codes_, dist_codes_;
};
