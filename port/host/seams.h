// Entry points of modules not built yet, each a thin seam named after the
// call that replaces it. Each one goes when its module lands.
#pragma once

#include <cstdint>
#include <cstdio>

// Model icons: the world map's three chopper picture addresses, noted at each
// task in game mode 0x4000 (the front end's world map gives them; none yet).
void world_map_chopper_pictures(uint64_t out[3]);
