/*
 * Checks that display lists of 8-byte commands are widened in place to 16-byte ones, with bit 0 of
 * the second word set on the address operands that get marked. Widening doubles a list, so offsets
 * into it must move too: a header goes through widen_display_lists() first, then the list that
 * starts at its end, and that second call rewrites the header's words. The fixture puts both at
 * the pool's top; tests read the memory back and compare the log on stderr. The last tests inflate
 * gzip members and check how a refused one is named.
 */
#include "port/host/widen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "port/host/native.h"
#include "port/host/pack_layout.h"
#include "port/host/pool.h"
#include "src/inflate.h"

namespace {

// A command before widening. put_commands() copies an array of these straight into the pool, so
// the struct must stay exactly 8 bytes, in native word order.
struct Command {
    uint32_t w0;
    uint32_t w1;
};

// A command after widening: the same two words, each in 64 bits, 16 bytes in all.
struct Wide {
    uint64_t w0;
    uint64_t w1;
};

// r(v) for a header of h bytes, as the widening moves display-list offsets.
uint32_t moved(uint32_t v, uint32_t h) { return v < h ? v : h + 2 * ((v - h) & ~7u); }

class Widen : public testing::Test {
protected:
    void SetUp() override
    {
        // The widening keeps a registered header between calls, so it is reset along with the
        // pool; otherwise a header from an earlier test could be paired with this test's list.
        widen_reset();
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        native_reset();
        // Taken once the top is set: header stays at this address for the whole test, and offsets
        // in put_word(), word() and list() count from it.
        header = pool_top();
    }

    // A header of h bytes (native words) followed by a display list, in the
    // pool's free part with room for the widened list.
    uint8_t *header = nullptr;
    // The list starts at the very byte where the header ends. This adjacency is what pairs the
    // two; a list placed elsewhere is treated as having no header.
    uint8_t *list(uint32_t h) { return header + h; }

    void put_word(uint32_t offset, uint32_t v) { memcpy(header + offset, &v, 4); }
    uint32_t word(uint32_t offset) const
    {
        uint32_t v;
        memcpy(&v, header + offset, 4);
        return v;
    }
    void put_commands(uint8_t *at, const std::vector<Command> &commands)
    {
        memcpy(at, commands.data(), commands.size() * sizeof(Command));
    }
    // Reads the i-th widened command, 16 bytes apart, by copying, so that the address needs no
    // particular alignment.
    static Wide wide(const uint8_t *at, size_t i)
    {
        Wide w;
        memcpy(&w, at + 16 * i, sizeof w);
        return w;
    }
};

TEST_F(Widen, KeepsEveryCommandAndMarksEveryAddressOperand)
{
    struct Case {
        uint32_t w0;
        uint32_t w1;
        bool marked;
    };
    // One row for each kind of operand that matters. The marked column is the whole expectation,
    // as the rest of a command must come through unchanged.
    const Case cases[] = {
        {0x04000000, 0x04000010, true},   // vertex, segment 4
        {0x04000000, 0x00001000, true},   // vertex, segment 0: never a host pointer
        {0xFF10013F, 0x00100000, true},   // colour image
        {0xFE000000, 0x08000000, true},   // depth image
        {0xBC001406, 0x80100000, true},   // move word: segment 5's base
        {0xBC000008, 0x00010002, false},  // move word: fog
        {0xFD100000, 0x05000000, false},  // texture image: never marked
        {0x01000040, 0x02000080, true},   // matrix
        {0x03000000, 0x0E000000, true},   // move-memory
        {0x06000000, 0x0F000008, true},   // call, segment 15
        {0x06000000, 0x10000008, true},   // call through segment 0 outside a level: never a host pointer
        {0xB8000000, 0x00000000, false},  // end of list
    };
    std::vector<Command> commands;
    for (const Case &c : cases)
        commands.push_back({c.w0, c.w1});
    uint8_t *start = pool_top();
    put_commands(start, commands);
    testing::internal::CaptureStderr();
    uint8_t *end = widen_display_lists(ASSET_DISPLAY_LIST, start, start + 8 * commands.size());
    std::string err = testing::internal::GetCapturedStderr();
    // Twelve commands take 96 bytes before and 192 after, and the result points just past the
    // widened list.
    EXPECT_EQ(end, start + 16 * commands.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        Wide w = wide(start, i);
        EXPECT_EQ(w.w0, cases[i].w0) << i;
        // Marking sets bit 0 and leaves the other bits alone: 0x04000010 becomes 0x04000011, while
        // the texture image's 0x05000000 stays as it is.
        EXPECT_EQ(w.w1, uint64_t(cases[i].w1) | (cases[i].marked ? 1 : 0)) << i;
    }
    // No header was passed before this list. That is logged, but the list is widened all the same.
    EXPECT_NE(err.find("without its header"), std::string::npos);
    // The growth lies in the pool's free part: half of it is surplus.
    EXPECT_EQ(uint32_t(pool_top() - pool_n64_top()), 8 * commands.size());
}

TEST_F(Widen, PartialCommandIsReportedAndDropped)
{
    uint8_t *start = pool_top();
    put_commands(start, {{0xE7000000, 0}});
    // Four stray bytes after one whole command make 12 bytes, the 0xC in the message. Only the
    // whole command is widened, so the end lies 16 bytes on.
    memset(start + 8, 0xAB, 4);
    testing::internal::CaptureStderr();
    uint8_t *end = widen_display_lists(ASSET_DISPLAY_LIST, start, start + 12);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(end, start + 16);
    EXPECT_NE(err.find("widen: a display list of 0xC bytes, not whole commands\n"), std::string::npos) << err;
}

TEST_F(Widen, EmptyListGivesBackItsBytes)
{
    uint8_t *start = pool_top();
    testing::internal::CaptureStderr();
    // Four bytes hold no whole command, so nothing is written and the end equals the start.
    EXPECT_EQ(widen_display_lists(ASSET_DISPLAY_LIST, start, start + 4), start);
    testing::internal::GetCapturedStderr();
    // The list took 4 bytes before and takes none now, so here the N64 top lies above the pool's
    // top, the reverse of the usual surplus.
    EXPECT_EQ(pool_n64_top(), pool_top() + 4);
}

TEST_F(Widen, MisalignedListIsReported)
{
    // Four bytes past the pool's top, the list is no longer aligned for the 64-bit words it is to
    // hold.
    uint8_t *start = pool_top() + 4;
    put_commands(start, {{0xE7000000, 0}});
    testing::internal::CaptureStderr();
    widen_display_lists(ASSET_DISPLAY_LIST, start, start + 8);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not aligned for its words"), std::string::npos) << err;
}

TEST_F(Widen, RescaleMovesOffsetsToTheirCommandsWidenedPlace)
{
    const uint32_t h = 0x100;
    struct Case {
        uint32_t v;
        uint32_t want;
    };
    // Offsets into the header stay; into the list they follow their command.
    const Case cases[] = {{0x0, 0x0}, {0xFC, 0xFC}, {0x100, 0x100}, {0x108, 0x110}, {0x118, 0x130}, {0x11C, 0x130}};
    for (const Case &c : cases) {
        // Each round registers the header anew and fills its words again, because the round before
        // has rewritten them.
        widen_reset();
        memset(header, 0, h);
        // Words 7 to 18 are the ones this kind of header has rescaled; all get the same offset, so
        // a word left out of the range shows up by its index.
        for (uint32_t k = 7; k <= 18; ++k)
            put_word(4 * k, c.v);
        widen_display_lists(ASSET_VEHICLE_MODEL, header, header + h);
        // Eight commands cover offsets 0x100 to 0x13F, so every offset in the table that points
        // past the header falls inside the list.
        put_commands(list(h), std::vector<Command>(8, {0xE7000000, 0}));
        testing::internal::CaptureStderr();
        widen_display_lists(ASSET_DISPLAY_LIST, list(h), list(h) + 64);
        testing::internal::GetCapturedStderr();
        for (uint32_t k = 7; k <= 18; ++k)
            EXPECT_EQ(word(4 * k), c.want) << "v 0x" << std::hex << c.v << " word " << std::dec << k;
        // The table is held against the formula as well. For 0x11C, 0x1C bytes into the list,
        // rounding down to a command gives 0x18, doubling gives 0x30, and the result is 0x130;
        // 0x118 lands on the same place.
        EXPECT_EQ(moved(c.v, h), c.want);
    }
}

// Header kinds: which words move, which stay and what is reported.
struct HeaderCase {
    const char *title;
    int32_t kind;
    uint32_t h;
    // Words not listed are zero, since the test clears the header first.
    std::vector<std::pair<uint32_t, uint32_t>> words;     // word index, value
    std::vector<std::pair<uint32_t, uint32_t>> expected;  // byte offset, value after
    // With null the log must be empty, so a case without a report also proves that nothing was
    // complained about.
    const char *report;                                   // expected in the log, or null
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HeaderCase. It makes a failing case show its title instead of a dump of its bytes.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.title; }

// Adds the table's parameter to the Widen fixture, so each case starts from a reset pool and a
// reset widening state.
class WidenHeaders : public Widen, public testing::WithParamInterface<HeaderCase> {};

TEST_P(WidenHeaders, RescaleByKind)
{
    const HeaderCase &c = GetParam();
    memset(header, 0, c.h);
    for (auto [k, v] : c.words)
        put_word(4 * k, v);
    widen_display_lists(c.kind, header, header + c.h);
    // The list is written after the header's pass and before its own; its 64 commands span 0x200
    // bytes from the header's end.
    put_commands(list(c.h), std::vector<Command>(64, {0xE7000000, 0}));
    // Capturing starts after the header's pass, so the reports compared below are those made while
    // the list is widened.
    testing::internal::CaptureStderr();
    widen_display_lists(ASSET_DISPLAY_LIST, list(c.h), list(c.h) + 8 * 64);
    std::string err = testing::internal::GetCapturedStderr();
    for (auto [offset, v] : c.expected)
        EXPECT_EQ(word(offset), v) << c.title << ": +0x" << std::hex << offset;
    if (c.report)
        EXPECT_NE(err.find(c.report), std::string::npos) << err;
    else
        EXPECT_EQ(err, "");
}

// Words given to every header below: a value into the list for each word the
// kind rescales, so that the table shows what moves and what stays.
const HeaderCase kHeaderCases[] = {
    {"VehicleModel: words 7-18 move, 0-6 stay",
     ASSET_VEHICLE_MODEL,
     0x80,
     {{0, 0x4C}, {6, 0x80}, {7, 0x80}, {8, 0x98}, {18, 0x9C}},
     {{0, 0x4C}, {24, 0x80}, {28, 0x80}, {32, 0xB0}, {72, 0xB0}},
     nullptr},
    {"VehicleModel: a section word past the header is reported",
     ASSET_VEHICLE_MODEL,
     0x80,
     {{5, 0x90}, {7, 0x88}},
     {{20, 0x90}, {28, 0x90}},
     "widen: VehicleModel.unk14 0x90 is past the header (0x80): not rescaled\n"},
    {"VehicleModel: unk0[] and unk18 names",
     ASSET_VEHICLE_MODEL,
     0x80,
     {{2, 0x81}},
     {{8, 0x81}},
     "widen: VehicleModel.unk0[] 0x81 is past the header (0x80): not rescaled\n"},
    {"Model: words 4-6 and the GroupDls offsets move",
     ASSET_MODEL,
     0xA0,
     // GroupDls [0x50, 0x70): a record with n = 1: count, one word, four offsets.
     {{4, 0xA0}, {5, 0xA8}, {6, 0xB4}, {14, 0x50}, {15, 0x68}, {20, 1}, {21, 0x1234}, {22, 0xB0}, {23, 0x10},
      {24, 0xA0}, {25, 0xC0}},
     {{16, 0xA0}, {20, 0xB0}, {24, 0xC0}, {84, 0x1234}, {88, 0xC0}, {92, 0x10}, {96, 0xA0}, {100, 0xE0}},
     nullptr},
    {"Model: a GroupDls record past its section stops the walk",
     ASSET_MODEL,
     0xA0,
     {{14, 0x50}, {15, 0x60}, {20, 1}, {22, 0xB0}},
     {{88, 0xB0}},
     "widen: a Model's GroupDls past its section\n"},
    {"Model: an offset past the header is reported",
     ASSET_MODEL,
     0xA0,
     {{17, 0xA4}},
     {{68, 0xA4}},
     "widen: a Model offset 0xA4 is past the header (0xA0): not rescaled\n"},
    {"LevelHeader: words 30-39 and the draw tables move",
     ASSET_LEVEL_HEADER,
     0x100,
     // Single-cell tables [0xC8, 0xDC): one 20-byte record; multi-cell
     // [0xDC, 0xF8): three words, a word, n = 2, two words.
     {{30, 0x100}, {33, 0x118}, {39, 0x11C}, {40, 0xC8}, {44, 0xDC}, {48, 0xF8}, {50, 0x108}, {51, 0x110},
      {52, 0x50}, {53, 0x111}, {55, 0x120}, {56, 0x128}, {57, 0x90}, {58, 0x99}, {59, 2}, {60, 0x200}, {61, 0x200}},
     {{120, 0x100}, {132, 0x130}, {156, 0x130}, {200, 0x110}, {204, 0x120}, {208, 0x50}, {212, 0x111},
      {220, 0x140}, {224, 0x150}, {228, 0x90}, {232, 0x99}, {240, 0x200}},
     nullptr},
    {"LevelHeader: unkA0[] past the header is reported",
     ASSET_LEVEL_HEADER,
     0x100,
     {{41, 0x104}},
     {{164, 0x104}},
     "widen: LevelHeader.unkA0[] 0x104 is past the header (0x100): not rescaled\n"},
    {"LevelHeader: a section word past the header is reported",
     ASSET_LEVEL_HEADER,
     0x100,
     {{8, 0x108}},
     {{32, 0x108}},
     "widen: a LevelHeader offset 0x108 is past the header (0x100): not rescaled\n"},
};
// Worked numbers from the table: with a header of 0xA0 bytes, the Model offset 0xB4 lies 0x14 into
// the list, rounds down to 0x10 and becomes 0xC0. Its GroupDls section runs from word 14's 0x50 to
// word 15's 0x68, 24 bytes, which is exactly one record with n = 1. Ending the section at 0x60
// leaves 16 bytes, too few for that record, so the walk stops and 0xB0 stays. In the LevelHeader
// tables 0x111 and 0x200 also stay, though they are past the header: those words are not offsets
// to be moved.
INSTANTIATE_TEST_SUITE_P(Kinds, WidenHeaders, testing::ValuesIn(kHeaderCases));

TEST_F(Widen, LevelCallOperandsMoveWithTheirSection)
{
    const uint32_t h = 0x300;
    memset(header, 0, h);
    // Word 30 says where the level's list section starts: 0x100 bytes into the list, so it moves
    // to 0x300 + 2 * 0x100 = 0x500.
    put_word(4 * 30, 0x400);
    widen_display_lists(ASSET_LEVEL_HEADER, header, header + h);
    put_commands(list(h), {{0x06000000, 0x20}, {0x04000000, 0x20}, {0x06000000, 0x0}, {0xB8000000, 0}});
    testing::internal::CaptureStderr();
    widen_display_lists(ASSET_DISPLAY_LIST, list(h), list(h) + 32);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The call's operand counts from its section, not from the header, so it simply doubles from
    // 0x20 to 0x40. It stays unmarked, as it is still an offset and not an address.
    EXPECT_EQ(wide(list(h), 0).w1, 0x40u);
    EXPECT_EQ(wide(list(h), 1).w1, 0x21u);  // not a call: marked, not moved
    EXPECT_EQ(wide(list(h), 2).w1, 0x0u);
    EXPECT_EQ(word(4 * 30), 0x500u);
}

// A call through segment 0 holds an offset the set-up relocates only in a
// level's list; in any other list it is marked, as every other address.
TEST_F(Widen, CallThroughSegmentZeroIsMarkedOutsideALevelsList)
{
    struct Case {
        int32_t header_kind;  // ASSET_PLAIN: no header before the list
        uint32_t w1;
        // A marked operand is w1 with bit 0 set; a moved one is twice w1: 0x590 gives 0x591 or
        // 0xB20.
        uint64_t widened;
    };
    const uint32_t h = 0x80;
    const Case cases[] = {
        {ASSET_VEHICLE_MODEL, 0x00000590, 0x591},
        {ASSET_MODEL, 0x00000590, 0x591},
        {ASSET_PLAIN, 0x00000590, 0x591},
        {ASSET_PLAIN, 0x10000008, 0x10000009},  // bit 28 is not the segment
        {ASSET_LEVEL_HEADER, 0x00000590, 0xB20},  // an offset into the list: doubled, unmarked
        {ASSET_LEVEL_HEADER, 0x00000010, 0x20},
    };
    for (const Case &c : cases) {
        // The fixture's set-up is run again for each case, so that neither a registered header nor
        // a moved pool top carries over.
        SetUp();
        memset(header, 0, h);
        put_word(4 * 30, h);  // the level's list section starts with the list
        if (c.header_kind != ASSET_PLAIN)
            widen_display_lists(c.header_kind, header, header + h);
        put_commands(list(h), {{0x06000000, c.w1}, {0xB8000000, 0}});
        testing::internal::CaptureStderr();
        widen_display_lists(ASSET_DISPLAY_LIST, list(h), list(h) + 16);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(wide(list(h), 0).w1, c.widened) << c.header_kind << " " << std::hex << c.w1;
    }
    // A static list (a 16-byte head, then commands) marks it too.
    SetUp();
    memset(header, 0, 16);
    put_commands(header + 16, {{0x06000000, 0x00000590}, {0xB8000000, 0}});
    widen_display_lists(ASSET_STATIC_DISPLAY_LIST, header, header + 32);
    EXPECT_EQ(wide(header + 16, 0).w1, 0x591u);
}

TEST_F(Widen, ListAfterAnUnrelatedAssetKeepsItsHeadersOffsets)
{
    const uint32_t h = 0x80;
    memset(header, 0, h);
    put_word(4 * 7, 0x88);
    widen_display_lists(ASSET_VEHICLE_MODEL, header, header + h);
    // Any asset loaded between a header and its list ends the pairing, even one that lies well
    // away from both.
    widen_display_lists(ASSET_PLAIN, header + 0x400, header + 0x410);
    put_commands(list(h), {{0xE7000000, 0}, {0xB8000000, 0}});
    testing::internal::CaptureStderr();
    widen_display_lists(ASSET_DISPLAY_LIST, list(h), list(h) + 16);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("without its header"), std::string::npos);
    // The offset still has its old value: the header's own pass does not rewrite words, that waits
    // for the list. Had the list been paired, 0x88 would now be 0x90.
    EXPECT_EQ(word(4 * 7), 0x88u);
}

TEST_F(Widen, ListElsewhereLeavesTheRegistrationForItsOwnList)
{
    const uint32_t h = 0x80;
    memset(header, 0, h);
    put_word(4 * 7, 0x88);
    widen_display_lists(ASSET_VEHICLE_MODEL, header, header + h);
    uint8_t *elsewhere = header + 0x1000;
    put_commands(elsewhere, {{0xE7000000, 0}});
    testing::internal::CaptureStderr();
    widen_display_lists(ASSET_DISPLAY_LIST, elsewhere, elsewhere + 8);
    // This list does not start at the header's end, so it goes without a header, but the
    // registration survives for the list that does.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("without its header"), std::string::npos);
    put_commands(list(h), {{0xE7000000, 0}, {0xB8000000, 0}});
    widen_display_lists(ASSET_DISPLAY_LIST, list(h), list(h) + 16);
    EXPECT_EQ(word(4 * 7), 0x90u);
}

TEST_F(Widen, StaticListKeepsItsHead)
{
    uint8_t *start = pool_top();
    for (int i = 0; i < 16; ++i)
        start[i] = uint8_t(i);
    put_commands(start + 16, {{0x04000000, 0x01000000}, {0xB8000000, 0}});
    uint8_t *end = widen_display_lists(ASSET_STATIC_DISPLAY_LIST, start, start + 32);
    // The 16-byte head keeps its size and only the two commands after it double, from 16 bytes to
    // 32.
    EXPECT_EQ(end, start + 16 + 32);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(start[i], i);
    EXPECT_EQ(wide(start + 16, 0).w1, 0x01000001u);
    EXPECT_EQ(wide(start + 16, 1).w0, 0xB8000000u);
    // 16 bytes or fewer: nothing happens.
    EXPECT_EQ(widen_display_lists(ASSET_STATIC_DISPLAY_LIST, start, start + 16), start + 16);
}

// A real gzip member named `name` holding `payload`, as the ROM carries it.
std::vector<uint8_t> gzip_member(const char *name, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> member;
    pack_gzip_member(payload.data(), payload.size(), name, 0, 9, member);
    return member;
}

TEST_F(Widen, InflateConvertsAndWidensOneMember)
{
    std::vector<uint8_t> member =
        gzip_member("level_00_dl", {0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x10, 0xB8, 0, 0, 0, 0, 0, 0, 0});
    // Shows that reading stops at the member's own end and does not run on to the end of the
    // input.
    member.push_back(0xEE);  // the next member's first byte
    std::vector<uint8_t> window(INFLATE_WORKSPACE_SIZE);
    const uint8_t *in = member.data();
    uint8_t *out = pool_top();
    uint8_t *start = out;
    testing::internal::CaptureStderr();
    uint8_t *end = widen_inflate(&in, member.data() + member.size(), &out, pool_end(), window.data(), 0);
    testing::internal::GetCapturedStderr();
    // The input pointer is left on the extra byte, ready for the next member.
    EXPECT_EQ(in, member.data() + member.size() - 1);
    EXPECT_EQ(end, start + 32);
    EXPECT_EQ(out, end);
    EXPECT_EQ(wide(start, 0).w0, 0x04000000u);
    // The payload holds big-endian bytes, so this value shows both steps: the words were converted
    // to native order first, then widened and marked.
    EXPECT_EQ(wide(start, 0).w1, 0x04000011u);
    EXPECT_EQ(wide(start, 1).w0, 0xB8000000u);
}

TEST_F(Widen, RefusedMemberIsFatalAndNamesTheAsset)
{
    std::vector<uint8_t> member = gzip_member("model_004_dl", std::vector<uint8_t>(64, 0x5A));
    std::vector<uint8_t> window(INFLATE_WORKSPACE_SIZE);
    const uint8_t *in = member.data();
    uint8_t *out = pool_top();
    // The payload is 64 bytes and the destination ends after 63. EXPECT_EXIT runs the call in a
    // child process, so the fatal exit does not end the test program. The ROM address is passed
    // too, but a readable name takes its place in the message.
    EXPECT_EXIT(widen_inflate(&in, member.data() + member.size(), &out, out + 63, window.data(), 0x123456),
                testing::ExitedWithCode(1), "fatal: can't inflate model_004_dl: more data than its destination holds\n");
}

// A refused member is named by its header's name when that can be read
// whole and printable, else by its ROM address and the segment row holding
// it; never by a host address.
TEST_F(Widen, RefusedMembersAreNamedSafely)
{
    const RomSegment *row = native_find_segment_named("static_data");
    ASSERT_NE(row, nullptr);
    // An address 0x10 bytes into a known segment row, so the message can give both the address and
    // the row's name.
    const uint32_t in_row = row->start + 0x10;
    char at_row[96];
    snprintf(at_row, sizeof at_row, "can't inflate the gzip member at ROM %06X (static_data): ", in_row);
    // Builds a bare 10-byte gzip header with the given flags, followed by whatever the case needs.
    // Flag 0x08 announces a name and 0x04 an extra field, so 0x0C has both, with the extra field's
    // two length bytes first.
    auto header = [](uint8_t flags, std::initializer_list<uint8_t> rest) {
        std::vector<uint8_t> bytes(10 + rest.size());
        const uint8_t head[10] = {0x1F, 0x8B, 0x08, flags, 0, 0, 0, 0, 0, 3};
        memcpy(bytes.data(), head, sizeof head);
        std::copy(rest.begin(), rest.end(), bytes.begin() + 10);
        return bytes;
    };
    std::vector<uint8_t> unnamed = gzip_member("", std::vector<uint8_t>(64, 0x5A));
    struct Case {
        const char *name;
        std::vector<uint8_t> member;
        uint32_t rom_address;
        std::string message;  // its start; the reason follows
    };
    std::vector<Case> cases = {
        {"a readable name", gzip_member("model_004_dl", std::vector<uint8_t>(64, 0x5A)), in_row,
         "can't inflate model_004_dl: "},
        {"20 bytes whose extra field claims 65535", header(0x0C, {0xFF, 0xFF, 'a', 'b', 0, 0, 0, 0, 0, 0}),
         in_row, at_row},
        {"a name with a control byte", header(0x08, {'a', 'b', 0x07, 'c', 0, 0, 0, 0, 0, 0, 0, 0}), in_row,
         at_row},
        {"a name with a byte above 0x7E", header(0x08, {'a', 0xC3, 0xA9, 0, 0, 0, 0, 0}), in_row, at_row},
        {"a name that runs to the input's end", header(0x08, {'a', 'b', 'c'}), in_row, at_row},
        {"a member too short for its header", {0x1F, 0x8B, 0x08, 0x08, 0}, in_row, at_row},
        {"no name, no ROM address", unnamed, 0, "can't inflate a gzip member without a readable name: "},
        {"no name, outside every row", unnamed, 0x0FFFFFF0,
         "can't inflate the gzip member at ROM FFFFFF0 (in no segment row): "},
    };
    std::vector<uint8_t> window(INFLATE_WORKSPACE_SIZE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy: a read past the member's end is seen by ASan.
        std::unique_ptr<uint8_t[]> member(new uint8_t[c.member.size()]);
        memcpy(member.get(), c.member.data(), c.member.size());
        const uint8_t *in = member.get();
        uint8_t *out = pool_top();
        // Preset, so that a refusal that writes no message fails the comparison below.
        char message[160] = "unset";
        EXPECT_EQ(widen_try_inflate(&in, member.get() + c.member.size(), &out, out + 63, window.data(),
                                    c.rom_address, message, sizeof message),
                  nullptr);
        std::string text = message;
        EXPECT_EQ(text.substr(0, c.message.size()), c.message);
        // The text must go on past the expected start, since the reason for the refusal follows
        // it.
        EXPECT_GT(text.size(), c.message.size());
        for (char ch : text)
            EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << text;
    }
}

TEST(GzipMemberName, NameReadsStayInsideTheInput)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        size_t size;  // of the name buffer
        const char *expected;
    };
    // The extra field's length is little-endian: 2, 0 means two bytes to skip, here the 9s, before
    // the name begins. A buffer of 3 holds two characters and the NUL, so abcd is cut to ab. A
    // name that can't be read whole and printable gives an empty string, not the part read so far.
    const Case cases[] = {
        {"the name up to its dot", {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'l', 'v', '.', 'g', 'z', 0}, 40, "lv"},
        {"a stray first byte", {0xEE, 0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 0}, 40, "a"},
        {"after a 2-byte extra field", {0x1F, 0x8B, 8, 0x0C, 0, 0, 0, 0, 0, 3, 2, 0, 9, 9, 'x', 'y', 0}, 40, "xy"},
        {"cut to the buffer", {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 'd', 0}, 3, "ab"},
        {"no name flag", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 'a', 0}, 40, ""},
        {"an extra field past the end", {0x1F, 0x8B, 8, 0x0C, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF, 'a', 0}, 40, ""},
        {"an extra length cut off", {0x1F, 0x8B, 8, 0x0C, 0, 0, 0, 0, 0, 3, 0xFF}, 40, ""},
        {"a name without its NUL", {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b'}, 40, ""},
        {"a tab in the name", {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', '\t', 0}, 40, ""},
        {"nine bytes", {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0}, 40, ""},
        {"nothing", {}, 40, ""},
    };
    for (const Case &c : cases) {
        // One byte more than the input, so that the empty case has a real allocation too; the end
        // passed below still excludes that byte.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes.size() + 1]);
        if (!c.bytes.empty())
            memcpy(bytes.get(), c.bytes.data(), c.bytes.size());
        char name[40];
        // Filled with a letter so that a missing NUL shows: even the cases without a name must
        // write an empty string.
        memset(name, 'Z', sizeof name);
        native_gzip_member_name(bytes.get(), bytes.get() + c.bytes.size(), name, c.size);
        EXPECT_STREQ(name, c.expected) << c.name;
    }
}

}  // namespace
