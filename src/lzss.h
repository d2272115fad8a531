// The game's LZSS decoder: bit streams with a ring of 2^n bytes (n is 10 or
// 13 in the game's loads), read most significant bit first.
#pragma once

#include <cstdint>

// Results. A stream that would write past the destination's room, read past
// its input, or copy from a ring position it has not written is refused;
// what it wrote until then is not a result and the caller stops the load.
enum {
    LZSS_OK = 0,
    LZSS_BAD_BITS = -1,      // n outside 1 to 15
    LZSS_INPUT_SHORT = -2,   // the stream runs past its input
    LZSS_OUTPUT_FULL = -3,   // the output runs past the destination's room
    LZSS_BAD_OFFSET = -4,    // a copy reads a ring position not yet written
};

// Decodes the stream at input (bounded by input_end) to output (bounded by
// output_limit), with ring as its 2^n-byte ring (not cleared; only what the
// stream writes is read). On success returns the input position after the
// stream's end marker raised to an even address (at most input_end), sets
// *output_end past the last byte written and *status to LZSS_OK. On refusal
// returns null and sets *status.
uint8_t *lzss_decode(uint8_t *input, const uint8_t *input_end, uint8_t *output, const uint8_t *output_limit,
                     uint8_t *ring, int32_t n, uint8_t **output_end, int32_t *status);

// Runs lzss_decode from the two cursors; on LZSS_OK moves them to the input
// position returned and the output end. On refusal leaves them and returns
// the status.
int32_t lzss_decode_into(uint8_t **input, const uint8_t *input_end, uint8_t **output, const uint8_t *output_limit,
                         uint8_t *ring, int32_t n);

// A short text for a status, for the caller's fatal message.
const char *lzss_status_text(int32_t status);
