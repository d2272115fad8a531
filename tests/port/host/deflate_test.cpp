#include "port/host/deflate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> compress(const std::string &text, int level)
{
    size_t length = 12345;
    uint8_t *out = deflate_buffer(reinterpret_cast<const uint8_t *>(text.data()), text.size(), level, &length);
    EXPECT_NE(out, nullptr);
    std::vector<uint8_t> result(out, out + length);
    std::free(out);
    return result;
}

std::vector<uint8_t> hex(const char *digits)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; digits[i] && digits[i + 1]; i += 2) out.push_back(uint8_t(std::stoul(std::string(digits + i, 2), nullptr, 16)));
    return out;
}

TEST(Deflate, KnownVectorsGiveTheFixedCodeBlockAndTrailer)
{
    struct Case {
        const char *input;
        int level;
        const char *expect;
    };
    const Case cases[] = {
        {"abc", 6, "4b4c4a0600" "c2412435" "03000000"},
        {"abc", 1, "4b4c4a0600" "c2412435" "03000000"},
        {"abc", 9, "4b4c4a0600" "c2412435" "03000000"},
        {"", 1, "0300" "00000000" "00000000"},
        {"", 4, "0300" "00000000" "00000000"},
        {"", 6, "0300" "00000000" "00000000"},
        {"", 9, "0300" "00000000" "00000000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compress(c.input, c.level), hex(c.expect)) << '"' << c.input << "\" at level " << c.level;
    }
}

TEST(Deflate, LevelsOutsideOneToNineGiveNothing)
{
    const uint8_t data[] = {1, 2, 3};
    for (int level : {-1, 0, 10, 11, 100}) {
        size_t length = 99;
        EXPECT_EQ(deflate_buffer(data, sizeof data, level, &length), nullptr) << level;
        EXPECT_EQ(length, 0u) << level;
    }
}

// Appending gives deflate_buffer's bytes after what the vector held; a bad
// level leaves it as it was.
TEST(Deflate, AppendAddsTheSameBytesAfterTheOldOnes)
{
    std::string text;
    for (int i = 0; i < 70000; i++) text += char('a' + (i * 7 + i / 13) % 26);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(text.data());
    for (int level : {1, 6, 9}) {
        std::vector<uint8_t> out = {0xAA, 0xBB};
        ASSERT_TRUE(deflate_append(data, text.size(), level, out)) << level;
        std::vector<uint8_t> expect = {0xAA, 0xBB};
        std::vector<uint8_t> alone = compress(text, level);
        expect.insert(expect.end(), alone.begin(), alone.end());
        EXPECT_EQ(out, expect) << level;
    }
    for (int level : {0, 10}) {
        std::vector<uint8_t> out = {0xAA};
        EXPECT_FALSE(deflate_append(data, text.size(), level, out)) << level;
        EXPECT_EQ(out, std::vector<uint8_t>{0xAA}) << level;
    }
}

TEST(Deflate, Crc32IsTheIeeeCheckValue)
{
    const char *check = "123456789";
    EXPECT_EQ(deflate_crc32(0, reinterpret_cast<const uint8_t *>(check), 9), 0xCBF43926u);
    uint32_t split = deflate_crc32(deflate_crc32(0, reinterpret_cast<const uint8_t *>(check), 4),
                                   reinterpret_cast<const uint8_t *>(check) + 4, 5);
    EXPECT_EQ(split, 0xCBF43926u);
    EXPECT_EQ(deflate_crc32(0, nullptr, 0), 0u);
}

// Lengths either side of the wide path's 64-byte start and 16-byte steps, at
// an aligned and an odd offset, on bytes (i * 131 + 7) mod 256. Expected
// values from Python's zlib.crc32.
TEST(Deflate, Crc32OfEveryLengthAndOffsetAroundTheWidePath)
{
    struct Row {
        size_t offset;
        size_t length;
        uint32_t crc;
    };
    const Row rows[] = {
        {0, 15, 0xA4762116u},   {0, 16, 0xEA7E5B68u},   {0, 63, 0x337301C0u},   {0, 64, 0x38E4DBB5u},
        {0, 65, 0x6C311B46u},   {0, 79, 0x118A99CBu},   {0, 80, 0x89CDCB09u},   {0, 127, 0x8276C596u},
        {0, 128, 0xCC816B20u},  {0, 129, 0x9A7C58ADu},  {0, 1000, 0x1ED57BB9u}, {0, 4097, 0xB57C5010u},
        {3, 15, 0x7BFBFBD2u},   {3, 16, 0xE2CCEB9Fu},   {3, 63, 0xD9EF175Du},   {3, 64, 0x22D493DEu},
        {3, 65, 0xD8209539u},   {3, 79, 0xC17BA167u},   {3, 80, 0xC219EE76u},   {3, 127, 0x891A4955u},
        {3, 128, 0x5A83AF22u},  {3, 129, 0x1A8F3DA2u},  {3, 1000, 0x3B3432F4u}, {3, 4097, 0xFAE1409Du},
    };
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 131 + 7);
    for (const Row &row : rows) {
        const uint8_t *start = data.data() + row.offset;
        EXPECT_EQ(deflate_crc32(0, start, row.length), row.crc) << row.offset << "+" << row.length;
        // Continued from a first piece that leaves the rest unaligned.
        size_t first = row.length / 3;
        EXPECT_EQ(deflate_crc32(deflate_crc32(0, start, first), start + first, row.length - first), row.crc)
            << row.offset << "+" << row.length << " split at " << first;
    }
}

TEST(Deflate, IncompressibleInputIsOneStoredBlock)
{
    std::string data(1000, '\0');
    uint32_t x = 12345;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 23);
    }
    for (int level : {1, 6, 9}) {
        std::vector<uint8_t> out = compress(data, level);
        ASSERT_EQ(out.size(), 5 + data.size() + 8) << level;
        // Final bit, type 00, then LEN 1000 and its complement.
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), hex("01e80317fc")) << level;
        EXPECT_EQ(std::memcmp(out.data() + 5, data.data(), data.size()), 0) << level;
        EXPECT_EQ(std::vector<uint8_t>(out.end() - 4, out.end()), hex("e8030000")) << level;
    }
}

TEST(Deflate, CallsStartCleanAndTheTestSwitchOnlyMattersAtTheWindowsEnd)
{
    std::string text;
    for (int i = 0; text.size() < 70000; i++) text += "block " + std::to_string(i % 97) + " of rubble; ";
    std::vector<uint8_t> first = compress(text, 6);
    compress("something else entirely", 9);
    EXPECT_EQ(compress(text, 6), first);
    // Short inputs never reach the window's last bytes: the switch changes nothing.
    std::string small = text.substr(0, 5000);
    std::vector<uint8_t> plain = compress(small, 6);
    deflate_set_later_gzip(true);
    std::vector<uint8_t> later = compress(small, 6);
    deflate_set_later_gzip(false);
    EXPECT_EQ(plain, later);
}

// Streaming hands over deflate_buffer's bytes in order, in pieces of at most
// the 16 KB output buffer; a bad level writes nothing.
TEST(Deflate, StreamHandsOverTheSameBytesInBufferSizedPieces)
{
    std::string text;
    uint32_t seed = 1;
    for (int i = 0; i < 100000; i++) {
        seed = seed * 1103515245u + 12345u;
        text += char(seed >> 16);
    }
    const uint8_t *data = reinterpret_cast<const uint8_t *>(text.data());
    struct Pieces {
        std::vector<uint8_t> bytes;
        std::vector<size_t> sizes;
    };
    auto take = [](void *context, const uint8_t *bytes, size_t length) {
        auto *p = static_cast<Pieces *>(context);
        p->bytes.insert(p->bytes.end(), bytes, bytes + length);
        p->sizes.push_back(length);
    };
    for (int level : {1, 6, 9}) {
        Pieces pieces;
        ASSERT_TRUE(deflate_stream(data, text.size(), level, take, &pieces)) << level;
        EXPECT_EQ(pieces.bytes, compress(text, level)) << level;
        EXPECT_GE(pieces.sizes.size(), 7u) << level;
        for (size_t size : pieces.sizes) EXPECT_LE(size, 16384u) << level;
    }
    for (int level : {0, 10}) {
        Pieces pieces;
        EXPECT_FALSE(deflate_stream(data, text.size(), level, take, &pieces)) << level;
        EXPECT_TRUE(pieces.sizes.empty()) << level;
    }
}

// A reader's input gives deflate_buffer's bytes however the reader splits
// it: text runs and random runs (stored blocks) across several window
// slides; a bad level reads nothing.
TEST(Deflate, StreamFromAReaderGivesTheBufferBytes)
{
    std::string text;
    uint32_t seed = 7;
    while (text.size() < 230001) {
        seed = seed * 1103515245u + 12345u;
        if ((text.size() / 40000) % 2 == 0) {
            text += "wall " + std::to_string(seed % 97) + (seed % 5 ? " brick\n" : " crane ");
        } else {
            text += char(seed >> 16);
        }
    }
    text.resize(230001);
    struct Reader {
        const std::string *text;
        size_t pos;
        size_t piece;  // 0: all that is asked
        size_t calls;
    };
    auto read = [](void *context, uint8_t *data, size_t length) {
        auto *r = static_cast<Reader *>(context);
        r->calls++;
        size_t n = r->text->size() - r->pos;
        if (n > length) n = length;
        if (r->piece && n > r->piece) n = r->piece;
        std::memcpy(data, r->text->data() + r->pos, n);
        r->pos += n;
        return n;
    };
    auto take = [](void *context, const uint8_t *bytes, size_t length) {
        auto *out = static_cast<std::vector<uint8_t> *>(context);
        out->insert(out->end(), bytes, bytes + length);
    };
    for (int level : {1, 6, 9}) {
        std::vector<uint8_t> expected = compress(text, level);
        for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(4096), size_t(40000)}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", piece " << piece);
            Reader reader = {&text, 0, piece, 0};
            std::vector<uint8_t> out;
            ASSERT_TRUE(deflate_stream_from(read, &reader, level, take, &out));
            EXPECT_EQ(reader.pos, text.size());
            EXPECT_EQ(out, expected);
        }
    }
    for (int level : {0, 10}) {
        Reader reader = {&text, 0, 0, 0};
        std::vector<uint8_t> out;
        EXPECT_FALSE(deflate_stream_from(read, &reader, level, take, &out)) << level;
        EXPECT_EQ(reader.calls, 0u) << level;
        EXPECT_TRUE(out.empty()) << level;
    }
}

}  // namespace
