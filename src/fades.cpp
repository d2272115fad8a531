#include "src/fades.h"

alignas(8) Vtx skyVertices[8];
alignas(8) Vtx screenOverlayVertices[8];
