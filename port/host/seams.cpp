// Thin stand-ins for entry points that later modules provide. Each carries
// the name of the call that replaces it and is deleted when that call lands.
#include "port/host/seams.h"

#include "port/host/port.h"

#include <cerrno>
#include <cstring>

// Seam: replaced by the world map's own picture addresses (none until the
// front end's world map lands, so no chopper is drawn).
void world_map_chopper_pictures(uint64_t out[3]) { out[0] = out[1] = out[2] = 0; }
