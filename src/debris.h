// Debris and bending floors. Debris is what a damaged building throws off:
// each piece waits in one of 30 slots until its delay runs out, then turns
// into a sprite effect with its sound, and may queue area damage on the
// buildings around it. Pieces come from the building model's templates
// (released by damage past a threshold, or when a falling part lands) or are
// generated at random for models with a debris scale. The bending floors
// are the level's floor groups whose points follow segment matrices.
#pragma once

#include <cstdint>

struct BuildingState;
struct Model;
struct EffectDescriptor;

// A piece, and a building model's template of one (the same 56 bytes).
struct DebrisPiece {
    int32_t x, y, z;        // game coordinates x 2048
    int32_t scale;          // 16.16
    int32_t vx, vy, vz;
    int32_t ax, ay, az;
    int32_t floor;
    uint16_t delay;         // frames before the piece becomes its effect
    uint16_t damageRadius;  // whole units; 0 none
    uint8_t damageStrength; // sixteenths
    uint8_t kind;           // 0-27
    uint8_t part;
    uint8_t threshold;      // 255: every contact hit of 20 or more
    uint8_t free;           // slot: 1 free; template: 1 released
    uint8_t depthTested;
    uint8_t spare[2];
};
static_assert(sizeof(DebrisPiece) == 56, "a debris piece is 56 bytes");

constexpr int DEBRIS_SLOTS = 30;
constexpr int DEBRIS_KINDS = 28;
constexpr uint8_t TEMPLATE_EVERY_HIT = 255;
constexpr int32_t GENERATED_FLOOR = -65536000;
extern DebrisPiece debrisSlots[DEBRIS_SLOTS];

// Every slot free.
void reset_debris();
// The part's damage templates at damage, or generated pieces when the
// model has a debris scale.
void spawn_part_debris(BuildingState *building, int32_t part, int32_t damage);
void spawn_generated_debris(BuildingState *building, int32_t part, int32_t damage);
// A landing part's debris: a generated piece with a debris scale, else the
// part's landing templates.
void spawn_landing_debris(BuildingState *building, int32_t part);
void spawn_landing_templates(BuildingState *building, int32_t part);
// A copy of the piece into the first free slot; 0 when none is free.
int32_t spawn_debris_piece(const DebrisPiece *piece);
// The particle burst of a piece of a dust kind (kinds 0, 1, 3, 6) unless the
// building is flimsy.
void start_piece_dust(const DebrisPiece *piece, const BuildingState *building);
// Once a level frame: counts delays down and starts the pieces whose delay
// is over.
void update_debris();
// The effect row of a debris kind at time stamp t (kinds 1 and 3 choose
// among their colour variants by t / 16).
const EffectDescriptor *debris_effect(uint8_t kind, uint32_t t);
// Steps of the generated pieces, offered alone: the piece count for a
// random percentage r, and the debris kind of a piece for r at damage.
int32_t generated_piece_count(int32_t r);
uint8_t generated_debris_kind(int32_t r, int32_t damage);
// random_range under the debris' name.
int32_t random_range_wrap(int32_t a, int32_t b);
// Busy slots.
int32_t count_busy_debris();

// ---- Bending floors ----

// Group n (from 1) of the floor-group section past its head; null past the
// last group or without groups.
uint8_t *find_bend_record(int32_t n);
// In group n, the matrix of segment (1-10) in this parity's buffer becomes
// the translation (x, y, z) (16.16 whole units), and the group's points
// keyed to it get the offset (x, y, z) / 2048 (fine units).
void set_bend_segment(int32_t n, int32_t segment, int32_t x, int32_t y, int32_t z);
// Every frame: each floor triangle's points := base x 32 + offset.
void update_bending_vertices();
// Segment 10 of the level list: the parity's matrix buffer (an identity
// without floor groups).
uint8_t *bending_floor_data(int32_t parity);
