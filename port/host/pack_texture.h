// Pack textures: the game's compressed texture form (16-bit words, literals
// and back-references), the conversions from pictures into the game's texel
// layouts, and the textures a pack replaces at run time with their
// high-resolution pictures.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes a compressed texture of type 1 to 6 with the palette (big-endian
// 16-bit entries; an index past its end decodes to 0). A new buffer (free()
// it) and its length, or NULL for another type, fewer than 2 bytes, or a
// back-reference reaching before the output (or at distance 0). The result
// equals the game's own decoder's for every stream it accepts.
uint8_t *pack_unpack_image(int type, const uint8_t *data, size_t length, const uint8_t *palette,
                           size_t palette_length, size_t *out_length);

// Encodes texels of type 1 to 6 into the compressed form (palette as above,
// for types 4 and 5). Texels past the last whole unit are dropped. A new
// buffer (free() it); the length in *out_length.
uint8_t *pack_pack_image(int type, const uint8_t *texels, size_t length, const uint8_t *palette,
                         size_t palette_length, size_t *out_length);

// Bytes a texel of the type's layout takes (1 to 4), 0 for another type.
uint32_t pack_texel_size(int type);

// Converts count RGBA 8888 pixels into the type's texel layout at out
// (pack_texel_size(type) bytes a pixel).
void pack_convert_pixels(int type, const uint8_t *rgba, size_t count, uint8_t *out);

// Build: texture id (0..4095) is replaced by the pack. Takes ownership of
// texels (size bytes) and of the high-resolution picture (RGBA, or NULL with
// scale 1); width, height and byte count are the first picture's. Counts one
// more replaced texture.
void pack_set_replacement(uint32_t id, uint8_t *texels, uint32_t size, uint8_t *picture, uint32_t scale,
                          uint32_t width, uint32_t height, uint32_t byte_count);

// Textures the pack replaces in this run.
uint32_t pack_replaced_count();

// The pack's texels of texture id and their size, or NULL when the pack does
// not replace it (or id is past 4095).
const uint8_t *pack_texture(uint32_t id, uint32_t *size);

// After the game decoded texture id into buffer: when the pack replaces it
// and the sizes agree, the pack's texels overwrite the buffer, and with a
// high-resolution picture the buffer's address is remembered for id. A size
// mismatch is logged once a run and leaves the buffer as it is.
void pack_replace_texture(uint32_t id, uint8_t *buffer, uint32_t length);

// The game queued a deferred decode of texture id in queue entry slot
// (0..143; other slots are ignored).
void pack_set_texture_slot(uint32_t slot, uint32_t id);

// The deferred decode of queue entry slot is done: pack_replace_texture for
// the texture queued there, if any.
void pack_replace_slot(uint32_t slot, uint8_t *buffer, uint32_t length);

// The high-resolution picture for a texture buffer, with its scale and id;
// NULL when the buffer is not a replaced texture of that width and height, or
// no longer holds the pack's texels.
const uint8_t *pack_hd_texture(const uint8_t *buffer, uint32_t width, uint32_t height, uint32_t *scale,
                               uint32_t *id);

// Forgets every replacement, remembered buffer and queued slot (a new build,
// tests).
void pack_textures_reset();
