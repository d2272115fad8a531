// The pack build's encoders for the ROM's packed segments: gzip members and
// the game's LZSS streams.
#pragma once

#include "port/host/deflate.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends one gzip member to out: the header 1F 8B 08 08, mtime (u32
// little-endian), 00, 03, the name and its NUL, then deflate_buffer's output
// of data at level (raw deflate, CRC-32, length). A level outside 1 to 9
// stops the build ("%s: deflate failed" with the name).
void pack_gzip_member(const uint8_t *data, size_t length, const char *name, uint32_t mtime, int level,
                      std::vector<uint8_t> &out);

// The same member of the bytes read gives, handed to write piece by piece
// as it is made (the header first), with neither input nor output held
// whole; the same failure.
void pack_gzip_write(DeflateRead read, void *read_context, const char *name, uint32_t mtime, int level,
                     DeflateWrite write, void *context);

// Encodes data as an LZSS stream for the game's decoder with a ring of
// 2^bits bytes: the first byte at ring position 1, the longest match found
// by binary search trees, position 0 as the end marker, the stream padded to
// an even length. Returns a malloc'd buffer (the caller frees it) and its
// size in *stream_length; null when bits is outside 9 to 15 (the look-ahead
// of 2^(16-bits) + 2 bytes must stay below the ring's size).
uint8_t *pack_lzss(const uint8_t *data, size_t length, int bits, size_t *stream_length);
