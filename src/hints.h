// Hints: the hint panel's frame picture (also the front end's backdrops) and
// its vertices. Filled once at boot from hd_code's data.
#pragma once

#include <cstdint>

#include "src/vtx.h"

extern uint8_t hintPanelPicture[0x1000];
extern Vtx hintPanelVertices[8];
