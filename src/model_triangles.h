// Model collision triangles and triggers: each frame a large digger moves its
// collision spheres to its model's pose, rebuilds its collision triangles in
// the model-triangle array (appended on first use, then rebuilt in place) and
// switches them and the level's trigger triangles on or off by the level's
// trigger records of its key.
#pragma once

#include <cstdint>

struct AnimationSlot;
struct CollisionTriangle;

// The key's bounding sphere to (x, y, z), and its collision spheres (the
// key's consecutive slots, in record order) to their model points carried
// through the bone buffer; each positioned. Only the key's own slots are
// written.
void update_collision_spheres(int32_t x, int32_t y, int32_t z, uint8_t key, const uint8_t *start,
                              const uint8_t *end, const uint8_t *bones);

// The model's triangles (source: u16 count, u16 bone-offset count c, c s32
// offsets, then 20-byte records of three s16 points) as the key's model
// triangles 1..count: found by (key, number) or appended, the points carried
// through the bone buffer, the plane, the angle and the sidedness set. Fatal,
// naming the key, past the array's 110 entries.
void build_model_triangles(const uint8_t *source, uint8_t key, const uint8_t *bones);

// The heading the response turns away from and the solid side, from the
// horizontal part of the reversed normal. A vertical normal traps.
void set_triangle_angle(CollisionTriangle *t);

// 0 when (x, z) (fine units) lies in one of the count ground triangles (six
// s32 each, bounds included) and the heading lies outside the range word
// that follows them (native, as the level's conversion leaves it: the lower
// bound in its low half); else 1.
int32_t trigger_triangles_hit(const uint8_t *list, int32_t count, int32_t x, int32_t z, int32_t heading);

// The key's model triangles on, and the trigger triangles its records list.
void activate_key_triangles(uint8_t key);

// Rebuilds the key's triangles, switches them on, then off again for each
// of the key's trigger records whose condition holds this frame: a listed
// (slot, key) pair met, or (x, z) in a ground triangle with the heading
// outside its range.
void update_model_triangles(int32_t x, int32_t z, uint8_t key, const uint8_t *source, int32_t heading,
                            const AnimationSlot *slots, const uint8_t *bones);
