#include "src/chase_camera.h"

#include "port/host/engine.h"
#include "port/sdk/gu.h"

#include <cmath>

ChaseCamera chaseCamera;

namespace {

constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;
// A z this close to 0 is 0.
constexpr int32_t kZeroZ = 100;

} // namespace

float game_sinf(float x)
{
    return game::sinf(x);
}

float game_cosf(float x)
{
    return fcos(x);
}

void polar_offset(int32_t distance, float yaw, int32_t *x, int32_t *z)
{
    float n = static_cast<float>(distance);
    float r = sqrtf(2.0f * n * n);
    int32_t ox = engine_trunc_f2i(game_sinf(yaw * kDegreesToRadians) * r);
    float fx = static_cast<float>(ox);
    int32_t oz = engine_trunc_f2i(sqrtf(r * r - fx * fx));
    if (yaw >= 90.0f && yaw < 270.0f)
        oz = -oz;
    if (oz > -kZeroZ && oz < kZeroZ)
        oz = 0;
    *x = ox;
    *z = oz;
}
