#include "port/host/block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <malloc.h>

namespace {

// Whether the mapping holding `address` is advised for huge pages ("hg" in
// its VmFlags line in /proc/self/smaps).
bool advised_huge(const void *address)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    uintptr_t at = (uintptr_t)address;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        if (sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find(' '))
            inside = at >= from && at < to;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.find(" hg") != std::string::npos;
    }
    return false;
}

// A zeroed block is zero even where the allocator hands back memory a freed
// block scribbled on; large blocks start on a 2 MB boundary, so that their
// huge pages are whole.
TEST(Block, ZeroedBlocksAreZeroAndLargeOnesStartOnHugePages)
{
    const uint64_t huge = 2 * 1024 * 1024;
    // Large blocks from the heap too, and kept there when freed, so that a
    // freed one is handed out again.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    const struct {
        uint64_t size;
        bool aligned;
    } cases[] = {
        {0, false},    {1, false},         {4096, false},           {huge - 1, false},
        {huge, true},  {huge + 1, true},   {2 * huge + 3, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // Scribbled blocks of the same size, freed: the next may reuse one.
        for (int round = 0; round < 3; round++) {
            uint8_t *dirty = block_allocate(c.size);
            ASSERT_NE(dirty, nullptr);
            memset(dirty, 0xAB, c.size > 0 ? c.size : 1);
            // Kept: a store just before free is otherwise dropped.
            __asm__ volatile("" : : "r"(dirty) : "memory");
            free(dirty);
        }
        uint8_t *block = block_allocate_zeroed(c.size);
        ASSERT_NE(block, nullptr);
        uint64_t nonzero = 0;
        for (uint64_t i = 0; i < c.size; i++)
            nonzero += block[i] != 0;
        EXPECT_EQ(nonzero, 0u);
        if (c.aligned) {
            EXPECT_EQ((uintptr_t)block % huge, 0u);
            uint8_t *plain = block_allocate(c.size);
            ASSERT_NE(plain, nullptr);
            EXPECT_EQ((uintptr_t)plain % huge, 0u);
            // Its last byte too: the block is whole huge pages.
            EXPECT_TRUE(advised_huge(plain + c.size - 1));
            free(plain);
        }
        free(block);
    }
    // glibc's starting values.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

} // namespace
