#include "src/beacons.h"

alignas(8) Vtx beaconVertices[4];
alignas(8) uint8_t beaconPictures[2][0x400];
