#include "src/buildings.h"

BuildingState buildingStates[BUILDING_SLOTS];
BuildingState *buildingsEnd = buildingStates;

void buildings_reset()
{
    buildingsEnd = buildingStates;
}

PartTriangle *model_part_triangles(Model *model)
{
    return reinterpret_cast<PartTriangle *>(reinterpret_cast<uint8_t *>(model) + model->partTriangles);
}

PartTriangle *model_part_triangles_end(Model *model)
{
    return reinterpret_cast<PartTriangle *>(reinterpret_cast<uint8_t *>(model) + model->textureGroups);
}

#include "src/master_switch.h"

HitKindSet hitKinds, hitKinds2;

namespace {

int32_t holds(const HitKindSet &set, uint8_t n)
{
    for (int i = 0; i < set.count; i++)
        if (set.kinds[i] == n)
            return 1;
    return 0;
}

} // namespace

void reset_hit_kinds()
{
    hitKinds.count = 0;
}

void reset_hit_kinds2()
{
    hitKinds2.count = 0;
}

void add_hit_kind(uint8_t n)
{
    if (holds(hitKinds, n) || hitKinds.count == HIT_KIND_SLOTS)
        return;
    hitKinds.kinds[hitKinds.count++] = n;
}

int32_t has_hit_kind(uint8_t n)
{
    return holds(hitKinds, n);
}

int32_t has_other_hit_kind(uint8_t n)
{
    for (int i = 0; i < hitKinds.count; i++)
        if (hitKinds.kinds[i] != n)
            return 1;
    return 0;
}

int32_t had_hit_kind(uint8_t n)
{
    return holds(hitKinds2, n);
}

void copy_hit_kinds()
{
    if (modeFrameCount == 0 || hitKinds.count == 0) {
        hitKinds2.count = 0;
        return;
    }
    hitKinds2 = hitKinds;
}
