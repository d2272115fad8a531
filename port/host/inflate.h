// The host's decoder for one gzip member (RFC 1952 around RFC 1951 data)
// held whole in memory, written into a caller's buffer of fixed size. It
// refuses malformed data and never reads or writes outside the two buffers;
// it prints nothing, so callers decide what a failure means.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the member at data (length bytes, beginning with its header; bytes
// after the member are ignored) into out. Returns the number of bytes
// written, or -1 on any failure: a bad header, malformed data, an output
// longer than capacity (a full buffer is a failure, not a truncation), or
// input that ends before the final block does. Bytes written before a failure
// stay in out. The trailer is neither read nor compared: a member cut inside
// its trailer still decodes.
int64_t inflate_gzip(const uint8_t *data, size_t length, uint8_t *out, size_t capacity);

// The same, and on success *member_length (when not null) receives the
// member's total length: header, deflate data up to its last byte used and
// the 8-byte trailer, i.e. the offset of a member that follows. It counts
// the trailer even when length ends inside it, so it may exceed length by up
// to 8: callers that step by it check it against their input.
int64_t inflate_gzip_member(const uint8_t *data, size_t length, uint8_t *out, size_t capacity,
                            size_t *member_length);
