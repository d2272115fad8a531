// The ROM image built from a resource pack: "pack.yaml" (what the pack is,
// its code modules and raw pieces) and "layout.yaml" (the ROM's segments in
// ROM order, each made by its kind). Everything in a pack is outside input:
// every count, size, offset and name is checked, and a refusal names the
// file and the key.
#pragma once

#include "port/host/pack_fail.h"

#include <cstddef>
#include <cstdint>

struct YamlNode;

// Builds the 8 MB image (0x800000 bytes, *size) from the pack at path; the
// caller owns it (free()). *edited is 1 when a texture was replaced or the
// image differs from the supported release's. Writes the image to
// $PORT_PACK_DUMP when set. Every failure is fatal ("pack PATH: ...").
uint8_t *pack_build_rom(const char *path, uint32_t *size, int *edited);

// The 4 MB module image the pack built (pack.yaml's modules: and data:), or
// NULL. Kept for the run.
uint8_t *pack_modules();

// Decodes a hex string (pairs of digits of either case; spaces, tabs, CR and
// LF skipped) into a new buffer (free() it). Fatal on another character or an
// odd digit count, naming context.
uint8_t *pack_hex(const char *text, size_t *length, const char *context);

// Writes the node's numbers (a list, or one number for any other node) by
// the layout's letters, big-endian: B u8, b s8, H u16, h s16, i s32, any other
// letter u32. Out must have room for the layout's width. Fatal on a count,
// a non-integer or a value out of its letter's range.
void pack_numbers(const char *layout, const YamlNode *node, uint8_t *out, const char *context);

// Bytes a layout's numbers take.
size_t pack_layout_width(const char *layout);

// Test only: frees what a build stopped through the fail hook
// (pack_set_fail_hook) held.
void pack_build_abort();

// The level blob that the `level` kind compresses, for the level file at path
// in the pack at pack_path: the 200-byte header, the display data and the 31
// sections. A new buffer (free() it). Failures as in the build. It starts
// from a clean state: a previous build's module image and textures are
// dropped (tools and tests only; the program never calls it).
uint8_t *pack_level_blob(const char *pack_path, const char *path, size_t *length);
