// Large blocks written once at start-up (the ROM image, the modules'
// scratch image). Blocks of 2 MB and more sit in whole huge pages where the
// system offers them: each small page mapped costs a fault, and on a
// virtual machine one fault costs more than clearing the page.
#pragma once

#include <cstdint>

// A block of `size` bytes (at least one allocated), contents unspecified,
// released with free; null when memory is short.
uint8_t *block_allocate(uint64_t size);

// The same, every byte zero.
uint8_t *block_allocate_zeroed(uint64_t size);
