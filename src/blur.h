// Camera-trail blur: the vertices of its screen passes. Filled once at boot
// from hd_code's data.
#pragma once

#include "src/vtx.h"

extern Vtx blurVertices[24];
