#include "src/level_effects.h"

alignas(8) Vtx triggerObjectVertices[4];
alignas(8) Vtx flashOverlayVertices[4];
alignas(8) uint8_t shockRingPicture[0x800];
alignas(8) Vtx shockRingVertices[179];
alignas(16) GfxCommand shockRingList[187];
