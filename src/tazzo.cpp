#include "src/tazzo.h"

alignas(8) Vtx tazzoVertices[16];
alignas(16) GfxCommand tazzoList[16];
