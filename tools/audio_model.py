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


# ---- The synthesizer ----

MAIN_L, MAIN_R, AUX_L, AUX_R = 0x440, 0x580, 0x6C0, 0x800
DEC_OUT = 0x140
MAX_CHUNK = 160
MAX_COMMANDS = 2750

REVERB_PARAMS = [8, 6800,
                 0, 160, 9830, -9830, 0, 0, 0, 0,
                 160, 320, 9830, -9830, 11140, 0, 0, 9472,
                 800, 2560, 16384, -16384, 4587, 0, 0, 12288,
                 960, 1920, 8192, -8192, 0, 0, 0, 0,
                 3200, 5600, 16384, -16384, 4587, 0, 0, 13568,
                 3360, 4800, 8192, -8192, 0, 0, 0, 0,
                 4800, 5440, 8192, -8192, 0, 0, 0, 0,
                 0, 5920, 13000, -13000, 0, 380, 10, 17664]


def pan_table():
    """cos(i pi / 254) x 32767 from its series to the 16th power, rounded half up."""
    out = []
    for i in range(128):
        x = i * math.pi / 254.0
        term = total = 1.0
        for k in range(1, 9):
            term *= -x * x / ((2 * k - 1) * (2 * k))
            total += term
        out.append(int(math.floor(total * 32767.0 + 0.5)))
    return out


def lowpass(fc):
    """(gain, 16 coefficients) of the reverb's low-pass filter."""
    half = int(fc / 2)
    coefficients = [0] * 8 + [half] + [int((half / 16384.0) ** (k + 1) * 16384.0) for k in range(1, 8)]
    return 0x4000 - half, coefficients


class Wave:
    """A wave table: type 0 ADPCM or 1 raw; loop (start, end, count[, state]); book (order, predictors, coefs)."""

    def __init__(self, kind, base, length, loop=None, book=None):
        self.type, self.base, self.length, self.loop, self.book = kind, base, length, loop, book
        self.book_address = None
        self.loop_state = list(loop[3]) if loop and kind == 0 else None


class Heap:
    """A bump allocator in a memory region (16-byte steps)."""

    def __init__(self, memory, base):
        self.memory, self.cur = memory, base

    def alloc(self, n):
        at = self.cur
        self.cur += (n + 15) & ~15
        return at


class Update:
    def __init__(self, time, kind, **payload):
        self.time, self.type = time, kind
        self.unity = 0
        self.pvoice = self.wave = None
        self.pitch = 0.0
        self.volume = self.pan = self.mix = self.ramp = 0
        self.__dict__.update(payload)


class PVoice:
    def __init__(self, synth, heap):
        self.synth = synth
        self.vvoice = None
        self.offset = 0
        self.adpcm_state = heap.alloc(32)
        self.loop_state = heap.alloc(32)
        self.rs_state = heap.alloc(32)
        self.em_state = heap.alloc(80)
        self.loop_start = self.loop_end = self.loop_count = 0
        self.wave = None
        self.book_size = self.sample = self.used = 0
        self.dec_flags = 1
        self.rom = 0
        self.ratio, self.unity, self.carry, self.rs_first = 1.0, 0, 0.0, 1
        self.pan, self.volume, self.cvol = 0, 1, [1, 1]
        self.dry = self.wet = 0
        self.rate = [(1, 0), (0, 0)]  # (high, low)
        self.tgt = [1, 1]
        self.elapsed = self.seglen = 0
        self.em_first = 1
        self.queue = []
        self.playing = 0


class Voice:
    """A virtual voice."""

    def __init__(self):
        self.pvoice = None
        self.priority = self.fx_bus = self.unity = 0


class Synth:
    """The synthesizer as a command-list builder over a model memory.
    dma(address, length) returns the model pointer of ROM data."""

    def __init__(self, memory, heap, rate, dma, fx=False, params=REVERB_PARAMS):
        self.mem, self.heap, self.rate, self.dma = memory, heap, rate, dma
        self.pan = pan_table()
        self.clients = []  # newest first: [call_time, handler]
        self.param_time = self.current_time = 0
        self.fx = Reverb(memory, heap, params) if fx else None
        self.pvoices = [PVoice(self, heap) for _ in range(24)]
        self.free = list(reversed(self.pvoices))
        self.allocated, self.retired = [], []
        self.updates = 128
        self.cmds = []

    # commands
    def emit(self, op, flags=0, field=0, w1=0):
        self.cmds.append(command(op, flags, field, w1))

    def setbuff(self, inp, out, count):
        self.emit(SETBUFF, 0, inp, ((out & 0xFFFF) << 16) | (count & 0xFFFF))

    # time
    def samples_of(self, us):
        return int(f32(self.rate * us / 1000000.0 + 0.5))

    def time_to_samples(self, us):
        return self.samples_of(us) & ~15

    def add_player(self, handler):
        self.clients.insert(0, [self.current_time, handler])

    # voice calls
    def queue(self, voice, kind, **payload):
        if voice.pvoice is None or self.updates == 0:
            return None
        self.updates -= 1
        u = Update(voice.pvoice.offset + self.param_time, kind, **payload)
        voice.pvoice.queue.append(u)
        return u

    def alloc_voice(self, voice, priority, unity=0):
        voice.priority, voice.unity, voice.pvoice = priority, unity, None
        source = self.retired if self.retired else self.free
        if source:
            pv = source.pop(0)
            self.allocated.insert(0, pv)
            pv.offset, pv.vvoice, voice.pvoice = 0, voice, pv
            return 1
        steal, bound = None, priority
        for pv in self.allocated:
            if pv.vvoice is not None and pv.vvoice.priority <= bound and pv.offset == 0:
                steal, bound = pv, pv.vvoice.priority
        if steal is None:
            return 0
        steal.offset = 512
        steal.vvoice.pvoice = None
        steal.vvoice, voice.pvoice = voice, steal
        for u in (Update(self.param_time, 11, volume=0, ramp=448), Update(self.param_time + 512, 15)):
            if self.updates:
                self.updates -= 1
                steal.queue.append(u)
        return 1

    def free_voice(self, voice):
        pv = voice.pvoice
        if pv is None:
            return
        if pv.offset:
            self.queue(voice, 0, pvoice=pv)
        else:
            self.allocated.remove(pv)
            self.retired.insert(0, pv)
        voice.pvoice = None

    def start(self, voice, wave):
        self.queue(voice, 14, wave=wave, unity=voice.unity)

    def start_params(self, voice, wave, pitch, volume, pan, mix, us):
        self.queue(voice, 13, wave=wave, pitch=f32(pitch), volume=volume, pan=pan & 0xFF, mix=mix & 0xFF,
                   ramp=self.time_to_samples(us), unity=voice.unity)

    def stop(self, voice):
        self.queue(voice, 15)

    def set_vol(self, voice, volume, us):
        self.queue(voice, 11, volume=volume, ramp=self.time_to_samples(us))

    def set_pan(self, voice, pan):
        self.queue(voice, 12, pan=pan & 0xFF)

    def set_mix(self, voice, mix):
        self.queue(voice, 16, mix=mix & 0xFF)

    def set_pitch(self, voice, ratio):
        self.queue(voice, 7, pitch=f32(ratio))

    # the frame
    def frame(self, output, n):
        """The frame's command list (bytes) saving n samples at output."""
        self.cmds = []
        if not self.clients:
            return b""
        for _calls in range(4096 + 1):
            due = min(self.clients, key=lambda cl: cl[0] - self.current_time)
            self.param_time = due[0]
            if due[0] - self.current_time >= n or _calls == 4096:
                break
            self.param_time &= ~15
            due[0] += self.samples_of(due[1]())
        left = n
        while left > 0:
            m = min(MAX_CHUNK, left)
            self.emit(SEGMENT)
            for bus in (MAIN_L, MAIN_R, AUX_L, AUX_R):
                self.emit(CLEARBUFF, 0, bus, m * 2)
            for pv in self.pvoices:
                self.envmixer_pull(pv, m, self.current_time)
            if self.fx:
                self.fx.pull(self, m)
            self.setbuff(0, 0, (m * 2) & ~1)
            self.emit(MIXER, 0, 0x7FFF, (AUX_L << 16) | MAIN_L)
            self.emit(MIXER, 0, 0x7FFF, (AUX_R << 16) | MAIN_R)
            self.setbuff(0, 0, (m * 2) & ~1)
            self.emit(INTERLEAVE, 0, 0, (MAIN_L << 16) | MAIN_R)
            self.setbuff(0, 0, m * 4)
            self.emit(SAVEBUFF, 0, 0, output)
            self.current_time += m
            left -= m
            output += 4 * m
        self.free = list(reversed(self.retired)) + self.free
        self.retired = []
        return b"".join(self.cmds)

    # the voice chain
    def gain(self, volume, index):
        return s16((volume * self.pan[index]) >> 15)

    def envmixer_pull(self, pv, n, t):
        out, inp, left = 0, [0], n
        while pv.queue and pv.queue[0].time - t <= left:
            u = pv.queue.pop(0)
            diff = max(0, u.time - t)
            if u.type == 0:
                if u.pvoice is not None:
                    u.pvoice.offset = 0
                    self.allocated.remove(u.pvoice)
                    self.retired.insert(0, u.pvoice)
            elif u.type in (11, 12, 16):
                self.sub_pull(pv, diff, out, inp)
                pv.elapsed += diff
                if pv.elapsed < pv.seglen:
                    pv.cvol = [self.ramped(pv.rate[s], pv.elapsed, pv.cvol[s]) for s in range(2)]
                else:
                    pv.cvol = [self.gain(pv.volume, pv.pan), self.gain(pv.volume, 127 - pv.pan)]
                    pv.elapsed = pv.seglen
                pv.cvol = [v or 1 for v in pv.cvol]
                if u.type == 12:
                    pv.pan = u.pan & 0x7F
                elif u.type == 11:
                    pv.elapsed = 0
                    pv.volume = s16((u.volume * u.volume) >> 15)
                    pv.seglen = u.ramp
                else:
                    pv.dry, pv.wet = self.pan[u.mix & 0x7F], self.pan[127 - (u.mix & 0x7F)]
                pv.em_first = 1
            elif u.type == 13:
                self.set_wave(pv, u)
                pv.em_first = 1
                pv.elapsed = 0
                pv.seglen = u.ramp
                pv.volume = s16((u.volume * u.volume) >> 15)
                pv.pan = u.pan & 0x7F
                pv.dry, pv.wet = self.pan[u.mix & 0x7F], self.pan[127 - (u.mix & 0x7F)]
                if u.ramp:
                    pv.cvol = [1, 1]
                else:
                    pv.cvol = [self.gain(pv.volume, pv.pan), self.gain(pv.volume, 127 - pv.pan)]
                pv.ratio = u.pitch
            elif u.type == 14:
                self.set_wave(pv, u)
            elif u.type == 15:
                self.sub_pull(pv, diff, out, inp)
                pv.em_first, pv.playing, pv.volume = 1, 0, 1
                pv.rs_first, pv.unity, pv.carry = 1, 0, 0.0
                pv.dec_flags, pv.sample, pv.used = 1, 0, 0
                if pv.wave is not None:
                    pv.rom = pv.wave.base
                    if pv.wave.loop is not None:
                        pv.loop_count = pv.wave.loop[2]
            else:
                self.sub_pull(pv, diff, out, inp)
                pv.elapsed += diff
                pv.ratio = u.pitch
            self.updates += 1
            left -= diff
            out += diff * 2
            t = max(t, u.time)
        if pv.playing:
            self.sub_pull(pv, left, out, inp)
            pv.elapsed += left
        pv.elapsed = min(pv.elapsed, pv.seglen)

    @staticmethod
    def ramped(rate, elapsed, current):
        high, low = rate
        r = s32((high << 16) | (low & 0xFFFF))
        step = f32(f32(f32(r) / 65536.0) * f32(elapsed))
        return s16(int(f32(step * 0.125 + current)))

    def set_wave(self, pv, u):
        if u.unity:
            pv.unity = 1
        w = u.wave
        pv.wave = w
        pv.rom = w.base if w else 0
        pv.sample = 0
        pv.loop_start = pv.loop_end = pv.loop_count = 0
        if w is None:
            return
        if w.type == 0:
            w.length -= w.length % 9
            pv.book_size = w.book[0] * w.book[1] * 16 if w.book else 0
        if w.loop is not None:
            pv.loop_start, pv.loop_end, pv.loop_count = w.loop[:3]
            if w.type == 0:
                self.mem.write_s16(pv.loop_state, list(w.loop[3]))
        pv.playing = 1

    @staticmethod
    def rate_of(target, current, length):
        if length == 0:
            return (0x7FFF, 0xFFFF) if target >= current else (-0x8000, 0)
        r = f32(f32(f32(target - current) / f32(length)) * 8.0)
        if r < 0:
            r = f32(r - 1.0)
        high = int(r)
        low = int(f32(f32(r - high) * 65535.0))
        return s16(high), low & 0xFFFF

    def sub_pull(self, pv, m, out, inp):
        if m <= 0:
            return
        x = [DEC_OUT]
        if pv.unity:
            self.decode(pv, m, x)
            self.emit(DMEMMOVE, 0, x[0], (inp[0] << 16) | (m * 2))
        else:
            if not (pv.ratio > 0.0) or math.isinf(pv.ratio):
                pv.ratio = 1.0
            pv.ratio = f32(65534.0 / 32768.0) if pv.ratio > f32(1.99996) else int(f32(pv.ratio * 32768.0)) / 32768.0
            v = f32(f32(m * pv.ratio) + pv.carry)
            count = int(v)
            pv.carry = f32(v - count)
            self.decode(pv, count, x)
            self.setbuff(x[0], inp[0], m * 2)
            self.emit(RESAMPLE, F_INIT if pv.rs_first else 0, int(f32(32768.0 * pv.ratio)) & 0xFFFF, pv.rs_state)
            pv.rs_first = 0
        self.setbuff(inp[0], MAIN_L + out, m * 2)
        self.emit(SETBUFF, F_AUX, MAIN_R + out, ((AUX_L + out) << 16) | (AUX_R + out))
        if pv.em_first:
            pv.em_first = 0
            pv.tgt = [self.gain(pv.volume, pv.pan), self.gain(pv.volume, 127 - pv.pan)]
            pv.rate = [self.rate_of(pv.tgt[s], pv.cvol[s], pv.seglen) for s in range(2)]
            self.emit(SETVOL, F_VOL | F_LEFT, pv.cvol[0])
            self.emit(SETVOL, F_VOL, pv.cvol[1])
            self.emit(SETVOL, F_LEFT, pv.tgt[0], ((pv.rate[0][0] & 0xFFFF) << 16) | pv.rate[0][1])
            self.emit(SETVOL, 0, pv.tgt[1], ((pv.rate[1][0] & 0xFFFF) << 16) | pv.rate[1][1])
            self.emit(SETVOL, F_AUX, pv.dry, pv.wet & 0xFFFF)
            self.emit(ENVMIXER, F_INIT | F_AUX, 0, pv.em_state)
        else:
            self.emit(ENVMIXER, F_AUX, 0, pv.em_state)
        inp[0] += m * 2

    # decoders
    def load(self, address, b, d):
        p = self.dma(address, b)
        self.setbuff(d, 0, (b + (p & 7) + 8) & ~7)
        self.emit(LOADBUFF, 0, 0, p & ~7)
        return p & 7

    @staticmethod
    def count_down(pv):
        if pv.loop_count not in (0, -1):
            pv.loop_count -= 1

    @staticmethod
    def loop_inside(pv, k):
        return pv.loop_end > pv.loop_start and pv.loop_end < pv.sample + k and pv.loop_count != 0

    def decode(self, pv, k, x):
        if k <= 0:
            return
        if pv.wave is None:
            self.emit(CLEARBUFF, 0, x[0], k * 2)
        elif pv.wave.type == 1:
            self.raw_pull(pv, k, x)
        elif pv.wave.book is not None:
            self.adpcm_pull(pv, k, x)
        else:
            self.emit(CLEARBUFF, 0, x[0], k * 2)

    def raw_pull(self, pv, k, x):
        w = pv.wave
        if self.loop_inside(pv, k):
            h = max(0, pv.loop_end - pv.sample)
            if h >= 1:
                x[0] += self.load(pv.rom, h * 2, x[0])
            pv.sample = pv.loop_start
            pv.rom = w.base + 2 * pv.loop_start
            pos, done, previous = x[0], h, h
            while True:
                self.count_down(pv)
                remaining = k - done
                piece = min(remaining, pv.loop_end - pv.loop_start)
                pos += previous * 2
                u = (pos + 7) & ~7
                skew = self.load(pv.rom, piece * 2, u)
                if pos & 7 or skew:
                    self.emit(DMEMMOVE, 0, u + skew, (pos << 16) | (piece * 2))
                done += piece
                if piece >= remaining:
                    break
                previous = piece
            pv.sample = pv.loop_start + piece
            pv.rom = w.base + 2 * pv.sample
            return
        want = k * 2
        past = max(0, pv.rom + want - (w.base + w.length))
        zero = min(past, want)
        loaded = past < want
        if loaded:
            x[0] += self.load(pv.rom, want - zero, x[0])
            pv.sample += k
        pv.rom += want
        if zero > 0:
            self.emit(CLEARBUFF, 0, x[0] + (want - zero if loaded else 0), zero)

    def frames_in(self, pv, b):
        return self.load(pv.rom, b, 0) if b >= 1 else 0

    def adpcm_cmd(self, pv, inp, out, count, flags):
        if flags & F_LOOP:
            self.emit(SETLOOP, 0, 0, pv.loop_state)
        self.setbuff(inp, out, max(0, count) * 2)
        self.emit(ADPCM, flags, 0, pv.adpcm_state)
        pv.dec_flags = 0

    def adpcm_pull(self, pv, k, x):
        w = pv.wave
        self.emit(LOADADPCM, 0, pv.book_size, w.book_address)
        L = pv.used
        if self.loop_inside(pv, k):
            h = max(0, pv.loop_end - pv.sample)
            s = max(0, (L if L else 16) + h - 16)
            f = (s + 15) >> 4
            inp = self.frames_in(pv, f * 9) if f > 0 else 0
            self.adpcm_cmd(pv, inp, x[0], s, pv.dec_flags)
            x[0] += L * 2 if L else 32
            L = pv.loop_start & 15
            pv.rom = w.base + (pv.loop_start >> 4) * 9 + 9
            pv.sample = pv.loop_start
            t, done, previous, prev_frames = x[0], h, h, f
            while True:
                self.count_down(pv)
                remaining = k - done
                piece = min(remaining, pv.loop_end - pv.loop_start)
                sp = L + piece - 16
                if sp < 1:
                    sp = 0
                frames = (sp + 15) >> 4
                inp = self.frames_in(pv, frames * 9) if sp >= 1 else 0
                d = (t + prev_frames * 32 + 32) & 0xFFE0
                self.adpcm_cmd(pv, inp, d, sp, pv.dec_flags | F_LOOP)
                t += previous * 2
                self.emit(DMEMMOVE, 0, d + L * 2, (t << 16) | (piece * 2))
                done += piece
                if piece >= remaining:
                    break
                previous, prev_frames = piece, frames
            pv.used = (piece + L) & 15
            pv.sample = pv.loop_start + piece
            pv.rom += frames * 9
            return
        avail = 16 - L if L else 0
        F = k - avail + 15 if k > avail else 15
        frames = F >> 4
        g = frames * 9
        past = max(0, pv.rom + g - (w.base + w.length))
        whole = avail + (F & ~15)
        z = min((past // 9) * 16, whole)
        zf = z & ~15
        start = x[0]
        if zf < k:
            inp = self.frames_in(pv, g - past)
            self.adpcm_cmd(pv, inp, x[0], (F & ~15) - z, pv.dec_flags)
            x[0] += L * 2 if L else 32
            start = x[0]
            pv.used = (k + L) & 15
            pv.sample += k
        else:
            pv.used = 0
        pv.rom += g
        if z > 0:
            pv.used = 0
            self.emit(CLEARBUFF, 0, start + (whole - z) * 2 if zf < k else start, z * 2)


class Reverb:
    """The aux bus's reverb over a delay line in model memory."""

    def __init__(self, memory, heap, params):
        self.count, self.length = params[0], params[1]
        self.base = heap.alloc(2 * self.length)
        self.input = 0
        self.sections = []
        for i in range(self.count):
            v = params[2 + 8 * i:10 + 8 * i]
            s = {"input": v[0], "output": v[1], "fb": v[2], "ff": v[3], "gain": v[4],
                 "rsinc": f32(f32(v[5]) / f32(16777215.0)), "rsval": 1.0, "rsdelta": 0,
                 "rsgain": f32(f32(v[1] - v[0]) * f32(v[6] / 173123.404906676)), "lp": None, "rs": None}
            if v[7]:
                gain, coefficients = lowpass(v[7])
                coef = heap.alloc(32)
                memory.write_s16(coef, coefficients)
                s["lp"] = {"gain": gain, "coef": coef, "state": heap.alloc(8), "first": 1}
            if v[5]:
                s["rs"] = {"state": heap.alloc(32), "ratio": 1.0, "first": 1, "carry": 0.0}
            self.sections.append(s)

    def tap(self, i, d):
        a = i - d
        return a + self.length if a < 0 else a

    def io(self, synth, op, buffer, a, n):
        first = self.length - a if a + n > self.length else n
        save = op == SAVEBUFF
        synth.setbuff(0 if save else buffer, buffer if save else 0, first * 2)
        synth.emit(op, 0, 0, self.base + 2 * a)
        if first < n:
            second = buffer + first * 2
            synth.setbuff(0 if save else second, second if save else 0, (n - first) * 2)
            synth.emit(op, 0, 0, self.base)
        return first < n

    def chorus(self, synth, s, n, into):
        rs = s["rs"]
        s["rsval"] = f32(s["rsval"] + f32(s["rsinc"] * n))
        if s["rsval"] > 2.0:
            s["rsval"] = f32(s["rsval"] - 4.0)
        span = f32(s["output"] - s["input"])
        a = f32(abs(s["rsval"]) - 1.0)
        d = int(f32(f32(f32(a * s["rsgain"]) / span) * 32768.0))
        rs["ratio"] = f32(1.0 - f32(d) / 32768.0)
        x = f32(f32(rs["ratio"] * n) + rs["carry"])
        count = int(x)
        rs["carry"] = f32(x - count)
        f = self.input - (s["output"] - s["rsdelta"])
        align = ((self.base + 2 * f) >> 1) & 3
        start = (f - align) % self.length
        self.io(synth, LOADBUFF, 0x280, start, count + align)
        synth.setbuff(0, 0, (count + align) * 2)
        synth.setbuff(0x280 + 2 * align, into, n * 2)
        synth.emit(RESAMPLE, F_INIT if rs["first"] else 0, int(f32(rs["ratio"] * 32768.0)) & 0xFFFF, rs["state"])
        rs["first"] = 0
        s["rsdelta"] += count - n

    def pull(self, synth, n):
        c = n * 2
        synth.setbuff(0, 0, c)
        synth.emit(MIXER, 0, 0xDA83, (AUX_L << 16) | AUX_L)
        synth.emit(MIXER, 0, 0x5A82, (AUX_R << 16) | AUX_L)
        if self.io(synth, SAVEBUFF, AUX_L, self.input, n):
            synth.setbuff(0, 0, c)
        synth.emit(CLEARBUFF, 0, AUX_R, c)
        previous = None
        a, b = 0x000, 0x140
        for s in self.sections:
            in_tap, out_tap = self.tap(self.input, s["input"]), self.tap(self.input, s["output"])
            if in_tap != previous:
                self.io(synth, LOADBUFF, a, in_tap, n)
                synth.setbuff(0, 0, c)
                a, b = b, a
            if s["rs"]:
                self.chorus(synth, s, n, a)
            else:
                self.io(synth, LOADBUFF, a, out_tap, n)
                synth.setbuff(0, 0, c)
            if s["ff"]:
                synth.emit(MIXER, 0, s["ff"] & 0xFFFF, (b << 16) | a)
                if not s["rs"] and not s["lp"]:
                    self.io(synth, SAVEBUFF, a, out_tap, n)
            if s["fb"]:
                synth.emit(MIXER, 0, s["fb"] & 0xFFFF, (a << 16) | b)
                self.io(synth, SAVEBUFF, b, in_tap, n)
            if s["lp"]:
                lp = s["lp"]
                synth.setbuff(a, a, c)
                synth.emit(LOADADPCM, 0, 32, lp["coef"])
                synth.emit(POLEF, F_INIT if lp["first"] else 0, lp["gain"] & 0xFFFF, lp["state"])
                lp["first"] = 0
            if not s["rs"]:
                self.io(synth, SAVEBUFF, a, out_tap, n)
            if s["gain"]:
                synth.emit(MIXER, 0, s["gain"] & 0xFFFF, (a << 16) | AUX_R)
            previous = self.input + s["output"]
            a, b = b, a
        self.input += n
        if self.input > self.length:
            self.input -= self.length
        synth.emit(DMEMMOVE, 0, AUX_R, (AUX_L << 16) | c)
