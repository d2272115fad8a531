// A spawned driver for tests without a model image: no spheres, the
// placement matrix at the start of two 3200-byte bone buffers. On open
// ground every spot beside a vehicle is then free.
#pragma once

#include "src/digger0.h"
#include "src/models.h"

#include <cstddef>
#include <cstdint>

struct alignas(16) HandDriver {
    VehicleModel head;
    uint8_t spheres[4];
    uint32_t bones[2];
};

// The driver reset, then (spawned) given the hand model and buffers.
inline void set_hand_driver(bool spawned)
{
    static HandDriver model;
    alignas(16) static uint8_t bones[2][DIGGER0_BONE_BYTES];
    digger0_reset();
    if (!spawned)
        return;
    model = HandDriver{};
    model.head.spheres = offsetof(HandDriver, spheres);
    model.head.spheresEnd = offsetof(HandDriver, bones);
    model.head.bones = offsetof(HandDriver, bones);
    model.bones[0] = DIGGER0_BONE_BYTES;
    digger0.inst.model = &model.head;
    digger0.inst.bones[0] = bones[0];
    digger0.inst.bones[1] = bones[1];
    digger0_constants(&digger0.inst.state);
    digger0.active = 1;
}
