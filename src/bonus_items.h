// Bonus items: the billboard quad and the item pictures. Filled once at boot
// from hd_code's data.
#pragma once

#include <cstdint>

#include "src/vtx.h"

extern Vtx bonusItemVertices[4];
extern uint8_t bonusItemPictures[31][0x500];
