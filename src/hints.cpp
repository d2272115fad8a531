#include "src/hints.h"

alignas(8) uint8_t hintPanelPicture[0x1000];
alignas(8) Vtx hintPanelVertices[8];
