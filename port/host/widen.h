// Display-list widening: console display lists (8-byte commands) become
// 16-byte GfxCommands in place as they load, and the header loaded just
// before a list has its offsets into the list moved to the widened places.
#pragma once

#include <cstddef>
#include <cstdint>

// Widens what was loaded at [start, end) by its widen kind (the asset class
// the conversion returned): kinds 2-4 register a header, 1 widens a display
// list (and rescales its registered header), 9 widens the static display
// list behind its 16-byte head. Returns the asset's new end.
uint8_t *widen_display_lists(int32_t kind, uint8_t *start, uint8_t *end);

// The gzip step of the ROM loader: inflates one member from *input (which
// ends at input_end) to *output (room up to output_limit), converts and
// widens it, leaves *output at the widened end and returns it. *input ends
// past the member and its trailer. A member the inflate refuses is fatal,
// named by its header, else by rom_address (the member's ROM address; 0 when
// it does not come from the ROM) and the segment row holding it. The
// widened list needs twice its console size in room (the pool accounts for
// it).
uint8_t *widen_inflate(const uint8_t **input, const uint8_t *input_end, uint8_t **output, uint8_t *output_limit,
                       void *window, uint32_t rom_address);

// widen_inflate without the fatal end: a refused member returns null with
// the fatal message (printable ASCII, no host address) in message.
uint8_t *widen_try_inflate(const uint8_t **input, const uint8_t *input_end, uint8_t **output,
                           uint8_t *output_limit, void *window, uint32_t rom_address, char *message,
                           size_t capacity);

// The game's ROM loader: loads (ROM address, destination, size, passes,
// packing kind); an LZSS load (kind 2 with a pass) is then converted and
// widened and size becomes the widened length.
void widen_load(uint32_t rom_address, uint8_t *destination, uint32_t *size, int32_t first_pass,
                int32_t second_pass, int32_t packing_kind);

// Forgets the registered header.
void widen_reset();
