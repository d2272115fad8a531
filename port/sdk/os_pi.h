// The SDK's PI calls: cartridge DMA from the ROM image. No PI manager thread
// exists; a read copies at once and its completion message comes later.
#pragma once

#include "port/sdk/os.h"

#include <cstdint>

// A PI request (native layout).
struct DmaRequest {
    uint16_t type; // 11
    uint8_t pri;
    uint8_t status; // not written
    MessageQueue *retQueue;
    void *dramAddr;
    uint32_t devAddr;
    uint32_t size;
};

enum {
    OS_READ = 0,
    OS_WRITE = 1,
};

// Creates the command queue and keeps it; the priority is not used.
void osCreatePiManager(int32_t priority, MessageQueue *queue, OSMesg *messages, int32_t count);
MessageQueue *osPiGetCmdQueue();

// A read copies at once; the request comes back on the queue (when given)
// size / 8 + 1 counts after the previous DMA's completion or now, whichever
// is later. Writes are logged and ignored. Returns 0.
int32_t osPiStartDma(DmaRequest *request, int32_t priority, int32_t direction, uint32_t device_address,
                     void *memory_address, uint32_t size, MessageQueue *queue);

// At once, without a message; writes are ignored. Returns 0.
int32_t osPiRawStartDma(int32_t direction, uint32_t device_address, void *memory_address, uint32_t size);

// *out = the ROM word at the device address. Returns 0.
int32_t osPiRawReadIo(uint32_t device_address, uint32_t *out);
