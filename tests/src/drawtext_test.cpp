// The text queue: queueing walks (spacing, markers, direction, alpha), the
// flush's commands against a transcription of the command tables, its sort,
// the capacity, and glyph pixels drawn by the software renderer from the
// synthetic font's patterns (read from the image builder).
#include "src/drawtext.h"

#include "port/host/gfx.h"
#include "port/host/gfx_sw.h"
#include "port/host/gfx_wide.h"
#include "port/host/pool.h"
#include "port/sdk/gu.h"
#include "src/font.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "support/image_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const uint8_t kWhite[4] = {255, 255, 255, 255};

// Glyph codes by character, as the character table gives them.
const std::map<char, uint16_t> kCodes = {{'H', 3934}, {'E', 3931}, {'L', 3938}, {'O', 3941}, {'A', 3926},
                                         {'B', 3927}, {'I', 3935}, {'$', 3958}, {'0', 3916}, {'M', 3939}};

class DrawText : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        master_switch_reset();
        game_mode = 0x4;
        levelno = 15;
        frameParity = 0;
        init_text();
        // Every glyph the tests use is in the cache: no loads.
        int slot = 0;
        for (const auto &[c, code] : kCodes) {
            glyphCache.codes[slot] = code;
            glyphCache.ages[slot] = 3;
            slot++;
        }
    }
    // The queue's storage lies in the pool this fixture reset: later tests
    // must not queue into it.
    void TearDown() override { drawtext_reset(); }

    static uint8_t *picture_of(char c)
    {
        for (int i = 0; i < GLYPH_SLOTS; i++) {
            if (glyphCache.codes[i] == kCodes.at(c))
                return glyphCache.pictures + i * GLYPH_BYTES;
        }
        return nullptr;
    }

    // The left edges of the quads queued, in queue order.
    static std::vector<int> lefts()
    {
        std::vector<int> out;
        for (int i = 0; i < textQueue.glyphCount; i++)
            out.push_back(textQueue.vertices[frameParity][4 * i].x);
        return out;
    }
};

uint64_t host(const void *p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

TEST_F(DrawText, FlushOfHelloWritesTheTransferAndGlyphCommands)
{
    static GfxFrame frame;
    draw_text(nullptr, "HELLO", 0, 0, 0, 10, 20, 16, 16, 1, 255, 255, 255, 255);
    GfxCommand list[64];
    GfxCommand *end = flush_text_3d(list, &frame);
    ASSERT_EQ(end - list, 41);

    const Vtx *v = textQueue.vertices[0];
    std::vector<GfxCommand> want = {
        {0x01030040, host(reinterpret_cast<uint8_t *>(&frame) + 0xC0)},
        {0x01020040, host(reinterpret_cast<uint8_t *>(&frame) + 0x1C0)},
        {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x204}, {0xE7000000, 0}, {0xBA001402, 0},
        {0xB900031D, 0x00504240}, {0xFC121824, 0xFF33FFFF}, {0xBA000C02, 0x2000}, {0xBB000001, 0xFFFFFFFF},
    };
    // Sorted by key: E (69), H (72), L, L (76, queue order kept), O (79).
    const struct {
        char c;
        int index;
    } order[] = {{'E', 1}, {'H', 0}, {'L', 2}, {'L', 3}, {'O', 4}};
    const uint8_t *previous = nullptr;
    for (const auto &o : order) {
        const uint8_t *picture = picture_of(o.c);
        if (!previous) {
            want.push_back({0xFD900000, host(picture)});
            want.push_back({0xF5900000, 0x07080200});
            want.push_back({0xE6000000, 0});
            want.push_back({0xF3000000, 0x070FF400});
            want.push_back({0xE7000000, 0});
            want.push_back({0xF5800400, 0x00080200});
            want.push_back({0xF2000000, 0x0007C07C});
        } else if (picture != previous) {
            want.push_back({0xFD900000, host(picture)});
            want.push_back({0xE6000000, 0});
            want.push_back({0xF3000000, 0x070FF400});
        }
        previous = picture;
        want.push_back({0x04300040, host(v + 4 * o.index)});
        want.push_back({0xBF000000, 0x00000A14});
        want.push_back({0xBF000000, 0x0000141E});
    }
    ASSERT_EQ(want.size(), 41u);
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(list[i].w0, want[i].w0) << "command " << i;
        EXPECT_EQ(list[i].w1, want[i].w1) << "command " << i;
    }
    // A second flush emits only its prefix.
    EXPECT_EQ(flush_text_3d(list, &frame) - list, 10);
}

TEST_F(DrawText, ABlackGlyphIsDrawnBeforeAWhiteOneAndASecondFlushTakesOnlyNewGlyphs)
{
    draw_text(nullptr, "B", 0, 0, 0, 0, 0, 16, 16, 1, 255, 255, 255, 255);
    draw_text(nullptr, "A", 0, 0, 0, 0, 0, 16, 16, 1, 0, 0, 0, 255);
    EXPECT_EQ(textQueue.glyphs[0].key, 0x8042);
    EXPECT_EQ(textQueue.glyphs[1].key, 65);
    GfxCommand list[64];
    GfxCommand *end = flush_text(list);
    ASSERT_EQ(end - list, 7 + 3 + 3 + 3);
    EXPECT_EQ(list[0].w1, host(picture_of('A')));
    EXPECT_EQ(list[7].w1, host(textQueue.vertices[0] + 4)) << "the A, queued second";
    EXPECT_EQ(list[10].w1, host(picture_of('B')));
    draw_text(nullptr, "H", 0, 0, 0, 0, 0, 16, 16, 1, 255, 255, 255, 255);
    end = flush_text(list);
    ASSERT_EQ(end - list, 7 + 3);
    EXPECT_EQ(list[0].w1, host(picture_of('H')));
    EXPECT_EQ(list[7].w1, host(textQueue.vertices[0] + 8));
}

TEST_F(DrawText, WalksMoveXByTheSpacingRules)
{
    // Glyph width 20: the fixed advance is 12; proportional trims the
    // bearing x 20 on each side (space 6, '0' 5, H and E 4.2, '$' 4.2, '*' 0).
    struct Case {
        const char *what;
        const char *text;
        uint8_t proportional;
        uint8_t forward;
        uint8_t alpha;
        std::vector<int> lefts; // queue order
    } cases[] = {
        {"fixed: spaces move 12 each", "  0", 0, 1, 255, {124}},
        {"fixed: a marker neither draws nor moves", "*0", 0, 1, 255, {100}},
        {"proportional: spaces move 8 each", "  0", 1, 1, 255, {111}},
        {"proportional: a marker moves the full width", "*0", 1, 1, 255, {115}},
        {"proportional forward", "HE", 1, 1, 255, {95, 107}},
        {"zero alpha queues nothing", "HE", 1, 1, 0, {}},
        {"backward from 280: the last glyph at 280 + 5", "$0", 1, 0, 255, {285, 274}},
        {"backward fixed", "$0", 0, 0, 255, {280, 268}},
        {"an ampersand is not drawn", "&0", 1, 1, 255, {103}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_text_list();
        draw_text(nullptr, c.text, 0, c.proportional, 0, c.forward ? 100 : 280, 0, 20, 20, c.forward, 255, 255, 255,
                  c.alpha);
        EXPECT_EQ(lefts(), c.lefts);
    }
    // The backward "$0": the quad's right edge is its left + 20, truncated.
    reset_text_list();
    draw_text(nullptr, "$0", 0, 1, 0, 280, 18, 20, 20, 0, 255, 255, 255, 255);
    EXPECT_EQ(textQueue.vertices[0][1].x, 305);
    EXPECT_EQ(textQueue.vertices[0][2].y, 38);
    EXPECT_EQ(textQueue.vertices[0][0].t, 992);
    EXPECT_EQ(textQueue.vertices[0][3].t, 0);
}

// Every queued vertex is written whole: z -10 and flag 0 over whatever the
// area held before, in the area of the frame's parity.
TEST_F(DrawText, EachVertexGetsItsDepthAndAClearFlagOverStaleBytes)
{
    const size_t bytes = static_cast<size_t>(textQueue.maxCharacters) * 4 * sizeof(Vtx);
    for (int parity = 1; parity >= 0; parity--) {
        SCOPED_TRACE(parity);
        memset(textQueue.vertices[0], 0x5A, bytes);
        memset(textQueue.vertices[1], 0x5A, bytes);
        frameParity = static_cast<uint8_t>(parity);
        reset_text_list();
        draw_text(nullptr, "BIO", 0, 0, 0, 30, 40, 12, 14, 1, 9, 8, 7, 6);
        ASSERT_EQ(textQueue.glyphCount, 3);
        for (int i = 0; i < 12; i++) {
            const Vtx &v = textQueue.vertices[parity][i];
            EXPECT_EQ(v.z, -10) << i;
            EXPECT_EQ(v.flag, 0) << i;
            EXPECT_EQ(v.colour[0], 9) << i;
            EXPECT_EQ(v.colour[3], 6) << i;
        }
        EXPECT_EQ(textQueue.vertices[1 - parity][0].z, 0x5A5A) << "the other area untouched";
    }
    frameParity = 0;
}

TEST_F(DrawText, CentredTextStartsAtTheCentredEdge)
{
    // "HE" at 16 about 160: width 16 x 1.6 = 25.6, edge 147; fixed advance.
    draw_text(nullptr, "HE", 0, 0, 160, 0, 0, 16, 16, 1, 255, 255, 255, 255);
    EXPECT_EQ(lefts(), (std::vector<int>{147, 156}));
}

TEST_F(DrawText, TheCapacityThGlyphIsQueuedAndLaterOnesAreDropped)
{
    ASSERT_EQ(textQueue.maxCharacters, 172);
    std::string text(171, 'H');
    draw_text(nullptr, text.c_str(), 0, 0, 0, 0, 0, 16, 16, 1, 255, 255, 255, 255);
    EXPECT_EQ(textQueue.glyphCount, 171);
    draw_text(nullptr, "EL", 0, 0, 0, 0, 0, 16, 16, 1, 255, 255, 255, 255);
    EXPECT_EQ(textQueue.glyphCount, 172);
    EXPECT_EQ(textQueue.vertexCount, 688);
    EXPECT_EQ(textQueue.glyphs[171].key, 0x8000 | 'E');
}

TEST(DrawTextCapacity, ByModeAndLevel)
{
    struct Case {
        uint64_t mode;
        int32_t level;
        int32_t capacity;
    } cases[] = {
        {0x4, 40, 512},        {0x4, 50, 512},          {0x80, 3, 512},  {0x100000000000ull, 3, 512},
        {0x2, 3, 512},         {0x40, 3, 156},          {0x4, 3, 172},   {0x100, 3, 172},
        {0x8000000000000000ull, 3, 512}, {0x400, 3, 172},
    };
    for (const Case &c : cases) {
        pool_reset();
        master_switch_reset();
        loop_done = c.mode;
        levelno = c.level;
        uint8_t *top = pool_top();
        init_text();
        EXPECT_EQ(textQueue.maxCharacters, c.capacity) << std::hex << c.mode << std::dec << " level " << c.level;
        EXPECT_EQ(pool_top() - top, 144 * c.capacity);
    }
    drawtext_reset();
}

TEST(ShellSort, SortsWithTheCompare)
{
    // 30 elements: the gaps are 4 then 1.
    std::vector<int32_t> values;
    for (int i = 0; i < 30; i++)
        values.push_back((i * 17) % 11);
    std::vector<int32_t> want = values;
    std::sort(want.begin(), want.end());
    shell_sort(values.data(), 30, 4, [](const void *a, const void *b) {
        return static_cast<int32_t>(*static_cast<const int32_t *>(a) > *static_cast<const int32_t *>(b));
    });
    EXPECT_EQ(values, want);
}

// Records of equal keys end in the order the gap sequence leaves them: nine
// records start with gap 4, fewer with gap 1; two records are sorted too.
// The orders are those of a model of the sort written from its rules.
TEST(ShellSort, EqualKeysEndWhereTheGapsLeaveThem)
{
    struct Record {
        int32_t key, id;
    };
    const struct {
        std::vector<Record> records;
        std::vector<int32_t> ids;
    } rows[] = {
        {{{5, 0}, {1, 1}, {5, 2}, {0, 3}, {1, 4}, {3, 5}, {1, 6}, {0, 7}, {2, 8}}, {3, 7, 4, 1, 6, 8, 5, 2, 0}},
        // A first gap of 3 instead of 4 would leave 4 before 6 and 2 before 1.
        {{{0, 0}, {2, 1}, {2, 2}, {0, 3}, {1, 4}, {2, 5}, {1, 6}, {2, 7}, {2, 8}}, {0, 3, 6, 4, 1, 5, 2, 7, 8}},
        {{{7, 0}, {3, 1}}, {1, 0}},
        {{{7, 0}}, {0}},
    };
    for (const auto &row : rows) {
        std::vector<Record> records = row.records;
        shell_sort(records.data(), static_cast<int32_t>(records.size()), sizeof(Record),
                   [](const void *a, const void *b) {
                       return static_cast<int32_t>(static_cast<const Record *>(a)->key >
                                                   static_cast<const Record *>(b)->key);
                   });
        std::vector<int32_t> ids;
        for (const Record &r : records)
            ids.push_back(r.id);
        EXPECT_EQ(ids, row.ids) << row.records.size();
    }
}

// The synthetic font's pictures, from the image builder (read once).
const std::vector<uint8_t> &builder_picture(uint16_t code)
{
    static std::map<uint16_t, std::vector<uint8_t>> pictures;
    if (pictures.empty()) {
        std::vector<uint8_t> bytes =
            image_builder_bytes("b''.join(m.font_picture(c) for c in m.FONT_GLYPHS)");
        // FONT_GLYPHS: 3457-3469, then 3916-3966.
        std::vector<uint16_t> codes;
        for (uint16_t c = 3457; c <= 3469; c++)
            codes.push_back(c);
        for (uint16_t c = 3916; c <= 3966; c++)
            codes.push_back(c);
        for (size_t i = 0; i < codes.size() && (i + 1) * 512 <= bytes.size(); i++)
            pictures[codes[i]] = std::vector<uint8_t>(bytes.begin() + 512 * i, bytes.begin() + 512 * (i + 1));
    }
    static const std::vector<uint8_t> none;
    auto it = pictures.find(code);
    return it == pictures.end() ? none : it->second;
}

TEST_F(DrawText, GlyphPixelsFollowTheFontPatterns)
{
    for (const auto &[c, code] : kCodes) {
        const std::vector<uint8_t> &picture = builder_picture(code);
        ASSERT_EQ(picture.size(), 512u) << c;
        memcpy(picture_of(c), picture.data(), 512);
    }
    static GfxFrame frame;
    guOrtho(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_ORTHO)), 0.0f, 319.0f, 239.0f, 0.0f, -20000.0f,
            20000.0f, 1.0f);
    guTranslate(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_IDENTITY)), 0.0f, 0.0f, 0.0f);
    static const int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    draw_text(nullptr, "HI$0", 0, 0, 0, 40, 100, 32, 32, 1, 255, 255, 255, 255);
    static GfxCommand list[128];
    GfxCommand *p = list;
    *p++ = GfxCommand{0x03800010, host(viewport)};
    p = flush_text_3d(p, &frame);
    *p++ = GfxCommand{0xB8000000, 0};

    std::vector<uint8_t> memory(320 * 240 * 2, 0);
    gfx_reset();
    gfx_wide_reset();
    gfx_sw_reset();
    gfx_backend_set(&gfx_sw_backend);
    GfxState &s = gfx_machine.state;
    s.color_image = host(memory.data());
    s.color_size = 2;
    s.color_width = 320;
    s.scissor[0] = 0;
    s.scissor[1] = 0;
    s.scissor[2] = 320;
    s.scissor[3] = 240;
    gfx_wide_select_target();
    gfx_run_list(host(list), 0);
    gfx_sw_finish();

    // Glyph k's quad runs from x = 40 + 19.2 k (fixed advance 0.6 x 32),
    // y 100 to 132; texel row 31 is drawn at y, so texel (tx, ty) lies at
    // (left + tx, 100 + 31 - ty). Quads overlap by 12.8: a glyph's outer
    // blank columns are checked only where no neighbour lies.
    const char *text = "HI$0";
    for (int k = 0; k < 4; k++) {
        const std::vector<uint8_t> &picture = builder_picture(kCodes.at(text[k]));
        const int left = static_cast<int>(40 + 19.2f * k);
        for (int row = 0; row < 4; row++) {
            for (int column = 0; column < 4; column++) {
                const int tx = column * 8 + 4, ty = row * 8 + 4;
                const int on = (picture[ty * 16 + tx / 2] >> 4) != 0;
                const int x = left + tx, y = 100 + (31 - ty);
                const uint8_t *px = memory.data() + (y * 320 + x) * 2;
                const uint32_t word = static_cast<uint32_t>(px[0]) << 8 | px[1];
                if ((column == 0 && k > 0) || (column == 3 && k < 3))
                    continue; // the neighbour's overlapping quad may show here
                if (on)
                    EXPECT_EQ(word & 0xFFFE, 0xFFFEu) << text[k] << " block " << row << "," << column;
                else
                    EXPECT_EQ(word & 0xFFFE, 0u) << text[k] << " block " << row << "," << column;
            }
        }
    }
}

} // namespace

namespace {

// The character table: glyph code and bearing of each character group.
TEST(DrawTextCharacters, GlyphCodesAndBearings)
{
    struct Row {
        char c;
        uint16_t code;
        float bearing;
    };
    std::vector<Row> rows = {
        {'!', 3959, 0.25f}, {'#', 3965, 0.21f}, {'$', 3958, 0.21f}, {'%', 3963, 0.21f}, {'\'', 3954, 0.25f},
        {'(', 3962, 0.25f}, {')', 3955, 0.25f}, {',', 3957, 0.25f}, {'-', 3961, 0.25f}, {'.', 3960, 0.3f},
        {'/', 3966, 0.21f}, {':', 3956, 0.36f}, {'?', 3964, 0.21f}, {'a', 3457, 0.21f}, {'b', 3458, 0.21f},
        {'d', 3460, 0.21f}, {'e', 3461, 0.21f}, {'k', 3467, 0.21f}, {'m', 3469, 0.21f}, {'\x7F', 3930, 0.05f},
        {' ', 3916, 0.3f},  {'&', 3916, 0.3f},  {'c', 3916, 0.0f},  {'"', 3916, 0.0f},  {'z', 3916, 0.0f},
        {'\x1F', 3916, 0.0f}, {static_cast<char>(0x80), 3916, 0.0f},
    };
    for (int d = 0; d <= 9; d++)
        rows.push_back({static_cast<char>('0' + d), static_cast<uint16_t>(3916 + d), 0.25f});
    for (int k = 0; k < 4; k++)
        rows.push_back({static_cast<char>('A' + k), static_cast<uint16_t>(3926 + k), 0.21f});
    for (char c = 'E'; c <= 'Z'; c++) {
        const float bearing = c == 'I' ? 0.27f : c == 'M' || c == 'W' ? 0.05f : 0.21f;
        rows.push_back({c, static_cast<uint16_t>(3931 + (c - 'E')), bearing});
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(static_cast<int>(static_cast<uint8_t>(row.c)));
        EXPECT_EQ(text_char(row.c).code, row.code);
        EXPECT_FLOAT_EQ(text_char(row.c).bearing, row.bearing);
    }
}

} // namespace
