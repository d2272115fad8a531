/*
 * Forwards cartridge DMA and ROM word reads to the host's PI functions and returns their results
 * as they are. The manager's priority is the one argument dropped here; a DMA request's own
 * priority is still passed on.
 */
#include "port/sdk/os_pi.h"

#include "port/host/pi.h"

void osCreatePiManager(int32_t priority, MessageQueue *queue, OSMesg *messages, int32_t count)
{
    (void)priority;
    pi_create_manager(queue, messages, count);
}

MessageQueue *osPiGetCmdQueue()
{
    return pi_cmd_queue();
}

int32_t osPiStartDma(DmaRequest *request, int32_t priority, int32_t direction, uint32_t device_address,
                     void *memory_address, uint32_t size, MessageQueue *queue)
{
    return pi_start_dma(request, priority, direction, device_address, memory_address, size, queue);
}

int32_t osPiRawStartDma(int32_t direction, uint32_t device_address, void *memory_address, uint32_t size)
{
    return pi_raw_start_dma(direction, device_address, memory_address, size);
}

int32_t osPiRawReadIo(uint32_t device_address, uint32_t *out)
{
    return pi_read_io(device_address, out);
}
