/*
 * Animates model textures by rewriting image addresses inside display lists already in memory.
 * reset_animation_lists clears the shared textureAnims state, bind_animated_objects then notes
 * where a model's list names an animated texture, and update_texture_animations steps the records
 * whose slot state is nonzero. A step turns the slot's key into texture indices, finds or fills a
 * load slot for each, and writes the buffer addresses into the bound commands. Binding order
 * matters, because a blending record uses neighbouring bindings as a pair.
 */
#include "src/texture_anims.h"

#include "port/host/engine.h"
#include "port/host/gfx_command.h"
#include "port/host/port.h"
#include "src/animation.h"
#include "src/level_frame.h"
#include "src/models.h"

#include <cstring>

TextureAnims textureAnims;

namespace {

constexpr uint32_t kOpTextureImage = 0xFD;
constexpr uint32_t kOpPrimColour = 0xFA;
constexpr float kRateDivisor = 300.0f;

uint32_t opcode(const GfxCommand &c)
{
    return (uint32_t)(c.w0 >> 24) & 0xFF;
}

uint16_t key_texture(const TextureAnimationRecord *r, uint32_t key, uint32_t number)
{
    // The values array holds one rate per key, then the texture indices key by key: with 4 keys of
    // 2 textures, key 1 number 1 is values[4 + 2 + 1].
    return r->values[r->keyCount + key * r->texturesPerKey + number];
}

TextureLoadSlot *held_slot(const TextureAnimationRecord *r, uint16_t index)
{
    for (TextureLoadSlot &s : textureAnims.loadSlots)
        if (s.inUse && s.owner == r && s.index == index)
            return &s;
    return nullptr;
}

// The load slot showing texture index for r: its idle count reset, or the
// first free slot taken and the texture queued into it; null when every slot
// is taken (the bound command keeps its buffer).
TextureLoadSlot *show_texture(const TextureAnimationRecord *r, uint16_t index)
{
    if (TextureLoadSlot *s = held_slot(r, index)) {
        s->idle = 0;
        return s;
    }
    for (TextureLoadSlot &s : textureAnims.loadSlots) {
        if (!s.inUse) {
            s.owner = r;
            s.index = index;
            s.inUse = 1;
            s.idle = 0;
            queue_texture_load(index, s.buffer, nullptr);
            return &s;
        }
    }
    return nullptr;
}

// With a null slot the command keeps its old address, so the previous picture stays on show.
void point_at(GfxCommand *command, TextureLoadSlot *slot)
{
    if (slot)
        command->w1 = reinterpret_cast<uintptr_t>(slot->buffer);
}

void step_record(AnimationSlot &slot)
{
    const TextureAnimationRecord *r = static_cast<const TextureAnimationRecord *>(slot.data);
    // Ages the record's slots first; show_texture sets those used in this step back to 0.
    for (TextureLoadSlot &s : textureAnims.loadSlots)
        if (s.inUse && s.owner == r)
            s.idle++;
    float phase = slot.phase;
    // A rate of 30 gives a step of 0.1.
    const float step = (float)r->values[slot.keyIndex] / kRateDivisor;
    const int32_t key = advance_anim_slot(&slot, slot.keyIndex, r->keyCount, step, slot.phase, &phase);
    // A blending record also reads key + 1, so for it the last key is out of range too.
    if (key < 0 || key + (r->blend ? 1 : 0) >= r->keyCount)
        port_fatal("texture animation of kind %u: key %d of %u", r->kind, key, r->keyCount);
    TextureLoadSlot *shown[TEXTURE_ANIMATION_VALUES];
    TextureLoadSlot *next[TEXTURE_ANIMATION_VALUES];
    for (uint32_t t = 0; t < r->texturesPerKey; t++) {
        shown[t] = show_texture(r, key_texture(r, (uint32_t)key, t));
        next[t] = r->blend ? show_texture(r, key_texture(r, (uint32_t)key + 1, t)) : nullptr;
    }
    const MoveableGeometry *g = find_moveable_geometry(r->kind);
    uint8_t *area = reinterpret_cast<uint8_t *>(frameParity == 1 ? g->lists[0] : g->listCopies[0]);
    const uint32_t count = textureAnims.bindingCount;
    for (uint32_t i = 0; i < count; i++) {
        const TextureBinding &b = textureAnims.bindings[i];
        // The number test also keeps the loop from reading entries of shown that were not filled
        // above.
        if (b.record != r || b.textureNumber >= r->texturesPerKey)
            continue;
        point_at(reinterpret_cast<GfxCommand *>(area + b.offset), shown[b.textureNumber]);
        if (!r->blend || i + 1 == count)
            continue;
        // Blending uses two bindings: the first shows this key, the one after it the next key. The
        // extra increment stops the second from being handled again as a first.
        i++;
        const TextureBinding &second = textureAnims.bindings[i];
        point_at(reinterpret_cast<GfxCommand *>(area + second.offset), next[b.textureNumber]);
        GfxCommand *end = reinterpret_cast<GfxCommand *>(area + textureAnims.areaBytes[i]);
        for (GfxCommand *c = reinterpret_cast<GfxCommand *>(area + second.offset) + 1; c < end; c++) {
            if (opcode(*c) == kOpPrimColour) {
                // The low byte of the primitive-colour command is the blend fraction: a phase of
                // 0.2 writes 51. Just the first such command after the second texture is changed.
                c->w0 = (uint64_t)(0xFA000000u | (uint32_t)engine_round_f2i(phase * 255.0f));
                break;
            }
        }
    }
    // A slot unused for one step is kept, since the list of the other parity may still point at
    // its buffer; it is freed at the second.
    for (TextureLoadSlot &s : textureAnims.loadSlots)
        if (s.inUse && s.owner == r && s.idle > 1)
            s.inUse = 0;
}

} // namespace

void bind_animated_objects(uint8_t *start, uint8_t *end, int32_t kind)
{
    const GfxCommand *area = reinterpret_cast<const GfxCommand *>(start);
    const uint32_t commands = (uint32_t)((end - start) / sizeof(GfxCommand));
    // Going record by record keeps one record's bindings together in list order, which the pairing
    // in step_record needs.
    for (const TextureAnimationRecord &r : textureAnimationRecords) {
        if (r.kind != kind || r.texturesPerKey == 0)
            continue;
        const uint16_t first = key_texture(&r, 0, 0);
        for (uint32_t i = 0; i < commands; i++) {
            if (opcode(area[i]) != kOpTextureImage || area[i].w1 != first)
                continue;
            if (textureAnims.bindingCount == TEXTURE_BINDINGS_MAX)
                port_fatal("model %d: more than %u animated texture commands", kind, TEXTURE_BINDINGS_MAX);
            // The length is kept so that the search for the colour command stops at the end of the
            // area.
            textureAnims.areaBytes[textureAnims.bindingCount] = (uint32_t)(end - start);
            textureAnims.bindings[textureAnims.bindingCount++] = {&r, i * (uint32_t)sizeof(GfxCommand), 0};
        }
    }
}

void reset_animation_lists()
{
    for (TextureLoadSlot &s : textureAnims.loadSlots)
        s.inUse = 0;
    textureAnims.bindingCount = 0;
    for (int i = 0; i < TEXTURE_ANIMATION_RECORDS; i++) {
        AnimationSlot &slot = textureAnims.slots[i];
        // The tension is the one field that outlives the rebuild.
        const float tension = slot.tension;
        slot = {};
        slot.tension = tension;
        slot.data = &textureAnimationRecords[i];
    }
    textureAnims.slots[TEXTURE_ANIMATION_RECORDS] = {};
    textureAnims.slots[TEXTURE_ANIMATION_RECORDS].data = ANIMATION_SLOT_END;
}

void update_texture_animations()
{
    for (AnimationSlot *slot = textureAnims.slots; slot->data != ANIMATION_SLOT_END && slot->data; slot++)
        if (slot->state != 0)
            step_record(*slot);
}
