// The audio microcode as a host interpreter: a 4 KB sample memory (DMEM),
// a few registers and sixteen commands that load, decode, resample, mix,
// filter, interleave and save sample buffers. Its state lives between runs.
#pragma once

#include <cstdint>

// One command: w0 = opcode << 24 | flags << 16 | a 16-bit field; w1 two
// 16-bit fields, a 32-bit value, a host pointer (even) or a segmented
// address (odd: segment in bits 24-27, offset in bits 1-23).
struct AudioCommand {
    uint64_t w0;
    uint64_t w1;
};

enum AudioOpcode : uint32_t {
    A_SPNOOP = 0,
    A_ADPCM = 1,
    A_CLEARBUFF = 2,
    A_ENVMIXER = 3,
    A_LOADBUFF = 4,
    A_RESAMPLE = 5,
    A_SAVEBUFF = 6,
    A_SEGMENT = 7,
    A_SETBUFF = 8,
    A_SETVOL = 9,
    A_DMEMMOVE = 10,
    A_LOADADPCM = 11,
    A_MIXER = 12,
    A_INTERLEAVE = 13,
    A_POLEF = 14,
    A_SETLOOP = 15,
};

// Flag bits (w0 bits 16-23).
enum : uint32_t {
    A_INIT = 0x01,
    A_LOOP = 0x02,
    A_LEFT = 0x02,
    A_VOL = 0x04,
    A_AUX = 0x08,
};

// DMEM offset of command buffer addresses: address a names byte
// (a + AUDIO_DMEM_BIAS) & 0xFFF.
constexpr uint32_t AUDIO_DMEM_BIAS = 0x5C0;
constexpr uint32_t AUDIO_DMEM_SIZE = 4096;
// Where the resampling table starts in the microcode data (256 big-endian s16).
constexpr uint32_t AUDIO_RESAMPLE_TABLE_OFFSET = 208;

// Runs the list (size bytes of commands at list) to its end; ucode_data is
// the task's 2048-byte microcode data, whose resampling table is read anew
// at every run. Charged to the audio performance zone. Bad commands are fatal
// under PORT_GFX_STRICT, else skipped (logged at -v).
void audio_ucode_run(void *list, uint32_t size, void *ucode_data);

// The registers as the commands left them.
struct AudioUcodeRegisters {
    uint16_t in, out, count;
    uint16_t dry_right, wet_left, wet_right;
    int16_t left_volume, right_volume;
    int16_t left_target, right_target;
    int32_t left_rate, right_rate;
    int16_t dry_gain, wet_gain;
    uint64_t loop_address;
    int16_t book[256];
};
void audio_ucode_registers(AudioUcodeRegisters *out);

// Tests: the interpreter's DMEM, and a clean state (strict flag read again).
uint8_t *audio_ucode_dmem();
void audio_ucode_reset();

// Tests: whether the 16-lane (AVX2) paths may be used where the machine has
// them (the default); read again at the next run.
void audio_ucode_allow_avx2(bool allowed);
