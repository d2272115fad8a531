#include "src/particles.h"

alignas(8) Vtx particleVertices[4];
