"""The audio command interpreter against the reference model
(tools/audio_model.py), byte for byte: DMEM, both game-memory regions and
the registers after each list, for hand-made edge cases and 500 seeded
random lists; plus the strict-mode messages and the skip of an unknown
opcode at -v."""
import os
import random
import struct
import subprocess
import sys
import unittest

SOURCE = os.environ.get("MQ_SOURCE_DIR", ".")
BINARY = os.path.join(os.environ.get("MQ_BINARY_DIR", "build"), "mq_audio_ucode")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import audio_model as am  # noqa: E402

R0, R1 = 0x200000000000, 0x200005000000
RSIZE = 0x4000
SEG0 = 0x000001  # segment 0 at R0: odd address word, offset 0
SEG5 = 0x5000001  # segment 5 at R1


def seg(segment, offset):
    return (segment << 24) | offset | 1


def ucode_image(seed):
    """A resampling table of random rows (the tests rely on no real table),
    with the given rows 0, 1 and 32."""
    rnd = random.Random(seed)
    rows = [[rnd.randint(-4000, 30000) for _ in range(4)] for _ in range(64)]
    rows[0], rows[1], rows[32] = [3129, 26285, 3398, -33], [2873, 26262, 3679, -40], [-337, 16480, 16970, -330]
    data = bytearray(2048)
    for r, row in enumerate(rows):
        struct.pack_into(">4h", data, 208 + 8 * r, *row)
    return bytes(data)


class Case:
    def __init__(self, listing, mem0=b"", mem1=b"", dmem=b"", ucode=None):
        self.listing, self.mem0, self.mem1, self.dmem = listing, mem0, mem1, dmem
        self.ucode = ucode if ucode is not None else ucode_image(1)

    def requests(self):
        return ["reset", "ucode " + self.ucode.hex(), "mem 0 " + self.mem0.hex(), "mem 1 " + self.mem1.hex(),
                "dmem " + self.dmem.hex(), "run " + self.listing.hex(), "dump"]

    def model(self):
        memory = am.Memory([(R0, RSIZE), (R1, RSIZE)])
        memory.write(R0, self.mem0)
        memory.write(R1, self.mem1)
        u = am.Ucode(memory)
        u.dmem[:len(self.dmem)] = self.dmem
        u.run(self.listing, self.ucode)
        regs = " ".join(str(v) for v in u.registers()) + " " + "".join("%04x" % (v & 0xFFFF) for v in u.book)
        return {"dmem": u.dmem.hex(), "mem0": memory.regions[0][1].hex(), "mem1": memory.regions[1][1].hex(),
                "regs": regs}


def run_tool(cases, args=(), env=None):
    text = "\n".join(line for case in cases for line in case.requests()) + "\n"
    result = subprocess.run([BINARY, *args], input=text.encode(), capture_output=True, env=env)
    dumps, current = [], {}
    for line in result.stdout.decode().splitlines():
        key, _, value = line.partition(" ")
        current[key] = value
        if key == "regs":
            dumps.append(current)
            current = {}
    return result, dumps


def c(op, flags=0, field=0, w1=0):
    return am.command(op, flags, field, w1)


def setbuff(inp, out, count):
    return c(am.SETBUFF, 0, inp, (out << 16) | count)


def random_bytes(rnd, n):
    return bytes(rnd.getrandbits(8) for _ in range(n))


def edge_cases():
    rnd = random.Random(7)
    noise = random_bytes(rnd, 4096)
    book = b"".join(struct.pack("<h", rnd.randint(-3000, 3000)) for _ in range(256))
    mem0 = book + random_bytes(rnd, 0x400)
    cases = {}
    # A sample written at DMEM byte 0xFFF (address 0xA3F) by MIXER and INTERLEAVE.
    cases["sample at 0xFFF"] = Case(setbuff(0, 0, 2) + c(am.MIXER, 0, 0x7FFF, (0x100 << 16) | 0xA3F), dmem=noise)
    cases["DMEMMOVE over the wrap"] = Case(c(am.DMEMMOVE, 0, 0xA00, (0xA20 << 16) | 0x81), dmem=noise)
    cases["DMEMMOVE overlapping forward"] = Case(c(am.DMEMMOVE, 0, 0xA30, (0xA33 << 16) | 0x40), dmem=noise)
    cases["CLEARBUFF over the wrap"] = Case(c(am.CLEARBUFF, 0, 0xA31, 0x31), dmem=noise)
    cases["MIXER over the wrap"] = Case(setbuff(0, 0, 0x41) + c(am.MIXER, 0, 0xC000, (0xA11 << 16) | 0xA29),
                                        dmem=noise)
    for count in (0, 1, 32, 33, 40):
        cases["ADPCM count %d" % count] = Case(
            c(am.LOADADPCM, 0, 512, R0) + setbuff(0x20, 0x200, count) + c(am.ADPCM, 0, 0, R0 + 0x600),
            mem0=mem0, dmem=noise)
    cases["ADPCM init"] = Case(c(am.LOADADPCM, 0, 512, R0) + setbuff(0x20, 0x200, 64)
                               + c(am.ADPCM, am.F_INIT, 0, R0 + 0x600), mem0=mem0, dmem=noise)
    cases["ADPCM loop flag"] = Case(c(am.LOADADPCM, 0, 512, R0) + c(am.SETLOOP, 0, 0, R1 + 0x40)
                                    + setbuff(0x20, 0x200, 96) + c(am.ADPCM, am.F_LOOP, 0, R0 + 0x600),
                                    mem0=mem0, mem1=random_bytes(rnd, 0x100), dmem=noise)
    cases["ADPCM through segments"] = Case(c(am.SEGMENT, 0, 0, R0) + c(am.SEGMENT, 0, 0, R1)
                                           + c(am.LOADADPCM, 0, 512, seg(0, 0)) + c(am.SETLOOP, 0, 0, seg(5, 0x40))
                                           + setbuff(0x20, 0x200, 64) + c(am.ADPCM, am.F_LOOP, 0, seg(5, 0x80)),
                                           mem0=mem0, mem1=random_bytes(rnd, 0x100), dmem=noise)
    cases["ADPCM big coefficients"] = Case(c(am.LOADADPCM, 0, 32, R0 + 0x800) + setbuff(0, 0x300, 64)
                                           + c(am.ADPCM, 0, 0, R0 + 0x900),
                                           mem0=bytes(0x800) + struct.pack("<16h", *([32767] * 8 + [-32768] * 8))
                                           + struct.pack("<16h", *([32767, -32768] * 8)),
                                           dmem=bytes([0xF7, 0x77, 0x77] * 1365))
    cases["RESAMPLE at 0x8000"] = Case(setbuff(0x100, 0x400, 0x140) + c(am.RESAMPLE, 0, 0x8000, R0 + 0x40),
                                       mem0=bytes(0x40) + struct.pack("<5h", 10, -20, 30, -40, 0), dmem=noise)
    cases["RESAMPLE pitch 0xFFFF init"] = Case(setbuff(0x100, 0x400, 0x140)
                                               + c(am.RESAMPLE, am.F_INIT, 0xFFFF, R0 + 0x40), dmem=noise)
    cases["RESAMPLE slow with a fraction"] = Case(setbuff(0x100, 0x400, 0x100) + c(am.RESAMPLE, 0, 0x1234, R0 + 0x40),
                                                  mem0=bytes(0x40) + struct.pack("<5h", 1, 2, 3, 4, -12345),
                                                  dmem=noise)

    def env_case(vol, target, rate, flags=am.F_INIT | am.F_AUX):
        return Case(setbuff(0x100, 0x200, 0x40) + c(am.SETBUFF, am.F_AUX, 0x280, (0x300 << 16) | 0x380)
                    + c(am.SETVOL, am.F_VOL | am.F_LEFT, vol[0]) + c(am.SETVOL, am.F_VOL, vol[1])
                    + c(am.SETVOL, am.F_LEFT, target[0], rate[0]) + c(am.SETVOL, 0, target[1], rate[1])
                    + c(am.SETVOL, am.F_AUX, 0x5A82, 0x2000) + c(am.ENVMIXER, flags, 0, R0 + 0x100)
                    + c(am.ENVMIXER, flags & ~am.F_INIT, 0, R0 + 0x100), dmem=noise)
    cases["ENVMIXER positive rate above the target"] = env_case((20000, 100), (1000, 1000), (0x10000, 0x10000))
    cases["ENVMIXER negative rate below the target"] = env_case((100, 20000), (30000, 30000),
                                                                (-0x10000 & 0xFFFFFFFF, -5))
    cases["ENVMIXER zero rate"] = env_case((-300, 32767), (0, 5), (0, 0))
    cases["ENVMIXER jump rates"] = env_case((1, 1), (32767, -32768), (0x7FFFFFFF, 0x80000000))
    cases["ENVMIXER ramp without aux"] = env_case((1, 300), (32000, 10), (0x123456, -0x123456 & 0xFFFFFFFF),
                                                  am.F_INIT)
    lp = [0] * 8 + [4736, 1369, 395, 114, 33, 9, 2, 0]
    cases["POLEF"] = Case(c(am.LOADADPCM, 0, 32, R0) + setbuff(0x100, 0x100, 0x140)
                          + c(am.POLEF, am.F_INIT, 11648, R0 + 0x40) + setbuff(0x240, 0x400, 0x13)
                          + c(am.POLEF, 0, 0x7FFF, R0 + 0x40),
                          mem0=struct.pack("<16h", *lp), dmem=noise)
    cases["POLEF count 0"] = Case(c(am.LOADADPCM, 0, 32, R0) + setbuff(0x100, 0x100, 0)
                                  + c(am.POLEF, 0, 11648, R0 + 0x40),
                                  mem0=struct.pack("<16h", *lp) + struct.pack("<4h", 5, 6, 7, 8), dmem=noise)
    cases["LOADBUFF and SAVEBUFF unaligned"] = Case(setbuff(0xA3D, 0xA35, 0x2B) + c(am.LOADBUFF, 0, 0, R0 + 0x13)
                                                    + c(am.SAVEBUFF, 0, 0, R1 + 0x25),
                                                    mem0=random_bytes(rnd, 0x100), dmem=noise)
    return cases


def random_list(rnd):
    """A random list of every command, with pointers into the regions."""
    def ptr(room, segmented=True):
        region, base = rnd.choice(((0, R0), (1, R1)))
        off = rnd.randrange(0, RSIZE - room - 8) & ~1
        return seg(5 if region else 0, off) if segmented and rnd.random() < 0.3 else base + off

    out = c(am.SEGMENT, 0, 0, R0) + c(am.SEGMENT, 0, 0, R1)
    for _ in range(rnd.randint(1, 20)):
        op = rnd.randrange(16)
        fl = rnd.getrandbits(4)
        a16 = rnd.getrandbits(16)
        if op == am.SETBUFF:
            count = rnd.randrange(0, 0x300)
            out += c(op, fl, rnd.getrandbits(12), (rnd.getrandbits(12) << 16) | count)
        elif op in (am.ADPCM, am.ENVMIXER, am.RESAMPLE, am.POLEF):
            out += c(op, fl, a16, ptr(32))
        elif op == am.LOADADPCM:
            out += c(op, 0, rnd.randrange(0, 600), ptr(512))
        elif op in (am.LOADBUFF, am.SAVEBUFF):
            out += c(op, 0, 0, ptr(0x320, False) + rnd.randrange(8))
        elif op == am.SETLOOP:
            out += c(op, 0, 0, ptr(32))
        elif op == am.SEGMENT:
            continue
        elif op in (am.CLEARBUFF, am.DMEMMOVE):
            out += c(op, 0, rnd.getrandbits(12), (rnd.getrandbits(12) << 16) | rnd.randrange(0x300))
        elif op == am.SETVOL:
            out += c(op, fl, a16, rnd.getrandbits(32))
        else:
            out += c(op, fl, a16, (rnd.getrandbits(12) << 16) | rnd.getrandbits(12))
    return out


class Interpreter(unittest.TestCase):
    def compare(self, cases):
        names = list(cases)
        result, dumps = run_tool([cases[n] for n in names])
        self.assertEqual(result.returncode, 0, result.stderr.decode()[-2000:])
        self.assertEqual(len(dumps), len(names))
        for name, dump in zip(names, dumps):
            want = cases[name].model()
            for key in ("dmem", "mem0", "mem1", "regs"):
                self.assertEqual(dump[key], want[key], "%s: %s differs" % (name, key))
        return dict(zip(names, dumps))

    def test_edge_cases_equal_the_model(self):
        dumps = self.compare(edge_cases())
        # A sample at 0xFFF: its high byte there, its low byte at 0; MIXER
        # rounds a 2-byte count up to 16 samples.
        dmem = bytes.fromhex(dumps["sample at 0xFFF"]["dmem"])
        rnd = random.Random(7)
        noise = bytes(rnd.getrandbits(8) for _ in range(4096))
        for k in range(16):
            o, i = (0xFFF + 2 * k) & 0xFFF, 0x6C0 + 2 * k
            want = am.clamp(am.s16(noise[o] << 8 | noise[(o + 1) & 0xFFF])
                            + ((0x7FFF * am.s16(noise[i] << 8 | noise[i + 1]) + 0x4000) >> 15))
            self.assertEqual((dmem[o] << 8 | dmem[(o + 1) & 0xFFF]), want & 0xFFFF)
        self.assertEqual(dmem[0x1F:0xFFF], noise[0x1F:0xFFF])

    def test_adpcm_frame_counts(self):
        # count 0: only the 32 state bytes; 1..32 one frame; 33 and 40 two.
        for count, frames in ((0, 0), (1, 1), (32, 1), (33, 2), (40, 2)):
            m = edge_cases()["ADPCM count %d" % count]
            base = Case(m.listing[:-16] + c(am.SPNOOP), m.mem0, m.mem1, m.dmem).model()["dmem"]
            after = bytes.fromhex(m.model()["dmem"])
            before = bytes.fromhex(base)
            out = (0x200 + am.BIAS) & 0xFFF
            changed = [i for i in range(4096) if after[i] != before[i]]
            self.assertTrue(all(out <= i < out + 32 + 32 * frames for i in changed), count)
            self.assertTrue(any(i >= out + 32 + 32 * (frames - 1) for i in changed) or frames == 0, count)

    def test_random_lists_equal_the_model(self):
        rnd = random.Random(20261213)
        cases = {}
        for i in range(500):
            cases["random %d" % i] = Case(random_list(rnd), mem0=random_bytes(rnd, RSIZE),
                                          mem1=random_bytes(rnd, RSIZE), dmem=random_bytes(rnd, 4096),
                                          ucode=ucode_image(i))
        self.compare(cases)

    def test_vadpcm_sine_decodes_cleanly(self):
        import vadpcm
        signal = vadpcm.sine(1600, 440)
        book, data, _ = vadpcm.encode(signal)
        self.assertEqual(book[:2], (2, 2))
        mem0 = struct.pack("<32h", *book[2]).ljust(0x100, b"\0") + data
        listing = c(am.LOADADPCM, 0, 64, R0)
        batch = 16
        for b in range(0, len(data) // 9, batch):
            frames = min(batch, len(data) // 9 - b)
            listing += setbuff(0, 0, 9 * frames) + c(am.LOADBUFF, 0, 0, R0 + 0x100 + 9 * b)
            listing += setbuff(0, 0x200, 32 * frames)
            listing += c(am.ADPCM, am.F_INIT if b == 0 else 0, 0, R0 + 0x80)
            listing += setbuff(0, 0x220, 32 * frames) + c(am.SAVEBUFF, 0, 0, R1 + 32 * b)
        result, dumps = run_tool([Case(listing, mem0=mem0)])
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        out = bytes.fromhex(dumps[0]["mem1"])
        decoded = [am.s16(out[2 * i] << 8 | out[2 * i + 1]) for i in range(len(signal))]
        self.assertGreaterEqual(vadpcm.snr(signal, decoded), 30.0)

    def test_unknown_opcode_is_logged_and_skipped(self):
        case = Case(c(16, 0, 0x1234, 0x5678) + c(am.CLEARBUFF, 0, 0, 0x10), dmem=b"\xff" * 4096)
        result, dumps = run_tool([case], ["-v"], env=dict(os.environ, PORT_GFX_STRICT="0"))
        self.assertIn("audio: unknown command 10001234 00005678\n", result.stderr.decode())
        self.assertEqual(bytes.fromhex(dumps[0]["dmem"])[am.BIAS:am.BIAS + 16], bytes(16))
        quiet, _ = run_tool([case], env=dict(os.environ, PORT_GFX_STRICT="0"))
        self.assertNotIn("unknown", quiet.stderr.decode())

    def test_strict_messages(self):
        env = dict(os.environ, PORT_GFX_STRICT="1")
        cases = [
            (c(am.SPNOOP) + c(16, 0, 0, 0x77), "command 0000000010000000 0000000000000077 at offset 10 "
             "of the list at 0x", ": an unknown opcode\n"),
            (struct.pack("<QQ", 0x100000002, 5), "command 0000000100000002 0000000000000005 at offset 0 "
             "of the list at 0x", ": w0 has bits above its 32\n"),
            (c(am.ENVMIXER, 0, 0, 0x3000011), "address 03000011 through segment 3, which isn't set\n", ""),
            (c(am.SAVEBUFF, 0, 0, 0x5), "address 0000000000000000, which is no pointer of the game's\n", ""),
            (c(am.RESAMPLE, 0, 0, 0), "address 0000000000000000, which is no pointer of the game's\n", ""),
        ]
        for listing, text, tail in cases:
            result, _ = run_tool([Case(listing)], env=env)
            err = result.stderr.decode()
            self.assertEqual(result.returncode, 1, err)
            self.assertIn("fatal: audio (PORT_GFX_STRICT): " + text, err)
            self.assertIn(tail, err)

    def test_unset_segment_without_strict_skips_the_command(self):
        case = Case(setbuff(0x100, 0x200, 0x40) + c(am.ENVMIXER, am.F_INIT, 0, 0x3000011), dmem=b"\x11" * 4096)
        result, dumps = run_tool([case], ["-v"], env=dict(os.environ, PORT_GFX_STRICT="0"))
        self.assertEqual(result.returncode, 0)
        self.assertIn("segment 3, which isn't set", result.stderr.decode())
        self.assertEqual(dumps[0]["dmem"], (b"\x11" * 4096).hex())


if __name__ == "__main__":
    unittest.main()
