// Particles: one emitter at a time sprays up to 50 small textured squares
// from a point; they fly, fall, bounce on a floor height and run through
// three animation phases. While a burst lives, and for 3 frames after it, a
// new burst is refused. The square's four vertices are filled once at boot
// from hd_code's data and rebuilt at each emitter's start.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

#include <cstdint>

extern Vtx particleVertices[4];

// A kind of emitter (the game's rows 0 to 4).
struct EmitterKind {
    const int16_t *phases[3]; // phases 0, 1 and 3: a count n, then n texture ids
    int32_t size;             // half the square's side, whole units
    int16_t speed, speedJitter;
    uint8_t lifetime, lifetimeJitter;
    uint8_t width, height;    // texels
    int8_t gravity;           // per frame per frame; negative pulls down
    uint8_t perFrame, emitFrames;
    uint8_t spread;           // degrees from straight up
    uint8_t bounceDivisor;
    uint8_t colour[4];
    uint8_t format, texelSize;
};
constexpr int EMITTER_KINDS = 5;
extern const EmitterKind *const emitterKinds[EMITTER_KINDS];

constexpr int PARTICLE_SLOTS = 50;
struct Particle {
    uint8_t active;
    uint8_t spare[3];
    int32_t x, y, z;        // fine units
    int16_t vx, vy, vz;
    uint8_t phase;          // 0, 1 or 3
    uint8_t lifetime;
    uint16_t phaseFrame;
    uint16_t fallTime;
    int16_t age;
};

// The cache area holds 5120 bytes of pictures; the 4096 after it take a
// decode that runs past the last picture's own size.
constexpr uint32_t PARTICLE_CACHE_BYTES = 5120;
constexpr uint32_t PARTICLE_CACHE_SLACK = 4096;
constexpr int PARTICLE_CACHE_IDS = 20;

struct Particles {
    Particle slots[PARTICLE_SLOTS];
    const EmitterKind *kind;
    int32_t x, y, z, floor;
    uint8_t emittedFrames;
    uint8_t active;
    uint8_t cooldown;
    int32_t nextSlot;       // where the search for a free slot goes on
    uint8_t *cache;         // PARTICLE_CACHE_BYTES + PARTICLE_CACHE_SLACK from the pool
    uint32_t entryBytes;
    int16_t loadedIds[PARTICLE_CACHE_IDS];
    int32_t loadedCount;
};
extern Particles particles;

// Tests: every slot free, no emitter, no cache.
void particles_reset();
// initlevel: every slot free, no emitter, no cooldown, the cache taken from
// the pool.
void init_particles();
// Starts an emitter of kind (0-4) at (x, y, z) over floor (fine units): 1,
// or 0 while one is active or cooling down (nothing changes).
int32_t start_emitter(int32_t kind, int32_t x, int32_t y, int32_t z, int32_t floor);
// Once a level frame.
void update_particles();
// The frame's particles (nothing while no emitter is active).
GfxCommand *draw_particles(GfxCommand *p, int32_t parity);

// Steps of the draw, offered alone: the texture id a particle shows now
// (its phase list's entry, the last one when its frame reached the count);
// the cached picture of an id, loaded on first use (null when the cache has
// no room left for it).
int32_t particle_texture_id(const Particle &particle);
uint8_t *particle_texture(int32_t id);
// Live particles.
int32_t count_live_particles();
