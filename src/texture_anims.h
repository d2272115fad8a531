// Animated model textures: the bindings made when a model loads (the
// texture-image commands that show a texture-animation record's first
// texture), the texture-animation slots (one per built-in record, ended by
// ANIMATION_SLOT_END), and the 12 load slots whose buffers hold the frames
// being shown. Each frame every running record advances its slot, has its
// key's textures read into load slots (deferred, on the frame's texture
// queue) and points its bound commands, in the list drawn on this parity, at
// them.
#pragma once

#include "src/animation_slot.h"
#include "src/placeholder_data.h"
#include "src/textures.h"

#include <cstdint>

// A bound texture-image command: its record, its offset from the start of
// the model's display-list area, and the texture's number within a key.
struct TextureBinding {
    const TextureAnimationRecord *record;
    uint32_t offset;
    uint32_t textureNumber;
};
static_assert(sizeof(TextureBinding) == 16, "a binding is 16 bytes");

constexpr uint32_t TEXTURE_BINDINGS_MAX = 64;
constexpr uint32_t TEXTURE_LOAD_SLOTS = 12;

struct TextureLoadSlot {
    const TextureAnimationRecord *owner;
    uint16_t index;
    uint8_t inUse;
    uint8_t idle; // steps since the slot's texture was last shown
    alignas(8) uint8_t buffer[TEXTURE_MAX_STORED];
};

struct TextureAnims {
    AnimationSlot slots[TEXTURE_ANIMATION_RECORDS + 1];
    TextureBinding bindings[TEXTURE_BINDINGS_MAX];
    uint32_t areaBytes[TEXTURE_BINDINGS_MAX]; // the bound area's length, per binding
    uint32_t bindingCount;
    TextureLoadSlot loadSlots[TEXTURE_LOAD_SLOTS];
};
extern TextureAnims textureAnims;

// Binds, for every record of kind that shows textures, each texture-image
// command of the 16-byte commands in [start, end) naming its key 0's first
// texture (before the loader patches it), in list order. Fatal past
// TEXTURE_BINDINGS_MAX.
void bind_animated_objects(uint8_t *start, uint8_t *end, int32_t kind);

// At level set-up and when vehicle select starts: frees the load slots,
// empties the bindings and rebuilds the texture-animation slots (stopped).
void reset_animation_lists();

// Once a frame: steps every running texture animation (see the top).
void update_texture_animations();
