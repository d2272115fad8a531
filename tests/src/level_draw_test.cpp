// The level's layer lists built from hand-made draw tables over a few loaded
// textures, the texture groups' advance, and the culling on a one-cell grid.
#include "src/level_draw.h"

#include "src/level_world.h"
#include "src/load.h"
#include "src/textures.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace {

struct Cmd {
    uint64_t w0, w1;
};
bool operator==(const Cmd &a, const Cmd &b)
{
    return a.w0 == b.w0 && a.w1 == b.w1;
}
std::ostream &operator<<(std::ostream &os, const Cmd &c)
{
    return os << std::hex << "{0x" << c.w0 << ", 0x" << c.w1 << "}";
}

// Texture directory indices of the frames the groups name.
constexpr uint32_t kTexA = 21, kTexB = 22, kTexC = 23;

// A level image built piece by piece; offsets are from its first byte.
struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(200, 0);

    uint32_t here() const { return (uint32_t)bytes.size(); }
    void word(int k, uint32_t v) { memcpy(&bytes[4 * k], &v, 4); }
    void u32(uint32_t v) { put(&v, 4); }
    void u16(uint16_t v) { put(&v, 2); }
    void u8(uint8_t v) { put(&v, 1); }
    void put(const void *p, size_t n)
    {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void align16()
    {
        while (bytes.size() % 16)
            bytes.push_back(0);
    }
    uint32_t cmd(uint32_t w0, uint32_t w1 = 0)
    {
        const uint32_t at = here();
        const uint64_t c[2] = {w0, w1};
        put(c, 16);
        return at;
    }
    void group(uint32_t id, uint8_t frames, uint8_t frame, uint8_t blend, uint8_t weight, uint16_t period,
               uint16_t counter, std::vector<uint32_t> indices)
    {
        u32(id);
        u8(frames);
        u8(frame);
        u8(blend);
        u8(weight);
        u16(period);
        u16(counter);
        for (uint32_t i : indices)
            u32(i);
    }
    void record(uint32_t start, uint32_t after, uint32_t end, int32_t group, std::vector<int32_t> cells, bool multi)
    {
        u32(start);
        u32(after);
        u32(end);
        u32((uint32_t)group);
        if (multi)
            u32((uint32_t)cells.size());
        for (int32_t c : cells)
            u32((uint32_t)c);
    }
};

class LevelDrawTest : public TextureRomTest {
protected:
    void SetUp() override
    {
        TextureRomTest::SetUp();
        level_world_reset();
        memcpy(savedLengths_, levelLayerLengths, sizeof savedLengths_);
        for (uint32_t &n : levelLayerLengths)
            n = kRoom;
        // Three 8-byte raw textures, every other row empty.
        for (uint32_t i = 0; i < TEXTURE_DIR_ROWS; i++) {
            const uint32_t at = i < kTexA ? 0x8000 : i <= kTexC ? 0x8000 + 8 * (i - kTexA) : 0x8018;
            row(i, at, i >= kTexA && i <= kTexC ? 8 : 0, 0);
        }
        install_image();
        drive_with_dma([this] {
            load_texture_directory();
            for (uint32_t i = kTexA; i <= kTexC; i++)
                tex_[i - kTexA] = (uint64_t)(uintptr_t)get_texture(i, nullptr);
        });
    }
    void TearDown() override
    {
        memcpy(levelLayerLengths, savedLengths_, sizeof savedLengths_);
        level_world_reset();
        levelDraw = {};
        textures_reset();
        TextureRomTest::TearDown();
    }

    uint64_t tex(uint32_t index) const { return tex_[index - kTexA]; }

    // The commands up to and with the first end of a list.
    static std::vector<Cmd> listed(const GfxCommand *list)
    {
        std::vector<Cmd> out;
        for (const GfxCommand *c = list;; c++) {
            out.push_back({c->w0, c->w1});
            if (c->w0 == 0xB8000000 || out.size() > 200)
                return out;
        }
    }

    static constexpr uint32_t kRoom = 64;
    uint32_t savedLengths_[LEVEL_LAYERS];
    uint64_t tex_[3] = {};
};

constexpr uint32_t TEX = 0xFD000000, PRIM = 0xFA000000, DRAW = 0x01000000, PRE = 0xE7000000, END = 0xB8000000;

} // namespace

// Layer 0 over cells 0-3 with cells 0, 2 and 3 visible. Singles (by group):
// group 5 at cells 0, 1, 2; group 7 at cell 1; group 9 at cell 3. Multis:
// group 5 {1, 2}, group 7 {0}, group 7 {3}, group 8 {1}, group 9 {2}.
// Group 5 is still (frame 0), group 7 blended at frame 1 of 3, group 9
// blended at its last frame. Layer 1 holds one single of group 5 at cell 3.
TEST_F(LevelDrawTest, TheLayerListsFollowTheDrawTablesAndTheGroupsFrames)
{
    Image im;
    im.word(11, im.here());
    const uint32_t group5 = im.here();
    im.group(5, 1, 0, 0, 0x33, 2, 0, {});
    const uint32_t group7 = im.here();
    im.group(7, 3, 1, 1, 0x10, 4, 3, {kTexA, kTexB});
    const uint32_t group9 = im.here();
    im.group(9, 2, 1, 1, 0x11, 3, 0, {kTexC});
    im.word(12, im.here());
    im.word(34, im.here());
    im.cmd(PRE | 1);
    im.cmd(PRE | 2);
    im.word(35, im.here());
    im.align16();
    im.word(30, im.here());
    // Each piece: its texture setup, then what only draws.
    const uint32_t s1 = im.cmd(TEX | 0x51, 0x5100), s1a = im.cmd(DRAW | 0x51), s1e = im.here();
    const uint32_t s2 = im.cmd(TEX | 0x52), s2a = im.cmd(DRAW | 0x52), s2e = im.here();
    const uint32_t s3 = im.cmd(TEX | 0x53), s3a = im.cmd(DRAW | 0x53), s3e = im.here();
    const uint32_t s4 = im.cmd(TEX | 0x74), s4a = im.cmd(DRAW | 0x74), s4e = im.here();
    const uint32_t s5 = im.cmd(TEX | 0x95, 0x9500);
    im.cmd(DRAW | 0x95);
    im.cmd(TEX | 0x96, 0x9600);
    im.cmd(PRIM | 0x9700);
    const uint32_t s5a = im.cmd(DRAW | 0x98), s5e = im.here();
    const uint32_t m1 = im.cmd(TEX | 0x5A), m1a = im.cmd(DRAW | 0x5A), m1e = im.here();
    const uint32_t m2 = im.cmd(TEX | 0x7A, 0x7A00);
    im.cmd(TEX | 0x7B, 0x7B00);
    im.cmd(PRIM | 0x7C00);
    im.cmd(PRIM | 0x7D00);
    const uint32_t m2a = im.cmd(DRAW | 0x7A), m2e = im.here();
    const uint32_t m3 = im.cmd(TEX | 0x7E), m3a = im.cmd(DRAW | 0x7E), m3e = im.here();
    const uint32_t m4 = im.cmd(TEX | 0x8A), m4a = im.cmd(DRAW | 0x8A), m4e = im.here();
    const uint32_t m5 = im.cmd(TEX | 0x9A), m5a = im.cmd(DRAW | 0x9A), m5e = im.here();
    const uint32_t l1 = im.cmd(TEX | 0x1A), l1a = im.cmd(DRAW | 0x1A), l1e = im.here();
    im.word(31, im.here());
    const uint32_t always1 = im.cmd(DRAW | 0xA1);
    im.cmd(END);
    const uint32_t always2 = im.cmd(END);
    im.word(32, im.here());
    im.word(33, im.here());
    im.word(40, im.here());
    im.record(s1, s1a, s1e, 5, {0}, false);
    im.record(s2, s2a, s2e, 5, {1}, false);
    im.record(s3, s3a, s3e, 5, {2}, false);
    im.record(s4, s4a, s4e, 7, {1}, false);
    im.record(s5, s5a, s5e, 9, {3}, false);
    im.word(41, im.here());
    im.record(l1, l1a, l1e, 5, {3}, false);
    im.word(42, im.here());
    im.word(43, im.here());
    im.word(44, im.here());
    im.record(m1, m1a, m1e, 5, {1, 2}, true);
    im.record(m2, m2a, m2e, 7, {0}, true);
    im.record(m3, m3a, m3e, 7, {3}, true);
    im.record(m4, m4a, m4e, 8, {1}, true);
    im.record(m5, m5a, m5e, 9, {2}, true);
    for (int k = 45; k <= 48; k++)
        im.word(k, im.here());
    std::vector<uint8_t> &h = im.bytes;

    levelState.header = h.data();
    levelState.objectGrid = {4, 1, 32, 32};
    reset_visible_cells(0);
    const int16_t visible[] = {0, 2, 3, -1};
    memcpy(levelDraw.sorted, visible, sizeof visible);

    static GfxCommand out[4][kRoom], always[ALWAYS_LIST_COMMANDS];
    draw_level(out[0], out[1], out[2], out[3], always);

    const std::vector<Cmd> layer0 = {
        {PRE | 1, 0}, {PRE | 2, 0},
        // group 5: the first single whole, the third only drawing, the
        // multi of the group through the singles' step
        {TEX | 0x51, 0x5100}, {DRAW | 0x51, 0}, {DRAW | 0x53, 0}, {DRAW | 0x5A, 0},
        // group 9 at its last frame: the first texture patched, the second
        // kept, the weight in the primitive colour; then its multi
        {TEX | 0x95, tex(kTexC)}, {DRAW | 0x95, 0}, {TEX | 0x96, 0x9600}, {PRIM | 0x9711, 0}, {DRAW | 0x98, 0},
        {DRAW | 0x9A, 0},
        // the multis of groups no single drew: group 7 whole and patched,
        // the next of group 7 only drawing
        {TEX | 0x7A, tex(kTexA)}, {TEX | 0x7B, tex(kTexB)}, {PRIM | 0x7C10, 0}, {PRIM | 0x7D00, 0}, {DRAW | 0x7A, 0},
        {DRAW | 0x7E, 0},
        {END, 0},
    };
    EXPECT_EQ(listed(out[0]), layer0);
    const std::vector<Cmd> layer1 = {{PRE | 1, 0}, {PRE | 2, 0}, {TEX | 0x1A, 0}, {DRAW | 0x1A, 0}, {END, 0}};
    EXPECT_EQ(listed(out[1]), layer1);
    const std::vector<Cmd> empty = {{PRE | 1, 0}, {PRE | 2, 0}, {END, 0}};
    EXPECT_EQ(listed(out[2]), empty);
    EXPECT_EQ(listed(out[3]), empty);
    const std::vector<Cmd> calls = {
        {0x06000000, (uint64_t)(uintptr_t)(h.data() + always1)},
        {0x06000000, (uint64_t)(uintptr_t)(h.data() + always2)},
        {END, 0},
    };
    EXPECT_EQ(listed(always), calls);

    // Each draw advances every group: counter + 1; at the period, counter 0
    // and the next frame (0 after the last); a blended group's weight is
    // counter x 255 / period.
    struct Step {
        uint8_t frame5, frame7, frame9;
        uint16_t counter5, counter7, counter9;
        uint8_t weight5, weight7, weight9;
    };
    const Step steps[] = {
        {0, 2, 1, 1, 0, 1, 0x33, 0, 85},
        {0, 2, 1, 0, 1, 2, 0x33, 63, 170},
        {0, 2, 0, 1, 2, 0, 0x33, 127, 0},
        {0, 2, 0, 0, 3, 1, 0x33, 191, 85},
        {0, 0, 0, 1, 0, 2, 0x33, 0, 170},
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE(i);
        if (i > 0)
            draw_level(out[0], out[1], out[2], out[3], always);
        const Step &s = steps[i];
        auto counter = [&h](uint32_t g) {
            uint16_t c;
            memcpy(&c, &h[g + 10], 2);
            return c;
        };
        EXPECT_EQ(h[group5 + 5], s.frame5);
        EXPECT_EQ(h[group7 + 5], s.frame7);
        EXPECT_EQ(h[group9 + 5], s.frame9);
        EXPECT_EQ(counter(group5), s.counter5);
        EXPECT_EQ(counter(group7), s.counter7);
        EXPECT_EQ(counter(group9), s.counter9);
        EXPECT_EQ(h[group5 + 7], s.weight5);
        EXPECT_EQ(h[group7 + 7], s.weight7);
        EXPECT_EQ(h[group9 + 7], s.weight9);
    }
}

// A one-cell grid is listed without a cell test, with its range box from the
// cell's size and heights; a delay of three leaves the lists whole for three
// calls.
TEST_F(LevelDrawTest, TheCullingOnAOneCellGridAndItsDelay)
{
    Image im;
    const uint16_t size[4] = {1, 1, 100, 200};
    memcpy(&im.bytes[0], size, sizeof size);
    im.word(18, im.here());
    im.u16((uint16_t)-50);
    im.u16(75);
    im.u16(0); // a second cell's heights, outside the one-cell grid
    im.u16(30000);
    im.word(19, im.here());
    levelState.header = im.bytes.data();
    levelState.objectGrid = {1, 1, 100 * 32, 200 * 32};
    reset_visible_cells(0);
    levelDraw.appendEnd = 0;
    alignas(16) uint8_t box[8 * 16];
    memset(box, 0x5A, sizeof box);
    cull_level_cells(im.bytes.data(), nullptr, box, 0);
    EXPECT_EQ(levelDraw.cellTests, 0u);
    ASSERT_EQ(levelDraw.appendEnd, 1);
    EXPECT_EQ(levelDraw.append[0], 0);
    const int16_t corners[8][3] = {{0, -50, 0},  {100, -50, 0}, {100, -50, 200}, {0, -50, 200},
                                   {0, 75, 0},   {100, 75, 0},  {100, 75, 200},  {0, 75, 200}};
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        int16_t v[8];
        memcpy(v, box + 16 * i, 16);
        EXPECT_EQ(v[0], corners[i][0]);
        EXPECT_EQ(v[1], corners[i][1]);
        EXPECT_EQ(v[2], corners[i][2]);
        for (int k = 3; k < 8; k++)
            EXPECT_EQ(v[k], 0);
    }
    // The next call starts a pass: the cell found becomes the sorted list.
    levelDraw.sorted[0] = -1;
    cull_level_cells(im.bytes.data(), nullptr, box, 0);
    EXPECT_EQ(levelDraw.sorted[0], 0);
    EXPECT_EQ(levelDraw.sorted[1], -1);

    levelState.objectGrid = {3, 2, 32, 32};
    reset_visible_cells(3);
    for (int call = 0; call < 3; call++)
        cull_level_cells(im.bytes.data(), nullptr, box, 0);
    EXPECT_EQ(levelDraw.delay, 0);
    EXPECT_EQ(levelDraw.stackTop, 0);
    EXPECT_EQ(levelDraw.appendEnd, 6);
    const int16_t all[] = {0, 1, 2, 3, 4, 5, -1};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(levelDraw.sorted[i], all[i]) << i;
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(levelDraw.append[i], all[i]) << i;
}

// A cell is visible only when the last pass listed it: the list's end marker
// hides what a larger grid left behind it.
TEST_F(LevelDrawTest, OnlyTheListedCellsBeforeTheEndAreVisible)
{
    levelState.objectGrid = {4, 3, 32, 32};
    reset_visible_cells(0);
    levelState.objectGrid = {3, 1, 32, 32};
    reset_visible_cells(0);
    const struct {
        int32_t cell;
        int32_t visible;
    } cases[] = {{0, 1}, {2, 1}, {3, 0}, {5, 0}, {11, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(level_cell_visible(c.cell), c.visible) << c.cell;
}

// The level's set-up starts the culling at once: no delay is left from a
// view jump before it, so a one-cell grid is listed on the first call.
TEST_F(LevelDrawTest, TheSetUpLeavesNoDelay)
{
    Image im;
    const uint16_t size[4] = {1, 1, 100, 200};
    memcpy(&im.bytes[0], size, sizeof size);
    im.word(18, im.here());
    im.u16(10);
    im.u16(20);
    im.word(19, im.here());
    levelState.header = im.bytes.data();
    levelState.objectGrid = {1, 1, 100 * 32, 200 * 32};
    reset_visible_cells(3);
    init_visible_cells();
    EXPECT_EQ(levelDraw.delay, 0);
    levelDraw.appendEnd = 0;
    alignas(16) uint8_t box[8 * 16];
    cull_level_cells(im.bytes.data(), nullptr, box, 0);
    ASSERT_EQ(levelDraw.appendEnd, 1);
    EXPECT_EQ(levelDraw.append[0], 0);
}
