// The game's gzip reader: one member's header and its DEFLATE data decoded
// from memory straight into the destination, the destination itself being
// the back-reference history. The Huffman tables live in the caller's
// workspace (the first 0xA000 bytes of the main pool).
//
// The input is outside data (the ROM image or a pack), so every call is
// bounded: it never reads at or past the input's end, never writes at or past
// the output's limit, never uses more than the workspace and never copies
// from before the output's start. A member that would do any of these is
// refused as a whole; the caller makes the refusal fatal, naming the asset.
#pragma once

#include <cstdint>

// Bytes of the caller's table workspace: 2560 entries of 16 bytes.
constexpr uint32_t INFLATE_WORKSPACE_SIZE = 0xA000;

// Results of `inflate` and the reason of a failed `kiunzip`.
enum InflateStatus : int {
    INFLATE_OK = 0,
    INFLATE_BAD_BLOCK = 2,   // block type 3
    INFLATE_BAD_METHOD,      // the header's method is not 8
    INFLATE_BAD_HEADER,      // the header runs past the input
    INFLATE_BAD_TABLE,       // over-subscribed code lengths, a repeat with
                             // nothing to repeat or running past the count,
                             // or tables needing more than the workspace
    INFLATE_BAD_CODE,        // bits that reach no code, or an unused symbol
    INFLATE_BAD_DISTANCE,    // a distance reaching before the output's start
    INFLATE_OUTPUT_FULL,     // more output than the destination has room for
    INFLATE_INPUT_SHORT,     // the member (with its 8-byte trailer) runs past the input
};

// Decodes the gzip member at *input (a first byte other than 0x1F is a stray
// byte and the member starts one byte later) into *output. Reads stay below
// input_end and writes below output_limit; workspace holds
// INFLATE_WORKSPACE_SIZE bytes, aligned for pointers. Returns the number of
// bytes written and moves *input past the member's 8-byte trailer and
// *output past the bytes written. Returns -1 when the method is not 8 or
// the member is refused: both cursors are then unchanged and `inflate_error`
// tells why.
int kiunzip(const uint8_t **input, const uint8_t *input_end, uint8_t **output,
            uint8_t *output_limit, void *workspace);

// The reason of the last failed `kiunzip` (INFLATE_OK after a success), and
// a short text for it, for the caller's fatal message.
InflateStatus inflate_error();
const char *inflate_error_text(InflateStatus status);

// Inflates the member at input to output, converts and widens the result,
// and returns the input position after the member (its next member's first
// byte); *output_end receives the end of the result. A refused member stops
// the program with the asset's name (see widen_inflate).
const uint8_t *inflate_into(const uint8_t *input, const uint8_t *input_end, uint8_t *output,
                            uint8_t *output_limit, void *workspace, uint8_t **output_end);

// The inner steps of `kiunzip`, on the decoder state it has set up.
// `get_method` parses the header at the input position: 8, or -1. After the
// 10 fixed bytes come, as their flags say and in this order, a 2-byte part
// number (0x02), the extra field with its 16-bit length (0x04), the name
// (0x08) and the comment (0x10), the last two up to their NUL.
// `inflate` decodes the DEFLATE data at the input position and leaves the
// position past the trailer: an InflateStatus.
int get_method();
int inflate();

// Leftovers of the decoder kept with it: `clear_bufs` resets the counters;
// `bi_reverse` returns the low n bits of code in reverse order.
void clear_bufs();
uint32_t bi_reverse(uint32_t code, int n);
