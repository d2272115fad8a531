// The audio command interpreter as plain scalar code, one sample at a time:
// the reference the fast interpreter is checked against.
#include "tests/port/host/audio_ucode_reference.h"

#include "port/host/gfx.h"
#include "port/host/port.h"

#include <cstdio>
#include <cstring>

namespace {

// Masking replaces a modulo only while AUDIO_DMEM_SIZE is a power of two.
constexpr uint32_t dmem_mask = AUDIO_DMEM_SIZE - 1;
// One row per value of the top six bits of a 16-bit fraction, so op_resample's frac >> 10 (0 to
// 63) can't index past the table.
constexpr int resample_rows = 64;
constexpr int book_entries = 256;

// Everything here outlives a single list: DMEM, segments, registers and the resampling table carry
// over from run to run until audio_reference_reset.
struct AudioUcode {
    uint8_t dmem[AUDIO_DMEM_SIZE];
    uint64_t segments[16];
    AudioUcodeRegisters r;
    int16_t resample[resample_rows][4];
    int strict;
    // Set once strict has been fetched from gfx, so later runs skip the lookup. A reset clears it
    // and the next run fetches again.
    int strict_read;
    const uint8_t *list;
    uint32_t offset;  // of the current command in the list
};

AudioUcode audio_ucode;  // the reference's own state

// ---- DMEM access: every byte address wraps at 4 KB ----

uint32_t dmem_byte(uint32_t address)
{
    // Unsigned arithmetic lets callers pass addresses such as in - 8 that underflow; the mask
    // still brings them back inside DMEM.
    return (address + AUDIO_DMEM_BIAS) & dmem_mask;
}

// Samples in DMEM are big-endian whatever the host is: bytes 80 01 read as -32767. The second byte
// wraps on its own, so a sample at the last address takes its low byte from address 0.
int32_t load_sample(uint32_t address)
{
    uint32_t a = dmem_byte(address);
    return int16_t(uint16_t(audio_ucode.dmem[a] << 8 | audio_ucode.dmem[(a + 1) & dmem_mask]));
}

// Keeps only the low 16 bits, so callers whose sums can overflow run them through clamp16 first.
void store_sample(uint32_t address, int32_t value)
{
    uint32_t a = dmem_byte(address);
    audio_ucode.dmem[a] = uint8_t(uint32_t(value) >> 8);
    audio_ucode.dmem[(a + 1) & dmem_mask] = uint8_t(value);
}

int32_t clamp16(int64_t v)
{
    return v < -32768 ? -32768 : v > 32767 ? 32767 : int32_t(v);
}

// ---- Faults and addresses ----

void fault_command(const AudioCommand &c, const char *text)
{
    port_fatal("audio (PORT_GFX_STRICT): command %016llX %016llX at offset %X of the list at %p: %s\n",
               (unsigned long long)c.w0, (unsigned long long)c.w1, audio_ucode.offset,
               (const void *)audio_ucode.list, text);
}

// Resolves a pointer operand: segmented when odd, else the pointer itself.
// Null when the address is unusable (fatal in strict mode, logged at -v).
uint8_t *resolve(uint64_t w1)
{
    if (w1 & 1) {
        // For example, 03001235 is odd, so it selects segment 3 and adds offset 001234; the mask
        // drops both the tag bit and the segment number.
        int segment = int((w1 >> 24) & 15);
        uint64_t base = audio_ucode.segments[segment];
        if (base == 0) {
            if (audio_ucode.strict)
                port_fatal("audio (PORT_GFX_STRICT): address %08lX through segment %d, which isn't set\n",
                           (unsigned long)(w1 & 0xFFFFFFFF), segment);
            if (port_log_level > 0)
                port_log("audio: address %08lX through segment %d, which isn't set (skipped)\n",
                         (unsigned long)(w1 & 0xFFFFFFFF), segment);
            return nullptr;
        }
        return reinterpret_cast<uint8_t *>(base + (w1 & 0xFFFFFE));
    }
    if (!gfx_is_game_pointer(w1)) {
        if (audio_ucode.strict)
            port_fatal("audio (PORT_GFX_STRICT): address %0*lX, which is no pointer of the game's\n", 16,
                       (unsigned long)w1);
        if (port_log_level > 0)
            port_log("audio: address %0*lX, which is no pointer of the game's (skipped)\n", 16, (unsigned long)w1);
        return nullptr;
    }
    return reinterpret_cast<uint8_t *>(w1);
}

// The direct address of LOADBUFF and SAVEBUFF (never segmented).
uint8_t *resolve_direct(uint64_t w1)
{
    // Clearing the low three bits also clears the odd tag, so resolve can't take its segment
    // branch, and the address ends up 8-byte aligned.
    return resolve(w1 & ~uint64_t(7));
}

// Memory outside DMEM holds samples in host byte order, unlike load_sample's. The memcpy puts no
// alignment demand on p.
int16_t host_sample(const uint8_t *p, int i)
{
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
}

void host_store(uint8_t *p, int i, int16_t v)
{
    std::memcpy(p + 2 * i, &v, 2);
}

// ---- The commands ----

void op_adpcm(uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    uint8_t *state = resolve(w1);
    if (!state)
        return;
    // A_LOOP changes only where the history is read from; the new history still goes back to
    // state. A_INIT wins over A_LOOP and starts from silence.
    const uint8_t *source = state;
    if (!(flags & A_INIT) && (flags & A_LOOP)) {
        source = resolve(r.loop_address);
        if (!source)
            return;
    }
    int32_t last[16];
    for (int i = 0; i < 16; ++i)
        last[i] = (flags & A_INIT) ? 0 : host_sample(source, i);
    // The previous 16 samples go out first, so decoded audio begins 32 bytes past r.out and count
    // doesn't include them.
    for (int i = 0; i < 16; ++i)
        store_sample(uint32_t(r.out) + 2 * i, last[i]);
    int32_t remaining = r.count;
    uint32_t in = r.in;
    uint32_t out = uint32_t(r.out) + 32;
    // Count is in output bytes and whole frames are decoded: a count of 40 yields two frames, 64
    // bytes. With a count of 0 only the history is written.
    while (remaining > 0) {
        uint8_t frame[9];
        for (int j = 0; j < 9; ++j)
            frame[j] = audio_ucode.dmem[dmem_byte(in + j)];
        // A frame is 9 bytes: a header with the scale in its high nibble and the predictor in its
        // low one, then 16 four-bit residuals, high nibble first.
        int scale = frame[0] >> 4;
        int predictor = frame[0] & 15;
        // Each predictor owns 16 book entries, 8 for each of the two preceding samples. Predictor
        // 15 ends at entry 255, the last one.
        const int16_t *c1 = &r.book[(16 * predictor) & 0xFF];
        const int16_t *c2 = &r.book[(16 * predictor + 8) & 0xFF];
        int32_t x[16];
        for (int j = 0; j < 16; ++j) {
            int nibble = (j & 1) ? (frame[1 + j / 2] & 15) : (frame[1 + j / 2] >> 4);
            // Sign-extends the nibble: 15 becomes 7 - 8 = -1, and with scale 3 the residual is -8.
            // Multiplying avoids shifting a negative number.
            x[j] = ((nibble ^ 8) - 8) * (1 << scale);
        }
        int32_t y[16];
        int32_t l1 = last[14], l2 = last[15];
        for (int half = 0; half < 2; ++half) {
            const int32_t *xh = x + 8 * half;
            for (int i = 0; i < 8; ++i) {
                // Coefficients have 11 fractional bits, so the residual is weighted by 2048 to
                // match before the final shift by 11.
                int64_t acc = int64_t(xh[i]) * 2048 + int64_t(c1[i]) * l1 + int64_t(c2[i]) * l2;
                // Earlier residuals of the same half feed in through c2, not through the clamped
                // outputs: for i = 2 this adds c2[1] * xh[0] and c2[0] * xh[1]. Using y here would
                // change results whenever a sample saturates.
                for (int j = 0; j < i; ++j)
                    acc += int64_t(c2[i - 1 - j]) * xh[j];
                y[8 * half + i] = clamp16(acc >> 11);
            }
            // The second half predicts from the last two clamped outputs of the first, so the
            // halves must be decoded in order.
            l1 = y[6];
            l2 = y[7];
        }
        for (int i = 0; i < 16; ++i)
            store_sample(out + 2 * i, y[i]);
        std::memcpy(last, y, sizeof last);
        in += 9;
        out += 32;
        remaining -= 32;
    }
    for (int i = 0; i < 16; ++i)
        host_store(state, i, int16_t(last[i]));
}

// Start and length come from the command itself, not from the SETBUFF registers. The length rounds
// up to 16 bytes, so 1 clears 16 and 0 clears nothing.
void op_clearbuff(uint64_t w0, uint64_t w1)
{
    uint32_t start = uint32_t(w0 & 0xFFFF);
    uint32_t n = ((uint32_t(w1 & 0xFFFF)) + 15) & ~15u;
    for (uint32_t i = 0; i < n; ++i)
        audio_ucode.dmem[dmem_byte(start + i)] = 0;
}

void op_envmixer(uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    uint8_t *state = resolve(w1);
    if (!state)
        return;
    int64_t current[2], target[2];
    int32_t rate[2];
    int32_t dry, wet;
    if (flags & A_INIT) {
        // Volumes ramp with 19 fractional bits (524288 is 2 to the 19th), which needs more than 32
        // bits; hence the 64-bit values.
        current[0] = int64_t(r.left_volume) * 524288;
        current[1] = int64_t(r.right_volume) * 524288;
        target[0] = r.left_target;
        target[1] = r.right_target;
        rate[0] = r.left_rate;
        rate[1] = r.right_rate;
        dry = r.dry_gain;
        wet = r.wet_gain;
    } else {
        int32_t stored[2], rates[2];
        int16_t targets[2], gains[2];
        std::memcpy(stored, state, 8);
        std::memcpy(targets, state + 8, 4);
        std::memcpy(rates, state + 16, 8);
        std::memcpy(gains, state + 24, 4);
        for (int s = 0; s < 2; ++s) {
            // The saved volume is split into its value shifted right by 3 and its low three bits,
            // so no precision is lost between calls. For example, -5 is stored as -1 and 3, and -1
            // * 8 + 3 gives -5 again.
            current[s] = int64_t(stored[s]) * 8 + (state[28 + s] & 7);
            target[s] = targets[s];
            rate[s] = rates[s];
        }
        dry = gains[0];
        wet = gains[1];
    }
    int64_t goal[2] = {target[0] * 524288, target[1] * 524288};
    bool aux = flags & A_AUX;
    uint32_t n = r.count >> 1;
    // The dry pair comes first, so without A_AUX the loop below stops after two outputs and leaves
    // the wet buffers alone.
    uint32_t outputs[4] = {r.out, r.dry_right, r.wet_left, r.wet_right};
    for (uint32_t k = 0; k < n; ++k) {
        int64_t in = load_sample(uint32_t(r.in) + 2 * k);
        int64_t vl = current[0] >> 19, vr = current[1] >> 19;
        int64_t gains[4] = {(vl * dry) >> 15, (vr * dry) >> 15, (wet * vl) >> 15, (wet * vr) >> 15};
        for (int o = 0; o < (aux ? 4 : 2); ++o) {
            uint32_t a = outputs[o] + 2 * k;
            // Mixes into what the buffer already holds. The load happens per output, so buffers
            // that share an address accumulate in this order.
            store_sample(a, clamp16(load_sample(a) + ((gains[o] * in + 0x4000) >> 15)));
        }
        for (int s = 0; s < 2; ++s) {
            current[s] += rate[s];
            // Stops the ramp at its target in the direction of travel. A volume that starts beyond
            // the target snaps to it after the first sample, while a rate of 0 leaves the volume
            // where it is.
            if ((rate[s] > 0 && current[s] > goal[s]) || (rate[s] < 0 && current[s] < goal[s]))
                current[s] = goal[s];
        }
    }
    // This layout must match the reads in the branch without A_INIT. Bytes 12 to 15, 30 and 31 of
    // the state are left untouched.
    int32_t stored[2] = {int32_t(current[0] >> 3), int32_t(current[1] >> 3)};
    int16_t targets[2] = {int16_t(target[0]), int16_t(target[1])};
    int16_t gains[2] = {int16_t(dry), int16_t(wet)};
    std::memcpy(state, stored, 8);
    std::memcpy(state + 8, targets, 4);
    std::memcpy(state + 16, rate, 8);
    std::memcpy(state + 24, gains, 4);
    state[28] = uint8_t(current[0] & 7);
    state[29] = uint8_t(current[1] & 7);
}

void op_loadbuff(uint64_t w1)
{
    const uint8_t *source = resolve_direct(w1);
    if (!source)
        return;
    // Length rounds up to 8 bytes and the DMEM start rounds down to 8, so a count of 10 copies 16
    // bytes. Bytes are copied as they are, with no swap.
    uint32_t n = (uint32_t(audio_ucode.r.count) + 7) & ~7u;
    uint32_t start = (uint32_t(audio_ucode.r.in) + AUDIO_DMEM_BIAS) & 0xFF8;
    for (uint32_t i = 0; i < n; ++i)
        audio_ucode.dmem[(start + i) & dmem_mask] = source[i];
}

void op_savebuff(uint64_t w1)
{
    uint8_t *destination = resolve_direct(w1);
    if (!destination)
        return;
    // Same rounding as op_loadbuff, so up to 7 bytes beyond count are written at the destination.
    uint32_t n = (uint32_t(audio_ucode.r.count) + 7) & ~7u;
    uint32_t start = (uint32_t(audio_ucode.r.out) + AUDIO_DMEM_BIAS) & 0xFF8;
    for (uint32_t i = 0; i < n; ++i)
        destination[i] = audio_ucode.dmem[(start + i) & dmem_mask];
}

void op_resample(uint64_t w0, uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    uint8_t *state = resolve(w1);
    if (!state)
        return;
    int32_t s[5] = {0, 0, 0, 0, 0};
    if (!(flags & A_INIT))
        for (int i = 0; i < 5; ++i)
            s[i] = host_sample(state, i);
    // The four saved samples overwrite the 8 bytes just before the input, so the filter can run
    // across the join between two buffers.
    for (int i = 0; i < 4; ++i)
        store_sample(uint32_t(r.in) - 8 + 2 * i, s[i]);
    // The operand has 15 fractional bits and doubling makes it 16: 0x8000 advances one input
    // sample per output. With 0xC000 from fraction 0, the next output lies one sample on at
    // fraction 0x8000, table row 32.
    uint32_t step = uint32_t(w0 & 0xFFFF) * 2;
    uint32_t pos = uint32_t(r.in) - 8;
    // The fraction was saved as a signed sample; the cast restores values of 0x8000 and above.
    uint32_t frac = uint16_t(s[4]);
    uint32_t n = r.count / 2;
    for (uint32_t k = 0; k < n; ++k) {
        const int16_t *taps = audio_ucode.resample[frac >> 10];
        int64_t sum = int64_t(load_sample(pos)) * taps[0] + int64_t(load_sample(pos + 2)) * taps[1] +
                      int64_t(load_sample(pos + 4)) * taps[2] + int64_t(load_sample(pos + 6)) * taps[3];
        store_sample(uint32_t(r.out) + 2 * k, clamp16(sum >> 15));
        uint32_t t = frac + step;
        pos += (t >> 16) * 2;
        frac = t & 0xFFFF;
    }
    // Saves the four samples at the final read position, which the next call places before its own
    // input, along with the leftover fraction.
    for (int i = 0; i < 4; ++i)
        host_store(state, i, int16_t(load_sample(pos + 2 * i)));
    host_store(state, 4, int16_t(frac));
}

void op_setbuff(uint64_t w0, uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    // One command fills either the main set or the auxiliary set of addresses; the set not named
    // keeps its earlier values.
    if (flags & A_AUX) {
        r.dry_right = uint16_t(w0);
        r.wet_left = uint16_t(w1 >> 16);
        r.wet_right = uint16_t(w1);
    } else {
        r.in = uint16_t(w0);
        r.out = uint16_t(w1 >> 16);
        r.count = uint16_t(w1);
    }
}

void op_setvol(uint64_t w0, uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    int16_t value = int16_t(uint16_t(w0));
    // A_AUX is tested first, then A_VOL; with neither, the command sets a ramp's target and its
    // full 32-bit rate. A_LEFT picks the side in the last two cases.
    if (flags & A_AUX) {
        r.dry_gain = value;
        r.wet_gain = int16_t(uint16_t(w1));
    } else if (flags & A_VOL) {
        (flags & A_LEFT ? r.left_volume : r.right_volume) = value;
    } else if (flags & A_LEFT) {
        r.left_target = value;
        r.left_rate = int32_t(uint32_t(w1));
    } else {
        r.right_target = value;
        r.right_rate = int32_t(uint32_t(w1));
    }
}

void op_dmemmove(uint64_t w0, uint64_t w1)
{
    uint32_t from = uint32_t(w0 & 0xFFFF);
    uint32_t to = uint32_t(w1 >> 16) & 0xFFFF;
    uint32_t n = (uint32_t(w1 & 0xFFFF) + 3) & ~3u;
    // Copies upward a byte at a time, so overlap matters: with to 4 above from, the first four
    // bytes repeat through the whole range. A memmove would give a different result.
    for (uint32_t i = 0; i < n; ++i)
        audio_ucode.dmem[dmem_byte(to + i)] = audio_ucode.dmem[dmem_byte(from + i)];
}

void op_loadadpcm(uint64_t w0, uint64_t w1)
{
    const uint8_t *source = resolve(w1);
    if (!source)
        return;
    // The size is in bytes and each entry takes two. It is capped at the book's 256 entries, and a
    // shorter load leaves the rest of the book as it was.
    uint32_t n = uint32_t(w0 & 0xFFFFFF) >> 1;
    std::memcpy(audio_ucode.r.book, source, 2 * (n < book_entries ? n : book_entries));
}

void op_mixer(uint64_t w0, uint64_t w1)
{
    int64_t gain = int16_t(uint16_t(w0));
    uint32_t in = uint32_t(w1 >> 16) & 0xFFFF;
    uint32_t out = uint32_t(w1 & 0xFFFF);
    // Rounds up to whole groups of 16 samples: a count of 32 mixes 16, a count of 34 mixes 32.
    uint32_t n = ((uint32_t(audio_ucode.r.count) + 31) >> 1) & ~15u;
    for (uint32_t k = 0; k < n; ++k) {
        // Adding 0x4000 rounds to nearest: gain 16384 on a sample of 3 gives 65536 >> 15 = 2.
        int64_t sum = load_sample(out + 2 * k) + ((gain * load_sample(in + 2 * k) + 0x4000) >> 15);
        store_sample(out + 2 * k, clamp16(sum));
    }
}

void op_interleave(uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    uint32_t left = uint32_t(w1 >> 16) & 0xFFFF;
    uint32_t right = uint32_t(w1 & 0xFFFF);
    // Count is the bytes per input channel, so the output takes twice that.
    uint32_t n = r.count / 2;
    for (uint32_t k = 0; k < n; ++k) {
        int32_t l = load_sample(left + 2 * k);
        int32_t rr = load_sample(right + 2 * k);
        store_sample(uint32_t(r.out) + 4 * k, l);
        store_sample(uint32_t(r.out) + 4 * k + 2, rr);
    }
}

void op_polef(uint64_t w0, uint32_t flags, uint64_t w1)
{
    AudioUcodeRegisters &r = audio_ucode.r;
    // Returns before the state is resolved, so an empty command neither reports a bad address nor
    // touches the state.
    if (r.count == 0)
        return;
    uint8_t *state = resolve(w1);
    if (!state)
        return;
    int64_t gain = int16_t(uint16_t(w0));
    // The filter shares the book with op_adpcm, so its coefficients are whatever A_LOADADPCM
    // loaded last.
    const int16_t *h1 = r.book;
    const int16_t *h2 = r.book + 8;
    int64_t l1 = 0, l2 = 0;
    if (!(flags & A_INIT)) {
        l1 = host_sample(state, 2);
        l2 = host_sample(state, 3);
    }
    // Rounds up to groups of 8 samples: a count of 18 filters 16.
    uint32_t n = ((uint32_t(r.count) + 15) >> 1) & ~7u;
    for (uint32_t g = 0; g < n; g += 8) {
        int64_t x[8];
        // The whole group is read before any of it is stored, so filtering in place works. A gain
        // of 0x4000 is unity.
        for (int k = 0; k < 8; ++k)
            x[k] = (gain * load_sample(uint32_t(r.in) + 2 * (g + k))) >> 14;
        int32_t y[8];
        for (int i = 0; i < 8; ++i) {
            int64_t acc = x[i] * 16384 + l1 * h1[i] + l2 * h2[i];
            // As in op_adpcm, the feedback within a group uses the unclamped inputs x; clamped
            // outputs carry over only between groups, through l1 and l2.
            for (int j = 0; j < i; ++j)
                acc += x[j] * h2[i - 1 - j];
            y[i] = clamp16(acc >> 14);
        }
        for (int i = 0; i < 8; ++i)
            store_sample(uint32_t(r.out) + 2 * (g + i), y[i]);
        l1 = y[6];
        l2 = y[7];
    }
    // The last two outputs go in slots 2 and 3, where the next call without A_INIT reads them.
    host_store(state, 0, 0);
    host_store(state, 1, 0);
    host_store(state, 2, int16_t(l1));
    host_store(state, 3, int16_t(l2));
}

void run_command(const AudioCommand &c)
{
    // Valid opcodes fit in 0 to 15, so a larger w0 means a bad opcode or stray high bits; the low
    // 32 bits decide which message is given.
    if (c.w0 > 0x0FFFFFFF && audio_ucode.strict)
        fault_command(c, (c.w0 & 0xFFFFFFFF) > 0x0FFFFFFF ? "an unknown opcode" : "w0 has bits above its 32");
    uint32_t op = uint32_t(c.w0 >> 24) & 0xFF;
    uint32_t flags = uint32_t(c.w0 >> 16) & 0xFF;
    switch (op) {
    case A_SPNOOP: break;
    case A_ADPCM: op_adpcm(flags, c.w1); break;
    case A_CLEARBUFF: op_clearbuff(c.w0, c.w1); break;
    case A_ENVMIXER: op_envmixer(flags, c.w1); break;
    case A_LOADBUFF: op_loadbuff(c.w1); break;
    case A_RESAMPLE: op_resample(c.w0, flags, c.w1); break;
    case A_SAVEBUFF: op_savebuff(c.w1); break;
    case A_SEGMENT: audio_ucode.segments[(c.w1 >> 24) & 15] = c.w1; break;
    case A_SETBUFF: op_setbuff(c.w0, flags, c.w1); break;
    case A_SETVOL: op_setvol(c.w0, flags, c.w1); break;
    case A_DMEMMOVE: op_dmemmove(c.w0, c.w1); break;
    case A_LOADADPCM: op_loadadpcm(c.w0, c.w1); break;
    case A_MIXER: op_mixer(c.w0, c.w1); break;
    case A_INTERLEAVE: op_interleave(c.w1); break;
    case A_POLEF: op_polef(c.w0, flags, c.w1); break;
    // Kept unresolved until an ADPCM command loops, so a segmented address uses the segment table
    // as it stands then.
    case A_SETLOOP: audio_ucode.r.loop_address = c.w1; break;
    default:
        if (port_log_level > 0)
            port_log("audio: unknown command %08X %08X\n", unsigned(c.w0), unsigned(c.w1));
        break;
    }
}

// The table is big-endian in the microcode data and is converted to host integers here, four taps
// to a row.
void read_resample_table(const uint8_t *ucode_data)
{
    const uint8_t *p = ucode_data + AUDIO_RESAMPLE_TABLE_OFFSET;
    for (int i = 0; i < resample_rows * 4; ++i)
        audio_ucode.resample[i / 4][i % 4] = int16_t(uint16_t(p[2 * i] << 8 | p[2 * i + 1]));
}

} // namespace

void audio_reference_run(void *list, uint32_t size, void *ucode_data)
{
    if (!audio_ucode.strict_read) {
        gfx_strict_init();
        audio_ucode.strict = gfx.strict;
        audio_ucode.strict_read = 1;
    }
    if (size < sizeof(AudioCommand) || !list) {
        return;
    }
    // A task without microcode data keeps the table it had.
    if (ucode_data)
        read_resample_table(static_cast<const uint8_t *>(ucode_data));
    audio_ucode.list = static_cast<const uint8_t *>(list);
    // The sum is taken in 64 bits so it can't wrap for sizes near the 32-bit limit. A partial
    // command at the end is ignored.
    for (uint32_t offset = 0; uint64_t(offset) + sizeof(AudioCommand) <= size; offset += sizeof(AudioCommand)) {
        AudioCommand c;
        std::memcpy(&c, audio_ucode.list + offset, sizeof c);
        audio_ucode.offset = offset;
        run_command(c);
    }
}

void audio_reference_registers(AudioUcodeRegisters *out)
{
    *out = audio_ucode.r;
}

uint8_t *audio_reference_dmem()
{
    // This is the live buffer, not a copy: later runs and resets change what the caller sees
    // through it.
    return audio_ucode.dmem;
}

void audio_reference_reset()
{
    // Also drops the resampling table, so op_resample produces silence until a run supplies
    // microcode data again.
    audio_ucode = AudioUcode{};
}
