// Model icons: pictures the game draws of its own models are drawn as the
// models. The sprite loader notes which textures are such pictures; the
// interpreter asks for each textured quad or rectangle whether it shows one
// and runs the list built here in its place. Models are read from the ROM
// image, inflated and converted once into a host-owned arena.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

constexpr uint32_t MODEL_ICONS_ARENA_SIZE = 0x800000;
constexpr uint32_t MODEL_ICONS_REGION_END = 0x7C0000;  // the ring follows
constexpr uint32_t MODEL_ICONS_BLOCK_SIZE = 1648;
constexpr int MODEL_ICONS_NOTED = 128;
constexpr int MODEL_ICONS_HULL = 15;

// A model converted into the arena. Offsets are from the arena's start
// (0 = none).
struct IconModel {
    int32_t loaded;
    int32_t named;  // a pair of named segments: segments 6 and 7, two parts
    uint32_t vertex_area;
    uint32_t matrix_area;
    uint32_t list, translucent_list;
    uint32_t second_list, second_translucent_list;
    uint8_t *header;  // the inflated header (named models), malloc'd
    uint32_t header_length;
    uint32_t matrix_data_offset, matrix_area_size;
    float box[6];  // least x, y, z; greatest x, y, z of the used vertices
    float *float_vertices;
    uint8_t *used;
    uint8_t *first_used;
    int32_t vertex_count;
    int32_t slot_map[16];
};

// One noted part of a picture.
struct NotedPicture {
    uint64_t texture;
    int16_t row;
    uint8_t part, parts;
    uint32_t generation;
    uint32_t size;
    uint32_t hash;
};

// A conversion target: commands from `start` (host address) up to `end`.
struct IconList {
    GfxCommand *start, *write, *end;
    int two_cycle;  // the list's last cycle-type setting was two-cycle
    uint32_t render_mode;
};

// Forgets everything: notes, models, the arena, the chopper's flight
// (tests and start-up).
void model_icons_reset();
void model_icons_chopper_reset();

// The sprite loader's note of one part of a loaded picture; id below 0
// empties the list.
void model_icons_note_picture(uint64_t texture, int id, int part, int parts, int flags);
// The noted picture whose texture is at `address` and whose bytes are as
// noted and whose model loads; else -1.
int model_icons_find_picture(uint64_t address);
// Advanced on every change of the noted list.
uint32_t model_icons_changes();
// Noted pictures (tests).
int model_icons_noted_count();
const NotedPicture *model_icons_noted(int index);

// The list that draws entry `index`'s model into the screen box, or 0 when
// nothing is to be drawn now (more parts to come, a silhouette pass, no
// model). `color` is the primitive colour, `scissor` upper-left x, y,
// lower-right x, y.
uint64_t model_icons_draw(int index, float x0, float y0, float x1, float y1, int silhouette,
                          const uint8_t color[4], uint64_t image, int size, int width, uint64_t depth,
                          const int32_t scissor[4]);

// The row's model, loading it at the first call; null when it fails (logged
// once).
const IconModel *model_icons_load_model(int row);
// Loads "model_table" entry `index` (two gzip members); 1 on success.
int model_icons_load_indexed(IconModel *model, int index);
// Loads the pair of segments `name` and `name` + "_dl"; 1 on success.
int model_icons_load_named(IconModel *model, const char *name);
// Whether [address, address + bytes) lies inside the arena.
bool model_icons_in_arena(uint64_t address, uint64_t bytes);
// The arena's host address (0 before the first load) and the ring's next
// block of `bytes`.
uint64_t model_icons_arena();
uint32_t model_icons_ring_block(uint32_t bytes);

// Appends a command to a list, keeping its last slot for the end command;
// model_icons_end_list writes that end.
void model_icons_put(IconList *list, uint64_t w0, uint64_t w1);
void model_icons_end_list(IconList *list);
// The start of an icon's or the chopper's list after its segments: with a
// 320-wide colour image, a depth image and a box (x0, y0, x1, y1) not empty,
// the depth under the box is cleared; then the geometry mode (with depth
// after a clear) and the fixed other modes. Returns whether it cleared.
bool model_icons_put_modes(IconList *list, const int32_t box[4], uint64_t image, int size, int width,
                           uint64_t depth);
// Big-endian words of model data.
uint32_t model_icons_be32(const uint8_t *p);

// Conversion steps, in the order a load runs them.
void model_icons_add_vertices(IconModel *model, uint32_t offset, const uint8_t *source, int n);
void model_icons_mark_used(IconModel *model, int segment, uint32_t w0, uint32_t w1);
void model_icons_add_command(IconList *list, int pass, uint32_t w0, uint32_t w1);
void model_icons_bounds(IconModel *model);

// The convex outline of the used vertices seen through the 3 x 3 `view`,
// sheared by (shx, shz) per unit of height: at most 15 points of x, y, z.
int model_icons_shadow_hull(const IconModel *model, const uint8_t *used, const float view[9], float shx,
                            float shz, int16_t points[MODEL_ICONS_HULL][3]);
// A matrix in the console's split 16.16 layout (native words).
void model_icons_fixed_matrix(const float m[16], uint32_t out[16]);

// The world map's chopper: the list that draws it over the picture at
// `position` (3 floats) under `modelview`, or 0.
uint64_t model_icons_draw_chopper(const float position[3], const float modelview[16], int main_pass, int alpha,
                                  uint64_t image, int size, int width, uint64_t depth, const int32_t scissor[4]);
// Poses part k of the chopper into the matrix copy at arena offset `copy`.
void model_icons_pose_part(const IconModel *model, uint32_t copy, int k, float t);
// The chopper's model and flight (tests).
IconModel *model_icons_chopper();
struct ChopperFlight {
    int32_t active;
    uint32_t time;
    float last_position[3];
    float previous_position[3];
    float heading[3];
    float hover_radius;
    float orbit_angle;
    float rotor_phase;
    float bank, pitch;
    uint64_t last_list;
};
ChopperFlight *model_icons_flight();
