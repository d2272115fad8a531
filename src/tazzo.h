// Pop-up windows: the frame's vertices and its display list (room for the
// widened commands). Filled once at boot from hd_code's data; the list's
// first command loads tazzoVertices.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

extern Vtx tazzoVertices[16];
extern GfxCommand tazzoList[16];
