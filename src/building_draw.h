// The buildings' drawing: each frame the buildings in visible cells are
// drawn with the groups of display-list commands whose damage conditions
// hold, their textures animated, moving buildings moved, and four kinds of
// destruction effect: falling parts (the support cascade's), toppling parts,
// dust clouds and one collapse at a time. Everything goes into fixed
// per-frame areas; an area that fills stops taking commands (one -v line).
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

struct BuildingState;
struct GfxFrame;
union Mtx;

// A list under construction: commands go in until one place before end,
// which is kept for the closing end command.
struct BuildingList {
    GfxCommand *p;
    GfxCommand *end;
};

// Once a level frame: the buildings of the visible cells into the outer
// lists (a vertex segment and a call per building) and the building areas
// (the commands), the falling parts, the dust and the collapse lists, then
// the toppling parts while some part falls. topple holds the two topple
// matrices (segment 2 + 0 and + 0x40), motion one matrix per moving
// building (motion_slots of them). Returns the end of outer list B.
GfxCommand *draw_buildings(BuildingList outer_a, BuildingList outer_b, BuildingList area_a, BuildingList area_b,
                           Mtx *topple, Mtx *motion, int32_t motion_slots, BuildingList dust, BuildingList collapse);
// The level frame's call: the areas of frame, the matrices of its parity.
void draw_frame_buildings(GfxFrame *frame, int32_t parity);

// Started when a part reaches 100: its toppling (topple-flag models, the
// lowest part only), its dust cloud (others), and the collapse of a part
// of a collapse kind.
void start_part_topple(int32_t part, BuildingState *building);
void start_part_dust(int32_t part, BuildingState *building);
void start_part_collapse(int32_t part, BuildingState *building);

// Steps of draw_buildings, offered alone.
GfxCommand *draw_dust_slots(BuildingList list);
// The collapse's step; the collapse-shaking flag (read by the debris) is
// cleared first and set again while the collapse still sinks.
GfxCommand *draw_collapse(BuildingList list);
// The buildings' per-frame flag, the collapse-shaking flag, back to 0: each
// unpaused level frame before its world steps, and the collapse step first.
void clear_collapse_shaking();
void draw_topple_slots(BuildingList *outer_a, BuildingList *outer_b, Mtx *topple);
// The next falling-part matrix of this parity (null when the 40 are taken):
// about the part's pivot by its spin x its fall time, then dropped.
Mtx *falling_part_matrix(BuildingState *building, int32_t index, int32_t drop);
void animate_texture_groups(BuildingState *building, uint8_t *groups, uint8_t *end);
// Copies [start, end) to out, swapping the animated textures of the
// groups in.
void copy_with_textures(BuildingList *out, const GfxCommand *start, const GfxCommand *end,
                               const uint8_t *groups, const uint8_t *groups_end);

// Moves everything of a building by (dx, dy, dz) fine units.
void translate_building(BuildingState *building, int32_t dx, int32_t dy, int32_t dz);

// The 12-bit heading from (x1, z1) to (x2, z2) (heading 0 along +z, 1024
// along +x), by the table arcsine of the single-precision ratio; 0 when the
// points are equal.
int32_t heading_between(int32_t x1, int32_t z1, int32_t x2, int32_t z2);

// True on level 50 while the player has not completed it: the level's
// kind-56 building is left alone.
int32_t level_50_check();

// The dust swap table's replacement of a command (itself when no row
// matches).
GfxCommand swap_dust_command(GfxCommand command);

// The effects' state for a new level: no topple, dust or collapse running.
void reset_building_effects();

// The toppling, dust and collapse state, for tests and the trace.
struct ToppleSlot {
    GfxCommand listA[70];
    GfxCommand listB[70];
    uint8_t *vertices;
    int16_t pivot[3];
    uint16_t heading;
    uint16_t tilt;
    uint16_t speed;
    uint8_t active;
    uint8_t overLimit;
    uint8_t cooldown;
};
struct DustSlot {
    GfxCommand list[150];
    uint16_t timer;
    uint8_t cooldown;
};
struct CollapseRecord {
    GfxCommand list[300];
    uint8_t vertices[4][16];
    int32_t targetDepth;
    int32_t depth;
    uint16_t step;
    uint8_t active;
    uint8_t cooldown;
};
struct BuildingEffects {
    ToppleSlot topple[2];
    DustSlot dust[4];
    CollapseRecord collapse;
    uint8_t collapseShaking; // the collapse moved in this frame
    uint8_t fallingSeen;     // some part fell in this frame
};
extern BuildingEffects buildingEffects;
