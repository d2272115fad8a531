// Front-end models: the vehicle-bound animations that follow the spin, the
// front-end blocks loaded from the image builder's rows (their data in
// native order, the list behind the header), and blocks whose header
// offsets leave the block.
#include "src/frontend/front_models.h"

#include "src/animation.h"
#include "src/digger_modules.h"
#include "src/gfx_task.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/texture_anims.h"
#include "src/vtx.h"
#include "tests/support/image_builder.h"
#include "tests/support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives the key the slot of kind's animation n now stands on. The slot is dereferenced unchecked,
// so one must exist for that record before this is called.
uint8_t key_of(int32_t kind, int n)
{
    return find_owner_anim_slot(digger_texture_anim(kind, n))->keyIndex;
}

TEST(FrontModels, TheVehicleBoundAnimationsFollowTheSpin)
{
    // Kind 4's third animation: (angle - 853) / 76 inside 853..2218, else 0.
    // Kind 5's two: (angle, less 2048 from 2048 on) / 85.
    struct Row {
        // Rows sit on both sides of each step. For kind 4, 928 gives 75 / 76 = 0 and 929 gives 76
        // / 76 = 1, while 2218 gives 1365 / 76 = 17. For kind 5, 2047 / 85 = 24, and 2133 less
        // 2048 is 85, so key 1.
        int32_t kind;
        int32_t angle;
        int n;
        uint8_t key;
    } const rows[] = {
        {4, 852, 2, 0},  {4, 853, 2, 0},  {4, 928, 2, 0},   {4, 929, 2, 1},  {4, 2218, 2, 17},
        {4, 2219, 2, 0}, {5, 84, 0, 0},   {5, 85, 1, 1},    {5, 2047, 0, 24}, {5, 2048, 1, 0},
        {5, 2133, 0, 1}, {5, 4095, 1, 24},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << " angle " << r.angle);
        reset_animation_lists();
        // Key 9 and phase 0.5 match no expected result, so a 0 read back below was written by
        // set_type_anim_values and not left from the start.
        for (int n = 0; n < 3; n++)
            seek_owner_anim(digger_texture_anim(r.kind, n), 9, 0.5f);
        set_type_anim_values(r.kind, r.angle);
        EXPECT_EQ(key_of(r.kind, r.n), r.key);
        EXPECT_EQ(find_owner_anim_slot(digger_texture_anim(r.kind, r.n))->phase, 0.0f);
    }
    // With the lists emptied, the speeds below can come only from this one call. Angle 1000 would
    // be key 1 by the third animation's rule, so key 0 also shows that the rule is not applied to
    // the first.
    reset_animation_lists();
    set_type_anim_values(4, 1000);
    EXPECT_EQ(find_owner_anim_slot(digger_texture_anim(4, 0))->speed, 50);
    EXPECT_EQ(find_owner_anim_slot(digger_texture_anim(4, 1))->speed, 50);
    EXPECT_EQ(key_of(4, 0), 0) << "the first two only run";
}

TEST(FrontModels, TheBoundAnimationsStartInPlaceForKinds4And5Only)
{
    struct Row {
        int32_t kind;
        int started;
    } const rows[] = {{4, 3}, {5, 2}, {3, 0}, {13, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        reset_animation_lists();
        // Gives kind 4's first two slots a speed other than 0, so the speed check below proves
        // that the reset clears it.
        set_type_anim_values(r.kind, 1000);  // kind 4's first two run at 50
        reset_type_anim_slots(r.kind);
        int running = 0;
        // The records end at the first null, so a kind with no bound animation never enters the
        // loop and counts 0.
        for (int n = 0; const TextureAnimationRecord *rec = digger_texture_anim(r.kind, n); n++) {
            const AnimationSlot *s = find_owner_anim_slot(rec);
            if (s->state == 1) {
                running++;
                EXPECT_EQ(s->speed, 0);
                EXPECT_EQ(s->loopCount, LOOP_FOREVER);
                EXPECT_EQ(s->endMode, 0);
            }
        }
        EXPECT_EQ(running, r.started);
    }
}

// Parity 1 draws the model's own two sections, parity 0 the instance's
// copies; each under the tilt, translation, spin (when given) and scale,
// after segment 6 := the vertices and 7 := the bone buffer asked for.
TEST(FrontModels, EachParityDrawsItsOwnPairOfSections)
{
    // Only the addresses of these arrays are compared. The sections are never run, so their
    // contents don't matter.
    static GfxCommand sections[4][1];
    static uint8_t vertices[16], bones[2][16];
    FrontModel m{};
    m.vertices = vertices;
    m.bones[0] = bones[0];
    m.bones[1] = bones[1];
    for (int s = 0; s < 4; s++)
        m.sections[s] = sections[s];
    Mtx tilt{}, spin{};
    const struct {
        // Parity picks the section pair and bones the buffer, each on its own: the two rows of
        // parity 0 differ only in the buffer.
        int32_t parity, bones;
        int first;
    } rows[] = {{1, 1, 0}, {0, 0, 2}, {0, 1, 2}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.parity);
        GfxCommand list[32];
        GfxCommand *end = draw_front_model_sections(list, &m, &tilt, &spin, row.parity, row.bones);
        // Two segment commands, then five for each section: four matrices and the call, 12 in all.
        // The spin is given here, so its matrix is counted.
        ASSERT_EQ(end - list, 2 + 2 * 5);
        // The middle bits hold the segment number times 4: 6 * 4 = 0x18 here, 7 * 4 = 0x1C for the
        // bones.
        EXPECT_EQ(list[0].w0, 0xBC001806u);
        EXPECT_EQ(list[0].w1, gfx_host_address(vertices));
        EXPECT_EQ(list[1].w0, 0xBC001C06u);
        EXPECT_EQ(list[1].w1, gfx_host_address(bones[row.bones]));
        for (int k = 0; k < 2; k++) {
            const GfxCommand *c = list + 2 + 5 * k;
            EXPECT_EQ(c[0].w1, gfx_host_address(&tilt));
            EXPECT_EQ(c[1].w1, gfx_host_address(&m.translation));
            EXPECT_EQ(c[2].w1, gfx_host_address(&spin));
            EXPECT_EQ(c[3].w1, gfx_host_address(&m.scale));
            EXPECT_EQ(c[4].w1, gfx_host_address(sections[row.first + k])) << k;
        }
    }
}

// A front-end list begins with segment 0 := 0, 1 := the level data and
// 2 := the frame, then calls the two set-up lists.
TEST(FrontModels, AFrontListBeginsWithItsThreeSegments)
{
    GfxCommand list[64];
    begin_front_list(list, &gfxFrames[1], 1);
    EXPECT_EQ(list[0].w0, 0xBC000006u);
    EXPECT_EQ(list[0].w1, 0u);
    EXPECT_EQ(list[1].w0, 0xBC000406u);
    EXPECT_EQ(list[1].w1, gfx_host_address(level_data_address()));
    EXPECT_EQ(list[2].w0, 0xBC000806u);
    EXPECT_EQ(list[2].w1, gfx_host_address(&gfxFrames[1]));
    EXPECT_EQ(list[3].w0, 0x06000000u);
    EXPECT_EQ(list[4].w0, 0x06000000u);
    // Then the depth buffer filled with 0xfffcfffc over the whole screen.
    int fill = 5;
    while (fill < 64 && (list[fill].w0 >> 24) != 0xF7)
        fill++;
    // The limit is 63 and not 64 because the rectangle is read from the command after the fill
    // colour.
    ASSERT_LT(fill, 63);
    EXPECT_EQ(list[fill].w1, 0xFFFCFFFCu);
    // Rectangle corners are in quarter pixels, and the lower right one is inclusive: 319 and 239
    // for a 320 x 240 screen.
    EXPECT_EQ(list[fill + 1].w0, 0xF6000000u | (319u * 4) << 12 | 239u * 4);
    EXPECT_EQ(list[fill + 1].w1, 0u);
}

class FrontBlocks : public RomImageTest {
protected:
    // The blocks must be in image_ before install_image. If placing them fails, the assertion
    // leaves SetUp and the image is not installed.
    void SetUp() override
    {
        RomImageTest::SetUp();
        textures_reset();
        front_models_reset();
        ASSERT_TRUE(image_builder_place(image_, "m.front_model_segments()"));
        install_image();
    }

    void load(int32_t block)
    {
        drive_with_dma([block] { front_model_load(block); });
    }
};

// The builder's corner k of block b: x, y, z and colour.
struct Corner {
    int16_t x, y, z;
    uint8_t r, g, b;
};

// The builder is asked once and its bytes kept for later calls: 3 blocks x 8 corners x 6 bytes =
// 144. Coordinates travel as single bytes and get their sign back from the cast, so -100 arrives
// as 0x9C; colours stay unsigned. A wrong size fails the test and returns zeros instead of reading
// past the end.
Corner corner(int32_t block, int k)
{
    static const std::vector<uint8_t> v = image_builder_bytes(
        "bytes(x & 0xFF for b in range(3) for k in range(8) for x in m.front_model_vertex(b, k))");
    EXPECT_EQ(v.size(), 144u);
    if (v.size() != 144u)
        return {};
    // Block 2, corner 5 starts at byte 6 * (8 * 2 + 5) = 126.
    const uint8_t *c = v.data() + 6 * (8 * block + k);
    return {static_cast<int8_t>(c[0]), static_cast<int8_t>(c[1]), static_cast<int8_t>(c[2]), c[3], c[4], c[5]};
}

TEST_F(FrontBlocks, EachBlockLoadsItsBoxAndTheNextReplacesIt)
{
    // Two big-endian lengths a block, the unpacked header's and then the unpacked list's, so 8
    // bytes a block.
    std::vector<uint8_t> sizes = image_builder_bytes(
        "b''.join(__import__('struct').pack('>II', len(m.front_model_members()['front_model_%d' % b]), "
        "len(m.front_model_members()['front_model_%d_dl' % b])) for b in range(3))");
    ASSERT_EQ(sizes.size(), 24u);
    // Block 0 comes last on purpose: the reload check after the loop expects to find it.
    for (int32_t block : {1, 2, 0}) {
        SCOPED_TRACE(block);
        const uint8_t *w = sizes.data() + 8 * block;
        const uint32_t header = uint32_t(w[0]) << 24 | w[1] << 16 | w[2] << 8 | w[3];
        const uint32_t list = uint32_t(w[4]) << 24 | w[5] << 16 | w[6] << 8 | w[7];
        // Must be read before the load, which moves the top. The block has to start exactly here.
        uint8_t *top = pool_top();
        load(block);
        const FrontBlock &b = frontModels.block;
        EXPECT_EQ(b.block, block);
        // Sizes are those in the ROM, not the unpacked ones: 0x6E8980 + 0x1ED0 = 0x6EA850, where
        // block 1 starts.
        const uint32_t rom[3] = {0x6E8980, 0x6EA850, 0x6EAB90}, input[3] = {0x1ED0, 0x340, 0x1930};
        EXPECT_EQ(b.rom, rom[block]);
        EXPECT_EQ(b.size, input[block]);
        EXPECT_EQ(b.start, top);
        // The pool grows by the block: the header, then the list widened.
        EXPECT_EQ(pool_top(), top + ((header + 2 * list + 15) & ~15u));
        EXPECT_EQ(reinterpret_cast<uint8_t *>(b.list), top + header);
        EXPECT_EQ(reinterpret_cast<uint8_t *>(b.textureEnd), top + header + 2 * list);
        const Vtx *v = reinterpret_cast<const Vtx *>(b.data);
        for (int k : {0, 5, 7}) {
            const Corner c = corner(block, k);
            EXPECT_EQ(v[k].x, c.x) << k;
            EXPECT_EQ(v[k].y, c.y) << k;
            EXPECT_EQ(v[k].z, c.z) << k;
            EXPECT_EQ(v[k].colour[0], c.r) << k;
            EXPECT_EQ(v[k].colour[1], c.g) << k;
            EXPECT_EQ(v[k].colour[2], c.b) << k;
        }
        // A packed list of 0x98 bytes widens to 0x130, which is 19 commands, so the last has index
        // 18.
        EXPECT_EQ(b.list[(2 * list) / 16 - 1].w0 >> 24, 0xB8u) << "the list's last command ends it";
    }
    // Another number reloads the last block.
    load(7);
    EXPECT_EQ(frontModels.block.block, 0);
}

TEST_F(FrontBlocks, HeaderOffsetsOutsideTheBlockAreFatal)
{
    // (header word, value, what the message names)
    struct Row {
        // Byte offset of the header field to overwrite, not a word index.
        int word;
        uint32_t value;
        const char *what;
    } const rows[] = {
        {0x14, 0x4000, "data offset 0x4000 outside"},
        {0x1C, 0x10, "display list offset 0x10 outside"},
        {0x1C, 0x2000, "display list offset 0x2000 outside"},
        {0x1C, 0x148, "display list offset 0x148 outside the block's 0xB0..0x148"},  // the console block's end
        {0x20, 0x3000, "texture list offset 0x3000 outside"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Swaps four header bytes for the value, big-endian, and packs the result again at 0x1A0
        // bytes. Each row starts from the builder's own member, so just one field is bad at a
        // time.
        const std::string expr = "(lambda d: m.gzip_member(d[:" + std::to_string(r.word) + "] + (" +
                                 std::to_string(r.value) + ").to_bytes(4, 'big') + d[" +
                                 std::to_string(r.word + 4) +
                                 ":], 'front_model_1', 0x1A0))(m.front_model_members()['front_model_1'])";
        std::vector<uint8_t> member = image_builder_bytes(expr);
        // The length must be exact, or the copy would leave old bytes behind or run into what
        // follows the member in the image.
        ASSERT_EQ(member.size(), 0x1A0u);
        memcpy(image_ + 0x6EA850, member.data(), member.size());
        // The load exits in a child process, so the loop goes on to the next row. The text is a
        // regular expression, hence the escaped brackets.
        EXPECT_EXIT(load(1), testing::ExitedWithCode(1),
                    std::string("fatal: front-end model 1 \\(ROM 0x6EA850\\): ") + r.what);
    }
}

} // namespace
