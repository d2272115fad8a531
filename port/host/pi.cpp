/*
 * Serves cartridge reads by copying from the ROM image at the moment of the request, and models
 * only the time the transfer would take. pi_start_dma puts each completion that has a queue into
 * the ring in pi, stamped with its due count, and the main loop takes the due ones out through
 * pi_deliver_due. Raw DMA and single-word reads go round the ring. pi_create_manager has to run
 * before pi_cmd_queue has a queue to return.
 */
#include "port/host/pi.h"

#include "port/host/host.h"
#include "port/host/n64.h"
#include "port/host/native.h"
#include "port/host/port.h"
#include "port/host/rom.h"
#include "port/host/thread.h"

#include <cstring>

namespace {

constexpr uint16_t kRequestType = 11;
constexpr uint32_t kRingSize = 256;
constexpr uint64_t kNone = ~0ull;

struct Completion {
    uint64_t due;
    MessageQueue *queue;
    // The ring holds the caller's pointer, so the request must stay valid until its message is
    // delivered.
    DmaRequest *request;
};

struct Pi {
    MessageQueue *cmd_queue;
    uint64_t last_completion;
    Completion ring[kRingSize]; // due counts never decrease along the ring
    uint32_t oldest;
    uint32_t held;
};

Pi pi;

void deliver_oldest()
{
    const Completion &entry = pi.ring[pi.oldest];
    pi.oldest = (pi.oldest + 1) % kRingSize;
    pi.held--;
    n64_deliver(entry.queue, reinterpret_cast<uintptr_t>(entry.request));
}

} // namespace

void pi_reset()
{
    pi = Pi{};
}

void pi_copy_from_rom(void *destination, uint32_t address, uint32_t length)
{
    address &= 0x0FFFFFFF;
    if (port_log_level >= 2)
        port_log("pi: rom %06X -> %p (%X)\n", address, destination, length);
    uint8_t *out = static_cast<uint8_t *>(destination);
    uint64_t size = rom_image_size();
    // An address past the image's end leaves nothing available, so the whole destination is zeroed
    // below.
    uint64_t available = address < size ? size - address : 0;
    uint64_t copied = length < available ? length : available;
    if (copied > 0)
        memcpy(out, rom_image() + address, copied);
    if (copied < length)
        memset(out + copied, 0, length - copied);
    native_convert_rom_read(out, address, length);
}

uint32_t pi_read_rom_word(uint32_t address)
{
    address &= 0x0FFFFFFC;
    if ((uint64_t)address + 4 > rom_image_size())
        return 0;
    const uint8_t *p = rom_image() + address;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void pi_create_manager(MessageQueue *queue, OSMesg *messages, int32_t count)
{
    n64_create_queue(queue, messages, count);
    pi.cmd_queue = queue;
}

MessageQueue *pi_cmd_queue()
{
    return pi.cmd_queue;
}

int32_t pi_start_dma(DmaRequest *request, int32_t priority, int32_t direction, uint32_t device_address,
                     void *memory_address, uint32_t size, MessageQueue *queue)
{
    request->type = kRequestType;
    request->pri = static_cast<uint8_t>(priority);
    request->retQueue = queue;
    request->dramAddr = memory_address;
    request->devAddr = device_address;
    request->size = size;
    if (direction == 0)
        pi_copy_from_rom(memory_address, device_address, size);
    else
        port_log("PI write to %08X ignored\n", device_address);

    uint64_t now = host_count();
    // A transfer starts once the one before it has ended. With now at 100, the last completion at
    // 130 and 64 bytes, this one is due at 130 + 8 + 1 = 139. A transfer without a queue moves
    // that mark too.
    uint64_t start = pi.last_completion > now ? pi.last_completion : now;
    pi.last_completion = start + size / 8 + 1;
    if (!queue)
        return 0;
    // Without this early delivery the write index would wrap onto the oldest pending entry.
    if (pi.held == kRingSize)
        deliver_oldest();
    pi.ring[(pi.oldest + pi.held) % kRingSize] = {pi.last_completion, queue, request};
    pi.held++;
    return 0;
}

int32_t pi_raw_start_dma(int32_t direction, uint32_t device_address, void *memory_address, uint32_t size)
{
    if (direction == 0)
        pi_copy_from_rom(memory_address, device_address, size);
    return 0;
}

int32_t pi_read_io(uint32_t device_address, uint32_t *out)
{
    *out = pi_read_rom_word(device_address);
    return 0;
}

uint64_t pi_deliver_due(uint64_t now)
{
    // The ring is in due order, so the first entry not yet due ends the pass.
    while (pi.held > 0 && pi.ring[pi.oldest].due <= now) {
        thread_tick();
        deliver_oldest();
    }
    return pi.held > 0 ? pi.ring[pi.oldest].due : kNone;
}
