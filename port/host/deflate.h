// The gzip deflate compressor the pack build uses to rebuild the ROM's gzip
// members exactly as the original release's: memory to memory, output equal to
// classic gzip's at the same level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Compresses length bytes at input at level 1 to 9. Returns a malloc'd buffer
// (the caller frees it) holding the raw DEFLATE stream followed by the CRC-32
// of the input and its length modulo 2^32, both little-endian; *result_length
// receives its size. Returns null, with *result_length 0, when the level is
// outside 1 to 9. Not reentrant: one call at a time.
uint8_t *deflate_buffer(const uint8_t *input, size_t length, int level, size_t *result_length);

// The same bytes as deflate_buffer, appended to out. Returns false, leaving
// out as it was, when the level is outside 1 to 9.
bool deflate_append(const uint8_t *input, size_t length, int level, std::vector<uint8_t> &out);

// Receives a stream's output piece by piece, in order.
using DeflateWrite = void (*)(void *context, const uint8_t *data, size_t length);

// The same bytes as deflate_buffer, handed to write in pieces of at most
// 16 KB as they are made, so that no whole copy is held. Returns false,
// writing nothing, when the level is outside 1 to 9.
bool deflate_stream(const uint8_t *input, size_t length, int level, DeflateWrite write, void *context);

// Supplies a stream's input: up to length bytes into data; returns how many
// (never more than length), 0 only at the input's end.
using DeflateRead = size_t (*)(void *context, uint8_t *data, size_t length);

// The same bytes as deflate_stream on all that read gives, in order: the
// input is taken as the window needs it (at most 64 KB at a time) and never
// held whole. However read splits its bytes, the output is the same. Returns
// false, reading and writing nothing, when the level is outside 1 to 9.
bool deflate_stream_from(DeflateRead read, void *read_context, int level, DeflateWrite write, void *context);

// CRC-32 (IEEE, reflected polynomial 0xEDB88320) of length bytes, continuing
// from crc (0 to start).
uint32_t deflate_crc32(uint32_t crc, const uint8_t *data, size_t length);

// Test only: when on, the compressor adds gzip 1.12's two later changes (no
// match search in the window's last 262 bytes; the two window bytes after the
// end of input cleared) so that its output can be compared with that gzip.
// Off by default; stays as set across calls.
void deflate_set_later_gzip(bool on);
