/*
 * Checks how the installed ROM image is read by address and how a ROM's byte order is recognised.
 * The fixture installs a small image whose bytes give their own position, and the word reads and
 * block copies are held against it, above all at its end. The byte-order test needs no installed
 * image: it hands its own buffers to rom_normalise_order.
 */
#include "port/host/pi.h"
#include "port/host/rom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A 64-byte image whose byte i is i + 1.
class PiRomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rom_reset();
        uint8_t *image = static_cast<uint8_t *>(malloc(64));
        for (int i = 0; i < 64; i++)
            image[i] = (uint8_t)(i + 1);
        rom_install_image(image, 64);
    }
    void TearDown() override { rom_reset(); }
};

TEST_F(PiRomTest, ReadWordIsBigEndianAndZeroUnlessWhollyInside)
{
    struct Case {
        uint32_t address;
        uint32_t word;
    };
    const Case cases[] = {
        {0x00000000, 0x01020304},
        {0x10000000, 0x01020304}, // cartridge address: the top nibble is dropped
        {0xB0000004, 0x05060708},
        {0x00000006, 0x05060708}, // rounded down to the word
        {0x0000003C, 0x3D3E3F40}, // the last whole word
        {0x0000003E, 0x3D3E3F40}, // two bytes before the end: the same aligned word
        {0x00000040, 0},
        {0x0FFFFFFC, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pi_read_rom_word(c.address), c.word) << std::hex << c.address;
}

TEST_F(PiRomTest, CopyAcrossTheEndFillsZeros)
{
    std::vector<uint8_t> out(16, 0xEE);
    // Offset 0x38 is 56, so 8 of the 12 bytes lie in the image (57 to 64) and 4 are zeros. The
    // last four of out keep 0xEE, as the copy must stop at its size.
    pi_copy_from_rom(out.data(), 0x10000038, 12);
    const uint8_t expected[16] = {57, 58, 59, 60, 61, 62, 63, 64, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(out.data(), expected, 16), 0);

    std::vector<uint8_t> far(8, 0xEE);
    pi_copy_from_rom(far.data(), 0x0FFFFFF8, 8);
    EXPECT_EQ(far, std::vector<uint8_t>(8, 0));
}

TEST(RomNormaliseOrder, RecognisesTheFirstWord)
{
    struct Case {
        uint8_t first[4];
        int size;
        int result;
    };
    // The three orders taken are the plain one, bytes swapped in pairs and words reversed. Refused
    // are 63 bytes, one too few, a first word with only its ends exchanged, and zeros.
    const Case cases[] = {
        {{0x80, 0x37, 0x12, 0x40}, 64, 1},
        {{0x37, 0x80, 0x40, 0x12}, 64, 1},
        {{0x40, 0x12, 0x37, 0x80}, 64, 1},
        {{0x80, 0x37, 0x12, 0x40}, 63, 0},
        {{0x40, 0x37, 0x12, 0x80}, 64, 0},
        {{0x00, 0x00, 0x00, 0x00}, 64, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> buffer(c.size, 0);
        memcpy(buffer.data(), c.first, 4);
        EXPECT_EQ(rom_normalise_order(buffer.data(), buffer.size()), c.result);
        if (c.result == 1) {
            const uint8_t z64[4] = {0x80, 0x37, 0x12, 0x40};
            EXPECT_EQ(memcmp(buffer.data(), z64, 4), 0);
        }
    }
}

} // namespace
