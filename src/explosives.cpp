#include "src/explosives.h"

alignas(16) GfxCommand explosive2Lists[3][40];
alignas(8) Vtx explosive2Vertices[3][20];
