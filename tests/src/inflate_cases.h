// Hand-made members that both gzip decoders are tested on, with what RFC 1951
// says they hold and how each decoder must answer.
#pragma once

#include <string>
#include <vector>

#include "src/deflate_writer.h"
#include "src/inflate.h"

struct InflateCase {
    const char *name;
    std::vector<uint8_t> member;
    std::string expected;         // the decoded bytes, for a decoder that accepts
    InflateStatus game;           // INFLATE_OK: the game's inflate gives expected
    bool host_ok;                 // the host's decoder gives expected, else fails
    size_t trailer_cut = 0;       // trailer bytes missing, which the host still counts
};

// Fixed-code symbols of lengths 3..10 and distances 1..4 (no extra bits).
constexpr unsigned LENGTH3 = 257, LENGTH5 = 259;
constexpr unsigned DIST2 = 1, DIST3 = 2, DIST4 = 3;

inline std::vector<uint8_t> fixed_member(const std::vector<unsigned> &symbols)
{
    DeflateWriter w;
    w.block_header(true, 1);
    for (size_t i = 0; i < symbols.size(); i++) {
        unsigned s = symbols[i];
        w.fixed_symbol(s);
        if (s > 256) w.fixed_distance(symbols[++i]);
    }
    return w.member();
}

inline std::vector<InflateCase> inflate_cases()
{
    std::vector<InflateCase> cases;
    auto add = [&](const char *name, std::vector<uint8_t> member, std::string expected,
                   InflateStatus game, bool host_ok) {
        cases.push_back({name, std::move(member), std::move(expected), game, host_ok});
    };

    {
        DeflateWriter w;
        w.stored(false, {'a', 'b', 'c'}, 0x1234);
        w.stored(true, {}, 0xFFFF);
        add("stored block with a wrong complement still copies", w.member(), "abc", INFLATE_OK, true);
    }
    add("overlapping match repeats bytes",
        fixed_member({'a', 'b', LENGTH5, DIST2, 256}), "abababa", INFLATE_OK, true);
    add("distance as far back as the bytes written",
        fixed_member({'a', 'b', 'c', LENGTH3, DIST3, 256}), "abcabc", INFLATE_OK, true);
    add("distance one byte further back than the bytes written",
        fixed_member({'a', 'b', 'c', LENGTH3, DIST4, 256}), "", INFLATE_BAD_DISTANCE, false);
    add("unused literal/length symbol 286", fixed_member({'a', 286, 256}), "", INFLATE_BAD_CODE, false);
    add("unused distance symbol 30", fixed_member({'a', LENGTH3, 30, 256}), "", INFLATE_BAD_CODE, false);
    {
        DeflateWriter w;
        w.block_header(true, 3);
        w.bits(0, 16);
        add("block type 3", w.member(), "", INFLATE_BAD_BLOCK, false);
    }
    {
        DeflateWriter w;
        std::vector<uint8_t> lit(257, 0);
        lit['a'] = lit['b'] = lit[256] = 1;
        w.dynamic_lengths(true, lit, {1});
        w.code(0, 1);
        w.code(0, 1);
        add("over-subscribed code lengths", w.member(), "", INFLATE_BAD_TABLE, false);
    }
    {
        DeflateWriter w;
        w.dynamic_header(true, 257, 1, {{16, 0}, {18, 127}, {18, 107}});
        add("a repeat with nothing to repeat", w.member(), "", INFLATE_BAD_TABLE, false);
    }
    {
        DeflateWriter w;
        w.dynamic_header(true, 257, 1, {{18, 127}, {18, 127}});
        add("a repeat running past the lengths", w.member(), "", INFLATE_BAD_TABLE, false);
    }

    // An incomplete code: 'a' = 0, end = 10, and 11 reaches nothing.
    std::vector<uint8_t> incomplete(257, 0);
    incomplete['a'] = 1;
    incomplete[256] = 2;
    {
        DeflateWriter w;
        w.dynamic_lengths(true, incomplete, {1});
        for (int i = 0; i < 3; i++) w.dynamic_symbol('a');
        w.dynamic_symbol(256);
        add("incomplete code used on its codes", w.member(), "aaa", INFLATE_OK, true);
    }
    {
        DeflateWriter w;
        w.dynamic_lengths(true, incomplete, {1});
        w.dynamic_symbol('a');
        w.code(3, 2);
        w.bits(0, 16);
        add("bits that reach no code", w.member(), "", INFLATE_BAD_CODE, false);
    }

    // The deepest complete codes: lengths 1..14, 15, 15 in both tables, so
    // that 15-bit codes need sub-tables (two levels under the 6-bit distance
    // table).
    {
        std::vector<uint8_t> lit(258, 0), dist(16, 0);
        for (int i = 0; i < 14; i++) lit['A' + i] = uint8_t(i + 1);
        lit[256] = lit[257] = 15;
        for (int i = 0; i < 16; i++) dist[i] = uint8_t(i < 15 ? i + 1 : 15);
        DeflateWriter w;
        w.dynamic_lengths(true, lit, dist);
        std::string expected;
        for (int i = 0; i < 250; i++) {
            char c = char('A' + (i * 5) % 14);
            w.dynamic_symbol(uint8_t(c));
            expected += c;
        }
        w.dynamic_symbol(257);       // length 3
        w.dynamic_distance(15);      // 193 + 6 extra bits
        w.bits(7, 6);                // distance 200
        w.dynamic_symbol(256);
        for (int i = 0; i < 3; i++) expected += expected[expected.size() - 200];
        add("15-bit codes in both tables", w.member(), expected, INFLATE_OK, true);
    }

    // Every literal/length code 15 bits long: a valid but sparse code whose
    // first table alone needs 2^15 entries, more than the workspace holds.
    {
        std::vector<uint8_t> lit(258, 15);
        DeflateWriter w;
        w.dynamic_lengths(true, lit, {1});
        for (int i = 0; i < 3; i++) w.dynamic_symbol('x');
        w.dynamic_symbol(256);
        add("tables larger than the workspace", w.member(), "xxx", INFLATE_BAD_TABLE, true);
    }

    // 287 literal/length codes (HLIT 30): only the host's decoder refuses.
    {
        std::vector<uint8_t> lit(287, 0);
        lit['a'] = lit[256] = 1;
        DeflateWriter w;
        w.dynamic_lengths(true, lit, {1});
        w.dynamic_symbol('a');
        w.dynamic_symbol(256);
        add("287 literal/length codes", w.member(), "a", INFLATE_OK, false);
    }

    {
        std::vector<uint8_t> member = fixed_member({'a', 256});
        member.pop_back();
        add("trailer cut short", member, "a", INFLATE_INPUT_SHORT, true);
        cases.back().trailer_cut = 1;
        member.resize(member.size() - 7);
        add("member without its trailer", member, "", INFLATE_INPUT_SHORT, false);
    }
    {
        std::vector<uint8_t> member = fixed_member({'a', 256});
        member[3] = 0x08;  // a name that never ends
        for (size_t i = 10; i < member.size(); i++) member[i] |= 1;
        add("name running past the data", member, "", INFLATE_BAD_HEADER, false);
    }
    {
        DeflateWriter w;
        w.block_header(true, 1);
        w.fixed_symbol('a');
        w.fixed_symbol(256);
        add("method 7", w.member(7), "", INFLATE_BAD_METHOD, false);
    }
    return cases;
}
