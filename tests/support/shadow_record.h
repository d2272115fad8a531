// The shadow record a kind added this level, for tests of the modules that add them.
#pragma once

#include "src/draw_passes.h"

#include <cstdint>

// The first shadow record of kind, or null.
inline const ShadowRecord *shadow_record_of(uint8_t kind)
{
    for (int32_t i = 0; i < shadow_record_count(); i++)
        if (shadowRecords[i].kind == kind)
            return &shadowRecords[i];
    return nullptr;
}
