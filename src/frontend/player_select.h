// Player select screen: its vertices, its display list (room for the widened
// commands; its first command loads playerScreenVertices) and five data
// blocks. Filled once at boot from hd_front_end's data; front-end variables,
// so every front-end load gives them back their boot values.
#pragma once

#include <cstdint>

#include "port/host/gfx_command.h"
#include "port/host/overlay.h"
#include "src/vtx.h"

extern Vtx playerScreenVertices[8];
extern GfxCommand playerScreenList[9];
extern uint8_t playerScreenBlocks[5][0xAB8];

// The module's front-end variable records.
extern const FrontEndVariable playerSelectVariables[];
