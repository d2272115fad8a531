// Projectiles: up to four shells in flight. A vehicle launches one from its
// muzzle; each frame it moves in a straight line horizontally and falls
// under gravity, damages the building part it strikes, and bursts on a
// building, the world, the ground, the carrier or the level's edge.
//
// The shell's display list (room for the widened commands) and its
// vertices, which three of its vertex commands load, are filled once at
// boot from hd_code's data.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

#include <cstdint>

struct GfxFrame;

extern GfxCommand projectileList[80];
extern Vtx projectileVertices[50];

constexpr int PROJECTILE_SLOTS = 4;

struct Projectile {
    int32_t x, y, z;          // fine units
    int16_t vx, vz;           // fine units a frame
    uint16_t heading;         // 12-bit, from the launch direction
    int16_t pitch;            // the drop of the last frame, -1023..1023
    int32_t previousY;
    uint8_t active;
    uint8_t brightness;       // the shell's red, cycling 255 down to 105
    uint8_t kind;
    uint16_t strength;
    int32_t startY;
    int32_t verticalSpeed;    // fine units a frame at launch
    int32_t time;             // frames since launch
};
extern Projectile projectiles[PROJECTILE_SLOTS];

// All four slots free (initlevel).
void reset_projectiles();
// Launches a shell from (x2, y2, z2) in the direction from (x1, y1, z1) to
// it, at speed fine units a frame: 1, or 0 when all four slots are busy.
int32_t spawn_projectile(int32_t speed, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2,
                         int32_t kind, int32_t strength);
// Once a level frame: moves, strikes and bursts the shells.
void update_projectiles();
// Ends a shell with its burst: the effect, a camera shake, the sound.
void burst_projectile(int32_t slot);
// The shells past their first frame.
GfxCommand *draw_projectiles(GfxCommand *p, GfxFrame *frame);
