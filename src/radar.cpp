#include "src/radar.h"

alignas(8) uint8_t radarPictureA[0x100];
alignas(8) uint8_t radarPicture[0x800];
alignas(8) uint8_t targetArrowPicture[0x800];
alignas(8) uint8_t radarPictureB[0x100];
alignas(8) Vtx radarQuadVertices[2][4];
alignas(8) Vtx radarVertices[24];
alignas(8) Vtx targetArrowVertices[10];
