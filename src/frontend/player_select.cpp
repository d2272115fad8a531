#include "src/frontend/player_select.h"

alignas(8) Vtx playerScreenVertices[8];
alignas(16) GfxCommand playerScreenList[9];
alignas(8) uint8_t playerScreenBlocks[5][0xAB8];

namespace {

// Boot-time values of the variables below.
struct PlayerSelectInitial {
    Vtx vertices[8];
    GfxCommand list[9];
    uint8_t blocks[5][0xAB8];
};
PlayerSelectInitial initial;

} // namespace

// On the console the blocks lie 0xB38 bytes apart.
const FrontEndVariable playerSelectVariables[] = {
    {playerScreenVertices, sizeof playerScreenVertices, 0x80208380, 0x80, initial.vertices},
    {playerScreenList, sizeof playerScreenList, 0x80208400, 0x48, initial.list},
    {playerScreenBlocks[0], 0xAB8, 0x802084F0, 0xAB8, initial.blocks[0]},
    {playerScreenBlocks[1], 0xAB8, 0x80209028, 0xAB8, initial.blocks[1]},
    {playerScreenBlocks[2], 0xAB8, 0x80209B60, 0xAB8, initial.blocks[2]},
    {playerScreenBlocks[3], 0xAB8, 0x8020A698, 0xAB8, initial.blocks[3]},
    {playerScreenBlocks[4], 0xAB8, 0x8020B1D0, 0xAB8, initial.blocks[4]},
    {nullptr, 0, 0, 0, nullptr},
};
