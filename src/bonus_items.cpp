#include "src/bonus_items.h"

alignas(8) Vtx bonusItemVertices[4];
alignas(8) uint8_t bonusItemPictures[31][0x500];
