// The PI: the game's cartridge reads from the ROM image. A DMA copies at
// once; only its completion message waits for the modelled transfer time.
#pragma once

#include "port/sdk/os_pi.h"

#include <cstdint>

// Tests: no command queue, last completion 0, an empty completion ring.
void pi_reset();

// Copies length bytes of the ROM image at address & 0x0FFFFFFF to
// destination (bytes past the image's end read 0), then converts what the
// copy covers to native layout.
void pi_copy_from_rom(void *destination, uint32_t address, uint32_t length);

// The big-endian word of the ROM image at address & 0x0FFFFFFC, or 0 when it
// does not lie wholly inside the image.
uint32_t pi_read_rom_word(uint32_t address);

// The PI manager: the command queue is only created and kept.
void pi_create_manager(MessageQueue *queue, OSMesg *messages, int32_t count);
MessageQueue *pi_cmd_queue();

// Fills the request; direction 0 copies at once, any other is logged and
// ignored. Completion at max(last completion, now) + size / 8 + 1 counts,
// which becomes the last completion; with a queue the request goes into the
// 256-entry completion ring (a full ring first delivers its oldest at once).
// Returns 0.
int32_t pi_start_dma(DmaRequest *request, int32_t priority, int32_t direction, uint32_t device_address,
                     void *memory_address, uint32_t size, MessageQueue *queue);

// A read copies at once; a write is ignored. No message, no delay. Returns 0.
int32_t pi_raw_start_dma(int32_t direction, uint32_t device_address, void *memory_address, uint32_t size);

// *out = the ROM word at the device address. Returns 0.
int32_t pi_read_io(uint32_t device_address, uint32_t *out);

// From the main loop: delivers the completions due at now, oldest first, each
// request's pointer as the message (lost when its queue is full). Returns the
// oldest pending due count, or all ones when the ring is empty.
uint64_t pi_deliver_due(uint64_t now);
