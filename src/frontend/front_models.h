// Front-end models: the animated game models the vehicle select and the
// results screens show (a model by digger kind or object id with its two
// bone buffers and its own copy of the display-list sections), and the three
// static front-end blocks read from the ROM (the promotion's and the two
// title variants'): a header member and a display-list member whose header
// words 0x14, 0x1C and 0x20 give the data segment 6 points at, the display
// list and the end of its textured commands.
#pragma once

#include "port/host/gfx_command.h"
#include "port/sdk/gu.h"
#include "src/animation.h"

#include <cstdint>

struct GfxFrame;
struct VehicleModel;

constexpr uint32_t FRONT_MODEL_BONE_BYTES = 6000;
constexpr int32_t FRONT_MODEL_BLOCKS = 3;
constexpr int32_t COLLECTABLE_MODEL_ID = 150;

// One animated model on a front-end screen.
struct FrontModel {
    VehicleModel *model;
    uint8_t *vertices;
    uint8_t *bones[2];
    // The model's first two display-list sections, then the same two in the
    // instance's copy.
    GfxCommand *sections[4];
    AnimationSlot slots[ANIMATION_SLOTS];
    Mtx translation, scale, tilt;
};

// The loaded front-end block and what its drawing multiplies in.
struct FrontBlock {
    int32_t block;             // -1 none loaded
    uint32_t rom, size;        // the last load's ROM offset and input size
    uint8_t *start;            // the block's first byte
    uint8_t *data;             // segment 6 while it is drawn
    GfxCommand *list;
    GfxCommand *textureEnd;
    uint16_t perspNorm;
    Mtx tilt, translation, scale;
    Mtx spin[2];               // by frame parity
};

// The collectable model of the results screens. Its view is its own: the
// player screen set up after it writes the frames' view.
struct CollectableModel {
    FrontModel model;
    int32_t spin;              // degrees
    uint16_t perspNorm;
    Mtx projection, camera;
    LookAt lookAt;
};

struct FrontModels {
    FrontBlock block;
    CollectableModel collectable;
};
extern FrontModels frontModels;

// Loads the model of a digger kind or level object at the pool top, carves
// its two bone buffers, takes its sections and registers the instance.
void load_front_model(int32_t kind, FrontModel *out);

// Samples the model's animations into bones_now (bones_before the other
// parity's buffer).
void animate_front_model(FrontModel *m, uint8_t *bones_now, uint8_t *bones_before);

// Slot i gets the model's animation i; both bone buffers their start pose.
void init_front_model_matrices(FrontModel *m);

// Sets a slot's modes and speed and starts it for ever.
void setup_anim_slot(AnimationSlot *slots, int32_t index, int32_t end_mode, int32_t interpolation, float tension,
                     int32_t speed, int32_t direction);

// Kinds 4 and 5: their vehicle-bound animations stopped in place (speed 0)
// and started for ever; other kinds nothing.
void reset_type_anim_slots(int32_t kind);

// Kinds 4 and 5: the vehicle-bound animations follow the spin angle (4096ths
// of a turn); other kinds nothing.
void set_type_anim_values(int32_t kind, int32_t angle);

// Loads front-end block 0-2 at the pool top (another number reloads the
// last block) and its textures. Offsets outside the block, or a list
// without an end, are fatal, naming the block.
void front_model_load(int32_t block);

// The loaded block under the frame's perspective, lights and camera, with
// its tilt, translation and scale, and this parity's spin as segment 7.
// Nothing without a block. Returns the list's end.
GfxCommand *draw_front_model(GfxFrame *frame, GfxCommand *list);

// One animated model: its vertices and the bone buffer given as segments 6
// and 7, then this parity's two sections, each under the tilt, the
// translation, the spin (when given) and the scale.
GfxCommand *draw_front_model_sections(GfxCommand *p, const FrontModel *m, const Mtx *tilt, const Mtx *spin,
                                      int32_t parity, int32_t bones);

// The results screens' collectable model: loaded, placed, tilted, and its
// perspective and camera written.
void collectable_model_init();

// One frame of the rotating collectable model.
GfxCommand *draw_collectable_model(GfxFrame *frame, GfxCommand *list);

// The depth buffer filled with the far value over a rectangle given in
// quarter pixels (inclusive corners), then the colour image of the parity.
constexpr uint32_t FRONT_DEPTH_WHOLE[4] = {0, 0, 319 * 4, 239 * 4};
GfxCommand *front_depth_clear(GfxCommand *p, const uint32_t quarters[4], int32_t parity);

// The head of a front-end 3-D list in frame: segments, the set-up lists,
// the whole depth buffer cleared, the colour image of the parity.
GfxCommand *begin_front_list(GfxCommand *p, GfxFrame *frame, int32_t parity);

// The frame's camera: look-at with reflection from eye to at, up +y (the
// camera matrix and the two look-at lights).
void front_look_at(GfxFrame *frame, const float eye[3], const float at[3]);

// The list's perspective normalisation, look-at lights, projection and
// camera of the frame being drawn.
GfxCommand *front_view(GfxCommand *p, uint16_t persp_norm);

// At every mode change (the pool is reset under them): no block, no model.
void front_models_reset();
