// The movable objects' collision passes. Built so far: the half-turn block
// towards a point, the ground-plane triangle test they forward to, and the
// surface height under a placed object.
#pragma once

#include <cstdint>

// Blocks the half-turn towards (x2, z2) seen from (x1, z1): with h the
// heading between them (0 for equal points), the deflection window narrows
// by (h + 1024, h - 1024).
void heading_to(int32_t x1, int32_t z1, int32_t x2, int32_t z2);

// point_in_triangle_float under the level features' name.
int32_t point_in_triangle_xz(int32_t x, int32_t z, int32_t x0, int32_t z0, int32_t x1, int32_t z1, int32_t x2,
                             int32_t z2);

// The surface nearest above or below (x, y + 120, z) (fine units): the
// terrain unless a floor triangle or a moving object's top lies strictly
// nearer, y itself when nothing is found, never below 0. The owner key of
// the object whose top it is goes to nearestSurfaceOwner (0 otherwise).
int32_t nearest_surface_height(int32_t x, int32_t z, int32_t y);
extern int32_t nearestSurfaceOwner;
