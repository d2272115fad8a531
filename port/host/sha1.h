// SHA-1 (FIPS 180-4) of byte strings, for the ROM check and the pack build.
#pragma once

#include <cstddef>
#include <cstdint>

// The standard compression step on the portable core (no SHA
// instructions): folds one 64-byte block into the five state words.
void sha1_block(uint32_t state[5], const uint8_t block[64]);

// Folds `count` consecutive 64-byte blocks into the state, with the
// processor's SHA instructions where it has them (chosen at start), else
// on the portable core.
void sha1_blocks(uint32_t state[5], const uint8_t *blocks, size_t count);

// Chooses the core sha1_blocks uses: the SHA instructions when `on` and the
// processor has them, else the portable core. Returns 1 when the SHA instructions
// are in use. Both give the same digests.
int sha1_use_shani(int on);

// In pieces: sha1_start sets the state; sha1_blocks folds in the whole
// blocks as they come; sha1_finish_hex, given the whole message (only its
// bytes past the last whole block are read), writes the digest as sha1_hex
// does.
void sha1_start(uint32_t state[5]);
void sha1_finish_hex(uint32_t state[5], const void *data, size_t length, char out[41]);

// Writes the SHA-1 of the bytes as 40 lower-case hexadecimal digits and a
// terminating NUL into out.
void sha1_hex(const void *data, size_t length, char out[41]);
