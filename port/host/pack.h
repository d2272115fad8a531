// Resource pack container: a folder holding "pack.yaml", or a zip archive of
// such a folder. Members are read by their names relative to the pack's root
// ("layout.yaml", "textures/1A2.png") whichever form the pack has.
#pragma once

#include <cstddef>
#include <cstdint>

struct Pack;

// 1 when `path` is a file starting "PK" 3 or "PK" 5 (a zip), or a folder
// holding "pack.yaml"; else 0.
int pack_is_pack(const char *path);

// Opens a folder or zip pack. NULL on failure with one line in `message` (cut
// to `capacity`). A zip is read whole; its members must be stored or
// deflated, unencrypted, not zip64, at most 64 MB each, and named inside the
// archive's folder.
Pack *pack_open(const char *path, char *message, size_t capacity);

// Whether the member exists (and its name stays inside the pack).
int pack_has(const Pack *pack, const char *name);

// A new buffer (free() it) with the member's bytes and one NUL after them;
// `size` receives the length without the NUL. NULL when the member is absent,
// damaged (sizes, CRC-32), stored in another way, or named outside the pack.
uint8_t *pack_read(const Pack *pack, const char *name, size_t *size);

// Frees the pack and all it holds (NULL is allowed).
void pack_close(Pack *pack);

// The standard CRC-32 (reflected 0xEDB88320, initial and final XOR all ones).
uint32_t pack_crc32(const void *bytes, size_t length);

// The ROM segment table's row of an asset name: the name is normalised (every
// character other than an ASCII letter or digit becomes '_', a leading digit
// gets a '_' in front, at most 127 characters) and looked up exactly. 1 with
// the row's start and end, or 0 when no row has that name.
int pack_find_segment(const char *name, uint32_t *start, uint32_t *end);
