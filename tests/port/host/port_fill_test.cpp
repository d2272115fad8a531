/*
 * Checks how the game's asset arrays are filled from the big-endian module image: vertices become
 * native, display lists widen and get their addresses marked or patched, and plain bytes are
 * copied. The fixture's tests write console bytes at a row's offset in a zeroed image, build a
 * pack from it, run port_fill and read the host arrays. The image must be complete before the
 * fill, as the pack is built from a copy on disk. A second fixture installs ROM images that can't
 * be used and expects the fill to stop with a message.
 */
#include "port/host/port_fill.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "port/host/pack_build.h"
#include "port/host/port.h"
#include "port/host/rom.h"
#include "src/beacons.h"
#include "src/bonus_items.h"
#include "src/explosives.h"
#include "src/frontend/player_select.h"
#include "src/level_effects.h"
#include "src/projectiles.h"
#include "src/tazzo.h"

namespace {

// Module-image offsets of a few rows (console RAM addresses less 0x80000000).
constexpr uint32_t kTazzoVertices = 0x2F97B0;
constexpr uint32_t kBeaconPicture1 = 0x2F9E00;
constexpr uint32_t kShockRingList = 0x300A68;
constexpr uint32_t kPlayerScreenVertices = 0x208380;

void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// High half first, each half itself big-endian, whatever the host's own order.
void put_be32(uint8_t *p, uint32_t v)
{
    put_be16(p, uint16_t(v >> 16));
    put_be16(p + 2, uint16_t(v));
}

// Runs the fill on a module image that a pack built: the whole image is one
// module's data.
class PortFill : public testing::Test {
protected:
    // Starts at zero, so a test writes only the rows it looks at; its size must be the one that
    // pack.yaml gives the module.
    void SetUp() override { image.assign(0x400000, 0); }
    void TearDown() override
    {
        pack_build_abort();
        std::filesystem::remove_all(folder);
        // A global that one test raises; left up, it would make the fill print in the test that
        // expects silence.
        port_log_level = 0;
    }
    void build_modules()
    {
        // An array and not a literal, because mkdtemp writes the folder's real name over the Xs.
        char name[] = "/tmp/mq_fill_pack_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        std::ofstream(folder + "/pack.yaml") << "format: 1\nversion: us.v11\n"
                                                "modules:\n  - {name: hd_code, base: 0, size: 0x400000, text: 0}\n"
                                                "data:\n  - {module: hd_code, offset: 0, file: modules.bin}\n"
                                                "rom: []\n";
        std::ofstream(folder + "/layout.yaml") << "version: us.v11\nsegments: []\n";
        std::ofstream(folder + "/modules.bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
        uint32_t size = 0;
        int edited = 0;
        testing::internal::CaptureStderr();
        // The ROM that the build returns isn't needed and is freed at once: the fill takes its
        // modules from pack_modules.
        free(pack_build_rom(folder.c_str(), &size, &edited));
        testing::internal::GetCapturedStderr();
        ASSERT_NE(pack_modules(), nullptr);
        // Proves that the pack hands the image back byte for byte, so that a wrong array later on
        // is the fill's doing.
        ASSERT_EQ(0, memcmp(pack_modules(), image.data(), image.size()));
    }
    void fill()
    {
        build_modules();
        port_fill();
    }
    std::vector<uint8_t> image;
    std::string folder;
};

TEST_F(PortFill, VerticesBecomeNativeAndKeepTheirColourBytes)
{
    uint8_t *v = &image[kPlayerScreenVertices + 16];  // vertex 1 of row 65
    // Values that show a wrong byte order or a lost sign: 0xFF38 is -200, 0x8000 is -32768 and
    // 0xFFFF is -1 as signed 16-bit numbers.
    const uint16_t fields[6] = {0x0102, 0xFF38, 0x8000, 0x1234, 0x7FFF, 0xFFFF};
    for (int i = 0; i < 6; i++)
        put_be16(v + 2 * i, fields[i]);
    // The colour is four single bytes, so it must keep its order where the fields before it are
    // swapped.
    memcpy(v + 12, "\x11\x22\x33\x44", 4);
    fill();

    const Vtx &got = playerScreenVertices[1];
    EXPECT_EQ(got.x, 0x0102);
    EXPECT_EQ(got.y, -200);
    EXPECT_EQ(got.z, -32768);
    EXPECT_EQ(got.flag, 0x1234);
    EXPECT_EQ(got.s, 32767);
    EXPECT_EQ(got.t, -1);
    EXPECT_EQ(0, memcmp(got.colour, "\x11\x22\x33\x44", 4));
}

TEST_F(PortFill, PlainRowsAreCopiedAsTheyStand)
{
    for (uint32_t i = 0; i < 0x400; i++)
        image[kBeaconPicture1 + i] = uint8_t(i * 7 + 3);
    image[kBeaconPicture1 + 0x400] = 0xEE;  // the next row's first byte
    fill();
    EXPECT_EQ(0, memcmp(beaconPictures[1], &image[kBeaconPicture1], 0x400));
}

TEST_F(PortFill, DisplayListsWidenAndMarkSegmentedAddressOperands)
{
    struct Case {
        uint32_t w0;
        uint32_t w1;
        uint64_t want_w1;
    };
    // The mark is 1 added to w1, given when the opcode in w0's top byte takes an address and w1
    // names a segment other than 0. Opcodes 1 and 3, and 4 and 6, differ only in the bit that 0xFD
    // clears, so they are tested as pairs; 5 and 7 both fall to 5 and get no mark.
    const Case cases[] = {
        {0x01020040, 0x0D000010, 0x0D000011},  // matrix, segment 13
        {0x03800010, 0x02000100, 0x02000101},  // move memory, segment 2
        {0x04F00100, 0x04000010, 0x04000011},  // vertices, segment 4
        {0x06000000, 0x0E000000, 0x0E000001},  // call list, segment 14
        {0x04F00100, 0x80001000, 0x80001000},  // segment 0: a console address, unmarked
        {0x06010000, 0x8A000020, 0x8A000021},  // only bits 24-27 name the segment
        {0xFD10001F, 0x05000000, 0x05000000},  // texture image: never marked
        {0x05000000, 0x05000000, 0x05000000},  // 0x05 & 0xFD is not an address opcode
        {0x07000000, 0x05000000, 0x05000000},
        {0xBF000000, 0x000A141E, 0x000A141E},
        {0xB8000000, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    constexpr uint32_t kFirst = 10;  // past the patched command 9
    uint32_t at = kFirst;
    for (const Case &c : cases) {
        // A command takes 8 bytes in the image and more in the host array, but its index is the
        // same in both.
        put_be32(&image[kShockRingList + 8 * at], c.w0);
        put_be32(&image[kShockRingList + 8 * at + 4], c.w1);
        at++;
    }
    fill();

    for (uint32_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shockRingList[kFirst + i].w0, cases[i].w0);
        EXPECT_EQ(shockRingList[kFirst + i].w1, cases[i].want_w1);
    }
}

TEST_F(PortFill, PatchRowsPointCommandsAtHostArrays)
{
    // Console addresses in the patched commands, as the modules hold them.
    put_be32(&image[0x2F98B0], 0x04F00100);
    // The console address of the tazzo vertices, 0x80000000 + 0x2F97B0, which the patch must
    // replace with the host array's own.
    put_be32(&image[0x2F98B4], 0x802F97B0);
    put_be32(&image[0x2FE3C0 + 8 * 14], 0x04F00100);
    put_be32(&image[0x2FE3C0 + 8 * 14 + 4], 0x802FE740);
    fill();

    auto host = [](const void *p, uint32_t offset = 0) {
        return uint64_t(reinterpret_cast<uintptr_t>(p)) + offset;
    };
    EXPECT_EQ(tazzoList[0].w0, 0x04F00100u);
    EXPECT_EQ(tazzoList[0].w1, host(tazzoVertices));
    // Unlike tazzoList[0], this command was left zero in the image and still gets its address: the
    // target comes from the patch row and not from the console address. The second and third lists
    // share one set of vertices.
    EXPECT_EQ(explosive2Lists[0][0].w1, host(explosive2Vertices[0]));
    EXPECT_EQ(explosive2Lists[1][0].w1, host(explosive2Vertices[1]));
    EXPECT_EQ(explosive2Lists[2][0].w1, host(explosive2Vertices[1]));
    EXPECT_EQ(projectileList[0].w1, host(projectileVertices));
    EXPECT_EQ(projectileList[14].w0, 0x04F00100u);
    EXPECT_EQ(projectileList[14].w1, host(projectileVertices, 0x100));
    EXPECT_EQ(projectileList[24].w1, host(projectileVertices, 0x1E0));
    EXPECT_EQ(shockRingList[9].w1, host(shockRingPicture));
    EXPECT_EQ(playerScreenList[0].w1, host(playerScreenVertices));
    // A low bit of 1 would make these read as segment addresses, so the arrays they point to must
    // start at even addresses.
    for (const GfxCommand *c : {&tazzoList[0], &projectileList[24], &shockRingList[9]})
        EXPECT_EQ(c->w1 & 1, 0u) << "a host address carries no segment mark";
}

TEST_F(PortFill, TheRowsAreTheTableOfAssets)
{
    uint32_t length = 0;
    uint32_t rows = 0, total = 0;
    // A null destination marks the end of the rows.
    while (port_fill_destination(rows, &length)) {
        total += length;
        rows++;
    }
    EXPECT_EQ(rows, 72u);
    // Sum of the native lengths: the console's 0x12DE8 bytes, display lists twice.
    EXPECT_EQ(total, 0x12DE8u + 0x80 + 3 * 0x140 + 0x280 + 0x5D8 + 0x48);
    ASSERT_EQ(port_fill_destination(66, &length), playerScreenList);
    EXPECT_EQ(length, 0x90u);
    EXPECT_EQ(port_fill_destination(0, &length), static_cast<const void *>(bonusItemVertices));
}

TEST_F(PortFill, LogsThePackAsTheSource)
{
    // Built before the log level goes up and the capture starts, so that only the fill's own line
    // is caught.
    build_modules();
    port_log_level = 1;
    testing::internal::CaptureStderr();
    port_fill();
    std::string log = testing::internal::GetCapturedStderr();
    // 77288 is 0x12DE8, the console's size of the rows and not the host's. The time taken varies,
    // so only the text on either side of it is compared.
    EXPECT_TRUE(log.starts_with("the ROM's assets: 72 in 77288 bytes, from the pack, ")) << log;
    EXPECT_TRUE(log.ends_with(" ms\n")) << log;
}

TEST_F(PortFill, SaysNothingWithoutVerbosity)
{
    build_modules();
    testing::internal::CaptureStderr();
    port_fill();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The ROM's modules: failures before any copy.
class PortFillRom : public testing::Test {
protected:
    void TearDown() override { rom_reset(); }
    static void install(uint32_t size)
    {
        rom_install_image(static_cast<uint8_t *>(calloc(1, size)), size);
    }
};

TEST_F(PortFillRom, AnImageShorterThanHdCodeStops)
{
    // The install runs in the child process too, so the parent never holds this image.
    EXPECT_EXIT(
        {
            install(0x100000);
            port_fill();
        },
        testing::ExitedWithCode(1),
        "fatal: the ROM image is 1048576 bytes, too short to hold the game's code \\(its module hd_code ends at "
        "byte 8272583\\): is the file cut short\\?\n");
}

TEST_F(PortFillRom, AMemberThatDoesNotInflateStops)
{
    // 0x800000 is 8388608 bytes, enough to pass the length check that ends at 8272583, so the fill
    // gets as far as the zeros that aren't a compressed member.
    EXPECT_EXIT(
        {
            install(0x800000);
            port_fill();
        },
        testing::ExitedWithCode(1), "fatal: can't inflate hd_code from the ROM\n");
}

} // namespace
