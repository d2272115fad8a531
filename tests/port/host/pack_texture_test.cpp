#include "port/host/pack_texture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes words(std::initializer_list<uint16_t> list)
{
    Bytes out;
    for (uint16_t w : list) {
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w));
    }
    return out;
}

// pack_unpack_image's result, or {0xEE} for a refused stream.
Bytes unpack(int type, const Bytes &stream, const Bytes &palette = {})
{
    size_t length = 99;
    uint8_t *out = pack_unpack_image(type, stream.data(), stream.size(), palette.data(), palette.size(), &length);
    if (!out) {
        EXPECT_EQ(length, 0u);
        return {0xEE};
    }
    Bytes result(out, out + length);
    std::free(out);
    return result;
}

Bytes pack(int type, const Bytes &texels, const Bytes &palette = {})
{
    size_t length = 99;
    uint8_t *out = pack_pack_image(type, texels.data(), texels.size(), palette.data(), palette.size(), &length);
    Bytes result(out, out + length);
    std::free(out);
    return result;
}

// Worked by hand from the texture formats: each literal's bits placed as the
// type's layout says.
TEST(PackUnpackImage, LiteralsDecodeByType)
{
    const Bytes palette = words({0x0000, 0x1234, 0x7FFF, 0x2108});
    struct Case {
        int type;
        Bytes stream;
        Bytes want;
    };
    const Case cases[] = {
        // Bits 14-6 to texel bits 15-7, texel bit 6 zero, bits 5-0 kept.
        {1, words({0x7FFF}), {0xFF, 0xBF}},
        {1, words({0x0040}), {0x00, 0x80}},
        {1, words({0x0080}), {0x01, 0x00}},
        // Four bits of R, G, B, three of alpha, at the top of each byte.
        {2, words({0x7FFF}), {0xF0, 0xF0, 0xF0, 0xE0}},
        {2, words({0x4891}), {0x90, 0x10, 0x20, 0x20}},
        // Seven bits of intensity and of alpha; bit 7 unused.
        {3, words({0x7F40}), {0xFE, 0x80}},
        {3, words({0x00FF}), {0x00, 0xFE}},
        // Palette entry 1 (0x1234) with alpha 1: 0x2469; entry 2 with alpha 0.
        {4, words({uint16_t(1 << 9 | 1 << 8 | 2 << 1)}), {0x24, 0x69, 0xFF, 0xFE}},
        // An index past the palette decodes to 0 (plus its alpha bit).
        {4, words({uint16_t(63 << 9 | 100 << 1 | 1)}), {0x00, 0x00, 0x00, 0x01}},
        // Entry 3 (0x2108: 8, 8, 8) shifted left 3; alpha nibble 0xA.
        {5, words({uint16_t(3 << 4 | 0xA)}), {0x40, 0x40, 0x40, 0xA0}},
        {5, words({uint16_t(2047 << 4 | 0xF)}), {0x00, 0x00, 0x00, 0xF0}},
        // Four 3-bit fields to the top of each nibble.
        {6, words({0x3F3F}), {0xEE, 0xEE}},
        {6, words({0x0901}), {0x22, 0x02}},
    };
    for (const Case &c : cases) EXPECT_EQ(unpack(c.type, c.stream, palette), c.want) << c.type;
}

TEST(PackUnpackImage, BackReferencesCopyBytesAndMayOverlap)
{
    struct Case {
        int type;
        Bytes stream;
        Bytes want;
    };
    const Case cases[] = {
        // Distance 2 bytes (one unit), 3 units: the last unit repeated.
        {3, words({0x0102, 0x8000 | 2 << 5 | 3}), {2, 4, 2, 4, 2, 4, 2, 4}},
        // Types with 4-byte units count the distance in pairs of bytes.
        {2, words({0x7FFF, 0x8000 | 2 << 5 | 1}), {0xF0, 0xF0, 0xF0, 0xE0, 0xF0, 0xF0, 0xF0, 0xE0}},
        // Distance 1 byte on 2-byte units: byte by byte.
        {6, words({0x3F00, 0x8000 | 1 << 5 | 1}), {0xEE, 0x00, 0x00, 0x00}},
        // A count of 0 does nothing, whatever its distance.
        {3, words({0x0102, 0x8000 | 1000 << 5}), {2, 4}},
    };
    for (const Case &c : cases) EXPECT_EQ(unpack(c.type, c.stream), c.want) << c.type;
}

TEST(PackUnpackImage, RefusesWhatIsNotAStream)
{
    const Bytes refused = {0xEE};
    EXPECT_EQ(unpack(0, words({0x0001})), refused);
    EXPECT_EQ(unpack(7, words({0x0001})), refused);
    EXPECT_EQ(unpack(3, {0x01}), refused);
    EXPECT_EQ(unpack(3, {}), refused);
    // Reaching before the output: one byte too far.
    EXPECT_EQ(unpack(3, words({0x0102, 0x8000 | 3 << 5 | 1})), refused);
    EXPECT_EQ(unpack(3, words({0x8000 | 1 << 5 | 1})), refused);
    // Distance 0 would read bytes not written yet.
    EXPECT_EQ(unpack(3, words({0x0102, 0x8000 | 0 << 5 | 1})), refused);
    // A trailing odd byte is ignored.
    EXPECT_EQ(unpack(3, {0x01, 0x02, 0x7F}), Bytes({2, 4}));
}

TEST(PackPackImage, IA16WorkedExample)
{
    // (I, A): FF/80, 00/FF, 12/34, AB/CD, then the same four again.
    const Bytes texels = {0xFF, 0x80, 0x00, 0xFF, 0x12, 0x34, 0xAB, 0xCD,
                          0xFF, 0x80, 0x00, 0xFF, 0x12, 0x34, 0xAB, 0xCD};
    EXPECT_EQ(pack(3, texels), words({0x7F40, 0x007F, 0x091A, 0x5566, 0x8104}));
}

TEST(PackPackImage, RunsAndLiterals)
{
    struct Case {
        int type;
        Bytes texels;
        Bytes want;
    };
    const Case cases[] = {
        // A single repeat is no run: two literals.
        {3, {2, 4, 2, 4}, words({0x0102, 0x0102})},
        // Three equal units: a literal, then a run of 2 at distance 1 unit.
        {3, {2, 4, 2, 4, 2, 4}, words({0x0102, 0x8000 | 2 << 5 | 2})},
        // Equal runs keep the farther distance: ABAB AB -> A B, run 4 from 2 back.
        {3, {2, 2, 4, 4, 2, 2, 4, 4, 2, 2, 4, 4}, words({0x0101, 0x0202, 0x8000 | 4 << 5 | 4})},
        // 4-byte units: the distance field counts pairs of bytes (2 per unit).
        {2, {0xF0, 0xF0, 0xF0, 0xE0, 0xF0, 0xF0, 0xF0, 0xE0, 0xF0, 0xF0, 0xF0, 0xE0},
         words({0x7FFF, 0x8000 | 2 << 5 | 2})},
        // Texels past the last whole unit are dropped; less than a unit is nothing.
        {2, {0xF0, 0xF0, 0xF0, 0xE0, 0x12}, words({0x7FFF})},
        {2, {0xF0}, {}},
        // Each channel's top nibble in its own field: 1, 2, 3 and alpha 0x40 >> 5.
        {2, {0x10, 0x20, 0x30, 0x40}, words({0x091A})},
        // The run compares what the game will see: texel bit 6 is lost, so
        // 0x0040 and 0x0000 decode alike and make a run.
        {1, {0x00, 0x40, 0x00, 0x00, 0x00, 0x40}, words({0x0000, 0x8000 | 2 << 5 | 2})},
    };
    for (const Case &c : cases) EXPECT_EQ(pack(c.type, c.texels), c.want) << c.type;
}

TEST(PackPackImage, RunsStopAt31UnitsAndReachAt511)
{
    // 40 equal IA16 units: a literal, a run of 31 from 1 back, then the
    // last 8 from the farthest distance that has them (32 units back).
    Bytes texels(2 * 40, 0);
    EXPECT_EQ(pack(3, texels), words({0x0000, 0x8000 | 2 << 5 | 31, 0x8000 | 64 << 5 | 8}));
    // 600 distinct units then unit 0 and 1 again: 600 back is too far, so
    // the search finds nothing and both are literals.
    Bytes far;
    for (int i = 0; i < 600; i++) {
        far.push_back(uint8_t(2 * (i / 128)));
        far.push_back(uint8_t(2 * (i % 128)));
    }
    Bytes tail(far.begin(), far.begin() + 4);
    far.insert(far.end(), tail.begin(), tail.end());
    Bytes got = pack(3, far);
    ASSERT_EQ(got.size(), 2u * 602);
    EXPECT_EQ(Bytes(got.end() - 4, got.end()), words({0x0000, 0x0001}));
}

TEST(PackPackImage, PaletteSearchTakesTheNearestLowerOnTies)
{
    // Entries: black, pure red 31, red 30, red 31 again, red 31 with green 16,
    // and at 64 an exact green.
    Bytes palette = words({0x0000, 0x7C00, 0x7800, 0x7C00, 0x7E00});
    palette.resize(2 * 65, 0);
    palette[128] = 0x03;
    palette[129] = 0xE0;  // entry 64: green 31
    struct Case {
        int type;
        Bytes texels;
        uint16_t want;
    };
    const Case cases[] = {
        // Type 4: red 31 -> entry 1 (not 3); alpha bits kept per texel.
        {4, {0xF8, 0x01, 0xF8, 0x00}, uint16_t(1 << 9 | 1 << 8 | 1 << 1)},
        // Red 29 is nearest to 30 (entry 2).
        {4, {0xE8, 0x00, 0xE8, 0x01}, uint16_t(2 << 9 | 2 << 1 | 1)},
        // Green: the first texel searches 64 entries, the second 128.
        {4, {0x07, 0xC0, 0x07, 0xC0}, uint16_t(0 << 9 | 64 << 1)},
        // Red 31 green 7: entry 1 (distance 49), not entry 4 (81).
        {4, {0xF9, 0xC0, 0x00, 0x00}, uint16_t(1 << 9)},
        // Type 5: 8-bit colours by their top five bits; alpha's top nibble.
        {5, {0xFF, 0x00, 0x00, 0x9F}, uint16_t(1 << 4 | 0x9)},
    };
    for (const Case &c : cases) EXPECT_EQ(pack(c.type, c.texels, palette), words({c.want})) << c.type;
}

TEST(PackPackImage, DecodesBackToTheTexelsTheGameSees)
{
    // Texels exact in each layout come back unchanged.
    Bytes palette = words({0x0000, 0x1234, 0x7FFF});
    struct Case {
        int type;
        Bytes texels;
    };
    const Case cases[] = {
        {1, {0x12, 0x3F, 0x12, 0x3F, 0x12, 0x3F, 0xFF, 0x81, 0x12, 0x3F}},
        {3, {0x10, 0x20, 0x10, 0x20, 0x10, 0x20, 0x10, 0x20, 0x30, 0x40}},
        {4, {0x24, 0x69, 0xFF, 0xFE, 0x24, 0x69, 0xFF, 0xFE, 0x24, 0x69, 0xFF, 0xFE}},
        {6, {0x22, 0x02, 0x22, 0x02, 0xEE, 0xEE}},
    };
    for (const Case &c : cases) EXPECT_EQ(unpack(c.type, pack(c.type, c.texels, palette), palette), c.texels) << c.type;
}

TEST(PackConvertPixels, TheFourConversions)
{
    struct Case {
        int type;
        uint8_t rgba[4];
        Bytes want;
    };
    const Case cases[] = {
        // RGBA 5551: R & F8 | G >> 5, then (G >> 3) << 6 | (B >> 3) << 1 | A >> 7.
        {1, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}},
        {1, {0x08, 0x08, 0x08, 0x7F}, {0x08, 0x42}},
        {4, {0x07, 0x38, 0xF0, 0x80}, {0x01, 0xFD}},
        {2, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {5, {0xFE, 0x00, 0x7F, 0x80}, {0xFE, 0x00, 0x7F, 0x80}},
        // Intensity: R when R, G, B agree, else their mean rounded down.
        {3, {0x40, 0x40, 0x40, 0x11}, {0x40, 0x11}},
        {3, {0x01, 0x02, 0x02, 0xFF}, {0x01, 0xFF}},
        {3, {0xFF, 0xFF, 0xFE, 0x00}, {0xFE, 0x00}},
        // IA8: intensity's high nibble, alpha's high nibble.
        {6, {0x9F, 0x9F, 0x9F, 0x3C}, {0x93}},
    };
    for (const Case &c : cases) {
        Bytes out(c.want.size());
        pack_convert_pixels(c.type, c.rgba, 1, out.data());
        EXPECT_EQ(out, c.want) << c.type;
        EXPECT_EQ(pack_texel_size(c.type), c.want.size());
    }
    EXPECT_EQ(pack_texel_size(0), 0u);
    EXPECT_EQ(pack_texel_size(7), 0u);
}

// The run-time replacement of decoded textures.
class PackTextures : public testing::Test {
protected:
    void TearDown() override { pack_textures_reset(); }
    // Texture id replaced by the given texels, with a picture when scale > 1.
    static void replace(uint32_t id, const Bytes &texels, uint32_t scale, uint32_t width, uint32_t height)
    {
        uint8_t *own = static_cast<uint8_t *>(std::malloc(texels.size() + 1));
        std::memcpy(own, texels.data(), texels.size());
        uint8_t *picture = nullptr;
        if (scale > 1) picture = static_cast<uint8_t *>(std::calloc(4 * width * height * scale * scale, 1));
        pack_set_replacement(id, own, uint32_t(texels.size()), picture, scale, width, height,
                             uint32_t(texels.size()));
    }
};

TEST_F(PackTextures, ReplacingOverwritesTheBufferAndRemembersItForThePicture)
{
    const Bytes texels = {1, 2, 3, 4, 5, 6, 7, 8};
    replace(0x1A2, texels, 2, 2, 2);
    EXPECT_EQ(pack_replaced_count(), 1u);
    uint32_t size = 0;
    ASSERT_NE(pack_texture(0x1A2, &size), nullptr);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(pack_texture(0x1A3, &size), nullptr);
    EXPECT_EQ(pack_texture(4096, &size), nullptr);

    Bytes buffer(8, 0xCC);
    uint32_t scale = 0, id = 0;
    EXPECT_EQ(pack_hd_texture(buffer.data(), 2, 2, &scale, &id), nullptr) << "not entered yet";
    pack_replace_texture(0x1A2, buffer.data(), 8);
    EXPECT_EQ(buffer, texels);
    EXPECT_NE(pack_hd_texture(buffer.data(), 2, 2, &scale, &id), nullptr);
    EXPECT_EQ(scale, 2u);
    EXPECT_EQ(id, 0x1A2u);
    EXPECT_EQ(pack_hd_texture(buffer.data(), 2, 4, &scale, &id), nullptr) << "another size";
    EXPECT_EQ(pack_hd_texture(buffer.data(), 4, 2, &scale, &id), nullptr) << "another size";
    EXPECT_EQ(pack_hd_texture(nullptr, 2, 2, &scale, &id), nullptr);
    // The game reused the buffer for other texels of the same size.
    buffer[7] = 9;
    EXPECT_EQ(pack_hd_texture(buffer.data(), 2, 2, &scale, &id), nullptr);
}

TEST_F(PackTextures, ASizeMismatchIsLoggedOnceAndLeavesTheBuffer)
{
    replace(5, {1, 2, 3, 4}, 1, 1, 1);
    Bytes buffer(6, 0xCC);
    testing::internal::CaptureStderr();
    pack_replace_texture(5, buffer.data(), 6);
    pack_replace_texture(5, buffer.data(), 2);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "pack: texture 005 decoded to 6 bytes, the pack's has 4: not replaced\n");
    EXPECT_EQ(buffer, Bytes(6, 0xCC));
    // A texture the pack does not replace is left alone, quietly.
    testing::internal::CaptureStderr();
    pack_replace_texture(6, buffer.data(), 6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(buffer, Bytes(6, 0xCC));
}

TEST_F(PackTextures, QueueSlotsReplaceTheTextureQueuedThere)
{
    replace(7, {9, 9}, 1, 1, 1);
    struct Case {
        uint32_t slot;
        uint32_t id;
        bool replaced;
    };
    const Case cases[] = {
        {0, 7, true}, {143, 7, true}, {144, 7, false}, {3, 8, false}, {4, 4096, false},
    };
    for (const Case &c : cases) {
        Bytes buffer(2, 0);
        pack_set_texture_slot(c.slot, c.id);
        pack_replace_slot(c.slot, buffer.data(), 2);
        EXPECT_EQ(buffer == Bytes({9, 9}), c.replaced) << c.slot << " " << c.id;
    }
    Bytes buffer(2, 0);
    pack_replace_slot(10, buffer.data(), 2);  // never set: nothing
    EXPECT_EQ(buffer, Bytes(2, 0));
}

TEST_F(PackTextures, NothingAnswersWithoutAReplacedTexture)
{
    uint8_t buffer[4] = {};
    uint32_t scale = 0, id = 0;
    EXPECT_EQ(pack_hd_texture(buffer, 1, 1, &scale, &id), nullptr);
    EXPECT_EQ(pack_replaced_count(), 0u);
}

TEST_F(PackTextures, AFullTableEntersNothingAndSaysSoOnce)
{
    replace(1, {1, 2}, 2, 1, 1);
    // 1024 buffers at distinct addresses fill every slot.
    std::vector<Bytes> buffers(1026, Bytes(2, 0));
    for (int i = 0; i < 1024; i++) pack_replace_texture(1, buffers[size_t(i)].data(), 2);
    uint32_t scale = 0, id = 0;
    for (int i = 0; i < 1024; i++) ASSERT_NE(pack_hd_texture(buffers[size_t(i)].data(), 1, 1, &scale, &id), nullptr) << i;
    testing::internal::CaptureStderr();
    pack_replace_texture(1, buffers[1024].data(), 2);
    pack_replace_texture(1, buffers[1025].data(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pack: the high-resolution table is full (texture 001)\n");
    EXPECT_EQ(pack_hd_texture(buffers[1024].data(), 1, 1, &scale, &id), nullptr);
    // An address already entered is still found and re-entered in place.
    pack_replace_texture(1, buffers[5].data(), 2);
    EXPECT_NE(pack_hd_texture(buffers[5].data(), 1, 1, &scale, &id), nullptr);
}

}  // namespace
