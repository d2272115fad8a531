#include "src/inflate.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "port/host/deflate.h"
#include "src/inflate_cases.h"
#include "src/inflate_long_codes.h"

namespace {

// Runs kiunzip on exact-size copies of the input, the output room and the
// workspace, so that the sanitizers see any access past them.
struct GameRun {
    int n;
    InflateStatus error;
    size_t used;       // how far the input cursor moved
    ptrdiff_t moved;   // how far the output cursor moved
    std::string out;
};

GameRun run_game(const std::vector<uint8_t> &member, size_t room)
{
    std::unique_ptr<uint8_t[]> input(new uint8_t[member.size()]);
    std::copy(member.begin(), member.end(), input.get());
    std::unique_ptr<uint8_t[]> output(new uint8_t[room]);
    std::unique_ptr<uint8_t[]> workspace(new uint8_t[INFLATE_WORKSPACE_SIZE]);
    const uint8_t *in = input.get();
    uint8_t *out = output.get();
    GameRun r;
    r.n = kiunzip(&in, input.get() + member.size(), &out, output.get() + room, workspace.get());
    r.error = inflate_error();
    r.used = size_t(in - input.get());
    r.moved = out - output.get();
    if (r.n > 0) r.out.assign(reinterpret_cast<char *>(output.get()), size_t(r.n));
    return r;
}

TEST(KiunzipTest, DecodesOrRefusesEachHandMadeMember)
{
    for (const InflateCase &c : inflate_cases()) {
        SCOPED_TRACE(c.name);
        GameRun r = run_game(c.member, 4096);
        if (c.game == INFLATE_OK) {
            EXPECT_EQ(r.n, int(c.expected.size()));
            EXPECT_EQ(r.out, c.expected);
            EXPECT_EQ(r.used, c.member.size());
            EXPECT_EQ(r.moved, r.n);
        } else {
            EXPECT_EQ(r.n, -1);
            EXPECT_EQ(r.error, c.game) << inflate_error_text(r.error);
            EXPECT_EQ(r.used, 0u);
            EXPECT_EQ(r.moved, 0);
        }
    }
}

TEST(KiunzipTest, OutputRoomIsABound)
{
    DeflateWriter stored;
    stored.stored(true, {'s', 't', 'o', 'r', 'e'}, 0);
    const struct {
        std::vector<uint8_t> member;
        size_t room;
        bool ok;
    } cases[] = {
        {fixed_member({'a', 'b', LENGTH5, DIST2, 256}), 7, true},
        {fixed_member({'a', 'b', LENGTH5, DIST2, 256}), 6, false},
        {fixed_member({'a', 'b', LENGTH5, DIST2, 256}), 1, false},
        {stored.member(), 5, true},
        {stored.member(), 4, false},
        {fixed_member({256}), 0, true},
        {fixed_member({'a', 256}), 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room << ", ok " << c.ok);
        GameRun r = run_game(c.member, c.room ? c.room : 1);
        if (!c.room) {
            // No room at all: an output limit equal to the output's start.
            std::unique_ptr<uint8_t[]> workspace(new uint8_t[INFLATE_WORKSPACE_SIZE]);
            const uint8_t *in = c.member.data();
            uint8_t byte, *out = &byte;
            r.n = kiunzip(&in, c.member.data() + c.member.size(), &out, &byte, workspace.get());
            r.error = inflate_error();
        }
        if (c.ok) {
            EXPECT_EQ(r.n, int(c.room));
        } else {
            EXPECT_EQ(r.n, -1);
            EXPECT_EQ(r.error, INFLATE_OUTPUT_FULL);
        }
    }
}

TEST(KiunzipTest, TwoMembersDecodeWithTwoCallsAfterAStrayByte)
{
    DeflateWriter second;
    second.stored(true, {'x', 'y'}, 0);
    std::vector<uint8_t> first = fixed_member({'a', 'b', LENGTH3, DIST2, 256});
    std::vector<uint8_t> input = {0x00};
    input.insert(input.end(), first.begin(), first.end());
    std::vector<uint8_t> tail = second.member();
    input.insert(input.end(), tail.begin(), tail.end());

    std::vector<uint8_t> output(16);
    std::vector<uint8_t> workspace(INFLATE_WORKSPACE_SIZE);
    const uint8_t *in = input.data(), *end = input.data() + input.size();
    uint8_t *out = output.data();
    ASSERT_EQ(kiunzip(&in, end, &out, output.data() + output.size(), workspace.data()), 5);
    EXPECT_EQ(in, input.data() + 1 + first.size());
    EXPECT_EQ(*in, 0x1F);
    ASSERT_EQ(kiunzip(&in, end, &out, output.data() + output.size(), workspace.data()), 2);
    EXPECT_EQ(in, end);
    EXPECT_EQ(std::string(output.begin(), output.begin() + (out - output.data())), "ababaxy");
}

// Headers laid out byte by byte: the 10 fixed bytes, then, in this order,
// the part number (flag 0x02), the extra field (0x04), the name (0x08) and
// the comment (0x10). Each member carries one stored block of "abc"
// (final, type 0, LEN 3, NLEN 0xFFFC) and an 8-byte trailer.
TEST(KiunzipTest, PartNumberFollowsTheFixedHeaderBytes)
{
    using Bytes = std::vector<uint8_t>;
    auto fixed = [](uint8_t flags) { return Bytes{0x1F, 0x8B, 0x08, flags, 0x11, 0x22, 0x33, 0x44, 0x00, 0x03}; };
    const Bytes part = {0x03, 0x00};             // read as an extra length it would skip 3 bytes
    const Bytes extra = {0x02, 0x00, 'X', 'Y'};  // length 2, then its bytes
    const Bytes name = {'n', 0x00}, comment = {'c', 'c', 0x00};
    const Bytes body = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
    const Bytes trailer = {0xC2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    struct Case {
        const char *name;
        Bytes input;
        size_t header;          // where the deflate data starts
        InflateStatus status;   // INFLATE_OK: decodes "abc" and ends at the input's end
    };
    const Case cases[] = {
        {"part number alone", cat({fixed(0x02), part, body, trailer}), 12, INFLATE_OK},
        {"part number before the extra field", cat({fixed(0x06), part, extra, body, trailer}), 16, INFLATE_OK},
        {"part number before name and comment", cat({fixed(0x1A), part, name, comment, body, trailer}), 17,
         INFLATE_OK},
        {"every field and the text flag", cat({fixed(0x1F), part, extra, name, comment, body, trailer}), 21,
         INFLATE_OK},
        {"a stray byte, then the part number", cat({{0x00}, fixed(0x02), part, body, trailer}), 13, INFLATE_OK},
        {"fixed bytes only", fixed(0x02), 0, INFLATE_BAD_HEADER},
        {"cut inside the part number", cat({fixed(0x02), {0x03}}), 0, INFLATE_BAD_HEADER},
        {"cut inside the extra field after the part number", cat({fixed(0x06), part, {0x02, 0x00, 'X'}}), 0,
         INFLATE_BAD_HEADER},
        {"whole header without data", cat({fixed(0x02), part}), 0, INFLATE_INPUT_SHORT},
        {"whole header of every field without data", cat({fixed(0x1E), part, extra, name, comment}), 0,
         INFLATE_INPUT_SHORT},
        {"the text flag alone", cat({fixed(0x01), body, trailer}), 10, INFLATE_OK},
        {"an extra field of 259 bytes", cat({fixed(0x04), {0x03, 0x01}, Bytes(259, 0x00), body, trailer}), 271,
         INFLATE_OK},
        {"part number, then an extra field of 259 bytes",
         cat({fixed(0x06), part, {0x03, 0x01}, Bytes(259, 0x00), body, trailer}), 273, INFLATE_OK},
        {"nine bytes", {0x1F, 0x8B, 0x08, 0x00, 0x11, 0x22, 0x33, 0x44, 0x00}, 0, INFLATE_BAD_HEADER},
        {"a stray byte and nine bytes", {0x00, 0x1F, 0x8B, 0x08, 0x00, 0x11, 0x22, 0x33, 0x44, 0x00}, 0,
         INFLATE_BAD_HEADER},
        {"fixed bytes only, no flags", fixed(0x00), 0, INFLATE_INPUT_SHORT},
        {"a stray byte and fixed bytes only", cat({{0x00}, fixed(0x00)}), 0, INFLATE_INPUT_SHORT},
        {"an extra length cut to one byte", cat({fixed(0x04), {0x03}}), 0, INFLATE_BAD_HEADER},
        {"an empty extra field without data", cat({fixed(0x04), {0x00, 0x00}}), 0, INFLATE_INPUT_SHORT},
        {"an extra field ending the input", cat({fixed(0x04), extra}), 0, INFLATE_INPUT_SHORT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GameRun r = run_game(c.input, 64);
        if (c.status == INFLATE_OK) {
            EXPECT_EQ(r.n, 3);
            EXPECT_EQ(r.out, "abc");
            EXPECT_EQ(r.used, c.input.size());
            EXPECT_EQ(c.input.size(), c.header + body.size() + trailer.size());
        } else {
            EXPECT_EQ(r.n, -1);
            EXPECT_EQ(r.error, c.status) << inflate_error_text(r.error);
            EXPECT_EQ(r.used, 0u);
            EXPECT_EQ(r.moved, 0);
        }
    }
}

// The header parse on its own answers -1 for a refused header: a method
// other than 8, a name running past the input, fewer than 10 bytes.
TEST(KiunzipTest, GetMethodAnswersMinusOneForARefusedHeader)
{
    const std::vector<uint8_t> inputs[] = {
        {0x1F, 0x8B, 0x07, 0x00, 0, 0, 0, 0, 0, 0x03, 0x01, 0x00, 0x00, 0xFF, 0xFF},
        {0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 0x03, 'n', 'a'},
        {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0},
    };
    std::vector<uint8_t> output(16), workspace(INFLATE_WORKSPACE_SIZE);
    for (const std::vector<uint8_t> &input : inputs) {
        const uint8_t *in = input.data();
        uint8_t *out = output.data();
        ASSERT_EQ(kiunzip(&in, input.data() + input.size(), &out, output.data() + output.size(), workspace.data()),
                  -1);
        EXPECT_EQ(get_method(), -1);
    }
}

TEST(InflateIntoTest, ReturnsTheNextMemberAndTheEndOfTheOutput)
{
    std::vector<uint8_t> input = fixed_member({'a', 'b', 'c', LENGTH3, DIST3, 256});
    size_t first = input.size();
    std::vector<uint8_t> tail = fixed_member({'z', 256});
    input.insert(input.end(), tail.begin(), tail.end());
    std::vector<uint8_t> output(64), workspace(INFLATE_WORKSPACE_SIZE);
    uint8_t *output_end = nullptr;

    const uint8_t *next = inflate_into(input.data(), input.data() + input.size(), output.data(),
                                       output.data() + output.size(), workspace.data(), &output_end);
    EXPECT_EQ(next, input.data() + first);
    EXPECT_EQ(output_end, output.data() + 6);
    EXPECT_EQ(std::string(output.begin(), output.begin() + 6), "abcabc");

    // Refused: fatal, never a partial result; an unnamed member from no ROM
    // address is said to be so, never named by a host address.
    EXPECT_EXIT(inflate_into(input.data(), input.data() + first - 1, output.data(),
                             output.data() + output.size(), workspace.data(), &output_end),
                testing::ExitedWithCode(1),
                "^fatal: can't inflate a gzip member without a readable name: a member that runs past the data\n");
}

// The tables of one block may take at most 2560 entries of the 0xA000-byte
// workspace (16 bytes each). Each member is one dynamic block whose
// code-length code takes 33 entries (19 lengths of 5 bits); the entry
// counts of its literal/length and distance tables follow gzip 1.2.4's
// table building (the last length's count filled up to the codes left
// over), counted by a Python model of it.
TEST(KiunzipTest, ABlockMayUseExactly2560TableEntries)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> lit;   // lengths of 'a', 'b', 'c', the end of block, 'd', ...
        std::vector<uint8_t> dist;  // lengths of distance codes 0, 1, ...
        int entries;
    };
    const Case cases[] = {
        {"2560: 1425 + 1102", {3, 3, 3, 5, 10}, {5, 6, 10}, 2560},
        {"2560: 1935 + 592", {4, 8, 8, 8, 10}, {1, 6, 10}, 2560},
        {"2561: 2049 + 479", {11, 11, 11, 11}, {2, 5, 9}, 2561},
        {"2561: 1905 + 623", {4, 5, 10, 10}, {5, 9}, 2561},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> lit(257, 0);
        const unsigned symbols[] = {'a', 'b', 'c', 256, 'd', 'e', 'f'};
        for (size_t i = 0; i < c.lit.size(); i++)
            lit[symbols[i]] = c.lit[i];
        DeflateWriter w;
        w.dynamic_lengths(true, lit, c.dist);
        w.dynamic_symbol('a');
        w.dynamic_symbol('b');
        w.dynamic_symbol(256);
        GameRun r = run_game(w.member(), 16);
        if (c.entries <= 2560) {
            EXPECT_EQ(r.n, 2);
            EXPECT_EQ(r.out, "ab");
        } else {
            EXPECT_EQ(r.n, -1);
            EXPECT_EQ(r.error, INFLATE_BAD_TABLE);
        }
    }
}

// Faults and copies after 300 literals, where the decoder reads its input
// eight bytes at a time: the same answers as at the start of a member. The
// expected bytes follow RFC 1951 byte by byte.
TEST(KiunzipTest, LongMembersAnswerAsShortOnes)
{
    // Fixed distance symbols 0..16 (RFC 1951 3.2.5): base and extra bits.
    const unsigned dist_base[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257};
    const int dist_extra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7};
    enum Step { COPY, SYMBOL, DIST30, STORED };
    struct Case {
        const char *name;
        Step step;
        unsigned length;    // COPY: 3, 15, 16 or 258; SYMBOL: the literal/length symbol
        unsigned distance;  // COPY
        int cut;            // bytes cut from the member's end
        int room_less;      // output room short of the decoded size
        InflateStatus game;
    };
    const Case cases[] = {
        {"distance 1, fill", COPY, 258, 1, 0, 0, INFLATE_OK},
        {"distance 2", COPY, 258, 2, 0, 0, INFLATE_OK},
        {"distance 7", COPY, 258, 7, 0, 0, INFLATE_OK},
        {"distance 8", COPY, 258, 8, 0, 0, INFLATE_OK},
        {"distance 9", COPY, 258, 9, 0, 0, INFLATE_OK},
        {"distance 8, length 15", COPY, 15, 8, 0, 0, INFLATE_OK},
        {"distance 14, length 15", COPY, 15, 14, 0, 0, INFLATE_OK},
        {"distance 8, length 16, up to the room's end", COPY, 16, 8, 0, 0, INFLATE_OK},
        {"distance 257, apart", COPY, 258, 257, 0, 0, INFLATE_OK},
        {"distance 300, all written", COPY, 3, 300, 0, 0, INFLATE_OK},
        {"distance 301, one too far", COPY, 3, 301, 0, 0, INFLATE_BAD_DISTANCE},
        {"a stored block between two fixed ones", STORED, 0, 0, 0, 0, INFLATE_OK},
        {"unused length symbol 287", SYMBOL, 287, 0, 0, 0, INFLATE_BAD_CODE},
        {"unused distance symbol 30", DIST30, 0, 0, 0, 0, INFLATE_BAD_CODE},
        {"output one byte short", COPY, 258, 9, 0, 1, INFLATE_OUTPUT_FULL},
        {"trailer one byte short", COPY, 258, 9, 1, 0, INFLATE_INPUT_SHORT},
        {"data cut before the end code", COPY, 258, 9, 9, 0, INFLATE_INPUT_SHORT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeflateWriter w;
        w.block_header(c.step != STORED, 1);
        std::string expected;
        for (int i = 0; i < 300; i++) {
            char ch = char('a' + (i * 7) % 26);
            w.fixed_symbol(uint8_t(ch));
            expected.push_back(ch);
        }
        if (c.step == COPY) {
            // 257: length 3; 267: lengths 15 and 16 (one extra bit); 285: 258.
            bool two = c.length == 15 || c.length == 16;
            w.fixed_symbol(c.length == 258 ? 285 : two ? 267 : 257);
            if (two) w.bits(c.length - 15, 1);
            unsigned sym = 0;
            while (sym + 1 < std::size(dist_base) && dist_base[sym + 1] <= c.distance) sym++;
            w.fixed_distance(sym);
            w.bits(c.distance - dist_base[sym], dist_extra[sym]);
            for (unsigned i = 0; i < c.length && c.distance <= expected.size(); i++)
                expected.push_back(expected[expected.size() - c.distance]);
        } else if (c.step == STORED) {
            w.fixed_symbol(256);
            const std::vector<uint8_t> stored = {'s', 't', 'o', 'r', 'e', 'd', ' ', 'b', 'y', 't', 'e', 's'};
            w.stored(false, stored, uint16_t(~stored.size()));
            expected.append(stored.begin(), stored.end());
            w.block_header(true, 1);
        } else if (c.step == SYMBOL) {
            w.fixed_symbol(c.length);
        } else {
            w.fixed_symbol(257);
            w.fixed_distance(30);
        }
        // A literal after the step, but for the copy that ends at the room's end.
        if (c.length != 16) {
            w.fixed_symbol('z');
            expected.push_back('z');
        }
        w.fixed_symbol(256);
        std::vector<uint8_t> member = w.member();
        member.resize(member.size() - size_t(c.cut));
        GameRun r = run_game(member, expected.size() - size_t(c.room_less));
        if (c.game == INFLATE_OK) {
            EXPECT_EQ(r.n, int(expected.size()));
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(r.used, member.size());
        } else {
            EXPECT_EQ(r.n, -1);
            EXPECT_EQ(r.error, c.game) << inflate_error_text(r.error);
            EXPECT_EQ(r.used, 0u);
        }
    }
}

}  // namespace

namespace {

// Every length symbol with its extra bits at 0 and at their largest, as
// RFC 1951 sets them: 'a' then a match of that length at distance 1.
TEST(DeflateLengthCodes, EachLengthSymbolCopiesItsLength)
{
    const struct {
        unsigned symbol, base, extra;
    } rows[] = {
        {257, 3, 0},   {258, 4, 0},   {259, 5, 0},   {260, 6, 0},   {261, 7, 0},   {262, 8, 0},
        {263, 9, 0},   {264, 10, 0},  {265, 11, 1},  {266, 13, 1},  {267, 15, 1},  {268, 17, 1},
        {269, 19, 2},  {270, 23, 2},  {271, 27, 2},  {272, 31, 2},  {273, 35, 3},  {274, 43, 3},
        {275, 51, 3},  {276, 59, 3},  {277, 67, 4},  {278, 83, 4},  {279, 99, 4},  {280, 115, 4},
        {281, 131, 5}, {282, 163, 5}, {283, 195, 5}, {284, 227, 5}, {285, 258, 0},
    };
    for (const auto &row : rows) {
        for (unsigned value : {0u, (1u << row.extra) - 1}) {
            DeflateWriter w;
            w.block_header(true, 1);
            w.fixed_symbol('a');
            w.fixed_symbol(row.symbol);
            if (row.extra)
                w.bits(value, static_cast<int>(row.extra));
            w.fixed_distance(0);
            w.fixed_symbol(256);
            const unsigned length = row.base + value;
            GameRun r = run_game(w.member(), 512);
            EXPECT_EQ(r.n, static_cast<int>(1 + length)) << row.symbol << " + " << value;
            EXPECT_EQ(r.out, std::string(1 + length, 'a')) << row.symbol << " + " << value;
        }
    }
}

// Every distance symbol with its extra bits at 0 and at their largest:
// 32768 bytes of a counting pattern, then a 3-byte match that distance back,
// then the literal 255, whose code starts with a 1 bit, so that one extra bit
// too many or too few is seen.
TEST(DeflateLengthCodes, EachDistanceSymbolReachesItsDistance)
{
    const struct {
        unsigned symbol, base, extra;
    } rows[] = {
        {0, 1, 0},       {1, 2, 0},       {2, 3, 0},       {3, 4, 0},       {4, 5, 1},       {5, 7, 1},
        {6, 9, 2},       {7, 13, 2},      {8, 17, 3},      {9, 25, 3},      {10, 33, 4},     {11, 49, 4},
        {12, 65, 5},     {13, 97, 5},     {14, 129, 6},    {15, 193, 6},    {16, 257, 7},    {17, 385, 7},
        {18, 513, 8},    {19, 769, 8},    {20, 1025, 9},   {21, 1537, 9},   {22, 2049, 10},  {23, 3073, 10},
        {24, 4097, 11},  {25, 6145, 11},  {26, 8193, 12},  {27, 12289, 12}, {28, 16385, 13}, {29, 24577, 13},
    };
    std::vector<uint8_t> pattern(32768);
    for (size_t i = 0; i < pattern.size(); i++)
        pattern[i] = static_cast<uint8_t>(i * 7 + i / 251);
    for (const auto &row : rows) {
        for (unsigned value : {0u, (1u << row.extra) - 1}) {
            DeflateWriter w;
            w.stored(false, pattern, static_cast<uint16_t>(~pattern.size()));
            w.block_header(true, 1);
            w.fixed_symbol(257);
            w.code(row.symbol, 5);
            if (row.extra)
                w.bits(value, static_cast<int>(row.extra));
            w.fixed_symbol(255);
            w.fixed_symbol(256);
            const unsigned distance = row.base + value;
            GameRun r = run_game(w.member(), pattern.size() + 4);
            ASSERT_EQ(r.n, static_cast<int>(pattern.size() + 4)) << row.symbol << " + " << value;
            // The match may overlap the bytes it writes.
            std::vector<uint8_t> want = pattern;
            for (unsigned k = 0; k < 3; k++)
                want.push_back(want[want.size() - distance]);
            want.push_back(255);
            for (unsigned k = 0; k < 4; k++)
                EXPECT_EQ(static_cast<uint8_t>(r.out[pattern.size() + k]), want[pattern.size() + k])
                    << row.symbol << " + " << value << " byte " << k;
        }
    }
}

} // namespace

namespace {

// Literal/length symbols 257..285 (RFC 1951 3.2.5): base length, extra bits.
const unsigned kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned kDistBase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,   97,  129,
                              193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Appends a fixed-code match to w and its bytes to expected.
void put_match(DeflateWriter &w, std::string &expected, unsigned length, unsigned distance)
{
    unsigned ls = 0, ds = 0;
    while (ls + 1 < std::size(kLengthBase) && kLengthBase[ls + 1] <= length) ls++;
    if (length == 258) ls = 28;
    while (ds + 1 < std::size(kDistBase) && kDistBase[ds + 1] <= distance) ds++;
    w.fixed_symbol(257 + ls);
    w.bits(length - kLengthBase[ls], kLengthExtra[ls]);
    w.fixed_distance(ds);
    w.bits(distance - kDistBase[ds], kDistExtra[ds]);
    for (unsigned i = 0; i < length; i++) expected.push_back(expected[expected.size() - distance]);
}

// Literals and matches of many lengths and distances, near and apart,
// ending with a literal before a 258-byte match (twice) so that the
// output's end falls at every point of a long copy.
std::vector<uint8_t> mixed_member(std::string &expected)
{
    static const unsigned lengths[] = {3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 34, 100, 257, 258};
    static const unsigned distances[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 300, 1000};
    DeflateWriter w;
    w.block_header(true, 1);
    uint32_t rng = 7;
    auto next = [&rng] { return (rng = rng * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 40; i++) {
        char ch = char('a' + i % 26);
        w.fixed_symbol(uint8_t(ch));
        expected.push_back(ch);
    }
    for (int step = 0; step < 400; step++) {
        for (unsigned n = next() % 4; n; n--) {
            uint8_t ch = uint8_t(next());
            w.fixed_symbol(ch);
            expected.push_back(char(ch));
        }
        unsigned distance = distances[next() % std::size(distances)];
        if (distance > expected.size()) distance = unsigned(expected.size());
        put_match(w, expected, lengths[next() % std::size(lengths)], distance);
    }
    for (unsigned distance : {1u, 9u}) {
        w.fixed_symbol('q');
        expected.push_back('q');
        put_match(w, expected, 258, distance);
    }
    for (char ch : {'x', 'y', 'z'}) {
        w.fixed_symbol(uint8_t(ch));
        expected.push_back(ch);
    }
    w.fixed_symbol(256);
    return w.member();
}

// Every way the output room or the input can end near a member's end: the
// decoder gives the same bytes or the same refusal wherever the end falls in
// a code, a literal run or a copy, and touches nothing past its output.
TEST(KiunzipTest, EndsOfRoomAndInputFallAnywhere)
{
    std::string expected;
    const std::vector<uint8_t> member = mixed_member(expected);
    ASSERT_GT(expected.size(), 20000u);

    const struct {
        const char *name;
        size_t cut_first, cut_last;    // bytes cut from the member's end
        size_t short_first, short_last;  // room short of the decoded size
        InflateStatus game;
    } rows[] = {
        {"whole member, exact room", 0, 0, 0, 0, INFLATE_OK},
        {"room short by 1..600", 0, 0, 1, 600, INFLATE_OUTPUT_FULL},
        {"input cut by 1..600", 1, 600, 0, 0, INFLATE_INPUT_SHORT},
        {"input cut to the header", member.size() - 10, member.size() - 10, 0, 0, INFLATE_INPUT_SHORT},
    };
    for (const auto &row : rows) {
        for (size_t cut = row.cut_first; cut <= row.cut_last; cut++) {
            for (size_t less = row.short_first; less <= row.short_last; less++) {
                SCOPED_TRACE(testing::Message() << row.name << ": cut " << cut << ", short " << less);
                std::vector<uint8_t> input(member.begin(), member.end() - ptrdiff_t(cut));
                GameRun r = run_game(input, expected.size() - less);
                if (row.game == INFLATE_OK) {
                    ASSERT_EQ(r.n, int(expected.size()));
                    ASSERT_EQ(r.out, expected);
                    ASSERT_EQ(r.used, member.size());
                } else {
                    ASSERT_EQ(r.n, -1);
                    ASSERT_EQ(r.error, row.game) << inflate_error_text(r.error);
                }
            }
        }
    }

    // Spare room past the decoded size stays as it was.
    std::vector<uint8_t> output(expected.size() + 300, 0xA5);
    std::vector<uint8_t> workspace(INFLATE_WORKSPACE_SIZE);
    const uint8_t *in = member.data();
    uint8_t *out = output.data();
    ASSERT_EQ(kiunzip(&in, member.data() + member.size(), &out, output.data() + output.size(), workspace.data()),
              int(expected.size()));
    for (size_t i = expected.size(); i < output.size(); i++) ASSERT_EQ(output[i], 0xA5) << "byte " << i;
}

}  // namespace

namespace {

// A dynamic block whose literals, lengths (5 extra bits) and far distances
// (13 extra bits) take 14- and 15-bit codes, so that a literal and a match
// take up to 63 bits, at every bit offset within a byte; 33 KB of history
// before it. The member, its output's size and CRC are written by
// inflate_long_codes.py from RFC 1951 and checked there with zlib. Both ends
// are moved across the block's last sequences: the same bytes or the same
// refusal wherever they fall.
TEST(KiunzipTest, LongCodeSequencesAtEveryBitOffset)
{
    const std::vector<uint8_t> member(std::begin(kLongCodesMember), std::end(kLongCodesMember));
    const struct {
        const char *name;
        size_t cut_first, cut_last;      // bytes cut from the member's end
        size_t short_first, short_last;  // room short of the output's size
        size_t spare;                    // room past the output's size
        InflateStatus game;
    } rows[] = {
        {"whole member, exact room", 0, 0, 0, 0, 0, INFLATE_OK},
        {"whole member, spare room", 0, 0, 0, 0, 4096, INFLATE_OK},
        {"room short by 1..600", 0, 0, 1, 600, 0, INFLATE_OUTPUT_FULL},
        {"input cut by 1..600", 1, 600, 0, 0, 0, INFLATE_INPUT_SHORT},
        {"input cut by 1..600, spare room", 1, 600, 0, 0, 4096, INFLATE_INPUT_SHORT},
        {"input cut inside the history", member.size() - 1000, member.size() - 1000, 0, 0, 0, INFLATE_INPUT_SHORT},
    };
    for (const auto &row : rows) {
        for (size_t cut = row.cut_first; cut <= row.cut_last; cut++) {
            for (size_t less = row.short_first; less <= row.short_last; less++) {
                SCOPED_TRACE(testing::Message() << row.name << ": cut " << cut << ", short " << less);
                std::vector<uint8_t> input(member.begin(), member.end() - ptrdiff_t(cut));
                GameRun r = run_game(input, kLongCodesSize - less + row.spare);
                if (row.game == INFLATE_OK) {
                    ASSERT_EQ(r.n, int(kLongCodesSize));
                    ASSERT_EQ(deflate_crc32(0, reinterpret_cast<const uint8_t *>(r.out.data()), r.out.size()),
                              kLongCodesCrc);
                    ASSERT_EQ(r.used, member.size());
                    ASSERT_EQ(r.moved, r.n);
                } else {
                    ASSERT_EQ(r.n, -1);
                    ASSERT_EQ(r.error, row.game) << inflate_error_text(r.error);
                    ASSERT_EQ(r.used, 0u);
                    ASSERT_EQ(r.moved, 0);
                }
            }
        }
    }
}

}  // namespace
