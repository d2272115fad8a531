// The texel decoders on hand-worked tokens, and the loader over a ROM image
// with a small texture directory: listed once, patched lists, the deferred
// queue on the frame's DMA queue, and the refusals.
#include "src/textures.h"

#include "port/host/native.h"
#include "port/host/pack_texture.h"
#include "port/host/pi.h"
#include "port/host/pool.h"
#include "port/host/rom.h"
#include "support/rom_image_fixture.h"
#include "port/host/widen.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/texture_anims.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The palette: entry 0 = 0x1234, entry 2 = 0x7C1F (red and blue full).
const uint8_t kPalette[8] = {0x12, 0x34, 0, 0, 0x7C, 0x1F, 0, 0};

// Decodes in place: the packed bytes are copied to the start of the buffer, decode_texture
// overwrites them with texels, and the returned count says how many bytes to hand back. The copy
// is not bounded here, so packed must fit TEXTURE_MAX_STORED. length is separate from
// packed.size() so that a test can state a length the data does not have. The 9 is the texture
// number that the refusal messages name.
Bytes decode(uint32_t type, const Bytes &packed, uint32_t length, const uint8_t *palette = kPalette)
{
    static uint8_t buffer[TEXTURE_MAX_STORED];
    // The buffer is static and keeps the last call's texels. The fill makes each call start from
    // the same bytes, so old output cannot pass for new.
    memset(buffer, 0xEE, sizeof buffer);
    memcpy(buffer, packed.data(), packed.size());
    TextureDecode request = {buffer, length, type, palette, 9};
    const uint32_t n = decode_texture(&request);
    return Bytes(buffer, buffer + n);
}

// For streams whose stated length is their real one.
Bytes decode(uint32_t type, const Bytes &packed)
{
    return decode(type, packed, static_cast<uint32_t>(packed.size()));
}

TEST(TextureDecode, HandWorkedTokens)
{
    // A token is two bytes, high byte first. With the top bit clear it is a literal; with it set
    // it is a copy, the low five bits counting units and the bits above them giving the distance.
    // 0x8043 has distance 2 and count 3: for type 1 that is two bytes back, three two-byte units,
    // so 2 bytes grow to 8. For types 2 and 5 a unit is four bytes and the distance counts pairs,
    // so 0x8041 repeats the last four bytes once.
    struct Row {
        const char *what;
        uint32_t type;
        Bytes packed;
        Bytes texels;
    } rows[] = {
        {"type 1 literal: T >> 7, then bits 5-0 and bit 6 in bit 7", 1, {0x12, 0x74}, {0x24, 0xB4}},
        {"type 2 literal: four nibbles, three alpha bits", 2, {0x5A, 0x5B}, {0xB0, 0x40, 0xB0, 0x60}},
        {"type 3 literal: two 7-bit texels doubled", 3, {0x3F, 0x41}, {0x7E, 0x82}},
        {"type 4 literal: palette 0x1234 and alpha 1 gives 0x2469", 4, {0x01, 0x00}, {0x24, 0x69, 0x24, 0x68}},
        {"type 5 literal: 15-bit palette colour, 4-bit alpha", 5, {0x00, 0x25}, {0xF8, 0x00, 0xF8, 0x50}},
        {"type 5 literal of an odd index: entry 1 is black", 5, {0x00, 0x13}, {0x00, 0x00, 0x00, 0x30}},
        {"type 5 literal of entry 0 (0x1234): red 4, green 17, blue 20 in bits 7-3", 5, {0x00, 0x0C},
         {0x20, 0x88, 0xA0, 0xC0}},
        {"type 4 literal of entry 2 twice, alpha 0 then 1", 4, {0x04, 0x05}, {0xF8, 0x3E, 0xF8, 0x3F}},
        {"type 6 literal: four 3-bit texels in nibbles", 6, {0x3A, 0x5D}, {0xE4, 0x6A}},
        {"n = 0 writes nothing", 1, {0x12, 0x74, 0x80, 0x20}, {0x24, 0xB4}},
        {"one unit back, three times", 1, {0x12, 0x74, 0x80, 0x43}, {0x24, 0xB4, 0x24, 0xB4, 0x24, 0xB4, 0x24, 0xB4}},
        {"type 2 distance counts two bytes", 2, {0x5A, 0x5B, 0x80, 0x41},
         {0xB0, 0x40, 0xB0, 0x60, 0xB0, 0x40, 0xB0, 0x60}},
        {"type 5 distance counts two bytes", 5, {0x00, 0x25, 0x80, 0x41},
         {0xF8, 0x00, 0xF8, 0x50, 0xF8, 0x00, 0xF8, 0x50}},
        {"an overlapping copy repeats what it writes", 3, {0x3F, 0x41, 0x80, 0x21}, {0x7E, 0x82, 0x82, 0x82}},
        {"type 6 one unit back", 6, {0x3A, 0x5D, 0x80, 0x42}, {0xE4, 0x6A, 0xE4, 0x6A, 0xE4, 0x6A}},
        {"an odd last byte is not read", 3, {0x3F, 0x41, 0x01}, {0x7E, 0x82}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(decode(row.type, row.packed), row.texels) << row.what;
}

// A whole palette area (128 entries, entry k = 0x0101 * (k + 1) masked to
// 15 bits), allocated to its exact size so that a read past it is caught.
TEST(TextureDecode, IndicesPastThePaletteAreaReadAsZero)
{
    std::vector<uint8_t> area(2 * PALETTE_ENTRIES);
    for (uint32_t k = 0; k < PALETTE_ENTRIES; k++) {
        // Entries are stored high byte first and the mask clears bit 15. For k = 127 the value is
        // 0x80, whose low seven bits are 0, so the last entry becomes 0x0080: the green field
        // holds 4, which decodes to 4 << 3 = 0x20.
        area[2 * k] = static_cast<uint8_t>((k + 1) & 0x7F);
        area[2 * k + 1] = static_cast<uint8_t>(k + 1);
    }
    // A type 5 token is an 11-bit index over a 4-bit alpha, so indices reach 2047 while the area
    // holds 128 entries. 0x080F is index 128 with alpha 15: the colour reads as zero but the alpha
    // survives as 0xF0. A type 4 index has seven bits and cannot pass entry 127.
    struct Row {
        const char *what;
        uint32_t type;
        Bytes packed;
        Bytes texels;
    } rows[] = {
        {"type 5 index 127, the last entry (0x8080 masked: 0x0080): green 4", 5, {0x07, 0xF3}, {0x00, 0x20, 0x00, 0x30}},
        {"type 5 index 126 (0x7F7F): red 31, green 27, blue 31", 5, {0x07, 0xE1}, {0xF8, 0xD8, 0xF8, 0x10}},
        {"type 5 index 128, one past the area", 5, {0x08, 0x0F}, {0x00, 0x00, 0x00, 0xF0}},
        {"type 5 index 2047, the largest", 5, {0x7F, 0xF5}, {0x00, 0x00, 0x00, 0x50}},
        {"type 4 second index 127 (0x8080 << 1 | 1)", 4, {0x00, 0xFF}, {0x02, 0x02, 0x01, 0x01}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(decode(row.type, row.packed, static_cast<uint32_t>(row.packed.size()), area.data()), row.texels)
            << row.what;
}

TEST(TextureDecode, RawAndUnknownTypes)
{
    // Thirteen is deliberately not a multiple of eight: the raw type is expected to give back the
    // first eight bytes and leave out the last five.
    Bytes thirteen(13);
    for (uint32_t i = 0; i < 13; i++)
        thirteen[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(decode(0, thirteen), Bytes(thirteen.begin(), thirteen.begin() + 8));
    // An unknown type is not fatal: it yields no texels.
    EXPECT_EQ(decode(7, {0x12, 0x74}).size(), 0u);
    EXPECT_EQ(decode(200, {0x12, 0x74}).size(), 0u);
    // 4096 bytes exactly: 2048 type-1 literals.
    Bytes full(4096, 0x11);
    // Both limits are met exactly here, 4096 packed bytes in and 4096 texel bytes out, and neither
    // is refused.
    EXPECT_EQ(decode(1, full).size(), 4096u);
}

// Each refusal ends the process with code 1, so EXPECT_EXIT runs it in a child process. The
// messages are matched as regular expressions, which is why the parentheses are escaped.
TEST(TextureDecodeDeathTest, RefusedStreams)
{
    // The three copy tokens fail in different ways: 0x8021 comes first, with nothing written;
    // 0x8061 reaches three bytes back when two exist; 0x8001 has distance 0. In the 5000-byte row
    // only eight bytes are supplied, so it is the stated length that is refused.
    struct Row {
        uint32_t type;
        Bytes packed;
        uint32_t length;
        const uint8_t *palette;
        const char *message;
    } rows[] = {
        {1, {0x80, 0x21}, 2, kPalette, "fatal: texture 9: a back-reference before the texels written\n"},
        {1, {0x12, 0x74, 0x80, 0x61}, 4, kPalette, "fatal: texture 9: a back-reference before the texels written\n"},
        {1, {0x12, 0x74, 0x80, 0x01}, 4, kPalette, "fatal: texture 9: a back-reference before the texels written\n"},
        {1, Bytes(4098, 0x11), 4098, kPalette, "fatal: texture 9: a packed length of 4098 bytes \\(at most 4096\\)\n"},
        {0, Bytes(8), 5000, kPalette, "fatal: texture 9: a packed length of 5000 bytes \\(at most 4096\\)\n"},
        {4, {0x01, 0x00}, 2, nullptr, "fatal: texture 9: type 4 without a palette\n"},
        {5, {0x01, 0x00}, 2, nullptr, "fatal: texture 9: type 5 without a palette\n"},
    };
    for (const Row &row : rows)
        EXPECT_EXIT(decode(row.type, row.packed, row.length, row.palette), testing::ExitedWithCode(1), row.message);
    // 2047 literals and a copy of two units: 4098 bytes.
    Bytes over(4096, 0x11);
    // The last token, at byte 4094, becomes 0x8042: two units from two bytes back. The 2047
    // literals before it fill 4094 bytes and the copy needs four more. The packed length of 4096
    // is itself allowed, so the refusal has to come from the output limit.
    over[4094] = 0x80;
    over[4095] = 0x42;
    EXPECT_EXIT(decode(1, over), testing::ExitedWithCode(1), "fatal: texture 9: the texels run past 4096 bytes\n");
}

// ---- The loader over a ROM image ----

constexpr uint32_t kDataAt = 0x8000; // past the directory's used rows, inside it

// Builds a texture directory in the ROM image. A row holds no end of its own: texture i's stored
// bytes run from its offset to the offset of row i + 1, so the rows after a texture must be moved
// along with it.
class TextureLoad : public TextureRomTest {
protected:
    void SetUp() override
    {
        TextureRomTest::SetUp();
        // Every row's stored bytes start where the data begins: empty.
        for (uint32_t i = 0; i < TEXTURE_DIR_ROWS; i++)
            row(i, kDataAt, 0, 0);
        cursor_ = kDataAt;
    }

    // Texture i stored next, with the rows after it starting past it.
    void add(uint32_t i, const Bytes &stored, uint16_t type)
    {
        // Call in rising index order: the loop below rewrites all later rows as empty, which would
        // wipe a higher texture added before. The row gives the real packed size, while the
        // distance to the next row is the rounded one.
        row(i, cursor_, static_cast<uint16_t>(stored.size()), type);
        memcpy(image_ + TEXTURE_DIR_ROM + cursor_, stored.data(), stored.size());
        // Rounds the next start up to a multiple of eight: 2 stored bytes move the cursor by 8,
        // and 9 would move it by 16.
        cursor_ += static_cast<uint32_t>((stored.size() + 7) & ~7u);
        for (uint32_t k = i + 1; k < TEXTURE_DIR_ROWS; k++)
            row(k, cursor_, 0, 0);
    }

    void drive(std::function<void()> body) { drive_with_dma(std::move(body)); }

    // Offset from TEXTURE_DIR_ROM where the next texture's bytes go. It stays a multiple of eight,
    // because it starts at kDataAt and moves by rounded sizes.
    uint32_t cursor_ = 0;
};

// A 16-byte texture-image command naming index.
void put_image_command(uint8_t *at, uint32_t index)
{
    // Each half of the command is 64 bits wide, so the second can hold a texture index before the
    // load and a host pointer after it. The top byte of the low 32 bits, 0xFD, marks the command
    // as a texture image.
    const uint64_t w0 = 0xFD10001Full;
    const uint64_t w1 = index;
    memcpy(at, &w0, 8);
    memcpy(at + 8, &w1, 8);
}

// The command's second word: the texture index while unpatched, the texels' address once patched.
uint64_t operand(const uint8_t *command)
{
    uint64_t w1;
    memcpy(&w1, command + 8, 8);
    return w1;
}

TEST_F(TextureLoad, ANamedTextureLoadsOnceAndEveryCommandGetsItsAddress)
{
    add(5, {0x12, 0x74, 0x80, 0x43}, 1); // 8 bytes decoded
    add(6, {0x3F, 0x41}, 3);             // 2 bytes
    // The image has to be complete before it is installed, and installed before
    // load_texture_directory reads the rows.
    install_image();
    static uint8_t list[5 * 16];
    put_image_command(list, 5);
    // An all-zero command stands between the image commands; its operand must still be 0 after the
    // pass.
    memset(list + 16, 0, 16); // another command
    put_image_command(list + 32, 6);
    put_image_command(list + 48, 5);
    put_image_command(list + 64, 6);
    drive([&] {
        load_texture_directory();
        // Taken before the load, because the texels are placed from the current top: texture 5
        // takes top to top + 8 and texture 6 the two bytes after it.
        uint8_t *top = pool_top();
        load_level_list_textures(list, list + sizeof list);
        EXPECT_EQ(operand(list), reinterpret_cast<uintptr_t>(top));
        EXPECT_EQ(operand(list + 48), reinterpret_cast<uintptr_t>(top));
        EXPECT_EQ(operand(list + 32), reinterpret_cast<uintptr_t>(top + 8));
        EXPECT_EQ(operand(list + 64), reinterpret_cast<uintptr_t>(top + 8));
        EXPECT_EQ(operand(list + 16), 0u);
        // Two textures named four times cost 8 + 2 bytes. The top moves by decoded lengths with no
        // padding, and repeats reuse the first address.
        EXPECT_EQ(pool_top(), top + 10);
        const Bytes five(top, top + 8);
        EXPECT_EQ(five, (Bytes{0x24, 0xB4, 0x24, 0xB4, 0x24, 0xB4, 0x24, 0xB4}));
        EXPECT_EQ(get_texture(6, nullptr), top + 8);
        EXPECT_EQ(find_loaded_texture(5), top);
        EXPECT_EQ(pool_top(), top + 10);
        // Not listed, the pool top advances by the decoded length.
        EXPECT_EQ(load_texture(6, nullptr), 2u);
        // load_texture does not look for an earlier copy, so texture 6 is now in the pool twice.
        // The table still knows it by the address of its first copy.
        EXPECT_EQ(pool_top(), top + 12);
        EXPECT_EQ(loaded_texture_index(top + 8), 6);
        // Only a texture's start address is recognised; top + 1 lies inside texture 5 and gives
        // -1.
        EXPECT_EQ(loaded_texture_index(top + 1), -1);
        // A reload of the directory empties the table.
        load_texture_directory();
        // The reload forgets which textures are loaded but does not rewind the pool, so texture 5
        // is loaded again at the present top.
        EXPECT_EQ(get_texture(5, nullptr), top + 12);
        EXPECT_EQ(loaded_texture_index(top + 12), 5);
        EXPECT_EQ(loaded_texture_index(top + 8), -1);
    });
}

TEST_F(TextureLoad, DeferredLoadsDecodeAfterTheirMessages)
{
    add(3, {0x5A, 0x5B, 0x80, 0x41}, 2);
    add(4, {0x00, 0x25}, 5);
    install_image();
    static uint8_t first[TEXTURE_MAX_STORED];
    static uint8_t second[TEXTURE_MAX_STORED];
    drive([&] {
        load_texture_directory();
        // The queue is global and may hold entries from an earlier test, so it is emptied before
        // the counts are checked.
        reset_texture_decode_queue();
        queue_texture_load(3, first, nullptr);
        queue_texture_load_u16(4, second, kPalette);
        EXPECT_EQ(texture_dma_count(), 2u);
        EXPECT_EQ(texture_decodes_waiting(), 2u);
        // There is one message for each transfer. All are taken before any decode, since a decode
        // needs the stored bytes to have arrived.
        for (uint32_t i = 0; i < texture_dma_count(); i++)
            osRecvMesg(&textureDmaMessageQ, nullptr, MESG_BLOCK);
        decode_queued_texture();
        decode_queued_texture();
        decode_queued_texture(); // drained: nothing
        EXPECT_EQ(texture_decodes_waiting(), 0u);
        EXPECT_EQ(Bytes(first, first + 8), (Bytes{0xB0, 0x40, 0xB0, 0x60, 0xB0, 0x40, 0xB0, 0x60}));
        EXPECT_EQ(Bytes(second, second + 4), (Bytes{0xF8, 0x00, 0xF8, 0x50}));
        reset_texture_decode_queue();
        EXPECT_EQ(texture_decodes_waiting(), 0u);
    });
}

// A frame's loads: the frame ends with every transfer's message taken and
// every deferred texture decoded, so nothing is left for the next frame's
// reset to drop and no message is left for a later frame (or the level).
TEST_F(TextureLoad, AFramesLoadsAreAllDecodedAndTheirMessagesTaken)
{
    add(3, {0x5A, 0x5B, 0x80, 0x41}, 2);
    install_image();
    // Eight bytes are enough for both forms of texture 3: four stored bytes padded to eight, and
    // eight bytes of texels.
    static uint8_t buffers[33][8];
    drive([&] {
        load_texture_directory();
        // The second pass starts from whatever the first left behind, so an unreset count or a
        // message left in the queue would show up there.
        for (int frame = 0; frame < 2; frame++) {
            SCOPED_TRACE(frame);
            begin_texture_loads();
            EXPECT_EQ(texture_dma_count(), 0u);
            // Clears the first frame's texels, which would otherwise satisfy the second frame's
            // comparison.
            memset(buffers, 0, sizeof buffers);
            for (auto &b : buffers)
                queue_texture_load(3, b, nullptr);
            finish_texture_loads();
            EXPECT_EQ(texture_decodes_waiting(), 0u);
            // validCount is the number of messages still in the queue; zero means
            // finish_texture_loads received every one.
            EXPECT_EQ(textureDmaMessageQ.validCount, 0);
            for (size_t i = 0; i < std::size(buffers); i++)
                EXPECT_EQ(Bytes(buffers[i], buffers[i] + 8), (Bytes{0xB0, 0x40, 0xB0, 0x60, 0xB0, 0x40, 0xB0, 0x60}))
                    << i;
        }
    });
}

TEST_F(TextureLoad, A145thDeferredLoadIsDoneAtOnce)
{
    add(3, {0x3F, 0x41}, 3);
    install_image();
    // One buffer more than the queue can hold; the loop's <= makes the extra call.
    static uint8_t buffers[TEXTURE_QUEUE_MAX + 1][8];
    drive([&] {
        load_texture_directory();
        reset_texture_decode_queue();
        for (uint32_t i = 0; i <= TEXTURE_QUEUE_MAX; i++)
            queue_texture_load(3, buffers[i], nullptr);
        // The extra load adds neither a counted transfer nor a waiting decode.
        EXPECT_EQ(texture_dma_count(), TEXTURE_QUEUE_MAX);
        EXPECT_EQ(texture_decodes_waiting(), TEXTURE_QUEUE_MAX);
        // Checked before any message is taken or any queued decode is run, so these texels can
        // only come from an immediate load.
        EXPECT_EQ(Bytes(buffers[TEXTURE_QUEUE_MAX], buffers[TEXTURE_QUEUE_MAX] + 2), (Bytes{0x7E, 0x82}));
        for (uint32_t i = 0; i < TEXTURE_QUEUE_MAX; i++)
            osRecvMesg(&textureDmaMessageQ, nullptr, MESG_BLOCK);
        for (uint32_t i = 0; i < TEXTURE_QUEUE_MAX; i++)
            decode_queued_texture();
        EXPECT_EQ(Bytes(buffers[0], buffers[0] + 2), (Bytes{0x7E, 0x82}));
    });
}

// A pack that replaces a texture also replaces it when the texture arrives
// through the frame's deferred loads: the queue slot remembers which
// texture it holds.
TEST_F(TextureLoad, ADeferredLoadTakesThePacksTexelsForItsOwnTextureOnly)
{
    add(3, {0x5A, 0x5B, 0x80, 0x41}, 2);
    add(4, {0x00, 0x25}, 5);
    install_image();
    uint8_t *own = static_cast<uint8_t *>(std::malloc(4));
    // Four bytes, the same length texture 4 decodes to from its one type 5 token, but with values
    // its own stream does not give (F8 00 F8 50).
    const uint8_t texels[4] = {0x0A, 0x0B, 0x0C, 0x0D};
    memcpy(own, texels, 4);
    pack_set_replacement(4, own, 4, nullptr, 1, 1, 1, 4);
    static uint8_t first[TEXTURE_MAX_STORED];
    static uint8_t second[TEXTURE_MAX_STORED];
    drive([&] {
        load_texture_directory();
        reset_texture_decode_queue();
        queue_texture_load(3, first, nullptr);
        queue_texture_load(4, second, kPalette);
        for (uint32_t i = 0; i < texture_dma_count(); i++)
            osRecvMesg(&textureDmaMessageQ, nullptr, MESG_BLOCK);
        // The queue is worked in the order it was filled: texture 3 first, which keeps its ROM
        // texels, then texture 4, which gets the replacement.
        decode_queued_texture();
        decode_queued_texture();
        EXPECT_EQ(Bytes(first, first + 8), (Bytes{0xB0, 0x40, 0xB0, 0x60, 0xB0, 0x40, 0xB0, 0x60}));
        EXPECT_EQ(Bytes(second, second + 4), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
    });
    // The replacement is global state; left in place it would also apply to texture 4 in later
    // tests.
    pack_textures_reset();
}

// The list's end is exclusive: a texture command just past it is neither
// loaded nor patched, and a last partial command is not read.
TEST_F(TextureLoad, OnlyTheCommandsBeforeTheListsEndArePatched)
{
    add(5, {0x12, 0x74, 0x80, 0x43}, 1);
    add(6, {0x3F, 0x41}, 3);
    install_image();
    static uint8_t list[3 * 16];
    put_image_command(list, 5);
    put_image_command(list + 16, 6);
    put_image_command(list + 32, 6);
    struct Case {
        uint32_t length;
        bool secondPatched;
    };
    // 16 bytes hold one whole command. 31 hold one and all but the last byte of a second, which
    // must be ignored. 32 hold two. The third command lies outside in each case.
    const Case cases[] = {{16, false}, {31, false}, {32, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // The previous case replaced these operands with addresses, so the indices are written
        // again. The third command is never patched and keeps its index.
        put_image_command(list, 5);
        put_image_command(list + 16, 6);
        drive([&] {
            load_texture_directory();
            uint8_t *top = pool_top();
            load_level_list_textures(list, list + c.length);
            EXPECT_EQ(operand(list), reinterpret_cast<uintptr_t>(top));
            if (c.secondPatched) {
                EXPECT_EQ(operand(list + 16), reinterpret_cast<uintptr_t>(top + 8));
                EXPECT_EQ(pool_top(), top + 10);
            } else {
                // Still the raw index 6, so the command was not patched, and the pool grew by
                // texture 5's eight bytes alone.
                EXPECT_EQ(operand(list + 16), 6u);
                EXPECT_EQ(pool_top(), top + 8);
            }
            EXPECT_EQ(operand(list + 32), 6u);
        });
    }
}

TEST_F(TextureLoad, RefusedLoads)
{
    add(2, {0x3F, 0x41}, 3);
    install_image();
    // find_loaded_texture only searches what is already loaded; a miss is fatal and does not start
    // a load.
    EXPECT_EXIT(drive([&] {
                    load_texture_directory();
                    find_loaded_texture(77);
                }),
                testing::ExitedWithCode(1), "fatal: texture 77 is not loaded\n");
    EXPECT_EXIT(drive([&] {
                    load_texture_directory();
                    get_texture(4095, nullptr);
                }),
                testing::ExitedWithCode(1), "fatal: texture 4095: past the directory's last row\n");
    EXPECT_EXIT(drive([&] {
                    load_texture_directory();
                    // Textures 100 to 349 fill the 250 table entries and 350 is the one refused.
                    // Their rows are empty, which shows that a texture without texels still uses
                    // an entry.
                    for (uint32_t i = 0; i <= TEXTURE_LOADED_MAX; i++)
                        get_texture(100 + i, nullptr);
                }),
                testing::ExitedWithCode(1), "fatal: texture 350: more than 250 textures loaded in one mode\n");
}

TEST_F(TextureLoad, RefusedDirectoryRows)
{
    // The stored length is row 9's offset minus row 8's, and it is checked apart from the packed
    // length in the row. The first case gives -8, the second 4101, one over the limit. The third
    // has an allowed 4100 stored bytes but states 5000 packed.
    struct Row {
        uint32_t next_offset; // where row 8's stored bytes end (row 9's offset)
        uint16_t packed;
        const char *message;
    } rows[] = {
        {kDataAt - 8, 2, "fatal: texture 8: stored bytes end at \\+0x7FF8, before they start at \\+0x8000\n"},
        {kDataAt + 4101, 2, "fatal: texture 8: 4101 stored bytes \\(at most 4100\\)\n"},
        {kDataAt + 4100, 5000, "fatal: texture 8: a packed length of 5000 bytes \\(at most 4096\\)\n"},
    };
    for (const Row &r : rows) {
        row(8, kDataAt, r.packed, 1);
        row(9, r.next_offset, 0, 0);
        install_image();
        EXPECT_EXIT(drive([&] {
                        load_texture_directory();
                        get_texture(8, nullptr);
                    }),
                    testing::ExitedWithCode(1), r.message);
    }
    // 4100 stored bytes and a packed length of 4096 load.
    row(8, kDataAt, 4096, 0);
    // Both values sit exactly on their limits. The pool then grows by the 4096 decoded bytes, not
    // by the 4100 stored ones.
    row(9, kDataAt + 4100, 0, 0);
    install_image();
    drive([&] {
        load_texture_directory();
        uint8_t *top = pool_top();
        get_texture(8, nullptr);
        EXPECT_EQ(pool_top(), top + 4096);
    });
}

// ---- Animated textures: bindings, load slots and the per-frame patches ----

// A model whose area is the given commands, placed as an instance.
struct alignas(16) AnimatedModel {
    // The list positions in head are offsets from the start of this struct, so the header and the
    // commands have to stay in one object.
    VehicleModel head;
    uint8_t pad[4];
    GfxCommand area[6];
};

// The first record with the wanted blending, one texture a key and at least min_keys keys, or
// null. Callers assert on the result because it depends on the game's own table.
const TextureAnimationRecord *first_record(bool blend, uint32_t min_keys)
{
    for (const TextureAnimationRecord &r : textureAnimationRecords)
        if ((r.blend != 0) == blend && r.texturesPerKey == 1 && r.keyCount >= min_keys)
            return &r;
    return nullptr;
}

uint16_t texture_of_key(const TextureAnimationRecord *r, uint32_t key)
{
    // values holds one rate for each key, then the texture indices key by key. With 4 keys and one
    // texture a key, key 2's texture is values[4 + 2]; with two textures a key its first is
    // values[4 + 4].
    return r->values[r->keyCount + key * r->texturesPerKey];
}

// Finds the playback slot by the identity of its record; null if no slot plays it.
AnimationSlot *slot_of(const TextureAnimationRecord *r)
{
    for (AnimationSlot &slot : textureAnims.slots)
        if (slot.data == r)
            return &slot;
    return nullptr;
}

// Adds a small model with animated commands to the ROM fixture. A test calls place() to bind and
// register it, sets its slot's state to 1, then calls step() inside drive(). The global lists keep
// pointers into this object, so they are reset before it goes away.
class TextureAnimation : public TextureLoad {
protected:
    AnimatedModel model{};
    MoveableGeometry *instance = nullptr;

    // The animation lists and the instance point at this fixture's model.
    void TearDown() override
    {
        reset_animation_lists();
        models_reset();
        TextureLoad::TearDown();
    }

    // The area: the record's first texture named twice, a pipe sync, a
    // primitive colour, the end. Every texture of every key is in the
    // directory, added in index order (an add empties the rows after it).
    void place(const TextureAnimationRecord *r)
    {
        std::vector<std::pair<uint16_t, uint8_t>> textures;
        for (uint32_t k = 0; k < r->keyCount; k++)
            for (uint32_t t = 0; t < r->texturesPerKey; t++)
                textures.push_back({r->values[r->keyCount + k * r->texturesPerKey + t], uint8_t(0x10 + k)});
        // Sorting puts the pairs in the rising order that add() needs. The first token byte
        // depends on the key, so keys can be told apart by their texels: key 0's token 0x1040
        // decodes to 20 80, key 1's 0x1140 to 22 80.
        std::sort(textures.begin(), textures.end());
        for (const auto &[index, token] : textures)
            add(index, {token, 0x40}, 1);
        install_image();
        const uint32_t area = offsetof(AnimatedModel, area);
        model.head.listArea = model.head.entries[0] = area;
        model.head.listAreaEnd = area + sizeof model.area;
        // The other entries point at the end command, leaving entry 0 as the one list with
        // content.
        for (int i = 1; i < 9; i++)
            model.head.entries[i] = area + 16 * 4;
        model.head.extraList = area + 16 * 4;
        const uint16_t first = texture_of_key(r, 0);
        model.area[0] = {0xFD10001F, first};
        model.area[1] = {0xFD10001F, first};
        model.area[2] = {0xE7000000, 0};
        model.area[3] = {0xFA000000, 0x11223344};
        model.area[4] = {0xB8000000, 0};
        model.area[5] = {0, 0};
        // Old bindings go first, so that bindingCount counts this placement alone even when a test
        // places twice.
        reset_animation_lists();
        bind_animated_objects(reinterpret_cast<uint8_t *>(model.area),
                              reinterpret_cast<uint8_t *>(model.area + 6), r->kind);
        models_reset();
        // No blur copy: the area is one list, not the three a copy takes.
        const uint32_t kind = levelKind;
        // levelKind is global, so it is changed just for the registration and put back after it.
        levelKind = 1;
        instance = register_model_instance(r->kind, 0, nullptr, nullptr, &model.head);
        levelKind = kind;
    }

    // Address of the buffer in use for a texture, or 0 when no load slot holds it. It does not
    // look at the slot's owner.
    static uint64_t buffer_of(uint16_t index)
    {
        for (const TextureLoadSlot &s : textureAnims.loadSlots)
            if (s.inUse && s.index == index)
                return reinterpret_cast<uintptr_t>(s.buffer);
        return 0;
    }

    // One frame of animation. The queue is reset first, so texture_dma_count() afterwards tells
    // how many transfers this step alone started; the loads are then taken so that the buffers
    // hold texels. The caller sets frameParity beforehand to choose which list is patched.
    void step()
    {
        reset_texture_decode_queue();
        nextdma = 0;
        update_texture_animations();
        take_texture_loads();
    }
};

TEST_F(TextureAnimation, TheResetRebuildsOneStoppedSlotPerRecordAndTheEnd)
{
    install_image();
    reset_animation_lists();
    for (int i = 0; i < TEXTURE_ANIMATION_RECORDS; i++) {
        EXPECT_EQ(textureAnims.slots[i].data, &textureAnimationRecords[i]);
        EXPECT_EQ(textureAnims.slots[i].state, 0);
        EXPECT_EQ(textureAnims.slots[i].keyIndex, 0);
    }
    // The slots follow the records' order, and one more slot after the last record carries the end
    // mark.
    EXPECT_EQ(textureAnims.slots[TEXTURE_ANIMATION_RECORDS].data, ANIMATION_SLOT_END);
    EXPECT_EQ(textureAnims.bindingCount, 0u);
}

TEST_F(TextureAnimation, EveryTextureOfTheKeyIsLoaded)
{
    // first_record cannot serve here, as it accepts one texture a key only.
    const TextureAnimationRecord *r = nullptr;
    for (const TextureAnimationRecord &candidate : textureAnimationRecords)
        if (!r && candidate.texturesPerKey >= 2 && !candidate.blend)
            r = &candidate;
    if (!r)
        GTEST_SKIP() << "no record shows two textures a key";
    place(r);
    AnimationSlot *slot = slot_of(r);
    ASSERT_NE(slot, nullptr);
    // The reset leaves slots stopped at state 0; a stopped slot has to be set running before a
    // step shows anything.
    slot->state = 1;
    drive([&] {
        load_texture_directory();
        frameParity = 1;
        step();
        EXPECT_EQ(texture_dma_count(), r->texturesPerKey);
        for (uint32_t t = 0; t < r->texturesPerKey; t++)
            EXPECT_NE(buffer_of(r->values[r->keyCount + t]), 0u) << t;
    });
}

TEST_F(TextureAnimation, OnlyTheLoadedKindsRecordsAreBound)
{
    // A kind no record names: a command naming another record's first
    // texture binds nothing.
    const TextureAnimationRecord *r = first_record(false, 2);
    ASSERT_NE(r, nullptr);
    int32_t stranger = 0;
    // Tries kinds from 0 upwards. The break skips the increment, so stranger is left at the first
    // number that no record uses.
    for (bool named = true; named; stranger++) {
        named = false;
        for (const TextureAnimationRecord &other : textureAnimationRecords)
            named = named || other.kind == stranger;
        if (!named)
            break;
    }
    GfxCommand area[2] = {{0xFD10001F, texture_of_key(r, 0)}, {0xB8000000, 0}};
    reset_animation_lists();
    bind_animated_objects(reinterpret_cast<uint8_t *>(area), reinterpret_cast<uint8_t *>(area + 2), stranger);
    EXPECT_EQ(textureAnims.bindingCount, 0u);
    // The same commands with the record's own kind do bind, so the zero above came from the kind
    // and not from the commands. At least one is asked for, since other records of that kind may
    // name the same texture.
    bind_animated_objects(reinterpret_cast<uint8_t *>(area), reinterpret_cast<uint8_t *>(area + 2), r->kind);
    EXPECT_GE(textureAnims.bindingCount, 1u);
}

TEST_F(TextureAnimation, ABlendedRecordPatchesBothCommandsAndTheWeightOnThisParitysList)
{
    const TextureAnimationRecord *r = first_record(true, 2);
    ASSERT_NE(r, nullptr);
    place(r);
    // One binding for each image command, with its byte offset in the area: 0 and 16.
    ASSERT_EQ(textureAnims.bindingCount, 2u);
    EXPECT_EQ(textureAnims.bindings[0].offset, 0u);
    EXPECT_EQ(textureAnims.bindings[1].offset, 16u);
    AnimationSlot *slot = slot_of(r);
    ASSERT_NE(slot, nullptr);
    slot->state = 1;
    slot->phase = 0.25f;
    // The list used on parity 0; on parity 1 the model's own area is patched.
    GfxCommand *copy = instance->listCopies[0];
    drive([&] {
        load_texture_directory();
        frameParity = 1;
        step();
        EXPECT_EQ(texture_dma_count(), 2u);
        EXPECT_EQ(model.area[0].w1, buffer_of(texture_of_key(r, 0)));
        // While blending, the second command shows the following key's texture, so the two
        // commands hold both ends of the segment.
        EXPECT_EQ(model.area[1].w1, buffer_of(texture_of_key(r, 1)));
        EXPECT_NE(model.area[0].w1, model.area[1].w1);
        EXPECT_EQ(model.area[3].w0, 0xFA000000u | 64u); // round(0.25 x 255)
        EXPECT_EQ(copy[0].w1, texture_of_key(r, 0));  // the other parity's list is untouched
        EXPECT_EQ(copy[3].w0, 0xFA000000u);
        const uint8_t first[2] = {0x20, 0x80};       // token 0x1040 decoded
        EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t *>(model.area[0].w1), first, 2), 0);
        // Now the copy is patched. Phase 1 gives the full weight, 1.0 x 255 = 255.
        frameParity = 0;
        slot->phase = 1.0f;
        step();
        EXPECT_EQ(texture_dma_count(), 0u); // both textures held
        EXPECT_EQ(copy[0].w1, model.area[0].w1);
        EXPECT_EQ(copy[1].w1, model.area[1].w1);
        EXPECT_EQ(copy[3].w0, 0xFA000000u | 255u);
    });
}

TEST_F(TextureAnimation, SlotsIdleForTwoStepsAreFreedAndAFullSetKeepsTheBuffer)
{
    // Three keys are needed: key 0 is left to go idle, key 1 replaces it, and key 2 is the one
    // that finds no room.
    const TextureAnimationRecord *r = first_record(false, 3);
    ASSERT_NE(r, nullptr);
    place(r);
    AnimationSlot *slot = slot_of(r);
    slot->state = 1;
    drive([&] {
        load_texture_directory();
        frameParity = 1;
        slot->keyIndex = 0;
        step();
        const uint64_t key0 = buffer_of(texture_of_key(r, 0));
        EXPECT_NE(key0, 0u);
        EXPECT_EQ(model.area[0].w1, key0);
        EXPECT_EQ(model.area[1].w1, key0) << "both bound commands show the key's texture";
        slot->keyIndex = 1;
        step(); // key 0's slot idle once: kept
        EXPECT_EQ(buffer_of(texture_of_key(r, 0)), key0);
        EXPECT_EQ(model.area[0].w1, buffer_of(texture_of_key(r, 1)));
        step(); // idle twice: freed
        EXPECT_EQ(buffer_of(texture_of_key(r, 0)), 0u);
        EXPECT_NE(buffer_of(texture_of_key(r, 1)), 0u);
        // Every slot taken by another owner: the command keeps its buffer.
        const uint64_t shown = model.area[0].w1;
        // The owner is any record other than r, so none of these slots counts as r's own.
        for (TextureLoadSlot &s : textureAnims.loadSlots)
            s = {&textureAnimationRecords[0] == r ? &textureAnimationRecords[1] : &textureAnimationRecords[0],
                 0, 1, 0, {}};
        slot->keyIndex = 2;
        step();
        // With no free slot nothing is transferred and the operand stays as it was, so the command
        // goes on naming the buffer last shown.
        EXPECT_EQ(texture_dma_count(), 0u);
        EXPECT_EQ(model.area[0].w1, shown);
    });
}

} // namespace

namespace {

// A step counts idle steps only on its own record's load slots: another
// record's slot in use is left as it was.
TEST_F(TextureAnimation, AStepLeavesOtherRecordsLoadSlotsAlone)
{
    const TextureAnimationRecord *r = first_record(false, 3);
    ASSERT_NE(r, nullptr);
    const TextureAnimationRecord *other =
        &textureAnimationRecords[0] == r ? &textureAnimationRecords[1] : &textureAnimationRecords[0];
    place(r);
    AnimationSlot *slot = slot_of(r);
    slot->state = 1;
    drive([&] {
        load_texture_directory();
        frameParity = 1;
        // Marked in use by hand for another record, without a real load.
        TextureLoadSlot &foreign = textureAnims.loadSlots[std::size(textureAnims.loadSlots) - 1];
        foreign.owner = other;
        foreign.index = 0;
        foreign.inUse = 1;
        foreign.idle = 0;
        slot->keyIndex = 1;
        step();
        EXPECT_EQ(model.area[0].w1, buffer_of(texture_of_key(r, 1)));
        // Two steps are enough to free an idle slot of the record's own, so a wrongly counted
        // foreign slot would be changed by now.
        step();
        EXPECT_EQ(foreign.inUse, 1);
        EXPECT_EQ(foreign.idle, 0);
    });
}

} // namespace

// The blend weight rounds as the game converts: ties go to the even value.
TEST_F(TextureAnimation, TheBlendWeightRoundsTiesToEven)
{
    const TextureAnimationRecord *r = first_record(true, 2);
    ASSERT_NE(r, nullptr);
    place(r);
    AnimationSlot *slot = slot_of(r);
    ASSERT_NE(slot, nullptr);
    slot->state = 1;
    // Times 255 in float these give 76.5, 178.5, 127.5, 63.75 and 229.5. The four ties go to 76,
    // 178, 128 and 230, whereas rounding halves up would give 77 and 179. 0.25 is no tie and goes
    // to the nearest value, 64.
    const struct {
        float phase;
        uint32_t weight;
    } rows[] = {{0.3f, 76}, {0.7f, 178}, {0.5f, 128}, {0.25f, 64}, {0.9f, 230}};
    drive([&] {
        load_texture_directory();
        frameParity = 1;
        for (const auto &row : rows) {
            // A step may move the slot on, so the key and the phase are set again for each row.
            slot->keyIndex = 0;
            slot->phase = row.phase;
            step();
            EXPECT_EQ(model.area[3].w0, 0xFA000000u | row.weight) << row.phase;
        }
    });
}

namespace {

// A record stepped past its last segment (S = K - 1 segments, from key
// K - 2 at phase 0.999): bouncing for ever it turns back at key K - 2 with
// phase 1, still running; with one loop to play it stops there. The
// shown texture is that key's.
TEST_F(TextureAnimation, ASlotRunPastItsLastKeyTurnsOrStopsAtTheKeyBefore)
{
    const TextureAnimationRecord *r = first_record(false, 3);
    ASSERT_NE(r, nullptr);
    // The key where the last segment starts: with 4 keys the segments are 0-1, 1-2 and 2-3, so
    // this is key 2.
    const uint32_t last = r->keyCount - 2;
    ASSERT_NE(r->values[last], 0) << "the key's rate moves the phase";
    // Loop count 0xFFFF with end mode 1 is the endless bounce: still running, direction turned to
    // 1. Loop count 1 with end mode 0 stops, with state 0 and the direction unchanged.
    const struct {
        uint16_t loopCount;
        uint8_t endMode;
        uint8_t state, direction;
    } rows[] = {{0xFFFF, 1, 1, 1}, {1, 0, 0, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.loopCount);
        // Placing again adds the textures once more further along in the image, and their rows
        // then point at the new bytes.
        place(r);
        AnimationSlot *slot = slot_of(r);
        ASSERT_NE(slot, nullptr);
        drive([&] {
            load_texture_directory();
            frameParity = 1;
            slot->state = 1;
            // Fast enough for a single step to carry the phase from 0.999 past 1.
            slot->speed = 100;
            slot->endMode = row.endMode;
            slot->direction = 0;
            slot->loopCount = row.loopCount;
            slot->loopsDone = 0;
            slot->keyIndex = (uint8_t)last;
            slot->phase = 0.999f;
            step();
            EXPECT_EQ(slot->keyIndex, last);
            EXPECT_EQ(slot->state, row.state);
            EXPECT_EQ(slot->direction, row.direction);
            // The overshoot is dropped: the phase is exactly 1, the far end of the last segment,
            // and the key index does not move on.
            EXPECT_EQ(slot->phase, 1.0f);
            EXPECT_NE(buffer_of(texture_of_key(r, last)), 0u);
            EXPECT_EQ(model.area[0].w1, buffer_of(texture_of_key(r, last)));
        });
        reset_animation_lists();
        models_reset();
    }
}

} // namespace
