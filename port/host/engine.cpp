/*
 * Conversions run in two steps: a float or double is first rounded or truncated to a whole number
 * held in double, then narrowed through a range check that saturates. The rounding ones consult
 * one shared mode flag, off until the setter turns it on; the truncating ones ignore it. Traps end
 * the run through port_fatal, and register reads are constants except for the count.
 */
#include "port/host/engine.h"

#include "port/host/host.h"
#include "port/host/port.h"

#include <cmath>

namespace {

const uint32_t engine_status_register = 0x2000FF01;

struct EngineState {
    int vr4300_rounding;
};

EngineState engine;

// The value in the rounding mode, still in double (x is exact in double
// whether it came from a float or a double).
double engine_round_float(float x)
{
    // The modes differ on ties: 2.5 gives 3 here and 2 by nearbyint.
    if (engine.vr4300_rounding)
        return std::floor((double)x + 0.5);
    return (double)std::nearbyint(x);
}

double engine_round_double(double x)
{
    if (engine.vr4300_rounding)
        return std::floor(x + 0.5);
    return std::nearbyint(x);
}

int32_t engine_to_s32(double r)
{
    // Negated so that NaN, which fails every comparison, saturates too instead of reaching an
    // undefined cast.
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        return 0x7FFFFFFF;
    return (int32_t)r;
}

int64_t engine_to_s64(double r)
{
    // The upper bound is exclusive because 2^63 - 1 has no exact double.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        return 0x7FFFFFFFFFFFFFFF;
    return (int64_t)r;
}

} // namespace

void engine_set_vr4300_rounding(int on)
{
    engine.vr4300_rounding = on != 0;
}

int engine_vr4300_rounding()
{
    return engine.vr4300_rounding;
}

int32_t engine_round_f2i(float x)
{
    return engine_to_s32(engine_round_float(x));
}

int32_t engine_round_d2i(double x)
{
    return engine_to_s32(engine_round_double(x));
}

int64_t engine_round_f2l(float x)
{
    return engine_to_s64(engine_round_float(x));
}

int64_t engine_round_d2l(double x)
{
    return engine_to_s64(engine_round_double(x));
}

int32_t engine_trunc_f2i(float x)
{
    return engine_to_s32(std::trunc((double)x));
}

int32_t engine_trunc_d2i(double x)
{
    return engine_to_s32(std::trunc(x));
}

uint32_t engine_trunc_f2u(float x)
{
    if (!(x >= 0.0f && x < 4294967296.0f))
        return 0xFFFFFFFF;
    // The top half is shifted into signed range and bit 31 put back: 3000000000 becomes 852516352,
    // then 3000000000 again.
    if (x >= 2147483648.0f)
        return (uint32_t)(int32_t)(x - 2147483648.0f) | 0x80000000u;
    return (uint32_t)(int32_t)x;
}

[[noreturn]] void engine_trap_break(uint32_t address, uint32_t code)
{
    port_fatal("the engine trapped: break %u at %08X", code, address);
}

[[noreturn]] void engine_trap_syscall(uint32_t address)
{
    port_fatal("the engine trapped: syscall at %08X", address);
}

[[noreturn]] void engine_trap_syscall2(uint32_t address)
{
    engine_trap_syscall(address);
}

uint32_t engine_read_cop0(int reg)
{
    switch (reg) {
    case 12:
        return engine_status_register;
    case 9:
        return (uint32_t)host_count();
    default:
        return 0;
    }
}

void engine_reset()
{
    engine = {};
}
