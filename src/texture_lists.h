// Fixed command runs that the level's draw code shares: the plain textured
// one-cycle state, and a list that loads one texture block and draws a
// textured quad from four vertices; and the vehicles' shadow records (the
// list itself is the draw passes').
#pragma once

#include "port/host/gfx_command.h"
#include "src/draw_passes.h"
#include "src/level_frame.h"

#include <cstdint>

// Pipe sync, one-cycle, geometry cleared then 0x00100204, texture on.
GfxCommand *begin_textured_dl(GfxCommand *p);

// Loads image (type: texel size in the low byte, 0 4-bit .. 3 32-bit, the
// RDP format in bits 8-10; width x height texels) through tile 7 into tile
// 0 and draws the four vertices as two triangles. Depth-tested when depth
// is set or the free camera is on.
GfxCommand *load_texture_dl(GfxCommand *p, const void *vertices, const void *image, uint32_t type, int32_t width,
                            int32_t height, int32_t depth);

// Appends a shadow record for a vehicle kind (pass 0, zero angles); a 13th
// is refused. Returns 1 when added.
int32_t add_vehicle_shadow(uint8_t kind, float render_distance, int16_t half_width, int16_t half_length);
// This frame's place of kind's shadow; kind 9 may lie on a building top
// (pass 1) or on water (pass 2), whose height it then also leaves in
// ground.buildingTopHeight. A kind without a record places nothing.
void place_vehicle_shadow(uint8_t kind, int32_t x, int32_t ground, int32_t z, int32_t vehicle_height,
                          int16_t tilt_x, int16_t tilt_z, int16_t heading);
// The floor the kind's shadow lies on, and the ground under the vehicle (0
// for a kind without a record).
int32_t shadow_floor_y(uint8_t kind);
int32_t shadow_source_y(uint8_t kind);

// Renders the silhouette into record's picture as a side task (slot 1, tag
// 1567, no swap): the 64 x 64 8-bit picture is cleared, then model_list is
// drawn in white from above, the point (x, y, z) fine units at the view's
// centre, the camera distance units away; segments 6 and 7 are the model's
// vertex and bone bases. A null model list leaves the picture cleared. The
// list and its matrices are static: one silhouette is in flight at a time.
void render_shadow_silhouette(ShadowRecord *record, int32_t x, int32_t y, int32_t z, float distance,
                              const GfxCommand *model_list, const void *segment6, const void *segment7);
// The silhouette of kind's record from the placed model of that kind (its
// pass-0 list and bones of this frame's parity, at its position); without a
// placed model the picture is only cleared. 0, nothing sent, when kind has
// no record.
int32_t render_vehicle_silhouette(uint8_t kind);

// The 64 x 64 8-bit intensity-alpha ground shadow that the level's buildings
// load (null until then: no building shadow is drawn).
extern uint8_t *buildingShadowTexture;

// Square ground shadows under the standing buildings of types 186 to 188
// (at most 12; a building risen 48000 above its surface casts none), each
// a textured quad from the frame's vertex slots 512 + 4k; the state
// commands and a closing pipe sync are written whatever is drawn.
GfxCommand *draw_building_shadows(GfxCommand *p, GfxFrame *frame);
