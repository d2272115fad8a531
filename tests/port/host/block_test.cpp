#include "port/host/block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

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
        {0, false}, {1, false}, {4096, false}, {huge - 1, false}, {huge, true}, {2 * huge + 3, true},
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
            free(plain);
        }
        free(block);
    }
    // glibc's starting values.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

} // namespace
