// Projectiles: the display list (room for the widened commands) and its
// vertices, which three of its vertex commands load. Filled once at boot from
// hd_code's data.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

extern GfxCommand projectileList[80];
extern Vtx projectileVertices[50];
