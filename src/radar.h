// Target arrow and radar: the radar's pictures and quads, the arrow's
// environment-map picture and its 10-vertex model. Filled once at boot from
// hd_code's data.
#pragma once

#include <cstdint>

#include "src/vtx.h"

extern uint8_t radarPictureA[0x100];
extern uint8_t radarPicture[0x800];
extern uint8_t targetArrowPicture[0x800];
extern uint8_t radarPictureB[0x100];
extern Vtx radarQuadVertices[2][4];
extern Vtx radarVertices[24];
extern Vtx targetArrowVertices[10];
