// Building models laid out in memory as a loaded model image (native head
// and sections, big-endian 25-byte collision records, 16-byte commands), and
// their placement through setup_building on a one-cell object grid.
#pragma once

#include "port/host/gfx_command.h"
#include "port/host/pool.h"
#include "src/buildings.h"
#include "src/debris.h"
#include "src/level_sections.h"
#include "src/ground.h"
#include "src/level_world.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace building_fixture {

struct Condition {
    uint16_t part;
    uint8_t sense;
    uint8_t threshold;
};
struct Group {
    std::vector<Condition> conditions;
    std::vector<GfxCommand> list1, list2;
};
// A collision triangle: nine whole-unit coordinates, angle, then bytes 20-24
// (solid side, owner part, deflect tag, linked part, source kind).
struct Triangle {
    int16_t v[9];
    uint16_t angle;
    uint8_t tags[5];
};
struct Support {
    uint8_t part, threshold;
    std::vector<std::pair<uint8_t, uint8_t>> by;
};

struct ModelDesc {
    int parts = 1;
    uint16_t radius = 100;
    uint8_t toughness = 1;
    uint8_t topple = 0;
    int32_t points = 0;
    uint8_t unbreakable = 0;
    std::vector<int16_t> heights, tops, pivots; // pivots: x, y, z a part
    std::vector<Support> supports;
    std::vector<Group> groups;
    std::vector<Triangle> triangles;
    std::vector<GfxCommand> staticList;
    std::vector<uint8_t> textureGroups;
    int16_t rect[4] = {-50, -50, 50, 50};
    std::vector<DebrisPiece> debris, landing; // templates
};

// One model image (16-byte aligned, owned by the caller).
struct Image {
    std::unique_ptr<uint64_t[]> words;
    Model *model;
};

inline Image make_model(const ModelDesc &s)
{
    std::vector<uint8_t> b(sizeof(Model), 0);
    auto put = [&b](const void *p, size_t n) {
        const uint8_t *q = static_cast<const uint8_t *>(p);
        b.insert(b.end(), q, q + n);
    };
    auto here = [&b] { return static_cast<uint32_t>(b.size()); };
    auto put16 = [&put](int16_t v) { put(&v, 2); };
    Model head{};
    head.partCount = (uint16_t)s.parts;
    head.radius = s.radius;
    head.toughness = s.toughness;
    head.toppleFlag = s.topple;
    head.points = s.points;
    head.unbreakablePart = s.unbreakable;
    for (int i = 0; i < 4; i++) // vertices: four zero vertices
        put(std::vector<uint8_t>(16, 0).data(), 16);
    head.footprintBox = here();
    const int16_t box[12] = {s.rect[0], 0, s.rect[1], s.rect[2], 0, s.rect[1],
                             s.rect[2], 0, s.rect[3], s.rect[0], 0, s.rect[3]};
    put(box, sizeof box);
    head.footprintRect = here();
    put(s.rect, sizeof s.rect);
    head.partTriangles = here();
    for (int p = 1; p <= s.parts; p++) {
        PartTriangle t{};
        t.part = (uint8_t)p;
        put(&t, sizeof t);
    }
    head.textureGroups = here();
    put(s.textureGroups.data(), s.textureGroups.size());
    head.pivots = here();
    for (int p = 0; p < s.parts; p++) {
        for (int k = 0; k < 3; k++)
            put16(s.pivots.empty() ? 0 : s.pivots[(size_t)(3 * p + k)]);
        put16(0);
    }
    head.debris = here();
    put(s.debris.data(), s.debris.size() * sizeof(DebrisPiece));
    head.debris2 = here();
    put(s.landing.data(), s.landing.size() * sizeof(DebrisPiece));
    head.groupDls = here();
    // GroupDls: offsets filled once the commands' place is known.
    std::vector<size_t> offsets_at;
    for (const Group &g : s.groups) {
        const uint32_t n = (uint32_t)g.conditions.size();
        put(&n, 4);
        for (const Condition &c : g.conditions)
            put(&c, 4);
        offsets_at.push_back(b.size());
        put(std::vector<uint8_t>(16, 0).data(), 16);
    }
    head.partHeights = here();
    for (int p = 0; p < s.parts; p++)
        put16(s.heights.empty() ? 30 : s.heights[(size_t)p]);
    head.partTops = here();
    for (int p = 0; p < s.parts; p++)
        put16(s.tops.empty() ? 30 : s.tops[(size_t)p]);
    head.supports = here();
    for (const Support &r : s.supports) {
        const uint8_t h[3] = {r.part, r.threshold, (uint8_t)r.by.size()};
        put(h, 3);
        for (auto [part, weight] : r.by) {
            const uint8_t pair[2] = {part, weight};
            put(pair, 2);
        }
    }
    head.collisionTriangles = here();
    for (const Triangle &t : s.triangles) {
        for (int16_t v : t.v) {
            const uint8_t be[2] = {(uint8_t)((uint16_t)v >> 8), (uint8_t)v};
            put(be, 2);
        }
        const uint8_t angle[2] = {(uint8_t)(t.angle >> 8), (uint8_t)t.angle};
        put(angle, 2);
        put(t.tags, 5);
    }
    head.collisionEnd = here();
    while (b.size() % 16)
        b.push_back(0);
    head.listStart = head.textureListEnd = here();
    put(s.staticList.data(), s.staticList.size() * sizeof(GfxCommand));
    head.listEnd = here();
    for (size_t i = 0; i < s.groups.size(); i++) {
        uint32_t lists[4];
        lists[0] = here();
        put(s.groups[i].list1.data(), s.groups[i].list1.size() * sizeof(GfxCommand));
        lists[1] = lists[2] = here();
        put(s.groups[i].list2.data(), s.groups[i].list2.size() * sizeof(GfxCommand));
        lists[3] = here();
        memcpy(b.data() + offsets_at[i], lists, sizeof lists);
    }
    memcpy(b.data(), &head, sizeof head);
    Image image;
    image.words.reset(new uint64_t[b.size() / 8 + 1]());
    memcpy(image.words.get(), b.data(), b.size());
    image.model = reinterpret_cast<Model *>(image.words.get());
    return image;
}

// A fresh list, the pool and a one-cell 4096-unit object grid.
inline void reset_level()
{
    pool_reset();
    buildings_reset();
    level_sections_reset();
    clear_object_tops();
    levelState.objectGrid = {1, 1, 4096 * 32, 4096 * 32};
}

// Places model as the next building (whole units).
inline BuildingState *place(Model *model, int32_t kind, int32_t x, int32_t y, int32_t z, int32_t target = 0)
{
    BuildingState *b = buildingsEnd;
    setup_building(model, kind, x, y, z, target, 0);
    return b;
}

// A standing wall part in the plane x = x (two triangles from z 500 to
// 1500, heights -500 to 1500, deflecting from either side): toughness 250,
// radius 300, top 1500.
inline ModelDesc standing_wall_part(int16_t x)
{
    ModelDesc desc;
    desc.radius = 300;
    desc.toughness = 250;
    desc.tops = {1500};
    const uint8_t tags[5] = {1, 1, 1, 0, 1};
    Triangle a{{x, -500, 500, x, -500, 1500, x, 1500, 500}, 1024, {}};
    Triangle b{{x, -500, 1500, x, 1500, 1500, x, 1500, 500}, 1024, {}};
    memcpy(a.tags, tags, 5);
    memcpy(b.tags, tags, 5);
    desc.triangles = {a, b};
    return desc;
}

// A command of a list, by its two words.
inline GfxCommand cmd(uint64_t w0, uint64_t w1 = 0)
{
    return GfxCommand{w0, w1};
}

} // namespace building_fixture
