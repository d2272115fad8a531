// SHA-1 (FIPS 180-4) of byte strings, for the ROM check and the pack build.
#pragma once

#include <cstddef>
#include <cstdint>

// The standard compression step: folds one 64-byte block into the five
// state words.
void sha1_block(uint32_t state[5], const uint8_t block[64]);

// Writes the SHA-1 of the bytes as 40 lower-case hexadecimal digits and a
// terminating NUL into out.
void sha1_hex(const void *data, size_t length, char out[41]);
