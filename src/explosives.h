// Explosives: the second family's three display lists (room for the widened
// commands) and their vertices. Filled once at boot from hd_code's data; each
// list's first command loads vertices (the third list loads the second's).
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

extern GfxCommand explosive2Lists[3][40];
extern Vtx explosive2Vertices[3][20];
