// The console processor's behaviour that the game's compiled code relies
// on: float-to-integer conversions with its saturation and rounding, the
// break and syscall traps, and the coprocessor-0 registers it reads.
#pragma once

#include <cstdint>

// The rounding mode: off (round to nearest, ties to even, in the source's
// precision) by default; on, floor(x + 0.5) in double, as loading a replay
// log asks for.
void engine_set_vr4300_rounding(int on);
int engine_vr4300_rounding();

// Conversions in the rounding mode. Out of range (and NaN) gives the
// largest positive value: 0x7FFFFFFF, or 0x7FFFFFFFFFFFFFFF for 64 bits.
int32_t engine_round_f2i(float x);
int32_t engine_round_d2i(double x);
int64_t engine_round_f2l(float x);
int64_t engine_round_d2l(double x);

// Conversions toward zero. The unsigned one gives 0xFFFFFFFF for negative
// values, values of 2^32 or more and NaN.
int32_t engine_trunc_f2i(float x);
int32_t engine_trunc_d2i(double x);
uint32_t engine_trunc_f2u(float x);

// The game's break and syscall instructions: fatal, naming the
// instruction's N64 address.
[[noreturn]] void engine_trap_break(uint32_t address, uint32_t code);
[[noreturn]] void engine_trap_syscall(uint32_t address);
[[noreturn]] void engine_trap_syscall2(uint32_t address);

// Coprocessor-0 register reads: 12 (Status) is 0x2000FF01, 9 (Count) the N64
// count, every other register 0.
uint32_t engine_read_cop0(int reg);

// Tests: the rounding mode back to off.
void engine_reset();
