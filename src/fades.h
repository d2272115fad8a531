// Sky backdrop, vehicle overlays and fades: the sky quad's vertices and the
// full-screen overlay's (fades, mode overlays, the failure screen). Filled
// once at boot from hd_code's data.
#pragma once

#include "src/vtx.h"

extern Vtx skyVertices[8];
extern Vtx screenOverlayVertices[8];
