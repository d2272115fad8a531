// Particles: the billboard quad. Filled once at boot from hd_code's data.
#pragma once

#include "src/vtx.h"

extern Vtx particleVertices[4];
