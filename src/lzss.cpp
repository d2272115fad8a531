// The game's LZSS decoder. Items: flag 1 then a literal byte; flag 0 then an
// n-bit ring offset (0 ends the stream) and a (16 - n)-bit length less 3.
// Literals and copies go to the output and to the ring at the write index,
// which starts at 1. The game trusted its streams; this one bounds the
// input, the output and every ring read.
#include "src/lzss.h"

#include <cstddef>

namespace {

struct LzssBitReader {
    const uint8_t *pos;
    const uint8_t *end;
    uint32_t acc;
    int32_t count;
};

// Reads width bits (at most 16), most significant first; false when the
// input ends first.
bool lzss_read_bits(LzssBitReader *r, int32_t width, uint32_t *value)
{
    while (r->count < width) {
        if (r->pos == r->end) return false;
        r->acc = (r->acc << 8) | *r->pos++;
        r->count += 8;
    }
    r->count -= width;
    *value = (r->acc >> r->count) & ((1u << width) - 1);
    return true;
}

}  // namespace

uint8_t *lzss_decode(uint8_t *input, const uint8_t *input_end, uint8_t *output, const uint8_t *output_limit,
                     uint8_t *ring, int32_t n, uint8_t **output_end, int32_t *status)
{
    if (n < 1 || n > 15) {
        *status = LZSS_BAD_BITS;
        return nullptr;
    }
    const uint32_t ring_size = 1u << n;
    const uint32_t mask = ring_size - 1;
    const int32_t length_bits = 16 - n;
    LzssBitReader reader = {input, input_end, 0, 0};
    uint8_t *out = output;
    uint32_t write_index = 1;
    // Bytes written so far, capped at the ring's size: ring position q holds
    // this stream's byte once 1 <= q <= written, or always once it wrapped.
    uint32_t written = 0;

    for (;;) {
        uint32_t flag;
        if (!lzss_read_bits(&reader, 1, &flag)) {
            *status = LZSS_INPUT_SHORT;
            return nullptr;
        }
        if (flag) {
            uint32_t byte;
            if (!lzss_read_bits(&reader, 8, &byte)) {
                *status = LZSS_INPUT_SHORT;
                return nullptr;
            }
            if (out == output_limit) {
                *status = LZSS_OUTPUT_FULL;
                return nullptr;
            }
            *out++ = uint8_t(byte);
            ring[write_index] = uint8_t(byte);
            write_index = (write_index + 1) & mask;
            if (written < ring_size) written++;
            continue;
        }
        uint32_t offset;
        if (!lzss_read_bits(&reader, n, &offset)) {
            *status = LZSS_INPUT_SHORT;
            return nullptr;
        }
        if (offset == 0) break;
        uint32_t length;
        if (!lzss_read_bits(&reader, length_bits, &length)) {
            *status = LZSS_INPUT_SHORT;
            return nullptr;
        }
        length += 3;
        if (size_t(output_limit - out) < length) {
            *status = LZSS_OUTPUT_FULL;
            return nullptr;
        }
        for (uint32_t i = 0; i < length; i++) {
            uint32_t from = (offset + i) & mask;
            if (written < ring_size && (from == 0 || from > written)) {
                *status = LZSS_BAD_OFFSET;
                return nullptr;
            }
            uint8_t byte = ring[from];
            *out++ = byte;
            ring[write_index] = byte;
            write_index = (write_index + 1) & mask;
            if (written < ring_size) written++;
        }
    }

    // The rest of the current byte is dropped; the next stream starts at an
    // even address.
    uint8_t *after = input + (reader.pos - input);
    if (reinterpret_cast<uintptr_t>(after) & 1) {
        if (after != input_end) after++;
    }
    *output_end = out;
    *status = LZSS_OK;
    return after;
}

int32_t lzss_decode_into(uint8_t **input, const uint8_t *input_end, uint8_t **output, const uint8_t *output_limit,
                         uint8_t *ring, int32_t n)
{
    uint8_t *output_end;
    int32_t status;
    uint8_t *after = lzss_decode(*input, input_end, *output, output_limit, ring, n, &output_end, &status);
    if (status != LZSS_OK) return status;
    *input = after;
    *output = output_end;
    return LZSS_OK;
}

const char *lzss_status_text(int32_t status)
{
    switch (status) {
    case LZSS_OK:
        return "decoded";
    case LZSS_BAD_BITS:
        return "the ring's bit count is outside 1 to 15";
    case LZSS_INPUT_SHORT:
        return "the stream runs past the end of its input";
    case LZSS_OUTPUT_FULL:
        return "the stream runs past the destination's room";
    case LZSS_BAD_OFFSET:
        return "a copy reads a ring position the stream has not written";
    default:
        return "unknown status";
    }
}
