#!/usr/bin/env python3
"""A reference model of the audio microcode and of the synthesizer's voice
chain, written from their descriptions alone, for tests to compare the
program against byte for byte.

- Memory: game memory as regions (base address, bytearray); pointers are
  plain integers.
- Ucode: the command interpreter on its 4096-byte DMEM (every buffer address
  is biased by 0x5C0 and wraps at 4 KB, byte by byte; 16-bit samples are
  big-endian in DMEM, native (little-endian) in game memory).
- Synth: one synthesizer frame builder (chunks of up to 160 samples, the
  voices' decode, resample and envelope commands, the reverb's commands and
  the closing mixes) that emits command lists; float arithmetic is done in
  single precision, as the synthesizer does it.
"""
import math
import struct

BIAS = 0x5C0
DMEM_SIZE = 4096

# Opcodes and flags.
SPNOOP, ADPCM, CLEARBUFF, ENVMIXER, LOADBUFF, RESAMPLE, SAVEBUFF, SEGMENT = range(8)
SETBUFF, SETVOL, DMEMMOVE, LOADADPCM, MIXER, INTERLEAVE, POLEF, SETLOOP = range(8, 16)
F_INIT, F_LOOP, F_LEFT, F_VOL, F_AUX = 1, 2, 2, 4, 8


def f32(x):
    """x rounded to single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def clamp(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def command(op, flags=0, field=0, w1=0):
    """One 16-byte command, native order."""
    return struct.pack("<QQ", (op << 24) | (flags << 16) | (field & 0xFFFF), w1 & 0xFFFFFFFFFFFFFFFF)


class Memory:
    """Game memory: regions at fixed addresses."""

    def __init__(self, regions):
        self.regions = [(base, bytearray(size)) for base, size in regions]

    def where(self, address, n):
        for base, data in self.regions:
            if base <= address and address + n <= base + len(data):
                return data, address - base
        raise IndexError("address %X (%d bytes) is in no region" % (address, n))

    def read(self, address, n):
        data, at = self.where(address, n)
        return bytes(data[at:at + n])

    def write(self, address, raw):
        data, at = self.where(address, len(raw))
        data[at:at + len(raw)] = raw

    def read_s16(self, address, count):
        return list(struct.unpack("<%dh" % count, self.read(address, 2 * count)))

    def write_s16(self, address, values):
        self.write(address, struct.pack("<%dh" % len(values), *values))


class Ucode:
    """The interpreter. unknown opcodes are skipped and counted."""

    def __init__(self, memory):
        self.mem = memory
        self.dmem = bytearray(DMEM_SIZE)
        self.segments = [0] * 16
        self.inp = self.out = self.count = 0
        self.dry_right = self.wet_left = self.wet_right = 0
        self.vol = [0, 0]
        self.target = [0, 0]
        self.rate = [0, 0]
        self.dry = self.wet = 0
        self.loop = 0
        self.book = [0] * 256
        self.table = [[0] * 4 for _ in range(64)]
        self.unknown = 0

    # DMEM
    def byte(self, a):
        return (a + BIAS) & 0xFFF

    def ld(self, a):
        b = self.byte(a)
        return s16(self.dmem[b] << 8 | self.dmem[(b + 1) & 0xFFF])

    def st(self, a, v):
        b = self.byte(a)
        self.dmem[b] = (v >> 8) & 0xFF
        self.dmem[(b + 1) & 0xFFF] = v & 0xFF

    def addr(self, w1):
        """The address a pointer operand names, or None when it names none
        (an unset segment or a null pointer): the command is then skipped."""
        if w1 & 1:
            base = self.segments[(w1 >> 24) & 15]
            return base + (w1 & 0xFFFFFE) if base else None
        return w1 or None

    def run(self, listing, ucode_data):
        raw = ucode_data[208:208 + 512]
        for i in range(256):
            self.table[i // 4][i % 4] = s16(raw[2 * i] << 8 | raw[2 * i + 1])
        for off in range(0, len(listing) - 15, 16):
            w0, w1 = struct.unpack_from("<QQ", listing, off)
            self.step(w0, w1)

    def step(self, w0, w1):
        op = (w0 >> 24) & 0xFF
        fl = (w0 >> 16) & 0xFF
        if op > 15:
            self.unknown += 1
            return
        getattr(self, "op%d" % op)(w0, fl, w1)

    def op0(self, w0, fl, w1):
        pass

    def op1(self, w0, fl, w1):  # ADPCM
        state = self.addr(w1)
        if state is None:
            return
        if fl & F_INIT:
            last = [0] * 16
        elif fl & F_LOOP:
            loop = self.addr(self.loop)
            if loop is None:
                return
            last = self.mem.read_s16(loop, 16)
        else:
            last = self.mem.read_s16(state, 16)
        for i in range(16):
            self.st(self.out + 2 * i, last[i])
        remaining = self.count
        src = self.inp
        dst = self.out + 32
        while remaining > 0:
            fr = [self.dmem[self.byte(src + j)] for j in range(9)]
            scale, pred = fr[0] >> 4, fr[0] & 15
            c1 = self.book[16 * pred:16 * pred + 8]
            c2 = self.book[16 * pred + 8:16 * pred + 16]
            nib = []
            for j in range(8):
                nib += [fr[1 + j] >> 4, fr[1 + j] & 15]
            x = [((n ^ 8) - 8) << scale for n in nib]
            y = []
            l1, l2 = last[14], last[15]
            for half in range(2):
                xs = x[8 * half:8 * half + 8]
                for i in range(8):
                    acc = (xs[i] << 11) + c1[i] * l1 + c2[i] * l2
                    acc += sum(c2[i - 1 - j] * xs[j] for j in range(i))
                    y.append(clamp(acc >> 11))
                l1, l2 = y[8 * half + 6], y[8 * half + 7]
            for i in range(16):
                self.st(dst + 2 * i, y[i])
            last = y
            src += 9
            dst += 32
            remaining -= 32
        self.mem.write_s16(state, last)

    def op2(self, w0, fl, w1):  # CLEARBUFF
        a = w0 & 0xFFFF
        for i in range(((w1 & 0xFFFF) + 15) & ~15):
            self.dmem[self.byte(a + i)] = 0

    def op3(self, w0, fl, w1):  # ENVMIXER
        state = self.addr(w1)
        if state is None:
            return
        if fl & F_INIT:
            cur = [self.vol[0] << 19, self.vol[1] << 19]
            tgt = list(self.target)
            rate = list(self.rate)
            dry, wet = self.dry, self.wet
        else:
            blk = self.mem.read(state, 30)
            a, b, tl, tr, _r, rl, rr, dry, wet = struct.unpack_from("<iihhiiihh", blk)
            cur = [(a << 3) | (blk[28] & 7), (b << 3) | (blk[29] & 7)]
            tgt, rate = [tl, tr], [rl, rr]
        goal = [tgt[0] << 19, tgt[1] << 19]
        outs = [self.out, self.dry_right, self.wet_left, self.wet_right]
        nout = 4 if fl & F_AUX else 2
        for k in range(self.count >> 1):
            x = self.ld(self.inp + 2 * k)
            vl, vr = cur[0] >> 19, cur[1] >> 19
            g = [(vl * dry) >> 15, (vr * dry) >> 15, (wet * vl) >> 15, (wet * vr) >> 15]
            for o in range(nout):
                a = outs[o] + 2 * k
                self.st(a, clamp(self.ld(a) + ((g[o] * x + 0x4000) >> 15)))
            for s in range(2):
                cur[s] += rate[s]
                if (rate[s] > 0 and cur[s] > goal[s]) or (rate[s] < 0 and cur[s] < goal[s]):
                    cur[s] = goal[s]
        blk = bytearray(self.mem.read(state, 30))
        struct.pack_into("<iihh", blk, 0, s32(cur[0] >> 3), s32(cur[1] >> 3), s16(tgt[0]), s16(tgt[1]))
        struct.pack_into("<iihh", blk, 16, rate[0], rate[1], s16(dry), s16(wet))
        blk[28] = cur[0] & 7
        blk[29] = cur[1] & 7
        self.mem.write(state, bytes(blk))

    def op4(self, w0, fl, w1):  # LOADBUFF
        n = (self.count + 7) & ~7
        if not w1 & ~7:
            return
        raw = self.mem.read(w1 & ~7, n)
        start = (self.inp + BIAS) & 0xFF8
        for i in range(n):
            self.dmem[(start + i) & 0xFFF] = raw[i]

    def op5(self, w0, fl, w1):  # RESAMPLE
        state = self.addr(w1)
        if state is None:
            return
        st = [0] * 5 if fl & F_INIT else self.mem.read_s16(state, 5)
        for i in range(4):
            self.st(self.inp - 8 + 2 * i, st[i])
        step = (w0 & 0xFFFF) * 2
        pos = self.inp - 8
        frac = st[4] & 0xFFFF
        for k in range(self.count // 2):
            t = self.table[frac >> 10]
            s = sum(self.ld(pos + 2 * i) * t[i] for i in range(4))
            self.st(self.out + 2 * k, clamp(s >> 15))
            frac += step
            pos += (frac >> 16) * 2
            frac &= 0xFFFF
        self.mem.write_s16(state, [self.ld(pos + 2 * i) for i in range(4)] + [s16(frac)])

    def op6(self, w0, fl, w1):  # SAVEBUFF
        n = (self.count + 7) & ~7
        if not w1 & ~7:
            return
        start = (self.out + BIAS) & 0xFF8
        self.mem.write(w1 & ~7, bytes(self.dmem[(start + i) & 0xFFF] for i in range(n)))

    def op7(self, w0, fl, w1):  # SEGMENT
        self.segments[(w1 >> 24) & 15] = w1

    def op8(self, w0, fl, w1):  # SETBUFF
        if fl & F_AUX:
            self.dry_right, self.wet_left, self.wet_right = w0 & 0xFFFF, (w1 >> 16) & 0xFFFF, w1 & 0xFFFF
        else:
            self.inp, self.out, self.count = w0 & 0xFFFF, (w1 >> 16) & 0xFFFF, w1 & 0xFFFF

    def op9(self, w0, fl, w1):  # SETVOL
        side = 0 if fl & F_LEFT else 1
        if fl & F_AUX:
            self.dry, self.wet = s16(w0), s16(w1)
        elif fl & F_VOL:
            self.vol[side] = s16(w0)
        else:
            self.target[side] = s16(w0)
            self.rate[side] = s32(w1)

    def op10(self, w0, fl, w1):  # DMEMMOVE
        src, dst = w0 & 0xFFFF, (w1 >> 16) & 0xFFFF
        for i in range(((w1 & 0xFFFF) + 3) & ~3):
            self.dmem[self.byte(dst + i)] = self.dmem[self.byte(src + i)]

    def op11(self, w0, fl, w1):  # LOADADPCM
        n = min((w0 & 0xFFFFFF) >> 1, 256)
        if self.addr(w1) is not None:
            self.book[:n] = self.mem.read_s16(self.addr(w1), n)

    def op12(self, w0, fl, w1):  # MIXER
        gain = s16(w0)
        src, dst = (w1 >> 16) & 0xFFFF, w1 & 0xFFFF
        for k in range(((self.count + 31) >> 1) & ~15):
            self.st(dst + 2 * k, clamp(self.ld(dst + 2 * k) + ((gain * self.ld(src + 2 * k) + 0x4000) >> 15)))

    def op13(self, w0, fl, w1):  # INTERLEAVE
        left, right = (w1 >> 16) & 0xFFFF, w1 & 0xFFFF
        for k in range(self.count // 2):
            a, b = self.ld(left + 2 * k), self.ld(right + 2 * k)
            self.st(self.out + 4 * k, a)
            self.st(self.out + 4 * k + 2, b)

    def op14(self, w0, fl, w1):  # POLEF
        if self.count == 0:
            return
        state = self.addr(w1)
        if state is None:
            return
        gain = s16(w0)
        h1, h2 = self.book[0:8], self.book[8:16]
        l1, l2 = (0, 0) if fl & F_INIT else tuple(self.mem.read_s16(state, 4)[2:4])
        n = ((self.count + 15) >> 1) & ~7
        for g in range(0, n, 8):
            x = [(gain * self.ld(self.inp + 2 * (g + k))) >> 14 for k in range(8)]
            y = []
            for i in range(8):
                acc = (x[i] << 14) + l1 * h1[i] + l2 * h2[i] + sum(x[j] * h2[i - 1 - j] for j in range(i))
                y.append(clamp(acc >> 14))
            for i in range(8):
                self.st(self.out + 2 * (g + i), y[i])
            l1, l2 = y[6], y[7]
        self.mem.write_s16(state, [0, 0, l1, l2])

    def op15(self, w0, fl, w1):  # SETLOOP
        self.loop = w1

    def registers(self):
        return [self.inp, self.out, self.count, self.dry_right, self.wet_left, self.wet_right,
                self.vol[0], self.vol[1], self.target[0], self.target[1], self.rate[0], self.rate[1],
                self.dry, self.wet, self.loop]
