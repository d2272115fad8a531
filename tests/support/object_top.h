// A mount's top triangle laid under a spawn point, for the modules that settle on mounts.
#pragma once

#include "src/ground.h"

#include <cstdint>
#include <cstring>

// Makes the level's only mount top a flat triangle at height top about
// (x, z): 5000 fine units either side in x, from z - 5000 to z + 10000.
inline void only_mount_top_at(int32_t x, int32_t top, int32_t z)
{
    ground.objectTopsEnd = ground.objectTops;
    ObjectTopTriangle &t = *ground.objectTopsEnd++;
    t = ObjectTopTriangle{};
    const int32_t corners[3][3] = {{x - 5000, top, z - 5000}, {x + 5000, top, z - 5000}, {x, top, z + 10000}};
    memcpy(t.world, corners, sizeof corners);
}
