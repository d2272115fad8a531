// One display-list command as the host runs it.
#pragma once

#include <cstdint>

// A console command widened to 16 bytes. w0 holds the console's command word
// in its low 32 bits (opcode in bits 24-31; bits 32-63 are zero). w1 holds the
// console's data word, or for an address operand a full 64-bit value: a host
// address when even, a segmented address when odd (segment in bits 24-27,
// byte offset in bits 1-23, bit 0 the mark).
struct GfxCommand {
    uint64_t w0;
    uint64_t w1;
};
static_assert(sizeof(GfxCommand) == 16, "GfxCommand is two 64-bit words");
