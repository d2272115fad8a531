// Beacons: the billboard quad and the two beacon pictures. Filled once at
// boot from hd_code's data.
#pragma once

#include <cstdint>

#include "src/vtx.h"

extern Vtx beaconVertices[4];
extern uint8_t beaconPictures[2][0x400];
