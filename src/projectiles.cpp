#include "src/projectiles.h"

alignas(16) GfxCommand projectileList[80];
alignas(8) Vtx projectileVertices[50];
