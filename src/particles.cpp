// Particles (see particles.h).
#include "src/particles.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/engine.h"
#include "port/sdk/gu.h"
#include "src/chase_camera.h"
#include "src/fixed_math.h"
#include "src/level_frame.h"
#include "src/model_points.h"
#include "src/placeholder_data.h"
#include "src/textures.h"
#include "src/utils2.h"

#include <cstring>

// Runs one burst of textured squares at a time from arming to drawing. start_emitter records the
// kind and origin, fills the shared square and empties the picture list; update_particles then
// emits, ages and moves the particles until none lives, and starts the cooldown. draw_particles
// turns the live slots into display commands, using pictures loaded on demand into the cache and a
// matrix per particle. All of them work on the global particles, and init_particles must come
// first in a level, since it supplies the cache memory.
alignas(8) Vtx particleVertices[4];

namespace {

// An entry is one frame of animation, so a repeated id holds its picture: kRow0Phase3 shows 1981
// for three entries and runs 18 frames in all. The leading count must match the ids that follow,
// because the readers trust it for their bounds.
constexpr int16_t kRow0Phase0[] = {4, 1977, 1978, 1979, 1980};
constexpr int16_t kRow0Phase1[] = {2, 1981, 1980};
constexpr int16_t kRow0Phase3[] = {18,   1981, 1981, 1981, 1982, 1982, 1982, 1983, 1983, 1983,
                                   1984, 1984, 1984, 1985, 1985, 1985, 1986, 1986, 1986};
constexpr int16_t kRow1Phase0[] = {6, 2000, 2000, 2001, 2001, 2002, 2002};
constexpr int16_t kRow1Phase1[] = {1, 2003};
constexpr int16_t kRow1Phase3[] = {7, 2004, 2004, 2004, 2004, 2004, 2004, 2004};
constexpr int16_t kRow4Phase0[] = {5, 2120, 2120, 2120, 2120, 2120};
constexpr int16_t kRow4Phase1[] = {1, 2121};
constexpr int16_t kRow4Phase3[] = {8, 2122, 2122, 2122, 2122, 2123, 2123, 2123, 2123};

constexpr PlaceholderEmitterFields P = placeholderEmitterFields;

// Row 0 emits 50 particles in a single frame, enough to fill every slot at once. Its 8 by 8
// pictures of 32-bit texels take 256 bytes each, and its lists name ten different ids, so a whole
// burst needs 2560 bytes of the cache. lifetime plus lifetimeJitter has to stay within 255,
// because emit stores the sum in a byte.
const EmitterKind kKinds[EMITTER_KINDS] = {
    {{kRow0Phase0, kRow0Phase1, kRow0Phase3}, 5, 500, 60, 50, 20, 8, 8, -25, 50, 1, 160, 19, {255, 255, 255, 255}, 0,
     3},
    {{kRow1Phase0, kRow1Phase1, kRow1Phase3}, P.size, 550, P.speedJitter, 30, 20, 16, 16, P.gravity, 50,
     P.emitFrames, 180, P.bounceDivisor, {P.colour[0], P.colour[1], P.colour[2], P.colour[3]}, P.format,
     P.texelSize},
    {{kRow1Phase0, kRow1Phase1, kRow1Phase3}, P.size, 400, P.speedJitter, 30, 20, 16, 16, P.gravity, 60,
     P.emitFrames, P.spread, P.bounceDivisor, {P.colour[0], P.colour[1], P.colour[2], P.colour[3]}, P.format,
     P.texelSize},
    {{kRow1Phase0, kRow1Phase1, kRow1Phase3}, P.size, 500, P.speedJitter, 30, 20, 16, 16, P.gravity, 60,
     P.emitFrames, P.spread, P.bounceDivisor, {P.colour[0], P.colour[1], P.colour[2], P.colour[3]}, P.format,
     P.texelSize},
    {{kRow4Phase0, kRow4Phase1, kRow4Phase3}, P.size, 500, P.speedJitter, 30, 20, 16, 16, P.gravity, 50,
     P.emitFrames, 160, P.bounceDivisor, {P.colour[0], P.colour[1], P.colour[2], P.colour[3]}, P.format,
     P.texelSize},
};

constexpr uint8_t kCooldown = 3;
constexpr uint32_t kTexelBits[4] = {4, 8, 16, 32};
constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_VTX_4 = 0x04300040;
constexpr uint32_t kFormatI = 4;
constexpr GfxCommand kHead[] = {
    {G_PIPESYNC, 0}, {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000204}, {0xBA001402, 0},
    {0xB900031D, 0x00504340},
};
constexpr GfxCommand kCombineRgbaIa = {0xFC121824, 0xFF33FFFF};
constexpr GfxCommand kCombineI = {0xFC127E24, 0xFFFFF9FC};
constexpr GfxCommand kTextureOn = {0xBB000001, 0xFFFFFFFF};

struct ParticleFrame {
    Mtx matrices[PARTICLE_SLOTS];
};
// One set of matrices per parity, so building this frame's list leaves the matrices named by the
// previous frame's list untouched.
ParticleFrame particleFrames[2];

// A particle with the picture it shows.
struct Pair {
    int32_t slot;
    uint8_t *image;
};

// There is no phase 2: phase 3 uses the third list, at index 2.
int16_t phase_index(uint8_t phase)
{
    return phase == 3 ? 2 : phase;
}

// The texture's load through tile 7 into tile 0 (one block).
GfxCommand *load_image(GfxCommand *p, const EmitterKind *k, const uint8_t *image)
{
    const uint32_t size = k->texelSize & 3, format = k->format & 7, w = k->width, h = k->height;
    // The block load counts 16-bit units for every size but 32-bit, so smaller texels are packed:
    // 8-bit ones go two to a unit and 4-bit ones four, rounded up. The count is capped at 2048,
    // the most one block load takes.
    const uint32_t load_size = size == 3 ? 3 : 2;
    uint32_t texels = size >= 2 ? w * h : size == 1 ? (w * h + 1) / 2 : (w * h + 3) / 4;
    texels = texels > 2048 ? 2048 : texels;
    const uint32_t row_bytes = w * kTexelBits[size] / 8;
    const uint32_t words = row_bytes / 8 ? row_bytes / 8 : 1;
    // dxt is the fraction of a row that one 64-bit word covers, with 2048 as a full row, rounded
    // up. An 8 by 8 picture of 32-bit texels has 32 bytes a row, which is 4 words, so (2047 + 4) /
    // 4 gives 512. words is held at 1 or more to keep the division valid for very narrow pictures.
    const uint32_t dxt = ((2047 + words) / words) & 0xFFF;
    // The tile's row length in 64-bit words. A 32-bit texel counts as two bytes here, because
    // texture memory splits it over two halves: 8 texels give 2 words, not 4.
    const uint32_t line = size >= 2 ? (w + 3) / 4 : size == 1 ? (w + 7) / 8 : (w + 14) / 16;
    *p++ = GfxCommand{0xFD000000u | format << 21 | load_size << 19, gfx_host_address(image)};
    *p++ = GfxCommand{0xF5000000u | format << 21 | load_size << 19, 0x07080200};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x07000000u | (texels ? texels - 1 : 0) << 12 | dxt};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xF5000000u | format << 21 | size << 19 | line << 9, 0x00080200};
    *p++ = GfxCommand{0xF2000000, ((w - 1) * 4) << 12 | (h - 1) * 4};
    return p;
}

// Turns the flat square towards the camera: tilt about x first, then the camera's yaw about y,
// then the move to the particle's place. Changing the order of the products would swing the square
// around the origin or tilt it about the wrong axis.
void build_matrix(const Particle &q, Mtx *out)
{
    // The shift brings the eye to the fine units of the particle positions, 32 to a whole unit.
    const int32_t cx = chaseCamera.smoothedEye[0] >> 11, cy = chaseCamera.smoothedEye[1] >> 11,
                  cz = chaseCamera.smoothedEye[2] >> 11;
    int64_t d = distance3(cx, cy, cz, q.x, q.y, q.z);
    // A particle exactly at the eye would otherwise divide by zero.
    if (d < 1)
        d = 1;
    const int64_t dy = (int64_t)cy - q.y;
    // The sine of the elevation in 65536ths: a height difference of 300 at distance 500 gives
    // 39321. The 64-bit product is needed because a difference of 32768 or more would overflow 32
    // bits. Straight above or below, the ratio reaches 65536 and is cut to 65535.
    int64_t fraction = (dy < 0 ? -dy : dy) * 65536 / d;
    if (fraction > 65535)
        fraction = 65535;
    float tilt = (float)asin_fraction2((uint32_t)fraction) * 360.0f / 65536.0f;
    // The fraction was taken from the absolute height, so the sign is put back here: an eye above
    // the particle gives a negative tilt.
    if (dy > 0)
        tilt = -tilt;
    float rx[4][4], ry[4][4], t[4][4], m[4][4], r[4][4];
    guRotateF(rx, tilt, 1.0f, 0.0f, 0.0f);
    guRotateF(ry, (float)(uint16_t)chaseCamera.skyYaw / 4095.0f * 360.0f, 0.0f, 1.0f, 0.0f);
    guTranslateF(t, (float)q.x / 32.0f, (float)q.y / 32.0f, (float)q.z / 32.0f);
    guMtxCatF(rx, ry, m);
    guMtxCatF(m, t, r);
    guMtxF2L(r, out);
}

// A Shell sort by picture address, which brings particles with the same picture together so that
// draw_particles loads it once. The gaps follow 1, 4, 13: for 50 pairs the passes use 13, 4 and 1.
// Particles sharing a picture may leave their slot order.
void sort_pairs(Pair *pairs, int32_t n)
{
    int32_t h = 1;
    while (h <= n / 9)
        h = 3 * h + 1;
    for (; h > 0; h /= 3) {
        for (int32_t i = h; i < n; i++) {
            const Pair v = pairs[i];
            int32_t j = i;
            while (j >= h && pairs[j - h].image > v.image) {
                pairs[j] = pairs[j - h];
                j -= h;
            }
            pairs[j] = v;
        }
    }
}

// Fills up to perFrame free slots. The search starts at nextSlot and wraps round the array; when a
// full turn finds no free slot, the rest of this frame's particles are dropped.
void emit(const EmitterKind *k)
{
    for (int32_t n = 0; n < k->perFrame; n++) {
        int32_t slot = -1;
        for (int32_t i = 0; i < PARTICLE_SLOTS; i++) {
            const int32_t s = (particles.nextSlot + i) % PARTICLE_SLOTS;
            if (!particles.slots[s].active) {
                slot = s;
                break;
            }
        }
        if (slot < 0)
            return;
        particles.nextSlot = (slot + 1) % PARTICLE_SLOTS;
        Particle &q = particles.slots[slot];
        // Clearing the whole slot matters, since update_particles keeps counting frames in free
        // slots too and the old phase is still there.
        q = {};
        q.active = 1;
        q.x = particles.x;
        q.y = particles.y;
        q.z = particles.z;
        const float speed = (float)(k->speed + random_range(-k->speedJitter, k->speedJitter)) / 32.0f;
        float about_x[4][4], about_y[4][4], m[4][4];
        // The velocity starts as a vector straight up, is leaned over by up to spread degrees and
        // then turned to a random heading. The speed goes through the matrices in whole units and
        // is scaled back by 32, so vx, vy and vz are fine units per frame.
        guRotateF(about_x, (float)random_range(0, k->spread), 1.0f, 0.0f, 0.0f);
        guRotateF(about_y, (float)random_range(0, 359), 0.0f, 1.0f, 0.0f);
        guMtxCatF(about_x, about_y, m);
        float vx, vy, vz;
        guMtxXFMF(m, 0.0f, speed, 0.0f, &vx, &vy, &vz);
        q.vx = (int16_t)engine_trunc_f2i(vx * 32.0f);
        q.vy = (int16_t)engine_trunc_f2i(vy * 32.0f);
        q.vz = (int16_t)engine_trunc_f2i(vz * 32.0f);
        q.lifetime = (uint8_t)(k->lifetime + random_range(-k->lifetimeJitter, k->lifetimeJitter));
    }
}

} // namespace

const EmitterKind *const emitterKinds[EMITTER_KINDS] = {&kKinds[0], &kKinds[1], &kKinds[2], &kKinds[3],
                                                          &kKinds[4]};
Particles particles;

void particles_reset()
{
    particles = {};
}

void init_particles()
{
    // The reset has to come before the cache is set, because it clears that pointer as well.
    particles_reset();
    uint8_t *area = pool_top();
    const uint64_t need = (uint64_t)PARTICLE_CACHE_BYTES + PARTICLE_CACHE_SLACK;
    if (need > (uint64_t)(pool_end() - area))
        port_fatal("level %d: no room in the pool for the particles' pictures", levelno);
    particles.cache = area;
    pool_set_top(area + need);
}

int32_t start_emitter(int32_t kind, int32_t x, int32_t y, int32_t z, int32_t floor)
{
    // Refusing during a burst and its cooldown keeps the shared vertices, the cache and entryBytes
    // unchanged while particles still use them. It also means that every slot is already free
    // here, so none needs clearing.
    if (particles.active || particles.cooldown || kind < 0 || kind >= EMITTER_KINDS)
        return 0;
    const EmitterKind *k = emitterKinds[kind];
    particles.kind = k;
    particles.x = x;
    particles.y = y;
    particles.z = z;
    particles.floor = floor;
    particles.emittedFrames = 0;
    // Texture coordinates have 5 fraction bits, so a width of 8 texels becomes 256. The corners
    // run bottom left, bottom right, top left, top right, with the picture's first row at the top.
    const int16_t s = (int16_t)k->size, tw = (int16_t)(k->width * 32), th = (int16_t)(k->height * 32);
    const int16_t corners[4][4] = {{(int16_t)-s, (int16_t)-s, 0, th}, {s, (int16_t)-s, tw, th},
                                   {(int16_t)-s, s, 0, 0}, {s, s, tw, 0}};
    for (int i = 0; i < 4; i++)
        particleVertices[i] = Vtx{corners[i][0], corners[i][1], 0, 0, corners[i][2], corners[i][3],
                                  {k->colour[0], k->colour[1], k->colour[2], k->colour[3]}};
    particles.entryBytes = (uint32_t)k->width * k->height * kTexelBits[k->texelSize & 3] / 8;
    // Pictures of an earlier burst are forgotten, since cache offsets are multiples of entryBytes
    // and that may differ between kinds.
    particles.loadedCount = 0;
    particles.active = 1;
    return 1;
}

// New particles are emitted before the two passes, so they already move in the frame they appear.
// The first pass advances the phases and ends particles; the second moves them and counts their
// frames.
void update_particles()
{
    if (!particles.active) {
        if (particles.cooldown)
            particles.cooldown--;
        return;
    }
    const EmitterKind *k = particles.kind;
    particles.active = 0;
    if (particles.emittedFrames < k->emitFrames) {
        emit(k);
        particles.emittedFrames++;
    }
    for (Particle &q : particles.slots) {
        if (!q.active)
            continue;
        particles.active = 1;
        const int16_t count = k->phases[phase_index(q.phase)][0];
        // Phase 0 plays once and leads into phase 1, which repeats until the lifetime is up; phase
        // 3 plays once and frees the slot.
        if (q.phaseFrame >= count) {
            if (q.phase == 0) {
                q.phase = 1;
                q.phaseFrame = 0;
            } else if (q.phase == 1) {
                q.phaseFrame = 0;
            } else {
                q.active = 0;
                continue;
            }
        }
        // Equality makes this fire once, from whichever phase the particle is in. Testing for an
        // age at or past the lifetime would restart phase 3 every frame, and the particle would
        // never end.
        if (q.age == q.lifetime) {
            q.phase = 3;
            q.phaseFrame = 0;
        }
    }
    for (Particle &q : particles.slots) {
        if (q.active) {
            q.x += q.vx;
            q.z += q.vz;
            // The fall speed is worked out from the speed at the start or the last bounce plus
            // gravity times the frames since, so vy itself stays fixed between bounces.
            const int16_t v = (int16_t)(k->gravity * q.fallTime + q.vy);
            q.y += v;
            if (q.y < particles.floor) {
                q.y = particles.floor;
                // The bounce returns 16 / bounceDivisor of the landing speed: in row 0, -190 gives
                // 3040 / 19 = 160 upwards. The divisor must not be zero, and one below 16 would
                // add speed. Sideways speed is kept.
                q.vy = (int16_t)-(v * 16 / k->bounceDivisor);
                q.fallTime = 0;
            }
        }
        q.fallTime++;
        q.phaseFrame++;
        q.age++;
    }
    // The first pass sets active before it finds that a particle has ended, so the slots are
    // checked again; otherwise the last one to go would leave the burst active for another frame.
    bool live = false;
    for (const Particle &q : particles.slots)
        live = live || q.active;
    if (!live) {
        particles.active = 0;
        particles.cooldown = kCooldown;
    }
}

int32_t particle_texture_id(const Particle &q)
{
    const int16_t *list = particles.kind->phases[phase_index(q.phase)];
    const int32_t count = list[0];
    if (count <= 0)
        return -1;
    // After an update phaseFrame can equal the count until the next update changes the phase. With
    // a count of 4, frame 4 is held at entry 3 instead of reading past the list.
    const int32_t frame = q.phaseFrame < count ? q.phaseFrame : count - 1;
    return list[1 + frame];
}

uint8_t *particle_texture(int32_t id)
{
    for (int32_t i = 0; i < particles.loadedCount; i++)
        if (particles.loadedIds[i] == id)
            return particles.cache + (uint64_t)i * particles.entryBytes;
    const uint64_t at = (uint64_t)particles.loadedCount * particles.entryBytes;
    // Both limits apply: 256-byte pictures reach 20 ids and 5120 bytes together, while 512-byte
    // ones run out of bytes after 10. draw_particles skips a particle whose picture gets no place.
    if (particles.loadedCount == PARTICLE_CACHE_IDS || at + particles.entryBytes > PARTICLE_CACHE_BYTES)
        return nullptr;
    particles.loadedIds[particles.loadedCount++] = (int16_t)id;
    queue_texture_load_u16((uint16_t)id, particles.cache + at, nullptr);
    return particles.cache + at;
}

int32_t count_live_particles()
{
    int32_t n = 0;
    for (const Particle &q : particles.slots)
        n += q.active != 0;
    return n;
}

GfxCommand *draw_particles(GfxCommand *p, int32_t parity)
{
    if (!particles.active)
        return p;
    const EmitterKind *k = particles.kind;
    for (const GfxCommand &c : kHead)
        *p++ = c;
    // Formats 0 and 3 share one combiner setting and 4 has its own; for another format no combiner
    // command is written and the earlier setting stays.
    if (k->format == 0 || k->format == 3)
        *p++ = kCombineRgbaIa;
    else if (k->format == kFormatI)
        *p++ = kCombineI;
    *p++ = kTextureOn;
    Pair pairs[PARTICLE_SLOTS];
    int32_t n = 0;
    for (int32_t s = 0; s < PARTICLE_SLOTS; s++) {
        if (!particles.slots[s].active)
            continue;
        const int32_t id = particle_texture_id(particles.slots[s]);
        uint8_t *image = id < 0 ? nullptr : particle_texture(id);
        if (image)
            pairs[n++] = {s, image};
    }
    sort_pairs(pairs, n);
    ParticleFrame &f = particleFrames[parity & 1];
    const uint8_t *previous = nullptr;
    for (int32_t i = 0; i < n; i++) {
        // previous starts null and no pair holds a null picture, so the first particle always
        // triggers a load.
        if (pairs[i].image != previous)
            p = load_image(p, k, pairs[i].image);
        previous = pairs[i].image;
        // Matrices are taken in sorted order, not by slot. Each one is pushed for its square and
        // popped afterwards, so it doesn't build on the one before. The two triangles use corners
        // 0, 1, 3 and 0, 2, 3, as the microcode numbers vertices in steps of 10.
        Mtx *m = &f.matrices[i];
        build_matrix(particles.slots[pairs[i].slot], m);
        *p++ = GfxCommand{0x01040040, gfx_host_address(m)};
        *p++ = GfxCommand{G_VTX_4, gfx_host_address(particleVertices)};
        *p++ = GfxCommand{0xBF000000, 0x00000A1E};
        *p++ = GfxCommand{0xBF000000, 0x0000141E};
        *p++ = GfxCommand{0xBD000000, 0};
    }
    *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}
