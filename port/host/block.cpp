/*
 * Takes requests under 2 MB from the ordinary heap and larger ones from 2 MB-aligned memory, so
 * free releases either.
 */
#include "port/host/block.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

const uint64_t block_huge_page = 2 * 1024 * 1024;

} // namespace

uint8_t *block_allocate(uint64_t size)
{
    if (size < block_huge_page)
        return static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    // Whole pages only: 3 MB becomes 4 MB.
    uint64_t rounded = (size + block_huge_page - 1) / block_huge_page * block_huge_page;
    void *block = aligned_alloc(block_huge_page, rounded);
    if (block != nullptr)
        madvise(block, rounded, MADV_HUGEPAGE);
    return static_cast<uint8_t *>(block);
}

uint8_t *block_allocate_zeroed(uint64_t size)
{
    if (size < block_huge_page)
        return static_cast<uint8_t *>(calloc(size > 0 ? size : 1, 1));
    uint8_t *block = block_allocate(size);
    // Clearing comes after the madvise, so these first writes can fault in huge pages.
    if (block != nullptr)
        memset(block, 0, size);
    return block;
}
