#include "port/host/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// The published FIPS 180 example digests.
TEST(Sha1, PublishedExamples)
{
    struct Case {
        std::string message;
        const char *digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case &c : cases) {
        char out[41];
        sha1_hex(c.message.data(), c.message.size(), out);
        EXPECT_STREQ(out, c.digest) << "message of " << c.message.size() << " bytes";
    }
}

// The SHA instructions (where the processor has them) and the portable core
// agree on every length around the block and padding boundaries, on the
// published examples, and on a long message.
TEST(Sha1, BothCoresGiveTheSameDigests)
{
    std::string message;
    uint32_t x = 0x9E3779B9;
    for (int i = 0; i < 70000; i++) {
        x = x * 1664525u + 1013904223u;
        message.push_back((char)(x >> 24));
    }
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; n++)
        lengths.push_back(n);
    for (size_t n : {4095, 4096, 4097, 65536, 70000})
        lengths.push_back(n);
    const bool shani = sha1_use_shani(1);
    for (size_t n : lengths) {
        char portable[41], chosen[41];
        sha1_use_shani(0);
        sha1_hex(message.data(), n, portable);
        sha1_use_shani(1);
        sha1_hex(message.data(), n, chosen);
        ASSERT_STREQ(chosen, portable) << n << " bytes";
    }
    char abc[41];
    sha1_hex("abc", 3, abc);
    EXPECT_STREQ(abc, "a9993e364706816aba3e25717850c26c9cd0d89d");
    if (!shani)
        GTEST_SKIP() << "the processor has no SHA instructions: only the portable core ran";
}

// The compression step one block at a time (the schedule it makes ahead of
// each block must not reach past that block): a million 'a' is 15625 whole
// blocks, then the padding block with the length in bits.
TEST(Sha1, OneBlockAtATimeGivesThePublishedDigest)
{
    const std::string block(64, 'a');
    uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (int i = 0; i < 15625; i++)
        sha1_block(state, reinterpret_cast<const uint8_t *>(block.data()));
    uint8_t padding[64] = {0x80};
    const uint64_t bits = 8000000;
    for (int i = 0; i < 8; i++)
        padding[63 - i] = (uint8_t)(bits >> (8 * i));
    sha1_block(state, padding);
    char out[41];
    for (int i = 0; i < 5; i++)
        snprintf(out + 8 * i, 9, "%08x", state[i]);
    EXPECT_STREQ(out, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}
