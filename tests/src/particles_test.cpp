// Particles: the pictures a particle shows through its life (the worked
// sequences), the bounce, the refusals and the picture cache's room.
#include "src/particles.h"

#include "port/host/pool.h"
#include "src/level_frame.h"
#include "src/utils2.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace {

class Particles : public EffectRomTest {
protected:
    void SetUp() override
    {
        // The burst's picture cache comes from an empty pool, whatever a
        // test before left there.
        pool_reset();
        EffectRomTest::SetUp();
        init_particles();
    }
    void TearDown() override
    {
        particles = {};
        EffectRomTest::TearDown();
    }
};

// Runs kind's burst with every particle's lifetime set, and returns the
// pictures particle 0 shows after each update, as (id, times) runs.
std::vector<std::pair<int, int>> pictures(int kind, uint8_t lifetime)
{
    EXPECT_EQ(start_emitter(kind, 0, 100000, 0, 0), 1);
    update_particles();
    for (Particle &q : particles.slots)
        q.lifetime = lifetime;
    std::vector<std::pair<int, int>> runs;
    for (int frame = 0; frame < 200 && particles.slots[0].active; frame++) {
        const int id = particle_texture_id(particles.slots[0]);
        if (!runs.empty() && runs.back().first == id)
            runs.back().second++;
        else
            runs.push_back({id, 1});
        update_particles();
    }
    return runs;
}

TEST_F(Particles, AParticleShowsTheWorkedSequenceOfPictures)
{
    using Runs = std::vector<std::pair<int, int>>;
    struct Case {
        int kind;
        uint8_t lifetime;
        Runs runs;
        int total;
    } cases[] = {
        {0, 50,
         {{1978, 1}, {1979, 1}, {1980, 48}, {1981, 2}, {1982, 3}, {1983, 3}, {1984, 3}, {1985, 3}, {1986, 4}}, 68},
        {1, 30, {{2000, 1}, {2001, 2}, {2002, 3}, {2003, 24}, {2004, 7}}, 37},
        {4, 30, {{2120, 5}, {2121, 25}, {2122, 3}, {2123, 5}}, 38},
        {4, 3, {{2120, 3}, {2122, 3}, {2123, 5}}, 11}, // the age ends phase 0 early
    };
    for (const Case &c : cases) {
        SetUp();
        const Runs runs = pictures(c.kind, c.lifetime);
        EXPECT_EQ(runs, c.runs) << "kind " << c.kind;
        int total = 0;
        for (auto [id, n] : runs)
            total += n;
        EXPECT_EQ(total, c.total) << "kind " << c.kind;
    }
}

// Each kind's first six particles from the random state 0x2468ACE: each draws
// the speed jitter, the tilt from straight up, the heading and the lifetime
// jitter, in that order (rows from tests/src/particles_model.py). The next
// frame moves each by its velocity and the gravity -25 once more.
TEST_F(Particles, ABurstDrawsEachParticlesSpeedDirectionAndLifetime)
{
    const struct {
        int kind;
        int16_t vx, vy, vz;
        uint8_t lifetime;
    } rows[] = {
        {0, -307, 327, -143, 50}, {0, 54, 517, 0, 65},    {0, -347, 78, 281, 44},   {0, 67, 448, -318, 42},
        {0, -415, 253, 142, 46},  {0, 104, 446, 235, 49}, {1, -372, 320, -173, 30}, {1, 69, 565, 1, 45},
        {1, -391, 0, 317, 24},    {1, 82, 455, -387, 22}, {1, -488, 208, 168, 26},  {1, 128, 469, 289, 29},
        {2, -241, 257, -112, 30}, {2, 43, 417, 0, 45},    {2, -270, 61, 219, 24},   {2, 55, 367, -261, 22},
        {2, -333, 203, 114, 26},  {2, 84, 360, 190, 29},  {3, -307, 327, -143, 30}, {3, 54, 517, 0, 45},
        {3, -347, 78, 281, 24},   {3, 67, 448, -318, 22}, {3, -415, 253, 142, 26},  {3, 104, 446, 235, 29},
        {4, -307, 327, -143, 30}, {4, 54, 517, 0, 45},    {4, -347, 78, 281, 24},   {4, 67, 448, -318, 22},
        {4, -415, 253, 142, 26},  {4, 104, 446, 235, 29},
    };
    const uint32_t saved = randomSeed;
    for (size_t i = 0; i < std::size(rows); i++) {
        const auto &r = rows[i];
        const size_t slot = i % 6;
        if (slot == 0) {
            SetUp();
            ASSERT_EQ(start_emitter(r.kind, 0, 100000, 0, 0), 1);
            randomSeed = 0x2468ACE;
            update_particles();
        }
        const Particle &q = particles.slots[slot];
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << " particle " << slot);
        EXPECT_EQ(q.vx, r.vx);
        EXPECT_EQ(q.vy, r.vy);
        EXPECT_EQ(q.vz, r.vz);
        EXPECT_EQ(q.lifetime, r.lifetime);
        if (slot == 5) {
            update_particles();
            for (size_t k = 0; k < 6; k++)
                EXPECT_EQ(particles.slots[k].y, 100000 + 2 * rows[i - 5 + k].vy - 25) << k;
        }
    }
    randomSeed = saved;
}

TEST_F(Particles, ALandingParticleLeavesUpwardsBySixteenNineteenths)
{
    ASSERT_EQ(start_emitter(0, 0, 1000, 0, 0), 1);
    update_particles();
    Particle &q = particles.slots[0];
    q.y = 100;
    q.vy = -200;
    q.fallTime = 0;
    update_particles();
    EXPECT_EQ(q.y, 0);
    EXPECT_EQ(q.vy, 168);
    EXPECT_EQ(q.fallTime, 1);
}

TEST_F(Particles, ANewBurstWaitsForTheLastAndThreeFramesMore)
{
    ASSERT_EQ(start_emitter(0, 0, 1000, 0, 0), 1);
    EXPECT_EQ(start_emitter(1, 5, 5, 5, 0), 0);
    EXPECT_EQ(particles.x, 0);
    update_particles();
    EXPECT_EQ(count_live_particles(), 50);
    update_particles(); // one emit frame: no more start
    EXPECT_EQ(count_live_particles(), 50);
    for (Particle &q : particles.slots)
        q.active = 0;
    update_particles();
    EXPECT_EQ(particles.active, 0);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(start_emitter(0, 0, 0, 0, 0), 0) << k;
        update_particles();
    }
    EXPECT_EQ(start_emitter(0, 0, 0, 0, 0), 1);
}

TEST_F(Particles, ThePictureCacheKeepsToItsRoom)
{
    ASSERT_EQ(start_emitter(1, 0, 0, 0, 0), 1); // 16 x 16 x 32 bits: 1024 bytes a picture
    for (int id = 2000; id < 2005; id++)
        EXPECT_EQ(particle_texture(id), particles.cache + (id - 2000) * 1024) << id;
    EXPECT_EQ(particle_texture(2002), particles.cache + 2048);
    EXPECT_EQ(particle_texture(2120), nullptr);
    // Its particles are skipped, the others drawn.
    update_particles();
    particles.slots[0].phase = 3;
    particles.slots[0].phaseFrame = 0;
    particles.kind = emitterKinds[4];
    static GfxCommand list[2048];
    GfxCommand *end = draw_particles(list, 0);
    int matrices = 0;
    for (GfxCommand *p = list; p < end; p++)
        matrices += p->w0 == 0x01040040u;
    EXPECT_EQ(matrices, 0);
    particles.kind = emitterKinds[1];
    end = draw_particles(list, 0);
    matrices = 0;
    for (GfxCommand *p = list; p < end; p++)
        matrices += p->w0 == 0x01040040u;
    EXPECT_EQ(matrices, 50);
}

TEST_F(Particles, TheSquareSpansItsSizeAndItsWholeTexture)
{
    // Corners at +- size; texture coordinates 0 and width x 32, height x 32
    // (kind 0: size 5, 8 x 8 texels; kinds 1-4: 16 x 16 texels).
    const struct {
        int kind;
        int16_t size, s, t;
    } rows[] = {{0, 5, 256, 256}, {1, -1, 512, 512}, {2, -1, 512, 512}, {3, -1, 512, 512}, {4, -1, 512, 512}};
    for (const auto &row : rows) {
        SetUp();
        ASSERT_EQ(start_emitter(row.kind, 0, 100000, 0, 0), 1);
        int16_t s_max = 0, t_max = 0;
        for (const Vtx &v : particleVertices) {
            if (row.size > 0) {
                EXPECT_EQ(std::abs(v.x), row.size) << row.kind;
                EXPECT_EQ(std::abs(v.y), row.size) << row.kind;
            }
            if (row.kind == 0) {
                // Kind 0 is white and opaque.
                for (int c = 0; c < 4; c++)
                    EXPECT_EQ(v.colour[c], 255) << "colour byte " << c;
            }
            EXPECT_TRUE(v.s == 0 || v.s == row.s) << row.kind << " " << v.s;
            EXPECT_TRUE(v.t == 0 || v.t == row.t) << row.kind << " " << v.t;
            s_max = std::max(s_max, v.s);
            t_max = std::max(t_max, v.t);
        }
        EXPECT_EQ(s_max, row.s) << row.kind;
        EXPECT_EQ(t_max, row.t) << row.kind;
    }
}

} // namespace

namespace {

TEST_F(Particles, AParticleMovesByItsOwnVelocityOnEachAxis)
{
    // Velocities set apart (x 37, z -91) from a position whose x and z differ.
    ASSERT_EQ(start_emitter(0, 4000, 100000, -7000, 0), 1);
    update_particles();
    Particle &q = particles.slots[0];
    q.x = 4000;
    q.z = -7000;
    q.vx = 37;
    q.vz = -91;
    for (int frame = 1; frame <= 2; frame++) {
        update_particles();
        EXPECT_EQ(q.x, 4000 + 37 * frame) << frame;
        EXPECT_EQ(q.z, -7000 - 91 * frame) << frame;
    }
}

} // namespace

namespace {

// Draws the live burst and returns its commands.
std::vector<GfxCommand> drawn()
{
    static GfxCommand list[4096];
    GfxCommand *end = draw_particles(list, 1);
    return std::vector<GfxCommand>(list, end);
}

TEST_F(Particles, ADrawLoadsEachPictureOnceAndGroupsItsParticles)
{
    ASSERT_EQ(start_emitter(0, 0, 100000, 0, 0), 1);
    update_particles();
    // Lifetimes scattered over the slots, so that a few frames on neighbouring
    // slots show different pictures of phases 1 and 3.
    for (int s = 0; s < PARTICLE_SLOTS; s++)
        particles.slots[s].lifetime = (uint8_t)(6 + (s * 7) % 11);
    for (int frame = 0; frame < 14; frame++)
        update_particles();
    std::map<uint64_t, int> per_image;
    int live = 0;
    for (const Particle &q : particles.slots) {
        if (!q.active)
            continue;
        live++;
        per_image[gfx_host_address(particle_texture(particle_texture_id(q)))]++;
    }
    ASSERT_GE(per_image.size(), 4u); // the fixture mixes pictures
    std::vector<std::pair<uint64_t, int>> groups;
    int matrices = 0;
    for (const GfxCommand &c : drawn()) {
        if ((c.w0 >> 24) == 0xFD)
            groups.push_back({c.w1, 0});
        if (c.w0 == 0x01040040u) {
            ASSERT_FALSE(groups.empty());
            groups.back().second++;
            matrices++;
        }
    }
    EXPECT_EQ(matrices, live);
    ASSERT_EQ(groups.size(), per_image.size());
    size_t i = 0;
    for (const auto &[image, count] : per_image) {
        EXPECT_EQ(groups[i].first, image) << i;
        EXPECT_EQ(groups[i].second, count) << i;
        i++;
    }
}

TEST_F(Particles, APicturesLoadFollowsItsFormatTexelSizeAndDimensions)
{
    // Expected words from the texture-block load of the N64 display-list
    // macros: the load goes as 16-bit texels except at 32 bits.
    struct Row {
        uint8_t format, texel_size, width, height;
        uint64_t words[7][2]; // the image's word is checked apart
    } rows[] = {
        {0, 3, 8, 8, {{0xFD180000, 0}, {0xF5180000, 0x07080200}, {0xE6000000, 0}, {0xF3000000, 0x0703F200},
                      {0xE7000000, 0}, {0xF5180400, 0x00080200}, {0xF2000000, 0x0001C01C}}},
        {0, 3, 16, 16, {{0xFD180000, 0}, {0xF5180000, 0x07080200}, {0xE6000000, 0}, {0xF3000000, 0x070FF100},
                        {0xE7000000, 0}, {0xF5180800, 0x00080200}, {0xF2000000, 0x0003C03C}}},
        {4, 0, 32, 8, {{0xFD900000, 0}, {0xF5900000, 0x07080200}, {0xE6000000, 0}, {0xF3000000, 0x0703F400},
                       {0xE7000000, 0}, {0xF5800400, 0x00080200}, {0xF2000000, 0x0007C01C}}},
        {3, 1, 16, 8, {{0xFD700000, 0}, {0xF5700000, 0x07080200}, {0xE6000000, 0}, {0xF3000000, 0x0703F400},
                       {0xE7000000, 0}, {0xF5680400, 0x00080200}, {0xF2000000, 0x0003C01C}}},
        {0, 2, 8, 16, {{0xFD100000, 0}, {0xF5100000, 0x07080200}, {0xE6000000, 0}, {0xF3000000, 0x0707F400},
                       {0xE7000000, 0}, {0xF5100400, 0x00080200}, {0xF2000000, 0x0001C03C}}},
    };
    for (const Row &row : rows) {
        SetUp();
        ASSERT_EQ(start_emitter(0, 0, 100000, 0, 0), 1);
        update_particles();
        EmitterKind kind = *emitterKinds[0];
        kind.format = row.format;
        kind.texelSize = row.texel_size;
        kind.width = row.width;
        kind.height = row.height;
        particles.kind = &kind;
        const std::vector<GfxCommand> list = drawn();
        size_t at = 0;
        while (at < list.size() && (list[at].w0 >> 24) != 0xFD)
            at++;
        ASSERT_LE(at + 7, list.size()) << int(row.texel_size);
        for (int w = 0; w < 7; w++) {
            EXPECT_EQ(list[at + w].w0, row.words[w][0]) << int(row.texel_size) << " word " << w;
            if (w > 0) {
                EXPECT_EQ(list[at + w].w1, row.words[w][1]) << int(row.texel_size) << " word " << w;
            }
        }
        particles.kind = emitterKinds[0];
    }
}

} // namespace
