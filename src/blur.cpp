#include "src/blur.h"

alignas(8) Vtx blurVertices[24];
