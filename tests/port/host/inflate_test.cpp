/*
 * Tests a gzip member decoder on members built in memory, some well formed and some damaged. Each
 * test passes its bytes through one helper, which returns the decoded length or -1, the output
 * text and the member length the decoder reported. The tests then check three things: which inputs
 * are refused, that output stays within the given capacity, and that the reported length leads to
 * the next member.
 */
#include "port/host/inflate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/inflate_cases.h"

namespace {

// Runs the decoder on exact-size copies of the input and the output room.
struct HostRun {
    int64_t n;
    size_t member = 0;
    std::string out;
};

HostRun run_host(const std::vector<uint8_t> &data, size_t capacity)
{
    // A vector may own spare room past its end, so the input is copied to an allocation of exactly
    // its size; a memory checker can then catch a read one byte too far.
    std::unique_ptr<uint8_t[]> input(new uint8_t[data.size()]);
    std::copy(data.begin(), data.end(), input.get());
    std::unique_ptr<uint8_t[]> output(new uint8_t[capacity ? capacity : 1]);
    HostRun r;
    r.n = inflate_gzip_member(input.get(), data.size(), output.get(), capacity, &r.member);
    // A result of 0 or -1 leaves out empty, so n is what tells an empty member from a refused one.
    if (r.n > 0) r.out.assign(reinterpret_cast<char *>(output.get()), size_t(r.n));
    return r;
}

TEST(InflateGzipTest, DecodesOrRefusesEachHandMadeMember)
{
    for (const InflateCase &c : inflate_cases()) {
        SCOPED_TRACE(c.name);
        HostRun r = run_host(c.member, 4096);
        if (c.host_ok) {
            EXPECT_EQ(r.n, int64_t(c.expected.size()));
            EXPECT_EQ(r.out, c.expected);
            // The reported length counts the whole trailer even where the input ends inside it, so
            // it can exceed the bytes supplied.
            EXPECT_EQ(r.member, c.member.size() + c.trailer_cut);
        } else {
            EXPECT_EQ(r.n, -1);
        }
    }
}

TEST(InflateGzipTest, CapacityIsABound)
{
    const struct {
        // Two literals and a five-byte copy make 7 bytes: capacity 7 just fits, 6 is refused.
        std::vector<uint8_t> member;
        size_t capacity;
        int64_t result;
    } cases[] = {
        {fixed_member({'a', 'b', LENGTH5, DIST2, 256}), 7, 7},
        {fixed_member({'a', 'b', LENGTH5, DIST2, 256}), 6, -1},
        {fixed_member({'a', 'b', 'c', 256}), 3, 3},
        {fixed_member({'a', 'b', 'c', 256}), 2, -1},
        {fixed_member({256}), 0, 0},
        {fixed_member({'a', 256}), 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        EXPECT_EQ(run_host(c.member, c.capacity).n, c.result);
    }
}

TEST(InflateGzipTest, HeaderAndLengthChecks)
{
    std::vector<uint8_t> valid = fixed_member({'o', 'k', 256});
    // The body is 3 block header bits, two 8-bit literals and a 7-bit end code: 26 bits, so 4
    // bytes between header and trailer.
    ASSERT_EQ(valid.size(), 10u + 4u + 8u);
    const struct {
        const char *name;
        size_t offset;   // byte changed (or the new length when cut)
        int value;       // -1: cut the member to offset bytes
        int64_t result;
    } cases[] = {
        {"as made", 0, 0x1F, 2},
        {"wrong first magic byte", 0, 0x1E, -1},
        {"wrong second magic byte", 1, 0x8C, -1},
        {"method 7", 2, 7, -1},
        {"a wrong CRC-32 is not compared", 14, 0xFF, 2},
        {"a wrong size is not compared", 21, 0xFF, 2},
        {"17 bytes", 17, -1, -1},
        {"trailer one byte short still decodes", 21, -1, 2},
        {"trailer cut to 4 bytes (18 in all) still decodes", 18, -1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> member = valid;
        if (c.value < 0) member.resize(c.offset);
        else member[c.offset] = uint8_t(c.value);
        HostRun r = run_host(member, 16);
        EXPECT_EQ(r.n, c.result);
        if (r.n >= 0) {
            EXPECT_EQ(r.out, "ok");
            EXPECT_EQ(r.member, valid.size());
        }
    }
}

TEST(InflateGzipTest, MemberLengthIsTheOffsetOfTheNextMember)
{
    DeflateWriter stored;
    stored.stored(true, {'s', 'e', 'c', 'o', 'n', 'd'}, 0);
    std::vector<uint8_t> first = fixed_member({'f', 'i', 'r', 's', 't', 256});
    std::vector<uint8_t> both = first;
    std::vector<uint8_t> second = stored.member();
    both.insert(both.end(), second.begin(), second.end());

    HostRun r = run_host(both, 64);
    EXPECT_EQ(r.out, "first");
    // Must hold before going on, since the next call uses this length as an offset into both.
    ASSERT_EQ(r.member, first.size());
    r = run_host(std::vector<uint8_t>(both.begin() + long(r.member), both.end()), 64);
    EXPECT_EQ(r.out, "second");
    EXPECT_EQ(r.member, second.size());
}

}  // namespace
