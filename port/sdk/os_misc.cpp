/*
 * Holds the system values that osInitialize sets and answers the calls with little to do on a
 * host. The four globals read 0 until osInitialize runs, while the interrupt mask is kept by the
 * host functions.
 */
#include "port/sdk/os.h"

#include "port/host/n64.h"

namespace {

constexpr int32_t kTvTypeNtsc = 1;
constexpr uint32_t kRomBase = 0xB0000000;
constexpr int32_t kResetTypeCold = 0;
constexpr uint32_t kMemSize = 0x400000;

} // namespace

int32_t osTvType;
uint32_t osRomBase;
int32_t osResetType;
uint32_t osMemSize;

void osInitialize()
{
    osTvType = kTvTypeNtsc;
    osRomBase = kRomBase;
    osResetType = kResetTypeCold;
    osMemSize = kMemSize;
}

uint32_t osSetIntMask(uint32_t mask)
{
    return n64_set_int_mask(mask);
}

uint32_t get_int_mask()
{
    return n64_get_int_mask();
}

void osWritebackDCache(void *address, int32_t size)
{
    (void)address;
    (void)size;
}

void osWritebackDCacheAll() {}

void osInvalDCache(void *address, int32_t size)
{
    (void)address;
    (void)size;
}

void osInvalICache(void *address, int32_t size)
{
    (void)address;
    (void)size;
}

void *osVirtualToPhysical(void *address)
{
    return address;
}

void *physical_to_virtual(void *address)
{
    return address;
}

uint32_t get_mem_size()
{
    // Returns the constant rather than osMemSize, so the answer is right even before osInitialize.
    return kMemSize;
}
