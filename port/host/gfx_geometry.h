// Matrices, vertices and lighting of the graphics task (the RSP's geometry).
#pragma once

#include <cstdint>

// out = a x b (row vectors: a applies first); out may be b.
void mat4_multiply(float out[16], const float a[16], const float b[16]);
// The game's split 16.16 matrix (integer halves in words 0-7, fractions in
// 8-15, native word order) as floats.
void mat4_from_fixed(float out[16], const uint32_t words[16]);

// The matrix command (0x01): load, multiply or push into the projection or
// the modelview stack.
void gfx_cmd_matrix(uint64_t w0, uint64_t w1);
// The vertex command (0x04): transforms, lights and texture-maps up to 16
// vertices into the buffer and stores their screen data.
void gfx_cmd_vertex(uint64_t w0, uint64_t w1);
// The end of a vertex load of `count` slots from `first` (also replayed):
// interpolation, the slots' screen data and the HUD's notes.
void gfx_vertex_load_finish(uint64_t address, int first, int count);
// Move word, vertex point: changes s and t (offset 20 of a 40-byte console
// vertex record) or the colour (offset 16) of a loaded vertex.
void gfx_set_vertex_word(uint32_t offset, uint32_t value);
