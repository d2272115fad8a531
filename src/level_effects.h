// Small level features of one source file (trigger objects, the vehicle
// flash overlay, shock rings): their vertices, the shock rings' picture and
// display list (room for the widened commands). Filled once at boot from
// hd_code's data; the list's texture-image command points at
// shockRingPicture.
#pragma once

#include <cstdint>

#include "port/host/gfx_command.h"
#include "src/vtx.h"

extern Vtx triggerObjectVertices[4];
extern Vtx flashOverlayVertices[4];
extern uint8_t shockRingPicture[0x800];
extern Vtx shockRingVertices[179];
extern GfxCommand shockRingList[187];
